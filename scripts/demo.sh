#!/usr/bin/env bash
# The example run: installs the Debian packages it needs where they are
# missing (scripts/install-deps.sh demo), builds covergrid in release mode, writes the example
# ephemeris files into examples/ephemeris/ when they are missing or were made
# otherwise (ERFA, detector H1, two sidereal days at 0.5 s from
# 2019-04-01T00:00:00 UTC), runs covergrid in examples/ (settings:
# examples/grid.ini, results into examples/out/), lists what was written,
# prints the density-of-covering table, certifies every grid written and
# draws the table into examples/out/density-of-covering.png (covergrid-plot).
# Ends with a non-zero status, and says why, whenever a step fails.
#   BUILD  build folder (default: build, relative to the project)
#   JOBS   parallel build jobs (default: 2)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
[[ $build = /* ]] || build=$root/$build
jobs=${JOBS:-2}
# Run from `make demo`, the builds below are sub-makes, which would frame
# their output with make's "Entering directory" lines.
export MAKEFLAGS="--no-print-directory ${MAKEFLAGS-}"

fail() {
  echo "demo: $*" >&2
  exit 1
}

# Stops here, with the line that names them, when packages are missing and
# cannot be installed.
"$root/scripts/install-deps.sh" demo

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs" --target covergrid covergrid-ephemeris covergrid-certify

covergrid=$build/app/covergrid
ephemeris=$build/tools/ephemeris/covergrid-ephemeris
certify=$build/tools/certify/covergrid-certify
cd "$root/examples"

# The file names here are the ones grid.ini gives as PathSSB, PathDet, PathDetSSB;
# ephemeris/made-by holds the command line the files were made with.
made_by=(--detector H1 --start 2019-04-01T00:00:00 --output ephemeris)
missing=0
for f in earth_ssb.bin detector_earth.bin detector_ssb.bin; do
  [[ -f ephemeris/$f ]] || missing=1
done
[[ $(cat ephemeris/made-by 2>/dev/null) == "${made_by[*]}" ]] || missing=1
if ((missing)); then
  echo "demo: writing the example ephemeris files into examples/ephemeris/ (ERFA, H1, from 2019-04-01T00:00:00 UTC)"
  "$ephemeris" "${made_by[@]}" || fail "covergrid-ephemeris failed (exit status $?)"
  echo "${made_by[*]}" >ephemeris/made-by
fi

# A fresh output folder, so that the listing shows this run's files only.
rm -rf out
mkdir out

echo "demo: running covergrid in examples/"
status=0
printed=$("$covergrid" </dev/null) || status=$?
# covergrid prints nothing on success; any line it prints is a failure report.
[[ -z $printed ]] || echo "$printed"
((status == 0)) || fail "covergrid failed (exit status $status)"
[[ -z $printed ]] || fail "covergrid reported a failure"

echo
echo "demo: files written into examples/out/:"
ls -l out
tables=(out/DoC_*.txt)
[[ -f ${tables[0]} ]] || fail "covergrid wrote no density-of-covering table into examples/out/"
echo
echo "demo: density of covering per covariance (${tables[0]#out/}):"
cat "${tables[0]}"

echo
echo "demo: certifying every grid of examples/out/ against its Fisher matrix:"
"$certify" --all out --quiet || fail "covergrid-certify did not certify every grid (exit status $?)"

# The picture of the table and of the grids' certified thickness (needs the
# Python module, configured when pybind11 and NumPy are found, and Matplotlib).
plot=$build/python/covergrid-plot
[[ -x $plot ]] || fail "no covergrid-plot: the Python module was not configured (scripts/install-deps.sh installs what it needs)"
cmake --build "$build" --parallel "$jobs" --target covergrid_python
echo
"$plot" out -o out/density-of-covering.png || fail "covergrid-plot failed (exit status $?)"
echo "demo: the picture is examples/out/density-of-covering.png"
