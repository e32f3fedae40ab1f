"""Fixtures of the Python module's tests: small examples made by the real
covergrid-ephemeris and run by the real covergrid executable."""

import os
import subprocess
from pathlib import Path

import pytest


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set (the tests run through CTest)")
    return path


COVERGRID = tool("COVERGRID_EXE")
EPHEMERIS = tool("COVERGRID_EPHEMERIS_EXE")
CERTIFY = tool("COVERGRID_CERTIFY_EXE")
PLOT = tool("COVERGRID_PLOT")

# The keys every settings file of the examples shares; a case adds its own.
BASE_SETTINGS = {
    "PathSSB": "ephemeris/earth_ssb.bin",
    "PathDet": "ephemeris/detector_earth.bin",
    "PathDetSSB": "ephemeris/detector_ssb.bin",
    "PathSave": "out",
    "SaveGrid": "True",
    "SaveFisherMatrix": "True",
    "SaveDensityOfCovering": "True",
}


def write_settings(folder, **entries):
    keys = {**BASE_SETTINGS, **{k: str(v) for k, v in entries.items()}}
    text = "[Grid.Settings]\n" + "".join(f"{k}={v}\n" for k, v in keys.items())
    (Path(folder) / "grid.ini").write_text(text)


def make_ephemeris(folder, *options):
    """Ephemeris files from ERFA; H1 from 2019-04-01 unless options say otherwise."""
    where = [] if "--latitude" in options or "--detector" in options else ["--detector", "H1"]
    when = [] if "--start" in options else ["--start", "2019-04-01T00:00:00"]
    subprocess.run([EPHEMERIS, "--output", str(Path(folder) / "ephemeris"), *where, *when, *options],
                   check=True, stdout=subprocess.DEVNULL)


def run_covergrid(folder):
    """Runs the executable in folder: (exit status, what it printed)."""
    r = subprocess.run([COVERGRID], cwd=folder, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    return r.returncode, r.stdout


# Three runs of the executable that differ where the numbers could: the
# sample count and data span, the detector, the sweeps (steps that do not add
# up exactly in binary), the exponent, and chopping.
EXAMPLES = {
    "two-days": (["--samples", "23041", "--interval", "7.5"],
                 dict(CovarianceMin=0.60, CovarianceMax=0.95, CovarianceStep=0.05,
                      InitialTimeMin=-1, InitialTimeMax=1, InitialTimeStep=0.5,
                      NfftExpLength=15)),
    "chopped": (["--samples", "40000", "--interval", "20", "--latitude", "-31.4",
                 "--longitude", "115.7", "--start", "2023-10-07T12:34:56.5"],
                dict(CovarianceMin=0.5, CovarianceMax=0.99, CovarianceStep=0.07,
                     InitialTimeMin=-0.3, InitialTimeMax=0.4, InitialTimeStep=0.35,
                     NfftExpLength=17, Chop="True")),
    "few-samples": (["--samples", "200", "--interval", "600"],
                    dict(CovarianceMin=0.1, CovarianceMax=0.9, CovarianceStep=0.2,
                         InitialTimeMin=0, InitialTimeMax=0, InitialTimeStep=1,
                         NfftExpLength=8)),
}


@pytest.fixture(scope="session", params=sorted(EXAMPLES))
def example(request, tmp_path_factory):
    """A folder in which the executable has made a grid run: grid.ini,
    ephemeris/ and out/ with its grid, Fisher and table files."""
    options, settings = EXAMPLES[request.param]
    folder = tmp_path_factory.mktemp(request.param)
    make_ephemeris(folder, *options)
    write_settings(folder, **settings)
    (folder / "out").mkdir()
    status, printed = run_covergrid(folder)
    assert (status, printed) == (0, "")
    return folder
