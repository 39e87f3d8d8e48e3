#include "app/pdf_report.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "store/protocol_db.hpp"

extern char** environ;

namespace {

constexpr const char* kProgram = "zr7-report";

bool Runnable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Beside the running station first, so a build tree or a moved install uses its own.
std::string ReportProgram() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<std::size_t>(n));
    std::string beside = exe.substr(0, exe.rfind('/') + 1) + kProgram;
    if (Runnable(beside)) return beside;
  }
  std::string installed = std::string(ZR7_BINDIR) + "/" + kProgram;
  return Runnable(installed) ? installed : std::string();
}

// The program with these arguments, no shell, its output kept off the station's screen; true
// when it exited with 0.
bool RunQuietly(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                     0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The station's own files are never replaced by a report.
bool IsStationFile(const std::string& path, const std::string& outputDir) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  for (const std::string& k : StationFiles(outputDir)) {
    struct stat ks;
    if (::stat(k.c_str(), &ks) == 0 && ks.st_dev == st.st_dev && ks.st_ino == st.st_ino)
      return true;
  }
  return false;
}

}  // namespace

bool PdfReportWanted() {
  const char* v = std::getenv("ZR7_REPORT");
  return v && std::strcmp(v, "pdf") == 0;
}

PrintOutcome PrintPdfReport(const Protocol& p, bool stored, const std::string& outputName) {
  PrintOutcome out;
  out.File = plat::LocalName(outputName);
  const bool printer = plat::IsPrinterName(out.File);
  out.Failed = PrintOutcome::Step::Destination;
  if (!printer && IsStationFile(out.File, p.OutputDir)) {
    out.Error = plat::kOwnFile;
    return out;
  }
  out.Error = plat::kDeviceFault;
  const std::string program = ReportProgram();
  if (program.empty() || !stored || p.Id.empty()) return out;
  std::vector<std::string> args = {program, "--survey", p.Id, ProtocolDb(p.OutputDir).Path()};
  if (printer)
    args.push_back("--print");
  else
    args.insert(args.end(), {"-o", out.File});
  if (!RunQuietly(args)) return out;
  // The archive keeps the text report, as it always has.
  ArchiveSink archive;
  SinkResult s = archive.Store(p);
  out.File = s.File;
  out.Failed = s.Ok() ? PrintOutcome::Step::Done : PrintOutcome::Step::Archive;
  out.Error = s.Ok() ? 0 : archive.Error();
  return out;
}
