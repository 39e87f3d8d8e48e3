// The read-only files the station ships with (zr7.int): a copy in the current folder wins,
// as it always has; otherwise the installed one.
#pragma once
#include <string>
#include <vector>

namespace plat {

// `name` in the current folder (any letter case) when it is there, else the installed copy
// when that exists, else `name` itself so that opening it fails as before.
std::string FindDataFile(const std::string& name);

// Where FindDataFile looks, in its order, for the operator's box when it found nothing.
std::vector<std::string> DataFilePlaces(const std::string& name);

}  // namespace plat
