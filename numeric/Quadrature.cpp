#include "numeric/Quadrature.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <queue>
#include <stdexcept>

namespace covergrid {
namespace {

// Simpson weights for n samples, formed once in extended precision.
struct Weights {
  Extended h, a, b, c;
  explicit Weights(std::size_t n)
      : h(Extended(1) / Extended(n - 1)),
        a(h * ext(4.0 / 3.0)),
        b(h * ext(2.0 / 3.0)),
        c(h / 3) {}
};

void requireFive(std::size_t n) {
  if (n < 5) throw std::domain_error("To short data input.");
}

// The rule of simpson() over the samples sample(0..n-1), each an extended value.
template <class Sample>
double simpsonRule(std::size_t n, Sample sample) {
  requireFive(n);
  const Weights w(n);
  const std::size_t last = (n % 2 == 1) ? n - 1 : n - 2;  // end of the Simpson part
  Extended odd = 0, even = 0;
  for (std::size_t i = 1; i < last; i += 2) odd += sample(i);
  for (std::size_t i = 2; i < last; i += 2) even += sample(i);
  Extended result = w.a * odd + w.b * even + w.c * sample(0) + w.c * sample(last);
  if (last != n - 1) result += (w.h / 2) * (sample(n - 2) + sample(n - 1));
  return toDouble(result);
}

// The rule of simpsonPrecise() over weighted samples, each rounded to double.
template <class Sample>
double simpsonPreciseRule(std::size_t n, Sample sample) {
  requireFive(n);
  const Extended h = Extended(1) / Extended(n - 1);
  const double c = toDouble(h / 3);
  const std::size_t last = (n % 2 == 1) ? n - 1 : n - 2;
  std::vector<double> w(last + 1);
  for (std::size_t i = 0; i <= last; ++i) {
    const int weight = (i == 0 || i == last) ? 1 : (i % 2 == 1 ? 4 : 2);
    w[i] = toDouble(weight * sample(i));
  }
  Extended result = ext(preciseSum(w)) * ext(c);
  if (last != n - 1) result += (h / 2) * (sample(n - 2) + sample(n - 1));
  return toDouble(result);
}

}  // namespace

double simpson(const Series& f) {
  return simpsonRule(f.size(), [&](std::size_t i) { return ext(f[i]); });
}

double simpsonProduct(const Series& f, const Series& g) {
  return simpsonRule(f.size(), [&](std::size_t i) { return ext(f[i]) * ext(g[i]); });
}

double simpsonPrecise(const Series& f) {
  return simpsonPreciseRule(f.size(), [&](std::size_t i) { return ext(f[i]); });
}

double simpsonProductPrecise(const Series& f, const Series& g) {
  return simpsonPreciseRule(f.size(), [&](std::size_t i) { return ext(f[i]) * ext(g[i]); });
}

double preciseSum(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  // The order of the pairwise additions below depends only on the values, so
  // any correct sort serves; the stable one stays safe even with NaN inputs.
  std::stable_sort(v.begin(), v.end());
  const auto split = std::find_if(v.begin(), v.end(), [](double x) { return x >= 0.0; });
  std::priority_queue<double, std::vector<double>, std::greater<double>> positive(split, v.end());
  std::priority_queue<double, std::vector<double>, std::less<double>> negative(v.begin(), split);
  auto collapse = [](auto& heap) {
    while (heap.size() >= 2) {
      const double a = heap.top();
      heap.pop();
      const double b = heap.top();
      heap.pop();
      heap.push(toDouble(ext(a) + ext(b)));
    }
  };
  collapse(positive);
  collapse(negative);
  Extended result = 0;
  if (!positive.empty()) result += positive.top();
  if (!negative.empty()) result += negative.top();
  return toDouble(result);
}

Extended norm(const std::vector<double>& v) { return norm(v.data(), v.size()); }

}  // namespace covergrid
