/* The least a program can do to time an answer on a terminal, as the floor for the station's
 * response times: it writes an item header like the station's, reads the clock once the write
 * has returned, waits in poll() for the Enter, and reads the clock again as the wait ends.
 *
 *   bench_pty_reader TIMES_FILE      (stdin and stdout a terminal; one line of us per item) */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int WriteAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, s, n);
    if (w <= 0) return -1;
    s += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_pty_reader TIMES_FILE\n");
    return 2;
  }
  struct termios saved, raw;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 2;
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  long long us[58] = {0};
  for (int n = 1; n <= 57; ++n) {
    char screen[128];
    int len = snprintf(screen, sizeof screen,
                       "\x1b[H\x1b[2J\x1b[3;5H\xd0\x92\xd0\xbe\xd0\xbf"
                       "\xd1\x80\xd0\xbe\xd1\x81 %2d (%2d %%)",
                       n, n * 100 / 57);
    if (WriteAll(screen, (size_t)len) != 0) return 1;
    long long shown = NowUs();
    for (int answered = 0; !answered;) {
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      long long woke = NowUs();
      char buf[256];
      ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) return 1;
      if (memchr(buf, '\r', (size_t)r)) {
        us[n] = woke - shown;
        answered = 1;
      }
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  FILE* f = fopen(argv[1], "w");
  if (!f) return 1;
  for (int n = 1; n <= 57; ++n) fprintf(f, "%lld\n", us[n]);
  return fclose(f) == 0 ? 0 : 1;
}
