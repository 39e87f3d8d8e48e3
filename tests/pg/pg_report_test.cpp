// zr7-report with the central database as its source: the same page as from the station's own
// zr7.db, word for word as pdftotext reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/pg_outbox.hpp"
#include "store/protocol_db.hpp"
#include "tests/pg/pg_cluster.hpp"
#include "tests/support/station.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

const std::string kReport = std::string(ZR7_BINARY_DIR) + "/zr7-report";

std::string Text(const std::string& pdf) {
  int status = 0;
  std::string text = test::RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -", status);
  EXPECT_EQ(status, 0) << pdf;
  return text;
}

}  // namespace

TEST(PgReport, ServerGivesTheSamePageAsTheStation) {
  pgtest::Cluster cl;
  test::TempFolder w("zr7-pgreport");
  const std::string folder = w.path() + "station/";
  std::filesystem::create_directories(folder);
  ProtocolDb local(folder);
  std::string last;
  for (int n = 0; n < 3; ++n) {
    Protocol p = pgtest::Sample(4, n);
    ASSERT_TRUE(local.Store(p).Ok());
    last = p.Id;
  }
  pg::Outbox box(folder + kProtocolDbName);
  pg::PgSink sink(cl.ConnInfo(), "s");
  ASSERT_EQ(box.SendUnsent(sink).Sent, 3);

  const std::string a = w.path() + "local.pdf", b = w.path() + "server.pdf";
  EXPECT_EQ(pgtest::Run({kReport, "--survey", last, folder, "-o", a}), 0);
  EXPECT_EQ(pgtest::Run({kReport, "--survey", last, "--from", cl.ConnInfo(), "-o", b}), 0);
  const std::string local_text = Text(a), server_text = Text(b);
  EXPECT_NE(local_text.find(last), std::string::npos) << local_text;
  EXPECT_EQ(server_text, local_text);
}
