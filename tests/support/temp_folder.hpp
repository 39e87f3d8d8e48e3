// The one way the tests get a scratch folder: unique under TMPDIR (or the system's temporary
// folder), so two runs of the suite on one machine never share one, and removed with all it
// holds when the object goes.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "zr7") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
    path_ = tmpl + "/";
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code walk, ignored;
    // A test that took the owner's rights away to provoke an error must not leave litter.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(path_, walk), end; !walk && it != end;
         it.increment(walk))
      if (it->symlink_status(ignored).type() == fs::file_type::directory)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }  // ends in "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A scratch folder made the current directory for the object's life.
class TempCwd {
 public:
  explicit TempCwd(const std::string& prefix = "zr7") : folder_(prefix) {
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    if (ec) throw std::runtime_error("cannot read the current folder");
    std::filesystem::current_path(folder_.path(), ec);
    if (ec) throw std::runtime_error("cannot enter " + folder_.path());
  }
  ~TempCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;

  const std::string& path() const { return folder_.path(); }  // ends in "/"

 private:
  TempFolder folder_;  // made first, removed last, after the old folder is current again
  std::filesystem::path old_;
};

}  // namespace test
