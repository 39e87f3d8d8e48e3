// The sources named on the command line: station folders, or the files in them.
#pragma once
#include <string>
#include <vector>

#include "export/source.hpp"

namespace zexp {

// Adds a source for every protocol database and register found; databases come first so that
// register rows already claimed by a protocol are known when the registers are read. Paths
// that do not exist are reported and make the result false. files receives the canonical path
// of every file opened, so the output can be kept off them.
bool FindSources(const std::vector<std::string>& args, SourceList& out,
                 std::vector<std::string>& files, Diagnostics& d);

}  // namespace zexp
