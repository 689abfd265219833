#!/usr/bin/env bash
# Audit filter benchmark: the Audit Report tab's state object showing the
# report of 10,000 meetings (3 files each), headless. Times one keystroke of
# the audit's search to the updated list (the filtered model re-filtered in
# place and its first screenful of cards read as the list draws them): the
# slowest of six keystrokes (two letters, two more, two backspaces), the
# median of AUDITFILTER_REPS (5) runs. The figure is that against one frame
# at 60 Hz (16 ms). Goal: ratio <= 0.25.
# Run it through bench/run auditfilter.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run auditfilter}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_auditfilter_driver >/dev/null
out=$("$BENCH_BUILD/bin/stowline_auditfilter_driver" --meetings 10000 --reps "${AUDITFILTER_REPS:-5}")
value() { sed -nE "s/^$1 ([0-9.]+)$/\1/p" <<<"$out"; }
keystroke=$(value "keystroke ms")

echo "auditfilter: $(value meetings) meetings, 3 files each; \"week\" leaves $(value shown); median of ${AUDITFILTER_REPS:-5} runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "auditfilter: one keystroke of the search to the updated list (slowest of six)  ${keystroke} ms"
echo "auditfilter: goal <= 0.25 (against a 16 ms frame)"
awk -v a="$keystroke" 'BEGIN { printf "auditfilter: ratio %.3f\n", a / 16 }'
