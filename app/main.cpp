// The station on the real machine: the terminal it was started from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/check.hpp"
#include "app/driver.hpp"
#include "platform/private_files.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "survey/item_set.hpp"
#include "zr7_version.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: zr7 [FOLDER/] [/AUTO] | zr7 /HELP\n"
    "\n"
    "Psychological testing station: the 57-item Eysenck Personality Inventory\n"
    "(Russian form) on an 80x25 text screen.\n"
    "\n"
    "Arguments (at most two are read):\n"
    "  FOLDER/      folder that receives the register and the archive; a plain\n"
    "               prefix, so give it with its trailing slash (results/, /var/lib/zr7/)\n"
    "  /AUTO        one automatic survey: form, 57 items, both result screens, end\n"
    "               (any argument starting with / that is not a folder or a help switch)\n"
    "  /HELP, /?    the help screen\n"
    "  --check [FOLDER/]  compare the register with the protocol database zr7.db\n"
    "               there and name every survey that is in only one of them\n"
    "  --items      print the built-in item texts as an item-set file\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Files:\n"
    "  FOLDER/Zr7.dbf  dBase III register, one record per survey (CP866)\n"
    "  FOLDER/zr7.dat  archive of every printed report (CP866, CR LF)\n"
    "  FOLDER/zr7.db   protocol database: every survey's answers, response times,\n"
    "                  start, end and station (SQLite 3)\n"
    "  zr7.int         interpretation guidance: the current folder's, else the\n"
    "                  installed copy\n"
    "  zr7.items       the item texts shown, when an institution installs its own:\n"
    "                  the file ZR7_ITEMS names, else the current folder's, else the\n"
    "                  installed copy, else the built-in texts (zr7 --items)\n"
    "  PRN             the report goes to the default printer when no file is named\n"
    "\n"
    "Central database (optional): ZR7_PG, or the first line of\n"
    "~/.config/zr7/central.conf or /etc/zr7/central.conf, holds a libpq connection\n"
    "string or service=NAME; the password goes in ~/.pgpass.\n"
    "\n"
    "Exit codes: 0 done; 2 no terminal, an item-set file that cannot be used, or the\n"
    "output folder cannot keep surveys;\n"
    "3 an automatic survey was not stored (the reason goes to standard error).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    if (argc > 3) {
      std::fputs("Usage: zr7 --check [FOLDER/]\n", stderr);
      return 2;
    }
    std::string out;
    int code = CheckOutputDir(argc == 3 ? argv[2] : "", out);
    std::fputs(out.c_str(), code == 2 ? stderr : stdout);
    return code;
  }
  for (int i = 1; i < argc && i <= 2; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("zr7 %s\n", ZR7_VERSION);
      return 0;
    }
  }
  if (argc == 2 && std::strcmp(argv[1], "--items") == 0) {
    std::fputs(ItemSetFileText(BuiltInItemSet()).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  // A set that cannot be shown stops the station before it draws or writes anything.
  ItemSet items;
  std::string itemsFile, itemsError;
  if (!LoadItemSet(std::getenv(kItemSetEnv), items, itemsFile, itemsError)) {
    std::fprintf(stderr, "zr7: %s\n", itemsError.c_str());
    return 2;
  }
  plat::TerminalBackend* tb = plat::TerminalBackend::Open();
  if (!tb) {
    std::fprintf(stderr, "zr7: %s\n", plat::TerminalBackend::OpenError().c_str());
    return 2;
  }
  plat::InstallTerminalSignalHandlers();
  plat::SetBackend(tb);
  std::string report;
  int code = 0;
  try {
    code = RunStation(argc, argv, report, items);
  } catch (...) {
    tb->Restore();
    throw;
  }
  tb->Restore();
  // Paths in the report come from the command line and the folder: shown, never obeyed.
  if (!report.empty()) std::fprintf(stderr, "%s\n", plat::VisibleLines(report).c_str());
  return code;
}
