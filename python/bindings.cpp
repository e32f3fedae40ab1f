// covergrid._core: the grid computation and the certification core as a
// Python module. Every number comes from the functions the executables call;
// matrices travel as 4x4 float64 NumPy arrays, row by row as in the files.
// The interpreter lock is released while the core computes or reads files.
//
// Exceptions keep the core's message texts: domain errors (and malformed
// numbers) become ValueError, failures to find, open, read or write a file
// OSError, everything else RuntimeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/Run.h"
#include "config/FileNaming.h"
#include "config/PrintableText.h"
#include "config/ResultFile.h"
#include "config/Settings.h"
#include "config/Sweep.h"
#include "ephemeris/CoverageDesign.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/Read.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "lattice/ThinLattice.h"
#include "tools/certify/Certify.h"
#include "tools/certify/GridFiles.h"
#include "docstrings.h"

namespace py = pybind11;
using namespace covergrid;

namespace {

// A failure to reach a file, raised as OSError with the core's message.
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The core's runtime errors about files begin with these texts.
bool isFileFailure(std::string_view message) {
  // Checked before the prefixes: this exact text also begins with "Can't open", so without this
  // line a missing PathSave setting would surface as OSError instead of RuntimeError.
  if (message == "Can't open PathSave") return false;  // an empty setting, not a file
  // A message shorter than a prefix makes substr return the whole message, which then simply fails
  // to match. For example, "Can't read: grid.ini" matches "Can't read: " and becomes an OSError,
  // while "Can't" alone matches nothing.
  for (std::string_view prefix : {"Can not find: ", "Can't open", "Can't write: ", "Can't read: "})
    if (message.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// The message as Python text, never empty: control characters and bytes
// that are not UTF-8 (from a path or a file) escaped, line feeds kept.
void setError(PyObject* type, const char* message) {
  // The core's message is escaped first, so paths with control characters or invalid bytes still
  // give readable text. The "replace" decoding below then cannot fail on the bytes themselves.
  const std::string text = printableLines(message);
  PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // If decoding still yields no object, a fixed text is set so that Python always sees an
  // exception of the intended type.
  if (!value) {
    PyErr_SetString(type, "(no message)");
    return;
  }
  // PyErr_SetObject takes its own reference to the value, so the local reference is released right
  // after.
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

// Catch order matters. FileFailure and std::filesystem::filesystem_error both derive from
// std::runtime_error, so they must be caught before it or they would be sorted by message prefix
// instead. The std::logic_error family at the end does not overlap with them. An exception that
// matches no clause leaves this function, and pybind11 then passes it to its next translator.
void translateException(std::exception_ptr p) {
  try {
    // A null pointer sets no error at all.
    if (p) std::rethrow_exception(p);
  } catch (const FileFailure& e) {
    setError(PyExc_OSError, e.what());
  } catch (const MalformedInput& e) {
    setError(PyExc_ValueError, e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    setError(PyExc_OSError, e.what());
  } catch (const std::runtime_error& e) {
    setError(isFileFailure(e.what()) ? PyExc_OSError : PyExc_RuntimeError, e.what());
  } catch (const std::domain_error& e) {
    setError(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    setError(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    setError(PyExc_ValueError, e.what());
  }
}

// str or os.PathLike (as os.fspath gives it), unchanged: the core names the
// path in its messages exactly as written.
std::string pathText(py::handle path) {
  // os.fspath accepts str, bytes or os.PathLike and raises TypeError for anything else. The result
  // is taken as raw text with no normalisation.
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

bool isPath(py::handle h) {
  return py::isinstance<py::str>(h) || py::isinstance<py::bytes>(h) ||
         py::isinstance(h, py::module_::import("os").attr("PathLike"));
}

// The core's file readers report a file they cannot reach as malformed input;
// here that is an OSError.
template <class Reader>
auto readFile(const std::string& path, Reader&& read) {
  // The reader gets a std::filesystem::path; its result type is whatever the reader returns.
  try {
    return read(std::filesystem::path(path));
  } catch (const MalformedInput& e) {
    // The error_code overload keeps is_regular_file from throwing while a MalformedInput is being
    // handled.
    std::error_code ec;
    // A folder, a missing file or an unreadable file turns into OSError with the reader's text. A
    // file that opens but fails to parse is rethrown unchanged and becomes ValueError.
    if (!std::filesystem::is_regular_file(path, ec) || !std::ifstream(path)) throw FileFailure(e.what());
    throw;
  }
}

// The n x n matrix of the values from offset on (n from their count).
py::array_t<double> matrixArray(const Matrix& m, std::size_t offset = 0) {
  // The order n is found from the count of values after offset. For example, read_grid's 17 values
  // with offset 1 leave 16 values, which gives n = 4.
  const py::ssize_t n = matrixOrder(Matrix(m.begin() + static_cast<std::ptrdiff_t>(offset), m.end()));
  // A new C-ordered float64 array of shape (n, n). The unchecked view skips bounds checks, so n
  // must match the data.
  py::array_t<double> a({n, n});
  auto r = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i)
    for (py::ssize_t j = 0; j < n; ++j) r(i, j) = m[offset + static_cast<std::size_t>(n * i + j)];
  return a;
}

py::array_t<double> vectorArray(const std::vector<double>& v) {
  // A fresh one-dimensional float64 array of the same length, into which the values are copied.
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// An n x n matrix (n from 2 to 6; 4x4 for the default search) from anything
// NumPy reads as one, row by row.
Matrix matrixOf(py::handle h, const std::string& what) {
  // forcecast converts any array-like (lists, integer arrays, non-contiguous views) to a
  // C-contiguous float64 array. On failure ensure returns null with a Python error pending.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(h);
  if (!a) {
    // The pending Python error is cleared so the C++ exception below is the one reported.
    PyErr_Clear();
    throw std::invalid_argument(what + " must be a 4x4 matrix of numbers");
  }
  // Only square matrices of order 2 to 6 pass; a 1-D input or a 3x4 input is rejected here.
  if (a.ndim() != 2 || a.shape(0) != a.shape(1) || a.shape(0) < 2 || a.shape(0) > 6)
    throw std::invalid_argument(what + " must be a 4x4 matrix (n x n, n from 2 to 6, for other search families)");
  // Because the array is C-contiguous, its buffer is already row by row.
  return Matrix(a.data(), a.data() + a.size());
}

// A generator or Fisher matrix given as an array, or as the path of a grid or
// Fisher file read as covergrid-certify reads it (each text to the nearest
// extended value): its n² elements row by row.
std::vector<Extended> generatorOf(py::handle h) {
  // A path is read at full file precision as extended values. An array's doubles are widened
  // exactly instead.
  if (isPath(h)) return readFile(pathText(h), [](const auto& p) { return readGridFile(p).elements; });
  const Matrix m = matrixOf(h, "the grid generator");
  return {m.begin(), m.end()};
}

std::vector<Extended> fisherOf(py::handle h) {
  if (isPath(h)) return readFile(pathText(h), [](const auto& p) { return readFisherElements(p); });
  const Matrix m = matrixOf(h, "the Fisher matrix");
  return {m.begin(), m.end()};
}

// The generator of a grid of the family's n parameters, in doubles.
Matrix generatorIn(py::handle h, const GridShape& shape) {
  // The order must equal the family's dimension. For example, a family of dimension 4 needs 16
  // elements; a 5x5 generator is then rejected even though matrixOf accepts it.
  const std::vector<Extended> g = generatorOf(h);
  const auto n = static_cast<std::size_t>(shape.dimension());
  if (g.size() != n * n)
    throw std::invalid_argument("the grid generator must be a " + std::to_string(n) + "x" + std::to_string(n) +
                                " matrix for the Ephemeris's " + familyText(shape));
  Matrix p(g.size());
  // Each extended element is rounded once to double, the format the coverage and worst-covariance
  // code works in.
  for (std::size_t i = 0; i < g.size(); ++i) p[i] = toDouble(g[i]);
  return p;
}

// The covariance, data length and exponent of a lattice, held to the limits
// of the programs, with their messages.
void requireLatticeArguments(double c, long long n, long long k) {
  requireCovariance(c);
  requireDataLength(static_cast<std::uint64_t>(n));  // a negative n wraps far above the limit
  // A negative exponent is rejected before the cast, which would otherwise wrap it to a huge
  // unsigned value.
  if (k < 0) throw std::invalid_argument("the exponent must lie from 0 to 4294967295");
  requireExponentFits(static_cast<std::uint64_t>(k));
}

// Callers also use this to narrow a value already checked against the program limits, so the cast
// below never truncates.
std::uint32_t unsigned32(long long v, const char* what) {
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument(std::string(what) + " must lie from 0 to 4294967295");
  return static_cast<std::uint32_t>(v);
}

// The lattice computations of the table run: DoC's members, with DoC's
// tolerance. The store only satisfies the settings' required keys.
// The lattice kind of a Python argument: "standard" or "thin".
LatticeKind latticeKind(const std::string& name) {
  if (name == "standard") return LatticeKind::standard;
  if (name == "thin") return LatticeKind::thin;
  // Any other text, including a different spelling of case, is rejected with the given name
  // quoted.
  throw std::invalid_argument("lattice must be \"standard\" or \"thin\", not \"" + name + "\"");
}

// Covering of a Python argument: "metric" (false) or "exact" (true).
bool exactCovering(const std::string& name) {
  if (name == "metric") return false;
  if (name == "exact") return true;
  throw std::invalid_argument("covering must be \"metric\" or \"exact\", not \"" + name + "\"");
}

// The search family of Python arguments: "allsky" or "directed", 1 to 3 spin-downs.
GridShape gridShape(const std::string& search, int spindowns) {
  // Only these two texts are accepted; the directed flag is true only for "directed".
  if (search != "allsky" && search != "directed")
    throw std::invalid_argument("search must be \"allsky\" or \"directed\", not \"" + search + "\"");
  if (spindowns < 1 || spindowns > 3) throw std::invalid_argument("spindowns must be 1, 2 or 3");
  return {search == "directed", spindowns};
}

// A lattice dimension of a Python argument: 2 to 6.
std::uint32_t latticeDimension(int dimension) {
  // Dimensions outside 2 to 6 are refused before any lattice code sees them.
  if (dimension < 2 || dimension > 6) throw std::invalid_argument("dimension must lie from 2 to 6");
  return static_cast<std::uint32_t>(dimension);
}

// A share η of a cell: 0 < η <= 1.
double requireCoverage(double eta) {
  // The comparison is written negated so that NaN, for which both comparisons are false, is also
  // rejected. For example, η = 0 and η = 1.5 fail, and η = 1 passes.
  if (!(eta > 0 && eta <= 1)) throw std::invalid_argument("coverage must be above 0 and at most 1");
  return eta;
}

// Built once, on the first call, by a function-local static (initialisation is thread-safe in
// C++11) and kept until the process exits. All four path keys hold "-", so no file is named.
const DoC& latticeCore() {
  static const DoC doc(std::make_unique<const GridSettings>(
      std::vector<std::string>{"PathSSB=-", "PathDet=-", "PathDetSSB=-", "PathSave=-"}));
  return doc;
}

// Read over three ephemeris files given by path, with the settings store a
// grid.ini naming them would give.
class Ephemeris {
 public:
  Ephemeris(const std::string& ssb, const std::string& det, const std::string& detSsb, const GridShape& shape) {
    // PathSave is set to "." and the three ephemeris paths are taken as given. Search is added
    // only for a directed family, and otherwise left at the store's value.
    std::vector<std::string> lines{"PathSave=.", "PathSSB=" + ssb, "PathDet=" + det, "PathDetSSB=" + detSsb};
    if (shape.directed) lines.push_back("Search=Directed");
    lines.push_back("Spindowns=" + std::to_string(shape.spindowns));
    auto store = std::make_unique<const GridSettings>(lines);
    // A path holding another key's "Name=" text would set that key too.
    if ((*store)[PathSSB].textValue != ssb || (*store)[PathDet].textValue != det ||
        (*store)[PathDetSSB].textValue != detSsb || store->shape() != shape)
      throw std::invalid_argument("an ephemeris path must not contain a settings key followed by \"=\"");
    // Kept for the second reading pass that phase() makes later.
    paths_ = {ssb, det, detSsb};
    // The GIL is released only after every step that touches Python objects. The file reading in
    // Read then runs while other Python threads proceed.
    py::gil_scoped_release unlocked;
    // The settings store is moved into Read, which owns it from here on.
    read_ = std::make_unique<Read>(std::move(store));
  }
  const Read& read() const { return *read_; }
  GridShape shape() const { return read_->settings->shape(); }
  // The series of the exact covariance: read once, on first use, in a second
  // pass over the files (a run reads them only for Covering=Exact).
  const PhaseSeries& phase() const {
    // The lock is needed because callers such as grid, worst_covariance and coverage call this
    // with the GIL released. Without it, two threads could both read the files and write phase_.
    const std::lock_guard<std::mutex> lock(phaseLock_);
    // Filled only once; later calls return the stored series without touching the files.
    if (!phase_) phase_ = readEphemerisFiles(paths_, true).phase;
    return *phase_;
  }

 private:
  // read_ is set in the constructor before any member function can run.
  std::unique_ptr<const Read> read_;
  EphemerisPaths paths_;
  mutable std::mutex phaseLock_;
  // Declared mutable so the lazy fill can happen inside the const phase().
  mutable std::optional<PhaseSeries> phase_;
};

// Offsets as an (..., n) array of search coordinates, n the family's dimension.
py::array_t<double> exactCovarianceArray(const Ephemeris& e, double t, py::handle offsets) {
  // Any array-like is converted to a C-contiguous float64 array, as in matrixOf.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(offsets);
  if (!a) {
    PyErr_Clear();
    throw std::invalid_argument("offsets must be an array of numbers");
  }
  const GridShape family = e.shape();
  const auto d = static_cast<py::ssize_t>(family.dimension());
  // The last axis holds one offset. For d = 4, an input of shape (10, 3, 4) gives 30 offsets and a
  // result of shape (10, 3).
  if (a.ndim() < 1 || a.shape(a.ndim() - 1) != d)
    throw std::invalid_argument("offsets must have " + std::to_string(d) + " numbers in their last axis");
  // The number of offsets is the element count divided by d.
  std::vector<double> c(static_cast<std::size_t>(a.size() / d));
  {
    // The NumPy buffer is read without the GIL; it stays alive because a still holds it.
    py::gil_scoped_release unlocked;
    if (family.classic()) {
      std::vector<Offset> w(c.size());
      // In the classic family each offset is exactly four numbers, copied into a fixed-size
      // Offset.
      for (std::size_t i = 0; i < w.size(); ++i) std::copy(a.data() + 4 * i, a.data() + 4 * i + 4, w[i].begin());
      c = exactCovariances(e.phase(), t, w);
    } else {
      // The nodes for time t are formed once here and then reused for every offset in the loop.
      const FamilyNodes nodes = familyNodes(e.phase(), t, family);
      for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = familyCovariance(nodes, std::vector<double>(a.data() + d * i, a.data() + d * (i + 1)));
    }
  }
  // The output shape drops the last axis. A single offset of shape (d,) therefore yields a
  // zero-dimensional array holding one value.
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim() - 1);
  py::array_t<double> r(shape);
  std::copy(c.begin(), c.end(), r.mutable_data());
  return r;
}

py::dict worstCovarianceDict(const WorstCovariance& w, bool samples) {
  py::dict d;
  d["worst"] = w.worst;
  // The worst point becomes a one-dimensional array.
  d["at"] = vectorArray(std::vector<double>(w.at.begin(), w.at.end()));
  d["mean"] = w.mean;
  d["q01"] = w.q01;
  d["q05"] = w.q05;
  d["fisher_worst"] = w.fisherWorst;
  d["vertex_classes"] = w.vertexClasses;
  d["starts"] = w.starts;
  d["evaluations"] = w.evaluations;
  // The per-sample arrays are added only when asked for, since they can be large.
  if (samples) {
    d["samples"] = vectorArray(w.samples);
    d["fisher_samples"] = vectorArray(w.fisherSamples);
  }
  return d;
}

py::dict certificateDict(const Certificate& c) {
  // Texts are chosen by the integer value of the verdict, so their order follows that enumeration.
  static const char* const verdicts[] = {"certified", "not covering", "undetermined", "cell incomplete", "measured"};
  py::dict d;
  d["covering_radius"] = c.coveringRadius;
  d["covering_radius2"] = c.coveringRadius2;
  d["thickness"] = c.thickness;
  d["determinant"] = c.determinant;
  std::vector<double> hole(c.deepHole.begin(), c.deepHole.end());
  d["deep_hole"] = vectorArray(hole);
  d["relevant_pairs"] = c.relevantPairs;
  d["vertices"] = c.vertices;
  d["cell_volume"] = c.cellVolume;
  d["volume_mismatch"] = c.volumeMismatch;
  d["cell_complete"] = c.cellComplete;
  d["fisher_conditioning"] = c.fisherConditioning;
  d["tolerance"] = c.tolerance;
  // An absent optional value becomes None instead of a number.
  d["covariance"] = c.covariance ? py::object(py::float_(*c.covariance)) : py::object(py::none());
  d["ratio"] = c.ratio ? py::object(py::float_(*c.ratio)) : py::object(py::none());
  d["verdict"] = verdicts[static_cast<int>(c.verdict)];
  d["certified"] = c.certified();
  return d;
}

Certificate certifyObjects(py::handle generator, py::handle fisher, std::optional<double> covariance, int digits) {
  // The digits range is checked before any file is read.
  if (digits < 1 || digits > 17) throw std::invalid_argument("digits must lie from 1 to 17");
  // Both inputs are read while the GIL is held, because isPath and the NumPy conversion call into
  // Python. Only the certification itself runs without the GIL.
  const std::vector<Extended> p = generatorOf(generator);
  const std::vector<Extended> f = fisherOf(fisher);
  CertifyOptions options;
  options.precision.digits = digits;
  py::gil_scoped_release unlocked;
  return certify(p, f, covariance, options);
}

// Only one run at a time changes the process's working folder.
std::mutex folderLock;

void runInFolder(const std::string& folder) {
  // The GIL is released before waiting on folderLock, so a second run waiting for the lock does
  // not stall other Python threads.
  py::gil_scoped_release unlocked;
  const std::lock_guard<std::mutex> lock(folderLock);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::error_code ec;
  std::filesystem::current_path(folder, ec);
  // The error_code form turns a failed change of folder into an OSError naming the folder and the
  // system's reason.
  if (ec) throw FileFailure("Can't enter folder: " + folder + " (" + ec.message() + ")");
  // The destructor returns to the previous folder whether runInCurrentFolder returns or throws. A
  // failure to return is ignored, so the original exception is the one that propagates.
  struct Restore {
    std::filesystem::path path;
    ~Restore() {
      std::error_code ec;
      std::filesystem::current_path(path, ec);
    }
  } restore{previous};
  runInCurrentFolder();
}

// The settings file is parsed by the same store a run uses.
py::dict settingsDict(const std::string& path) {
  const GridSettings s{std::filesystem::path(path)};
  py::dict d;
  for (std::size_t k = 0; k < keyCount; ++k) {
    // Each key text ends in "=", which is dropped for the dictionary key; "PathSSB=" becomes
    // "PathSSB".
    const std::string name = settingKeys[k].substr(0, settingKeys[k].size() - 1);
    const SettingEntry& e = s.entries()[k];
    // The value's Python type is chosen from the key's position in the key enumeration. Reals come
    // first, then integers. Yes/no keys become booleans that are true only for the exact text
    // "True". Coverage and Spindowns are handled on their own, and everything else stays text.
    if (k <= InitialTimeStep)
      d[name.c_str()] = e.realValue;
    else if (k <= SetDataLength)
      d[name.c_str()] = e.intValue;
    else if (k >= SaveGrid && k != Search && k < firstDesignKey)
      d[name.c_str()] = e.textValue == "True";
    else if (k == Coverage)
      d[name.c_str()] = e.realValue;
    else if (k == Spindowns)
      d[name.c_str()] = e.intValue;
    else
      d[name.c_str()] = e.textValue;
  }
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = doc::module;
  // Every C++ exception that reaches Python from this module passes through translateException.
  py::register_exception_translator(&translateException);
  m.attr("__version__") = COVERGRID_VERSION;
  m.attr("A4_STAR_THICKNESS") = a4StarThickness;

  m.def(
      "lattice_generator",
      [](double c, long long n, long long k, const std::string& lattice, int dimension) {
        // All arguments are checked while the GIL is held. The checked long long values are then
        // narrowed, which cannot truncate after these checks.
        requireLatticeArguments(c, n, k);
        const auto l = unsigned32(n, "the data length"), e = unsigned32(k, "the exponent");
        const LatticeKind kind = latticeKind(lattice);
        const std::uint32_t d = latticeDimension(dimension);
        Matrix g;
        {
          // Only the lattice computation runs without the GIL; the NumPy array is built after the
          // GIL is retaken at the end of this scope.
          py::gil_scoped_release unlocked;
          g = latticeGeneratorIn(d, c, l, e, latticeCore().tolerance, kind);
        }
        return matrixArray(g);
      },
      py::arg("c"), py::arg("n"), py::arg("k"), py::arg("lattice") = "standard", py::arg("dimension") = 4,
      doc::latticeGenerator);
  m.def(
      "density_of_covering",
      [](double c, long long n, long long k, const std::string& lattice, int dimension) {
        requireLatticeArguments(c, n, k);
        const auto l = unsigned32(n, "the data length"), e = unsigned32(k, "the exponent");
        const LatticeKind kind = latticeKind(lattice);
        const std::uint32_t d = latticeDimension(dimension);
        py::gil_scoped_release unlocked;
        // Dimension 4 uses the dedicated density routine. Other dimensions first build the
        // generator and then measure its density.
        return d == 4 ? densityOfCovering(c, l, e, latticeCore().tolerance, kind)
                      : densityOfGeneratorIn(latticeGeneratorIn(d, c, l, e, latticeCore().tolerance, kind));
      },
      py::arg("c"), py::arg("n"), py::arg("k"), py::arg("lattice") = "standard", py::arg("dimension") = 4,
      doc::densityOfCovering);

  m.def(
      "optimal_density", [](int dimension) { return optimalDensity(latticeDimension(dimension)); },
      py::arg("dimension"), doc::optimalDensity);
  m.def(
      "density_bound",
      [](double length) {
        // The negated test rejects NaN, zero and negative lengths, and isfinite rejects infinity.
        if (!(length > 0) || !std::isfinite(length))
          throw std::invalid_argument("the length must be a positive finite number");
        return thinDensityBound(length);
      },
      py::arg("length"), doc::densityBound);

  py::class_<Ephemeris>(m, "Ephemeris", doc::ephemeris)
      .def(py::init([](py::handle ssb, py::handle det, py::handle detSsb, const std::string& search,
                       int spindowns) {
             // The three paths are converted and the family is checked before the files are opened
             // in the Ephemeris constructor.
             return std::make_unique<Ephemeris>(pathText(ssb), pathText(det), pathText(detSsb),
                                                gridShape(search, spindowns));
           }),
           py::arg("ssb"), py::arg("det"), py::arg("det_ssb"), py::arg("search") = "allsky",
           py::arg("spindowns") = 1, doc::ephemerisInit)
      .def_property_readonly(
          "dimension", [](const Ephemeris& e) { return e.read().settings->shape().dimension(); }, doc::dimension)
      .def_property_readonly(
          "sample_count", [](const Ephemeris& e) { return e.read().getSampleCount(); }, doc::sampleCount)
      .def_property_readonly(
          "exact_nodes",
          [](const Ephemeris& e) {
            // The first call here performs the second reading pass over the ephemeris files.
            const PhaseSeries& s = e.phase();
            return py::make_tuple(s.nodeCount(), s.stretches);
          },
          doc::exactNodes)
      .def_property_readonly(
          "moments", [](const Ephemeris& e) { return vectorArray(e.read().getMoments()); }, doc::moments)
      .def(
          "fisher",
          [](const Ephemeris& e, double t) {
            // The time is checked before the Fisher matrix is formed.
            requireFiniteTime(t);
            return matrixArray(e.read().fisherReduced(t));
          },
          py::arg("t"), doc::fisher)
      .def(
          "grid",
          [](const Ephemeris& e, double c, double t, long long k, bool chop, const std::string& lattice,
             const std::string& covering, double coverage) {
            requireCovariance(c);
            requireFiniteTime(t);
            // The upper bound in this message follows from the cast to std::int32_t that
            // designedGrid receives below.
            if (k < 0) throw std::invalid_argument("the exponent must lie from 0 to 2147483647");
            requireExponentFits(static_cast<std::uint64_t>(k));
            GridDesignKeys keys;
            keys.lattice = latticeKind(lattice);
            keys.exact = exactCovering(covering);
            keys.coverage = requireCoverage(coverage);
            std::vector<double> v;
            {
              py::gil_scoped_release unlocked;
              // The exact phase series is passed, and read on first use, only for exact covering.
              // Metric covering gets a null pointer and never triggers the second read.
              v = e.read().designedGrid(c, t, static_cast<std::int32_t>(k), chop ? 1 : 0, keys,
                                        keys.exact ? &e.phase() : nullptr);
            }
            // The first value comes first and the remaining values form the matrix; for example,
            // 17 values give a number and a 4x4 array.
            return py::make_tuple(v[0], matrixArray(v, 1));
          },
          py::arg("c"), py::arg("t"), py::arg("k"), py::arg("chop") = false, py::arg("lattice") = "standard",
          py::arg("covering") = "metric", py::arg("coverage") = 1.0, doc::grid);

  m.def(
      "exact_covariance",
      [](const Ephemeris& e, double t, py::handle offsets) { return exactCovarianceArray(e, t, offsets); },
      py::arg("ephemeris"), py::arg("t"), py::arg("offsets"));
  m.def(
      "worst_covariance",
      [](py::handle generator, const Ephemeris& e, double t, bool samples, std::uint64_t seed) {
        // The generator is converted before the GIL is released, because reading a path or an
        // array needs Python.
        const Matrix p = generatorIn(generator, e.shape());
        WorstCovarianceOptions o;
        o.keepSamples = samples;
        o.seed = seed;
        WorstCovariance w;
        {
          py::gil_scoped_release unlocked;
          // The Fisher matrix, the phase series and the search all run without the GIL.
          w = worstCovariance(p, e.read().fisherReduced(t), t, e.phase(), o, e.shape());
        }
        return worstCovarianceDict(w, samples);
      },
      py::arg("generator"), py::arg("ephemeris"), py::arg("t"), py::arg("samples") = false, py::arg("seed") = 1);
  m.def(
      "coverage",
      [](py::handle generator, const Ephemeris& e, double t, double c, long long points, std::uint64_t seed,
         bool exact) {
        requireCovariance(c);
        requireFiniteTime(t);
        // The sample count is bounded before any memory is allocated for the points.
        if (points < 1 || points > 100000000) throw std::invalid_argument("points must lie from 1 to 100000000");
        const Matrix p = generatorIn(generator, e.shape());
        CoverageShare share;
        WorstCovariance worst;
        {
          py::gil_scoped_release unlocked;
          // The Fisher matrix and the cell points are formed once and shared by both measurements.
          const Matrix f = e.read().fisherReduced(t);
          const std::vector<CellPoint> cell =
              cellPoints(static_cast<std::size_t>(points), seed, e.shape().dimension());
          share = coverageShare(p, f, t, exact ? &e.phase() : nullptr, c, cell, {}, e.shape());
          // The worst covariance is searched only for exact covering, with default options.
          if (exact) worst = worstCovariance(p, f, t, e.phase(), {}, e.shape());
        }
        py::dict d;
        d["share"] = share.share;
        d["standard_error"] = share.standardError;
        d["points"] = share.points;
        d["kept"] = share.kept;
        d["mean"] = share.mean;
        d["q01"] = share.q01;
        d["q05"] = share.q05;
        d["q10"] = share.q10;
        d["median"] = share.median;
        d["lowest"] = share.lowest;
        // With exact covering, worst is the exact search's value; otherwise it repeats the Fisher
        // estimate.
        d["worst"] = exact ? worst.worst : share.fisherWorst;
        d["fisher_worst"] = share.fisherWorst;
        return d;
      },
      py::arg("generator"), py::arg("ephemeris"), py::arg("t"), py::arg("c"), py::arg("points"), py::arg("seed"),
      py::arg("exact"));
  m.def(
      "certify",
      [](py::handle generator, py::handle fisher, std::optional<double> covariance, int digits) {
        // The full certificate, with its verdict text, returned as a dictionary.
        return certificateDict(certifyObjects(generator, fisher, covariance, digits));
      },
      py::arg("generator"), py::arg("fisher"), py::arg("covariance") = py::none(), py::arg("digits") = 12,
      doc::certify);
  m.def(
      "covering_radius",
      [](py::handle generator, py::handle fisher) {
        // A complete certification at 12 digits is run, and only its covering radius is kept.
        return certifyObjects(generator, fisher, std::nullopt, 12).coveringRadius;
      },
      py::arg("generator"), py::arg("fisher"), doc::coveringRadius);
  m.def(
      "thickness",
      [](py::handle generator, py::handle fisher) {
        // As covering_radius, keeping only the thickness.
        return certifyObjects(generator, fisher, std::nullopt, 12).thickness;
      },
      py::arg("generator"), py::arg("fisher"), doc::thickness);

  m.def(
      "read_grid",
      [](py::handle path) {
        // The file is read as doubles; an unreachable file becomes an OSError through readFile.
        const std::vector<double> v = readFile(pathText(path), [](const auto& p) { return readGridValues(p); });
        return py::make_tuple(v[0], matrixArray(v, 1));
      },
      py::arg("path"), doc::readGrid);
  m.def(
      "read_fisher",
      [](py::handle path) {
        // The matrix order comes from the number of values the file holds.
        return matrixArray(readFile(pathText(path), [](const auto& p) { return readFisherValues(p); }));
      },
      py::arg("path"), doc::readFisher);
  // The settings file path is given as str, bytes or os.PathLike.
  m.def("settings", [](py::handle path) { return settingsDict(pathText(path)); }, py::arg("path"), doc::settings);
  // Serialised with other runs through folderLock; see runInFolder.
  m.def("run", [](py::handle folder) { runInFolder(pathText(folder)); }, py::arg("folder"),
        "A whole covergrid run in folder; see covergrid.run.");

  m.def(
      "sweep",
      [](double start, double maximum, double step) {
        // A run never steps by 0 or less: the settings replace such a step.
        if (!(step > 0)) throw std::invalid_argument("the step must be above 0");
        std::vector<double> values;
        // The same tolerance as the lattice core is used. The three names only label the arguments
        // in the sweep's messages, and each value is collected in the order the sweep yields it.
        forEachStep(gridSweep(start, maximum, step, latticeCore().tolerance, "step", "start", "maximum"),
                    [&](double v) { values.push_back(v); });
        return values;
      },
      py::arg("start"), py::arg("maximum"), py::arg("step"), doc::sweep);
  m.def(
      "grid_file_name",
      [](py::handle ini, double c, double t) {
        requireCovariance(c);
        requireFiniteTime(t);
        // The settings file is read in full, so the name follows the same pattern a run would use
        // for this covariance and time.
        const GridSettings s{std::filesystem::path(pathText(ini))};
        return gridFileName(s, gridPattern(s, c), t);
      },
      py::arg("settings"), py::arg("c"), py::arg("t"), doc::gridFileName);
  m.def(
      "fisher_file_name",
      [](py::handle ini, double t) {
        requireFiniteTime(t);
        return fisherFileName(GridSettings{std::filesystem::path(pathText(ini))}, t);
      },
      py::arg("settings"), py::arg("t"), doc::fisherFileName);
  m.def(
      "table_file_name",
      [](py::handle ini, long long n) {
        // The data length is narrowed only after it is checked to fit 32 bits.
        return tableFileName(GridSettings{std::filesystem::path(pathText(ini))}, unsigned32(n, "the data length"));
      },
      py::arg("settings"), py::arg("n"), doc::tableFileName);
  m.def(
      "fields_text",
      [](const std::vector<double>& values) { return fieldsText(values); }, py::arg("values"), doc::fieldsText);
  // This is the same escaping that error messages pass through in setError.
  m.def(
      "_printable", [](const std::string& text) { return printableLines(text); }, py::arg("text"));
  m.def(
      "match_pattern",
      [](const std::string& pattern, const std::string& name) { return matchPattern(pattern, name); },
      py::arg("pattern"), py::arg("name"), doc::matchPattern);
}
