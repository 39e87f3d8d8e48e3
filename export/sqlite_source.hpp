// Surveys from a station's protocol database, opened read-only so that nothing, not even a
// journal, is ever written next to it.
#pragma once
#include <string>

#include "export/source.hpp"

namespace zexp {

std::unique_ptr<SurveySource> MakeSqliteSource(const std::string& path, const std::string& folder);

}  // namespace zexp
