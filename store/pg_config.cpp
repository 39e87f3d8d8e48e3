#include "store/pg_config.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace pg {

std::string FirstSetting(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    size_t e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
  }
  return "";
}

namespace {

std::vector<std::string> ConfigFiles() {
  std::vector<std::string> files;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    files.push_back(std::string(x) + "/zr7/central.conf");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    files.push_back(std::string(h) + "/.config/zr7/central.conf");
  }
  files.push_back("/etc/zr7/central.conf");
  return files;
}

ConfigResult Checked(std::string conninfo, std::string source) {
  ConfigResult r;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    // libpq's parse message can quote the string, and the string can hold a password.
    PQfreemem(err);
    r.Error = source + ": строка подключения не читается";
    return r;
  }
  PQconninfoFree(opts);
  r.Config = CentralConfig{std::move(conninfo), std::move(source)};
  return r;
}

}  // namespace

ConfigResult LoadCentralConfig() {
  if (const char* v = std::getenv("ZR7_PG")) {
    // Empty or blank: off. libpq would take a blank string for "all defaults".
    const std::string value = FirstSetting(v);
    if (value.empty()) return {};
    return Checked(value, "ZR7_PG");
  }
  for (const auto& f : ConfigFiles()) {
    std::ifstream in(f);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    std::string conninfo = FirstSetting(text.str());
    if (conninfo.empty()) return {};
    return Checked(std::move(conninfo), f);
  }
  return {};
}

}  // namespace pg
