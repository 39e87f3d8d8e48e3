// The field editor and the numeric editors fed the input as keys. Byte 0: options (bits 0-4:
// upcase, cursor at end, trim, insert, Cyrillic; bits 5-6: EditField, EditField with control
// characters shown apart, EditInteger, EditLongInt); byte 1: width; byte 2: column; byte 3:
// row; byte 4: length of the initial text that follows; then the keys (0 and a scan code make
// an extended key). Enter and Esc follow the keys so that every edit ends.
#include <algorithm>
#include <string>

#include "console/editor.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/console.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/scripted_backend.hpp"

namespace {

int32_t Number(const std::string& s) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  auto& s = test::FreshMachine();
  InitEditor();
  const uint8_t opt = data[0];
  EditUpcase = opt & 1;
  EditCursorAtEnd = opt & 2;
  EditTrim = opt & 4;
  EditInsert = opt & 8;
  EditCyrillic = opt & 16;
  const int mode = opt >> 5 & 3;
  const uint8_t x = static_cast<uint8_t>(1 + data[2] % 40);
  const uint8_t y = static_cast<uint8_t>(1 + data[3] % 25);
  std::size_t pos = 5;
  const std::size_t initLen = std::min<std::size_t>(data[4] % 40, size - pos);
  const std::string initial(reinterpret_cast<const char*>(data + pos), initLen);
  pos += initLen;
  for (; pos < size; ++pos) {
    if (data[pos] == 0 && pos + 1 < size)
      s.ExtKey(data[++pos]);
    else
      s.Key(data[pos]);
  }
  s.Enter();
  s.Esc();

  const uint8_t attr = 0x1F;
  plat::SetAttr(attr);
  const bool trim = EditTrim;
  bool escaped = false, help = false;
  try {
    if (mode < 2) {
      const uint8_t width = static_cast<uint8_t>(1 + data[1] % 255);
      std::string value = initial;
      EditField("Поле: "_cp, x, y, width, 0x1E, 0x70, mode == 0 ? 0x70 : 0x4F, escaped, value,
                help);
      FUZZ_CHECK(value.size() <= width);
      FUZZ_CHECK(!(escaped && help));
      if (EditTrim) FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
      if (escaped || help) {
        // The editor drops NULs from the text it is given, then keeps what fits.
        std::string kept;
        for (char c : initial)
          if (c != '\0') kept += c;
        std::string cut = kept.substr(0, width);
        FUZZ_CHECK(value == (EditTrim ? TrimSpaces(cut) : cut));
      }
    } else if (mode == 2) {
      const uint8_t width = static_cast<uint8_t>(1 + data[1] % 80);
      const int16_t lo = static_cast<int16_t>(Number(initial.substr(0, 2)));
      const int16_t hi =
          static_cast<int16_t>(Number(initial.size() > 2 ? initial.substr(2, 2) : ""));
      const int16_t start =
          static_cast<int16_t>(Number(initial.size() > 4 ? initial.substr(4, 2) : ""));
      int16_t value = start;
      EditInteger("Год: "_cp, x, y, width, 0x1E, 0x70, lo, hi, escaped, value, help);
      if (escaped || help) {
        FUZZ_CHECK(value == start);
      } else if (lo != 0 || hi != 0) {
        FUZZ_CHECK(value >= lo && value <= hi);
      }
    } else {
      const uint8_t width = static_cast<uint8_t>(1 + data[1] % 80);
      const int32_t lo = Number(initial.substr(0, 4));
      const int32_t hi = Number(initial.size() > 4 ? initial.substr(4, 4) : "");
      const int32_t start = Number(initial.size() > 8 ? initial.substr(8, 4) : "");
      int32_t value = start;
      EditLongInt("Число: "_cp, x, y, width, 0x1E, 0x70, lo, hi, escaped, value, help);
      if (escaped || help) {
        FUZZ_CHECK(value == start);
      } else if (lo != 0 || hi != 0) {
        FUZZ_CHECK(value >= lo && value <= hi);
      }
    }
  } catch (const test::ScriptExhausted&) {
    return 0;  // keys that never end the edit, such as an entry refused again and again
  }
  FUZZ_CHECK(plat::CurrentAttr() == attr);
  FUZZ_CHECK(EditTrim == trim);
  return 0;
}
