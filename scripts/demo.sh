#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages), builds Stowline and starts it against
# the local Zoom stand-in (tools/zoom_sandbox) with its demo catalogue, so the
# app can be tried without a Zoom account. The app keeps its data in a
# temporary home of its own; the stand-in stops when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
BUILD_DIR=${STOWLINE_BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${STOWLINE_BUILD_TYPE:-RelWithDebInfo}
cmake --build "$BUILD_DIR" -j "$(nproc)" --target stowline_system zoom_sandbox

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/stowline-demo-XXXXXX")
SANDBOX_PID=
cleanup() {
    [[ -n $SANDBOX_PID ]] && kill "$SANDBOX_PID" 2>/dev/null || true
    rm -rf "$DEMO"
}
trap cleanup EXIT
mkfifo "$DEMO/ready"
"$BUILD_DIR/bin/zoom_sandbox" --catalogue demo --redirect-page "$ROOT/docs/oauth-redirect/index.html" \
    >"$DEMO/ready" 2>"$DEMO/sandbox.log" &
SANDBOX_PID=$!
read -r ready <"$DEMO/ready"
field() { sed -E 's/.*"'"$1"'":"([^"]*)".*/\1/' <<<"$ready"; }
base=$(field base)

cat <<TEXT

  Stowline demo: Zoom is played by the local stand-in at $base

  Sign in with "Admin / Server-to-Server login":
      Account ID:     $(field account_id)
      Client ID:      $(field client_id)
      Client Secret:  $(field client_secret)

  Or "Sign In with Zoom (Browser)" with the same Client ID and Secret: the
  stand-in signs you in at once and its redirect page hands the code back to
  the app through the stowline: link (or copy the code from that page and paste
  it under "Having trouble with auto-redirect?").

TEXT

mkdir -p "$DEMO/home"
export HOME=$DEMO/home XDG_DATA_HOME=$DEMO/home/.local/share XDG_CONFIG_HOME=$DEMO/home/.config
export XDG_CACHE_HOME=$DEMO/home/.cache
export STOWLINE_ZOOM_OAUTH_BASE=$base STOWLINE_ZOOM_API_BASE=$base
export STOWLINE_OAUTH_REDIRECT_URI=$base/redirect
# The sign-in screen offers the stand-in's Client ID.
export STOWLINE_DEFAULT_CLIENT_ID=$(field client_id)
# A private D-Bus session with a throw-away keyring in the demo's home: the
# demo never writes into your own keyring.
dbus-run-session -- bash -c '
    echo -n "stowline-demo" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    exec "$@"' bash "$BUILD_DIR/bin/stowline_system" "$@"
