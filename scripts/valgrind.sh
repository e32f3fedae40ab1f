#!/usr/bin/env bash
# Runs covergrid once end to end under memcheck; any memory error fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A table run needs no lattice beyond the table; the grid run touches every part.
mkdir -p "$work/out"
printf '[Grid.Settings]\nPathSSB=ssb\nPathDet=det\nPathDetSSB=detssb\nPathSave=out\nSetDataLength=1000\nNfftExpLength=10\nCovarianceMin=0.7\nCovarianceMax=0.8\nCovarianceStep=0.05\nSaveDensityOfCovering=True\n' > "$work/grid.ini"
for f in ssb det detssb; do head -c 240 /dev/zero > "$work/$f"; done
(cd "$work" && valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite "$OLDPWD/$build/app/covergrid")
echo "memcheck: clean"
