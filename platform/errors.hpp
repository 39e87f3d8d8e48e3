// Program end and run-time errors unwind to main() as exceptions.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

namespace plat {

struct ProgramExit {
  int code = 0;
  std::string report;  // for standard error once the terminal is restored, UTF-8
};

// Thrown by a backend when no input will ever come again (a test script used up); the run
// ends with its text as the report.
struct InputEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure the program does not handle: reported after the terminal is restored, its code is
// the exit code.
struct RunError {
  int code = 0;
  std::string op;      // what was being done: "open", "write", "close", "heap", ...
  std::string file;    // the file concerned, empty when none
  std::string detail;  // the system's word for it, when there is one
};

// Run-time error codes, as the station has always numbered them.
enum ErrorCode : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyFiles = 4,
  kAccessDenied = 5,
  kDiskRead = 100,
  kDiskWrite = 101,
  kFileNotOpen = 103,
  kFileNotForOutput = 105,  // written to while open for reading, or closed
  kDeviceFault = 160,       // the printer did not take the job
  kUnsafeLink = 170,        // a station file is a link that neither we nor root own
  kNotRegularFile = 171,    // a station file is a folder, device or pipe
  kOwnFile = 172,           // a report would replace a file the station keeps
  kNameTooLong = 173,       // a folder or file name longer than the station takes
  kNotAFolder = 174,        // the output folder is a file
  kRangeError = 201,        // a caller's number out of range: misuse, not a fault of the machine
  kHeapOverflow = 203,
};

// What an error code means, in words for the operator (CP866).
std::string ErrorWords(int code);

std::string RunErrorText(const RunError& e);  // one line, UTF-8
[[noreturn]] void Fail(int code, const std::string& op, const std::string& file,
                       const std::string& detail = {});

// Heap blocks of an explicit size; exhaustion is the heap-overflow run-time error.
void* HeapGet(std::size_t size);
void HeapFree(void* p, std::size_t size);
void SetHeapLimit(std::size_t bytes);  // for tests; 0 = no limit
std::size_t HeapInUse();

}  // namespace plat
