#!/usr/bin/env bash
# Makes the Debian package from a finished build folder (no second compile:
# cpack installs what the build made) and checks it: lintian (no errors), the
# desktop entry, the AppStream data. With CI=true or STOWLINE_PACKAGE_INSTALL=1
# it then installs the package with apt-get as a user's machine would, runs
# `stowline --version`, starts stowline-desktop to its first frame, opens a
# stowline: link through xdg-open and checks the running app receives it,
# and purges the package, checking nothing of it is left under /usr.
#
# Usage: scripts/package-check.sh BUILD_DIR
# The install part needs root (or sudo) and an X server in DISPLAY; scripts/
# test.sh calls this with its own Xvfb, HOME and XDG folders.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:?usage: scripts/package-check.sh BUILD_DIR}" && pwd)
say() { echo "package-check: $*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# 1. The package, from the build folder as it is.
rm -f "$BUILD_DIR"/stowline_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >"$BUILD_DIR/cpack.log" 2>&1) ||
    { cat "$BUILD_DIR/cpack.log" >&2; fail "cpack"; }
debs=("$BUILD_DIR"/stowline_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one stowline_*.deb in $BUILD_DIR"
DEB=${debs[0]}
say "built $(basename "$DEB") ($(du -h "$DEB" | cut -f1))"
dpkg-deb --info "$DEB" | sed -n '/Package:/,$p'

# 2. Lintian: errors fail the run; warnings are shown.
lintian --fail-on error --tag-display-limit 0 --allow-root "$DEB" || fail "lintian reports errors"

# 3. The desktop entry and the AppStream data, as the package holds them.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/stowline-deb-XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$DEB" "$unpacked"
desktop_entries=("$unpacked"/usr/share/applications/*.desktop)
metainfo=("$unpacked"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "${desktop_entries[@]}" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "${metainfo[@]}" || fail "appstreamcli validate"
APP_ID=$(basename "${desktop_entries[0]}" .desktop)
say "desktop entry and AppStream data valid ($APP_ID)"

if [[ ${CI:-} != true && ${STOWLINE_PACKAGE_INSTALL:-0} != 1 ]]; then
    say "install test skipped (CI=true or STOWLINE_PACKAGE_INSTALL=1 runs it)"
    exit 0
fi
if dpkg-query -W -f '${Status}' stowline 2>/dev/null | grep -q "installed"; then
    fail "a stowline package is installed on this machine already; the install test would remove it"
fi
[[ -n ${DISPLAY:-} ]] || fail "the install test needs an X server (DISPLAY)"

# 4. Install as a user would; note what /usr held before.
before=$(mktemp "${TMPDIR:-/tmp}/stowline-usr-XXXXXX")
after=$(mktemp "${TMPDIR:-/tmp}/stowline-usr-XXXXXX")
trap 'rm -rf "$unpacked" "$before" "$after"' EXIT
find /usr -xdev | LC_ALL=C sort >"$before"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "$DEB" \
    >"$BUILD_DIR/apt-install.log" 2>&1 || { cat "$BUILD_DIR/apt-install.log" >&2; fail "apt-get install"; }
installed_files=$(dpkg -L stowline)
say "installed $(echo "$installed_files" | wc -l) paths"

purge() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y stowline >/dev/null 2>&1 || true; }
DESKTOP_PID=
stop_desktop() {
    if [[ -n $DESKTOP_PID ]]; then
        kill "$DESKTOP_PID" 2>/dev/null || true
        wait "$DESKTOP_PID" 2>/dev/null || true
        DESKTOP_PID=
    fi
}
trap 'stop_desktop; purge; rm -rf "$unpacked" "$before" "$after"' EXIT

# 5. The command line: on the PATH, its version names this build's commit.
version=$(stowline --version)
say "stowline --version: $version"
commit=$(git -C "$ROOT" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
[[ $version == "stowline "*"(commit $commit"* ]] || fail "stowline --version does not name commit $commit"
[[ $(stowline-desktop --version) == "stowline-desktop "*"(commit $commit"* ]] ||
    fail "stowline-desktop --version does not name commit $commit"

# 6. The desktop app to its first frame, on the caller's X server, in a home
# of its own (no session bus: the secure store takes its key file at once).
home=$(mktemp -d "${TMPDIR:-/tmp}/stowline-home-XXXXXX")
trap 'stop_desktop; purge; rm -rf "$unpacked" "$before" "$after" "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
desktop_env=(env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS=disabled:
    QT_QPA_PLATFORM=xcb)
log=$home/desktop.log
: >"$log"
"${desktop_env[@]}" STOWLINE_REPORT_FIRST_FRAME=1 STOWLINE_REPORT_LINKS=1 stowline-desktop \
    >"$log" 2>"$home/desktop.err" &
DESKTOP_PID=$!
wait_for_line() { # pattern, seconds
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        grep -q "$1" "$log" && return 0
        kill -0 "$DESKTOP_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
wait_for_line "^first frame$" 120 ||
    { cat "$log" "$home/desktop.err" >&2; fail "stowline-desktop showed no first frame"; }
say "stowline-desktop drew its first frame"
[[ ! -e $home/.local/share/applications/stowline-handler.desktop ]] ||
    fail "the installed copy wrote a desktop entry into the user's home"
[[ ! -e $home/.config/mimeapps.list ]] || fail "the installed copy changed the user's mimeapps.list"

# 7. A stowline: link through the desktop's opener reaches the running app
# (through the installed entry: xdg-open starts stowline-desktop, which hands
# the link to the running instance).
handler=$("${desktop_env[@]}" xdg-mime query default x-scheme-handler/stowline)
[[ $handler == "$APP_ID.desktop" ]] || fail "the stowline: handler is \"$handler\", not $APP_ID.desktop"
"${desktop_env[@]}" xdg-open "stowline://ci-check?code=not-logged" ||
    fail "xdg-open of a stowline: link"
wait_for_line "^link received: stowline://ci-check$" 30 ||
    { cat "$log" "$home/desktop.err" >&2; fail "the running app did not receive the link"; }
say "xdg-open handed the stowline: link to the running app"
stop_desktop

# 8. Purge: nothing of the package stays under /usr.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y stowline >/dev/null
! dpkg-query -W -f '${Status}' stowline 2>/dev/null | grep -q "installed" || fail "still installed"
while read -r path; do
    [[ $path == /usr/* && ! -d $path && -e $path ]] && fail "left after purge: $path"
done <<<"$installed_files"
find /usr -xdev | LC_ALL=C sort >"$after"
left=()
while read -r path; do
    # New paths are fine only when a package (a dependency apt pulled in) owns them.
    dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
done < <(LC_ALL=C comm -13 "$before" "$after")
[[ ${#left[@]} -eq 0 ]] || fail "left under /usr after purge: ${left[*]}"
say "purged; nothing left under /usr"
