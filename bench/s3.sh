#!/usr/bin/env bash
# S3 benchmark: off-site copies into Ceph's RADOS Gateway (scripts/s3-gateway.sh,
# started here in a private folder on 127.0.0.1), ours against rclone in the
# same run: one 1 GiB file and 8 files of 128 MiB (random bytes on local disk).
#
# Ours: the mirror as the app runs it (stowline_s3_driver: MirrorService and
# S3CopyTarget over the real database): at most 2 files at once, 8 MiB parts,
# 4 parts of a file at once, files above 64 MiB in parts, each part with its
# Content-MD5 (read from the file, then sent), every object checked by HEAD
# after its upload. The files' MD5 and SHA-256 are known beforehand, as they
# are for a completed download, and not counted.
# Reference: `rclone copy` (Debian's rclone) with the same shape: --transfers 2,
# --s3-chunk-size 8M, --s3-upload-concurrency 4, --s3-upload-cutoff 64M. It
# also sends each part's Content-MD5 and checks each object by HEAD after.
# By default rclone first reads every large file whole for the MD5 it keeps in
# the object's metadata: work our side did before (the digests of a completed
# download). The ratio is against rclone without that (--s3-disable-checksum);
# rclone as it comes is shown for reference.
#
# Interleaved runs, best of S3_REPS (default 3), each after the load average
# fell below 1 (waiting up to S3_LOAD_WAIT seconds, default 300). Objects are
# deleted and the gateway's garbage collected between runs.
# Goals: ratio <= 1.0, driver peak RSS <= 100 MiB.
# Smaller data (smoke runs): S3_BIG_MIB (1024), S3_SMALL_MIB (128), S3_SMALL_COUNT (8).
# S3_GATEWAY_DIR: a gateway scripts/s3-gateway.sh already started (the test
# suite's), used and left running; its buckets other than this run's are not
# touched.
# Run it through bench/run s3.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run s3}"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_s3_driver >/dev/null
bin=$BENCH_BUILD/bin
for program in rclone md5sum sha256sum; do
    command -v "$program" >/dev/null || {
        echo "s3: $program is not installed (scripts/install-deps.sh installs it)" >&2
        exit 3
    }
done

big_mib=${S3_BIG_MIB:-1024}
small_mib=${S3_SMALL_MIB:-128}
small_count=${S3_SMALL_COUNT:-8}
reps=${S3_REPS:-3}
load_wait=${S3_LOAD_WAIT:-300}
total_mib=$((big_mib + small_mib * small_count))

umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-s3.XXXXXX")
gateway=${S3_GATEWAY_DIR:-$work/gateway}
cleanup() {
    [[ -n ${S3_GATEWAY_DIR:-} ]] || bash "$root/scripts/s3-gateway.sh" stop "$gateway" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# Waits (up to $load_wait s) for the 1-minute load average to fall below 1.
quiet() {
    ((load_wait > 0)) || return 0
    local waited=0
    while awk -v l="$(load)" 'BEGIN { exit !(l >= 1) }'; do
        if ((waited >= load_wait)); then
            echo "s3: load average still $(load) after ${load_wait} s; measuring anyway" >&2
            return 0
        fi
        sleep 5
        waited=$((waited + 5))
    done
}

# The data, made once: random bytes in an archive-like folder, digests first.
data=$work/archive
mkdir -p "$data/Bench (1)"
head -c $((big_mib << 20)) /dev/urandom >"$data/Bench (1)/big.mp4"
for i in $(seq 1 "$small_count"); do
    head -c $((small_mib << 20)) /dev/urandom >"$data/Bench (1)/part$i.mp4"
done
sources=()
for f in "$data/Bench (1)"/*.mp4; do
    md5=$(md5sum "$f" | cut -d' ' -f1)
    sha=$(sha256sum "$f" | cut -d' ' -f1)
    sources+=("$f=$md5=$sha")
done

# The gateway's store holds one run's objects of each tool, plus room.
if [[ -z ${S3_GATEWAY_DIR:-} ]]; then
    STOWLINE_S3_STORE_BYTES=$(((2 * total_mib + 1024) << 20)) \
        bash "$root/scripts/s3-gateway.sh" start "$gateway" >"$work/gateway.out"
else
    echo "s3-gateway: the one in $gateway" >"$work/gateway.out"
fi
# shellcheck disable=SC1091
source "$gateway/env"
export S3_ACCESS_KEY S3_SECRET_KEY S3_REGION

rconf=$work/rclone.conf
cat >"$rconf" <<CONF
[gw]
type = s3
provider = Ceph
env_auth = false
access_key_id = $S3_ACCESS_KEY
secret_access_key = $S3_SECRET_KEY
endpoint = $S3_ENDPOINT
region = $S3_REGION
force_path_style = true
CONF
chmod 600 "$rconf"
# AWS_CA_BUNDLE (set for other tools) makes rclone refuse its own HTTP
# transport; the endpoint is plain HTTP on loopback anyway.
rc() { env -u AWS_CA_BUNDLE rclone --config "$rconf" "$@"; }

# Empties a bucket and lets the gateway drop the parts' data at once (its
# garbage collection would otherwise wait hours), so the store stays small.
empty_bucket() {
    rc purge "gw:$1" >/dev/null 2>&1 || true
    timeout 120 radosgw-admin -c "$gateway/ceph.conf" gc process --include-all \
        >/dev/null 2>&1 || true
}
# Checks that the bucket holds every file whole.
check_bucket() {
    local count bytes
    read -r count bytes < <(rc size --json "gw:$1" | sed -E 's/.*"count":([0-9]+).*"bytes":([0-9]+).*/\1 \2/')
    if [[ $count != $((1 + small_count)) || $bytes != $((total_mib << 20)) ]]; then
        echo "s3: $2 left $count objects, $bytes bytes in the bucket" >&2
        exit 1
    fi
}

peak=0
run_ours() {
    local bucket=bench-ours-$1
    rc mkdir "gw:$bucket"
    quiet
    local start
    start=$(now)
    "$bin/stowline_s3_driver" --endpoint "$S3_ENDPOINT" --bucket "$bucket" --prefix offsite \
        --archive "$data" --db "$work/ours$1.sqlite" "${sources[@]}" 2>"$work/driver.err" || {
        cat "$work/driver.err" >&2
        exit 1
    }
    elapsed=$(($(now) - start))
    check_bucket "$bucket" "the mirror"
    local rss
    rss=$(sed -nE 's/^peak RSS ([0-9]+) MiB$/\1/p' "$work/driver.err")
    ((rss > peak)) && peak=$rss
    rm -f "$work/ours$1.sqlite"*
    empty_bucket "$bucket"
}
run_rclone() { # run_rclone N NAME [FLAGS...]
    local bucket=bench-$2-$1
    shift 2
    rc mkdir "gw:$bucket"
    quiet
    local start
    start=$(now)
    rc copy "$data" "gw:$bucket/offsite" --transfers 2 --s3-chunk-size 8M \
        --s3-upload-concurrency 4 --s3-upload-cutoff 64M "$@"
    elapsed=$(($(now) - start))
    check_bucket "$bucket" rclone
    empty_bucket "$bucket"
}

# The gateway's first run is seconds slower, whichever tool it serves (its
# store's memory is taken then): one copy of the data, not measured.
rc mkdir gw:bench-warm
rc copy "$data" gw:bench-warm --transfers 2 --s3-chunk-size 8M --s3-upload-cutoff 64M \
    --s3-disable-checksum
empty_bucket bench-warm

best_ours=0 best_ref=0 best_full=0
keep_best() { # keep_best VAR: the smaller of VAR and $elapsed
    local -n best=$1
    ((best == 0 || elapsed < best)) && best=$elapsed
    return 0
}
for n in $(seq 1 "$reps"); do
    run_ours "$n"
    keep_best best_ours
    o=$elapsed
    run_rclone "$n" ref --s3-disable-checksum
    keep_best best_ref
    r=$elapsed
    run_rclone "$n" full
    keep_best best_full
    echo "run $n: ours $(secs $o) s, rclone $(secs $r) s, rclone with its MD5 pass $(secs $elapsed) s (load $(load))"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib_s() { awk -v ns="$1" -v m="$total_mib" 'BEGIN { printf "%.0f", m / (ns / 1e9) }'; }
sed -n 1p "$work/gateway.out"
echo "$big_mib MiB + $small_count x $small_mib MiB, best of $reps:"
echo "  ours   $(secs $best_ours) s ($(mib_s $best_ours) MiB/s)"
echo "  rclone $(secs $best_ref) s ($(mib_s $best_ref) MiB/s), --s3-disable-checksum"
echo "  rclone $(secs $best_full) s ($(mib_s $best_full) MiB/s), as it comes (reads each file for its MD5 first), ratio $(ratio $best_ours $best_full) (reference only)"
echo "s3: ratio $(ratio $best_ours $best_ref), peak RSS $peak MiB"
