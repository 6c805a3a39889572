#!/bin/bash
# Installs everything the service needs to build, run and be tested on Debian 12.
# Safe to run again: only packages that are missing are installed, which needs
# root or sudo; an ordinary user without sudo is told what to install.
set -euo pipefail

packages=(
    build-essential
    cmake
    ninja-build  # the build tool scripts/test.sh and CI use
    lld          # links the test programs much faster than the default linker
    pkg-config   # finds GeographicLib
    git
    libgtest-dev
    libgmock-dev
    googletest
    libbenchmark-dev
    libsqlite3-dev
    sqlite3
    rapidjson-dev
    libgeographiclib-dev
    util-linux   # setpriv, used by the process test when run as root
    procps
    iproute2     # network namespaces and veth pairs in the board-network tests
    clang        # the fuzz targets (libFuzzer)
    libclang-rt-14-dev
    curl             # web server tests: a real HTTP client
    apache2-utils    # ab, the web server's load figure
    chromium         # the pages' rendering test (headless)
)

# Only what is missing is installed; with nothing missing no rights are needed.
missing=()
for package in "${packages[@]}"; do
    if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" != "ii " ]; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" = 0 ]; then
    exit 0
fi

if [ "$(id -u)" = 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "These Debian packages are missing: ${missing[*]}"
    echo "Installing them needs root, and sudo is not installed. As root, run:"
    echo "    apt-get install --no-install-recommends ${missing[*]}"
    echo "or run scripts/deps.sh as root; then run this script again."
    exit 1
fi

echo "Installing the missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends --no-upgrade "${missing[@]}"
