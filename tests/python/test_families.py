"""Directed searches and more spin-downs from Python: an Ephemeris of the
family gives the executable's grid and Fisher numbers text for text, in
n x n arrays, and refuses what the family lacks."""

import numpy as np
import pytest

import covergrid as cg
import subprocess

from conftest import CERTIFY, make_ephemeris, run_covergrid, write_settings

FAMILIES = [("directed", 1), ("directed", 2), ("directed", 3), ("allsky", 2), ("allsky", 3)]


@pytest.fixture(scope="module")
def ephemeris_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("families")
    make_ephemeris(folder, "--samples", "6001", "--interval", "30")
    return folder


@pytest.mark.parametrize("search,spindowns", FAMILIES)
def test_grid_and_fisher_files(ephemeris_folder, search, spindowns):
    folder = ephemeris_folder / f"{search}-{spindowns}"
    folder.mkdir()
    (folder / "ephemeris").symlink_to(ephemeris_folder / "ephemeris")
    write_settings(folder, CovarianceMin=0.7, CovarianceMax=0.9, CovarianceStep=0.1, InitialTimeMin=-0.5,
                   InitialTimeMax=0.5, InitialTimeStep=0.5, NfftExpLength=13,
                   Search="Directed" if search == "directed" else "AllSky", Spindowns=spindowns)
    (folder / "out").mkdir()
    assert run_covergrid(folder)[0] == 0
    ini = folder / "grid.ini"
    e = cg.Ephemeris(*(str(folder / "ephemeris" / f) for f in
                       ("earth_ssb.bin", "detector_earth.bin", "detector_ssb.bin")),
                     search=search, spindowns=spindowns)
    n = e.dimension
    assert n == (1 if search == "directed" else 3) + spindowns
    for c in cg.sweep(0.7, 0.9, 0.1):
        for t in cg.sweep(-0.5, 0.5, 0.5):
            density, generator = e.grid(c, t, 13)
            assert generator.shape == (n, n)
            assert cg.fields_text([density, *generator.ravel()]) == (folder / "out" / cg.grid_file_name(ini, c, t)).read_text()
            assert density == cg.density_of_covering(c, e.sample_count, 13, dimension=n)
            g = cg.lattice_generator(c, e.sample_count, 13, dimension=n)
            assert g.shape == (n, n) and abs(g[0, 0]) > 0 and np.all(np.abs(g[0, 1:]) < 1e-12)
    for t in cg.sweep(-0.5, 0.5, 0.5):
        f = e.fisher(t)
        assert f.shape == (n, n)
        assert cg.fields_text(f.ravel()) == (folder / "out" / cg.fisher_file_name(ini, t)).read_text()
        for c in cg.sweep(0.7, 0.9, 0.1):
            grid = folder / "out" / cg.grid_file_name(ini, c, t)
            density, generator = cg.read_grid(grid)
            assert generator.shape == (n, n) and cg.read_fisher(folder / "out" / cg.fisher_file_name(ini, t)).shape == (n, n)
            cert = cg.certify(grid, folder / "out" / cg.fisher_file_name(ini, t), c)
            assert cert["certified"] and len(cert["deep_hole"]) == n, cert
            # The compression leaves the covering radius at most sqrt(1 - c).
            assert cg.optimal_density(n) * (1 - 1e-9) <= cert["thickness"] <= density * (1 + 1e-9)
    # The command-line certifier finds every grid of the run, reading the
    # dimension from the files.
    r = subprocess.run([CERTIFY, "--all", str(folder / "out"), "--settings", str(ini)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


def test_files_that_fit_no_dimension(tmp_path):
    grid = tmp_path / "grid.txt"
    grid.write_text(" ".join(["1"] * 12))
    with pytest.raises(ValueError, match=r"a grid file holds 1 \+ n² numbers .*, this one 12"):
        cg.read_grid(grid)
    fisher = tmp_path / "fisher.txt"
    fisher.write_text(" ".join(["1"] * 17))
    with pytest.raises(ValueError, match=r"a Fisher file holds n² numbers .*, this one 17"):
        cg.read_fisher(fisher)


def test_refusals(ephemeris_folder):
    paths = [str(ephemeris_folder / "ephemeris" / f) for f in
             ("earth_ssb.bin", "detector_earth.bin", "detector_ssb.bin")]
    with pytest.raises(ValueError, match='search must be "allsky" or "directed"'):
        cg.Ephemeris(*paths, search="targeted")
    with pytest.raises(ValueError, match="spindowns must be 1, 2 or 3"):
        cg.Ephemeris(*paths, spindowns=4)
    directed = cg.Ephemeris(*paths, search="directed", spindowns=2)
    thin, standard = directed.grid(0.8, 0.0, 13, lattice="thin"), directed.grid(0.8, 0.0, 13)
    assert thin[0] <= standard[0] and np.array_equal(thin[1][0], standard[1][0])
    with pytest.raises(ValueError, match="offsets must have 3 numbers in their last axis"):
        cg.exact_covariance(directed, 0.0, np.zeros((2, 4)))
    with pytest.raises(ValueError, match="the grid generator must be a 3x3 matrix for the Ephemeris's directed"):
        cg.worst_covariance(np.eye(4), directed, 0.0)
    with pytest.raises(ValueError, match="dimension must lie from 2 to 6"):
        cg.lattice_generator(0.8, 1000, 10, dimension=7)
    assert (cg.density_of_covering(0.8, 1000, 10, lattice="thin", dimension=5)
            <= cg.density_of_covering(0.8, 1000, 10, dimension=5))
    # Directed with three spin-downs has four parameters: Thin and Coverage work.
    four = cg.Ephemeris(*paths, search="directed", spindowns=3)
    density, generator = four.grid(0.8, 0.0, 13, lattice="thin")
    assert generator.shape == (4, 4) and density <= four.grid(0.8, 0.0, 13)[0]


def test_plot_of_a_family_run(ephemeris_folder, tmp_path):
    """covergrid-plot draws a directed run's table with its own lattice's
    curve and optimum, and its grids' exact covariance over their cell."""
    from covergrid import plot

    folder = ephemeris_folder / "directed-2"  # written by test_grid_and_fisher_files
    if not folder.exists():
        pytest.skip("the directed run is made by test_grid_and_fisher_files")
    data = plot.gather(folder / "out", folder / "grid.ini", lattices=True)
    assert data["dimension"] == 3
    e = cg.Ephemeris(*(str(folder / "ephemeris" / f) for f in
                       ("earth_ssb.bin", "detector_earth.bin", "detector_ssb.bin")), search="directed", spindowns=2)
    covariances, densities = data["table"]
    assert list(densities) == [float("%.12g" % cg.density_of_covering(c, e.sample_count, 13, dimension=3))
                               for c in covariances]
    curves = data["lattices"]
    assert curves["bound"] is None and len(curves["standard"]) == len(curves["covariance"])
    assert all(t <= s for t, s in zip(curves["thin"], curves["standard"]))
    assert min(curves["standard"]) >= cg.optimal_density(3) * (1 - 1e-12)
    picture = tmp_path / "family.png"
    plot.draw(data, picture)
    assert picture.read_bytes().startswith(b"\x89PNG")
    grid = next((folder / "out").glob("grid_*"))
    exact = tmp_path / "x.png"
    assert plot.main(["--exact", str(grid), "--settings", str(folder / "grid.ini"), "-o", str(exact)]) == 0
    assert exact.read_bytes().startswith(b"\x89PNG")


def test_exact_covariance_of_a_family(ephemeris_folder):
    """Offsets of n numbers: 1 at 0, and 1 - w F w^T for small w with F the
    family's Fisher matrix."""
    paths = [str(ephemeris_folder / "ephemeris" / f) for f in
             ("earth_ssb.bin", "detector_earth.bin", "detector_ssb.bin")]
    for search, spindowns in FAMILIES:
        e = cg.Ephemeris(*paths, search=search, spindowns=spindowns)
        n = e.dimension
        f = e.fisher(0.3)
        rng = np.random.default_rng(5)
        w = rng.normal(size=(3, n)) / np.sqrt(np.diag(f) * n)
        w *= 0.05 / np.sqrt(np.einsum("ij,jk,ik->i", w, f, w))[:, None]
        c = cg.exact_covariance(e, 0.3, np.vstack([np.zeros(n), w]))
        assert c.shape == (4,) and abs(c[0] - 1) < 1e-12
        assert np.allclose((1 - c[1:]) / 0.0025, 1, atol=0.01), (search, spindowns, c)


def test_exact_designs_of_a_family(ephemeris_folder):
    """grid's covering="exact" and coverage below 1 design a directed grid of
    its own n x n; worst_covariance and coverage measure it: it holds C (or
    keeps C over its share) with fewer templates than the grid for C."""
    paths = [str(ephemeris_folder / "ephemeris" / f) for f in
             ("earth_ssb.bin", "detector_earth.bin", "detector_ssb.bin")]
    directed = cg.Ephemeris(*paths, search="directed", spindowns=2)
    metric = directed.grid(0.8, 0.0, 13)[1]
    exact = directed.grid(0.8, 0.0, 13, covering="exact")[1]
    assert exact.shape == (3, 3) and exact[0, 0] == metric[0, 0]
    assert abs(np.linalg.det(exact)) > abs(np.linalg.det(metric))
    w = cg.worst_covariance(exact, directed, 0.0, seed=5)
    assert w["worst"] >= 0.8 and w["at"].shape == (3,)
    relaxed = directed.grid(0.8, 0.0, 13, covering="exact", coverage=0.9)[1]
    assert abs(np.linalg.det(relaxed)) > abs(np.linalg.det(metric))
    share = cg.coverage(relaxed, directed, 0.0, 0.8, points=4000, seed=3)
    assert share["share"] >= 0.9 - 4 * share["standard_error"]
    assert share["worst"] < 0.8
