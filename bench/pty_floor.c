/* The least a program can spend on the dialogue of one automatic survey, as the floor for the
 * station's CPU figure: started the same way, it answers the same number of keys with screens
 * of the same size, and tells the harness when it has read and when it waits, as the station
 * does through its idle reports, so that both pay for the same measuring.
 *
 *   bench_pty_floor KEYS BYTES    (stdin and stdout a terminal; ends after KEYS key reads) */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int reportFd = -1;
static unsigned long long in, out;
static struct winsize size; /* read once: the harness does not resize it */

static void Report(int idle) {
  char line[96];
  int n;
  if (reportFd < 0) return;
  if (idle) {
    n = snprintf(line, sizeof line, "idle %llu %llu %d %d\n", in, out, size.ws_col, size.ws_row);
  } else {
    n = snprintf(line, sizeof line, "read %llu %llu\n", in, out);
  }
  if (write(reportFd, line, (size_t)n) < 0) reportFd = -1;
}

static int WriteAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, s, n);
    if (w <= 0) return -1;
    s += w;
    n -= (size_t)w;
    out += (unsigned long long)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_pty_floor KEYS BYTES\n");
    return 2;
  }
  int keys = atoi(argv[1]);
  size_t bytes = (size_t)atol(argv[2]);
  const char* fd = getenv("ZR7_TEST_IDLE_FD");
  struct stat st;
  if (fd && atoi(fd) > 2 && fstat(atoi(fd), &st) == 0 && S_ISFIFO(st.st_mode)) reportFd = atoi(fd);
  ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);

  struct termios saved, raw;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 2;
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char screen[4096];
  if (bytes >= sizeof screen) bytes = sizeof screen - 1;
  for (int n = 1; n <= keys; ++n) {
    /* "Вопрос N (", then filler up to the screen's size. */
    int len = snprintf(screen, sizeof screen,
                       "\x1b[3;5H\xd0\x92\xd0\xbe\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81 %2d (", n);
    for (; (size_t)len < bytes; ++len) screen[len] = (char)('a' + len % 26);
    if (WriteAll(screen, (size_t)len) != 0) return 1;
    for (int answered = 0; !answered;) {
      Report(1);
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      char buf[256];
      ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) return 1;
      in += (unsigned long long)r;
      Report(0);
      answered = 1;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
