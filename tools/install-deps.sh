#!/bin/sh
# Installs what building and testing the shell needs on Debian 12.
set -eu
packages="build-essential cmake ninja-build pkg-config googletest libgtest-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libbrotli-dev brotli libicu-dev
  xvfb xauth dbus-x11 gnome-keyring libsecret-tools openbox wmctrl x11-apps x11-utils xdotool
  imagemagick openssl python3 iproute2 util-linux curl procps
  clang libclang-rt-14-dev"
# node runs the bridge script's tests; machines that have a newer one keep it.
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
run apt-get update -qq
# shellcheck disable=SC2086
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $packages
