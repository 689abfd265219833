#!/usr/bin/env bash
# Start-up benchmark: process start to the first frame of stowline_system (a
# fresh user, so the sign-in path) against a bare Qt Quick Controls Material
# window, on the same Xvfb, in the same run, best of STARTUP_REPS (7) each.
# Goal: ratio <= 1.1. Run it through bench/run startup.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run startup}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_system app stowline_startup_reference >/dev/null
bin=$BENCH_BUILD/bin
# shellcheck source=bench/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh" startup
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
# No session bus: the secure store takes its key file at once (no keyring wait).
export DBUS_SESSION_BUS_ADDRESS=disabled:

now() { date +%s%N; }
# Starts the program, waits for its "first frame" line, ends it; prints ns.
first_frame() {
    local start line pid
    rm -rf "$work/home"
    mkdir -p "$work/home/run"
    chmod 700 "$work/home/run"
    start=$(now)
    coproc PROG { HOME=$work/home XDG_DATA_HOME=$work/home/.local/share \
        XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
        XDG_RUNTIME_DIR=$work/home/run STOWLINE_REPORT_FIRST_FRAME=1 "$@" 2>/dev/null; }
    pid=$PROG_PID
    local seen=
    while read -r line <&"${PROG[0]}"; do
        [[ $line == "first frame" ]] && { seen=1; break; }
    done
    local end
    end=$(now)
    if [[ -z $seen ]]; then
        echo "$* ended before its first frame" >&2
        return 1
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo $((end - start))
}

reps=${STARTUP_REPS:-7}
best_ours=
best_ref=
for _ in $(seq 1 "$reps"); do
    t=$(first_frame "$bin/stowline_system") || exit 1
    [[ -z $best_ours || $t -lt $best_ours ]] && best_ours=$t
    t=$(first_frame "$bin/stowline_startup_reference") || exit 1
    [[ -z $best_ref || $t -lt $best_ref ]] && best_ref=$t
done
ms() { awk -v ns="$1" 'BEGIN { printf "%.0f", ns / 1e6 }'; }
echo "first frame: stowline_system $(ms "$best_ours") ms, bare Material window $(ms "$best_ref") ms (best of $reps)"
echo "startup: ratio $(awk -v a="$best_ours" -v b="$best_ref" 'BEGIN { printf "%.2f", a / b }')"
