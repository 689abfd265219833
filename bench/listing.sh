#!/usr/bin/env bash
# Listing benchmark: ZoomApiLayer::listRecordings (headless driver, after a
# Server-to-Server sign-in) against one curl process that fetches the same
# request list over one kept-alive connection, in the same run. The ratio is
# listRecordings' own wall time (timed in the driver) over curl's whole run;
# the driver's whole process (start, sign-in, listing) is printed too. The Zoom
# stand-in answers every REST request 150 ms late (a real service seen from
# another continent) and serves 4 users created 24 months ago with 24 months
# of 20 meetings each. The request list is taken from the stand-in's request
# log after the driver's first run and replayed by curl, one request after
# another over one kept-alive connection, with a bearer token of its own; then
# both run in turn, best of LISTING_REPS (3) each.
# Goal: wall-time ratio <= 0.4.
# Also printed: the time from opening the Recordings tab to the first page of
# a kept listing of 48,000 meetings (the screen's state object over a real
# database file, the fresh listing still running), and how long the one-pass
# page reader and the full one (QJsonDocument and the records) take on it.
# Run it through bench/run listing.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run listing}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" zoom_sandbox stowline_listing_driver stowline_kept_driver >/dev/null
bin=$BENCH_BUILD/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/stowline-bench-listing.XXXXXX")
# shellcheck source=bench/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
cleanup() {
    stop_sandbox
    rm -rf "$work"
}
trap cleanup EXIT

start_sandbox --catalogue bench --bench-users 4 --bench-created-months 24 --bench-months 24 \
    --bench-per-month 20 --rest-latency-ms 150

reset_log() {
    curl -sS -X POST -H 'Content-Type: application/json' -d '{"action":"reset"}' \
        "$base/control/faults" >/dev/null
}

# Ours: sign-in, then the listing, in one process with its own HOME.
mkdir -p "$work/home"
run_ours() {
    rm -rf "$work/data"
    mkdir -p "$work/data"
    HOME=$work/home XDG_DATA_HOME=$work/home/.local/share \
        STOWLINE_ZOOM_OAUTH_BASE=$base STOWLINE_ZOOM_API_BASE=$base \
        "$bin/stowline_listing_driver" list --data "$work/data" --client-id "$(field client_id)" \
        --client-secret "$(field client_secret)" --account-id "$(field account_id)" >"$work/driver.out"
}
# The reference: the same requests, one curl process, one connection.
run_curl() {
    curl -sS -H "Authorization: Bearer $token" -w '%{http_code}\n' -K "$work/curl.cfg" \
        >"$work/curl.codes"
}

# The first run of ours gives the request list (from the stand-in's log).
reset_log
run_ours
"$bin/stowline_listing_driver" requests --base "$base" --out "$work/curl.cfg" >"$work/requests.out"
requests=$(sed -nE 's/^requests ([0-9]+)$/\1/p' "$work/requests.out")
token=$(sandbox_token)

# Then both in turn, best of $LISTING_REPS (default 3) each: the machine may be shared.
reps=${LISTING_REPS:-3}
min() { if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi; }
ours=
ref=
best_listing_ms=
for ((i = 0; i < reps; i++)); do
    start=$(now); run_ours; ours=$(min "$ours" $(($(now) - start)))
    best_listing_ms=$(min "$best_listing_ms" "$(sed -nE 's/^listing ms ([0-9]+)$/\1/p' "$work/driver.out")")
    start=$(now); run_curl; ref=$(min "$ref" $(($(now) - start)))
done
meetings=$(sed -nE 's/^meetings ([0-9]+)$/\1/p' "$work/driver.out")
listing_ms=$best_listing_ms
ok=$(grep -c '^200$' "$work/curl.codes" || true)
if [[ $ok != "$requests" ]]; then
    echo "listing: curl got $ok answers 200 of $requests requests" >&2
    exit 1
fi
expected=$((4 * 24 * 20))
if [[ $meetings != "$expected" ]]; then
    echo "listing: the driver listed $meetings meetings, expected $expected" >&2
    exit 1
fi

echo "listing: 4 users x 24 months x 20 meetings, 150 ms per REST answer, $requests REST requests, $meetings meetings listed"
echo "listing: best of $reps runs each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "listing: stowline (process, incl. start and sign-in) $(secs "$ours") s; listRecordings alone ${listing_ms} ms"
echo "listing: curl, one process, kept-alive connection   $(secs "$ref") s"
awk -v a="$ours" -v b="$ref" 'BEGIN { printf "listing: whole driver process / curl %.2f\n", a / b }'
mkdir -p "$work/kept"
HOME=$work/home XDG_DATA_HOME=$work/home/.local/share \
    "$bin/stowline_kept_driver" --data "$work/kept" --meetings 48000 >"$work/kept.out"
echo "listing: Recordings tab opened to the first page of a kept listing: $(sed -nE 's/^first page ms (.*)$/\1/p' "$work/kept.out") ms ($(sed -nE 's/^kept (.*)$/\1/p' "$work/kept.out"))"
echo "listing: reading that kept page: one-pass reader $(sed -nE 's/^reader ms ([0-9]+) full .*$/\1/p' "$work/kept.out") ms, QJsonDocument and the records $(sed -nE 's/^reader ms [0-9]+ full ([0-9]+)$/\1/p' "$work/kept.out") ms"
echo "listing: goal <= 0.4 (listRecordings' wall time against curl's whole run)"
awk -v a="$listing_ms" -v b="$ref" 'BEGIN { printf "listing: ratio %.2f\n", a * 1e6 / b }'
