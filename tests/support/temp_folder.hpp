// The one way the tests get a scratch folder: unique under TMPDIR (or the system's temporary
// folder), so two runs of the suite on one machine never share one, and removed with all it
// holds when the object goes.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

namespace test {

class TempFolder {
 public:
  // Throws when no folder can be made.
  explicit TempFolder(const std::string& prefix = "zr7") : TempFolder(prefix, std::nothrow) {
    if (!ok()) throw std::runtime_error("cannot make a scratch folder " + prefix + "-XXXXXX");
  }
  // Leaves it to ok() to say whether the folder was made.
  TempFolder(const std::string& prefix, std::nothrow_t) {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string tmpl = (tmp / (prefix + "-XXXXXX")).string();
    if (!ec && ::mkdtemp(tmpl.data())) path_ = tmpl + "/";
  }
  ~TempFolder() {
    if (!ok()) return;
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

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // ends in "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A scratch folder made the current directory for the object's life.
class TempCwd {
 public:
  // Throws when the folder cannot be made or entered.
  explicit TempCwd(const std::string& prefix = "zr7") : TempCwd(prefix, std::nothrow) {
    if (!ok()) throw std::runtime_error("cannot make and enter a scratch folder " + prefix);
  }
  // Leaves it to ok() to say whether the folder is current.
  TempCwd(const std::string& prefix, std::nothrow_t) : folder_(prefix, std::nothrow) {
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    if (ec || !folder_.ok()) return;
    std::filesystem::current_path(folder_.path(), ec);
    entered_ = !ec;
  }
  ~TempCwd() {
    std::error_code ec;
    if (entered_) std::filesystem::current_path(old_, ec);
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;

  bool ok() const { return entered_; }
  const std::string& path() const { return folder_.path(); }  // ends in "/"

 private:
  TempFolder folder_;  // made first, removed last, after the old folder is current again
  std::filesystem::path old_;
  bool entered_ = false;
};

}  // namespace test
