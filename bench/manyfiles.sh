#!/usr/bin/env bash
# Many-files benchmark: 300 recordings of 256 KiB to 4 MiB from the Zoom
# stand-in, each with its own download-URL look-up (GET
# /v2/meetings/ID/recordings, as the catalogue client does), through the real
# download manager with its default limit of simultaneous transfers (headless
# driver), against one curl process doing the same look-ups and downloads one
# after another (what the usual download scripts do).
# Goal: wall-time ratio <= 0.6.
# Run it through bench/run manyfiles.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run manyfiles}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" zoom_sandbox stowline_download_driver >/dev/null
bin=$BENCH_BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-manyfiles.XXXXXX")
# shellcheck source=bench/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT

count=${MANYFILES_COUNT:-300}
meeting=1234567
sizes=()
files=
total=0
for ((i = 0; i < count; i++)); do
    # 256 KiB to 4 MiB, spread evenly by a fixed stride.
    size=$(((256 << 10) + ((i * 7919) % 3841) * 1024))
    sizes+=("$size")
    total=$((total + size))
    [[ -n $files ]] && files+=,
    files+='{"id":"f'$i'","file_type":"MP4","file_size":'$size'}'
done
cat >"$work/catalogue.json" <<JSON
{"meetings":[{"id":$meeting,"uuid":"many","topic":"Many","start_time":"2024-01-01T00:00:00Z","recording_files":[$files]}]}
JSON

# MANYFILES_LATENCY_MS: time before each REST answer (the look-ups), as a real
# service far away adds; 0 (the default) measures loopback alone.
latency=${MANYFILES_LATENCY_MS:-0}
start_sandbox --catalogue "$work/catalogue.json" --rest-latency-ms "$latency"
token=$(sandbox_token)
check() { # check DIR: every file there, at its size
    for ((i = 0; i < count; i++)); do
        [[ $(stat -c %s "$1/f$i.mp4" 2>/dev/null) == "${sizes[$i]}" ]] ||
            { echo "$2: f$i has the wrong size" >&2; exit 1; }
    done
}

# Ours: the download manager, every file started at once, the limit queueing them.
mkdir -p "$work/out"
args=()
for ((i = 0; i < count; i++)); do args+=("f$i=${sizes[$i]}=$work/out/f$i.mp4"); done
start=$(now)
"$bin/stowline_download_driver" --base "$base" --token "$token" --db "$work/d.sqlite" \
    --lookup "$meeting" "${args[@]}" 2>"$work/driver.err" || { cat "$work/driver.err" >&2; exit 1; }
ours=$(($(now) - start))
check "$work/out" driver
rss=$(sed -nE 's/^peak RSS ([0-9]+) MiB$/\1/p' "$work/driver.err")
rm -rf "$work/out"

# curl: one process, look-up then download, one file after another.
mkdir -p "$work/out"
{
    echo 'silent'
    echo 'show-error'
    echo 'location'
    echo "header = \"Authorization: Bearer $token\""
    for ((i = 0; i < count; i++)); do
        echo "url = \"$base/v2/meetings/$meeting/recordings\""
        echo 'output = "/dev/null"'
        echo "url = \"$base/rec/download/f$i\""
        echo "output = \"$work/out/f$i.mp4\""
    done
} >"$work/curl.conf"
start=$(now)
curl --config "$work/curl.conf"
ref=$(($(now) - start))
check "$work/out" curl
rm -rf "$work/out"

echo "$count files, $((total >> 20)) MiB, ${latency} ms per look-up: ours $(secs $ours) s (peak RSS $rss MiB), curl $(secs $ref) s"
echo "manyfiles: ratio $(awk -v a=$ours -v b=$ref 'BEGIN{printf "%.2f", a/b}')"
