// The station's clocks and identity: a monotonic clock for durations, the wall clock for
// timestamps, the host and the user running it, and random bytes for identifiers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

int64_t MonotonicUs();
int64_t UtcMs();
int UtcOffsetMin(int64_t utcMs);  // local offset east of UTC at that moment

std::string HostName();
std::string LoginName();  // the user's login name, or the numeric user id when it has none
// The name stations on one machine are told apart by: ZR7_STATION when set, else the host
// and the terminal of standard input ("room3/pts/2"), else the host alone. Printable, at most
// 64 bytes.
std::string StationName();

// Bytes from the kernel's random source; the run-time error when it fails.
void RandomBytes(void* out, std::size_t n);

}  // namespace plat
