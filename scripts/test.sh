#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages), builds Stowline and runs the whole
# test suite. Exits non-zero on any failure. HOME, XDG_* and TMPDIR point into
# a temporary folder for the whole run, so nothing touches the user's data.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD_DIR=${STOWLINE_BUILD_DIR:-$ROOT/build-ci}
SANDBOX_HOME=$(mktemp -d "${TMPDIR:-/tmp}/stowline-ci-XXXXXX")
cleanup() { rm -rf "$SANDBOX_HOME"; }
trap cleanup EXIT
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export HOME=$SANDBOX_HOME/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$SANDBOX_HOME/run TMPDIR=$SANDBOX_HOME/tmp
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Keep the tests off any session bus of the caller; keyring tests bring their own.
unset DBUS_SESSION_BUS_ADDRESS

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${STOWLINE_BUILD_TYPE:-RelWithDebInfo} \
    -DSTOWLINE_HARDENING=${STOWLINE_HARDENING:-ON}
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
