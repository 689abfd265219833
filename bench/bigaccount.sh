#!/usr/bin/env bash
# Large-account benchmark: the catalogue listing of an account of 300 users
# created 12 months ago with 12,000 meetings spread over those months (1,000 a
# month, handed to the users in turn), the Zoom stand-in answering every REST
# request 150 ms late, the 20-requests-a-second pacing kept. In the same run:
#   - the reference: today's listing user by user (the same build, the
#     account's listing switched off: stowline_listing_driver --per-user);
#   - ours: the first full listing (the account's listing for the last six
#     months, user by user before), goal <= 0.6 of the reference;
#   - ours: a refresh of the listing just kept, goal <= 0.02 of the reference.
# Then, on loopback without latency, the peak resident memory of a
# 240,000-meeting listing (4 files each) per meeting, goal <= 0.5 KiB.
# The last line reads "bigaccount: ratio X" for the refresh.
# BIGACCOUNT_SCALE (default 1) divides the users, the meetings and the memory
# run's meetings, for a quick indicative run.
# Run it through bench/run bigaccount.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run bigaccount}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" zoom_sandbox stowline_listing_driver >/dev/null
bin=$BENCH_BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-bigaccount.XXXXXX")
# shellcheck source=bench/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT

scale=${BIGACCOUNT_SCALE:-1}
users=$((300 / scale))
per_month=$((1000 / scale))
big_per_month=$((40000 / scale))

mkdir -p "$work/home"
# run_driver OUT ARGS...: one listing in a fresh process with its own HOME.
run_driver() {
    local out=$1
    shift
    rm -rf "$work/data"
    mkdir -p "$work/data"
    HOME=$work/home XDG_DATA_HOME=$work/home/.local/share \
        STOWLINE_ZOOM_OAUTH_BASE=$base STOWLINE_ZOOM_API_BASE=$base \
        "$bin/stowline_listing_driver" list --data "$work/data" --client-id "$(field client_id)" \
        --client-secret "$(field client_secret)" --account-id "$(field account_id)" "$@" >"$out"
}
value() { sed -nE "s/^$1 ([0-9]+)$/\\1/p" "$2"; }
requests() {
    curl -sS "$base/control/log" | grep -o '"path":"/v2/[^"]*"' | wc -l
}
reset_log() {
    curl -sS -X POST -H 'Content-Type: application/json' -d '{"action":"reset"}' \
        "$base/control/faults" >/dev/null
}

start_sandbox --catalogue bench --bench-users "$users" --bench-created-months 12 \
    --bench-months 12 --bench-account-per-month "$per_month" --rest-latency-ms 150

reset_log
run_driver "$work/per-user.out" --per-user
per_user_requests=$(requests)
reset_log
run_driver "$work/full.out" --keep "$work/kept.listing"
full_requests=$(requests)
reset_log
run_driver "$work/refresh.out" --kept "$work/kept.listing"
refresh_requests=$(requests)
stop_sandbox

expected=$((per_month * 12))
for run in per-user full refresh; do
    got=$(value meetings "$work/$run.out")
    if [[ $got != "$expected" ]]; then
        echo "bigaccount: the $run listing gave $got meetings, expected $expected" >&2
        exit 1
    fi
done
per_user_ms=$(value 'listing ms' "$work/per-user.out")
full_ms=$(value 'listing ms' "$work/full.out")
refresh_ms=$(value 'listing ms' "$work/refresh.out")

# Memory: 240,000 meetings over six months, every one through the account's listing.
big=$((big_per_month * 6))
start_sandbox --catalogue bench --bench-users "$users" --bench-created-months 6 \
    --bench-months 6 --bench-account-per-month "$big_per_month"
run_driver "$work/memory.out"
stop_sandbox
big_meetings=$(value meetings "$work/memory.out")
peak=$(value 'peak rss kib' "$work/memory.out")
before=$(value 'rss before kib' "$work/memory.out")

echo "bigaccount: $users users created 12 months ago, $expected meetings, 150 ms per REST answer, 20 requests a second (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "bigaccount: user by user (reference) $per_user_ms ms, $per_user_requests requests"
echo "bigaccount: first full listing       $full_ms ms, $full_requests requests"
echo "bigaccount: refresh of the kept one  $refresh_ms ms, $refresh_requests requests"
awk -v a="$full_ms" -v b="$per_user_ms" 'BEGIN { printf "bigaccount: full listing / user by user %.3f (goal <= 0.6)\n", a / b }'
echo "bigaccount: $big_meetings meetings listed on loopback: peak RSS $peak KiB ($before KiB before the listing)"
awk -v p="$peak" -v b="$before" -v n="$big_meetings" 'BEGIN { printf "bigaccount: peak RSS per meeting %.3f KiB (%.3f KiB above the process before the listing; goal <= 0.5)\n", p / n, (p - b) / n }'
echo "bigaccount: refresh / user by user, goal <= 0.02"
awk -v a="$refresh_ms" -v b="$per_user_ms" 'BEGIN { printf "bigaccount: ratio %.4f\n", a / b }'
