#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the checks need, where
# they are missing (nothing is fetched when all are present).
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config liberfa-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
          pybind11-dev python3-dev python3-numpy python3-matplotlib python3-pytest)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
