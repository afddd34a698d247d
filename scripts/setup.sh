#!/usr/bin/env bash
# Installs what the build, the tests and the Windows compile check need (Debian packages):
# libsndfile for WAV play and record, Cairo/Xlib/fonts/Xvfb for the settings dialog,
# clang with its runtime for the fuzzers.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev sqlite3 g++-mingw-w64-x86-64
      libsndfile1-dev
      libcairo2-dev libx11-dev libfreetype-dev libfontconfig1-dev fonts-liberation xvfb xauth
      clang-14 libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
