"""Bad input raises Python exceptions carrying the executable's message texts."""

import fcntl
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import covergrid as cg
from conftest import CERTIFY, make_ephemeris, run_covergrid, write_settings

FOURIER = "Length of Fourier transform need to be equal\nor longer than  data length.\n"


def cut_file(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


# The lock files a case holds (as another run would) while the test runs.
HELD_LOCKS = []


def hold_lock(folder):
    held = open(folder / ".covergrid.lock", "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    HELD_LOCKS.append(held)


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
    "output folder locked by another run": (lambda d: hold_lock(d / "out"), RuntimeError),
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
    (lambda: cg.lattice_generator(1.0, 100, 10), ValueError, "the covariance must lie in [0, 1)"),
    (lambda: cg.density_of_covering(0.5, 0, 40), ValueError, "the data length must lie from 1 to 4294967295"),
    (lambda: cg.lattice_generator(0.5, -1, 10), ValueError, "the data length must lie from 1 to 4294967295"),
    (lambda: cg.lattice_generator(0.5, 100, -1), ValueError, "the exponent must lie from 0 to 4294967295"),
    (lambda: cg.lattice_generator(float("nan"), 100, 10), ValueError, "the covariance must lie in [0, 1)"),
    (lambda: cg.lattice_generator(0.5, 2**32, 10), ValueError, "the data length must lie from 1 to 4294967295"),
    (lambda: cg.density_of_covering(0.5, 50, 2**32), ValueError,
     "NfftExpLength too large: 2^4294967296 does not fit in 32 bits"),
    (lambda: cg.lattice_generator(0.5, 1000, 10, lattice="Thin"), ValueError,
     'lattice must be "standard" or "thin", not "Thin"'),
    (lambda: cg.density_of_covering(0.5, 1000, 10, lattice=""), ValueError,
     'lattice must be "standard" or "thin", not ""'),
    (lambda: cg.density_of_covering(0.75, 2**20, 19, lattice="thin"), ValueError, FOURIER),
    (lambda: cg.density_bound(float("nan")), ValueError, "the length must be a positive finite number"),
    (lambda: cg.density_bound(0.0), ValueError, "the length must be a positive finite number"),
    (lambda: cg.Ephemeris("no-such.bin", "b", "c"), OSError, "Can not find: no-such.bin"),
    (lambda: cg.Ephemeris("", "b", "c"), RuntimeError, "Can't find PathSSB"),
    (lambda: cg.settings("no-such.ini"), OSError, "Can't open file: no-such.ini"),
    (lambda: cg.run("no-such-folder"), OSError, "Can't enter folder: no-such-folder (No such file or directory)"),
    (lambda: cg.read_grid("no-such.txt"), OSError, "no-such.txt: cannot be read"),
    (lambda: cg.read_fisher("no-such.txt"), OSError, "no-such.txt: cannot be read"),
    (lambda: cg.read_table("no-such.txt"), OSError, None),
    (lambda: cg.covering_radius(np.eye(3), np.eye(4)), ValueError,
     "the Fisher matrix must have 9 numbers, as many as the grid generator"),
    (lambda: cg.covering_radius(np.ones((4, 3)), np.eye(4)), ValueError,
     "the grid generator must be a 4x4 matrix (n x n, n from 2 to 6, for other search families)"),
    (lambda: cg.covering_radius(np.eye(4), -np.eye(4)), ValueError, "the Fisher matrix is not positive definite"),
    (lambda: cg.thickness(np.zeros((4, 4)), np.eye(4)), ValueError,
     "the grid generator is singular: its rows do not span four dimensions"),
    (lambda: cg.certify(np.eye(4), np.eye(4), covariance=1.5), ValueError, "the covariance must lie in [0, 1)"),
    (lambda: cg.sweep(0, 1, 0), ValueError, "the step must be above 0"),
    (lambda: cg.grid_file_name("no-such.ini", -0.1, 0), ValueError, "the covariance must lie in [0, 1)"),
    (lambda: cg.fisher_file_name("no-such.ini", float("nan")), ValueError, "InitialTimeMin is not a finite number: nan"),
    (lambda: cg.sweep(-float("inf"), 1, 0.5), RuntimeError, "start is not a finite number: -inf"),
    (lambda: cg.sweep(0, float("inf"), 0.5), RuntimeError, "maximum is not a finite number: inf"),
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
    (cg.read_grid, "1 2 3", "a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 3"),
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
    """While a lattice search runs in one thread, Python goes on in another.

    The interpreter never takes the lock from a thread on its own here (a
    switch interval far longer than the test), so this thread runs while the
    search is inside its call only if the call lets go of the lock."""
    inside = False
    seen_inside = threading.Event()
    done = threading.Event()

    def search():
        nonlocal inside
        for _ in range(100):  # a bound on the work, not on the time
            inside = True
            cg.lattice_generator(0.99995, 2**24, 24)
            inside = False
            if seen_inside.is_set():
                break
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=search)
        worker.start()
        while not done.is_set():
            if inside:
                seen_inside.set()
            time.sleep(0)  # lets go of the lock, so the search can start its next call
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_inside.is_set()


def certify_message(*args):
    """The one line covergrid-certify prints for a command line it refuses,
    without its name and the pointer to --help."""
    r = subprocess.run([CERTIFY, *args, "grid.txt", "fisher.txt"], capture_output=True, text=True)
    assert r.returncode == 2 and r.stdout == ""
    return r.stderr.removeprefix("covergrid-certify: ").removesuffix(" (see --help)\n")


def covergrid_message(folder, **settings):
    """What covergrid prints in a run folder given these settings."""
    write_settings(folder, **{"NfftExpLength": 8, **settings})
    status, printed = run_covergrid(folder)
    assert status == 1
    return printed.removesuffix("\n")


INF = float("inf")

# A bad value through the module and through a program that refuses it too:
# (module call, program's message, expected message).
DOMAIN_CASES = {
    "covariance below 0": (lambda e: cg.lattice_generator(-0.5, 100, 10), lambda d: certify_message("-c", "-0.5"),
                           "the covariance must lie in [0, 1)"),
    "covariance 1": (lambda e: cg.density_of_covering(1.0, 100, 10), lambda d: certify_message("-c", "1"),
                     "the covariance must lie in [0, 1)"),
    "covariance of a grid above 1": (lambda e: e.grid(1.5, 0, 10), lambda d: certify_message("-c", "1.5"),
                                     "the covariance must lie in [0, 1)"),
    "data length 0": (lambda e: cg.lattice_generator(0.5, 0, 10), lambda d: certify_message("-n", "0", "-k", "10"),
                      "the data length must lie from 1 to 4294967295"),
    "exponent 32": (lambda e: cg.density_of_covering(0.5, 50, 32),
                    lambda d: covergrid_message(d, NfftExpLength=32, SetDataLength=50),
                    "NfftExpLength too large: 2^32 does not fit in 32 bits"),
    "exponent 40 of a grid": (lambda e: e.grid(0.5, 0, 40), lambda d: covergrid_message(d, NfftExpLength=40),
                              "NfftExpLength too large: 2^40 does not fit in 32 bits"),
    "initial time infinite": (lambda e: e.fisher(INF),
                              lambda d: covergrid_message(d, InitialTimeMin="1e400", InitialTimeMax="1e400"),
                              "InitialTimeMin is not a finite number: inf"),
    "initial time of a grid minus infinity": (lambda e: e.grid(0.5, -INF, 10),
                                              lambda d: covergrid_message(d, InitialTimeMin="-1e400"),
                                              "InitialTimeMin is not a finite number: -inf"),
}


@pytest.mark.parametrize("case", sorted(DOMAIN_CASES))
def test_domain_checks_are_the_programs(case, tmp_path, ephemeris_folder):
    call, program, expected = DOMAIN_CASES[case]
    shutil.copytree(ephemeris_folder, tmp_path / "ephemeris")
    (tmp_path / "out").mkdir()
    e = cg.Ephemeris(*(tmp_path / "ephemeris" / f for f in ("earth_ssb.bin", "detector_earth.bin",
                                                            "detector_ssb.bin")))
    with pytest.raises(ValueError) as raised:
        call(e)
    printed = program(tmp_path)
    assert str(raised.value) == printed
    if expected is not None:
        assert printed == expected
    # Nothing was written by the refused runs.
    assert os.listdir(tmp_path / "out") == []


def in_child(code):
    """Runs code in a fresh interpreter (a call that blocked would hang only
    that process, which CTest's limit for the test ends): its standard output."""
    r = subprocess.run([sys.executable, "-c", "import covergrid as cg, numpy as np\n" + code],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_named_pipes_and_devices_are_refused_at_once(tmp_path):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    calls = {
        "read_grid": f"cg.read_grid({str(pipe)!r})",
        "read_fisher": f"cg.read_fisher({str(pipe)!r})",
        "read_table": f"cg.read_table({str(pipe)!r})",
        "covering_radius": f"cg.covering_radius({str(pipe)!r}, {str(pipe)!r})",
        "certify": f"cg.certify(np.eye(4), {str(pipe)!r})",
        "read_grid of /dev/zero": "cg.read_grid('/dev/zero')",
    }
    code = "for call in " + repr(list(calls.values())) + ":\n" + """
    try:
        eval(call)
        print('returned')
    except OSError as e:
        print(type(e).__name__, e)
"""
    lines = in_child(code).splitlines()
    assert lines == [
        f"OSError {pipe}: is not a regular file, not a grid file",
        f"OSError {pipe}: is not a regular file, not a Fisher file",
        f"OSError {pipe}: is not a regular file, not a density-of-covering table",
        f"OSError {pipe}: is not a regular file, not a grid file",
        f"OSError {pipe}: is not a regular file, not a Fisher file",
        "OSError /dev/zero: is not a regular file, not a grid file",
    ]
    # The same with covergrid-certify.
    r = subprocess.run([CERTIFY, str(pipe), str(pipe)], capture_output=True, text=True)
    assert (r.returncode, r.stderr) == (2, f"covergrid-certify: {pipe}: is not a regular file, not a grid file\n")


def test_a_file_longer_than_a_grid_file_is_not_read(tmp_path):
    path = tmp_path / "long.txt"
    path.write_text("1 " * 17 + " " * 70000)
    for read, kind in ((cg.read_grid, "grid file"), (cg.read_fisher, "Fisher file")):
        with pytest.raises(ValueError) as raised:
            read(path)
        assert str(raised.value) == f"{path}: longer than a {kind} can be (65536 bytes at most)"


@pytest.mark.parametrize("call, kind, message", [
    (lambda d: cg.read_grid(os.fsencode(d) + b"/gone\xff\x1b[2J.txt"), OSError,
     "{d}/gone\\xff\\x1b[2J.txt: cannot be read"),
    (lambda d: cg.Ephemeris(os.fsencode(d) + b"/\xfe\x07", "b", "c"), OSError, "Can not find: {d}/\\xfe\\x07"),
    (lambda d: cg.read_grid(d / "binary.txt"), ValueError, '{d}/binary.txt: "\\xff\\xfe\\x1b]0;x\\x07" is not a number'),
    (lambda d: cg.read_fisher(d / "binary.txt"), ValueError,
     '{d}/binary.txt: "\\xff\\xfe\\x1b]0;x\\x07" is not a number'),
    (lambda d: cg.covering_radius(d / "binary.txt", np.eye(4)), ValueError,
     '{d}/binary.txt: "\\xff\\xfe\\x1b]0;x\\x07" is not a number'),
    (lambda d: cg.read_table(os.fsencode(d) + b"/table\xff\x1b.txt"), ValueError,
     '{d}/table\\xff\\x1b.txt: the first line is not "Covariance, Density of covering"'),
], ids=["missing bytes path", "Ephemeris bytes path", "read_grid", "read_fisher", "covering_radius", "read_table"])
def test_messages_are_never_empty_and_show_no_control_characters(tmp_path, call, kind, message):
    (tmp_path / "binary.txt").write_bytes(b"\xff\xfe\x1b]0;x\x07 " * 3)
    (tmp_path / os.fsdecode(b"table\xff\x1b.txt")).write_bytes(b"\x1b[2J\n")
    with pytest.raises(kind) as raised:
        call(tmp_path)
    assert str(raised.value) == message.format(d=tmp_path)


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
    and thickness each end with the one message (the work it takes is bounded
    by Certify.IllConditionedGeneratorsAreRefusedWithinTheWorkBounds)."""
    (tmp_path / "grid.txt").write_text(text)
    (tmp_path / "fisher.txt").write_text(ILL_CONDITIONED_FISHER)
    _, generator = cg.read_grid(tmp_path / "grid.txt")
    fisher = cg.read_fisher(tmp_path / "fisher.txt")
    for call in (lambda: cg.certify(generator, fisher, covariance=0.75), lambda: cg.covering_radius(generator, fisher),
                 lambda: cg.thickness(generator, fisher)):
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value).startswith(message)
