#include "survey/items.hpp"

#include <string>

#include "platform/cp866.hpp"

namespace {

// The literals convert to CP866 at compile time, so a character CP866 lacks cannot slip in.
const std::vector<std::vector<std::string>> kItemTexts = {
#include "data/items.inc"
};

std::vector<std::vector<std::string_view>> BuildViews() {
  std::vector<std::vector<std::string_view>> views;
  for (const auto& item : kItemTexts) views.emplace_back(item.begin(), item.end());
  return views;
}

}  // namespace

const std::vector<std::string_view>& ItemLines(int n) {
  static const std::vector<std::vector<std::string_view>> views = BuildViews();
  static const std::vector<std::string_view> none;
  if (n < 1 || n > static_cast<int>(views.size())) return none;
  return views[static_cast<std::size_t>(n - 1)];
}
