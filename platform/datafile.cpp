#include "platform/datafile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace plat {

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder the running program was installed from, so a moved install tree still finds
// its data; empty when the kernel does not say.
std::string ProgramFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

std::string FindDataFile(const std::string& name) {
  std::string here = FindFileNoCase(name);
  if (IsFile(here)) return here;
  if (std::string dir = ProgramFolder(); !dir.empty()) {
    std::string beside = dir + ZR7_BIN_TO_DATA + "/" + name;
    if (IsFile(beside)) return beside;
  }
  std::string installed = std::string(ZR7_DATADIR) + "/" + name;
  if (IsFile(installed)) return installed;
  return name;
}

std::vector<std::string> DataFilePlaces(const std::string& name) {
  std::vector<std::string> places{"./" + name};
  if (std::string dir = ProgramFolder(); !dir.empty())
    places.push_back(dir + ZR7_BIN_TO_DATA + "/" + name);
  places.push_back(std::string(ZR7_DATADIR) + "/" + name);
  return places;
}

}  // namespace plat
