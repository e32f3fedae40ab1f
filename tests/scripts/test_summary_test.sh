#!/usr/bin/env bash
# scripts/test.sh with a stand-in for make: each part (deps, check, sanitize,
# fuzz, valgrind) prints what a case gives it and exits with the case's status.
# Each case checks the two closing lines and the exit status, so that a
# failing part can never end in a line that reads as a success.
set -uo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: "make [options] TARGET" prints $work/TARGET.out, exits with $work/TARGET.status.
cat >"$work/make" <<'FAKE'
#!/usr/bin/env bash
target=${!#}
cat "$FAKE/$target.out"
exit "$(cat "$FAKE/$target.status")"
FAKE
chmod +x "$work/make"

ctest_line() { echo "$1% tests passed, $2 tests failed out of $3"; }
# A run in which every part passes; a case changes some parts of it.
all_pass() {
  printf '' >"$work/deps.out"
  ctest_line 100 0 140 >"$work/check.out"
  ctest_line 100 0 136 >"$work/sanitize.out"
  printf '== fuzz_a for 30s\n== fuzz_b for 30s\n== fuzz_c for 30s\nfuzz: 3 targets clean\n' >"$work/fuzz.out"
  echo "memcheck: clean (16 files written)" >"$work/valgrind.out"
  for t in deps check sanitize fuzz valgrind; do echo 0 >"$work/$t.status"; done
}
set_part() {  # set_part TARGET STATUS OUTPUT
  echo "$2" >"$work/$1.status"
  printf '%s\n' "$3" >"$work/$1.out"
}

failures=0
expect() {  # expect NAME STATUS PARTS-LINE TOTAL-LINE
  local out status
  out=$(MAKE=$work/make FAKE=$work bash "$script" 2>&1)
  status=$?
  local parts total
  parts=$(tail -n 2 <<<"$out" | head -n 1)
  total=$(tail -n 1 <<<"$out")
  if [[ $status != "$2" || $parts != "$3" || $total != "$4" ]]; then
    echo "FAIL $1: exit status $status (expected $2)"
    printf '  got:      %s\n            %s\n  expected: %s\n            %s\n' "$parts" "$total" "$3" "$4"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

all_pass
expect "every part passes" 0 \
  "make test: 140 passed, 0 failed (release), 136 passed, 0 failed (sanitizers), fuzz 3 targets clean, memcheck clean" \
  "total: 280 passed, 0 failed"

all_pass
set_part check 2 "$(ctest_line 99 2 140)"
expect "two release tests fail" 1 \
  "make test: 138 passed, 2 failed (release), 136 passed, 0 failed (sanitizers), fuzz 3 targets clean, memcheck clean" \
  "total: 278 passed, 2 failed"

all_pass
set_part sanitize 2 "error: linking failed"
expect "the sanitizer build fails" 1 \
  "make test: 140 passed, 0 failed (release), sanitizers failed before any test ran (make sanitize, exit status 2), fuzz 3 targets clean, memcheck clean" \
  "total: 144 passed, 1 failed"

all_pass
set_part check 2 "$(ctest_line 100 0 140)
ctest: a test timed out"
expect "make fails although CTest counted no failure" 1 \
  "make test: 140 passed, 1 failed (release), 136 passed, 0 failed (sanitizers), fuzz 3 targets clean, memcheck clean" \
  "total: 280 passed, 1 failed"

all_pass
set_part sanitize 0 "No tests were found!!!"
expect "no tests at all" 1 \
  "make test: 140 passed, 0 failed (release), sanitizers failed before any test ran (make sanitize, exit status 0), fuzz 3 targets clean, memcheck clean" \
  "total: 144 passed, 1 failed"

all_pass
set_part fuzz 1 "== fuzz_a for 30s
finding: crash-1"
set_part valgrind 1 "==1== Invalid read of size 8"
set_part deps 100 "E: Unable to locate package liberfa-dev"
expect "install, fuzz and memcheck fail" 1 \
  "make test: installing the packages failed (exit status 100), 140 passed, 0 failed (release), 136 passed, 0 failed (sanitizers), fuzz failed (exit status 1), memcheck failed (exit status 1)" \
  "total: 276 passed, 3 failed"

all_pass
printf '== fuzz_a for 30s\n== fuzz_b for 30s\n== fuzz_c for 30s\n== fuzz_d for 30s\nfuzz: 4 targets clean\n' >"$work/fuzz.out"
expect "the fuzz count is the one the fuzz run reports" 0 \
  "make test: 140 passed, 0 failed (release), 136 passed, 0 failed (sanitizers), fuzz 4 targets clean, memcheck clean" \
  "total: 281 passed, 0 failed"

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
