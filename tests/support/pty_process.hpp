// A program in a pseudo-terminal and whether it waits idle for input: the one core under the
// end-to-end harness (vterm_harness.hpp) and the benchmarks' sessions (bench/pty_session.hpp).
// No terminal emulator and no test framework here: the callers read the output and judge.
//
// Idle is a state, never a quiet spell. The station says it through its idle reports
// (platform/terminal/idle_report.hpp): every byte typed read, the screen written out, about
// to block. A program without them (a peer in the benchmarks) is idle when the kernel shows it
// asleep in a read, poll or select with no timeout, nothing typed waits for it, it has read at
// least as many bytes as were typed since the last idle, and as many bytes as it has written
// have been taken.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/idle_report.hpp"

namespace test {

// How much of bytes ends on a whole UTF-8 character: the emulator turns a character split
// across two writes into U+FFFD, so a cut tail waits for the rest of it.
inline std::size_t WholeUtf8Length(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

class PtyProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] (searched in PATH) in a cols x rows pseudo-terminal with
  // TERM=xterm-256color, LC_ALL=C.UTF-8, no COLORTERM and no NO_COLOR, the idle reports' pipe
  // named in ZR7_TEST_IDLE_FD, then `env` on top (an empty value removes the variable), in the
  // folder `cwd` when given.
  PtyProcess(const std::vector<std::string>& argv, int cols, int rows, const Env& env = {},
             const std::string& cwd = {})
      : cols_(cols), rows_(rows) {
    Start(env, [&] {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    });
  }
  // The same, with body run in the child in place of a program; its result is the exit code.
  PtyProcess(int cols, int rows, const std::function<int()>& body) : cols_(cols), rows_(rows) {
    Start({}, [&] { _exit(body()); });
  }

  ~PtyProcess() {
    Kill();
    if (master_ >= 0) close(master_);
    if (reports_ >= 0) close(reports_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }

  // ---- output ----
  // Waits up to ms (-1: without end) for output or a report (with reports false, for output
  // alone) and takes the reports in; true when there is output to read (or the terminal has
  // gone, which a read then tells).
  bool PollOutput(int ms, bool reports = true) {
    if (master_ < 0 && reports_ < 0) return false;
    pollfd p[2] = {{master_, POLLIN, 0}, {reports ? reports_ : -1, POLLIN, 0}};
    int n = poll(p, 2, ms);
    ReadReports();
    return n > 0 && master_ >= 0 && !hup_ && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
  // Up to size bytes of output without waiting; 0 when none has come or the program has gone
  // (HungUp() then).
  std::size_t Read(char* buf, std::size_t size) {
    if (master_ < 0 || hup_) return 0;
    for (;;) {
      ssize_t n = read(master_, buf, size);
      if (n > 0) {
        taken_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) hup_ = true;  // EIO: the program has gone
      return 0;
    }
  }
  // The terminal's own end, for a caller that polls it beside descriptors of its own.
  int Terminal() const { return master_; }
  // Every byte of output taken so far.
  std::uint64_t Taken() const { return taken_; }
  bool HungUp() const { return hup_ || master_ < 0; }

  // ---- input ----
  // As much of bytes as the terminal takes now; the number written (0 when it is full).
  std::size_t Write(std::string_view bytes) {
    ReadReports();  // a storm of keys must not fill the pipe the program reports through
    if (master_ < 0 || bytes.empty()) return 0;
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EINTR) writeFailed_ = true;
      return 0;
    }
    sent_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  // The terminal refuses input for good (the program has gone).
  bool WriteFailed() const { return writeFailed_ || master_ < 0; }
  std::uint64_t Sent() const { return sent_; }
  // Bytes typed that wait in the terminal for the program to read them.
  std::uint64_t Unread() const {
    if (master_ < 0) return 0;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return 0;
    int n = 0;
    if (ioctl(slave, FIONREAD, &n) != 0) n = 0;
    close(slave);
    return static_cast<std::uint64_t>(n);
  }
  // Bytes typed that the program has read, as its reports say.
  std::uint64_t ReportedIn() const { return report_.in; }

  // ---- idle ----
  // Off for a program that sends no idle reports: the kernel's view is used instead.
  void ExpectIdleReports(bool on) { idleReports_ = on; }
  // The program waits for input with nothing left to do and everything it wrote taken (see
  // the top of this file).
  bool Idle() {
    ReadReports();
    if (idleReports_)
      return report_.idle && report_.in == sent_ && taken_ >= report_.out &&
             report_.cols == cols_ && report_.rows == rows_;
    // Asleep with both queues empty is not enough: bytes typed may still be on their way in,
    // and bytes written on their way out. The program must have read as many bytes as were
    // typed since the last idle, the harness taken as many as it has written, and neither
    // count may move while the state is looked at.
    const Io io = Counters();
    if (!WaitsForInput() || Unread() != 0 || Pending() != 0 || Counters() != io) return false;
    if (io.read >= 0 && readAtIdle_ >= 0 &&
        io.read - readAtIdle_ < static_cast<long long>(sent_ - sentAtIdle_))
      return false;
    if (io.written >= 0 && static_cast<long long>(taken_) < io.written) return false;
    readAtIdle_ = io.read;
    sentAtIdle_ = sent_;
    return true;
  }
  // What the last idle report said, or the kernel's view, for a failure message.
  std::string IdleState() {
    std::ostringstream s;
    if (idleReports_) {
      s << "typed " << sent_ << " bytes, it read " << report_.in << "; "
        << (report_.idle ? "idle" : "busy") << " at its last report, " << report_.cols << "x"
        << report_.rows << "; it wrote " << report_.out << " bytes, " << taken_ << " taken in"
        << (reports_ < 0 ? "; its report pipe is closed" : "");
    } else {
      s << "typed " << sent_ << " bytes, " << Unread() << " unread; "
        << (WaitsForInput() ? "waiting for input" : "not waiting for input") << "; " << Pending()
        << " bytes of output not taken";
    }
    return s.str();
  }

  // ---- the terminal and the process ----
  void Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
  }
  termios Mode() const {
    termios t{};
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
  }
  void Signal(int sig) {
    if (!exited_) kill(pid_, sig);
  }
  // Closes the terminal as a window being closed does (the program gets SIGHUP).
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    rusage ru{};
    if (wait4(pid_, &status, WNOHANG, &ru) == pid_) {
      exited_ = true;
      usage_ = ru;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    return exited_;
  }
  // The exit code (1000 + signal when a signal ended it), -1 while it runs.
  int Status() const { return exited_ ? status_ : -1; }
  const rusage& Usage() const { return usage_; }  // once Exited()
  void Kill() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      rusage ru{};
      exited_ = true;
      status_ = 1000 + SIGKILL;
      if (wait4(pid_, &status, 0, &ru) == pid_) {
        usage_ = ru;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
    }
  }

 private:
  template <class Child>
  void Start(const Env& env, const Child& child) {
    int reports[2];
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    winsize ws{static_cast<unsigned short>(rows_), static_cast<unsigned short>(cols_), 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
      int e = errno;
      close(reports[0]);
      close(reports[1]);
      throw std::runtime_error(std::string("forkpty: ") + std::strerror(e));
    }
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("COLORTERM");
      unsetenv("NO_COLOR");
      // Only the write end goes on into the program.
      fcntl(reports[1], F_SETFD, 0);
      setenv(plat::term::kIdleFdVariable, std::to_string(reports[1]).c_str(), 1);
      for (const auto& [k, v] : env) {
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      child();
      _exit(127);
    }
    close(reports[1]);
    reports_ = reports[0];
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  // The program's last report (platform/terminal/idle_report.hpp).
  struct Report {
    bool idle = false;
    std::uint64_t in = 0, out = 0;
    int cols = 0, rows = 0;
  };

  void ReadReports() {
    if (reports_ < 0) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(reports_, buf, sizeof buf);
      if (n > 0) {
        reportText_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {  // the program has ended (or closed it)
        close(reports_);
        reports_ = -1;
      }
      break;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = reportText_.find('\n', start)) != std::string::npos;
         start = end + 1)
      ParseReport(reportText_.substr(start, end - start));
    reportText_.erase(0, start);
  }
  void ParseReport(const std::string& line) {
    Report r;
    unsigned long long in = 0, out = 0;
    if (std::sscanf(line.c_str(), "idle %llu %llu %d %d", &in, &out, &r.cols, &r.rows) == 4) {
      r.idle = true;
    } else if (std::sscanf(line.c_str(), "read %llu %llu", &in, &out) == 2) {
      r.cols = report_.cols;
      r.rows = report_.rows;
    } else {
      throw std::runtime_error("an idle report the harness does not know: " + line);
    }
    r.in = in;
    r.out = out;
    report_ = r;
  }

  // Output written by the program that waits in the terminal to be taken.
  std::uint64_t Pending() const {
    int n = 0;
    if (master_ < 0 || ioctl(master_, FIONREAD, &n) != 0) return 0;
    return static_cast<std::uint64_t>(n);
  }
  // The program's main thread sleeps in a read, or in a poll or select without a timeout.
  bool WaitsForInput() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
    std::string first;
    if (!(f >> first) || first == "running") return false;
    unsigned long long a[6] = {};
    for (auto& v : a) f >> std::hex >> v;
    const long nr = std::strtol(first.c_str(), nullptr, 10);
    const auto infinite = [](unsigned long long v) {
      return static_cast<int>(static_cast<unsigned>(v)) == -1;
    };
    switch (nr) {
      case SYS_read:
        return true;
      case SYS_poll:
        return infinite(a[2]);
      case SYS_ppoll:
        return a[2] == 0;
      case SYS_select:
      case SYS_pselect6:
        return a[4] == 0;
      case SYS_epoll_wait:
      case SYS_epoll_pwait:
        return infinite(a[3]);
      default:
        return false;
    }
  }
  // Bytes the program has read and written (any file), -1 when unknown.
  struct Io {
    long long read = -1, written = -1;
    bool operator!=(const Io& o) const { return read != o.read || written != o.written; }
  };
  Io Counters() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/io");
    Io io;
    std::string key;
    long long value = -1;
    while (f >> key >> value) {
      if (key == "rchar:") io.read = value;
      if (key == "wchar:") io.written = value;
    }
    return io;
  }

  int cols_, rows_;
  pid_t pid_ = -1;
  int master_ = -1;
  int reports_ = -1;  // the read end of the program's report pipe
  std::string reportText_;
  Report report_;
  std::uint64_t sent_ = 0, taken_ = 0;
  bool idleReports_ = true;
  bool hup_ = false, writeFailed_ = false;
  bool exited_ = false;
  int status_ = -1;
  rusage usage_{};
  // Without reports: the bytes the program had read and the bytes typed at the last idle.
  long long readAtIdle_ = -1;
  std::uint64_t sentAtIdle_ = 0;
};

}  // namespace test
