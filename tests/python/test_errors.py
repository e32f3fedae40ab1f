"""Bad input raises Python exceptions carrying the executable's message texts."""

import os
import shutil
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import covergrid as cg
from conftest import make_ephemeris, run_covergrid, write_settings

FOURIER = "Length of Fourier transform need to be equal\nor longer than  data length.\n"


def cut_file(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


# A run folder made bad in one way; the exception the module raises for it.
# The executable must fail on the same folder, printing the same text.
RUN_CASES = {
    "missing ephemeris file": (lambda d: os.remove(d / "ephemeris/detector_earth.bin"), OSError),
    "detector file too short": (lambda d: cut_file(d / "ephemeris/detector_earth.bin", 24 * 30), RuntimeError),
    "fewer than five samples": (lambda d: [cut_file(d / f"ephemeris/{f}.bin", 24 * 4)
                                           for f in ("earth_ssb", "detector_earth")], ValueError),
    "Fourier length too short": (lambda d: write_settings(d, NfftExpLength=5), ValueError),
    "no output folder": (lambda d: os.rmdir(d / "out"), OSError),
    "no PathSave": (lambda d: write_settings(d, PathSave=""), RuntimeError),
    "no grid.ini": (lambda d: os.remove(d / "grid.ini"), OSError),
    "table run, no output folder": (lambda d: (write_settings(d, SetDataLength=50), os.rmdir(d / "out")), OSError),
    "grid.ini given as ephemeris": (lambda d: write_settings(d, NfftExpLength=8, PathSSB="grid.ini"), ValueError),
    "table run, Fourier length too short": (lambda d: write_settings(d, SetDataLength=5000, NfftExpLength=5),
                                            ValueError),
}


@pytest.fixture(scope="module")
def ephemeris_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ephemeris")
    make_ephemeris(folder, "--samples", "100", "--interval", "600")
    return folder / "ephemeris"


@pytest.mark.parametrize("case", sorted(RUN_CASES))
def test_run_failures_carry_the_executables_message(case, tmp_path, ephemeris_folder):
    spoil, kind = RUN_CASES[case]
    shutil.copytree(ephemeris_folder, tmp_path / "ephemeris")
    write_settings(tmp_path, NfftExpLength=8)
    (tmp_path / "out").mkdir()
    spoil(tmp_path)
    status, printed = run_covergrid(tmp_path)
    assert status == 1
    before = os.getcwd()
    with pytest.raises(kind) as raised:
        cg.run(tmp_path)
    assert os.getcwd() == before
    assert str(raised.value) + "\n" == printed


def test_grid_of_a_degenerate_fisher_matrix_is_refused(tmp_path, ephemeris_folder):
    # Constant series: every Fisher element is 0, so any grid would be NaN.
    for name in ("earth_ssb", "detector_earth"):
        (tmp_path / f"{name}.bin").write_bytes(np.ones(3 * 100).astype("<f8").tobytes())
    e = cg.Ephemeris(tmp_path / "earth_ssb.bin", tmp_path / "detector_earth.bin",
                     ephemeris_folder / "detector_ssb.bin")
    with pytest.raises(ValueError, match="^Fisher matrix not positive definite at initial time 0.25$"):
        e.grid(0.75, 0.25, 8)


@pytest.mark.parametrize("call, kind, message", [
    (lambda: cg.lattice_generator(0.75, 2**20, 19), ValueError, FOURIER),
    (lambda: cg.density_of_covering(0.75, 2**20, 19), ValueError, FOURIER),
    (lambda: cg.lattice_generator(1.0, 100, 10), ValueError, "Covariance must be below 1: 1"),
    (lambda: cg.density_of_covering(0.5, 0, 40), ValueError,
     "Data length and length of Fourier transform are both 0"),
    (lambda: cg.lattice_generator(0.5, -1, 10), ValueError, "the data length must lie from 0 to 4294967295"),
    (lambda: cg.Ephemeris("no-such.bin", "b", "c"), OSError, "Can not find: no-such.bin"),
    (lambda: cg.Ephemeris("", "b", "c"), RuntimeError, "Can't find PathSSB"),
    (lambda: cg.settings("no-such.ini"), OSError, "Can't open file: no-such.ini"),
    (lambda: cg.run("no-such-folder"), OSError, "Can't enter folder: no-such-folder (No such file or directory)"),
    (lambda: cg.read_grid("no-such.txt"), OSError, "no-such.txt: cannot be read"),
    (lambda: cg.read_fisher("no-such.txt"), OSError, "no-such.txt: cannot be read"),
    (lambda: cg.read_table("no-such.txt"), OSError, None),
    (lambda: cg.covering_radius(np.eye(3), np.eye(4)), ValueError, "the grid generator must be a 4x4 matrix"),
    (lambda: cg.covering_radius(np.eye(4), -np.eye(4)), ValueError, "the Fisher matrix is not positive definite"),
    (lambda: cg.thickness(np.zeros((4, 4)), np.eye(4)), ValueError,
     "the grid generator is singular: its rows do not span four dimensions"),
    (lambda: cg.certify(np.eye(4), np.eye(4), covariance=1.5), ValueError, "the covariance must lie in [0, 1)"),
    (lambda: cg.sweep(0, 1, 0), ValueError, "the step must be above 0"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_domain_and_file_errors(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message


def test_ephemeris_errors_match_the_executable(tmp_path, ephemeris_folder, monkeypatch):
    """The Ephemeris constructor names its files as a run names them."""
    shutil.copytree(ephemeris_folder, tmp_path / "ephemeris")
    cut_file(tmp_path / "ephemeris/detector_earth.bin", 100)
    write_settings(tmp_path, NfftExpLength=8)
    (tmp_path / "out").mkdir()
    printed = run_covergrid(tmp_path)[1]
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError) as raised:
        cg.Ephemeris("ephemeris/earth_ssb.bin", "ephemeris/detector_earth.bin", "ephemeris/detector_ssb.bin")
    assert str(raised.value) + "\n" == printed == "Ephemeris file too short: ephemeris/detector_earth.bin\n"


@pytest.mark.parametrize("read, text, message", [
    (cg.read_grid, "1 2 3", "a grid file holds 17 numbers, this one 3"),
    (cg.read_grid, "1 " * 16 + "x", '"x" is not a number'),
    (cg.read_grid, "1 " * 16 + "1e999", "1e999 is out of the range of a double"),
    (cg.read_table, "Covariance, Density\n0.7 1.9\n", 'the first line is not "Covariance, Density of covering"'),
    (cg.read_table, "Covariance, Density of covering\n0.7 1.9 3\n", "line 2 holds 3 numbers, a table row 2"),
    (cg.read_table, "Covariance, Density of covering\n0.7 1.9\n0.8 y\n", "line 3 holds a text that is not a number"),
])
def test_malformed_files(tmp_path, read, text, message):
    path = tmp_path / "result.txt"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        read(path)
    assert str(raised.value) == f"{path}: {message}"


def test_long_computations_release_the_interpreter_lock():
    """While a lattice search runs in one thread, Python goes on in another."""
    done = threading.Event()
    ticks = 0

    def search():
        for _ in range(3):
            cg.lattice_generator(0.99995, 2**24, 24)
        done.set()

    worker = threading.Thread(target=search)
    start = time.perf_counter()
    worker.start()
    while not done.is_set():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    elapsed = time.perf_counter() - start
    assert elapsed > 0.05, "the search is too short to show anything"
    # Holding the lock, the search would let this thread tick only between calls.
    assert ticks > 10


def ill_conditioned_grids():
    """The generators too badly conditioned to certify, shared with the C++
    tests: (name, grid-file text) pairs, and the Fisher matrix's text."""
    path = Path(os.environ["COVERGRID_SOURCE_DIR"]) / "tests/tools/data/ill-conditioned-grids.txt"
    refusals = {"conditioned": (RuntimeError, "the grid generator is too badly conditioned"),
                "range": (ValueError, "the grid's figures (volume per grid point, covering radius) lie beyond")}
    grids, fisher = [], None
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, text = line.split(" ", 1)
        if name == "fisher":
            fisher = text
        else:
            refusal, text = text.split(" ", 1)
            grids.append((name, text, *refusals[refusal]))
    return grids, fisher


ILL_CONDITIONED, ILL_CONDITIONED_FISHER = ill_conditioned_grids()


@pytest.mark.parametrize("name, text, kind, message", ILL_CONDITIONED, ids=[case[0] for case in ILL_CONDITIONED])
def test_ill_conditioned_generators_are_refused_quickly(tmp_path, name, text, kind, message):
    """Read from the files as the module reads them, certify, covering_radius
    and thickness each end with the one message within seconds."""
    (tmp_path / "grid.txt").write_text(text)
    (tmp_path / "fisher.txt").write_text(ILL_CONDITIONED_FISHER)
    _, generator = cg.read_grid(tmp_path / "grid.txt")
    fisher = cg.read_fisher(tmp_path / "fisher.txt")
    for call in (lambda: cg.certify(generator, fisher, covariance=0.75), lambda: cg.covering_radius(generator, fisher),
                 lambda: cg.thickness(generator, fisher)):
        start = time.monotonic()
        with pytest.raises(kind) as raised:
            call()
        assert time.monotonic() - start < 5
        assert str(raised.value).startswith(message)
