#include "ephemeris/Fisher.h"

#include <cstddef>
#include <stdexcept>

#include "ephemeris/Read.h"
#include "numeric/Extended.h"

namespace covergrid {

std::vector<double> timeMoments(const Series& y, const Series& x) {
  const std::size_t n = y.size();
  if (x.size() != n) throw std::invalid_argument("Series of unequal length.");
  // One time grid serves both powers: t first, then squared in place.
  Series t;
  t.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    t.push_back(toDouble(Extended(i) / Extended(n - 1) - Extended(0.5)));
  std::vector<double> m(9);
  m[0] = simpson(y);
  m[1] = simpson(x);
  m[2] = simpsonProduct(t, y);
  m[3] = simpsonProduct(t, x);
  for (double& v : t) v = toDouble(ext(v) * ext(v));
  m[4] = simpsonProduct(t, y);
  m[5] = simpsonProduct(t, x);
  m[6] = simpsonProduct(y, y);
  m[7] = simpsonProduct(y, x);
  m[8] = simpsonProduct(x, x);
  return m;
}

Matrix fisherReduced(const std::vector<double>& moments, double x) {
  const Extended m0 = ext(moments[0]), m1 = ext(moments[1]), m2 = ext(moments[2]),
                 m3 = ext(moments[3]), m4 = ext(moments[4]), m5 = ext(moments[5]),
                 m6 = ext(moments[6]), m7 = ext(moments[7]), m8 = ext(moments[8]);
  const Extended t = ext(x);
  Matrix f(16, 0.0);
  const auto set = [&f](int i, int j, Extended v) { f[4 * i + j] = f[4 * j + i] = toDouble(v); };
  set(0, 0, ext(1.0 / 12.0));
  set(0, 1, t / 6);
  set(0, 2, m2);
  set(0, 3, m3);
  set(1, 1, t * t / 3 + ext(1.0 / 180.0));
  set(1, 2, (2 * t * m2 + m4) - m0 / 12);
  set(1, 3, (2 * t * m3 + m5) - m1 / 12);
  set(2, 2, m6 - m0 * m0);
  set(2, 3, m7 - m0 * m1);
  set(3, 3, m8 - m1 * m1);
  return f;
}

void Read::timeMoments() { moments = covergrid::timeMoments(seriesY, seriesX); }

Matrix Read::fisherReduced(double x) const { return covergrid::fisherReduced(moments, x); }

}  // namespace covergrid
