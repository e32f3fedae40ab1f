"""Exact covariance from Python, on real runs: agreement with the Fisher
matrix for small offsets, and the worst covariance of the run's grids."""

import numpy as np
import pytest

import covergrid as cg


def ephemeris_of(example):
    s = cg.settings(example / "grid.ini")
    return cg.Ephemeris(*(str(example / s[k]) for k in ("PathSSB", "PathDet", "PathDetSSB"))), s


def test_small_offsets_follow_the_fisher_matrix(example):
    e, s = ephemeris_of(example)
    t = s["InitialTimeMin"]
    f = e.fisher(t)
    _, p = e.grid(0.8, t, s["NfftExpLength"])
    directions = np.array([p[0], p[1] - p[2], p[3] + 0.5 * p[1], p.sum(axis=0)])
    for scale in (0.05, 0.02):
        offsets = scale * directions
        c = cg.exact_covariance(e, t, offsets)
        assert c.shape == (4,)
        loss = np.einsum("ni,ij,nj->n", offsets, f, offsets)
        assert np.allclose((1 - c) / loss, 1, atol=20 * loss.max())
    at_zero = cg.exact_covariance(e, t, np.zeros((2, 3, 4)))
    assert at_zero.shape == (2, 3) and np.allclose(at_zero, 1, rtol=0, atol=1e-12)
    assert cg.exact_covariance(e, t, np.zeros((0, 4))).shape == (0,)
    for wrong in ([1.0, 2.0, 3.0], [["a", "b", "c", "d"]], 5.0):
        with pytest.raises(ValueError):
            cg.exact_covariance(e, t, wrong)


def test_worst_covariance_of_the_runs_grids(example):
    e, s = ephemeris_of(example)
    c, t = s["CovarianceMin"], s["InitialTimeMax"]
    grid = example / "out" / cg.grid_file_name(example / "grid.ini", c, t)
    w = cg.worst_covariance(grid, e, t, samples=True)
    assert w["worst"] <= w["q01"] <= w["q05"] <= w["mean"] <= 1
    assert len(w["samples"]) == len(w["fisher_samples"]) == 10000
    assert np.isclose(w["q01"], np.quantile(w["samples"], 0.01), atol=1e-3)
    assert w["fisher_samples"].min() >= w["fisher_worst"] - 1e-9
    # The best template at the worst point is no worse than the one at the origin.
    assert cg.exact_covariance(e, t, w["at"]) <= w["worst"] + 1e-12
    other = cg.worst_covariance(grid, e, t, seed=99)
    assert abs(other["worst"] - w["worst"]) <= 2e-4


def test_errors():
    with pytest.raises(TypeError):
        cg.exact_covariance(None, 0, [0, 0, 0, 0])


def test_coverage_of_designed_grids(example):
    """Ephemeris.grid takes the run's design keys and gives the run's file; the
    share of a Coverage grid, measured on points of its own, keeps the share."""
    e, s = ephemeris_of(example)
    c, t, k = s["CovarianceMin"], s["InitialTimeMin"], s["NfftExpLength"]
    plain = e.grid(c, t, k)
    spelt = e.grid(c, t, k, lattice="standard", covering="metric", coverage=1.0)
    assert spelt[0] == plain[0] and np.array_equal(spelt[1], plain[1])
    density, g = e.grid(c, t, k, covering="exact", coverage=0.95)
    assert density <= plain[0]
    exact = cg.coverage(g, e, t, c, points=20000, seed=5)
    assert exact["share"] >= 0.95 - 4 * exact["standard_error"]
    # (the worst search compares farther templates at its point than the
    # share does, so with few samples it can lie above the lowest point)
    assert exact["lowest"] <= exact["q01"] <= exact["q05"] <= exact["median"] <= 1
    assert exact["worst"] <= exact["mean"]
    assert exact["kept"] == round(exact["share"] * exact["points"])
    # In the Fisher approximation the same grid keeps less (the exact
    # covariance lies above it), and the worst is 1 - rho^2.
    fisher = cg.coverage(g, e, t, c, points=20000, seed=5, exact=False)
    assert fisher["share"] <= exact["share"]
    assert np.isclose(fisher["worst"], 1 - cg.covering_radius(g, e.fisher(t)) ** 2, atol=1e-9)
    metric_density, _ = e.grid(c, t, k, coverage=0.95)
    assert metric_density <= plain[0]
    for wrong in (dict(coverage=0), dict(coverage=1.5), dict(covering="Exact"), dict(lattice="thin ")):
        with pytest.raises(ValueError):
            e.grid(c, t, k, **wrong)
    with pytest.raises(ValueError):
        cg.coverage(g, e, t, c, points=0)
