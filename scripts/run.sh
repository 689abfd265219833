#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages), builds Stowline and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
BUILD_DIR=${STOWLINE_BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${STOWLINE_BUILD_TYPE:-RelWithDebInfo}
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "Starting Stowline (closing the window keeps it in the tray; quit from the tray menu)."
exec "$BUILD_DIR/bin/stowline_system" "$@"
