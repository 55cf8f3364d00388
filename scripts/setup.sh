#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
# clang and libclang-rt-14-dev (libFuzzer and clang's sanitizers) build the
# fuzz targets; nlohmann-json3-dev is the JSON library of the debug adapter.
need=(g++ cmake ninja-build pkgconf libgtest-dev qt6-base-dev lua5.4 xvfb xauth clang libclang-rt-14-dev
  nlohmann-json3-dev)
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
