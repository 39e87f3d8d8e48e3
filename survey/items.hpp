// The 57 item texts of the inventory, CP866, each line with its own leading spaces.
#pragma once
#include <string_view>
#include <vector>

const std::vector<std::string_view>& ItemLines(int n);  // n = 1..57
