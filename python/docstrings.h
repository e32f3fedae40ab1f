/*
 * Keeps the help text of every public name of the Python module as a compile-time C string,
 * gathered in one namespace so that a binding can refer to it by name. Each text is a raw string
 * literal delimited by doc. Quotes, backslashes and parentheses inside it need no escaping, and
 * the text starts right after the opening parenthesis, so its first line is the one-line summary.
 * The three certification texts share their Parameters and Raises bodies through two macros. These
 * are spliced between raw pieces by adjacent-literal concatenation and undefined after use. The
 * quoted error messages are plain text that the compiler ties to nothing, so they only ever change
 * by hand.
 */
#pragma once
// The help texts of the module covergrid._core, in the NumPy convention
// (Parameters, Returns, Raises, Examples), kept apart from the bindings so
// that a binding stays one line. Each text names the coordinates and units of
// what goes in and out, the file it mirrors, and the exceptions with their
// messages. tests/python/test_docstrings.py checks that every public name has
// its sections.
//
// The two coordinate systems met below:
// - lattice coordinates: Euclidean, the covering lattice scaled so that its
//   covering radius is at most 1, whatever the covariance;
// - search coordinates: the four search parameters (frequency, frequency
//   derivative, two sky parameters), measured with the reduced Fisher matrix
//   F: the squared Fisher length p*F*p^T of an offset p is, to second order,
//   the loss of covariance (1 - match) it causes. A grid at covariance C has
//   covering radius sqrt(1 - C) there; with F = L*L^T its generator is
//   sqrt(1 - C) * G * L^-1 for the lattice generator G.
namespace covergrid::doc {

// Declared inline constexpr, so every translation unit that includes the header sees a single
// constant object and no separate definition is needed at link time. The summary line, a blank
// line and then the body form the layout that every later text repeats.
inline constexpr const char* module = R"doc(The covergrid core: covering lattices, grids from ephemerides, certification.

Lattice coordinates are Euclidean with covering radius at most 1; search
coordinates are the four search parameters measured with the reduced Fisher
matrix, in which a grid at covariance C has covering radius sqrt(1 - C).
)doc";

// Worked through R for the example arguments: 2*pi*1000 / 2**20 is about 0.005992, and sqrt(1 -
// 0.75) * 2*sqrt(3) is about 1.7321, so R is about 0.003460. A row-0 vector that short packs the
// lattice tightly along axis 0, which is why the example's density of covering is near 722. Inside
// the raw string the \n of the quoted message is two literal characters.
inline constexpr const char* latticeGenerator = R"doc(The covering-lattice generator for covariance c, data length n and
Fourier-transform length 2**k, in lattice coordinates.

"standard": A4* scaled to covering radius 1 and compressed along axis 0 so
that the lattice vector put there is one Fourier bin long: row 0 is
(R, ~0, ~0, ~0) with R = (2*pi*n / 2**k) / (sqrt(1 - c) * 2*sqrt(3)); the
covering radius stays at most 1. "thin": the same row 0, bit for bit, in a
lattice refitted so that its exact covering radius is 1 (just below, for the
12-digit rounding of the files) and made thinner locally (Lattice=Thin of
grid.ini). This is the G of a density-of-covering table row and, carried
into search coordinates, of a grid file.

Parameters
----------
c : float
    Covariance (minimal match), in [0, 1).
n : int
    Data length (the run's sample count N, or SetDataLength), 1 to 2**32 - 1.
k : int
    Exponent of the Fourier-transform length 2**k (NfftExpLength), below 32;
    2**k must be at least n.
lattice : {"standard", "thin"}, optional
    The lattice kind, "standard" by default.
dimension : int, optional
    The lattice's dimension n, 2 to 6 (4 by default): A_n* at covering
    radius 1 fitted to the Fourier bin the same way, for directed searches
    and more spin-downs (Ephemeris.dimension); "thin" in any of them.

Returns
-------
numpy.ndarray
    n x n float64, one lattice basis vector per row; row 0 is the Fourier-bin
    vector (R, then residues below 1e-12).

Raises
------
ValueError
    "Length of Fourier transform need to be equal\nor longer than  data
    length.\n" when 2**k < n; "the covariance must lie in [0, 1)"; "the data
    length must lie from 1 to 4294967295"; "the exponent must lie from 0 to
    4294967295"; "NfftExpLength too large: 2^<k> does not fit in 32 bits" for
    k >= 32; "Covariance too close to 1 for the lattice search: <c>" when the
    search for the vector would be too large; 'lattice must be "standard" or
    "thin", not "<lattice>"'.

Examples
--------
>>> g = covergrid.lattice_generator(0.75, 1000, 20)
>>> covergrid.density_of_covering(0.75, 1000, 20)   # |pi**2 / (2 det g)|
721.7227656283625
)doc";
// The two examples differ only in n. With n = 2**20 and k = 20 one Fourier bin is 2*pi, so R is
// 2*pi / 1.7321, about 3.628, and the density falls to 1.8850, close to the four-dimensional
// optimum of about 1.7655. With n = 1000 and the same k it is about 722, because the short row 0
// forces many more spheres over each point.
inline constexpr const char* densityOfCovering = R"doc(The density of covering of lattice_generator(c, n, k, lattice, dimension): V_n / |det G|.

The average number of covering spheres over a point, taking the covering
radius as exactly 1 in lattice coordinates (sqrt(1 - c) in search
coordinates); the optimum, A4* itself, is A4_STAR_THICKNESS. This is the
second number of a row of the density-of-covering table (DoC_DL%D_N%N.txt)
and the first number of a grid file (with n the sample count). For "thin"
it is the lattice's true thickness, never above "standard"'s.

Parameters
----------
c : float
    Covariance (minimal match), in [0, 1).
n : int
    Data length, 1 to 2**32 - 1.
k : int
    Exponent of the Fourier-transform length 2**k, with 2**k >= n.
lattice : {"standard", "thin"}, optional
    As for lattice_generator.
dimension : int, optional
    As for lattice_generator: 2 to 6, 4 by default (V_4 = pi**2 / 2).

Returns
-------
float
    The density of covering; for "standard" at least A_n*'s
    (A4_STAR_THICKNESS in four dimensions).

Raises
------
ValueError
    As lattice_generator.

Examples
--------
>>> covergrid.density_of_covering(0.75, 2**20, 20)
1.8849555921538754
)doc";
// The two terms of the max cross where 1.7241/length equals 2*pi**2/(5*sqrt 5), about 1.7655, that
// is at a length of about 0.977. Longer vectors allow the A4* optimum, and shorter ones are
// bounded by the stacked three-dimensional covering. For the row 0 of about 0.003460 (c = 0.75, n
// = 1000, k = 20) the bound is about 498, below the 722 the standard lattice reaches. For a row 0
// of about 3.63 it is the optimum.
inline constexpr const char* densityBound = R"doc(The least density of covering of any lattice that covers with radius 1
and contains a vector of the given length.

Parameters
----------
length : float
    The vector's length in covering radii (for a grid, the Fourier-bin
    vector: row 0 of lattice_generator).

Returns
-------
float
    max(2 pi**2/(5 sqrt 5), 1.7241/length): the optimum A4*, or a
    three-dimensional covering (A3*) stacked at that spacing.

Raises
------
ValueError
    "the length must be a positive finite number".
)doc";

// Each record is 24 bytes, three 8-byte doubles, so the example's 344656 samples come from an ssb
// file of 8271744 bytes. The limit of 4294967295 records is the largest count that fits in 32
// unsigned bits. The same bound appears as the data-length range of lattice_generator.
inline constexpr const char* ephemeris = R"doc(The three ephemeris files of a run, read as covergrid reads them.

The files are headerless records of three little-endian doubles (x, y, z),
positions in units of c*dt. The sample count is that of ssb; det is read
beside it, of det_ssb only the obliquity is used. They are reduced at once
to the nine time moments, from which every Fisher matrix and grid follows.

Parameters
----------
ssb : str or os.PathLike
    Earth's centre relative to the solar-system barycentre (PathSSB).
det : str or os.PathLike
    The detector relative to the Earth's centre (PathDet), at least as many
    records as ssb.
det_ssb : str or os.PathLike
    The detector relative to the barycentre (PathDetSSB): supplies the
    obliquity of the ecliptic.

Raises
------
OSError
    "Can not find: <path>" when a file does not exist or is not a regular
    file; "Can't read: <path>" when the obliquity cannot be read from det_ssb.
RuntimeError
    "Ephemeris file too short: <path>" when det holds fewer records than ssb;
    "Ephemeris file too large: <path>" beyond 4294967295 records.
ValueError
    "To short data input." for fewer than 5 samples; "an ephemeris path must
    not contain a settings key followed by "="".

Examples
--------
>>> e = covergrid.Ephemeris("ephemeris/earth_ssb.bin", "ephemeris/detector_earth.bin",
...                         "ephemeris/detector_ssb.bin")
>>> e.sample_count
344656
)doc";

// Worked through the dimension rule: "allsky" with the default one spin-down gives n = 4, the 4x4
// matrices of the other examples. "directed" with three spin-downs also gives 4, and "allsky" with
// three gives the largest, 6. So the shape of everything fisher, grid and the certification
// functions exchange depends on these two arguments.
inline constexpr const char* ephemerisInit = R"doc(Reads the three ephemeris files (see the class).

Parameters
----------
ssb : str or os.PathLike
    PathSSB: Earth's centre relative to the barycentre.
det : str or os.PathLike
    PathDet: the detector relative to the Earth's centre.
det_ssb : str or os.PathLike
    PathDetSSB: the detector relative to the barycentre (the obliquity).
search : {"allsky", "directed"}, optional
    As the Search key: "allsky" (default) searches frequency, spin-downs and
    the two sky parameters; "directed" frequency and spin-downs only.
spindowns : int, optional
    As the Spindowns key: 1 (default), 2 or 3. fisher and grid then give
    n x n matrices, n = dimension, and exact_covariance takes offsets of n
    numbers; worst_covariance and coverage take n x n generators, and grid's
    covering="exact" and coverage below 1 design in the family.

Returns
-------
None

Raises
------
OSError
    "Can not find: <path>", "Can't read: <path>".
RuntimeError
    "Ephemeris file too short: <path>", "Ephemeris file too large: <path>".
ValueError
    "To short data input." for fewer than 5 samples.
)doc";

// A worked cost: at 32 nodes a stretch, a fit split into 10 stretches sums over 320 nodes. A run
// of 3000 samples, below the 4096 threshold, gives (3000, 0), so the sum runs over every sample.
inline constexpr const char* exactNodes = R"doc(The nodes the exact covariance sums over, and the stretches they come from.

The series are fitted a stretch of samples at a time (Legendre polynomials,
to 1e-13 of their largest value or to the samples' own noise), and the exact
covariance is the Gauss-Legendre sum over 32 nodes a stretch: the node count
sets its cost. Reads the series on first use, as exact_covariance does.

Returns
-------
tuple of int
    (nodes, stretches): stretches is 0 when the samples are kept whole
    (fewer than 4096 samples), and nodes is then N.
)doc";

// The figures rise with n, from 1.2092 at n = 2 to 2.5511 at n = 6, so a family with more
// parameters pays more templates per unit volume even before the Fourier-bin compression. The n =
// 4 figure is the same 2*pi**2/(5*sqrt 5) that opens the max of density_bound.
inline constexpr const char* optimalDensity = R"doc(The density of covering of A_n*, the thinnest lattice covering known in n dimensions.

The lattice the grids of n parameters start from, before the compression
along the Fourier bin: 1.2092, 1.4635, 1.7655, 2.1243, 2.5511 for n = 2 .. 6
(A4_STAR_THICKNESS for n = 4, to rounding).

Parameters
----------
dimension : int
    n, 2 to 6.

Returns
-------
float
    V_n / det of A_n* at covering radius 1.

Raises
------
ValueError
    "dimension must lie from 2 to 6".
)doc";

// Case by case, "directed" with 1, 2 or 3 spin-downs gives 2, 3 or 4, and "allsky" gives 4, 5 or
// 6. This is where the range 2 to 6 quoted by the other texts comes from; n = 4 is reached both
// ways.
inline constexpr const char* dimension = R"doc(The number n of search parameters of this Ephemeris's family.

1 + spindowns for "directed", 3 + spindowns for "allsky": the order of the
matrices fisher and grid give.

Returns
-------
int
    n, 2 to 6.
)doc";

// In the table name of table_file_name's example, DoC_DL344656_N19.txt, the sample count 344656 of
// the Ephemeris example stands where the pattern has %D.
inline constexpr const char* sampleCount = R"doc(The sample count N: the whole records of the ssb file.

N is the data length of the run's grids and of its table
(DoC_DL<N>_N%N.txt).

Returns
-------
int
    N, at least 5.
)doc";

// The moments do not involve the initial time: t of the integrals is the normalised observation
// time. The initial time enters only later, in fisher, through (t + x), so one set of nine numbers
// serves every initial time of a sweep.
inline constexpr const char* moments = R"doc(The nine time moments the Fisher matrices are made of.

m0..m8 = integrals over the normalised observation time t in [-1/2, 1/2]
(Simpson's rule over the N samples) of Y, X, tY, tX, t**2 Y, t**2 X, Y**2,
YX, X**2, where Y and X are the two projections of the detector's position
(in units of c*dt) that the sky parameters multiply.

Returns
-------
numpy.ndarray
    9 float64 values, m0 to m8.
)doc";

// Rows and columns follow the order of the function list. All-sky with two spin-downs gives t, (t
// + x)**2, (t + x)**3, Y, X, a 5x5 matrix, while directed with one spin-down keeps only t and (t +
// x)**2, a 2x2 matrix. The example compares 16 numbers, which fields_text turns into 272
// characters.
inline constexpr const char* fisher = R"doc(The reduced Fisher matrix F for initial time t, in search coordinates.

The covariances over the normalised observation time of the four functions
the phase depends on linearly: t, (t + x)**2 with x the initial time, Y and
X (for other families: t, (t + x)**2 .. (t + x)**(s+1), then Y and X
unless directed). Squared Fisher lengths p*F*p^T of parameter offsets p are
losses of covariance. The numbers of the Fisher file fisher_IT%I.txt, before
they are printed to 12 digits.

Parameters
----------
t : float
    Initial time, in units of the observation time (InitialTimeMin to
    InitialTimeMax of a run).

Returns
-------
numpy.ndarray
    n x n float64 (4x4 by default), symmetric; not checked to be positive
    definite (a large t makes the first two coordinates nearly dependent).

Raises
------
TypeError
    When t is not a number.

Examples
--------
>>> f = e.fisher(0.0)
>>> covergrid.fields_text(f.ravel()) == open("out/fisher_IT+0.0.txt").read()
True
)doc";

inline constexpr const char* grid = R"doc(The grid for covariance c and initial time t: the numbers of a grid file.

The lattice generator G = lattice_generator(c, sample_count, k) carried into
search coordinates: sqrt(1 - c) * G * L^-1 with F = fisher(t) = L*L^T, so
that the grid's covering radius in the Fisher metric is sqrt(1 - c) (at
most). Row 0 lies along the frequency axis and is one Fourier bin,
2*pi*N / 2**k, long. The 1 + n*n numbers of grid_Co%C_IT%I_N%N.txt (17 by
default) before they are printed to 12 digits.

Parameters
----------
c : float
    Covariance (minimal match), below 1.
t : float
    Initial time, in units of the observation time.
k : int
    Exponent of the Fourier-transform length 2**k, 2**k >= sample_count.
chop : bool, optional
    As Chop=True: each of the 17 values below 1e-12 in magnitude becomes 0.
lattice : {"standard", "thin"}, optional
    As the Lattice key: G from lattice_generator(..., lattice).
covering : {"metric", "exact"}, optional
    As the Covering key: "exact" designs the grid to the exact covariance of
    the phase model (the lattice for its own C' <= c; reads the series of the
    ephemeris once, as exact_covariance does).
coverage : float, optional
    As the Coverage key, 0 < coverage <= 1: below 1 the grid keeps covariance
    c over that share of its cell (in the phase model with covering="exact",
    in the Fisher approximation otherwise), built for its own C' <= c.

Returns
-------
density : float
    The density of covering of G (the file's first number); for a grid built
    for C' (covering="exact" or coverage below 1), measured against c, as
    the run writes it.
generator : numpy.ndarray
    n x n float64, one grid vector per row, in search coordinates. F is not
    checked: where it is not positive definite the entries are NaN (a run
    stops there with "Fisher matrix not positive definite at initial time
    <t>").

Raises
------
ValueError
    "Length of Fourier transform need to be equal\nor longer than  data
    length.\n" when 2**k < sample_count; "the covariance must lie in
    [0, 1)"; "InitialTimeMin is not a finite number: <t>"; "Covariance too
    close to 1 for the lattice search: <c>"; "the exponent must lie from 0 to
    2147483647"; "NfftExpLength too large: 2^<k> does not fit in 32 bits";
    'lattice must be "standard" or "thin", not "<text>"'; 'covering must be
    "metric" or "exact", not "<text>"'; "coverage must be above 0 and at
    most 1".

Examples
--------
>>> density, g = e.grid(0.75, 0.0, 19)
>>> covergrid.fields_text([density, *g.ravel()]) == open("out/grid_Co0.75_IT+0.0_N19.txt").read()
True
)doc";

// The three certification functions share their arguments and errors.
#define COVERGRID_CERTIFY_ARGUMENTS                                                      \
  "generator : array_like or str or os.PathLike\n"                                       \
  "    The grid generator P in search coordinates, one grid vector per row (n x n,\n"   \
  "    4x4 for the all-sky family with one spin-down), or the path of a grid\n"         \
  "    file (its last n² numbers).\n"                                                  \
  "fisher : array_like or str or os.PathLike\n"                                          \
  "    The Fisher matrix F of the same initial time (n x n, symmetric positive\n"       \
  "    definite), or the path of a Fisher file.\n"
// These are ordinary string literals, unlike the raw pieces around them. Inner quotes are escaped
// as \" and every line ends with an explicit \n, the last one included, so whatever raw piece
// follows starts on a new line. Both macros exist only from here to the #undef lines, so files
// that include this header never see them.
#define COVERGRID_CERTIFY_RAISES                                                         \
  "ValueError\n"                                                                         \
  "    \"the grid generator must be a 4x4 matrix ...\" (n x n, n from 2 to 6,\n"      \
  "    for other search families), the same for \"the Fisher matrix\", whose\n"      \
  "    size must be the generator's; \"the Fisher matrix is not symmetric\",\n"       \
  "    \"the Fisher matrix is not positive definite\", \"the grid generator is\n"       \
  "    singular: its rows do not span four dimensions\"; for a file, \"<path>: a\n"     \
  "    grid file holds 1 + n² numbers ..., this one <n>\" and the like.\n"             \
  "OSError\n"                                                                            \
  "    \"<path>: cannot be read\" for a file that is missing or unreadable.\n"          \
  "RuntimeError\n"                                                                       \
  "    \"the grid generator is too badly conditioned: its Voronoi cell cannot be\n"     \
  "    resolved\" for a lattice compressed too far along one vector.\n"

// Built by adjacent-literal concatenation: the first raw piece ends with the Parameters underline
// and a newline, the macro adds the generator and fisher entries, and the next piece starts
// directly with covariance, so the three read as one list. The piece after the Raises macro begins
// with four blanks to continue its indented text. Worked: rho = 0.4934 at C = 0.75 gives a ratio
// of 0.2434 / 0.25, about 0.974, below 1 + tolerance. With digits = 12 each number may move by
// about 5e-12 of its size.
inline constexpr const char* certify =
    R"doc(Certifies a grid: its exact covering radius in the Fisher metric, as covergrid-certify computes it.

With L the Cholesky factor of F, the rows of Y = P*L are the grid vectors in
coordinates where the Fisher distance is Euclidean; the covering radius rho
is the largest vertex norm of the lattice's Voronoi cell, not a sampled
mismatch. Certified means rho**2 <= (1 - covariance) * (1 + tolerance): every
point of the search space keeps covariance C or better. The tolerance bounds
how far rho**2 can move when every number moves by half a unit in its last
of `digits` significant digits (the files' 12-digit rounding), plus 1e-12;
above 1% no verdict is given. Paths are read as covergrid-certify reads them,
so the figures are the tool's own; arrays give those of the grid before its
numbers were printed (pass digits=16 for them).

Parameters
----------
)doc" COVERGRID_CERTIFY_ARGUMENTS R"doc(covariance : float, optional
    The covariance C to certify against, 0 <= C < 1; None measures only.
digits : int, optional
    Significant digits the numbers were rounded to: 12 for files (default),
    16 for matrices held in memory; 1 to 17.

Returns
-------
dict
    "covering_radius" (rho), "covering_radius2", "thickness" ((pi**2/2) *
    rho**4 / |det Y|: the true density of covering), "determinant" (|det Y|,
    the Fisher volume per grid point), "deep_hole" (a point at distance rho
    from every grid point, as coefficients of the rows of P in [0, 1)),
    "relevant_pairs", "vertices", "cell_volume", "volume_mismatch",
    "cell_complete", "fisher_conditioning", "tolerance", "covariance" and
    "ratio" (rho**2 / (1 - C); None without a covariance), "verdict" (one of
    "certified", "not covering", "undetermined", "cell incomplete",
    "measured") and "certified" (bool).

Raises
------
)doc" COVERGRID_CERTIFY_RAISES R"doc(    Also ValueError "the covariance must lie in [0, 1)" and "digits must lie
    from 1 to 17".

Examples
--------
>>> c = covergrid.certify("out/grid_Co0.75_IT+0.0_N19.txt", "out/fisher_IT+0.0.txt", 0.75)
>>> c["verdict"], c["ratio"] <= 1 + c["tolerance"]
('certified', True)
)doc";

inline constexpr const char* coveringRadius =
    R"doc(The exact covering radius rho of the grid in the Fisher metric: certify(...)["covering_radius"].

The largest Fisher distance from any point of the search space to its
nearest grid point. A grid designed for covariance C has rho <= sqrt(1 - C);
the grids of covergrid often lie below it (their lattice is compressed along
the frequency axis).

Parameters
----------
)doc" COVERGRID_CERTIFY_ARGUMENTS R"doc(
Returns
-------
float
    rho, in Fisher-distance units (the square root of a loss of covariance).

Raises
------
)doc" COVERGRID_CERTIFY_RAISES R"doc(
Examples
--------
>>> covergrid.covering_radius(g, f), (1 - 0.75) ** 0.5
(0.493402517727406, 0.5)
)doc";

// The reported and true figures differ by the factor (rho / sqrt(1 - C))**4. For rho = 0.4934 at C
// = 0.75 that is 0.9868**4, about 0.948, which is why this figure is the lower of the two for a
// grid whose radius falls below its design.
inline constexpr const char* thickness =
    R"doc(The grid's true thickness, (pi**2/2) * rho**4 / |det Y|: certify(...)["thickness"].

The average number of covering spheres of the exact radius rho over a point
(templates per unit Fisher volume, relative to one sphere). A grid file's
first number, the reported density of covering, takes rho = sqrt(1 - C);
this one uses the exact rho and so is often lower. Never below
A4_STAR_THICKNESS.

Parameters
----------
)doc" COVERGRID_CERTIFY_ARGUMENTS R"doc(
Returns
-------
float
    The thickness, dimensionless.

Raises
------
)doc" COVERGRID_CERTIFY_RAISES R"doc(
Examples
--------
>>> covergrid.thickness(g, f)
1.8574366712055919
)doc";

#undef COVERGRID_CERTIFY_ARGUMENTS
#undef COVERGRID_CERTIFY_RAISES

// The dimension comes from the count alone. 5 numbers give n = 2, 17 give 4 and 37 give 6, while a
// count such as 16 fits no 1 + n² and is refused with that count in the message. Read back from a
// 12-digit text, a number is the nearest double to that text, not the value it had before
// printing.
inline constexpr const char* readGrid = R"doc(The numbers of a grid file (grid_Co%C_IT%I_N%N.txt).

Parameters
----------
path : str or os.PathLike
    The grid file: 1 + n² numbers separated by white space (17 for four
    parameters).

Returns
-------
density : float
    The density of covering (the first number).
generator : numpy.ndarray
    n x n float64 (n from the count of numbers), the grid generator in
    search coordinates, one grid vector per row. Each number is the nearest double to its text (as float()).

Raises
------
OSError
    "<path>: cannot be read".
ValueError
    "<path>: a grid file holds 1 + n² numbers (17 for four parameters; ...),
    this one <n>", or a message naming
    a text that is not a finite number.
)doc";

// The counts map as n²: 4, 9, 16, 25 or 36 numbers for n = 2 to 6. A 17-number grid file passed
// here is therefore refused by its count rather than read as a 4x4 matrix.
inline constexpr const char* readFisher = R"doc(The Fisher matrix of a Fisher file (fisher_IT%I.txt), in search coordinates.

Parameters
----------
path : str or os.PathLike
    The Fisher file: n² numbers separated by white space (16 for four
    parameters).

Returns
-------
numpy.ndarray
    n x n float64, row by row as in the file, each number the nearest
    double to its text.

Raises
------
OSError
    "<path>: cannot be read".
ValueError
    "<path>: a Fisher file holds n² numbers (16 for four parameters; ...),
    this one <n>", or a message
    naming a text that is not a finite number.
)doc";

// Reading starts at the first line holding the section name, so keys above it are not read. A
// refused value is replaced rather than raised, so the dict shows what a run would use, which can
// differ from the file's text. The absent paths and misspelt design keys listed below are the
// cases that raise instead.
inline constexpr const char* settings = R"doc(The values a run would use from a settings file, by key name.

Read as covergrid reads grid.ini: from the first line holding
"[Grid.Settings]", defaults put in and refused values replaced.

Parameters
----------
path : str or os.PathLike
    The settings file (a grid.ini).

Returns
-------
dict
    Key name to value: float for CovarianceMin to InitialTimeStep, int for
    NfftExpLength and SetDataLength, bool for the switches (SaveGrid ...
    SayHello), float for Coverage, int for Spindowns, str for the paths,
    patterns, Search and the other texts.

Raises
------
OSError
    "Can't open file: <path>".
RuntimeError
    "Can't find PathSSB" (and PathDet, PathDetSSB), "Can't open PathSave"
    when a required path is absent or empty; the messages of a misspelt
    design key such as "Covering must be Metric or Exact, not "exact"".
)doc";

// The 1e-12 widening is there because the fifth sum, 0.9000000000000001, lies above the maximum
// 0.9 and would otherwise be dropped. Because each value is built on the previous one, rounding
// accumulates along the sweep. A step so small that adding it leaves a value unchanged could never
// reach the maximum, which is what the step-too-small error reports.
inline constexpr const char* sweep = R"doc(The values a run steps through: start, start + step, ... up to maximum + 1e-12.

Each value is the previous one plus step, as a run adds them, so the values
are not the decimal ones: from 0.70 in steps of 0.05 the fourth is
0.8500000000000001. These are the covariances or initial times for which a
run writes its files.

Parameters
----------
start : float
    The first value (CovarianceMin, InitialTimeMin).
maximum : float
    The last value, widened by 1e-12 (CovarianceMax, InitialTimeMax).
step : float
    The step, above 0 (CovarianceStep, InitialTimeStep).

Returns
-------
list of float

Raises
------
ValueError
    "the step must be above 0".
RuntimeError
    "step too small: adding it no longer changes <value>"; "start is not a
    finite number: <value>" or "maximum is not a finite number: <value>".

Examples
--------
>>> covergrid.sweep(0.7, 0.9, 0.05)
[0.7, 0.75, 0.8, 0.8500000000000001, 0.9000000000000001]
)doc";

// In the example the covariance 0.7 appears as 0.70 and the initial time 0.0 as +0.0. These are
// the same texts match_pattern recovers from that name, and the %N field reads 19, the exponent of
// the grid example.
inline constexpr const char* gridFileName = R"doc(The name a run gives the grid file of covariance c and initial time t.

FilePatternGrid of the settings with %C, %I, %N and %D replaced as a run
replaces them (numbers cut to the lengths of the steps' texts).

Parameters
----------
settings : str or os.PathLike
    The settings file (a grid.ini).
c : float
    The covariance, a value of the run's covariance sweep.
t : float
    The initial time, a value of its initial-time sweep.

Returns
-------
str
    The file name, without the PathSave folder.

Raises
------
OSError
    "Can't open file: <path>".
RuntimeError
    The settings' messages, as settings() raises them.

Examples
--------
>>> covergrid.grid_file_name("grid.ini", 0.7, 0.0)
'grid_Co0.70_IT+0.0_N19.txt'
)doc";

// The Fisher pattern has no %C, so at a given initial time the name is the same for every
// covariance of the sweep. The example's +0.0 is the same initial-time text as in the grid name.
inline constexpr const char* fisherFileName = R"doc(The name a run gives the Fisher file of initial time t (FilePatternFM).

Parameters
----------
settings : str or os.PathLike
    The settings file (a grid.ini).
t : float
    The initial time, a value of the run's initial-time sweep.

Returns
-------
str
    The file name, without the PathSave folder.

Raises
------
OSError
    "Can't open file: <path>".
RuntimeError
    The settings' messages, as settings() raises them.

Examples
--------
>>> covergrid.fisher_file_name("grid.ini", 0.0)
'fisher_IT+0.0.txt'
)doc";

// The accepted range starts at 0, so a data length that lattice_generator refuses (it needs at
// least 1) can still be given a name. In the example 344656 takes the place of %D and 19 that of
// %N.
inline constexpr const char* tableFileName = R"doc(The name a run gives its density-of-covering table (FilePatternDoC).

Parameters
----------
settings : str or os.PathLike
    The settings file (a grid.ini).
n : int
    The data length: the sample count in a grid run, SetDataLength in a
    table run; 0 to 2**32 - 1.

Returns
-------
str
    The file name, without the PathSave folder.

Raises
------
OSError
    "Can't open file: <path>".
ValueError
    "the data length must lie from 0 to 4294967295".
RuntimeError
    The settings' messages, as settings() raises them.

Examples
--------
>>> covergrid.table_file_name("grid.ini", 344656)
'DoC_DL344656_N19.txt'
)doc";

// Every field is 17 characters, 16 of padded number plus one blank, so the 17 grid numbers give
// 289 characters and the 16 Fisher numbers give 272. In the example, '1' is followed by 15 padding
// blanks and the separator, and the text ends with that blank, not a line feed.
inline constexpr const char* fieldsText = R"doc(The text of a grid or Fisher file holding these numbers.

Each number with 12 significant digits in general notation, padded with
blanks to 16 characters and followed by one blank; no line feed. Of the
17 numbers of Ephemeris.grid it gives the grid file, of the 16 of
Ephemeris.fisher the Fisher file, byte for byte.

Parameters
----------
values : sequence of float

Returns
-------
str

Raises
------
TypeError
    When values is not a sequence of numbers.

Examples
--------
>>> covergrid.fields_text([1.0, 2.5])
'1                2.5              '
)doc";

// Since each placeholder stands for any text, the fixed parts between them decide the split: in
// the example "_IT" ends %C and "_N" ends %I, giving 0.70, +0.0 and 19. %D, absent from that
// pattern, is absent from the dict.
inline constexpr const char* matchPattern = R"doc(The placeholder texts of a file name written with a name pattern.

Parameters
----------
pattern : str
    A name pattern such as FilePatternGrid, with %C, %I, %N and %D standing
    for any text.
name : str
    A file name.

Returns
-------
dict or None
    Placeholder to the text it stands for in name, or None when name does
    not fit the pattern.

Raises
------
TypeError
    When pattern or name is not a str.

Examples
--------
>>> covergrid.match_pattern("grid_Co%C_IT%I_N%N.txt", "grid_Co0.70_IT+0.0_N19.txt")
{'%C': '0.70', '%I': '+0.0', '%N': '19'}
)doc";

}  // namespace covergrid::doc
