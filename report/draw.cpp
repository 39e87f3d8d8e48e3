// The pages, drawn with cairo and set with pango in DejaVu Sans (fonts-dejavu-core), which has
// every Cyrillic letter; the fonts are embedded as subsets, so the PDF prints anywhere.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "export/inventory.hpp"
#include "platform/cp866.hpp"
#include "report/report.hpp"
#include "results/levels.hpp"

namespace zrep {
namespace {

constexpr double kPageW = 595.28, kPageH = 841.89;  // A4 in points
constexpr double kMargin = 36;
constexpr double kWidth = kPageW - 2 * kMargin;
constexpr const char* kFamily = "DejaVu Sans";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0, 0, 0}, kGrey{0.45, 0.45, 0.45}, kShade{0.86, 0.86, 0.86},
    kLight{0.94, 0.94, 0.94}, kWarn{0.75, 0.05, 0.05}, kMark{0.05, 0.25, 0.65};

constexpr norms::Scale kScales[] = {norms::Scale::E, norms::Scale::N, norms::Scale::L};

void Colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

struct LayoutFree {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

enum class Align { Left, Centre, Right };

// Sets text at (x, y) in a box `width` wide (0: one line as long as it is); the height used.
double Text(cairo_t* cr, double x, double y, const std::string& text, double size,
            bool bold = false, double width = 0, Align align = Align::Left, Rgb colour = kInk) {
  Layout layout(pango_cairo_create_layout(cr));
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFamily);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  int w = 0, h = 0;
  if (width > 0) {
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout.get(), align == Align::Centre  ? PANGO_ALIGN_CENTER
                                             : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
  }
  pango_layout_get_size(layout.get(), &w, &h);
  double left = x;
  if (width <= 0 && align == Align::Centre) left -= w / double(PANGO_SCALE) / 2;
  if (width <= 0 && align == Align::Right) left -= w / double(PANGO_SCALE);
  Colour(cr, colour);
  cairo_move_to(cr, left, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_new_path(cr);  // an arc drawn next must not start with a line from here
  return h / double(PANGO_SCALE);
}

void Line(cairo_t* cr, double x1, double y1, double x2, double y2, double width = 0.5,
          Rgb c = kInk) {
  Colour(cr, c);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

void Box(cairo_t* cr, double x, double y, double w, double h, Rgb fill) {
  Colour(cr, fill);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

double Heading(cairo_t* cr, double x, double y, const std::string& text) {
  return Text(cr, x, y, text, 10, true) + 2;
}

std::string Num(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (std::size_t dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  if (s.rfind("-", 0) == 0) s = "−" + s.substr(1);
  return s;
}

std::string Signed(int v) {
  return v > 0 ? "+" + std::to_string(v) : v < 0 ? "−" + std::to_string(-v) : "0";
}

const char* ScaleLetter(norms::Scale s) {
  return s == norms::Scale::E ? "Е" : s == norms::Scale::N ? "Н" : "Д";
}

const char* ScaleTitle(norms::Scale s) {
  return s == norms::Scale::E   ? "Е — экстраверсия"
         : s == norms::Scale::N ? "Н — нейротизм"
                                : "Д — искренность";
}

::Scale StationScale(norms::Scale s) {
  return s == norms::Scale::E ? ::Scale::E : s == norms::Scale::N ? ::Scale::N : ::Scale::L;
}

char SexChar(const zexp::SurveyRow& r) { return r.Male ? kSexMale : kSexFemale; }

// "ниже среднего", as the indicator line words it without brackets.
std::string LevelName(int level) {
  std::string w = cp866::ToUtf8(LevelWord(level));
  while (!w.empty() && (w.back() == ' ' || w.back() == ')')) w.pop_back();
  if (!w.empty() && w.front() == '(') w.erase(0, 1);
  return w;
}

std::string TemperamentWord(int e, int n) {
  return cp866::ToUtf8(TemperamentName(TemperamentOf(e, n)));
}

std::string FullName(const zexp::SurveyRow& r) {
  std::string s = r.Surname;
  for (const std::string* p : {&r.FirstName, &r.Patronymic})
    if (!p->empty()) s += (s.empty() ? "" : " ") + *p;
  return s.empty() ? "(без имени)" : s;
}

// The set the survey recorded; surveys that name none showed the built-in texts.
std::string ItemSetName(const zexp::SurveyRow& r) {
  const zexp::ItemSetId id = zexp::ItemSetIdOf(r);
  if (!id.Known()) return zexp::BuiltinItemSet().Name;
  return id.Name.empty() ? "без имени (" + id.Sha256.substr(0, 12) + ")" : id.Name;
}

std::string Offset(int32_t min) {
  char buf[16];
  int a = std::abs(min);
  std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", min < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

std::string Duration(int64_t ms) {
  int64_t s = (ms + 500) / 1000;
  return std::to_string(s / 60) + " мин " + std::to_string(s % 60) + " с";
}

// "энергичен, вспыльчив;" as a sentence: "Энергичен, вспыльчив."
std::string Sentence(std::string s) {
  while (!s.empty() && (s.back() == ';' || s.back() == ',' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return s;
  std::size_t i = 0;
  char32_t u = cp866::DecodeUtf8(s, i);
  if (u >= 0x0430 && u <= 0x044F) u -= 0x20;
  if (u >= 'a' && u <= 'z') u -= 0x20;
  std::string out;
  cp866::AppendUtf8(out, u);
  out += s.substr(i);
  if (out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

std::string SexGroup(std::string_view sex) { return sex == "М" ? "мужчины" : "женщины"; }

// The E-N plane: the circle, the axes at 12 with ticks every 6, the poles and the four
// temperaments in their quadrants (unstable up, extraverted right).
void CirclePlane(cairo_t* cr, double cx, double cy, double radius) {
  Colour(cr, kLight);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_fill_preserve(cr);
  Colour(cr, kGrey);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  Line(cr, cx - radius - 6, cy, cx + radius + 6, cy, 0.7);
  Line(cr, cx, cy - radius - 6, cx, cy + radius + 6, 0.7);
  for (int v = 0; v <= 24; v += 6) {
    const double d = (v - 12) / 12.0 * radius;
    Line(cr, cx + d, cy - 2, cx + d, cy + 2, 0.6);
    Line(cr, cx - 2, cy - d, cx + 2, cy - d, 0.6);
  }
  Text(cr, cx, cy - radius - 18, "нестабильность", 7, false, 0, Align::Centre, kGrey);
  Text(cr, cx, cy + radius + 6, "стабильность", 7, false, 0, Align::Centre, kGrey);
  Text(cr, cx - radius + 2, cy + 2, "интроверсия", 7, false, 0, Align::Left, kGrey);
  Text(cr, cx + radius - 2, cy + 2, "экстраверсия", 7, false, 0, Align::Right, kGrey);
  const double q = radius * 0.5;
  Text(cr, cx - q, cy - q - 5, "меланхолик", 8, true, 0, Align::Centre);
  Text(cr, cx + q, cy - q - 5, "холерик", 8, true, 0, Align::Centre);
  Text(cr, cx - q, cy + q - 5, "флегматик", 8, true, 0, Align::Centre);
  Text(cr, cx + q, cy + q - 5, "сангвиник", 8, true, 0, Align::Centre);
}

// ---- the survey page ----

class SurveyPage {
 public:
  SurveyPage(cairo_t* cr, const Page& p, const Options& o) : cr_(cr), p_(p), r_(p.Row), o_(o) {
    if (o.Norms)
      for (norms::Scale s : kScales) scored_[static_cast<int>(s)] = Score(*o.Norms, s, r_);
  }

  void Draw() {
    double y = kMargin - 8;
    y += Title(y);
    y += Particulars(y) + 8;
    y += Results(y) + 10;
    const double top = y;
    const double leftW = 300;
    double left = Profile(top, leftW) + 10;
    left += Validity(top + left, leftW);
    double right = Circle(kMargin + leftW + 20, top, kWidth - leftW - 20);
    y = top + std::max(left, right) + 10;
    y += Retest(y) + 10;
    y += Items(y) + 10;
    Interpretation(y);
  }

 private:
  const std::optional<norms::Scored>& Scored(norms::Scale s) const {
    return scored_[static_cast<int>(s)];
  }

  double Title(double y) {
    double h =
        Text(cr_, kMargin, y, "Личностный опросник Айзенка: результаты обследования", 13, true);
    Line(cr_, kMargin, y + h + 3, kMargin + kWidth, y + h + 3, 1);
    return h + 8;
  }

  double Particulars(double y) {
    const double half = kWidth / 2;
    std::string born = std::to_string(r_.BirthYear);
    if (r_.HasTimes && r_.BirthYear > 0)
      born += " (" + std::to_string(LocalYear(r_.StartedUtcMs, r_.UtcOffsetMin) - r_.BirthYear) +
              " лет в год обследования)";
    std::vector<std::string> left = {
        FullName(r_), std::string("Пол: ") + (r_.Male ? "мужской" : "женский"),
        "Год рождения: " + born,
        "Место работы, учебы: " + (r_.Workplace.empty() ? std::string("—") : r_.Workplace)};
    std::vector<std::string> right = {
        "Дата и время: " + (r_.HasTimes ? LocalDateTime(r_.StartedUtcMs, r_.UtcOffsetMin) + " (" +
                                              Offset(r_.UtcOffsetMin) + ")"
                                        : std::string("не записаны")),
        "Длительность: " + (r_.HasTimes ? Duration(r_.DurationMs) : std::string("—")),
        "Станция: " + (r_.Station.empty() ? std::string("—") : r_.Station),
        "Набор вопросов: " + ItemSetName(r_), "Код опроса: " + r_.SurveyId};
    double hl = 0, hr = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
      hl += Text(cr_, kMargin, y + hl, left[i], i == 0 ? 11 : 9, i == 0, half - 10);
    for (const std::string& s : right) hr += Text(cr_, kMargin + half, y + hr, s, 9, false, half);
    return std::max(hl, hr);
  }

  double Results(double y) {
    const double cols[] = {0, 120, 172, 330, 380, 430};
    const char* heads[] = {"Шкала", "Балл", "Уровень (нормы станции)",
                           "T",     "ПР",   "90 % интервал T"};
    const double head = Heading(cr_, kMargin, y, "Результаты");
    double h = 0;
    y += head;
    Box(cr_, kMargin, y, kWidth, 14, kLight);
    for (int i = 0; i < 6; ++i) Text(cr_, kMargin + cols[i] + 2, y + 2, heads[i], 8.5, true);
    h += 15;
    for (norms::Scale s : kScales) {
      const int raw = RawOf(r_, s);
      const int items = norms::ScaleItems(s);
      std::string cells[6] = {ScaleTitle(s),
                              std::to_string(raw) + " из " + std::to_string(items),
                              LevelName(ScaleLevel(StationScale(s), raw, SexChar(r_))),
                              "—",
                              "—",
                              "—"};
      if (const auto& sc = Scored(s)) {
        cells[3] = Num(sc->t, 0);
        cells[4] = Num(sc->pr, 0);
        cells[5] = Num(sc->t_lo90, 0) + "…" + Num(sc->t_hi90, 0);
      }
      for (int i = 0; i < 6; ++i) Text(cr_, kMargin + cols[i] + 2, y + h + 1, cells[i], 9);
      h += 14;
      Line(cr_, kMargin, y + h, kMargin + kWidth, y + h, 0.3, kGrey);
    }
    h += 3;
    h += Text(cr_, kMargin, y + h, NormsNote(), 8, false, kWidth, Align::Left, kGrey);
    return head + h;
  }

  std::string NormsNote() const {
    const std::string sexWord = r_.Male ? "мужчин" : "женщин";
    if (!o_.Norms)
      return "Файл норм не задан: T-баллы, процентильные ранги и интервалы не рассчитаны; "
             "уровни определены по нормам станции для " +
             sexWord + ".";
    const norms::Group* g = nullptr;
    for (norms::Scale s : kScales)
      if (Scored(s) && Scored(s)->group) g = Scored(s)->group;
    if (!g)
      return "Нормы файла «" + o_.NormsFile + "» не подходят к этому опросу (нет группы " +
             sexWord + "); T-баллы не рассчитаны.";
    std::string band = g->band == norms::kAllAges ? "все возрасты" : g->band + " лет";
    std::string note = "Нормы: файл «" + o_.NormsFile + "», группа: " + SexGroup(g->sex) + ", " +
                       band + ", N = " + std::to_string(g->n);
    if (g->fell_back) note += " (группа мала, взяты нормы всех " + sexWord + ")";
    note += "; опросы с " + o_.Norms->first_utc.substr(0, 10) + " по " +
            o_.Norms->last_utc.substr(0, 10) + ". T = 50 + 10z, ПР — процентильный ранг.";
    return note;
  }

  // Three rows on the T scale, the band 40..60 shaded; without norms each scale on its raw
  // range with the station's middle level shaded.
  double Profile(double y, double w) {
    double h = Heading(cr_, kMargin, y,
                       o_.Norms ? "Профиль (T-баллы, 90 % интервал)" : "Профиль (сырые баллы)");
    const double x0 = kMargin + 60, x1 = kMargin + w - 10, rowH = 26;
    const double top = y + h + 4;
    for (int i = 0; i < 3; ++i) {
      const norms::Scale s = kScales[i];
      const double cy = top + rowH * i + rowH / 2;
      Text(cr_, kMargin, cy - 6, ScaleLetter(s), 10, true);
      const int raw = RawOf(r_, s);
      double lo, hi, shadeLo, shadeHi, value;
      std::optional<std::pair<double, double>> interval;
      if (o_.Norms) {
        lo = 20, hi = 80, shadeLo = 40, shadeHi = 60;
        if (!Scored(s)) continue;
        value = Scored(s)->t;
        interval = {{Scored(s)->t_lo90, Scored(s)->t_hi90}};
      } else {
        lo = 0, hi = norms::ScaleItems(s), value = raw;
        shadeLo = hi + 1, shadeHi = -1;
        for (int v = 0; v <= hi; ++v)
          if (ScaleLevel(StationScale(s), v, SexChar(r_)) == 3)
            shadeLo = std::min<double>(shadeLo, v - 0.5),
            shadeHi = std::max<double>(shadeHi, v + 0.5);
      }
      auto X = [&](double v) { return x0 + (std::clamp(v, lo, hi) - lo) / (hi - lo) * (x1 - x0); };
      if (shadeLo < shadeHi) Box(cr_, X(shadeLo), cy - 9, X(shadeHi) - X(shadeLo), 18, kShade);
      Line(cr_, x0, cy, x1, cy, 0.5, kGrey);
      if (interval) {
        Line(cr_, X(interval->first), cy, X(interval->second), cy, 1.6, kMark);
        for (double e : {interval->first, interval->second})
          Line(cr_, X(e), cy - 4, X(e), cy + 4, 1.2, kMark);
      }
      Colour(cr_, kMark);
      cairo_arc(cr_, X(value), cy, 3.6, 0, 2 * M_PI);
      cairo_fill(cr_);
      Text(cr_, X(value), cy - 17, o_.Norms ? Num(value, 0) : std::to_string(raw), 7.5, true, 0,
           Align::Centre, kMark);
      if (!o_.Norms) {
        Text(cr_, x0, cy + 3, "0", 6.5, false, 0, Align::Centre, kGrey);
        Text(cr_, x1, cy + 3, std::to_string(static_cast<int>(hi)), 6.5, false, 0, Align::Centre,
             kGrey);
      }
    }
    double bottom = top + rowH * 3;
    if (o_.Norms) {
      for (int t = 20; t <= 80; t += 10) {
        double x = x0 + (t - 20) / 60.0 * (x1 - x0);
        Line(cr_, x, bottom - 2, x, bottom + 2, 0.5, kGrey);
        Text(cr_, x, bottom + 2, std::to_string(t), 7, false, 0, Align::Centre, kGrey);
      }
      bottom += 12;
      Text(cr_, kMargin, bottom, "Затенено: норма, T от 40 до 60.", 7.5, false, w, Align::Left,
           kGrey);
    } else {
      Text(cr_, kMargin, bottom, "Затенено: средний уровень по нормам станции.", 7.5, false, w,
           Align::Left, kGrey);
    }
    return bottom + 10 - y;
  }

  double Validity(double y, double w) {
    double h = Heading(cr_, kMargin, y, "Достоверность");
    const zexp::Flags& f = p_.Flags;
    const zexp::Thresholds& t = o_.Limits;
    std::vector<std::string> lines;
    bool invalid = false, caution = false;
    if (f.LieHigh.value_or(false)) {
      lines.push_back("Д = " + std::to_string(r_.L) + " (порог " + std::to_string(t.LieMin) +
                      "): выражено стремление представить себя в лучшем свете, ответы "
                      "недостаточно искренни.");
      invalid = true;
    }
    if (f.TooFast.value_or(false)) {
      std::vector<int32_t> ms(r_.Ms.begin() + 1, r_.Ms.end());
      std::nth_element(ms.begin(), ms.begin() + zexp::kItems / 2, ms.end());
      int64_t total = 0;
      for (int i = 1; i <= zexp::kItems; ++i) total += r_.Ms[i];
      lines.push_back("Слишком быстрые ответы: медиана " + std::to_string(ms[zexp::kItems / 2]) +
                      " мс (порог " + std::to_string(t.FastMedianMs) + " мс), всего " +
                      std::to_string(total / 1000) + " с (порог " + std::to_string(t.FastTotalS) +
                      " с): вопросы, вероятно, не прочитаны.");
      invalid = true;
    }
    if (f.AllSame.value_or(false)) {
      lines.push_back(std::string("На все 57 вопросов дан один и тот же ответ («") +
                      (r_.Answer[1] ? "Да" : "Нет") + "»).");
      invalid = true;
    } else if (f.LongRun.value_or(false)) {
      lines.push_back("Длинная серия одинаковых ответов (не меньше " + std::to_string(t.RunLength) +
                      " подряд): возможны ответы без обдумывания.");
      caution = true;
    }
    if (f.Retest.value_or(false)) {
      lines.push_back("Повторное обследование: предыдущее было не более " +
                      std::to_string(t.RetestDays) + " дней назад; ответы могут быть заучены.");
      caution = true;
    }
    if (!r_.HasItems)
      lines.push_back("Ответы по вопросам не сохранены: скорость и серии ответов не проверены.");
    if (lines.empty()) lines.push_back("Признаков недостоверности не найдено.");
    for (const std::string& s : lines)
      h += Text(cr_, kMargin + 8, y + h, "• " + s, 8.5, false, w - 8) + 1;
    if (invalid || caution) {
      h += 3;
      const std::string sign =
          invalid ? "ПРОТОКОЛ НЕ СЛЕДУЕТ ИНТЕРПРЕТИРОВАТЬ" : "Результаты толковать с осторожностью";
      Colour(cr_, kWarn);
      cairo_set_line_width(cr_, 1.5);
      cairo_rectangle(cr_, kMargin, y + h, w, 18);
      cairo_stroke(cr_);
      Text(cr_, kMargin, y + h + 3, sign, 9.5, true, w, Align::Centre, kWarn);
      h += 20;
    }
    return h;
  }

  // The E-N plane: axes at 12, the temperaments in their quadrants, the earlier points joined by
  // arrows in time order up to the present one.
  double Circle(double x, double y, double w) {
    double h = Heading(cr_, x, y, "Круг Айзенка");
    const double size = std::min(w, 210.0);
    const double cx = x + w / 2, cy = y + h + 12 + size / 2 - 14, radius = size / 2 - 18;
    auto P = [&](int e, int n) {
      return std::pair<double, double>{cx + (e - 12) / 12.0 * radius,
                                       cy - (n - 12) / 12.0 * radius};
    };
    CirclePlane(cr_, cx, cy, radius);

    std::vector<std::pair<double, double>> path;
    for (const Earlier& e : p_.History) path.push_back(P(e.E, e.N));
    path.push_back(P(r_.E, r_.N));
    for (std::size_t i = 0; i + 1 < path.size(); ++i) Arrow(path[i], path[i + 1]);
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Colour(cr_, kGrey);
      cairo_arc(cr_, path[i].first, path[i].second, 2.6, 0, 2 * M_PI);
      cairo_fill(cr_);
    }
    Colour(cr_, kMark);
    cairo_arc(cr_, path.back().first, path.back().second, 4.2, 0, 2 * M_PI);
    cairo_fill(cr_);
    double bottom = cy + radius + 16;
    bottom += Text(cr_, x, bottom,
                   "Е = " + std::to_string(r_.E) + ", Н = " + std::to_string(r_.N) +
                       (p_.History.empty() ? "" : "; серые — прежние опросы"),
                   7.5, false, w, Align::Centre, kGrey);
    return bottom - y;
  }

  void Arrow(std::pair<double, double> a, std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double len = std::hypot(dx, dy);
    if (len < 1) return;
    const double ux = dx / len, uy = dy / len;
    const double tipX = b.first - ux * 5, tipY = b.second - uy * 5;
    Line(cr_, a.first, a.second, tipX, tipY, 0.9, kGrey);
    Colour(cr_, kGrey);
    cairo_move_to(cr_, tipX, tipY);
    cairo_line_to(cr_, tipX - ux * 6 - uy * 3, tipY - uy * 6 + ux * 3);
    cairo_line_to(cr_, tipX - ux * 6 + uy * 3, tipY - uy * 6 - ux * 3);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }

  double Retest(double y) {
    double h = Heading(cr_, kMargin, y, "Повторные обследования");
    if (p_.History.empty())
      return h + Text(cr_, kMargin, y + h,
                      "Ранее этот человек не обследовался (в прочитанных источниках).", 8.5);
    // The latest five earlier surveys, then this one.
    const std::size_t from = p_.History.size() > 5 ? p_.History.size() - 5 : 0;
    const double cols[] = {0, 150, 190, 230};
    Box(cr_, kMargin, y + h, 270, 13, kLight);
    const char* heads[] = {"Дата", "Е", "Н", "Д"};
    for (int i = 0; i < 4; ++i) Text(cr_, kMargin + cols[i] + 2, y + h + 1.5, heads[i], 8, true);
    h += 14;
    auto row = [&](const std::string& when, int e, int n, int l, bool bold) {
      std::string cells[] = {when, std::to_string(e), std::to_string(n), std::to_string(l)};
      for (int i = 0; i < 4; ++i) Text(cr_, kMargin + cols[i] + 2, y + h, cells[i], 8, bold);
      h += 11;
    };
    for (std::size_t i = from; i < p_.History.size(); ++i) {
      const Earlier& e = p_.History[i];
      row(LocalDateTime(e.StartedUtcMs, e.UtcOffsetMin), e.E, e.N, e.L, false);
    }
    row(r_.HasTimes ? LocalDateTime(r_.StartedUtcMs, r_.UtcOffsetMin) + " (этот)" : "этот", r_.E,
        r_.N, r_.L, true);
    const Earlier& prev = p_.History.back();
    std::string change =
        "Изменение с " + LocalDateTime(prev.StartedUtcMs, prev.UtcOffsetMin) + ": ";
    bool anyReliable = false;
    for (norms::Scale s : kScales) {
      const int before = s == norms::Scale::E ? prev.E : s == norms::Scale::N ? prev.N : prev.L;
      const int now = RawOf(r_, s);
      change += std::string(s == norms::Scale::E ? "" : "; ") + ScaleLetter(s) + " " +
                Signed(now - before);
      const norms::Group* g = Scored(s) ? Scored(s)->group : nullptr;
      if (!g) continue;
      if (auto rci = ReliableChange(before, now, g->sd, g->kr20)) {
        const bool reliable = std::abs(*rci) > kReliableRci;
        anyReliable |= reliable;
        change += " (RCI " + Num(*rci, 2) +
                  (reliable ? ", надёжное изменение)" : ", в пределах погрешности)");
      } else {
        change += " (RCI не определён)";
      }
    }
    change += ".";
    if (!o_.Norms)
      change +=
          " Надёжность изменения не оценивается: не задан файл норм (нужны SD и надёжность "
          "шкал).";
    else
      change += " Изменение надёжно при |RCI| > 1,96 (SD и KR-20 нормативной группы).";
    h += 2;
    h += Text(cr_, kMargin, y + h, change, 8.5, anyReliable, kWidth);
    return h;
  }

  double Items(double y) {
    double h = Heading(cr_, kMargin, y, "Протокол ответов");
    if (!r_.HasItems)
      return h + Text(cr_, kMargin, y + h, "Ответы по вопросам в источнике не сохранены.", 8.5);
    const std::vector<bool> fast = FastItems(r_);
    std::vector<int32_t> ms(r_.Ms.begin() + 1, r_.Ms.end());
    std::nth_element(ms.begin(), ms.begin() + zexp::kItems / 2, ms.end());
    const double blockW = kWidth / 3;
    const double cols[] = {0, 28, 68, 128};
    const char* heads[] = {"№", "Ответ", "Время, мс", "Перем."};
    const double rowH = 9.6;
    for (int b = 0; b < 3; ++b) {
      const double bx = kMargin + b * blockW;
      Box(cr_, bx, y + h, blockW - 8, 12, kLight);
      for (int i = 0; i < 4; ++i) Text(cr_, bx + cols[i] + 2, y + h + 1.5, heads[i], 7.5, true);
      for (int k = 0; k < 19; ++k) {
        const int item = b * 19 + k + 1;
        const double ry = y + h + 13 + k * rowH;
        if (fast[item]) Box(cr_, bx, ry, blockW - 8, rowH, kShade);
        const Rgb c = fast[item] ? kWarn : kInk;
        Text(cr_, bx + cols[0] + 2, ry, std::to_string(item), 7.5, false, 0, Align::Left, c);
        Text(cr_, bx + cols[1] + 2, ry, r_.Answer[item] ? "Да" : "Нет", 7.5, false, 0, Align::Left,
             c);
        Text(cr_, bx + cols[2] + 40, ry, std::to_string(r_.Ms[item]) + (fast[item] ? " *" : "  "),
             7.5, fast[item], 0, Align::Right, c);
        Text(cr_, bx + cols[3] + 2, ry, r_.HasMoves ? std::to_string(r_.Moves[item]) : "—", 7.5,
             false, 0, Align::Left, c);
      }
    }
    h += 13 + 19 * rowH + 2;
    h += Text(cr_, kMargin, y + h,
              "* — ответ намного быстрее обычного для этого человека (меньше трети его медианы, " +
                  std::to_string(ms[zexp::kItems / 2]) +
                  " мс). «Перем.» — сколько раз респондент передвигал выбор перед ответом.",
              7.5, false, kWidth, Align::Left, kGrey);
    return h;
  }

  void Interpretation(double y) {
    double h = Heading(cr_, kMargin, y, "Темперамент");
    const std::string name = TemperamentWord(r_.E, r_.N);
    std::string text;
    if (name.empty()) {
      text =
          "Отметка лежит на оси круга (Е или Н равно 12): темперамент смешанный, описание по "
          "четвертям круга не применяется.";
    } else {
      std::string described = Sentence(TemperamentText(o_.Interpretation, name));
      text = "Четверть круга: " + name + "." + (described.empty() ? "" : " " + described);
    }
    Text(cr_, kMargin, y + h, text, 8.5, false, kWidth);
  }

  cairo_t* cr_;
  const Page& p_;
  const zexp::SurveyRow& r_;
  const Options& o_;
  std::array<std::optional<norms::Scored>, 3> scored_;
};

// ---- the group page ----

struct Moments {
  int n = 0;
  double sum = 0, sum2 = 0;
  void Add(double v) { ++n, sum += v, sum2 += v * v; }
  double Mean() const { return n ? sum / n : 0; }
  double Sd() const {
    return n > 1 ? std::sqrt(std::max(0.0, (sum2 - sum * sum / n) / (n - 1))) : 0;
  }
};

class GroupPage {
 public:
  GroupPage(cairo_t* cr, const std::vector<Page>& pages, const Options& o)
      : cr_(cr), pages_(pages), o_(o) {}

  void Draw() {
    double y = kMargin - 8;
    double h = Text(cr_, kMargin, y, "Личностный опросник Айзенка: групповой отчёт", 13, true);
    Line(cr_, kMargin, y + h + 3, kMargin + kWidth, y + h + 3, 1);
    y += h + 8;
    int men = 0;
    int64_t first = INT64_MAX, last = INT64_MIN;
    const Page* firstPage = nullptr;
    const Page* lastPage = nullptr;
    for (const Page& p : pages_) {
      men += p.Row.Male;
      if (p.Row.HasTimes && p.Row.StartedUtcMs < first) first = p.Row.StartedUtcMs, firstPage = &p;
      if (p.Row.HasTimes && p.Row.StartedUtcMs > last) last = p.Row.StartedUtcMs, lastPage = &p;
    }
    std::string span =
        firstPage ? ", с " + LocalDateTime(first, firstPage->Row.UtcOffsetMin).substr(0, 10) +
                        " по " + LocalDateTime(last, lastPage->Row.UtcOffsetMin).substr(0, 10)
                  : "";
    y += Text(cr_, kMargin, y,
              "Опросов: " + std::to_string(pages_.size()) + " (мужчин " + std::to_string(men) +
                  ", женщин " + std::to_string(pages_.size() - men) + ")" + span + ".",
              9.5) +
         8;
    const double top = y;
    double left = Scatter(kMargin, top, 250);
    double right = Histograms(kMargin + 270, top, kWidth - 270);
    y = top + std::max(left, right) + 12;
    y += Summary(y) + 12;
    FlagCounts(y);
  }

 private:
  double Scatter(double x, double y, double w) {
    double h = Heading(cr_, x, y, "Круг Айзенка: все респонденты");
    const double cx = x + w / 2, radius = w / 2 - 20, cy = y + h + 14 + radius;
    CirclePlane(cr_, cx, cy, radius);
    // Several people on one point show as a larger dot.
    std::array<std::array<int, 25>, 25> at{};
    for (const Page& p : pages_) ++at[p.Row.E][p.Row.N];
    Colour(cr_, kMark);
    for (int e = 0; e <= 24; ++e)
      for (int n = 0; n <= 24; ++n)
        if (at[e][n]) {
          cairo_arc(cr_, cx + (e - 12) / 12.0 * radius, cy - (n - 12) / 12.0 * radius,
                    1.6 + std::min(4.0, std::sqrt(at[e][n])), 0, 2 * M_PI);
          cairo_fill(cr_);
        }
    return cy + radius + 18 - y;
  }

  double Histograms(double x, double y, double w) {
    double h = 0;
    for (norms::Scale s : kScales) {
      const double headY = y + h;
      h += Heading(cr_, x, y + h, std::string("Распределение: ") + ScaleTitle(s));
      const int items = norms::ScaleItems(s);
      std::vector<int> count(items + 1, 0);
      for (const Page& p : pages_) ++count[RawOf(p.Row, s)];
      const int most = std::max(1, *std::max_element(count.begin(), count.end()));
      const double chartH = 52, barW = (w - 10) / (items + 1);
      const double base = y + h + chartH;
      for (int v = 0; v <= items; ++v) {
        const double bh = chartH * count[v] / most;
        Box(cr_, x + v * barW + 1, base - bh, barW - 2, bh, kMark);
        if (v % (items > 12 ? 4 : 1) == 0)
          Text(cr_, x + v * barW + barW / 2, base + 1, std::to_string(v), 6.5, false, 0,
               Align::Centre, kGrey);
      }
      Line(cr_, x, base, x + w - 10, base, 0.5, kGrey);
      Text(cr_, x + w - 10, headY + 3, "наибольшее: " + std::to_string(most), 6.5, false, 0,
           Align::Right, kGrey);
      h += chartH + 14;
    }
    return h;
  }

  double Summary(double y) {
    double h = Heading(cr_, kMargin, y, "Средние и стандартные отклонения; надёжность шкал");
    const double cols[] = {0, 120, 215, 310, 405};
    const char* heads[] = {"Шкала", "Мужчины: M (SD)", "Женщины: M (SD)", "Все: M (SD)", "KR-20"};
    Box(cr_, kMargin, y + h, kWidth, 14, kLight);
    for (int i = 0; i < 5; ++i) Text(cr_, kMargin + cols[i] + 2, y + h + 2, heads[i], 8.5, true);
    h += 15;
    for (norms::Scale s : kScales) {
      Moments men, women, all;
      std::vector<std::vector<int>> keyed;
      for (const Page& p : pages_) {
        const int raw = RawOf(p.Row, s);
        (p.Row.Male ? men : women).Add(raw);
        all.Add(raw);
        if (p.Row.HasItems) keyed.push_back(Keyed(p.Row, s));
      }
      auto ms = [](const Moments& m) {
        return m.n ? Num(m.Mean(), 1) + " (" + Num(m.Sd(), 1) + "), n = " + std::to_string(m.n)
                   : std::string("—");
      };
      const double kr = norms::Kr20(keyed);
      std::string cells[] = {ScaleTitle(s), ms(men), ms(women), ms(all),
                             keyed.size() >= 2 ? Num(kr, 2) : std::string("—")};
      for (int i = 0; i < 5; ++i) Text(cr_, kMargin + cols[i] + 2, y + h + 1, cells[i], 8.5);
      h += 14;
      Line(cr_, kMargin, y + h, kMargin + kWidth, y + h, 0.3, kGrey);
    }
    return h;
  }

  static std::vector<int> Keyed(const zexp::SurveyRow& r, norms::Scale s) {
    const zexp::ItemTexts& set = zexp::ItemSetOf(r);
    std::vector<int> out;
    for (int i = 1; i <= zexp::kItems; ++i)
      if (set.Items[i].Scale == s) out.push_back(zexp::KeyedOf(set, r, i));
    return out;
  }

  void FlagCounts(double y) {
    double h = Heading(cr_, kMargin, y, "Признаки недостоверности");
    int lie = 0, fast = 0, run = 0, same = 0, retest = 0, unchecked = 0;
    for (const Page& p : pages_) {
      lie += p.Flags.LieHigh.value_or(false);
      fast += p.Flags.TooFast.value_or(false);
      run += p.Flags.LongRun.value_or(false);
      same += p.Flags.AllSame.value_or(false);
      retest += p.Flags.Retest.value_or(false);
      unchecked += !p.Row.HasItems;
    }
    const zexp::Thresholds& t = o_.Limits;
    const std::pair<std::string, int> rows[] = {
        {"Д не меньше " + std::to_string(t.LieMin) + " (неискренние ответы)", lie},
        {"Слишком быстрые ответы", fast},
        {"Серия из " + std::to_string(t.RunLength) + " и более одинаковых ответов", run},
        {"Все ответы одинаковы", same},
        {"Повторное обследование в пределах " + std::to_string(t.RetestDays) + " дней", retest},
        {"Ответы по вопросам не сохранены (скорость и серии не проверены)", unchecked}};
    for (const auto& [what, n] : rows) {
      Text(cr_, kMargin + 2, y + h, what, 8.5);
      Text(cr_, kMargin + 380, y + h, std::to_string(n), 8.5, true, 0, Align::Right);
      h += 12;
    }
  }

  cairo_t* cr_;
  const std::vector<Page>& pages_;
  const Options& o_;
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

template <class DrawPages>
std::string Pdf(DrawPages draw) {
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &bytes, kPageW, kPageH);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "zr7-report");
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) bytes.clear();
  return bytes;
}

}  // namespace

std::string SurveyPdf(const std::vector<Page>& pages, const Options& o) {
  return Pdf([&](cairo_t* cr) {
    for (const Page& p : pages) {
      SurveyPage(cr, p, o).Draw();
      cairo_show_page(cr);
    }
  });
}

std::string GroupPdf(const std::vector<Page>& pages, const Options& o) {
  return Pdf([&](cairo_t* cr) {
    GroupPage(cr, pages, o).Draw();
    cairo_show_page(cr);
  });
}

}  // namespace zrep
