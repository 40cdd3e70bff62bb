#!/bin/sh
# Installs the Debian packages that building and testing orvzelt need, when they are missing.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config qtbase5-dev libjsoncpp-dev libssl-dev openssl uuid-dev
libcurl4-openssl-dev googletest libgtest-dev python3 gnupg rpm tar gzip procps binutils xorriso clang
libclang-rt-dev lld llvm time"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing >/dev/null 2>&1 || {
    $SUDO apt-get update -q >/dev/null
    $SUDO apt-get install -y -q --no-install-recommends $missing
}
