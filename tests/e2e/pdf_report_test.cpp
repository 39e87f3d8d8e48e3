// ZR7_REPORT=pdf at the station: menu item 3 hands the survey to zr7-report, which prints the
// PDF report; the archive still gets the text report, and a report that cannot be printed is the
// print failure the station has always shown. The spooler test needs a scheduler with a default
// destination that keeps its job files (tests/e2e/cups-setup); without one it is skipped, except
// under CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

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

std::string Command(const std::string& cmd) { return test::SpoolerSays(cmd); }

// A survey with this surname typed on a Latin keyboard, then the print prompt.
void SurveyThenPrompt(VTermSession& s, const std::string& latinSurname) {
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Enter();
  e2e::Form f;
  f.surname = latinSurname;
  ASSERT_NO_FATAL_FAILURE(e2e::FillForm(s, f));
  ASSERT_NO_FATAL_FAILURE(e2e::AnswerItems(s));
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_NO_FATAL_FAILURE(e2e::OpenPrintPrompt(s));
}

TEST(E2ePdfReport, PrinterGetsThePdfAndTheArchiveTheText) {
  if (std::string why = SpoolerMissing(); !why.empty()) {
    if (std::getenv("CI")) FAIL() << why << " (run tests/e2e/cups-setup as root first)";
    GTEST_SKIP() << why << "; tests/e2e/cups-setup (as root) prepares one";
  }
  const std::set<std::string> before = SpoolDocuments();
  const std::string digits = std::to_string(getpid() % 1000000);
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {{"ZR7_REPORT", "pdf"}}, dir.path());
  ASSERT_NO_FATAL_FAILURE(SurveyThenPrompt(s, "Gtxfnm" + digits));  // ПЕЧАТЬ
  s.Enter();                                                        // PRN
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); }, 30000))
      << s.ScreenText();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  ASSERT_EQ(s.Wait(), 0) << s.ScreenText();

  // The new spooled document that is a PDF with this person's name in it.
  std::string found;
  for (const std::string& n : SpoolDocuments()) {
    if (before.count(n) || e2e::Slurp(kSpool + n).rfind("%PDF-", 0) != 0) continue;
    if (Command("pdftotext -enc UTF-8 " + kSpool + n + " -").find("ПЕЧАТЬ" + digits) !=
        std::string::npos)
      found = n;
  }
  EXPECT_FALSE(found.empty()) << "no new spooled PDF names ПЕЧАТЬ" << digits;
  // The archive holds the station's text report, as before.
  const std::string archived = cp866::TextToUtf8(e2e::Slurp(dir / "zr7.dat"));
  EXPECT_NE(archived.find("ПЕЧАТЬ" + digits), std::string::npos);
  EXPECT_NE(archived.find("   КАРТА АЙЗЕНГА"), std::string::npos);
}

TEST(E2ePdfReport, NoSpoolerIsThePrintFailureAndAFileGetsThePdf) {
  RunDir dir;
  VTermSession s({e2e::Station()}, 80, 25, {{"ZR7_REPORT", "pdf"}, {"CUPS_SERVER", "127.0.0.1:1"}},
                 dir.path());
  ASSERT_NO_FATAL_FAILURE(SurveyThenPrompt(s, "Ahfqk"));  // ФРАЙЛ
  s.Enter();
  ASSERT_TRUE(s.WaitForText("PRN (принтер по умолчанию)", 30000)) << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("принтер не принял задание")) << s.ScreenText();
  EXPECT_FALSE(test::FileExists(dir / "zr7.dat")) << "nothing archived for a failed print";
  // The survey is kept: the PDF goes to a file, and the archive gets the text report.
  ASSERT_TRUE(e2e::KeysThen(s, "\r", e2e::kMenuTitle)) << s.ScreenText();
  ASSERT_TRUE(s.WaitUntil([&] { return e2e::BarItem(s) == 3; })) << s.ScreenText();
  ASSERT_TRUE(e2e::KeysThen(s, "\r", "Укажите имя файла")) << s.ScreenText();
  s.Send("r.pdf\r");
  ASSERT_TRUE(s.WaitUntil([&] { return test::FileExists(dir / "zr7.dat"); }, 30000))
      << s.ScreenText();
  ASSERT_TRUE(s.WaitForText(e2e::kMenuTitle)) << s.ScreenText();
  s.Esc();
  EXPECT_EQ(s.Wait(), 0) << s.ScreenText();
  EXPECT_EQ(e2e::Slurp(dir / "r.pdf").rfind("%PDF-", 0), 0u);
  EXPECT_NE(Command("pdftotext -enc UTF-8 " + (dir / "r.pdf") + " -").find("ФРАЙЛ"),
            std::string::npos);
  EXPECT_NE(cp866::TextToUtf8(e2e::Slurp(dir / "zr7.dat")).find("ФРАЙЛ"), std::string::npos);
}

}  // namespace
