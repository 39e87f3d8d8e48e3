// The station's clocks and identity: a monotonic clock for durations, the wall clock for
// timestamps, the host and the user running it, and random bytes for identifiers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

int64_t MonotonicUs();
// The wall clock, milliseconds since 1970-01-01 UTC: the machine's (the backend's, which a test
// sets) while one runs, else the host's, so programs and threads beside the machine take their
// timestamps from the same place.
int64_t UtcMs();
int UtcOffsetMin(int64_t utcMs);  // local offset east of UTC at that moment
// The host's own wall clock: what the real backend reports.
int64_t HostUtcMs();

std::string HostName();
std::string LoginName();  // the user's login name, or the numeric user id when it has none
// The name stations on one machine are told apart by: ZR7_STATION when set, else the host
// and the terminal of standard input ("room3/pts/2"), else the host alone. Printable, at most
// 64 bytes.
std::string StationName();

// Bytes from the kernel's random source; the run-time error when it fails.
void RandomBytes(void* out, std::size_t n);

}  // namespace plat
