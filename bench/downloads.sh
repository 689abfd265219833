#!/usr/bin/env bash
# Downloads tab benchmark: the real screen (state object and QML) under Xvfb
# over a database of 10,000 transfers, 50 of them running and receiving
# progress at the database's coalesced rate (every 250 ms) for 10 s, while
# the list scrolls; every frame swap is timed. Prints the 95th-percentile
# frame time / 16.7 ms. Goal: ratio <= 1.0 (no dropped frames while a large
# history updates). Run it through bench/run downloads.
set -euo pipefail
: "${BENCH_BUILD:?run it through bench/run downloads}"

ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-1}" stowline_downloads_driver >/dev/null
driver=$BENCH_BUILD/bin/stowline_downloads_driver
if [[ ! -x $driver ]]; then
    driver=$(find "$BENCH_BUILD" -type f -name stowline_downloads_driver -perm -u+x | head -n 1)
fi
# shellcheck source=bench/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh" downloads
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
run() {
    HOME=$work/home XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work DISPLAY=:$display \
        QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: "$driver" "$@" | tail -n 1
}
# For reading the figure on this machine: the same window with an empty
# table (no list, nothing updating), then the measured run.
echo "empty table:  $(run 0 0 "${DOWNLOADS_SECONDS:-10}" 0)"
line=$(run "${DOWNLOADS_ROWS:-10000}" "${DOWNLOADS_RUNNING:-50}" "${DOWNLOADS_SECONDS:-10}" \
    "${DOWNLOADS_SCROLL:-1}")
echo "${DOWNLOADS_ROWS:-10000} rows:   $line"
p95=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "p95") print $(i + 1) }' <<<"$line")
echo "downloads: ratio $(awk -v p="$p95" 'BEGIN { printf "%.2f", p / 16.7 }')"
