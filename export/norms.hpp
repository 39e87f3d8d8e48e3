// Local norms: built by zr7-export from the surveys of one testing centre, read back by the
// export and by the report. Plain data and text; links no screen code (library zr7_norms).
//
// The file is UTF-8 text, versioned in its first line ("zr7-norms 1"), a header of
// "key: value" lines, then one block per group opened by "group SCALE SEX BAND". Lines that
// start with '#' are notes for the reader and are ignored.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norms {

enum class Scale { E, N, L };

// "E", "N", "L" as the file writes them.
std::string_view ScaleName(Scale s);
// Number of items (the highest raw score) of each scale of the inventory: 24, 24, 9.
int ScaleItems(Scale s);

inline constexpr const char* kAllAges = "все";

struct Group {
  Scale scale = Scale::E;
  std::string sex;  // "М" or "Ж" (UTF-8)
  // The age band's label ("20-29", "60+"), or kAllAges for the whole sex.
  std::string band;
  // The band had fewer than min_group surveys: n is the band's own count, and mean, sd, kr20
  // and pr are those of the whole sex, which is what Apply uses.
  bool fell_back = false;
  int n = 0;
  double mean = 0, sd = 0, kr20 = 0;  // sd with n - 1
  std::vector<double> pr;             // percentile rank (mid-rank) of every raw score 0..max
};

struct Norms {
  std::string item_set_name, item_set_sha256;
  std::string first_utc, last_utc;  // first and last survey used
  int min_group = 0;
  std::vector<std::pair<int, int>> bands;  // documented age bands, inclusive
  std::string excluded;                    // what was left out, in words with counts
  std::vector<Group> groups;
};

// The bands of a norms file unless told otherwise, and the smallest group with norms of its own.
std::vector<std::pair<int, int>> DefaultBands();  // 16-19, 20-29, 30-39, 40-49, 50-59, 60+
inline constexpr int kDefaultMinGroup = 30;
inline constexpr int kOpenEnd = 200;  // upper end of the last band, written "60+"
std::string BandLabel(std::pair<int, int> band);

// False and a message naming the line on a bad file.
bool Parse(std::string_view text, Norms& out, std::string& error);
std::string Format(const Norms& n);

// False and a message when norms built from one item set are applied to surveys of another.
bool SameItemSet(const Norms& n, std::string_view name, std::string_view sha256,
                 std::string& error);

struct Scored {
  double t, pr, t_lo90, t_hi90, sem;  // sem in raw score points
  const Group* group;
};
// T = 50 + 10 z, the percentile rank of raw, and the 90 % interval raw ± 1.645 SEM shown in
// T units, SEM = SD sqrt(1 - KR-20). Age in completed years (survey year minus birth year),
// or -1 when unknown: the whole sex is used then, as for an age outside every band.
// nullopt when no group fits (unknown sex, raw out of range, SD 0).
std::optional<Scored> Apply(const Norms& n, Scale s, std::string_view sex, int age, int raw);

// KR-20 of rows × items of 0/1; 0 when it is undefined (fewer than 2 rows or items, or no
// variance of the total).
double Kr20(const std::vector<std::vector<int>>& keyed);

// Gathers the surveys one at a time, keeping only sums, so memory does not grow with them.
class Builder {
 public:
  Builder(std::vector<std::pair<int, int>> bands, int minGroup);
  // One survey's keyed items (0/1) of one scale; age -1 when unknown.
  void Add(Scale s, std::string_view sex, int age, const std::vector<int>& keyed);
  // Fills out's groups, bands and min_group: per scale and sex the whole sex, then each band
  // (fell back below the minimum). A sex below the minimum gets no groups; that is added to
  // out.excluded. The item set and the dates are the caller's. False when no group reaches
  // the minimum.
  bool Build(Norms& out, std::string& error) const;
  int Surveys() const { return surveys_; }

 private:
  struct Sums {
    int n = 0;
    double sum = 0, sum2 = 0;
    std::vector<int> atScore;  // surveys per raw score 0..items
    std::vector<int> ones;     // keyed answers per item
  };
  struct Cell {
    Scale scale;
    std::string sex;
    int band;  // index into bands_, -1 for the whole sex
    Sums sums;
  };
  Sums& At(Scale s, std::string_view sex, int band, std::size_t items);
  static void Fill(const Sums& s, Group& g);

  std::vector<std::pair<int, int>> bands_;
  int minGroup_;
  int surveys_ = 0;  // calls to Add for scale E
  std::vector<Cell> cells_;
};

}  // namespace norms
