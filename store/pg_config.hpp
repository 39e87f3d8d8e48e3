// Where the central database is: the ZR7_PG variable, else the first line of a small file.
// Either holds a libpq connection string ("host=... dbname=...", a URI, or "service=NAME");
// passwords belong in ~/.pgpass or the service file, which libpq reads itself.
#pragma once
#include <optional>
#include <string>

namespace pg {

struct CentralConfig {
  std::string ConnInfo;
  std::string Source;  // "ZR7_PG" or the file it came from, for messages
};

struct ConfigResult {
  std::optional<CentralConfig> Config;  // empty: no central database configured
  std::string Error;                    // set when a configuration exists but cannot be used
};

// $ZR7_PG (an empty or blank value switches the central database off), else
// $XDG_CONFIG_HOME/zr7/central.conf (~/.config/zr7/central.conf), else /etc/zr7/central.conf.
ConfigResult LoadCentralConfig();

// The first line of a file that is neither blank nor a # comment; empty when there is none.
std::string FirstSetting(const std::string& text);

}  // namespace pg
