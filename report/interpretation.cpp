/*
 * Reads the interpretation text from its data file and cuts one temperament's description out of
 * such a text. Reading leaves the bytes in CP866; the lookup converts them to UTF-8 itself, so its
 * name argument must already be UTF-8. Both steps answer with an empty string when nothing is
 * found.
 */
#include <fstream>
#include <iterator>

#include "platform/cp866.hpp"
#include "platform/datafile.hpp"
#include "report/report.hpp"

namespace zrep {
namespace {

std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::size_t Indent(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t");
  // A blank line counts as indented by its whole length, so callers must test for blankness
  // separately.
  return i == std::string::npos ? s.size() : i;
}

}  // namespace

std::string TemperamentText(const std::string& cp866, const std::string& name) {
  // An empty name would be a prefix of the first line and match there.
  if (name.empty()) return {};
  std::string text = cp866::TextToUtf8(cp866);
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '#') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
      if (c == '#') lines.emplace_back();  // a page ends a paragraph
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    // Searching backwards from position 0 tests the prefix only.
    if (t.rfind(name, 0) != 0) continue;
    std::string rest = Trim(t.substr(name.size()));
    // "меланхолик - впечатлителен, ..." or "меланхолик: ..."
    if (rest.empty() || (rest[0] != '-' && rest[0] != ':')) continue;
    std::string out = Trim(rest.substr(1));
    // Lines indented deeper than the name carry the description on.
    const std::size_t indent = Indent(lines[i]);
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      std::string more = Trim(lines[j]);
      // With the name at indent 2, a line at 4 is joined with one space; a line at 2 or a blank
      // one ends the description.
      if (more.empty() || Indent(lines[j]) <= indent) break;
      out += " " + more;
    }
    return out;
  }
  return {};
}

std::string ReadInterpretation() {
  std::ifstream in(plat::FindDataFile("zr7.int"), std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end-of-file mark and what follows it are not text.
  if (std::size_t eof = bytes.find('\x1a'); eof != std::string::npos) bytes.resize(eof);
  return bytes;
}

}  // namespace zrep
