#!/bin/bash
# Installs everything the service needs to build, run and be tested on Debian 12.
# Safe to run again: apt-get install leaves what is already there.
set -euo pipefail

packages=(
    build-essential
    cmake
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

if [ "$(id -u)" = 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends --no-upgrade "${packages[@]}"
