// Kept apart from the file channels so that programs which only look files up (the export)
// link none of the console behind them.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/files.hpp"

namespace plat {

std::string FindFileNoCase(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return path;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return path;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (std::strlen(n) != base.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < base.size() && same; ++i)
      same = lower(static_cast<unsigned char>(n[i])) == lower(static_cast<unsigned char>(base[i]));
    if (same) {
      found = n;
      break;
    }
  }
  ::closedir(d);
  return found.empty() ? path : dir + found;
}

}  // namespace plat
