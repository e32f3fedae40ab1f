"""covergrid from Python: the same C++ core as the covergrid executable.

Lattices and grids
    lattice_generator(c, n, k, lattice="standard") -> 4x4 array: the
        covering-lattice generator for covariance c, data length n, Fourier
        length 2**k; lattice="thin" refits it to covering radius 1
    density_of_covering(c, n, k, lattice="standard") -> float: its density
        of covering (a table row)
    density_bound(length) -> float: the least density of covering of a
        lattice that covers with radius 1 and holds a vector of that length
    Ephemeris(ssb, det, det_ssb) : the three ephemeris files, read as a run reads them
        .sample_count, .moments (9 values), .fisher(t) -> 4x4,
        .grid(c, t, k, chop=False) -> (density, 4x4 generator in search coordinates)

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
    density_bound,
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

__all__ = [
    "A4_STAR_THICKNESS",
    "Ephemeris",
    "TABLE_HEADING",
    "__version__",
    "certify",
    "covering_radius",
    "density_bound",
    "density_of_covering",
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
