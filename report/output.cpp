#include "export/output_file.hpp"
#include "export/writer.hpp"
#include "report/report.hpp"

namespace zrep {

bool WriteWhole(const std::string& path, const std::string& bytes, std::string& error) {
  try {
    zexp::WriteText(path, bytes);  // "-" is standard output
    return true;
  } catch (const zexp::WriteError& e) {
    error = e.what();
    // The caller names the file.
    if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
    return false;
  }
}

}  // namespace zrep
