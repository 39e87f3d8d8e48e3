/*
 * Describes the exported table in words: Codebook turns the facts into titled sections, and
 * CodebookMarkdown or CodebookSheet renders the same sections as a document or as one sheet.
 * Column descriptions are derived from a column's name, kind and labels by small helpers, so a
 * renamed column can lose its unit or range. In each section the first row is the header, which
 * the Markdown renderer relies on. Data must point to a live table before Codebook is called.
 */
#include "export/codebook.hpp"

#include "export/psychometrics.hpp"
#include "results/levels.hpp"

namespace zexp {
namespace {

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Text:
      return "text";
    case Kind::Integer:
      return "integer";
    case Kind::DateTime:
      return "date-time";
    case Kind::Date:
      return "date";
    case Kind::Code:
      return "code";
    case Kind::Word:
      return "code (text outputs show the label)";
    case Kind::Decimal:
      return "decimal";
  }
  return "";
}

// True for the letter followed by digits only: t12 passes, t1x does not. The size test keeps a
// bare t out, because a search from position 1 of a one-letter name finds nothing and would look
// like a match.
bool Numbered(const std::string& s, char c) {
  return s.size() > 1 && s[0] == c && s.find_first_not_of("0123456789", 1) == std::string::npos;
}

std::string UnitOf(const Column& c) {
  const std::string& n = c.Name;
  if (c.Type == Kind::DateTime)
    return n == "started_utc" ? "UTC, to the millisecond" : "station time, to the millisecond";
  if (n == "utc_offset") return "minutes";
  if (n == "duration_s") return "seconds";
  if (Numbered(n, 't') || n == "ms") return "milliseconds";
  if (Numbered(n, 'm') || n == "moves") return "moves of the answer bar";
  if (n == "E" || n == "N" || n == "L") return "raw score (keyed answers)";
  // Matches anywhere in the name and by case, so a new column with _T in its name takes on this
  // unit, as one with _pr takes the next.
  if (n.find("_T") != std::string::npos) return "T (mean 50, SD 10 in the norm group)";
  if (n.find("_pr") != std::string::npos) return "percent";
  return "";
}

std::string ValuesOf(const Column& c) {
  const std::string& n = c.Name;
  std::string v;
  if (c.Labels)
    for (const ValueLabel& l : c.Labels->Labels)
      v += (v.empty() ? "" : "; ") + std::to_string(l.Code) + " = " + l.Label;
  // These fixed ranges win over any labels joined above; the maxima 24 and 9 are the ones Codebook
  // passes to Bands.
  if (n == "E" || n == "N") return "0..24";
  if (n == "L") return "0..9";
  if (c.Type == Kind::DateTime) return "YYYY-MM-DD HH:MM:SS.mmm in text outputs";
  return v;
}

std::string MissingOf(const Column& c) {
  std::string m =
      c.Type == Kind::Text ? "empty text" : "empty cell; system-missing in SPSS and Stata";
  if (c.Labels && !c.Labels->Missing.empty()) {
    m += "; declared missing in SPSS:";
    for (int code : c.Labels->Missing) m += " " + std::to_string(code);
  }
  return m;
}

// Score ranges of each level for one scale and sex, from the station's own bands.
std::string Bands(::Scale s, char sex, int max) {
  std::string out;
  int from = 0;
  // Scores of one level form a run that is written when its last score is reached. If 0 to 3 gave
  // level 1 and 4 to 6 level 2 with max 6, x = 3 would write "0–3 → 1" and set from to 4, and x =
  // 6 would write "4–6 → 2".
  for (int x = 0; x <= max; ++x) {
    int level = ScaleLevel(s, x, sex);
    bool last = x == max || ScaleLevel(s, x + 1, sex) != level;
    if (!last) continue;
    std::string range =
        from == x ? std::to_string(x) : std::to_string(from) + "–" + std::to_string(x);
    out += (out.empty() ? "" : "; ") + range + " → " + std::to_string(level);
    from = x + 1;
  }
  return out;
}

}  // namespace

std::vector<CodebookSection> Codebook(const CodebookFacts& f) {
  const Table& t = *f.Data;
  const TableOptions& o = t.Options();
  std::vector<CodebookSection> out;

  CodebookSection cols{"Columns", "", {{"name", "label", "type", "unit", "values", "missing"}}};
  if (o.Layout == Shape::Keyed)
    cols.Note =
        "Keyed table: k1..k57 are 1 where the answer is the keyed one (the answer that scores, "
        "see Items), so the sum of a scale's k columns is its raw score and alpha or KR-20 "
        "on them is the scale's reliability. Reverse-keyed items are already turned.";
  else if (o.Layout == Shape::Long)
    cols.Note = "Long table: one row per survey and item; join to the wide table on survey_id.";
  else
    cols.Note =
        "a1..a57 are the answers as given (1 = Да, 0 = Нет), not keyed: alpha on them is wrong "
        "for scales with reverse-keyed items. Use --keyed, or turn the items marked "
        "reverse-keyed in Items.";
  for (const Column& c : t.Columns())
    cols.Rows.push_back({c.Name, c.Label, KindName(c.Type), UnitOf(c), ValuesOf(c), MissingOf(c)});
  out.push_back(std::move(cols));

  // One item table per set the surveys showed, with its own texts where a source holds them;
  // the key follows the items' order and is the same in every table.
  std::vector<std::pair<ItemSetId, const ItemTexts*>> shown;
  for (auto& [set, count] : f.ItemSets)
    if (set.Known()) {
      // A set with no entry and one with a null entry end alike: its texts are not held, and the
      // item rows say so.
      auto it = f.Texts.find(ItemSetKey(set));
      shown.emplace_back(set, it == f.Texts.end() ? nullptr : it->second);
    }
  // With register records alone no set is known, and the built-in one stands in so that the key is
  // still printed.
  if (shown.empty())
    shown.emplace_back(ItemSetId{BuiltinItemSet().Name, BuiltinItemSet().Sha256},
                       &BuiltinItemSet());
  // Scale and keyed answer are read from the built-in set for every table; only the wording comes
  // from the set's own texts.
  const ItemTexts& key = BuiltinItemSet();
  for (auto& [set, texts] : shown) {
    CodebookSection items{"Items of the set " + set.Name,
                          "",
                          {{"item", "text as shown", "scale", "keyed answer", "reverse-keyed"}}};
    // Two sets can carry the same name, so the start of the hash tells them apart; "none" is a
    // marker, not a hash to cut.
    if (shown.size() > 1 && set.Sha256 != "none")
      items.Title += " (" + set.Sha256.substr(0, 12) + ")";
    items.Note = "The raw score of a scale counts its items answered with the keyed answer.";
    if (shown.size() > 1)
      items.Note += " The table holds surveys of " + std::to_string(shown.size()) +
                    " item sets: the wording differs by set (the item_set column tells which set "
                    "each survey showed), the key does not; the item columns' labels say so.";
    if (set.Sha256 == "none" && texts)
      items.Note +=
          " Stored before sets were recorded: the station's own texts of that time, "
          "whose exact wording was not kept; shown here as the station has them now.";
    if (!texts)
      items.Note +=
          " The texts of this set are not available in this source (it keeps the "
          "set's name and hash only).";
    // Item numbers index Items directly from 1, so slot 0 is not read and the array must hold
    // kItems + 1 entries.
    for (int i = 1; i <= kItems; ++i) {
      const ItemInfo& it = key.Items[static_cast<std::size_t>(i)];
      items.Rows.push_back(
          {std::to_string(i),
           texts ? texts->Items[static_cast<std::size_t>(i)].Text : "not available in this source",
           std::string(norms::ScaleName(it.Scale)), it.Keyed ? "Да" : "Нет",
           it.Keyed ? "no" : "yes"});
    }
    out.push_back(std::move(items));
  }

  CodebookSection levels{
      "Level bands",
      "Levels 1..5 (1 низкий, 2 ниже среднего, 3 средний, 4 выше среднего, 5 высокий) by the "
      "station's norms of each sex. E and N: the level rises with the score. Д (L_level) is "
      "sincerity and runs opposite to the lie score: «низкий» means many lie answers.",
      {{"scale", "sex", "raw score → level", "direction"}}};
  const std::pair<::Scale, const char*> scales[] = {
      {::Scale::E, "E"}, {::Scale::N, "N"}, {::Scale::L, "L (Д)"}};
  // Bands takes the highest raw score, 9 for L and 24 for E and N; if a scale's range changes, it
  // must change here and in ValuesOf.
  for (auto& [s, name] : scales)
    for (auto [sex, word] : {std::pair<char, const char*>{kSexMale, "М"}, {kSexFemale, "Ж"}})
      levels.Rows.push_back(
          {name, word, Bands(s, sex, s == ::Scale::L ? 9 : 24),
           s == ::Scale::L ? "falls as L rises (sincerity)" : "rises with the score"});
  out.push_back(std::move(levels));

  const Thresholds& l = o.Limits;
  CodebookSection flags{"Validity flags",
                        "1 = flagged, 0 = not, empty = cannot be told (no answers or no times).",
                        {{"flag", "rule", "threshold in this export", "option"}}};
  // The braced list copies the header row before the assignment replaces Rows, so Rows[0] can
  // stand on both sides.
  flags.Rows = {
      flags.Rows[0],
      {"lie_high", "L at or above the threshold", std::to_string(l.LieMin) + " of 9", "--lie-min"},
      {"too_fast",
       "median response time below the first threshold, or the 57 times together "
       "below the second",
       std::to_string(l.FastMedianMs) + " ms; " + std::to_string(l.FastTotalS) + " s",
       "--fast-median, --fast-total"},
      {"long_run", "this many identical answers in a row", std::to_string(l.RunLength),
       "--run-length"},
      {"all_same", "all 57 answers Да, or all Нет", "", ""},
      {"retest", "the same person (names and birth year) has an earlier survey within the days",
       std::to_string(l.RetestDays) + " days", "--retest-days"},
  };
  out.push_back(std::move(flags));

  CodebookSection sets{"Item sets", "", {{"name", "sha256", "surveys"}}};
  for (auto& [set, count] : f.ItemSets)
    sets.Rows.push_back({set.Known() ? set.Name : "(not told: register records)",
                         set.Sha256 == "none" ? "" : set.Sha256, std::to_string(count)});
  out.push_back(std::move(sets));

  CodebookSection sources{"Sources", "", {{"file", "surveys exported"}}};
  for (auto& [file, count] : f.Sources) sources.Rows.push_back({file, std::to_string(count)});
  out.push_back(std::move(sources));

  // Norms is null when none were applied, and the section is then left out. By the formulas in the
  // note, raw 15 with mean 12 and SD 4 gives T = 57.5; with KR-20 of 0.75 the SEM is 2, and the
  // interval reaches 1.645 × 2 × 10 / 4, about 8.2 T, either way.
  if (o.Norms) {
    const norms::Norms& n = *o.Norms;
    CodebookSection norm{
        "Local norms applied",
        "From " + f.NormsFile + " (" + n.first_utc + " to " + n.last_utc +
            "). T = 50 + 10 (raw − mean) / SD of the group; pr is the percentile rank (mid-rank); "
            "the 90 % interval is raw ± 1.645 SEM in T units, SEM = SD √(1 − KR-20). Age is the "
            "year of the survey minus the birth year. Left out when the norms were built: " +
            (n.excluded.empty() ? "nothing" : n.excluded) + ".",
        {{"scale", "sex", "age band", "n", "mean", "SD", "KR-20", "fell back"}}};
    for (const norms::Group& g : n.groups)
      norm.Rows.push_back({std::string(norms::ScaleName(g.scale)), g.sex, g.band,
                           std::to_string(g.n), Fixed(g.mean, 3), Fixed(g.sd, 3), Fixed(g.kr20, 3),
                           g.fell_back ? "yes" : "no"});
    out.push_back(std::move(norm));
  }
  return out;
}

std::string CodebookMarkdown(const std::vector<CodebookSection>& sections) {
  // Only table cells pass through here: a bare bar would start a new column and a line break would
  // end the row, so a|b becomes a\|b and a break becomes a space.
  auto cell = [](std::string s) {
    std::string o;
    for (char c : s) {
      if (c == '|')
        o += "\\|";
      else if (c == '\n')
        o += ' ';
      else
        o += c;
    }
    return o;
  };
  std::string md = "# Codebook of the ZR7 export\n";
  for (const CodebookSection& s : sections) {
    md += "\n## " + s.Title + "\n\n";
    if (!s.Note.empty()) md += s.Note + "\n\n";
    for (std::size_t r = 0; r < s.Rows.size(); ++r) {
      md += "|";
      for (const std::string& v : s.Rows[r]) md += " " + cell(v) + " |";
      md += "\n";
      // Markdown knows a table by the rule line under its header, which needs as many cells as the
      // header has columns.
      if (r == 0) {
        md += "|";
        for (std::size_t x = 0; x < s.Rows[0].size(); ++x) md += " --- |";
        md += "\n";
      }
    }
  }
  return md;
}

TextTable CodebookSheet(const std::vector<CodebookSection>& sections) {
  TextTable t;
  for (const CodebookSection& s : sections) {
    // Title and note take one cell each, so rows differ in width; cells need no escaping here
    // because they stay separate strings.
    t.push_back({s.Title});
    if (!s.Note.empty()) t.push_back({s.Note});
    t.insert(t.end(), s.Rows.begin(), s.Rows.end());
    t.push_back({});
  }
  return t;
}

}  // namespace zexp
