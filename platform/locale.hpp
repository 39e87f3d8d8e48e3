// The character set the environment's locale selects, and conversions between character sets,
// for the file names the station makes and for the terminal.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

bool MentionsUtf8(std::string_view charsetOrLocale);

struct Codeset {
  bool utf8 = true;
  std::string name;  // the character set of a locale that is not UTF-8
};
// What LC_CTYPE would be, without changing the program's own locale: UTF-8 for none, C or
// POSIX; a locale named but not installed by the character set its name gives (ASCII when it
// gives none iconv knows).
Codeset EnvironmentCodeset();

// One iconv conversion. A copy shares the same descriptor.
class Recoder {
 public:
  Recoder(const char* to, const char* from);
  bool Ok() const { return cd_ != nullptr; }
  // One character's bytes, whole, in the other set; nothing when it has no such character.
  std::optional<std::string> One(std::string_view in) const;

 private:
  std::shared_ptr<void> cd_;
};

// iconv knows the character set.
bool KnownCharset(const std::string& name);

}  // namespace plat
