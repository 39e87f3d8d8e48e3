#include "platform/cp866.hpp"

namespace cp866 {

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string ToUtf8(std::string_view cp) {
  std::string out;
  out.reserve(cp.size() * 2);
  for (unsigned char c : cp) AppendUtf8(out, kToUnicode[c]);
  return out;
}

std::string TextToUtf8(std::string_view cp) {
  std::string out;
  out.reserve(cp.size() * 2);
  for (unsigned char c : cp) {
    if (c == '\r' || c == '\n' || c == '\t' || c == '\f')
      out += static_cast<char>(c);
    else
      AppendUtf8(out, kToUnicode[c]);
  }
  return out;
}

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    int c = FromUnicode(DecodeUtf8(utf8, i));
    if (c >= 0) out += static_cast<char>(c);
  }
  return out;
}

std::string GlyphsFromUtf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t u = DecodeUtf8(utf8, i);
    int c = u == 0 ? 0 : FromUnicodeGlyph(u);
    if (c >= 0) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace cp866
