"""The module's numbers are the executable's: every grid, Fisher and table
number of a real run, text for text, and the certifier's covering radius."""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import covergrid as cg
from conftest import CERTIFY, run_covergrid, write_settings, make_ephemeris


def tokens(path):
    return path.read_text().split()


def sweeps(s):
    return (cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"]),
            cg.sweep(s["InitialTimeMin"], s["InitialTimeMax"], s["InitialTimeStep"]))


def ephemeris_of(folder, s):
    return cg.Ephemeris(*(str(folder / s[k]) for k in ("PathSSB", "PathDet", "PathDetSSB")))


def test_grid_and_fisher_files(example):
    ini = example / "grid.ini"
    s = cg.settings(ini)
    e = ephemeris_of(example, s)
    assert e.sample_count == os.path.getsize(example / s["PathSSB"]) // 24
    covariances, times = sweeps(s)
    grids = 0
    for c in covariances:
        for t in times:
            density, generator = e.grid(c, t, s["NfftExpLength"], chop=s["Chop"])
            assert generator.shape == (4, 4) and generator.dtype == np.float64
            path = example / "out" / cg.grid_file_name(ini, c, t)
            values = [density, *generator.ravel()]
            # The file's layout, and independently each number at 12 digits.
            assert cg.fields_text(values) == path.read_text()
            assert ["%.12g" % v for v in values] == tokens(path)
            assert density == cg.density_of_covering(c, e.sample_count, s["NfftExpLength"])
            grids += 1
    assert grids == len(list((example / "out").glob("grid_*")))
    for t in times:
        path = example / "out" / cg.fisher_file_name(ini, t)
        assert cg.fields_text(e.fisher(t).ravel()) == path.read_text()


def test_table(example):
    ini = example / "grid.ini"
    s = cg.settings(ini)
    n = ephemeris_of(example, s).sample_count
    path = example / "out" / cg.table_file_name(ini, n)
    covariances, densities = cg.read_table(path)
    rows = path.read_text().splitlines()[1:]
    expected = sweeps(s)[0]
    assert len(rows) == len(expected) == len(densities)
    for row, c, d in zip(rows, expected, densities):
        computed = cg.density_of_covering(c, n, s["NfftExpLength"])
        assert float(row.split()[1]) == float("%.12g" % computed)  # rows are filled up with 0s
        assert d == float(row.split()[1])
    assert np.array_equal(covariances, [float(r.split()[0]) for r in rows])


def bits(values):
    return list(np.array(values, dtype=np.float64).view(np.uint64))


def test_readers_give_the_nearest_doubles(example):
    """Bit for bit Python's float() of each text, "nan" (which a Fisher
    matrix that is not positive definite gives) included."""
    for path in sorted((example / "out").glob("grid_*")):
        density, generator = cg.read_grid(path)
        assert bits([density, *generator.ravel()]) == bits([float(x) for x in tokens(path)])
    for path in sorted((example / "out").glob("fisher_*")):
        assert bits(cg.read_fisher(path).ravel()) == bits([float(x) for x in tokens(path)])


def test_covering_radius_is_the_certifiers(example):
    """From the files the module reads them as covergrid-certify does: its
    15-digit figures are the tool's own; from the arrays they agree closely."""
    out = example / "out"
    ini = example / "grid.ini"
    s = cg.settings(ini)
    t = sweeps(s)[1][0]
    fisher = out / cg.fisher_file_name(ini, t)
    for c in sweeps(s)[0]:
        grid = out / cg.grid_file_name(ini, c, t)
        tool = subprocess.run([CERTIFY, str(grid), str(fisher)], capture_output=True, text=True)
        if tool.returncode == 2:  # input it refuses (NaN from a Fisher matrix that is not positive definite)
            with pytest.raises(ValueError) as refused:
                cg.covering_radius(grid, fisher)
            assert str(refused.value) in tool.stderr
            continue
        report = tool.stdout
        rho = re.search(r"rho = (\S+),", report).group(1)
        thick = re.search(r"thickness\s+(\S+)", report).group(1)
        assert "%.15g" % cg.covering_radius(grid, fisher) == rho
        assert "%.9g" % cg.thickness(grid, fisher) == thick
        from_arrays = cg.covering_radius(cg.read_grid(grid)[1], cg.read_fisher(fisher))
        assert from_arrays == pytest.approx(float(rho), rel=1e-9)


def test_run_writes_the_executables_files(example, tmp_path):
    copy = tmp_path / "copy"
    shutil.copytree(example, copy, ignore=shutil.ignore_patterns("out"))
    (copy / "out").mkdir()
    before = os.getcwd()
    assert cg.run(copy) is None
    assert os.getcwd() == before
    written = sorted(p.name for p in (copy / "out").iterdir())
    assert written == sorted(p.name for p in (example / "out").iterdir())
    for name in written:
        assert (copy / "out" / name).read_bytes() == (example / "out" / name).read_bytes()


@pytest.mark.parametrize("data_length, exponent", [(1000, 10), (344656, 19), (5, 3)])
def test_table_run(tmp_path, data_length, exponent):
    make_ephemeris(tmp_path, "--samples", "50", "--interval", "600")
    write_settings(tmp_path, CovarianceMin=0.3, CovarianceMax=0.97, CovarianceStep=0.03,
                   NfftExpLength=exponent, SetDataLength=data_length)
    (tmp_path / "out").mkdir()
    assert run_covergrid(tmp_path) == (0, "")
    ini = tmp_path / "grid.ini"
    table = tmp_path / "out" / cg.table_file_name(ini, data_length)
    rows = table.read_text().splitlines()[1:]
    s = cg.settings(ini)
    covariances = cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"])
    assert len(rows) == len(covariances)
    for row, c in zip(rows, covariances):
        assert float(row.split()[1]) == float("%.12g" % cg.density_of_covering(c, data_length, exponent))


@pytest.mark.parametrize("c, n, k", [(0.7, 344656, 19), (0.9, 344656, 21), (0.8, 1000, 10), (0.95, 50, 20)])
def test_thin_lattice(c, n, k):
    """lattice="thin": the C++ thin lattice, the same bin row as "standard",
    covering radius at most 1 by the certifier, never more points."""
    standard = cg.lattice_generator(c, n, k)
    assert bits(standard.ravel()) == bits(cg.lattice_generator(c, n, k, lattice="standard").ravel())
    thin = cg.lattice_generator(c, n, k, lattice="thin")
    assert bits(thin[0]) == bits(standard[0])
    density = cg.density_of_covering(c, n, k, lattice="thin")
    assert density <= cg.density_of_covering(c, n, k)
    report = cg.certify(thin, np.eye(4), covariance=0.0, digits=16)
    assert report["verdict"] == "certified" and report["covering_radius"] <= 1
    assert report["thickness"] == pytest.approx(density, rel=1e-6)
