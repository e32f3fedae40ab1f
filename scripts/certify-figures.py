#!/usr/bin/env python3
"""The figures of the certification documents, measured with the programs.

range [--ephemeris FOLDER] [-c C]
    How far a grid can be compressed along the frequency axis and still be
    certified. For each compression s = 2**k / N it writes a grid file and a
    Fisher file (12 digits, as a run writes them), runs covergrid-certify -c C
    on them and prints s, the exit status, the tolerance and rho^2/(1 - C)
    the tool reports, and its verdict or message. Up to s = 2**31 (N = 1,
    k = 31, the most a 32-bit Fourier length allows) the generator is the
    lattice generator's own; beyond, that of N = 1 with column 0 scaled down
    further: the same lattice squeezed more along the frequency axis. The
    Fisher matrix is the identity, or with --ephemeris that of the ephemeris
    files in FOLDER at initial time 0 (the generator carried into its
    coordinates, sqrt(1 - C) * G * L^-1, in double).

rounding [FOLDER]
    What the files' 12-digit rounding does to a certificate. FOLDER (default
    examples) holds a run's grid.ini and its output; for every grid of the
    run it compares rho^2 certified from the files with rho^2 of the same grid
    before printing (Ephemeris.grid, 16 digits), and prints their relative
    difference beside the tolerance the files' certificate states and the
    one the unrounded matrices get.

Run from the project folder after `make demo`:
  PYTHONPATH=build/python python3 scripts/certify-figures.py range --ephemeris examples/ephemeris
  PYTHONPATH=build/python python3 scripts/certify-figures.py rounding examples
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import covergrid as cg

root = Path(__file__).resolve().parent.parent


def compression_range(args):
    c = args.covariance
    if args.ephemeris:
        folder = Path(args.ephemeris)
        e = cg.Ephemeris(folder / "earth_ssb.bin", folder / "detector_earth.bin", folder / "detector_ssb.bin")
        fisher = e.fisher(0.0)
    else:
        fisher = np.eye(4)
    to_search = np.linalg.inv(np.linalg.cholesky(fisher))  # L^-1 for F = L L^T
    k = 31
    compressions = [1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 3e8, 2**30, 2**31, 2.4e9, 2.5e9, 2.6e9, 2.7e9, 2.8e9, 2.9e9, 3e9, 4e9, 1e10, 1e11]
    print(f"C = {c}, Fisher: {'initial time 0 of ' + args.ephemeris if args.ephemeris else 'identity'}")
    print(f"{'s = 2^k/N':>12} {'status':>6} {'tolerance':>11} {'rho^2/(1-C)':>14}  verdict or message")
    with tempfile.TemporaryDirectory() as work:
        grid, fisher_file = Path(work) / "grid.txt", Path(work) / "fisher.txt"
        fisher_file.write_text(cg.fields_text(fisher.ravel()))
        for s in compressions:
            if s <= 2**31:
                n = round(2**k / s)
                g = cg.lattice_generator(c, n, k)
                s = 2**k / n
            else:
                g = cg.lattice_generator(c, 1, k)
                g[:, 0] *= 2**k / s
            p = np.sqrt(1 - c) * g @ to_search
            grid.write_text(cg.fields_text([0.0, *p.ravel()]))
            r = subprocess.run([args.certify, "-c", str(c), str(grid), str(fisher_file)],
                               capture_output=True, text=True)
            tolerance = re.search(r"^tolerance\s+(\S+)", r.stdout, re.M)
            ratio = re.search(r"rho\^2/\(1 - C\) = (\S+?),?$", r.stdout, re.M)
            tolerance, ratio = (m.group(1) if m else "-" for m in (tolerance, ratio))
            verdict = re.search(r"^verdict\s+(.*)$", r.stdout, re.M)
            said = verdict.group(1) if verdict else r.stderr.strip()
            print(f"{s:12.4g} {r.returncode:6d} {tolerance:>11} {ratio:>14}  {said}")
            sys.stdout.flush()


def rounding(args):
    os.chdir(args.folder)
    s = cg.settings("grid.ini")
    e = cg.Ephemeris(s["PathSSB"], s["PathDet"], s["PathDetSSB"])
    out = Path(s["PathSave"])
    print(f"{'C':>6} {'t':>6} {'|rho2 files - rho2|/rho2':>25} {'tolerance':>10} {'unrounded':>10} {'conditioning':>13}")
    differences, tolerances, unrounded_tolerances = [], [], []
    for c in cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"]):
        for t in cg.sweep(s["InitialTimeMin"], s["InitialTimeMax"], s["InitialTimeStep"]):
            _, g = e.grid(c, t, s["NfftExpLength"], chop=s["Chop"])
            unrounded = cg.certify(g, e.fisher(t), c, digits=16)
            files = cg.certify(out / cg.grid_file_name("grid.ini", c, t), out / cg.fisher_file_name("grid.ini", t), c)
            difference = abs(files["covering_radius2"] - unrounded["covering_radius2"]) / unrounded["covering_radius2"]
            differences.append(difference)
            tolerances.append(files["tolerance"])
            unrounded_tolerances.append(unrounded["tolerance"])
            print(f"{c:6.3g} {t:+6.3g} {difference:25.2e} {files['tolerance']:10.2e} {unrounded['tolerance']:10.2e}"
                  f" {files['fisher_conditioning']:13.3g}")
    print(f"largest difference {max(differences):.2e}; tolerances {min(tolerances):.2e} to {max(tolerances):.2e}"
          f" (12 digits), {min(unrounded_tolerances):.2e} to {max(unrounded_tolerances):.2e} (16 digits)")


parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--certify", default=str(root / "build/tools/certify/covergrid-certify"))
sub = parser.add_subparsers(dest="figure", required=True)
p = sub.add_parser("range")
p.add_argument("--ephemeris")
p.add_argument("-c", "--covariance", type=float, default=0.75)
p.set_defaults(run=compression_range)
p = sub.add_parser("rounding")
p.add_argument("folder", nargs="?", default=str(root / "examples"))
p.set_defaults(run=rounding)
args = parser.parse_args()
args.run(args)
