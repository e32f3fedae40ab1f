#!/usr/bin/env bash
# scripts/install-deps.sh on a made-up machine: PATH holds only stand-ins for
# dpkg-query (a package is missing when named in MISSING), id (UID), apt-get
# and sudo (both log their command lines), and env; sudo is there only when a
# case asks for it. Each case checks what the script printed, its exit status
# and what it asked apt-get to do.
set -uo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/install-deps.sh
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fake() {  # fake DIR NAME BODY: an executable stand-in
  printf '#!%s\n%s\n' "$bash" "$2" >"$1/$3"
  chmod +x "$1/$3"
}
for dir in nosudo sudo; do
  mkdir -p "$work/$dir"
  ln -s "$(command -v env)" "$work/$dir/env"
  fake "$work/$dir" 'for p in $MISSING; do [[ ${!#} == "$p" ]] && exit 1; done; printf "install ok installed"' dpkg-query
  fake "$work/$dir" 'echo "$UID_SEEN"' id
  fake "$work/$dir" 'echo "apt-get $*" >>"$LOG"' apt-get
done
fake "$work/sudo" 'echo "sudo" >>"$LOG"; exec "$@"' sudo

failures=0
# case: name | argument | missing packages | uid | sudo? | expected status | expected output | expected log
check() {
  local name=$1 arg=$2 missing=$3 uid=$4 path=$5 status=$6 output=$7 log=$8
  : >"$work/log"
  local out got
  out=$(PATH=$work/$path MISSING=$missing UID_SEEN=$uid LOG=$work/log "$bash" "$script" $arg 2>&1)
  got=$?
  local seen
  seen=$(cat "$work/log")
  if [[ $got != "$status" || $out != "$output" || $seen != "$log" ]]; then
    echo "FAIL $name: status $got (expected $status)"
    echo "  printed:  $out"
    echo "  expected: $output"
    echo "  apt log:  $seen"
    echo "  expected: $log"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "nothing missing, not root, no sudo" "" "" 1000 nosudo 0 "" ""
check "root installs the missing ones" "" "valgrind liberfa-dev" 0 nosudo 0 \
  "install-deps: installing liberfa-dev valgrind" \
  "apt-get update -qq
apt-get install -y -qq liberfa-dev valgrind"
check "the demo leaves out what only the tests need" demo "valgrind clang pybind11-dev liberfa-dev" 0 nosudo 0 \
  "install-deps: installing liberfa-dev pybind11-dev" \
  "apt-get update -qq
apt-get install -y -qq liberfa-dev pybind11-dev"
check "not root: through sudo" demo "python3-matplotlib" 1000 sudo 0 \
  "install-deps: installing python3-matplotlib" \
  "sudo
apt-get update -qq
sudo
apt-get install -y -qq python3-matplotlib"
check "not root, no sudo: one line naming the packages" demo "liberfa-dev pybind11-dev python3-matplotlib" 1000 nosudo 1 \
  "install-deps: missing packages and no root or sudo to install them; as root run: apt-get install liberfa-dev pybind11-dev python3-matplotlib" ""
check "an unknown set" tests "" 0 nosudo 2 "install-deps: unknown set 'tests' (demo or nothing)" ""

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
