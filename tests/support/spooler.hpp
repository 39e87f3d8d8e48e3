// The print spooler as the printing tests find it: whether it can be tested here, and the
// documents it keeps (PreserveJobFiles). tests/e2e/cups-setup prepares one, as root.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/station.hpp"

namespace test {

inline const std::string kSpool = "/var/spool/cups/";

inline std::string SpoolerSays(const std::string& cmd) {
  int st = 0;
  return RunCommand(cmd + " 2>/dev/null", st);
}

// Why printing cannot be tested here, "" when it can.
inline std::string SpoolerMissing() {
  if (SpoolerSays("lpstat -r").find("scheduler is running") == std::string::npos)
    return "no print spooler answers";
  if (SpoolerSays("lpstat -d").find("system default destination:") == std::string::npos)
    return "the spooler has no default destination";
  if (SpoolerSays("cupsctl").find("PreserveJobFiles=Yes") == std::string::npos)
    return "the spooler does not keep job files (PreserveJobFiles)";
  if (access(kSpool.c_str(), R_OK | X_OK) != 0) return "the spool folder cannot be read";
  return "";
}

// The names of the spooled documents (dNNNNN-001).
inline std::set<std::string> SpoolDocuments() {
  std::set<std::string> docs;
  if (DIR* d = opendir(kSpool.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n[0] == 'd' && n.substr(n.size() - 4) == "-001") docs.insert(n);
    }
    closedir(d);
  }
  return docs;
}

}  // namespace test
