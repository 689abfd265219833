#!/usr/bin/env bash
# Transfer benchmark: the download manager (headless driver) against curl on
# the Zoom stand-in's file host over loopback, in the same run:
#   (1) one 1 GiB file;  (2) 8 files of 128 MiB at once (curl: one process each).
# The driver takes the MD5 and SHA-256 of every byte as it arrives; a line for
# reference shows (1) against curl piped into md5sum and sha256sum.
# Goals: the HTTP client alone within 1.10 of curl, the driver within 0.5 of
# curl | md5sum + sha256sum, driver peak RSS <= 80 MiB.
# Run it through bench/run transfer.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run transfer}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" zoom_sandbox stowline_download_driver >/dev/null
bin=$BENCH_BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-transfer.XXXXXX")
# shellcheck source=bench/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT

big=$((1 << 30))
part=$((128 << 20))
files='{"id":"big","file_type":"MP4","file_size":'$big'}'
for i in 1 2 3 4 5 6 7 8; do
    files+=',{"id":"part'$i'","file_type":"MP4","file_size":'$part'}'
done
cat >"$work/catalogue.json" <<JSON
{"meetings":[{"id":1,"uuid":"bench","topic":"Bench","start_time":"2024-01-01T00:00:00Z","recording_files":[$files]}]}
JSON

start_sandbox --catalogue "$work/catalogue.json"
token=$(sandbox_token)

peak=0
driver() { # driver DB FILE_ID=SIZE=PATH...
    local db=$1
    shift
    "$bin/stowline_download_driver" --base "$base" --token "$token" --db "$db" "$@" 2>"$work/driver.err"
    local rss
    rss=$(sed -nE 's/^peak RSS ([0-9]+) MiB$/\1/p' "$work/driver.err")
    ((rss > peak)) && peak=$rss
    return 0
}
curl_get() { curl -sS -L -H "Authorization: Bearer $token" -o "$2" "$base/rec/download/$1"; }

# (1) one 1 GiB file, and (1a) the same file through the HTTP client alone
# (no manager, no digests): the transport against curl, shown for reference.
# Single runs of a second or two on loopback vary by a third from one to the
# next, so each of the three is timed TRANSFER_REPS times (default 3),
# interleaved, and the best counts.
reps=${TRANSFER_REPS:-3}
ours1=0 ref1=0 plain1=0
best() { # best VAR ELAPSED: keeps the smaller
    local -n b=$1
    ((b == 0 || $2 < b)) && b=$2
    return 0
}
for _ in $(seq 1 "$reps"); do
    rm -rf "$work/out" "$work/d1.sqlite"*; mkdir -p "$work/out"
    start=$(now); driver "$work/d1.sqlite" "big=$big=$work/out/big.mp4"; best ours1 $(($(now) - start))
    [[ $(stat -c %s "$work/out/big.mp4") == "$big" ]] || { echo "driver: wrong size" >&2; exit 1; }
    rm -rf "$work/out"; mkdir -p "$work/out"
    start=$(now); curl_get big "$work/out/big.mp4"; best ref1 $(($(now) - start))
    rm -rf "$work/out" "$work/d0.sqlite"*; mkdir -p "$work/out"
    start=$(now); driver "$work/d0.sqlite" --transport-only "big=$big=$work/out/big.mp4"; best plain1 $(($(now) - start))
    [[ $(stat -c %s "$work/out/big.mp4") == "$big" ]] || { echo "client: wrong size" >&2; exit 1; }
done
rm -rf "$work/out"

# (1b) the same file through curl with md5sum and sha256sum reading the bytes
# as they arrive: the standard tools doing the work the driver does (it takes
# both digests of every file while it downloads).
mkdir -p "$work/out"
mkfifo "$work/md5.fifo"
start=$(now)
md5sum <"$work/md5.fifo" >/dev/null &
md5_pid=$!
curl -sS -L -H "Authorization: Bearer $token" "$base/rec/download/big" |
    tee "$work/out/big.mp4" "$work/md5.fifo" | sha256sum >/dev/null
wait "$md5_pid"
hashed1=$(($(now) - start))
rm -rf "$work/out" "$work/md5.fifo"

# (2) 8 files of 128 MiB at once
mkdir -p "$work/out"
args=()
for i in 1 2 3 4 5 6 7 8; do args+=("part$i=$part=$work/out/part$i.mp4"); done
start=$(now); driver "$work/d2.sqlite" "${args[@]}"; ours2=$(($(now) - start))
rm -rf "$work/out"; mkdir -p "$work/out"
start=$(now)
pids=()
for i in 1 2 3 4 5 6 7 8; do curl_get "part$i" "$work/out/part$i.mp4" & pids+=($!); done
for p in "${pids[@]}"; do wait "$p"; done
ref2=$(($(now) - start))
rm -rf "$work/out"

echo "one 1 GiB file (best of $reps): ours $(secs $ours1) s, curl $(secs $ref1) s, ratio $(awk -v a=$ours1 -v b=$ref1 'BEGIN{printf "%.2f", a/b}')"
echo "one 1 GiB file, HTTP client alone (no digests): $(secs $plain1) s, ratio $(awk -v a=$plain1 -v b=$ref1 'BEGIN{printf "%.2f", a/b}') (goal <= 1.10)"
echo "one 1 GiB file against curl | tee | md5sum + sha256sum: $(secs $hashed1) s, ratio $(awk -v a=$ours1 -v b=$hashed1 'BEGIN{printf "%.2f", a/b}') (goal <= 0.5)"
echo "8 x 128 MiB at once: ours $(secs $ours2) s, curl $(secs $ref2) s, ratio $(awk -v a=$ours2 -v b=$ref2 'BEGIN{printf "%.2f", a/b}')"
echo "transfer: ratio $(awk -v a=$((ours1 + ours2)) -v b=$((ref1 + ref2)) 'BEGIN{printf "%.2f", a/b}'), peak RSS $peak MiB"
