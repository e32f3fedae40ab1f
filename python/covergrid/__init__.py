"""covergrid from Python: the same C++ core as the covergrid executable.

Lattices and grids
    lattice_generator(c, n, k)  -> 4x4 array: the covering-lattice generator for
                                   covariance c, data length n, Fourier length 2**k
    density_of_covering(c, n, k) -> float: its density of covering (a table row)
    Ephemeris(ssb, det, det_ssb) : the three ephemeris files, read as a run reads them
        .sample_count, .moments (9 values), .fisher(t) -> 4x4,
        .grid(c, t, k, chop=False) -> (density, 4x4 generator in search coordinates)

Exact covariance (the phase model, not the Fisher approximation)
    exact_covariance(ephemeris, t, offsets) -> array
    worst_covariance(generator, ephemeris, t) -> dict: worst, at, mean, q01, q05

Certification (as covergrid-certify computes it)
    covering_radius(generator, fisher), thickness(generator, fisher),
    certify(generator, fisher, covariance=None, digits=12) -> dict
    Each matrix is a 4x4 array, or the path of a grid / Fisher file (read as
    covergrid-certify reads it, so the figures are the tool's own).

Files and runs
    read_grid(path) -> (density, 4x4), read_fisher(path) -> 4x4,
    read_table(path) -> (covariances, densities), settings(path) -> dict,
    run(folder): a whole covergrid run in folder (its grid.ini, its paths),
    fields_text(values): the number layout of grid and Fisher files,
    sweep(start, maximum, step): the values a run steps through,
    grid_file_name(settings, c, t), fisher_file_name(settings, t),
    table_file_name(settings, n): the names a run gives its files
    (settings: the path of a grid.ini),
    match_pattern(pattern, name): the placeholder texts of a file name.

Every number is the double the executable computes before it prints 12
digits: formatted with fields_text it is the text of the file. Domain errors
raise ValueError, failures to reach a file OSError, anything else
RuntimeError, with the messages of the executable.
"""

import os

import numpy as np

from ._core import (
    A4_STAR_THICKNESS,
    Ephemeris,
    __version__,
    certify,
    covering_radius,
    density_of_covering,
    fields_text,
    fisher_file_name,
    grid_file_name,
    lattice_generator,
    match_pattern,
    read_fisher,
    read_grid,
    settings,
    sweep,
    table_file_name,
    thickness,
)
from ._core import run as _run
from ._core import exact_covariance as _exact_covariance
from ._core import worst_covariance as _worst_covariance

__all__ = [
    "A4_STAR_THICKNESS",
    "Ephemeris",
    "TABLE_HEADING",
    "__version__",
    "certify",
    "covering_radius",
    "density_of_covering",
    "exact_covariance",
    "fields_text",
    "fisher_file_name",
    "grid_file_name",
    "lattice_generator",
    "match_pattern",
    "read_fisher",
    "read_grid",
    "read_table",
    "run",
    "settings",
    "sweep",
    "table_file_name",
    "thickness",
    "worst_covariance",
]

# The first line of every density-of-covering table.
TABLE_HEADING = "Covariance, Density of covering"


def run(folder):
    """Runs covergrid in folder, as `cd folder && covergrid` does.

    The run reads folder/grid.ini, and every relative path in it is taken
    from folder. The process's working folder is folder for the length of
    the run (one run at a time; other threads see it change) and is restored
    afterwards, also after a failure.
    """
    _run(folder)


def exact_covariance(ephemeris, t, offsets):
    """Exact covariance of the phase model for offsets in search coordinates.

    C(w) = |integral of exp(i phi(t')) dt'|^2 over the normalised time
    t' in [-1/2, 1/2], with phi(t') = w0 t' + w1 (t' + t)^2 + w2 Y(t') + w3 X(t')
    and Y, X the ephemeris series as a run forms them. For small offsets it is
    1 - w F w, F = ephemeris.fisher(t). This is the covariance of the
    constant-amplitude phase model, not of a detection statistic with the
    detector's amplitude modulation.

    Parameters
    ----------
    ephemeris : Ephemeris
        The three ephemeris files. The first call reads them once more and
        keeps the series as piecewise polynomials (accurate to far below 1e-7
        in C; see ExactCovariance.h).
    t : float
        Initial time, as in the run's InitialTime keys.
    offsets : array_like, shape (..., 4)
        Offsets in the search coordinates of the grid files.

    Returns
    -------
    numpy.ndarray, shape (...)
        C for each offset, in [0, 1].

    Raises
    ------
    ValueError
        When offsets are not numbers with 4 in the last axis.
    OSError
        When the ephemeris files cannot be read again.
    """
    return _exact_covariance(ephemeris, float(t), offsets)


def worst_covariance(generator, ephemeris, t, samples=False, seed=1):
    """Worst exact covariance of a grid: the lowest covariance a signal
    anywhere can have with its best template.

    The worst is searched (local minimax searches from every vertex class of
    the grid's Voronoi cell in the Fisher metric, from the lowest of the
    uniform points and from random points; fixed seed), so it is an upper
    bound on the true worst; mean and quantiles are over 10,000 uniform points
    of the cell.

    Parameters
    ----------
    generator : array_like, shape (4, 4), or path
        Grid generator in search coordinates, rows = grid vectors, or the path
        of a grid file.
    ephemeris : Ephemeris
        The ephemeris of the run the grid belongs to.
    t : float
        The grid's initial time.
    samples : bool, optional
        Also return, per uniform point, the exact covariance with its best
        template ("samples") and the Fisher approximation ("fisher_samples").
    seed : int, optional
        Seed of the random points.

    Returns
    -------
    dict
        worst (float), at (array of 4: the offset from the nearest grid point,
        search coordinates, where the worst was found), mean, q01, q05 (the 1%
        and 5% quantiles), fisher_worst (1 - covering radius squared in the
        Fisher metric), vertex_classes, starts, evaluations.

    Raises
    ------
    ValueError
        When the generator is not a 4x4 matrix of finite numbers, is singular,
        or the Fisher matrix at t is not positive definite.
    OSError
        When a grid file or the ephemeris files cannot be read.
    """
    return _worst_covariance(generator, ephemeris, float(t), bool(samples), int(seed))


def read_table(path):
    """The density-of-covering table at path: (covariances, densities), two
    float64 arrays, each number the nearest double to its text.

    Raises OSError when the file cannot be read and ValueError when it is not
    such a table (the message names the file and the line).
    """
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    with open(name, encoding="ascii", errors="replace") as f:
        lines = f.read().split("\n")
    if lines[0].rstrip("\r") != TABLE_HEADING:
        raise ValueError(f'{name}: the first line is not "{TABLE_HEADING}"')
    covariances, densities = [], []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != 2:
            raise ValueError(f"{name}: line {number} holds {len(fields)} numbers, a table row 2")
        try:
            c, d = float(fields[0]), float(fields[1])
        except ValueError:
            raise ValueError(f"{name}: line {number} holds a text that is not a number") from None
        covariances.append(c)
        densities.append(d)
    return np.array(covariances, dtype=np.float64), np.array(densities, dtype=np.float64)
