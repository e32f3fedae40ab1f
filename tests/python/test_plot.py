"""covergrid-plot on real runs: the pictures, what they show, and its errors."""

import subprocess

import pytest

import covergrid as cg
from covergrid import plot
from conftest import PLOT


def run_plot(*args):
    return subprocess.run([PLOT, *map(str, args)], capture_output=True, text=True)


@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG\r\n\x1a\n"), (".svg", b"<?xml")])
def test_writes_png_and_svg(example, tmp_path, suffix, magic):
    picture = tmp_path / ("picture" + suffix)
    r = run_plot(example / "out", "-o", picture)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"covergrid-plot: wrote {picture}\n"
    data = picture.read_bytes()
    assert data.startswith(magic) and len(data) > 10000
    if suffix == ".svg":
        assert b"<svg" in data


def test_what_the_picture_shows(example):
    """The table's rows, N and k of the run, and for every grid file whose
    numbers are finite the certifier's thickness, at the run's covariances."""
    ini = example / "grid.ini"
    s = cg.settings(ini)
    data = plot.gather(example / "out", None)
    n = cg.Ephemeris(*(str(example / s[k]) for k in ("PathSSB", "PathDet", "PathDetSSB"))).sample_count
    assert (data["n"], data["k"]) == (n, s["NfftExpLength"])
    table = example / "out" / cg.table_file_name(ini, n)
    assert [list(a) for a in data["table"]] == [list(a) for a in cg.read_table(table)]
    covariances = cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"])
    times = cg.sweep(s["InitialTimeMin"], s["InitialTimeMax"], s["InitialTimeStep"])
    expected = {}
    for c in covariances:
        for t in times:
            grid = example / "out" / cg.grid_file_name(ini, c, t)
            fisher = example / "out" / cg.fisher_file_name(ini, t)
            try:
                expected[grid.name] = (c, cg.thickness(grid, fisher))
            except ValueError:
                expected[grid.name] = (c, None)  # NaN entries: nothing to certify
    assert {g["name"]: (g["covariance"], g["thickness"]) for g in data["grids"]} == expected
    assert all(g["certified"] for g in data["grids"] if g["thickness"] is not None)


def test_a_table_file_alone(example, tmp_path):
    table = next((example / "out").glob("DoC_*"))
    picture = tmp_path / "table.svg"
    assert run_plot(table, "-o", picture).returncode == 0
    assert picture.stat().st_size > 10000


@pytest.mark.parametrize("make, args, status, message", [
    (lambda d: None, [], 1, "holds no density-of-covering table and no grid files: nothing to plot"),
    (lambda d: None, ["-o", "x.pdf"], 2, "the picture is written as PNG or SVG"),
    (lambda d: (d / "DoC_DL5_N3.txt").write_text("nonsense\n"), [], 1,
     'the first line is not "Covariance, Density of covering"'),
    (lambda d: [(d / f"DoC_DL{n}_N3.txt").write_text("Covariance, Density of covering\n") for n in (5, 6)],
     [], 1, "holds several density-of-covering tables"),
])
def test_clear_errors(tmp_path, make, args, status, message):
    make(tmp_path)
    r = run_plot(tmp_path, *args)
    assert r.returncode == status
    assert r.stderr.startswith("covergrid-plot: ") and message in r.stderr
    assert r.stderr.count("\n") == 1
    assert not list(tmp_path.glob("*.png"))


def test_missing_source():
    r = run_plot("no-such-folder")
    assert r.returncode == 1
    assert r.stderr == "covergrid-plot: no-such-folder does not exist\n"


def test_patterns_and_covariances_from_the_runs_settings(tmp_path):
    """A run with its own name patterns: the plot finds its grid.ini above the
    folder, or is given it, and shows each grid at the covariance it was made for."""
    from conftest import make_ephemeris, run_covergrid, write_settings
    make_ephemeris(tmp_path, "--samples", "2000", "--interval", "60")
    write_settings(tmp_path, CovarianceMin=0.71, CovarianceMax=0.9, CovarianceStep=0.1,
                   InitialTimeMin=0, InitialTimeMax=0.2, InitialTimeStep=0.2, NfftExpLength=12,
                   FilePatternGrid="g%I_%C.dat", FilePatternFM="F%I.dat", FilePatternDoC="table%N_%D.dat")
    (tmp_path / "out").mkdir()
    assert run_covergrid(tmp_path) == (0, "")
    ini = tmp_path / "grid.ini"
    found = plot.gather(tmp_path / "out", None)
    moved = tmp_path / "elsewhere.ini"
    ini.rename(moved)
    given = plot.gather(tmp_path / "out", moved)
    for data in (found, given):
        assert (data["n"], data["k"]) == (2000, 12)
        covariances = sorted(g["covariance"] for g in data["grids"])
        assert covariances == sorted(cg.sweep(0.71, 0.9, 0.1) * 2)
        assert all(g["certified"] for g in data["grids"])
    with pytest.raises(plot.PlotError, match="nothing to plot"):  # the default patterns fit none of them
        plot.gather(tmp_path / "out", None)


def test_lattice_curves(example, tmp_path, monkeypatch):
    """--lattices: both lattices' densities over the run's covariances, the
    thin one never above the standard one nor below the bound, which is that
    of the bin vector's length; and the picture is written."""
    with monkeypatch.context() as m:
        m.setattr(plot, "CURVE_POINTS", 6)  # a few points show the same; each costs a thin lattice
        data = plot.gather(example / "out", None, lattices=True)
        assert len(data["lattices"]["covariance"]) == 6
    curves = data["lattices"]
    covariances = curves["covariance"]
    shown = list(data["table"][0]) + [g["covariance"] for g in data["grids"]]
    assert (covariances[0], covariances[-1]) == (min(shown), max(shown))
    n, k = data["n"], data["k"]
    for c, standard, thin, bound in zip(covariances, curves["standard"], curves["thin"], curves["bound"]):
        assert standard == cg.density_of_covering(c, n, k)
        assert thin == cg.density_of_covering(c, n, k, lattice="thin")
        length = abs(cg.lattice_generator(c, n, k)[0, 0])
        assert bound == max(cg.A4_STAR_THICKNESS, 1.7241 / length)
        assert bound * (1 - 1e-9) <= thin <= standard
    assert sum(curves["thin"]) < sum(curves["standard"])  # the refit does save points
    picture = tmp_path / "lattices.png"
    r = run_plot(example / "out", "--lattices", "-o", picture)
    assert (r.returncode, r.stderr) == (0, "")
    assert picture.stat().st_size > 10000


def test_lattice_curves_need_n_and_k(tmp_path):
    (tmp_path / "table.txt").write_text("Covariance, Density of covering\n0.70 1.81349011630\n")
    r = run_plot(tmp_path / "table.txt", "--lattices", "-o", tmp_path / "x.png")
    assert r.returncode == 1
    assert r.stderr == "covergrid-plot: --lattices needs the data length N and the exponent k, " \
                       "from the table's name or the settings\n"


def test_exact_distribution_of_one_grid(example, tmp_path):
    """--exact draws one grid's exact covariance over its cell; what it draws
    is worst_covariance's, and the grid must belong to the run."""
    ini = example / "grid.ini"
    s = cg.settings(ini)
    c, t = s["CovarianceMin"], s["InitialTimeMin"]
    grid = example / "out" / cg.grid_file_name(ini, c, t)
    picture = tmp_path / "exact.png"
    r = run_plot("--exact", grid, "-o", picture)
    assert (r.returncode, r.stderr) == (0, "")
    assert picture.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    data = plot.gather_exact(grid, ini)
    assert (data["covariance"], data["time"]) == (c, t)
    assert data["worst"]["worst"] == min(data["worst"]["worst"], *data["worst"]["samples"])
    stranger = tmp_path / "grid_Co0.123_IT+9_N3.txt"
    stranger.write_text(grid.read_text())
    r = run_plot("--exact", stranger, "--settings", ini, "-o", tmp_path / "no.png")
    assert r.returncode == 1 and "is not a grid file of the run" in r.stderr
