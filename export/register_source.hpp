// Surveys from a station's register (dBase III, CP866), read-only, for the surveys that have
// no protocol: older registers and registers from other stations.
#pragma once
#include <string>

#include "export/source.hpp"

namespace zexp {

std::unique_ptr<SurveySource> MakeRegisterSource(const std::string& path,
                                                 const std::string& folder);

}  // namespace zexp
