// Printing through the real spooler: a report printed to "PRN" becomes a job on the default
// queue, the spooled document is the report as UTF-8 text, and the PDF queue makes a PDF of it.
// Needs a scheduler with a default destination and PreserveJobFiles Yes: make test prepares
// one (tests/e2e/cups-setup, as root). Without one the test fails saying what is missing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "platform/cp866.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/spooler.hpp"
#include "tests/support/station.hpp"

namespace {

using e2e::RunDir;
using test::VTermSession;

using test::kSpool;
using test::SpoolDocuments;
using test::SpoolerMissing;

std::string Command(const std::string& cmd, int* status = nullptr) {
  int st = 0;
  std::string out = test::RunCommand(cmd + " 2>/dev/null", st);
  if (status) *status = st;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The date part of the report's first line for a moment, as the station writes it.
std::string DatePrefix(std::time_t when) {
  static const char* months[] = {" января   ", " февраля  ", " марта    ", " апреля   ",
                                 " мая      ", " июня     ", " июля     ", " августа  ",
                                 " сентября ", " октября  ", " ноября   ", " декабря  "};
  static const char* days[] = {"   Воскресенье ", "   Понедельник ", "   Вторник     ",
                               "   Среда       ", "   Четверг     ", "   Пятница     ",
                               "   Суббота     "};
  std::tm t{};
  localtime_r(&when, &t);
  char buf[128];
  std::snprintf(buf, sizeof buf, "    %2d%s%4d г. %s", t.tm_mday, months[t.tm_mon],
                t.tm_year + 1900, days[t.tm_wday]);
  return buf;
}

bool NewerThan(const std::string& path, const timespec& t) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return st.st_mtim.tv_sec > t.tv_sec ||
         (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec >= t.tv_nsec);
}

TEST(E2ePrint, ReportToPrnIsSpooledAsUtf8AndBecomesAPdf) {
  if (std::string why = SpoolerMissing(); !why.empty())
    FAIL() << why << ": make test as root, or tests/e2e/cups-setup as root, prepares one";
  const std::string queue = [] {
    std::string d = Command("lpstat -d");
    std::string q = d.substr(d.find(':') + 1);
    q.erase(0, q.find_first_not_of(' '));
    return q.substr(0, q.find_first_of(" \n"));
  }();
  const std::set<std::string> before = SpoolDocuments();
  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);

  // A surname no earlier job holds: ПРИН and digits of this process.
  const std::string digits = std::to_string(getpid() % 1000000);
  const std::string surname = "ПРИН" + digits;
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = "Ghby" + digits;
  f.workplace = "Gtxfnm";  // ПЕЧАТЬ
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
  std::time_t printedFrom = std::time(nullptr);
  s.Enter();  // an empty name: PRN
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); }, 30000))
      << s.ScreenText();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  std::time_t printedTo = std::time(nullptr);
  s.Esc();
  ASSERT_EQ(s.Wait(), 0) << s.ScreenText();

  // The job: the one new spooled document that holds this surname.
  std::string doc, job;
  for (const std::string& n : SpoolDocuments()) {
    if (before.count(n)) continue;
    std::string text = e2e::Slurp(kSpool + n);
    if (text.find(surname) == std::string::npos) continue;
    doc = text;
    job = std::to_string(std::stoi(n.substr(1, n.size() - 5)));
  }
  ASSERT_FALSE(job.empty()) << "no spooled document holds " << surname;

  // The document is the archive's copy of the report in UTF-8, but for the time in line 1.
  std::vector<std::string> printed = Lines(doc);
  std::vector<std::string> archived = Lines(cp866::TextToUtf8(e2e::Slurp(dir / "zr7.dat")));
  ASSERT_EQ(printed.size(), 33u) << doc;
  ASSERT_EQ(archived.size(), 33u);
  for (std::size_t i = 1; i < printed.size(); ++i) EXPECT_EQ(printed[i], archived[i]) << i + 1;
  EXPECT_TRUE(printed[0].rfind(DatePrefix(printedFrom), 0) == 0 ||
              printed[0].rfind(DatePrefix(printedTo), 0) == 0)
      << printed[0];
  const std::string tail = "  методика ТЕСТ АЙЗЕНКА ";
  ASSERT_GT(printed[0].size(), tail.size());
  EXPECT_EQ(printed[0].substr(printed[0].size() - tail.size()), tail);
  EXPECT_EQ(printed[2], "        " + surname + "  ");
  EXPECT_EQ(printed[3], "        Место работы, учебы :ПЕЧАТЬ");
  EXPECT_EQ(printed[4], "        Год рождения : 1991");
  EXPECT_EQ(printed[8], "   КАРТА АЙЗЕНГА");
  EXPECT_EQ(printed[32].rfind("       Показатели : Е =", 0), 0u) << printed[32];
  EXPECT_NE(printed[32].find(", Д ="), std::string::npos) << printed[32];

  // The job completes and the PDF queue writes a PDF of at least one page.
  const std::string id = queue + "-" + job + " ";
  bool completed = false;
  for (int i = 0; i < 300 && !completed; ++i) {
    completed = Command("lpstat -W completed -o " + queue).find(id) != std::string::npos;
    if (!completed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(completed) << "job " << id << "did not complete\n"
                         << Command("lpstat -W all -o " + queue);

  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string pdfDir = std::string(pw->pw_dir) + "/PDF/";
  std::string pdf;
  for (int i = 0; i < 150 && pdf.empty(); ++i) {
    if (DIR* d = opendir(pdfDir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("zr7", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".pdf" &&
            NewerThan(pdfDir + n, started))
          pdf = pdfDir + n;
      }
      closedir(d);
    }
    if (pdf.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(pdf.empty()) << "no new zr7*.pdf in " << pdfDir;
  std::string info = Command("pdfinfo '" + pdf + "'");
  std::size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_GE(std::atoi(info.c_str() + at + 6), 1) << info;
}

// With no spooler to reach, "PRN" cannot be opened: the run ends with the run-time error
// report on the restored terminal, and the archive is not touched.
TEST(E2ePrint, NoSpoolerShowsABoxAndTheRunGoesOn) {
  RunDir dir;
  // Nothing listens on port 1 of this machine: the spooler's library is refused at once.
  VTermSession s({e2e::Station()}, 80, 25, {{"CUPS_SERVER", "127.0.0.1:1"}}, dir.path());
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, {}));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
  s.Enter();
  ASSERT_TRUE(s.WaitForText("PRN (принтер по умолчанию)", 15000)) << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("принтер не принял задание")) << s.ScreenText();
  EXPECT_TRUE(s.AltScreen());
  EXPECT_FALSE(test::FileExists(dir / "zr7.dat")) << "nothing archived for a failed print";
  // Back at the menu with the survey kept: printing to a file works and is archived.
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 3; })) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Укажите имя файла")) << s.ScreenText();
  s.Send("r.txt\r");
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); })) << s.ScreenText();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / "zr7.dat"), e2e::Slurp(dir / "r.txt"));
  s.Esc();
  EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
}

}  // namespace
