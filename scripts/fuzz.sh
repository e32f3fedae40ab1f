#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 30) from the seed corpus in fuzz/corpus; new inputs found go
# to a scratch folder, not into the repository. Exits non-zero on a finding;
# a clean run ends with "fuzz: N targets clean", N counting the targets run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${FUZZ_BUILD:-build-fuzz}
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
  echo "== fuzz_$t for ${seconds}s"
  # -timeout: an input that takes this long is a finding (a hang), not a slow pass.
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 -max_len=4096 \
      -artifact_prefix="$scratch/$t-" "$scratch/$t" "fuzz/corpus/$t" >"$scratch/$t.log" 2>&1; then
    grep -v '^#' "$scratch/$t.log" | tail -40
    for f in "$scratch/$t"-*; do echo "finding: $f"; od -c "$f" | head -20; done
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$scratch/$t.log"
  ran=$((ran + 1))
done
echo "fuzz: $ran targets clean"
