// Surveys from a central database: one read-only snapshot for both passes of an export, read
// through a cursor so that memory does not grow with the server's size.
#pragma once
#include <memory>
#include <string>

#include "export/source.hpp"

namespace zexp {

// `conninfo` is a libpq connection string or "service=NAME"; false with the reason when it
// cannot be used (a password in it belongs in ~/.pgpass, not on a command line).
bool CheckPgConnInfo(const std::string& conninfo, std::string& why);
std::unique_ptr<SurveySource> MakePgSource(const std::string& conninfo);

}  // namespace zexp
