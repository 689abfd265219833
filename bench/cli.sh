#!/usr/bin/env bash
# Command-line benchmark: a full first backup of the Zoom stand-in's demo
# catalogue through `stowline backup --all` (listing included) against what
# people script today: a shell loop with curl fetching the same files one by
# one, each after a look-up of its download address (GET the meeting's
# recordings, pick the file with jq). The file list the loop walks is made
# beforehand and not timed. Prints "cli: ratio X" (ours / the loop); goal
# <= 0.6. Run it through bench/run cli.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run cli}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" zoom_sandbox stowline >/dev/null
bin=$BENCH_BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-cli.XXXXXX")
# shellcheck source=bench/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT

start_sandbox --catalogue "${CLI_BENCH_CATALOGUE:-demo}"

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work DBUS_SESSION_BUS_ADDRESS=disabled:
export STOWLINE_ZOOM_OAUTH_BASE=$base STOWLINE_ZOOM_API_BASE=$base
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
field client_secret | "$bin/stowline" sign-in --account-id "$(field account_id)" \
    --client-id "$(field client_id)" >/dev/null 2>&1

token=$(sandbox_token)

# The loop's work list (not timed): meeting uuid and file id per line.
"$bin/stowline" list --json 2>/dev/null |
    jq -r '.uuid as $u | .files[] | [$u, .id] | @tsv' >"$work/files.tsv"
count=$(wc -l <"$work/files.tsv")
bytes=$("$bin/stowline" list --json 2>/dev/null | jq -s 'map(.size) | add')

now() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }

start=$(now)
"$bin/stowline" backup --all --folder "$work/ours" >"$work/ours.log" 2>&1
ours=$(($(now) - start))
got=$(find "$work/ours" -type f ! -name '*SUMS' ! -name '.*' | wc -l)

mkdir -p "$work/ref"
start=$(now)
n=0
while IFS=$'\t' read -r uuid fid; do
    # A uuid that begins with "/" or holds "//" is encoded twice, as Zoom asks.
    segment=$(jq -rn --arg u "$uuid" '$u | @uri')
    [[ $uuid == /* || $uuid == *//* ]] && segment=$(jq -rn --arg u "$segment" '$u | @uri')
    url=$(curl -sS -H "Authorization: Bearer $token" "$base/v2/meetings/$segment/recordings" |
        jq -r --arg id "$fid" '.recording_files[] | select(.id == $id) | .download_url')
    n=$((n + 1))
    curl -sS -L -H "Authorization: Bearer $token" -o "$work/ref/$n" "$url"
done <"$work/files.tsv"
ref=$(($(now) - start))
rm -rf "$work/ours" "$work/ref"

echo "demo catalogue: $count files, $bytes bytes; stowline fetched $got"
echo "stowline backup --all: $(secs $ours) s; curl loop: $(secs $ref) s"
echo "cli: ratio $(awk -v a=$ours -v b=$ref 'BEGIN { printf "%.2f", a / b }')"
