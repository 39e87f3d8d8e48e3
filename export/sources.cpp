#include "export/sources.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "export/output_file.hpp"
#include "export/register_source.hpp"
#include "export/sqlite_source.hpp"

namespace zexp {
namespace fs = std::filesystem;
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsSqlite(const fs::path& p) {
  static constexpr char kMagic[16] = "SQLite format 3";  // with its terminating zero
  char head[16] = {};
  if (std::string why; !IsRegularSource(p.string(), why)) return false;
  std::ifstream in(p, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

struct Found {
  std::vector<std::pair<fs::path, fs::path>> dbs, registers;  // file, folder
  std::vector<std::string> seen;

  void Add(const fs::path& file, const fs::path& folder, bool db) {
    std::error_code ec;
    std::string canon = fs::weakly_canonical(file, ec).string();
    if (ec) canon = file.string();
    if (std::find(seen.begin(), seen.end(), canon) != seen.end()) return;
    seen.push_back(canon);
    (db ? dbs : registers).emplace_back(file, folder);
  }
};

fs::path FolderOf(const fs::path& file) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(file, ec);
  return ec ? file.parent_path() : canon.parent_path();
}

}  // namespace

bool FindSources(const std::vector<std::string>& args, SourceList& out,
                 std::vector<std::string>& files, Diagnostics& d) {
  Found found;
  bool allThere = true;
  for (const std::string& arg : args) {
    std::error_code ec;
    fs::path p(arg);
    auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) {
      d.Unreadable(arg, "no such file or folder");
      allThere = false;
    } else if (fs::is_directory(status)) {
      std::vector<fs::path> names;
      for (const auto& e : fs::directory_iterator(p, ec)) names.push_back(e.path());
      if (ec) {
        d.Unreadable(arg, ec.message());
        continue;
      }
      std::sort(names.begin(), names.end());
      fs::path folder = fs::weakly_canonical(p, ec);
      bool any = false;
      for (const fs::path& n : names) {
        std::string lower = Lower(n.filename().string());
        if (lower == "zr7.db" || lower == "zr7.dbf") {
          found.Add(n, folder, lower == "zr7.db");
          any = true;
        }
      }
      if (!any) d.Unreadable(arg, "no zr7.db or Zr7.dbf in this folder");
    } else {
      found.Add(p, FolderOf(p), IsSqlite(p));
    }
  }
  for (auto& [file, folder] : found.dbs)
    out.push_back(MakeSqliteSource(file.string(), folder.string()));
  for (auto& [file, folder] : found.registers)
    out.push_back(MakeRegisterSource(file.string(), folder.string()));
  files = found.seen;
  return allThere;
}

}  // namespace zexp
