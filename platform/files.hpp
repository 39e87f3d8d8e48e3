// Files as the program expects them: text files with CR LF and the end-of-file mark 26, binary
// files with byte positioning, the printer device "PRN", and the console as a text output.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// ---- text files ----
enum class TextKind : uint8_t { Closed, Console, Disk, Printer };

struct TextFile {
  TextKind kind = TextKind::Closed;
  bool input = false;
  int fd = -1;
  std::string name;
  std::string out;  // output not yet written
  std::string in;   // input read ahead
  std::size_t inPos = 0;
  bool inEnd = false;
  int inError = 0;
  bool locked = false;
  int64_t appendedAt = -1;  // where an append began
  std::string appendTail;   // the bytes from there to the old end (an end mark and after)

  TextFile() = default;
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  // A file left open (an error unwound past it) gives back its descriptor and lock; nothing is
  // written, and a printer job is neither sent nor cancelled.
  ~TextFile();
};

// The screen as a text output; bound once at start-up, never closed.
extern TextFile Console;
void AssignConsole(TextFile& f);

// Opening: 0 or an error code; nothing is created or changed on failure.
int TextReset(TextFile& f, const std::string& path);  // read
// Create or replace; "PRN" is the printer. kOwnFile, with nothing changed, when the path is
// (through links or another spelling) one of the files in keep.
int TextRewrite(TextFile& f, const std::string& path, const std::vector<std::string>& keep = {});
// Opens an existing file to extend it, holding the shared-folder lock until close: writing
// starts at an end-of-file mark 26 in the last 128-byte block, else at the end. A missing
// file is created (exclusively, so a peer's new file is never replaced).
int TextAppend(TextFile& f, const std::string& path);
// Close, flushing and (for appended files) syncing first. Throws the run-time error on failure.
void TextClose(TextFile& f, bool sync = false);
// Closes after a failure without writing what is pending; an append is undone.
void TextCloseQuietly(TextFile& f);

// Output; any failure is the run-time I/O error. Colour changes act on the console alone.
void TextWrite(TextFile& f, std::string_view s);
void TextWriteChar(TextFile& f, char c);
void TextWriteInt(TextFile& f, long value, int width);  // right-aligned, space-filled
void TextWriteLine(TextFile& f);                        // CR LF
void TextColor(TextFile& f, uint8_t colour);

// Input by character: the next character, -1 at the end (end of data or the mark 26),
// -2 after a read error (TextReadError tells its code).
int TextPeek(TextFile& f);
int TextRead(TextFile& f);
bool TextEof(TextFile& f);
bool TextEoln(TextFile& f);
int TextReadError(const TextFile& f);

bool IsPrinterName(std::string_view name);  // "PRN" in any letter case

// ---- binary files ----
struct BinFile {
  int fd = -1;
  std::string name;
  uint64_t pos = 0;
  bool locked = false;

  BinFile() = default;
  BinFile(BinFile&& other) noexcept;
  BinFile& operator=(BinFile&& other) noexcept;
  ~BinFile();  // a file left open gives back its descriptor and lock
};

int BinOpen(BinFile& f, const std::string& path);       // existing, read and write
int BinCreateNew(BinFile& f, const std::string& path);  // only when no such file exists
int BinSeek(BinFile& f, uint64_t pos);
int BinRead(BinFile& f, void* buf, std::size_t n);  // all n bytes or an error
int BinWrite(BinFile& f, const void* buf, std::size_t n);
int BinSize(BinFile& f, uint64_t& size);
int BinSync(BinFile& f);
int BinClose(BinFile& f);
// The xBase shared-drive convention: one byte at 1 000 000 000 locked exclusively, as an
// open-file-description lock; waits up to timeoutMs.
int BinLock(BinFile& f, int timeoutMs);

// The folder a file-name prefix such as "results/" names (the current one for a prefix without
// a slash): 0 when it exists, is a folder and takes new files, else the error code.
int CheckFolder(const std::string& prefix);

// The open file's name found ignoring ASCII letter case, as on a case-blind file system:
// the path itself when it exists or nothing matches.
std::string FindFileNoCase(const std::string& path);

// File names cross the terminal boundary in the locale's character set: a name typed on the
// station's keyboard (CP866) as the system spells it, and a system name (from the command line)
// as the station's screen shows it, '?' for a character it lacks.
std::string LocalName(std::string_view cp866);
std::string ShownName(std::string_view local);

// ---- fault injection for tests ----
enum class FileOp : uint8_t { Open, Read, Write, Sync, Close, Lock };
// Called before each operation; a non-zero errno makes it fail with that error.
using FileFaultHook = std::function<int(FileOp op, const std::string& path)>;
void SetFileFaultHook(FileFaultHook hook);

// What the file operations are for while one lives ("header", "record", ...), so a test can
// fail "the header write" rather than "the tenth write". Steps nest; the innermost names them.
class FileStep {
 public:
  explicit FileStep(const char* name);
  ~FileStep();
  FileStep(const FileStep&) = delete;
  FileStep& operator=(const FileStep&) = delete;

 private:
  const char* outer_;
};
// The innermost step under way, "" outside any.
const char* CurrentFileStep();

// Maps a system error of an operation to the run-time error code.
int ErrorCodeFor(FileOp op, int err);

// ---- command line ----
void SetArgs(int argc, const char* const* argv);
int ParamCount();
std::string ParamStr(int i);  // empty when absent

}  // namespace plat
