// Reliability figures of the summary, from sums gathered one survey at a time.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zexp {

// A number with this many decimals and a point, whatever the locale; "" when not finite.
std::string Fixed(double v, int digits);

// Regularised incomplete beta I_x(a, b).
double IncompleteBeta(double a, double b, double x);
// The p quantile of the F distribution with d1 and d2 degrees of freedom.
double FQuantile(double p, double d1, double d2);
// Feldt's interval of KR-20 (alpha) from n respondents and k items, at this confidence level.
std::pair<double, double> Kr20Interval(double kr20, int n, int k, double level = 0.95);

// One scale's items, one survey at a time: KR-20 and the corrected item-total correlations.
class ItemStats {
 public:
  explicit ItemStats(int items) : ones_(items, 0), withTotal_(items, 0) {}
  void Add(const std::vector<int>& keyed);
  int N() const { return n_; }
  double Kr20() const;
  // Correlation of each item with the sum of the other items; NaN where undefined.
  std::vector<double> ItemRest() const;

 private:
  int n_ = 0;
  double sum_ = 0, sum2_ = 0;
  std::vector<double> ones_, withTotal_;  // sum of x, sum of x * total, per item
};

}  // namespace zexp
