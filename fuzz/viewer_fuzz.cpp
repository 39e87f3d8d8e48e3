// The interpretation viewer on any zr7.int: it shows at most one page per "#" (and one for an
// unmarked tail), turns pages on the keys it is given, stops at Esc, keeps the cursor on the
// screen and closes the file on every way out. The first input byte picks the page at which the
// operator presses Esc (0: never); the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "fuzz/fuzz_support.hpp"
#include "platform/console.hpp"
#include "results/viewer.hpp"
#include "tests/support/machine.hpp"
#include "tests/support/scripted_backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int escAt = data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::WriteFile(fuzz::WorkDir() + "zr7.int", data + 1, size - 1);

  auto& s = test::FreshMachine();
  constexpr int kKeys = 200;
  for (int k = 1; k <= kKeys; ++k) {
    if (k == escAt)
      s.Esc();
    else if (k % 3 == 0)
      s.ExtKey(0x50);  // an extended key turns one page, like any other
    else
      s.Key(' ');
  }
  const int fds = fuzz::OpenDescriptors();
  // The viewer reads zr7.int of the current folder; libFuzzer's paths may be relative to ours.
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(home >= 0 && ::chdir(fuzz::WorkDir().c_str()) == 0);
  bool opened = false, exhausted = false;
  try {
    opened = ViewInterpretation();
  } catch (const test::ScriptExhausted&) {
    exhausted = true;
  }
  FUZZ_CHECK(::fchdir(home) == 0 && ::close(home) == 0);
  FUZZ_CHECK(opened || exhausted);
  FUZZ_CHECK(fuzz::OpenDescriptors() == fds);

  const int pages = kKeys - static_cast<int>(s.Pending());
  std::size_t content = text.find('\x1A');
  if (content == std::string::npos) content = text.size();
  const int marks = static_cast<int>(std::count(text.begin(), text.begin() + content, '#'));
  FUZZ_CHECK(pages <= marks + 1);
  if (escAt > 0 && !exhausted) FUZZ_CHECK(pages <= escAt);
  FUZZ_CHECK(plat::WinMin == 0 && plat::WinMax == (24 << 8 | 79));
  FUZZ_CHECK(plat::CursorX() >= 1 && plat::CursorX() <= 80);
  FUZZ_CHECK(plat::CursorY() >= 1 && plat::CursorY() <= 25);
  return 0;
}
