// zr7 --check DIR/: does the register agree with the protocol database? Every survey should be
// in both; a station stopped mid-write leaves at most one in only one of them, and this says
// which.
#pragma once
#include <string>

// Writes its findings to out (UTF-8 lines). 0 when register and database agree, 1 when some
// survey is in only one of them or differs, 2 when either cannot be read.
int CheckOutputDir(const std::string& outputDir, std::string& out);
