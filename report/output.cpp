#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/output_file.hpp"
#include "export/writer.hpp"
#include "report/report.hpp"

namespace zrep {

bool WriteWhole(const std::string& path, const std::string& bytes, std::string& error) {
  try {
    zexp::OutputFile out(path);  // "-" is standard output
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(out.Fd(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw zexp::WriteError(std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    out.Commit();
    return true;
  } catch (const zexp::WriteError& e) {
    error = e.what();
    return false;
  }
}

}  // namespace zrep
