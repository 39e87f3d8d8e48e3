#include "export/psychometrics.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace zexp {
namespace {

// Continued fraction of the incomplete beta (modified Lentz).
double BetaFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300, kEps = 1e-15;
  double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1, d = 1 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 500; ++m) {
    double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEps) break;
  }
  return h;
}

}  // namespace

std::string Fixed(double v, int digits) {
  if (!std::isfinite(v)) return "";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  std::string s(buf, r.ptr);
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

double IncompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  double lbt =
      std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
  double bt = std::exp(lbt);
  if (x < (a + 1) / (a + b + 2)) return bt * BetaFraction(a, b, x) / a;
  return 1 - bt * BetaFraction(b, a, 1 - x) / b;
}

double FQuantile(double p, double d1, double d2) {
  // P(F <= f) = I_{d1 f / (d1 f + d2)}(d1/2, d2/2); the cumulative rises with f, so bisect on
  // x = d1 f / (d1 f + d2) in (0, 1).
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    if (IncompleteBeta(d1 / 2, d2 / 2, mid) < p)
      lo = mid;
    else
      hi = mid;
  }
  double x = (lo + hi) / 2;
  return d2 * x / (d1 * (1 - x));
}

std::pair<double, double> Kr20Interval(double kr20, int n, int k, double level) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  if (n < 2 || k < 2) return {nan, nan};
  double d1 = n - 1, d2 = (n - 1.0) * (k - 1.0), tail = (1 - level) / 2;
  return {1 - (1 - kr20) * FQuantile(1 - tail, d1, d2), 1 - (1 - kr20) * FQuantile(tail, d1, d2)};
}

void ItemStats::Add(const std::vector<int>& keyed) {
  int total = 0;
  for (int v : keyed) total += v != 0;
  ++n_;
  sum_ += total;
  sum2_ += static_cast<double>(total) * total;
  for (std::size_t i = 0; i < keyed.size() && i < ones_.size(); ++i)
    if (keyed[i]) {
      ones_[i] += 1;
      withTotal_[i] += total;
    }
}

double ItemStats::Kr20() const {
  std::size_t k = ones_.size();
  if (n_ < 2 || k < 2) return 0;
  double mean = sum_ / n_, var = sum2_ / n_ - mean * mean;
  if (var <= 1e-12) return 0;
  double pq = 0;
  for (double c : ones_) pq += (c / n_) * (1 - c / n_);
  return static_cast<double>(k) / static_cast<double>(k - 1) * (1 - pq / var);
}

std::vector<double> ItemStats::ItemRest() const {
  std::vector<double> r;
  double mean = n_ ? sum_ / n_ : 0, varT = n_ ? sum2_ / n_ - mean * mean : 0;
  for (std::size_t i = 0; i < ones_.size(); ++i) {
    double p = n_ ? ones_[i] / n_ : 0;
    double varX = p * (1 - p);
    double covXT = n_ ? withTotal_[i] / n_ - p * mean : 0;
    double covXR = covXT - varX;  // rest = total - x
    double varR = varT - 2 * covXT + varX;
    double denom = std::sqrt(varX * varR);
    r.push_back(denom > 1e-12 ? covXR / denom : std::numeric_limits<double>::quiet_NaN());
  }
  return r;
}

}  // namespace zexp
