#!/usr/bin/env bash
# Browse benchmark: the Recordings tab's state object holding 50,000 meetings
# (3 files each, realistic topics), headless. Times (a) one keystroke of the
# search ending with the first page of results (the slowest of typing the
# first letter, one more letter and a backspace), (b) toggling one meeting
# with the sums updated, (c) selecting all 50,000 shown; the median of
# BROWSE_REPS (15) runs of each; and (d) over 100,000 meetings of 2,000
# hosts, choosing one host and all hosts again. The figure is the slowest of
# the four against one frame at 60 Hz (16 ms). Goal: ratio <= 0.25.
# Run it through bench/run browse.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run browse}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_browse_driver >/dev/null
out=$("$BENCH_BUILD/bin/stowline_browse_driver" --meetings 50000 --reps "${BROWSE_REPS:-15}")
value() { sed -nE "s/^$1 ([0-9.]+)$/\1/p" <<<"$out"; }
keystroke=$(value "keystroke ms")
toggle=$(value "toggle ms")
all=$(value "select-all ms")
host=$(value "host-filter ms")

echo "browse: $(value meetings) meetings, 3 files each; median of ${BROWSE_REPS:-15} runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "browse: one keystroke of search to the first page  ${keystroke} ms"
echo "browse: toggling one meeting, sums updated          ${toggle} ms"
echo "browse: selecting all shown                         ${all} ms"
echo "browse: a host of $(value host-meetings) meetings, and all again ${host} ms"
echo "browse: (indexing a new listing of $(value meetings) once: $(value "listing ms") ms, mostly on a worker thread in the app)"
echo "browse: goal <= 0.25 (the slowest of the four against a 16 ms frame)"
awk -v a="$keystroke" -v b="$toggle" -v c="$all" -v d="$host" 'BEGIN {
    m = a; if (b > m) m = b; if (c > m) m = c; if (d > m) m = d
    printf "browse: ratio %.3f\n", m / 16
}'
