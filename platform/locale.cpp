#include "platform/locale.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace plat {

bool MentionsUtf8(std::string_view s) {
  std::string low;
  for (char c : s) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return low.find("utf-8") != std::string::npos || low.find("utf8") != std::string::npos;
}

Recoder::Recoder(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd != reinterpret_cast<iconv_t>(-1))
    cd_ = std::shared_ptr<void>(cd, [](void* c) { iconv_close(static_cast<iconv_t>(c)); });
}

std::optional<std::string> Recoder::One(std::string_view in) const {
  if (!cd_) return std::nullopt;
  auto cd = static_cast<iconv_t>(cd_.get());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[16];
  char* src = const_cast<char*>(in.data());
  std::size_t inLen = in.size();
  char* dst = buf;
  std::size_t outLeft = sizeof buf;
  if (iconv(cd, &src, &inLen, &dst, &outLeft) == static_cast<std::size_t>(-1) || inLen != 0)
    return std::nullopt;
  // A stateful character set ends its shift state: keep it only if nothing needed undoing.
  std::size_t before = outLeft;
  iconv(cd, nullptr, nullptr, &dst, &outLeft);
  if (outLeft != before) return std::nullopt;
  return std::string(buf, sizeof buf - outLeft);
}

bool KnownCharset(const std::string& name) { return Recoder(name.c_str(), "UTF-32LE").Ok(); }

Codeset EnvironmentCodeset() {
  Codeset cs;
  // The variable setlocale would take LC_CTYPE from.
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(var); v && *v) {
      name = v;
      break;
    }
  // No locale at all, as in many containers and ssh sessions, means the plain C locale, yet
  // the terminal on the other side almost always takes UTF-8.
  if (!name || std::string_view(name) == "C" || std::string_view(name) == "POSIX") return cs;
  if (locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    std::string found = nl_langinfo_l(CODESET, l);
    freelocale(l);
    cs.utf8 = MentionsUtf8(found);
    if (!cs.utf8) cs.name = found;
    return cs;
  }
  // A locale that is named but not installed: its name still tells its character set.
  cs.utf8 = MentionsUtf8(name);
  if (cs.utf8) return cs;
  cs.name = "ANSI_X3.4-1968";
  std::string_view n = name;
  std::size_t dot = n.find('.');
  if (dot != std::string_view::npos) {
    std::string given(n.substr(dot + 1, n.find('@', dot) - dot - 1));
    if (KnownCharset(given)) cs.name = given;
  }
  return cs;
}

}  // namespace plat
