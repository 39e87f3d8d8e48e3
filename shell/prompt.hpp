// The prompt for the printed report's destination: a printer device or a file name.
#pragma once
#include <string>

#include "platform/files.hpp"

// Reads one line as typed (at most 255 characters kept); empty is a valid answer.
void AskOutputName(plat::TextFile& console, std::string& outputName);
