// The currency file opened as a configuration text file of the table's
// context: logical names, the engine's folder and the end-of-text byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/value/euro_tbl.h"
#include "platform/dynlib.h"
#include "settings/env_context.h"
#include "support/config_files_fixture.h"
#include "support/ini_lines_scope.h"

namespace {

// Loads small currency files, through the logical name CUR or by a bare name, and checks which
// entries the table then holds. Before each test the fixture binds CUR to the test's own folder,
// so that the names resolve in the context the table belongs to. The table counts the euro itself,
// so every expected count is one more than the currencies read.
class EuroFileTest : public CONFIG_FILES_FIXTURE {
 protected:
  void SetUp() override {
    ini.file_line("QUARN_LOGICAL_NAMES", "CUR", path(""));
    ctx.env().load_logical_names();
  }
  INI_LINES_SCOPE ini;
};

TEST_F(EuroFileTest, OpensThroughTheContextsTextFileOpener) {
  put("euro.txt", "DEM Deutsche Mark       21.95583\r\n\r\nFRF Franc               26.55957\r\n\x1A"
                  "USD Dollar              21.1\r\n");
  EURO_TBL t(ctx.gctx());
  int32_t bad = -1;
  ASSERT_EQ(euro_file_load(&t, "%CUR%euro.txt", &bad), 1);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(t.count(), 3) << "the euro, DEM and FRF: Ctrl-Z ends the text";
  // The answer is 0 for a currency in the table and non-zero for one that is not.
  EXPECT_EQ(t.exists("FRF"), 0);
  EXPECT_NE(t.exists("USD"), 0);
  EXPECT_FALSE(ctx.ctx().files.in_use(0)) << "the file was closed";
  EXPECT_EQ(ctx.env().eof_marker, 0);

  // Lines longer than 39 characters are cut: the rate keeps what stands in
  // columns 26 to 39.
  put("long.txt", "CHF Franken             21.234567890123456789\r\n");
  ASSERT_EQ(euro_file_load(&t, "%CUR%long.txt", &bad), 1);
  ASSERT_EQ(t.entry_count, 2);
  double rate = 0;
  NUM_CTX().to_double(&rate, t.entries[1].rate);
  // The 2 before the rate stands in column 25 and stays out of it; columns 26 to 39 hold
  // 1.234567890123.
  EXPECT_DOUBLE_EQ(rate, 1.234567890123);

  // A file that cannot be opened still empties the table of CHF: two entries become one, the euro.
  EXPECT_EQ(euro_file_load(&t, "%CUR%missing.txt", &bad), 0);
  EXPECT_EQ(t.count(), 1);
  EXPECT_EQ(euro_file_load(&t, "(OTHER)euro.txt", &bad), 0) << "only the DEFAULT database";
}

TEST_F(EuroFileTest, BareNameMissingHereComesFromTheEnginesFolder) {
  const std::string name = "quarn_euro_probe_" + std::to_string(::getpid()) + ".txt";
  const std::string in_engine = plat::engine_folder() + "/" + name;
  spit(in_engine, "DEM Deutsche Mark       21.95583\r\n");
  EURO_TBL t(ctx.gctx());
  int32_t bad = -1;
  const int taken = euro_file_load(&t, name.c_str(), &bad);
  std::remove(in_engine.c_str());
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(t.exists("DEM"), 0);
}

}  // namespace
