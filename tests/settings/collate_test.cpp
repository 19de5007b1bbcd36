// Collating tables: the environment's table, one per database, the copies
// of the environment's table, and the array's snapshots.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fm/gw/dbms_table.h"
#include "settings/collate.h"
#include "settings/env_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"
#include "support/config_files_fixture.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"

namespace {

using WEIGHTS = std::array<uint8_t, 256>;

// One weight line: sixteen numbers, written as two hexadecimal digits.
std::string weight_line(const WEIGHTS& w, int row) {
  std::string line;
  for (int c = 0; c < 16; ++c) {
    char n[8];
    // The digits are at most two and the comma one, so three characters and the terminator fit in
    // n. Row 1 starts at code 16.
    std::snprintf(n, sizeof n, "%s%02X", c ? "," : "", w[static_cast<size_t>(16 * row + c)]);
    line += n;
  }
  return line;
}

// A collating file: the name line and weight lines (all sixteen unless fewer
// are asked for).
std::string table_text(const std::string& name, const WEIGHTS& w, int rows = 16) {
  std::string text = name + "\r\n";
  // Fewer rows than sixteen end the file early, which gives an incomplete table.
  for (int r = 0; r < rows; ++r) text += weight_line(w, r) + "\r\n";
  return text;
}

WEIGHTS filled(uint8_t value) {
  WEIGHTS w;
  w.fill(value);
  return w;
}

// A byte comparison over the entire record, so name, weights, extremes and flags count together.
bool same(const COLLATE_TABLE& a, const COLLATE_TABLE& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool all_zero(const COLLATE_TABLE& t) { return same(t, COLLATE_TABLE{}); }

COLLATE_TABLE record(int32_t i) {
  COLLATE_TABLE t;
  // A failed read is reported with its index but does not end the test; the caller still gets t.
  EXPECT_TRUE(collate_table_get(i, &t)) << i;
  return t;
}

// The name is a fixed field of 8 characters, so the length is given and trailing blanks stay in
// the result.
std::string name_of(const COLLATE_TABLE& t) { return std::string(t.name, 8); }

// The databases' DBMS 5 is the in-memory gateway (ISAM-kind) of the data
// layer's DBMS table.
struct Collate : CONFIG_FILES_FIXTURE {
  ENV_INI_FILE ini{"[QUARN_ENV]\r\n"};
  DBMS_GATEWAYS gateways{{4, "QNMEM"}};

  // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
  // used in a constructor.
  Collate() { EXPECT_TRUE(sect_dbms_isam(5)); }
  // The tables are reached through free functions and would outlast the fixture. This body runs
  // before ini and gateways are destroyed, so both still exist during the frees.
  ~Collate() override {
    collate_tables_free();
    db_table_free();
    ini_reset();
  }
  // Changes the setting and reads nothing; a test has to call collate_tables_load() afterwards for
  // it to show in the records.
  void collating_file(const std::string& name) { sect_text_set(&ctx.env().k.collating_file, name.c_str()); }
  // Loads the database table from lines of "QUARN_DATABASES" given as name
  // and option text.
  void databases(const std::vector<std::pair<std::string, std::string>>& lines, int dbms = 5) {
    std::string text = "[QUARN_DATABASES]\r\n";
    for (const auto& [name, options] : lines) {
      text += name + " = " + std::to_string(dbms);
      // The DBMS number is the first value, and fourteen commas after it put the options in the
      // fifteenth.
      for (int i = 0; i < 14; ++i) text += ", ";
      text += options + "\r\n";
    }
    // The file has to hold the lines before db_table_load() builds the table from them.
    ini.write(text);
    db_table_load(&ctx.env().databases, ctx.env().k.default_database);
  }
};

TEST_F(Collate, CompleteTableGivesNameWeightsAndExtremes) {
  struct Case {
    const char* label;
    const char* name;
    WEIGHTS weights;
    int highest, lowest;
  };
  std::vector<Case> cases;
  // With equal weights both tie rules show: the highest is the first code, 0, and the lowest is
  // 255.
  cases.push_back({"all equal", "ab", filled(7), 0, 255});
  {
    WEIGHTS w = filled(10);
    w[40] = w[90] = 200;  // the first of the greatest wins
    w[5] = w[255] = 1;    // 255 wins when it shares the smallest
    cases.push_back({"shared", "SPANISH_TABLE", w, 40, 255});
  }
  {
    WEIGHTS w = filled(10);
    w[9] = w[5] = 1;  // otherwise the first of the smallest
    w[255] = 200;
    cases.push_back({"first smallest", "LATIN1", w, 255, 5});
  }
  {
    WEIGHTS w;
    // Code 0 weighs 255 and code 255 weighs 0, so the extremes are 0 and 255 without a tie.
    for (int i = 0; i < 256; ++i) w[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    cases.push_back({"reversed", "REVERSED", w, 0, 255});
  }
  for (const Case& c : cases) {
    collating_file(put("env.col", table_text(c.name, c.weights)));
    // Cleared before the load, so the match at the end of the pass shows that this load wrote it
    // and not the one before.
    fm_collate_rec() = COLLATE_TABLE{};
    collate_tables_load();
    ASSERT_EQ(collate_table_count(), 4) << c.label;  // no databases: n + 4
    const COLLATE_TABLE t = record(0);
    EXPECT_EQ(t.loaded, 1) << c.label;
    EXPECT_EQ(t.reserved, 0) << c.label;
    // Short names are filled with blanks and long ones cut at 8: "ab" gets six blanks,
    // "SPANISH_TABLE" becomes "SPANISH_".
    EXPECT_EQ(name_of(t), (std::string(c.name) + "        ").substr(0, 8)) << c.label;
    EXPECT_EQ(std::memcmp(t.weights, c.weights.data(), 256), 0) << c.label;
    EXPECT_EQ(t.highest, c.highest) << c.label;
    EXPECT_EQ(t.lowest, c.lowest) << c.label;
    EXPECT_TRUE(same(record(1), t)) << c.label;  // record n + 1
    EXPECT_TRUE(all_zero(record(2))) << c.label;
    EXPECT_TRUE(all_zero(record(3))) << c.label;
    EXPECT_TRUE(same(fm_collate_rec(), t)) << c.label;  // the data layer's record of the environment's table
  }
  EXPECT_EQ(ctx.env().eof_marker, 0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Collate, WeightNumbersTakeTheirHexadecimalDigitsOnly) {
  WEIGHTS w = filled(0x20);
  std::string text = table_text("NUMBERS", w);
  const std::string first = weight_line(w, 0);
  // All weight lines are alike here, so find() hits the first, codes 0 to 15. Characters that are
  // not hexadecimal digits drop out: "0x1F" gives 1F, " g7 " gives 07, "7e x" gives 7E. An empty
  // column gives 0, and "1ff" keeps its low byte FF.
  text.replace(text.find(first), first.size(), "0x1F,1ff, g7 ,,aB,A,0,0,0,0,0,0,0,0,0,7e x");
  collating_file(put("env.col", text) + "   more words");  // the name runs to its first blank
  collate_tables_load();
  const COLLATE_TABLE t = record(0);
  ASSERT_EQ(t.loaded, 1);
  const uint8_t expected[16] = {0x1F, 0xFF, 0x07, 0x00, 0xAB, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7E};
  EXPECT_EQ(std::memcmp(t.weights, expected, 16), 0);
  EXPECT_EQ(t.weights[16], 0x20);
  // FF at code 1 is the greatest. The smallest, 0, is first met at code 3, and code 255 weighs 20
  // hexadecimal, so it does not share it.
  EXPECT_EQ(t.highest, 1);
  EXPECT_EQ(t.lowest, 3);
}

TEST_F(Collate, IncompleteTableKeepsWhatWasRead) {
  WEIGHTS w;
  // Weights i + 1 make every line different, so find() below hits the intended one, and kept
  // weights differ from the zeros behind them.
  for (int i = 0; i < 256; ++i) w[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  struct Case {
    const char* label;
    std::string text;
    int kept;  // weights kept from the start
  };
  std::string short_line = table_text("SHORT", w);
  {
    // The fifth weight line with 14 commas: its first 14 columns are kept.
    const std::string fifth = weight_line(w, 4);
    // Cutting at the last comma leaves fifteen numbers and 14 commas. The fifteenth number has no
    // comma behind it and is not kept: 64 + 14 = 78 weights.
    short_line.replace(short_line.find(fifth), fifth.size(), fifth.substr(0, fifth.rfind(',')));
  }
  std::string long_line = table_text("LONG", w);
  int long_kept = 6 * 16;
  {
    // The seventh weight line padded beyond 100 characters: the commas
    // behind character 100 are not read.
    const std::string seventh = weight_line(w, 6);
    std::string padded;
    // The first column takes 7 characters and the others 8, 127 in all. Commas stand at 7, 15 and
    // so on to 95 within the first 100, which makes 12, so 96 + 12 = 108 weights are kept.
    for (int c = 0; c < 16; ++c) padded += (c ? ",     " : "     ") + seventh.substr(static_cast<size_t>(3 * c), 2);
    ASSERT_GT(padded.size(), 100u);
    for (size_t i = 0; i < 100; ++i) long_kept += padded[i] == ',';
    long_line.replace(long_line.find(seventh), seventh.size(), padded);
  }
  const Case cases[] = {
      {"short line", short_line, 4 * 16 + 14},
      {"early end", table_text("EARLY", w, 10), 10 * 16},
      {"long line", long_line, long_kept},
      {"name only", "NAME\r\n", 0},
  };
  for (const Case& c : cases) {
    collating_file(put("env.col", c.text));
    // The cases share one record and a later one may keep less, as 108 after 160, so a load must
    // not leave weights of the load before.
    collate_tables_load();
    const COLLATE_TABLE t = record(0);
    EXPECT_EQ(t.loaded, 0) << c.label;
    EXPECT_EQ(name_of(t).substr(0, 4), std::string(c.text, 0, 4)) << c.label;
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(t.weights[i], i < c.kept ? w[static_cast<size_t>(i)] : 0) << c.label << " code " << i;
    // The extremes stay 0 for an incomplete table, even though part of its weights is there.
    EXPECT_EQ(t.highest, 0) << c.label;
    EXPECT_EQ(t.lowest, 0) << c.label;
  }
}

TEST_F(Collate, DatabasesTakeTheirOwnTableOrTheEnvironments) {
  const WEIGHTS env_w = filled(3);
  collating_file(put("env.col", table_text("ENVTABLE", env_w)));
  put("mytable.col", table_text("MYTABLE", filled(4)));
  put("other.col", table_text("OTHER", filled(6)));
  databases({
      {"Acs", "acs=" + path("mytable.col") + " more options"},
      {"Both", "ACS=" + path("other.col") + " and more"},
      {"Missing", "Acs=" + path("nofile.col")},
      {"Plain", "FILE_CHUNK_SIZE=50"},
      {"Empty", "ACS= " + path("other.col")},  // an empty name
  });
  ASSERT_EQ(db_table().count(), 5u);
  fm_collate_rec() = COLLATE_TABLE{};
  collate_tables_load();
  // Five databases and four more: the environment's record 0, its copy behind the databases, and
  // two zero records.
  ASSERT_EQ(collate_table_count(), 9);
  const COLLATE_TABLE env = record(0);
  ASSERT_EQ(env.loaded, 1);
  EXPECT_EQ(name_of(env), "ENVTABLE");
  // Table order: Acs, Both, Empty, Missing, Plain.
  const COLLATE_TABLE acs = record(1);
  EXPECT_EQ(acs.loaded, 1);
  EXPECT_EQ(name_of(acs), "MYTABLE ");
  EXPECT_EQ(acs.weights[200], 4);
  EXPECT_EQ(name_of(record(2)), "OTHER   ");
  EXPECT_EQ(record(2).weights[200], 6);
  EXPECT_TRUE(same(record(3), env));
  EXPECT_TRUE(same(record(4), env));
  EXPECT_TRUE(same(record(5), env));
  EXPECT_TRUE(same(record(6), env));  // record n + 1
  EXPECT_TRUE(all_zero(record(7)));
  EXPECT_TRUE(all_zero(record(8)));
  COLLATE_TABLE none;
  EXPECT_FALSE(collate_table_get(9, &none));
  // A refused index leaves the caller with a zero record.
  EXPECT_TRUE(all_zero(none));
  EXPECT_FALSE(collate_table_get(-1, &none));
  EXPECT_TRUE(same(fm_collate_rec(), env));
}

TEST_F(Collate, ALineSetAtRunTimeNamesTheDatabasesTable) {
  collating_file(put("env.col", table_text("ENVTABLE", filled(3))));
  put("run.col", table_text("RUNTIME", filled(8)));
  databases({{"Alpha", ""}, {"Beta", ""}});
  std::string line = "5";
  for (int i = 0; i < 14; ++i) line += ", ";
  line += "acs=" + path("run.col");
  // The name is matched without regard to case: "beta" sets the line of "Beta", which is record 2.
  ASSERT_EQ(ctx.env().set_database_line("beta", line.c_str()), 1);
  ASSERT_EQ(ctx.env().set_database_line("Gamma", line.c_str()), 1);  // not in the table: no record
  collate_tables_load();
  ctx.env().free_databases();
  // Two databases and four more; "Gamma" was accepted as a line but adds nothing to the count.
  ASSERT_EQ(collate_table_count(), 6);
  EXPECT_EQ(name_of(record(1)), "ENVTABLE");
  EXPECT_EQ(name_of(record(2)), "RUNTIME ");
  EXPECT_EQ(name_of(record(3)), "ENVTABLE");
}

TEST_F(Collate, WithoutCollatingFileTheEnvironmentsRecordStaysZero) {
  put("mytable.col", table_text("MYTABLE", filled(4)));
  databases({{"Acs", "ACS=" + path("mytable.col")}, {"Plain", ""}});
  // No file named and a file that does not exist come to the same result.
  for (const std::string& setting : {std::string(), path("none.col")}) {
    collating_file(setting);
    fm_collate_rec().loaded = 1;  // the data layer's record is written at each load
    collate_tables_load();
    ASSERT_EQ(collate_table_count(), 6) << setting;
    EXPECT_TRUE(all_zero(record(0))) << setting;
    // A database's own table loads even when the environment has none, while "Plain" copies the
    // zero record.
    EXPECT_EQ(record(1).loaded, 1) << setting;
    EXPECT_TRUE(all_zero(record(2))) << setting;
    EXPECT_TRUE(all_zero(record(3))) << setting;
    EXPECT_TRUE(all_zero(fm_collate_rec())) << setting;
  }
}

TEST_F(Collate, SnapshotsOutliveRebuildsAndTheFree) {
  collating_file(put("a.col", table_text("FIRST", filled(1))));
  collate_tables_load();
  const std::shared_ptr<const COLLATE_TABLES> first = collate_tables();
  ASSERT_TRUE(first);

  collating_file(put("b.col", table_text("SECOND", filled(2))));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The reader runs against the rebuilds and counts mismatches in bad. No ASSERT may stand between
  // here and join(), since its early return would destroy a joinable thread and end the process.
  std::thread reader([&] {
    while (!stop) {
      COLLATE_TABLE t;
      // Name and weights must come from the same table: 'F' goes with weight 1, "SECOND" with 2. A
      // record mixed from two loads would be counted.
      if (collate_table_get(0, &t) && t.loaded && t.weights[17] != (t.name[0] == 'F' ? 1 : 2)) ++bad;
      if (const auto s = collate_tables())
        if (s->size() != 4) ++bad;
    }
  });
  for (int i = 0; i < 50; ++i) collate_tables_load();
  // Set before join(), or the reader's loop would not end.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);

  EXPECT_EQ(name_of((*first)[0]), "FIRST   ");  // the old array as it was
  EXPECT_EQ(name_of(record(0)), "SECOND  ");
  collate_tables_free();
  EXPECT_EQ(collate_tables(), nullptr);
  EXPECT_EQ(collate_table_count(), 0);
  COLLATE_TABLE t;
  EXPECT_FALSE(collate_table_get(0, &t));
  // The held pointer keeps the first array alive after the free, with its weights unchanged.
  EXPECT_EQ((*first)[0].weights[0], 1);
}

}  // namespace
