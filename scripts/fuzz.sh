#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 30; a whole number from 1 on, anything else is refused with
# one line) from the seed corpus in fuzz/corpus; new inputs found go to a
# scratch folder, not into the repository. A finding (a crash, a sanitizer
# report, a broken property, an input that takes longer than 30 s) is kept
# whole in fuzz/findings/<target>/ (ignored by git) and named with the one
# command that replays it; the script then exits non-zero. A clean run ends
# with "fuzz: N targets clean", N counting the targets run.
#   FUZZ_BUILD  build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1-30}
# libFuzzer reads its time limit as an int; 0 would mean no limit at all.
if (($# > 1)) || [[ ! $seconds =~ ^[0-9]+$ ]] || ((${#seconds} > 10 || 10#$seconds < 1 || 10#$seconds > 2147483647)); then
  echo "fuzz: FUZZ_SECONDS must be a whole number of seconds from 1 to 2147483647, not \"$*\"" >&2
  exit 2
fi
seconds=$((10#$seconds))
build=${FUZZ_BUILD:-build-fuzz}
[[ $build = /* ]] || build=$root/$build
command -v clang++ >/dev/null || { echo "clang++ is needed for fuzzing (apt-get install clang libclang-rt-14-dev)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCOVERGRID_FUZZ=ON -DCOVERGRID_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(ls fuzz/corpus)
for t in $targets; do
  cmake --build "$build" --parallel 2 --target "fuzz_$t"
  # A target that did not come out of the build is no finding: say so.
  [[ -x $build/fuzz/fuzz_$t ]] || { echo "fuzz: fuzz_$t was not built (see the build output above)"; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ran=0
for t in $targets; do
  mkdir -p "$scratch/$t"
  findings=$root/fuzz/findings/$t
  mkdir -p "$findings"
  ls -A "$findings" >"$scratch/$t.before"
  echo "== fuzz_$t for ${seconds}s"
  # -timeout: an input that takes this long is a finding (a hang), not a slow pass.
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 -max_len=4096 \
      -artifact_prefix="$findings/" "$scratch/$t" "fuzz/corpus/$t" >"$scratch/$t.log" 2>&1; then
    grep -v '^#' "$scratch/$t.log" | tail -40
    kept=0
    while IFS= read -r name; do
      grep -qxF -- "$name" "$scratch/$t.before" && continue
      f=$findings/$name
      echo "finding: $f"
      echo "  $(wc -c <"$f") bytes, kept whole; the first ones:"
      head -c 320 -- "$f" | od -c  # 20 lines at most
      printf 'replay: %q %q\n' "$build/fuzz/fuzz_$t" "$f"
      kept=$((kept + 1))
    done < <(ls -A "$findings")
    ((kept > 0)) || echo "fuzz: fuzz_$t failed and wrote no input (see its output above)"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$scratch/$t.log"
  ran=$((ran + 1))
done
echo "fuzz: $ran targets clean"
