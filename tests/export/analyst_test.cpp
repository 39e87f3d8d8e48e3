// What an analyst gets without asking: the keyed, long and summary tables, the codebook and
// local norms, each read back by a reader no one here wrote (pandas, PSPP, openpyxl).
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/cp866.hpp"
#include "survey/item_set.hpp"
#include "survey/items.hpp"
#include "survey/scoring.hpp"
#include "tests/export/export_fixture.hpp"
#include "tests/export/readers.hpp"

namespace exptest {
namespace {

// Respondents answering by a latent trait per scale, so the scales hang together the way real
// ones do and alpha on the raw answers (reverse-keyed items unturned) comes out wrong.
std::vector<Stored> LatentSample(int n) {
  std::vector<Stored> out;
  uint64_t seed = 12345;
  auto uniform = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  auto gauss = [&] {
    double u = std::max(uniform(), 1e-12), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  };
  for (int s = 0; s < n; ++s) {
    Person who;
    who.Surname = "Респондент" + std::to_string(s);
    who.Male = s % 2 == 0;
    who.BirthYear = 1950 + (s * 7) % 55;
    Stored v = MakeSurvey(SurveyId(s), who);
    char started[40];
    std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + s % 12,
                  1 + s % 28, 8 + s % 9, s % 60, (s * 7) % 60, (s * 13) % 1000);
    v.Started = started;
    double theta[3] = {gauss() * 1.2, gauss() * 1.2, gauss() * 1.2 - 0.5};
    int16_t answers[58] = {};
    for (int i = 1; i <= 57; ++i) {
      const KeyEntry& k = ScoringKey[i];
      double b = ((i * 37) % 11 - 5) / 4.0;
      bool keyed = uniform() < 1 / (1 + std::exp(-(theta[static_cast<int>(k.scale)] - b) * 1.7));
      bool yes = keyed == (k.keyed == 1);
      v.Answers[i - 1] = yes ? 1 : 0;
      answers[i] = yes ? 1 : 2;
      v.Ms[i - 1] = 1500 + (i * 97 + s) % 3000;
      v.Moves[i - 1] = (i + s) % 3;
    }
    ScaleScores sc = ScoreAnswers(answers);
    v.E = sc.E, v.N = sc.N, v.L = sc.L;
    out.push_back(v);
  }
  return out;
}

// From zr7-export's summary on standard output: the KR-20 of each "scale sex" ("E все"),
// its interval ("E lo", "E hi", of both sexes) and the item-total correlation of each item
// of both sexes ("rit 1").
std::map<std::string, double> SummaryFigures(const std::string& out) {
  std::map<std::string, double> kr;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string first, second, third, mean, sd, nItems, k20, lo, hi, ritMen, ritWomen, ritAll;
    if (!(w >> first >> second >> third)) continue;
    bool scale = first == "E" || first == "N" || first == "L";
    if (scale && w >> mean >> sd >> nItems >> k20 >> lo >> hi) {
      kr[first + " " + second] = std::stod(k20);
      if (second == "все") kr[first + " lo"] = std::stod(lo), kr[first + " hi"] = std::stod(hi);
    } else if (std::isdigit(static_cast<unsigned char>(first[0])) &&
               w >> ritMen >> ritWomen >> ritAll) {
      kr["rit " + first] = std::stod(ritAll);
    }
  }
  return kr;
}

class AnalystTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    db_ = Dir("station") + "zr7.db";
    MakeDb(db_, LatentSample(300));
    // As a station of today stores them: every survey names the built-in set and its hash.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "ALTER TABLE surveys ADD COLUMN item_set TEXT; "
        "ALTER TABLE surveys ADD COLUMN item_set_sha256 TEXT; "
        "UPDATE surveys SET item_set = '" +
        BuiltInItemSet().Name + "', item_set_sha256 = '" + BuiltInItemSet().Sha256 +
        "'; PRAGMA user_version = 2;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::string db_;
};

// Alpha on k1..k57 as pandas and PSPP compute it is the KR-20 of the summary; on the raw
// answers it is not (the fault the keyed table mends).
TEST_F(AnalystTest, AlphaOfTheKeyedTableIsTheSummarysKr20InPandasAndPspp) {
  Ran r = Export({db_, "--keyed", "-o", Path("k.csv"), "--summary", "--no-progress"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::map<std::string, double> kr = SummaryFigures(r.Out);
  ASSERT_EQ(kr.size(), 9u + 6u + 57u) << r.Out;
  ASSERT_EQ(Export({db_, "--keyed", "-o", Path("k.sav"), "-q"}).Status, 0);
  ASSERT_EQ(Export({db_, "-o", Path("raw.csv"), "-q"}).Status, 0);

  std::string items[3];  // the item numbers of E, N and L
  for (int i = 1; i <= 57; ++i)
    items[static_cast<int>(ScoringKey[i].scale)] += std::to_string(i) + " ";
  Ran py = Python(R"(
import sys, pandas as pd
from scipy.stats import f
def alpha(df):
    k = df.shape[1]
    return k / (k - 1) * (1 - df.var(ddof=1).sum() / df.sum(axis=1).var(ddof=1))
keyed = pd.read_csv(sys.argv[1], sep=';', encoding='utf-8-sig')
raw = pd.read_csv(sys.argv[2], sep=';', encoding='utf-8-sig')
for scale, items in zip('ENL', sys.argv[3:6]):
    cols = items.split()
    k = keyed[['k' + c for c in cols]]
    assert (k.sum(axis=1) == keyed[scale]).all(), scale + ': keyed sums are not the scores'
    for sex, rows in (('все', keyed), ('М', keyed[keyed.sex == 'М'])):
        print(scale, sex, '%.6f' % alpha(rows[['k' + c for c in cols]]))
    print(scale, 'raw', '%.6f' % alpha(raw[['a' + c for c in cols]]))
    # Feldt's 95 % interval from the F distribution, and the corrected item-total correlation
    # of the scale's first item.
    n, m, a = len(keyed), len(cols), alpha(keyed[['k' + c for c in cols]])
    d1, d2 = n - 1, (n - 1) * (m - 1)
    print(scale, 'lo', '%.6f' % (1 - (1 - a) * f.ppf(0.975, d1, d2)))
    print(scale, 'hi', '%.6f' % (1 - (1 - a) * f.ppf(0.025, d1, d2)))
    rest = k.drop(columns='k' + cols[0]).sum(axis=1)
    print(scale, 'rit', '%.6f' % k['k' + cols[0]].corr(rest))
)",
                  {Path("k.csv"), Path("raw.csv"), items[0], items[1], items[2]});
  std::map<std::string, double> pandas;
  {
    std::istringstream in(py.Out);
    std::string scale, group;
    double a;
    while (in >> scale >> group >> a) pandas[scale + " " + group] = a;
  }
  Ran pspp = Python(R"(
import sys, subprocess, os
out = os.path.dirname(sys.argv[1])
with open(os.path.join(out, 'rel.sps'), 'w') as f:
    f.write("GET FILE='%s'.\n" % sys.argv[1])
    for items in sys.argv[2:5]:
        f.write('RELIABILITY /VARIABLES=%s /MODEL=ALPHA.\n' % ' '.join('k' + c for c in items.split()))
p = subprocess.run(['pspp', '-O', 'format=csv', os.path.join(out, 'rel.sps')], capture_output=True, text=True)
lines = p.stdout.split('\n')
for i, line in enumerate(lines):
    if line.startswith("Cronbach's Alpha"):
        print(lines[i + 1].split(',')[0])
)",
                    {Path("k.sav"), items[0], items[1], items[2]});
  std::istringstream psppOut(pspp.Out);
  for (const char* scale : {"E", "N", "L"}) {
    SCOPED_TRACE(scale);
    std::string s = scale;
    ASSERT_TRUE(pandas.count(s + " все")) << py.Out << py.Err;
    EXPECT_NEAR(pandas[s + " все"], kr[s + " все"], 0.0006);
    EXPECT_NEAR(pandas[s + " М"], kr[s + " М"], 0.0006);
    double psppAlpha = 0;
    ASSERT_TRUE(psppOut >> psppAlpha) << pspp.Out << pspp.Err;
    EXPECT_NEAR(psppAlpha, kr[s + " все"], 0.006);  // PSPP shows two decimals
    EXPECT_NEAR(pandas[s + " lo"], kr[s + " lo"], 0.0006);
    EXPECT_NEAR(pandas[s + " hi"], kr[s + " hi"], 0.0006);
    int firstItem = std::stoi(items[std::string("ENL").find(s)]);
    EXPECT_NEAR(pandas[s + " rit"], kr["rit " + std::to_string(firstItem)], 0.0006);
    if (s != "N") {  // N has no reverse-keyed items
      EXPECT_LT(pandas[s + " raw"], kr[s + " все"] - 0.1) << "raw answers understate alpha";
    }
  }
}

// PSPP's dictionary shows what was asked and which way Д runs; pandas sees Stata's labels and
// the milliseconds; the long table loads in every reader with the keyed sums of the wide one.
TEST_F(AnalystTest, ItemTextsInTheDictionaryAndTheLongTableEverywhere) {
  const std::string item1 = ItemText(1);
  ASSERT_GT(item1.size(), 40u);
  ASSERT_EQ(Export({db_, "-o", Path("w.sav"), "-q"}).Status, 0);
  Ran dict = Python(R"(
import sys, subprocess, os
sps = os.path.join(os.path.dirname(sys.argv[1]), 'dict.sps')
with open(sps, 'w') as f:
    f.write("GET FILE='%s'.\nDISPLAY DICTIONARY /VARIABLES=a1 a5 L_level.\n" % sys.argv[1])
    f.write("LIST /VARIABLES=start started_utc /CASES=FROM 1 TO 2.\n")
p = subprocess.run(['pspp', '-O', 'format=csv', sps], capture_output=True, text=True)
print(p.stdout)
)",
                    {Path("w.sav")});
  std::size_t a1 = dict.Out.find("\na1,");
  ASSERT_NE(a1, std::string::npos) << dict.Out;
  std::string a1Line = dict.Out.substr(a1 + 1, dict.Out.find('\n', a1 + 1) - a1 - 1);
  EXPECT_NE(a1Line.find(",\"" + item1 + "\","), std::string::npos) << item1 << "\n" << a1Line;
  EXPECT_NE(dict.Out.find("«низкий» = много ответов лжи"), std::string::npos) << dict.Out;
  EXPECT_NE(dict.Out.find("01-JAN-2026 11:00:00.000,01-JAN-2026 08:00:00.000"), std::string::npos)
      << dict.Out;
  EXPECT_NE(dict.Out.find("02-FEB-2026 12:01:07.013"), std::string::npos) << dict.Out;

  ASSERT_EQ(Export({db_, "-o", Path("w.dta"), "-q"}).Status, 0);
  Ran dta = Python(R"(
import sys, pandas as pd
r = pd.io.stata.StataReader(sys.argv[1])
print(r.variable_labels()['a1'])
df = pd.read_stata(sys.argv[1])
print(df.loc[1, 'start'].strftime('%H:%M:%S.%f')[:-3])
)",
                   {Path("w.dta")});
  EXPECT_EQ(dta.Out.rfind(item1.substr(0, 60), 0), 0u) << dta.Out;  // Stata keeps 80 characters
  EXPECT_NE(dta.Out.find("12:01:07.013"), std::string::npos) << dta.Out;

  ASSERT_EQ(Export({db_, "-o", Path("wide.csv"), "-q"}).Status, 0);
  for (const char* ext : {"csv", "sav", "dta", "xlsx"}) {
    SCOPED_TRACE(ext);
    std::string out = Path(std::string("long.") + ext);
    ASSERT_EQ(Export({db_, "--long", "-o", out, "-q"}).Status, 0);
    Ran check = Python(R"(
import sys, pandas as pd, subprocess, os
path, wide = sys.argv[1], pd.read_csv(sys.argv[2], sep=';', encoding='utf-8-sig')
if path.endswith('.csv'):
    df = pd.read_csv(path, sep=';', encoding='utf-8-sig')
elif path.endswith('.dta'):
    df = pd.read_stata(path, convert_categoricals=False)
elif path.endswith('.xlsx'):
    df = pd.read_excel(path, sheet_name='Ответы', engine='openpyxl')
else:
    csv = path + '.csv'
    sps = path + '.sps'
    open(sps, 'w').write("GET FILE='%s'.\nSAVE TRANSLATE /OUTFILE='%s' /TYPE=CSV /FIELDNAMES /REPLACE.\n" % (path, csv))
    subprocess.run(['pspp', sps], check=True)
    df = pd.read_csv(csv)
assert len(df) == 57 * len(wide), (len(df), len(wide))
if df['scale'].dtype == object:
    df['scale'] = df['scale'].map({'E': 1, 'N': 2, 'L': 3})
sums = df.groupby(['survey_id', 'scale'])['keyed'].sum().unstack()
w = wide.set_index('survey_id')
for code, scale in ((1, 'E'), (2, 'N'), (3, 'L')):
    assert (sums[code] == w.loc[sums.index, scale]).all(), scale
first = df[(df.survey_id == wide.survey_id[0]) & (df.item == 2)].iloc[0]
print(int(first['answer']), int(first['ms']), int(first['moves']), int(first['position']))
)",
                       {out, Path("wide.csv")});
    // Survey 0, item 2: 1500 + 2 * 97 ms, 2 moves, shown second.
    EXPECT_NE(check.Out.find(" 1694 2 2\n"), std::string::npos) << check.Out;
  }
}

// One line tells what was written, aside from a table on standard output; --quiet drops it.
TEST_F(AnalystTest, OneLineOnSuccessUnlessQuiet) {
  const std::string csv = Path("out.csv"), cb = Path("cb.md");
  struct Case {
    std::vector<std::string> Args;
    std::string Out, Err;
  } cases[] = {
      {{"-o", csv}, "zr7-export: 300 surveys written to " + csv + "\n", ""},
      {{"-o", csv, "--quiet"}, "", ""},
      {{"--codebook", cb}, "zr7-export: 300 surveys written to " + cb + "\n", ""},
      {{"-o", "-", "--csv-plain"}, "", "zr7-export: 300 surveys written to standard output\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {db_, "--no-progress"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    Ran r = Export(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    if (c.Args[1] == "-")
      EXPECT_EQ(r.Out.rfind("survey_id,", 0), 0u) << "the table alone on standard output";
    else
      EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// The codebook in Markdown and as a sheet: the items with their keys, the rules with this
// export's thresholds, the item set and the sources with their counts.
TEST_F(AnalystTest, CodebookTravelsWithTheData) {
  const std::string xlsx = Path("out.xlsx"), md = Path("cb.md");
  Ran r = Export({db_, "-o", xlsx, "--codebook", md, "--lie-min", "6", "--summary"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Ran sheet = Python(R"(
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
for name in ('codebook', 'summary'):
    for row in book[name].iter_rows(values_only=True):
        print(name + ':' + '|'.join('' if v is None else str(v) for v in row).rstrip('|'))
)",
                     {xlsx});
  // The summary sheet holds what standard output showed, numbers as numbers.
  std::istringstream printed(r.Out);
  std::string line;
  while (std::getline(printed, line) && line.rfind("E ", 0) != 0) {
  }
  std::istringstream words(line);  // "E М 150 mean SD ..."
  std::vector<std::string> cells(std::istream_iterator<std::string>(words), {});
  ASSERT_EQ(cells.size(), 9u) << r.Out;
  std::string row = "summary:";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string c = cells[i];
    // openpyxl shows 12.300 as 12.3 and 12.000 as 12
    if (c.find('.') != std::string::npos) c.erase(c.find_last_not_of('0') + 1);
    if (!c.empty() && c.back() == '.') c.pop_back();
    row += (i ? "|" : "") + c;
  }
  EXPECT_NE(sheet.Out.find("summary:scale|sex|N|mean|SD|N_items|KR20|KR20_lo95|KR20_hi95"),
            std::string::npos)
      << sheet.Out;
  EXPECT_NE(sheet.Out.find(row), std::string::npos) << row << "\n" << sheet.Out;
  std::string markdown = ReadFile(md);
  const std::string item5 = ItemText(5);  // reverse-keyed
  struct Want {
    std::string Sheet, Markdown;
  } wants[] = {
      {"codebook:5|" + item5 + "|E|Нет|yes", "| 5 | " + item5 + " | E | Нет | yes |"},
      {"lie_high|L at or above the threshold|6 of 9|--lie-min",
       "| lie_high | L at or above the threshold | 6 of 9 | --lie-min |"},
      {"zr7-ru-1|", "| zr7-ru-1 | "},
      {db_ + "|300", "| " + db_ + " | 300 |"},
      {"a1|" + ItemText(1), "| a1 | " + ItemText(1) + " |"},
      {"«низкий» means many lie answers", "«низкий» means many lie answers"},
      {"L (Д)|М|0–2 → 5; 3 → 4; 4 → 3; 5 → 2; 6–9 → 1|falls as L rises",
       "| L (Д) | М | 0–2 → 5; 3 → 4; 4 → 3; 5 → 2; 6–9 → 1 | falls as L rises"},
  };
  for (const Want& w : wants) {
    EXPECT_NE(sheet.Out.find(w.Sheet), std::string::npos) << w.Sheet << "\n" << sheet.Out;
    EXPECT_NE(markdown.find(w.Markdown), std::string::npos) << w.Markdown << "\n" << markdown;
  }
}

// Norms built from the unflagged surveys: every exported T is 50 + 10 z of the group the file
// gives, every rank is the mid-rank pandas computes; another item set and a minimum no group
// reaches are refused.
TEST_F(AnalystTest, LocalNormsBuiltAppliedAndRefused) {
  const std::string norms = Path("norms.txt"), out = Path("t.csv");
  Ran built = Export({db_, "--norms", norms, "--min-group", "20", "-q"});
  ASSERT_EQ(built.Status, 0) << built.Err;
  Ran applied = Export({db_, "--apply-norms", norms, "-o", out, "-q"});
  ASSERT_EQ(applied.Status, 0) << applied.Err;
  Ran check = Python(R"(
import sys, pandas as pd, re
groups, g, head = {}, None, {}
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
assert lines[0] == 'zr7-norms 1'
for line in lines[1:]:
    line = line.strip()
    if not line or line.startswith('#'): continue
    if line.startswith('group '):
        _, scale, sex, band = line.split(' ')
        g = groups.setdefault((scale, sex, band), {})
        continue
    k, v = line.split(':', 1)
    (g if g is not None else head)[k] = v.strip()
df = pd.read_csv(sys.argv[2], sep=';', decimal=',', encoding='utf-8-sig')
flags = ['lie_high', 'too_fast', 'long_run', 'all_same', 'retest']
clean = df[(df[flags].fillna(0) == 0).all(axis=1)]
own = fell = 0
for _, r in df.iterrows():
    m = re.match(r'(\S+) (\S+)( \(.*\))?$', r['norm_group'])
    sex, band = m.group(1), m.group(2)
    own += band != 'все'; fell += m.group(3) is not None
    for scale in 'ENL':
        grp = groups[(scale, sex, band)]
        t = 50 + 10 * (r[scale] - float(grp['mean'])) / float(grp['sd'])
        assert abs(t - r[scale + '_T']) < 0.051, (r['survey_id'], scale, t, r[scale + '_T'])
        half = 16.448536 * (1 - float(grp['kr20'])) ** 0.5
        assert abs(r[scale + '_T_hi90'] - r[scale + '_T'] - half) < 0.11, (scale, half)
# The whole sex: percentile ranks of the unflagged surveys, mid-rank.
for sex in ('М', 'Ж'):
    for scale in 'ENL':
        x = clean[clean.sex == sex][scale]
        pr = [100 * ((x < v).sum() + 0.5 * (x == v).sum()) / len(x) for v in range(25 if scale != 'L' else 10)]
        got = [float(v) for v in groups[(scale, sex, 'все')]['pr'].split()]
        assert all(abs(a - b) < 0.051 for a, b in zip(pr, got)), (sex, scale, pr, got)
        assert int(groups[(scale, sex, 'все')]['n']) == len(x)
print(len(df), own, fell, head['excluded'].split(';')[0])
)",
                     {norms, out});
  std::istringstream seen(check.Out);
  int rows = 0, own = 0, fell = 0;
  seen >> rows >> own >> fell;
  EXPECT_EQ(rows, 300);
  EXPECT_GT(own, 0) << "some bands reach the minimum";
  EXPECT_GT(fell, 0) << "some fall back to their sex";
  EXPECT_NE(check.Out.find("surveys with validity flags (lie_high"), std::string::npos)
      << check.Out;

  // Norms of another item set, and a minimum no group reaches.
  std::string text = ReadFile(norms);
  std::size_t at = text.find("item_set_sha256: ") + 17;
  text.replace(at, 8, "00000000");
  WriteFile(Path("other.txt"), text);
  Ran other = Export({db_, "--apply-norms", Path("other.txt"), "-o", out});
  EXPECT_EQ(other.Status, 2);
  EXPECT_NE(other.Err.find("the norms were built from the item set 'zr7-ru-1' (00000000"),
            std::string::npos)
      << other.Err;
  Ran few = Export({db_, "--norms", Path("few.txt"), "--min-group", "1000"});
  EXPECT_EQ(few.Status, 2);
  EXPECT_NE(few.Err.find("no sex has 1000 surveys"), std::string::npos) << few.Err;
  EXPECT_FALSE(std::filesystem::exists(Path("few.txt")));
}

}  // namespace
}  // namespace exptest
