#!/usr/bin/env bash
# scripts/fuzz.sh in a copy of the source tree, with stand-ins for cmake,
# clang++ and the fuzz targets: a time that is not a positive whole number
# of seconds is refused with one line before anything is built, and a
# finding is kept whole in fuzz/findings/<target>/ and named with the
# command that replays it.
set -uo pipefail
script=$(cd "$(dirname "$0")/../../scripts" && pwd)/fuzz.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/fuzz/corpus/alpha" "$tree/fuzz/corpus/beta" "$work/bin" "$work/build/fuzz"
cp "$script" "$tree/scripts/fuzz.sh"
echo seed >"$tree/fuzz/corpus/alpha/seed"
echo seed >"$tree/fuzz/corpus/beta/seed"
# cmake notes that it ran; clang++ only has to exist.
printf '#!/usr/bin/env bash\necho "$@" >>"%s/cmake.calls"\n' "$work" >"$work/bin/cmake"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/clang++"
# fuzz_alpha finds an input of 5000 bytes (a replay of it fails again);
# fuzz_beta runs clean.
cat >"$work/build/fuzz/fuzz_alpha" <<'FAKE'
#!/usr/bin/env bash
if (($# == 1)); then echo "replayed $1"; exit 1; fi
for a in "$@"; do [[ $a == -artifact_prefix=* ]] && prefix=${a#-artifact_prefix=}; done
head -c 5000 /dev/urandom >"${prefix}crash-0123abcd"
echo "==1==ERROR: a stand-in crash"
exit 1
FAKE
cat >"$work/build/fuzz/fuzz_beta" <<'FAKE'
#!/usr/bin/env bash
echo "stat::number_of_executed_units: 10"
FAKE
chmod +x "$work/bin/"* "$work/build/fuzz/"*

failures=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# Refused: one line on standard error, status 2, nothing built.
for seconds in 0 1h -5 "" 1.5 " 30" 2147483648 99999999999999999999; do
  rm -f "$work/cmake.calls"
  out=$(PATH=$work/bin:$PATH FUZZ_BUILD=$work/build bash "$tree/scripts/fuzz.sh" "$seconds" 2>"$work/err")
  status=$?
  expected="fuzz: FUZZ_SECONDS must be a whole number of seconds from 1 to 2147483647, not \"$seconds\""
  check "FUZZ_SECONDS=\"$seconds\" refused" \
    test "$status:$out:$(cat "$work/err"):$([[ -e $work/cmake.calls ]] && echo built)" = "2::$expected:"
done

# A finding: kept whole where the message says, with the command that replays it.
out=$(PATH=$work/bin:$PATH FUZZ_BUILD=$work/build bash "$tree/scripts/fuzz.sh" 7 2>&1)
status=$?
check "a finding fails the run" test "$status" = 1
check "the target's own report is shown" grep -q "ERROR: a stand-in crash" <<<"$out"
kept=$tree/fuzz/findings/alpha/crash-0123abcd
check "the finding is named by its real path" grep -qxF "finding: $kept" <<<"$out"
check "the whole input is kept" test "$(wc -c <"$kept")" = 5000
replay=$(sed -n 's/^replay: //p' <<<"$out")
check "the replay command is the target on the finding" test "$replay" = "$work/build/fuzz/fuzz_alpha $kept"
check "the replay command runs as printed" test "$(eval "$replay")" = "replayed $kept"
check "a finding stops the run before the next target" test "$(grep -c '^== fuzz_' <<<"$out")" = 1

# A second finding keeps the first and names only the new one.
mv "$kept" "$tree/fuzz/findings/alpha/crash-earlier"
out=$(PATH=$work/bin:$PATH FUZZ_BUILD=$work/build bash "$tree/scripts/fuzz.sh" 7 2>&1)
check "an earlier finding stays" test -f "$tree/fuzz/findings/alpha/crash-earlier"
check "only the new finding is named" test "$(grep -c '^finding: ' <<<"$out")" = 1

# A clean run counts its targets.
rm "$work/build/fuzz/fuzz_alpha"
cp "$work/build/fuzz/fuzz_beta" "$work/build/fuzz/fuzz_alpha"
out=$(PATH=$work/bin:$PATH FUZZ_BUILD=$work/build bash "$tree/scripts/fuzz.sh" 7 2>&1)
check "a clean run ends with its count" test "$(tail -n 1 <<<"$out")" = "fuzz: 2 targets clean"

((failures == 0))
