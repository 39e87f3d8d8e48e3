#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t Utf8At(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

void Escape(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t NewFileMode(const std::string& dir) {
  if (const char* shared = std::getenv("ZR7_SHARED_GROUP"); shared && *shared) return 0660;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID)) return 0660;
  return 0600;
}

void SetNewFileMode(int fd, const std::string& path) {
  (void)::fchmod(fd, NewFileMode(FolderOfPath(path)));
}

bool MakeValidUtf8(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && Utf8At(s, i) != 0) i += Utf8At(s, i);
  if (i == s.size()) return false;
  std::string out = s.substr(0, i);
  while (i < s.size()) {
    std::size_t n = Utf8At(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  s = std::move(out);
  return true;
}

bool CutUtf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return false;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return true;
}

std::string VisibleText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = Utf8At(s, i);
    if (n == 0) {
      Escape(out, c);
      ++i;
    } else if (n == 1 && (c < 0x20 || c == 0x7F)) {
      Escape(out, c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      Escape(out, static_cast<unsigned char>(s[i + 1]));  // C1 control, U+0080..U+009F
      i += 2;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string VisibleLines(std::string_view s) {
  std::string out;
  for (std::size_t at = 0; at <= s.size();) {
    std::size_t end = s.find('\n', at);
    if (end == std::string_view::npos) end = s.size();
    out += VisibleText(s.substr(at, end - at));
    if (end < s.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace plat
