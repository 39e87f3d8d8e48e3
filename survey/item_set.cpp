#include "survey/item_set.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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

// SHA-256 (FIPS 180-4) of a few kilobytes, done here: a crypto library for it would be loaded at
// every start, and its pages would be most of the station's memory at the menu.
std::string Sha256Hex(const std::string& s) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  std::string m = s;
  const uint64_t bits = static_cast<uint64_t>(s.size()) * 8;
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (i * 8));
  for (std::size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(m.data() + off + i * 4);
      w[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  unsigned char md[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) md[i * 4 + j] = static_cast<unsigned char>(h[i] >> (24 - j * 8));
  return Hex(md, 32);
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
