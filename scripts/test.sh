#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages), builds Stowline and runs the whole
# test suite, then makes the Debian package from that build and checks it
# (scripts/package-check.sh). Exits non-zero on any failure. HOME, XDG_* and TMPDIR point into
# a temporary folder for the whole run, so nothing touches the user's data.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD_DIR=${STOWLINE_BUILD_DIR:-$ROOT/build-ci}
SANDBOX_HOME=$(mktemp -d "${TMPDIR:-/tmp}/stowline-ci-XXXXXX")
XVFB_PID=
TRAY_PID=
cleanup() {
    [[ -n $TRAY_PID ]] && kill "$TRAY_PID" 2>/dev/null || true
    [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$SANDBOX_HOME"
}
trap cleanup EXIT
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout: clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=1
export HOME=$SANDBOX_HOME/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$SANDBOX_HOME/run TMPDIR=$SANDBOX_HOME/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# An X server of our own (Mesa's OpenGL) with a tray host, for the desktop
# app's end-to-end test; every other test runs offscreen.
for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
        DISPLAY_NUMBER=$n
        break
    fi
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1600x1000x24 -nolisten tcp >"$SANDBOX_HOME/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do
    [[ -e /tmp/.X11-unix/X$DISPLAY_NUMBER ]] && break
    sleep 0.1
done
[[ -e /tmp/.X11-unix/X$DISPLAY_NUMBER ]] || { echo "Xvfb did not start:" >&2; cat "$SANDBOX_HOME/xvfb.log" >&2; exit 1; }
export DISPLAY=:$DISPLAY_NUMBER
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    >"$SANDBOX_HOME/trayer.log" 2>&1 &
TRAY_PID=$!
# Keep the tests off any session bus of the caller; keyring tests bring their own.
unset DBUS_SESSION_BUS_ADDRESS

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${STOWLINE_BUILD_TYPE:-RelWithDebInfo} \
    -DSTOWLINE_HARDENING=${STOWLINE_HARDENING:-ON} -DSTOWLINE_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
# The Debian package from the same build, checked, installed, run and purged
# (the install part under CI=true).
bash scripts/package-check.sh "$BUILD_DIR"
