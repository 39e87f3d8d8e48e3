// The psychologist's report: what one page shows of a survey (results, norms, validity, the
// person's earlier surveys, the item protocol) and the group page, drawn into a PDF.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/export.hpp"
#include "export/norms.hpp"
#include "export/source.hpp"
#include "export/validity.hpp"

namespace zrep {

// An earlier survey of the same person, as the retest table and the circle show it.
struct Earlier {
  std::string Id;
  int64_t StartedUtcMs = 0;
  int32_t UtcOffsetMin = 0;
  int E = 0, N = 0, L = 0;
};

// Everything one page needs of its survey.
struct Page {
  zexp::SurveyRow Row;
  zexp::Flags Flags;
  std::vector<Earlier> History;  // the person's earlier surveys, oldest first
};

// Which surveys get a page.
struct Selection {
  enum class Kind { Survey, Last, Respondent, All } What = Kind::All;
  std::string Id;          // Kind::Survey
  std::string Respondent;  // Kind::Respondent: "Фамилия Имя [Отчество]"
  zexp::Filters Filter;    // Kind::All
};

struct Collected {
  std::vector<Page> Pages;  // in the order of their start
};

// Reads every protocol source once (registers hold no protocol and are passed over) and keeps
// the chosen surveys with their flags and the person's earlier surveys.
Collected Collect(zexp::SourceList& sources, const Selection& s, const zexp::Thresholds& t,
                  zexp::Diagnostics& d);

// The survey's local start as "ДД.ММ.ГГГГ ЧЧ:ММ", and its year.
std::string LocalDateTime(int64_t utcMs, int32_t offsetMin);
int LocalYear(int64_t utcMs, int32_t offsetMin);

// A scale's score by the norms: the respondent's age in completed years at the survey (year
// difference), or the whole sex when the birth year is unknown.
std::optional<norms::Scored> Score(const norms::Norms& n, norms::Scale s, const zexp::SurveyRow& r);
int RawOf(const zexp::SurveyRow& r, norms::Scale s);

// The reliable change index of x1 -> x2 with the group's SD and reliability; nullopt when it
// cannot be judged (SD 0 or a reliability of 1 or none).
std::optional<double> ReliableChange(int x1, int x2, double sd, double reliability);
inline constexpr double kReliableRci = 1.96;

// Items answered much faster than the respondent's own median (under a third of it).
std::vector<bool> FastItems(const zexp::SurveyRow& r);

// The text of the temperament named (UTF-8, lower case) from the interpretation file's pages
// (CP866, pages ended by "#"): the line that begins with the name and the lines that carry it
// on. Empty when the text has none.
std::string TemperamentText(const std::string& cp866, const std::string& name);
// The interpretation file as the station finds it; empty when there is none.
std::string ReadInterpretation();

struct Options {
  const norms::Norms* Norms = nullptr;  // null: no norms file
  std::string NormsFile;                // its name as given, for the page
  zexp::Thresholds Limits;
  std::string Interpretation;  // the interpretation file's bytes (CP866)
};

// The PDF of these pages (one A4 page each), or of one group page over them, as bytes.
std::string SurveyPdf(const std::vector<Page>& pages, const Options& o);
std::string GroupPdf(const std::vector<Page>& pages, const Options& o);

// Writes bytes to path under a temporary name beside it and renames it when complete; false
// and the reason when that failed, with nothing left behind.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace zrep
