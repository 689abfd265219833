#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Stowline needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential clang cmake ninja-build ccache pkg-config git
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qtquick-shapes qml6-module-qtqml
  qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins libqt6svg6
  # the desktop app: OpenGL for Qt Quick (Mesa), fonts, Material icons
  libgl1-mesa-dri libglx-mesa0 libegl1 fonts-dejavu-core fonts-material-design-icons-iconfont
  qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0
  libsqlite3-dev libssl-dev
  # test services
  dbus dbus-daemon dbus-x11 gnome-keyring
  xvfb xauth trayer
  curl openssl
  apache2 apache2-utils nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav rclone
  # S3: Ceph's RADOS Gateway on a one-node cluster (scripts/s3-gateway.sh)
  radosgw ceph-mon ceph-osd
  # the HTTP client (libcurl, OpenSSL flavour) and a proxy for its tests
  libcurl4-openssl-dev tinyproxy
  # the command line's parser
  libcli11-dev
  # the benchmarks' scripts (bench/run cli picks files from JSON)
  jq
  # the Debian package and its checks (scripts/package-check.sh)
  dpkg-dev file lintian desktop-file-utils appstream xdg-utils
)

if [ "${STOWLINE_SKIP_APT:-0}" != "1" ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
