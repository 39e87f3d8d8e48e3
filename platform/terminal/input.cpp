#include "platform/terminal/input.hpp"

#include <algorithm>

#include "platform/cp866.hpp"
#include "platform/keys.hpp"

namespace plat::term {

namespace {

using keys::kEsc;

bool In(unsigned char b, int lo, int hi) { return b >= lo && b <= hi; }

void PushKey(std::vector<Decoded>& out, uint8_t ch, uint8_t scan = 0) {
  Decoded d;
  d.kind = Decoded::Key;
  d.ch = ch;
  d.scan = scan;
  out.push_back(d);
}

// Alt with a letter or a digit: the PC's scan codes.
uint8_t AltScan(unsigned char c) {
  if (In(c, 'a', 'z')) return keys::kAltLetter[c - 'a'];
  if (In(c, 'A', 'Z')) return keys::kAltLetter[c - 'A'];
  if (In(c, '1', '9')) return static_cast<uint8_t>(keys::kAlt1 + (c - '1'));
  if (c == '0') return keys::kAlt0;
  if (c == '-') return keys::kAltMinus;
  if (c == '=') return keys::kAltEquals;
  return 0;
}

enum Nav { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel };
constexpr uint8_t kNavScan[] = {keys::kUp,  keys::kDown, keys::kLeft, keys::kRight, keys::kHome,
                                keys::kEnd, keys::kPgUp, keys::kPgDn, keys::kIns,   keys::kDel};
// With Ctrl; 0 where the PC keyboard gives nothing.
constexpr uint8_t kNavCtrl[] = {0,
                                0,
                                keys::kCtrlLeft,
                                keys::kCtrlRight,
                                keys::kCtrlHome,
                                keys::kCtrlEnd,
                                keys::kCtrlPgUp,
                                keys::kCtrlPgDn,
                                0,
                                0};

// mod is the terminal's modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
void NavKey(std::vector<Decoded>& out, Nav k, int mod) {
  int m = mod > 1 ? mod - 1 : 0;
  if (m & (2 | 8)) return;
  uint8_t scan = (m & 4) ? kNavCtrl[k] : kNavScan[k];
  if (scan) PushKey(out, 0, scan);
}

void FKey(std::vector<Decoded>& out, int n, int mod) {
  if (n < 1 || n > 10) return;
  int m = mod > 1 ? mod - 1 : 0;
  if (m & 8) return;
  uint8_t first = (m & 2)   ? keys::kAltF1
                  : (m & 4) ? keys::kCtrlF1
                  : (m & 1) ? keys::kShiftF1
                            : keys::kF1;
  PushKey(out, 0, static_cast<uint8_t>(first + n - 1));
}

// "CSI n ~" and its rxvt forms.
void TildeKey(std::vector<Decoded>& out, int code, int mod) {
  switch (code) {
    case 1:
    case 7:
      return NavKey(out, kHome, mod);
    case 2:
      return NavKey(out, kIns, mod);
    case 3:
      return NavKey(out, kDel, mod);
    case 4:
    case 8:
      return NavKey(out, kEnd, mod);
    case 5:
      return NavKey(out, kPgUp, mod);
    case 6:
      return NavKey(out, kPgDn, mod);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FKey(out, code - 10, mod);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FKey(out, code - 11, mod);
    default:
      return;
  }
}

void PushRefused(std::vector<Decoded>& out) {
  Decoded d;
  d.kind = Decoded::Refused;
  out.push_back(d);
}

void PushMouse(std::vector<Decoded>& out, int b, int col, int row, bool release) {
  if (b & (64 | 128)) return;  // wheel and extra buttons
  Decoded d;
  d.kind = Decoded::Mouse;
  d.col = col;
  d.row = row;
  d.button = static_cast<uint8_t>(b & 3);
  d.action = release ? Decoded::Release : (b & 32) ? Decoded::Motion : Decoded::Press;
  if (d.button == 3 && d.action == Decoded::Press) d.action = Decoded::Release;  // X10
  out.push_back(d);
}

// Parameters "n;n;n"; false when they are not plain numbers.
bool Numbers(std::string_view s, std::vector<int>& v) {
  v.clear();
  if (s.empty()) return true;
  int cur = 0;
  bool any = false;
  for (char c : s) {
    if (c == ';') {
      v.push_back(any ? cur : -1);
      cur = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      cur = std::min(cur * 10 + (c - '0'), 99999);
      any = true;
    } else {
      return false;
    }
    if (v.size() > 16) return false;
  }
  v.push_back(any ? cur : -1);
  return true;
}

void CsiKey(std::string_view params, std::string_view inter, unsigned char final,
            std::vector<Decoded>& out) {
  if (!inter.empty()) return;
  char priv = 0;
  if (!params.empty() && In(params[0], 0x3C, 0x3F)) {
    priv = params[0];
    params.remove_prefix(1);
  }
  std::vector<int> p;
  if (!Numbers(params, p)) return;
  auto at = [&](std::size_t k, int def) { return k < p.size() && p[k] >= 0 ? p[k] : def; };
  if (priv == '<') {
    if ((final == 'M' || final == 'm') && p.size() == 3 && p[0] >= 0 && p[1] > 0 && p[2] > 0)
      PushMouse(out, p[0], p[1], p[2], final == 'm');
    return;
  }
  if (priv) return;
  int mod = at(1, 1);
  switch (final) {
    case 'A':
      return NavKey(out, kUp, mod);
    case 'B':
      return NavKey(out, kDown, mod);
    case 'C':
      return NavKey(out, kRight, mod);
    case 'D':
      return NavKey(out, kLeft, mod);
    case 'H':
      return NavKey(out, kHome, mod);
    case 'F':
      return NavKey(out, kEnd, mod);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FKey(out, final - 'P' + 1, mod);
    case '~':
      return TildeKey(out, at(0, 0), mod);
    case '^':
      return TildeKey(out, at(0, 0), 5);
    case '$':
      return TildeKey(out, at(0, 0), 2);
    case '@':
      return TildeKey(out, at(0, 0), 6);
    case 'a':
      return NavKey(out, kUp, 2);
    case 'b':
      return NavKey(out, kDown, 2);
    case 'c':
      return NavKey(out, kRight, 2);
    case 'd':
      return NavKey(out, kLeft, 2);
    case 'Z':
      if (p.size() <= 1) PushKey(out, 0, keys::kShiftTab);
      return;
    case 'M':  // the decimal mouse report of urxvt
      if (p.size() == 3 && p[0] >= 32 && p[1] > 0 && p[2] > 0)
        PushMouse(out, p[0] - 32, p[1], p[2], false);
      return;
    default:
      return;
  }
}

}  // namespace

void InputDecoder::Feed(std::string_view bytes, int64_t nowMs, std::vector<Decoded>& out) {
  if (bytes.empty()) return;
  pending_.append(bytes.data(), bytes.size());
  last_ = nowMs;
  Parse(out);
}

void InputDecoder::Tick(int64_t nowMs, std::vector<Decoded>& out) {
  if (nowMs - last_ < kEscTimeoutMs) return;
  if (pending_ == "\x1b")
    PushKey(out, kEsc);
  else if (!pending_.empty() && static_cast<unsigned char>(pending_[0]) >= 0x80)
    PushRefused(out);  // a character broken off
  pending_.clear();
  discard_ = Discard::None;
}

void InputDecoder::Parse(std::vector<Decoded>& out) {
  std::size_t i = 0;
  while (i < pending_.size()) {
    auto b = static_cast<unsigned char>(pending_[i]);
    if (discard_ == Discard::Csi) {
      if (In(b, 0x20, 0x3F)) {
        ++i;
        continue;
      }
      discard_ = Discard::None;
      if (In(b, 0x40, 0x7E)) ++i;
      continue;
    }
    if (discard_ == Discard::String) {
      if (b == kEsc) {
        discard_ = Discard::None;
      } else {
        ++i;
        if (b == 0x07) discard_ = Discard::None;
      }
      continue;
    }
    std::size_t n = One(i, out);
    if (n == 0) break;
    i += n;
  }
  pending_.erase(0, i);
}

std::size_t InputDecoder::One(std::size_t i, std::vector<Decoded>& out) {
  const std::string& p = pending_;
  auto b = static_cast<unsigned char>(p[i]);
  if (b == kEsc) {
    if (i + 1 >= p.size()) return 0;
    auto c = static_cast<unsigned char>(p[i + 1]);
    if (c == '[') return Csi(i, out);
    if (c == 'O') return Ss3(i, out);
    if (c == ']' || c == 'P' || c == '_' || c == '^') return String(i);
    if (c == kEsc) {
      PushKey(out, kEsc);
      return 1;
    }
    if (c >= 0x80) {
      // Alt with a letter the PC has no code for: the whole character goes.
      if (!utf8_) return 2;
      std::vector<Decoded> none;
      std::size_t n = Utf8(i + 1, none);
      return n ? 1 + n : 0;
    }
    if (uint8_t scan = AltScan(c)) PushKey(out, 0, scan);
    return 2;
  }
  if (b >= 0x80) {
    if (utf8_) return Utf8(i, out);
    int16_t code = legacy_[b - 0x80];
    if (code >= 0x80 && code <= 0xFF)
      PushKey(out, static_cast<uint8_t>(code));
    else
      PushRefused(out);
    return 1;
  }
  if (b == keys::kRubout || b == keys::kBackspace)
    PushKey(out, keys::kBackspace);
  else if (b != 0)
    PushKey(out, b);
  return 1;
}

std::size_t InputDecoder::Csi(std::size_t i, std::vector<Decoded>& out) {
  const std::string& p = pending_;
  const std::size_t n = p.size();
  std::size_t j = i + 2;
  if (j >= n) return 0;
  if (p[j] == '[') {  // the Linux console's F1..F5
    if (j + 1 >= n) return 0;
    auto f = static_cast<unsigned char>(p[j + 1]);
    if (In(f, 'A', 'E')) FKey(out, f - 'A' + 1, 1);
    return j + 2 - i;
  }
  if (p[j] == 'M') {  // the original mouse report: three bytes follow
    if (j + 3 >= n) return 0;
    int b = static_cast<unsigned char>(p[j + 1]) - 32;
    int x = static_cast<unsigned char>(p[j + 2]) - 32;
    int y = static_cast<unsigned char>(p[j + 3]) - 32;
    if (b >= 0 && x > 0 && y > 0) PushMouse(out, b, x, y, false);
    return j + 4 - i;
  }
  std::size_t pEnd = j;
  while (pEnd < n && In(p[pEnd], 0x30, 0x3F)) ++pEnd;
  std::size_t iEnd = pEnd;
  while (iEnd < n && In(p[iEnd], 0x20, 0x2F)) ++iEnd;
  if (iEnd >= n) {
    if (iEnd - i <= kMaxSequence) return 0;
    discard_ = Discard::Csi;
    return iEnd - i;
  }
  auto f = static_cast<unsigned char>(p[iEnd]);
  if (In(f, 0x30, 0x3F)) {  // a parameter after an intermediate: malformed, drop to its end
    discard_ = Discard::Csi;
    return iEnd - i;
  }
  if (!In(f, 0x40, 0x7E)) return iEnd - i;  // broken off: the byte that broke it is read anew
  if (iEnd - i > kMaxSequence) return iEnd + 1 - i;  // no key is that long
  CsiKey(std::string_view(p).substr(j, pEnd - j), std::string_view(p).substr(pEnd, iEnd - pEnd), f,
         out);
  return iEnd + 1 - i;
}

std::size_t InputDecoder::Ss3(std::size_t i, std::vector<Decoded>& out) {
  const std::string& p = pending_;
  const std::size_t n = p.size();
  std::size_t j = i + 2, k = j;
  while (k < n && (In(p[k], '0', '9') || p[k] == ';')) {
    if (++k - j > 8) {
      discard_ = Discard::Csi;
      return k - i;
    }
  }
  if (k >= n) return 0;
  auto f = static_cast<unsigned char>(p[k]);
  if (!In(f, 0x20, 0x7E)) return k - i;
  int mod = 1;
  if (k > j) {
    std::vector<int> v;
    if (Numbers(std::string_view(p).substr(j, k - j), v) && !v.empty() && v.back() > 0)
      mod = v.back();
  }
  switch (f) {
    case 'A':
      NavKey(out, kUp, mod);
      break;
    case 'B':
      NavKey(out, kDown, mod);
      break;
    case 'C':
      NavKey(out, kRight, mod);
      break;
    case 'D':
      NavKey(out, kLeft, mod);
      break;
    case 'H':
      NavKey(out, kHome, mod);
      break;
    case 'F':
      NavKey(out, kEnd, mod);
      break;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      FKey(out, f - 'P' + 1, mod);
      break;
    case 'a':
      NavKey(out, kUp, 5);
      break;
    case 'b':
      NavKey(out, kDown, 5);
      break;
    case 'c':
      NavKey(out, kRight, 5);
      break;
    case 'd':
      NavKey(out, kLeft, 5);
      break;
    case 'M':
      PushKey(out, keys::kEnter);
      break;
    case 'I':
      PushKey(out, keys::kTab);
      break;
    case 'X':
      PushKey(out, '=');
      break;
    case ' ':
      PushKey(out, ' ');
      break;
    default:
      if (In(f, 'j', 'y')) PushKey(out, static_cast<uint8_t>("*+,-./0123456789"[f - 'j']));
      break;
  }
  return k + 1 - i;
}

std::size_t InputDecoder::String(std::size_t i) {
  const std::string& p = pending_;
  for (std::size_t k = i + 2; k < p.size(); ++k) {
    // Too long at the same byte however the reads fell: from here on it is dropped to its end.
    if (k - i >= kMaxSequence) {
      discard_ = Discard::String;
      return k - i;
    }
    auto b = static_cast<unsigned char>(p[k]);
    if (b == 0x07) return k + 1 - i;
    if (b == kEsc) {
      if (k + 1 >= p.size()) return 0;
      return p[k + 1] == '\\' ? k + 2 - i : k - i;
    }
  }
  return 0;
}

std::size_t InputDecoder::Utf8(std::size_t i, std::vector<Decoded>& out) {
  const std::string& p = pending_;
  auto b = static_cast<unsigned char>(p[i]);
  int len = In(b, 0xC2, 0xDF) ? 1 : In(b, 0xE0, 0xEF) ? 2 : In(b, 0xF0, 0xF4) ? 3 : -1;
  if (len < 0) {
    PushRefused(out);
    return 1;
  }
  char32_t u = b & (0x3F >> len);
  for (int k = 1; k <= len; ++k) {
    if (i + k >= p.size()) return 0;
    auto c = static_cast<unsigned char>(p[i + k]);
    if ((c & 0xC0) != 0x80) {
      PushRefused(out);
      return k;
    }
    u = (u << 6) | (c & 0x3F);
  }
  static constexpr char32_t least[4] = {0, 0x80, 0x800, 0x10000};
  bool valid = u >= least[len] && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
  int code = valid ? cp866::FromUnicode(u) : -1;
  // Below 80h a character would arrive as a control code, so it is refused too.
  if (code >= 0x80)
    PushKey(out, static_cast<uint8_t>(code));
  else
    PushRefused(out);
  return static_cast<std::size_t>(len) + 1;
}

InputEvent MouseMapper::Map(const Decoded& d, int offCol, int offRow) {
  static constexpr uint8_t bit[4] = {1, 4, 2, 0};
  if (d.action == Decoded::Press) {
    held |= bit[d.button];
  } else if (d.action == Decoded::Release) {
    held = d.button == 3 ? 0 : held & ~bit[d.button];
  } else if (d.button == 3) {
    held = 0;  // moving with no button down
  }
  InputEvent e;
  e.kind = InputEvent::Mouse;
  e.x = std::clamp((d.col - 1 - offCol) * 8, 0, 639);
  e.y = std::clamp((d.row - 1 - offRow) * 8, 0, 199);
  e.buttons = held;
  return e;
}

}  // namespace plat::term
