#include "export/inventory.hpp"

#include <openssl/evp.h>

#include "platform/cp866.hpp"
#include "survey/items.hpp"
#include "survey/scoring.hpp"

namespace zexp {
namespace {

std::string Sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

ItemSet MakeBuiltin() {
  ItemSet set;
  set.Name = "zr7-ru-1";  // the name data/zr7.items gives the same texts
  std::string all;
  for (int i = 1; i <= kItems; ++i) {
    ItemInfo& item = set.Items[static_cast<std::size_t>(i)];
    const KeyEntry& k = ScoringKey[i];
    item.Scale = k.scale == ::Scale::E   ? norms::Scale::E
                 : k.scale == ::Scale::N ? norms::Scale::N
                                         : norms::Scale::L;
    item.Keyed = k.keyed == 1 ? 1 : 0;
    for (std::string_view line : ItemLines(i)) {
      std::string u = cp866::ToUtf8(line);
      auto from = u.find_first_not_of(' ');
      auto to = u.find_last_not_of(' ');
      if (from == std::string::npos) continue;
      if (!item.Text.empty()) item.Text += ' ';
      item.Text += u.substr(from, to - from + 1);
    }
    all += item.Text + "\n";
  }
  set.Sha256 = Sha256Hex(all);
  return set;
}

}  // namespace

const ItemSet& BuiltinItemSet() {
  static const ItemSet set = MakeBuiltin();
  return set;
}

const ItemSet& ItemSetOf(const SurveyRow&) { return BuiltinItemSet(); }

}  // namespace zexp
