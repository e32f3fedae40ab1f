#!/usr/bin/env bash
# The whole check behind `make test`, each part a make target: deps (install
# what is missing), check (the tests in a release build), sanitize (the tests
# under AddressSanitizer + UndefinedBehaviorSanitizer), fuzz (every fuzz
# target for a short while) and valgrind (memcheck on one run). Every part
# runs even after an earlier one failed. The run ends with two lines:
#   make test: 140 passed, 0 failed (release), 136 passed, 0 failed (sanitizers), fuzz 3 targets clean, memcheck clean
#   total: 280 passed, 0 failed
# the first per part, the second the sum: the tests of both builds, each fuzz
# target that ran clean and the memcheck run. A part that fails before it
# can count (a build failure, say, or a test suite with no tests) counts as
# one failure. Exits 1 when anything failed, 0 otherwise.
#   MAKE  the make that runs the parts (default: make)
set -uo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

passed=0
failed=0
summary=()

# part NAME TARGET: runs `make TARGET`, its output shown and kept in $logs/NAME;
# returns make's exit status.
part() {
  echo "== make test: $1 (make $2)"
  "$make" --no-print-directory "$2" 2>&1 | tee "$logs/$1"
  return "${PIPESTATUS[0]}"
}

# tests NAME TARGET LABEL: a CTest run, counted from CTest's closing line
# "NN% tests passed, F tests failed out of T".
tests() {
  local status=0
  part "$1" "$2" || status=$?
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$1" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]] && ((BASH_REMATCH[2] > 0)); then
    local f=${BASH_REMATCH[1]} p=$((BASH_REMATCH[2] - BASH_REMATCH[1]))
    # A failure after the tests (or one CTest does not count) still fails the part.
    ((status == 0 || f > 0)) || f=1
    passed=$((passed + p))
    failed=$((failed + f))
    summary+=("$p passed, $f failed ($3)")
  else
    failed=$((failed + 1))
    summary+=("$3 failed before any test ran (make $2, exit status $status)")
  fi
}

status=0
part deps deps || status=$?
if ((status != 0)); then
  failed=$((failed + 1))
  summary+=("installing the packages failed (exit status $status)")
fi

tests release check release
tests sanitizers sanitize sanitizers

# scripts/fuzz.sh closes a clean run with "fuzz: N targets clean".
status=0
part fuzz fuzz || status=$?
clean=$(sed -nE 's/^fuzz: ([0-9]+) targets clean$/\1/p' "$logs/fuzz" | tail -n 1)
if ((status == 0)) && [[ -n $clean ]] && ((clean > 0)); then
  passed=$((passed + clean))
  summary+=("fuzz $clean targets clean")
else
  failed=$((failed + 1))
  summary+=("fuzz failed (exit status $status)")
fi

# scripts/valgrind.sh closes a clean run with "memcheck: clean ...".
status=0
part memcheck valgrind || status=$?
if ((status == 0)) && grep -q '^memcheck: clean' "$logs/memcheck"; then
  passed=$((passed + 1))
  summary+=("memcheck clean")
else
  failed=$((failed + 1))
  summary+=("memcheck failed (exit status $status)")
fi

echo
line="make test: ${summary[0]}"
for s in "${summary[@]:1}"; do line+=", $s"; done
echo "$line"
echo "total: $passed passed, $failed failed"
((failed == 0))
