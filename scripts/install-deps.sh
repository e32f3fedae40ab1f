#!/usr/bin/env bash
# Installs the Debian packages that are missing, naming them first (nothing is
# fetched when all are present).
#   install-deps.sh        what `make test` needs: the build, the tests, the
#                          benchmarks, fuzzing, memcheck and the Python module
#   install-deps.sh demo   what `make demo` needs: the build (GoogleTest too, as
#                          the build is configured with its tests), ERFA, and the
#                          Python module and Matplotlib for the picture
# As root it installs with apt-get, otherwise through sudo. Where neither is
# at hand it stops with exit status 1 and one line naming the packages.
# Off Debian (no dpkg-query) it says so and leaves the finding to CMake.
set -euo pipefail
demo=(g++ make cmake pkg-config libgtest-dev liberfa-dev pybind11-dev python3-dev python3-numpy python3-matplotlib)
case ${1:-all} in
  demo) packages=("${demo[@]}") ;;
  all) packages=("${demo[@]}" ninja-build libbenchmark-dev clang libclang-rt-14-dev valgrind python3-pytest) ;;
  *) echo "install-deps: unknown set '$1' (demo or nothing)" >&2; exit 2 ;;
esac
if ! command -v dpkg-query >/dev/null; then
  echo "install-deps: no dpkg-query, so not checking for: ${packages[*]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  # An uninstalled package can keep a record ("deinstall ok config-files").
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
sudo=()
if [[ $(id -u) != 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages and no root or sudo to install them; as root run: apt-get install ${missing[*]}"
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
