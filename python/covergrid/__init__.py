"""covergrid from Python: the same C++ core as the covergrid executable.

Lattices and grids
    lattice_generator(c, n, k, lattice="standard", dimension=4) -> array:
        the covering-lattice generator for covariance c, data length n,
        Fourier length 2**k; lattice="thin" refits it to covering radius 1;
        dimension 2..6 for the other search families
    density_of_covering(c, n, k, lattice="standard", dimension=4) -> float:
        its density of covering (a table row)
    optimal_density(dimension) -> float: that of A_n*
    density_bound(length) -> float: the least density of covering of a
        lattice that covers with radius 1 and holds a vector of that length
    Ephemeris(ssb, det, det_ssb, search="allsky", spindowns=1) : the three
        ephemeris files, read as a run of that search family reads them
        .sample_count, .dimension (n), .moments (9 or 13 values), .fisher(t) -> n x n,
        .grid(c, t, k, chop=False) -> (density, n x n generator in search coordinates)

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

Coordinates: lattice_generator works in lattice coordinates, Euclidean with
covering radius at most 1. Grids and Fisher matrices are in search
coordinates, the four search parameters (frequency, frequency derivative, two
sky parameters) measured with the reduced Fisher matrix F: the squared length
p F p^T of an offset p is, to second order, the loss of covariance it causes,
so a grid at covariance C has covering radius sqrt(1 - C) there.

Every number is the double the executable computes before it prints 12
digits: formatted with fields_text it is the text of the file. Domain errors
raise ValueError, failures to reach a file OSError, anything else
RuntimeError, with the messages of the executable; help(name) gives each
function's parameters, results and exceptions.

Constants: A4_STAR_THICKNESS, 2 pi**2 / (5 sqrt 5), the thickness of A4*
(the lowest density of covering); TABLE_HEADING, the first line of every
density-of-covering table; __version__.

Arguments are held to the programs' limits with their messages: a covariance
in [0, 1), a data length of at least 1, an exponent below 32 ("NfftExpLength
too large: ..."), a finite initial time ("InitialTimeMin is not a finite
number: ..."). Only regular files are read (a grid or Fisher file of at most
64 KiB), and every message shows control characters and bytes that are not
UTF-8 escaped (\\x1b).
"""

import os

import numpy as np

from ._core import (
    A4_STAR_THICKNESS,
    Ephemeris,
    __version__,
    certify,
    covering_radius,
    density_bound,
    density_of_covering,
    fields_text,
    fisher_file_name,
    grid_file_name,
    lattice_generator,
    match_pattern,
    optimal_density,
    read_fisher,
    read_grid,
    settings,
    sweep,
    table_file_name,
    thickness,
)
from ._core import _printable
from ._core import run as _run
from ._core import exact_covariance as _exact_covariance
from ._core import worst_covariance as _worst_covariance
from ._core import coverage as _coverage

__all__ = [
    "A4_STAR_THICKNESS",
    "Ephemeris",
    "TABLE_HEADING",
    "__version__",
    "certify",
    "coverage",
    "covering_radius",
    "density_bound",
    "density_of_covering",
    "exact_covariance",
    "fields_text",
    "fisher_file_name",
    "grid_file_name",
    "lattice_generator",
    "match_pattern",
    "optimal_density",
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

    The run reads folder/grid.ini and the three ephemeris files it names, and
    writes the grid, Fisher and table files the settings switch on into
    PathSave; every relative path is taken from folder. The process's working
    folder is folder for the length of the run (one run at a time; other
    threads see it change) and is restored afterwards, also after a failure.
    Like the executable, the run locks PathSave for its length: a run of
    either kind into that folder meanwhile stops at once.

    Parameters
    ----------
    folder : str or os.PathLike
        The folder holding grid.ini.

    Returns
    -------
    None

    Raises
    ------
    OSError
        "Can't enter folder: <folder> (<reason>)", "Can't open file: grid.ini",
        "Can not find: <path>" for an ephemeris file, "Can't open: <path>" and
        "Can't write: <path>" for a result file.
    ValueError
        The numerical refusals of the executable, such as "Length of Fourier
        transform need to be equal\\nor longer than  data length.\\n" or
        "Fisher matrix not positive definite at initial time <t>".
    RuntimeError
        Every other message of the executable (see its Messages), such as
        "File name repeats: <name> (covariances <a> and <b>)" or "Another
        covergrid run is writing into: <PathSave>".

    Examples
    --------
    >>> covergrid.run("examples")          # as: cd examples && covergrid
    """
    _run(folder)


def _shown(text):
    """text with control characters and bytes that are not UTF-8 escaped, as
    every message of the module shows a path."""
    return _printable(os.fsencode(text))


def exact_covariance(ephemeris, t, offsets):
    """Exact covariance of the phase model for offsets in search coordinates.

    C(w) = |integral of exp(i phi(t')) dt'|^2 over the normalised time
    t' in [-1/2, 1/2], with phi(t') = w0 t' + w1 (t' + t)^2 + w2 Y(t') + w3 X(t')
    and Y, X the ephemeris series as a run forms them (for another search
    family of the Ephemeris: w0 t' + sum of w_j (t' + t)^(j+1) over its
    spin-downs, then w Y + w X unless directed). For small offsets it is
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
    offsets : array_like, shape (..., n)
        Offsets in the search coordinates of the grid files, n =
        ephemeris.dimension (4 by default).

    Returns
    -------
    numpy.ndarray, shape (...)
        C for each offset, in [0, 1].

    Raises
    ------
    ValueError
        When offsets are not numbers with n in the last axis.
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
    generator : array_like, shape (n, n), or path
        Grid generator in search coordinates, rows = grid vectors, or the path
        of a grid file; n the Ephemeris's dimension (its search family).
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
        worst (float), at (array of n: the offset from the nearest grid point,
        search coordinates, where the worst was found), mean, q01, q05 (the 1%
        and 5% quantiles), fisher_worst (1 - covering radius squared in the
        Fisher metric), vertex_classes, starts, evaluations.

    Raises
    ------
    ValueError
        When the generator is not an n x n matrix of finite numbers, is singular,
        or the Fisher matrix at t is not positive definite.
    OSError
        When a grid file or the ephemeris files cannot be read.
    RuntimeError
        "the grid generator is too badly conditioned: its Voronoi cell cannot
        be resolved" where the cell's arithmetic cannot find all its vertices
        (a grid compressed or stretched far along some vectors), and "the grid
        generator is too badly conditioned in the Fisher metric: too many
        templates to compare" where more than 10,000 templates lie within
        reach of the cell.
    """
    return _worst_covariance(generator, ephemeris, float(t), bool(samples), int(seed))


def coverage(generator, ephemeris, t, c, points=32768, seed=26, exact=True):
    """Share of a grid's cell whose signals keep covariance c or more with
    their best template: the share of signals a search with this grid keeps
    at c (the grids of a run with the Coverage key keep at least its value).

    The share is measured on uniform points of the cell (fixed seed), each
    taking its best template among the nearest ones in the Fisher metric, so
    it is an estimate with a standard error; the worst covariance is searched
    as worst_covariance does.

    Parameters
    ----------
    generator : array_like, shape (n, n), or path
        Grid generator in search coordinates, rows = grid vectors, or the path
        of a grid file; n the Ephemeris's dimension.
    ephemeris : Ephemeris
        The ephemeris of the run the grid belongs to.
    t : float
        The grid's initial time.
    c : float
        The covariance to keep, in [0, 1).
    points : int, optional
        Uniform points of the cell measured (the run's design uses 32768).
    seed : int, optional
        Seed of the points; another seed gives an independent estimate.
    exact : bool, optional
        True: the exact covariance of the phase model (reads the series once,
        as exact_covariance does); False: the Fisher approximation
        1 - (Fisher distance to the nearest template)^2.

    Returns
    -------
    dict
        share (float), standard_error (sqrt(share (1 - share) / points)),
        points, kept (points keeping c), mean, q01, q05, q10, median, lowest
        (of each point's best covariance), worst (searched: an upper bound on
        the true worst; 1 - covering radius squared with exact=False),
        fisher_worst.

    Raises
    ------
    ValueError
        When the generator is not an n x n matrix of finite numbers or is
        singular, c is not in [0, 1), t is not finite, points is not from 1
        to 100000000, or the Fisher matrix at t is not positive definite.
    OSError
        When a grid file or the ephemeris files cannot be read.
    """
    return _coverage(generator, ephemeris, float(t), float(c), int(points), int(seed), bool(exact))


def read_table(path):
    """The density-of-covering table at path (DoC_DL%D_N%N.txt).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The table: the heading TABLE_HEADING, then one row "covariance
        density" per covariance.

    Returns
    -------
    covariances : numpy.ndarray
        float64, one per row, each the nearest double to its text.
    densities : numpy.ndarray
        float64, the density of covering of each row (lattice covering radius
        taken as exactly sqrt(1 - C) in search coordinates).

    Raises
    ------
    OSError
        When the file cannot be opened or read, or is not a regular file
        (nothing else is opened: a named pipe would block).
    ValueError
        '<path>: the first line is not "Covariance, Density of covering"',
        "<path>: line <n> holds <m> numbers, a table row 2", "<path>: line
        <n> holds a text that is not a number".

    Examples
    --------
    >>> c, d = covergrid.read_table("out/DoC_DL344656_N19.txt")
    """
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if os.path.exists(name) and not os.path.isfile(name):
        raise OSError(_shown(f"{name}: is not a regular file, not a density-of-covering table"))
    with open(name, encoding="ascii", errors="replace") as f:
        lines = f.read().split("\n")
    if lines[0].rstrip("\r") != TABLE_HEADING:
        raise ValueError(_shown(f'{name}: the first line is not "{TABLE_HEADING}"'))
    covariances, densities = [], []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != 2:
            raise ValueError(_shown(f"{name}: line {number} holds {len(fields)} numbers, a table row 2"))
        try:
            c, d = float(fields[0]), float(fields[1])
        except ValueError:
            raise ValueError(_shown(f"{name}: line {number} holds a text that is not a number")) from None
        covariances.append(c)
        densities.append(d)
    return np.array(covariances, dtype=np.float64), np.array(densities, dtype=np.float64)
