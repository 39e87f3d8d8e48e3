// mkint <in.txt> <out>: turns the UTF-8 source of the interpretation text into the CP866 file
// the viewer pages, with CR LF line ends. It refuses what would show badly on the 80x25 screen,
// so a faulty text is caught at build time rather than by the operator.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/cp866.hpp"

namespace {

// A line of 80 characters would wrap and push the page down one row.
constexpr int kMaxLineChars = 79;
// Row 25 stays free: the viewer waits there for a key.
constexpr int kMaxPageRows = 24;

struct Refusal {
  int line;
  std::string what;
};

// Converts and checks the whole source; throws Refusal at the first fault.
std::string Convert(const std::string& src) {
  std::string out;
  int line = 1;
  int lineChars = 0;  // characters shown on the current screen row
  int pageRows = 0;   // rows already finished on the current page
  int pageNo = 1;
  auto checkRowFits = [&] {
    if (pageRows + (lineChars > 0 ? 1 : 0) > kMaxPageRows)
      throw Refusal{line, "page " + std::to_string(pageNo) + " has more than " +
                              std::to_string(kMaxPageRows) + " rows"};
  };
  for (std::size_t i = 0; i < src.size();) {
    char32_t u = cp866::DecodeUtf8(src, i);
    if (u == U'\r' && i < src.size() && src[i] == '\n') {
      ++i;
      u = U'\n';
    }
    if (u == U'\n') {
      out += "\r\n";
      ++pageRows;
      lineChars = 0;
      checkRowFits();
      ++line;
      continue;
    }
    if (u == U'#') {
      // The mark ends the page where it stands; the text after it starts a fresh screen.
      out += '#';
      ++pageNo;
      pageRows = 0;
      lineChars = 0;
      continue;
    }
    if (u == 0xFFFD) throw Refusal{line, "invalid UTF-8 (or U+FFFD, which CP866 lacks)"};
    int c = cp866::FromUnicode(u);
    if (c < 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(u));
      throw Refusal{line, std::string("character ") + hex + " has no CP866 code"};
    }
    // Tabs and other control codes would move the cursor or beep in the viewer.
    if (c < 32 || c == 127) throw Refusal{line, "control character " + std::to_string(c)};
    out += static_cast<char>(c);
    if (++lineChars > kMaxLineChars)
      throw Refusal{line, "line longer than " + std::to_string(kMaxLineChars) + " characters"};
    checkRowFits();
  }
  if (out.empty() || out.back() != '#')
    throw Refusal{src.empty() || src.back() != '\n' ? line : line - 1,
                  "the file must end with \"#\", with no line end after it"};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkint <in.txt> <out>\n";
    return 1;
  }
  const std::string inName = argv[1], outName = argv[2];
  std::ifstream in(inName, std::ios::binary);
  if (!in) {
    std::cerr << "mkint: cannot open " << inName << "\n";
    return 1;
  }
  std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "mkint: cannot read " << inName << "\n";
    return 1;
  }
  std::string text;
  try {
    text = Convert(src);
  } catch (const Refusal& r) {
    std::cerr << inName << ":" << r.line << ": " << r.what << "\n";
    std::remove(outName.c_str());  // no stale file may pass for a good build
    return 1;
  }
  std::ofstream out(outName, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::cerr << "mkint: cannot write " << outName << "\n";
    std::remove(outName.c_str());
    return 1;
  }
  return 0;
}
