#!/usr/bin/env bash
# Runs covergrid once end to end under memcheck (a grid run writing all three
# kinds of file, on example ephemeris data); any memory error or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/ephemeris/covergrid-ephemeris" --detector H1 --start 2019-04-01T00:00:00 --samples 20000 --interval 60 \
  --output "$work" >/dev/null
mkdir -p "$work/out"
cat > "$work/grid.ini" <<'INI'
[Grid.Settings]
CovarianceMin=0.75
CovarianceMax=0.9
CovarianceStep=0.05
InitialTimeMin=-0.5
InitialTimeMax=0.5
InitialTimeStep=0.5
NfftExpLength=15
PathSSB=earth_ssb.bin
PathDet=detector_earth.bin
PathDetSSB=detector_ssb.bin
PathSave=out
SaveFisherMatrix=True
SaveDensityOfCovering=True
INI
(cd "$work" && valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all \
  "$build/app/covergrid")
written=$(ls "$work/out" | wc -l)
[ "$written" -eq 16 ] || { echo "memcheck run wrote $written files, expected 16"; exit 1; }
echo "memcheck: clean ($written files written)"
