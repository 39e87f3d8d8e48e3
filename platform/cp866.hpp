// CP866 is the program's one character set; this table maps it to Unicode and back.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp866 {

// Unicode of every CP866 code as the PC font draws it (codes 0-31 and 127 as glyphs).
inline constexpr std::array<char32_t, 256> kToUnicode = [] {
  std::array<char32_t, 256> t{};
  constexpr char32_t low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  constexpr char32_t high[128] = {
      0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A,
      0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425,
      0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430,
      0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
      0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442,
      0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
      0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};
  for (int i = 0; i < 32; ++i) t[i] = low[i];
  for (int i = 32; i < 127; ++i) t[i] = static_cast<char32_t>(i);
  t[127] = 0x2302;
  for (int i = 0; i < 128; ++i) t[128 + i] = high[i];
  return t;
}();

// The CP866 code of a character typed or written as text: ASCII as itself, codes 80h-FFh from
// the table. -1 when CP866 has no such character. Glyphs of the control codes are not matched,
// so a typed arrow never becomes a control code.
constexpr int FromUnicode(char32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  for (int i = 128; i < 256; ++i)
    if (kToUnicode[i] == u) return i;
  return -1;
}

// Like FromUnicode, but also maps the control-code glyphs (for source literals such as "►").
constexpr int FromUnicodeGlyph(char32_t u) {
  int c = FromUnicode(u);
  if (c >= 0) return c;
  for (int i = 1; i < 32; ++i)
    if (kToUnicode[i] == u) return i;
  if (u == kToUnicode[127]) return 127;
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFD for a malformed sequence.
constexpr char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t u = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    u = (u << 6) | (c & 0x3F);
    ++i;
  }
  return u;
}

void AppendUtf8(std::string& out, char32_t u);
std::string ToUtf8(std::string_view cp);            // CP866 bytes to UTF-8, control codes as glyphs
std::string TextToUtf8(std::string_view cp);        // same, but CR, LF, tab pass as themselves
std::string FromUtf8(std::string_view utf8);        // characters CP866 lacks are dropped
std::string GlyphsFromUtf8(std::string_view utf8);  // the inverse of ToUtf8, glyphs included

template <std::size_t N>
struct Utf8Literal {
  char text[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <std::size_t N>
struct Literal {
  std::array<char, N> bytes{};
  constexpr std::size_t size() const { return N; }
  constexpr operator std::string_view() const { return {bytes.data(), N}; }
  operator std::string() const { return std::string(bytes.data(), N); }
  std::string str() const { return std::string(bytes.data(), N); }
};

template <Utf8Literal S>
consteval std::size_t LiteralLength() {
  std::string_view v(S.text, sizeof(S.text) - 1);
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size();) {
    DecodeUtf8(v, i);
    ++n;
  }
  return n;
}

template <Utf8Literal S>
consteval Literal<LiteralLength<S>()> Convert() {
  Literal<LiteralLength<S>()> r{};
  std::string_view v(S.text, sizeof(S.text) - 1);
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size();) {
    int c = FromUnicodeGlyph(DecodeUtf8(v, i));
    if (c < 0) throw "character has no CP866 code";
    r.bytes[n++] = static_cast<char>(c);
  }
  return r;
}

}  // namespace cp866

// "Привет"_cp is the CP866 text of a UTF-8 source literal, converted at compile time.
template <cp866::Utf8Literal S>
constexpr auto operator""_cp() {
  return cp866::Convert<S>();
}
