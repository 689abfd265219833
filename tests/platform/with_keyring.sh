#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked GNOME keyring,
# so keyring tests never touch (or wait on) the user's own keyring. The
# keyring's files live in a temporary folder that goes with the session: every
# run starts with an empty keyring, whatever an earlier run stored.
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "with_keyring: dbus-run-session or gnome-keyring-daemon missing; running without a keyring" >&2
    exec "$@"
fi
exec dbus-run-session -- bash -c '
    keyrings=$(mktemp -d)
    trap "rm -rf \"\$keyrings\"" EXIT
    echo -n "stowline-test" |
        XDG_DATA_HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    export STOWLINE_TEST_KEYRING=1
    "$@"' bash "$@"
