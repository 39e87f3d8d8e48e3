// Shared by the fuzz targets: a working folder per process and a check that stops the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder of this process's own, ending in "/", removed when the process exits.
const std::string& WorkDir();
void WriteFile(const std::string& path, const uint8_t* data, std::size_t size);
std::string ReadFile(const std::string& path);
// Descriptors this process has open now: a leak shows as growth between inputs.
int OpenDescriptors();

[[noreturn]] void Failed(const char* what, const char* file, int line);

}  // namespace fuzz

// A property the code must keep for every input; a violation aborts like a crash.
#define FUZZ_CHECK(cond)                                    \
  do {                                                      \
    if (!(cond)) ::fuzz::Failed(#cond, __FILE__, __LINE__); \
  } while (0)
