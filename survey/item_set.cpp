#include "survey/item_set.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp866.hpp"
#include "platform/datafile.hpp"
#include "platform/files.hpp"
#include "survey/items.hpp"

namespace {

// Far above 57 × 3 lines of 72 characters; a bigger file is not an item set.
constexpr off_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxNameChars = 64;

std::string Hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Sha256Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

void Finish(ItemSet& set) {
  set.Texts = ItemSetTexts(set.Items);
  set.Sha256 = Sha256Hex(set.Texts);
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string CodePoint(char32_t u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
  return buf;
}

// The line as CP866, or false with why it cannot be shown.
bool ScreenLine(std::string_view utf8, std::size_t maxChars, std::string& cp, std::string& why) {
  cp.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    char32_t u = cp866::DecodeUtf8(utf8, i);
    if (u == 0xFFFD && utf8.substr(at, i - at) != "\xEF\xBF\xBD") {
      why = "bytes that are not UTF-8";
      return false;
    }
    if (u < 0x20 || u == 0x7F) {
      why = "a control character (" + CodePoint(u) + ")";
      return false;
    }
    int c = cp866::FromUnicode(u);
    if (c < 0) {
      why = "'" + std::string(utf8.substr(at, i - at)) + "' (" + CodePoint(u) +
            "), a character the station's screen cannot show";
      return false;
    }
    cp += static_cast<char>(c);
  }
  if (cp.size() > maxChars) {
    why = "a line of " + std::to_string(cp.size()) + " characters (at most " +
          std::to_string(maxChars) + ")";
    return false;
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
  // Non-blocking, so a named pipe is refused rather than waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return error = std::strerror(errno), false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error = std::strerror(errno), false;
  if (!S_ISREG(st.st_mode)) return error = "not a regular file", false;
  if (st.st_size > kMaxFileBytes) return error = "larger than 1 MiB, not an item set", false;
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error = std::strerror(errno), false;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (static_cast<off_t>(text.size()) > kMaxFileBytes)
      return error = "larger than 1 MiB, not an item set", false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& ItemSet::Lines(int n) const {
  static const std::vector<std::string> none;
  if (n < 1 || n > static_cast<int>(Items.size())) return none;
  return Items[static_cast<std::size_t>(n - 1)];
}

const ItemSet& BuiltInItemSet() {
  static const ItemSet set = [] {
    ItemSet s;
    s.Name = kBuiltInItemSetName;
    for (int n = 1; n <= kItemSetEntries; ++n) {
      std::vector<std::string> lines;
      for (std::string_view line : ItemLines(n)) lines.emplace_back(TrimRight(line));
      s.Items.push_back(std::move(lines));
    }
    Finish(s);
    return s;
  }();
  return set;
}

std::string ItemSetTexts(const std::vector<std::vector<std::string>>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    for (const std::string& line : items[i]) out += cp866::ToUtf8(TrimRight(line)) + '\n';
  }
  return out;
}

std::string ItemSetFileText(const ItemSet& set) {
  return "name: " + set.Name +
         "\n# The station's own Russian item texts, one entry per item in the inventory's order,"
         "\n# each line as it appears on the screen.\n" +
         set.Texts;
}

bool ParseItemSet(std::string_view text, ItemSet& out, std::string& error) {
  out = ItemSet{};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto fail = [&](std::size_t line, int entry, const std::string& why) {
    error = "line " + std::to_string(line) + ": ";
    if (entry > 0) error += "entry " + std::to_string(entry) + ": ";
    error += why;
    return false;
  };

  const std::string_view kName = "name: ";
  std::string_view first = lines.empty() ? std::string_view() : TrimRight(lines[0]);
  if (first.substr(0, kName.size()) != kName)
    return fail(1, 0, "the first line must be 'name: ' and the set's name");
  std::string_view name = first.substr(kName.size());
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  std::string nameCp, why;
  if (name.empty()) return fail(1, 0, "the set has no name");
  if (!ScreenLine(name, kMaxNameChars, nameCp, why)) return fail(1, 0, "the name holds " + why);
  out.Name = std::string(name);

  std::vector<std::string> entry;
  int blanks = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t lineNo = i + 1;
    if (!lines[i].empty() && lines[i][0] == '#') continue;
    std::string_view line = TrimRight(lines[i]);
    if (line.empty()) {
      if (!entry.empty()) out.Items.push_back(std::move(entry));
      entry.clear();
      ++blanks;
      continue;
    }
    const int n = static_cast<int>(out.Items.size()) + 1;
    if (entry.empty()) {
      if (blanks > 1 && !out.Items.empty())
        return fail(lineNo, n, "more than one blank line before it (an empty entry)");
      if (n > kItemSetEntries)
        return fail(lineNo, n, "more than " + std::to_string(kItemSetEntries) + " entries");
    }
    blanks = 0;
    if (entry.size() == kItemSetMaxLines)
      return fail(lineNo, n, "more than " + std::to_string(kItemSetMaxLines) + " lines");
    std::string cp;
    if (!ScreenLine(line, kItemSetLineWidth, cp, why)) return fail(lineNo, n, why);
    entry.push_back(std::move(cp));
  }
  if (!entry.empty()) out.Items.push_back(std::move(entry));
  if (out.Items.size() < kItemSetEntries)
    return fail(lines.size(), static_cast<int>(out.Items.size()) + 1,
                "missing: the file ends after " + std::to_string(out.Items.size()) + " of " +
                    std::to_string(kItemSetEntries) + " entries");
  Finish(out);
  return true;
}

bool LoadItemSet(const char* env, ItemSet& out, std::string& file, std::string& error) {
  error.clear();
  if (env && *env) {
    file = env;
  } else {
    // A copy here wins whatever it is, so a pipe or a folder in its place is refused, not
    // passed over for the installed one.
    struct stat st {};
    file = plat::FindFileNoCase(kItemSetFile);
    if (::lstat(file.c_str(), &st) != 0) {
      file = plat::FindDataFile(kItemSetFile);
      if (::stat(file.c_str(), &st) != 0) {
        file.clear();
        out = BuiltInItemSet();
        return true;
      }
    }
  }
  std::string text, why;
  if (!ReadWhole(file, text, why)) {
    error = file + ": " + why;
    return false;
  }
  if (!ParseItemSet(text, out, why)) {
    error = file + ": " + why;
    return false;
  }
  return true;
}
