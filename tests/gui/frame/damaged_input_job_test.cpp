// Damaged input through the engine's real open road: the sample's control
// file damaged by a seeded generator (bytes overwritten, blocks zeroed or
// repeated, the file cut), and the sample's task records given absurd
// words (a seeded choice of task, table, entry and word, set to a value
// from the edges of its range), each run by `quarn` as a process on a
// fresh copy of the sample's database. Every run ends by itself (bounded
// by timeout), never in a sanitizer's report or a signal, and either gives
// the undamaged results (every order's total the sum of its lines, the
// invoice report as the golden file) with nothing on standard error, or
// says why in one line "quarn: ..." and ends with a non-zero exit code.
//
// QUARN_DAMAGE_RUNS sets the number of runs of each generator (12 damaged
// files and 56 absurd entries by default); QUARN_DAMAGE_SEED its first
// seed; QUARN_DAMAGE_SHOW prints every run's exit code and output. A
// failure names its seed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_run.h"
#include "job_app.h"
#include "repository/ctl/kvf_file.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"

namespace {

const std::string GOLDEN = QUARN_SOURCE_DIR "/tests/gui/frame/golden/";

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What one run gave.
struct OUTCOME {
  RUN run;
  bool undamaged = false;  // the results of the undamaged application
};

class DamagedInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // A fresh copy of the sample's database with its totals cleared.
  void fresh_database() {
    std::filesystem::copy_file(QUARN_BUILD_DIR "/data/apps/sample.db", dir_ + "/sample.db",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* f : {"/sample.db-wal", "/sample.db-shm", "/invoices.txt", "/qnerror.log"})
      std::filesystem::remove(dir_ + f);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE orders SET Total = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Two integers a line.
  std::string query_lines(const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(st, 0)) + " " + std::to_string(sqlite3_column_int64(st, 1)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // The control file kvf run on a fresh database; the sanitizers exit with
  // codes of their own, so that a report is told from the engine's exit 1.
  OUTCOME run(const std::string& kvf) {
    fresh_database();
    engine_settings_write(dir_, kvf, dir_ + "/sample.db");
    OUTCOME o;
    o.run = run_engine(dir_, "",
                       "QNENV='" + dir_ + "/quarn.ini' ASAN_OPTIONS=exitcode=86:detect_leaks=0 "
                       "UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1 timeout -s KILL 60 ");
    const std::string totals =
        query_lines("SELECT OrderId, CAST(round(Total * 100) AS INTEGER) FROM orders ORDER BY OrderId");
    const std::string sums = query_lines(
        "SELECT o.OrderId, (SELECT CAST(round(COALESCE(SUM(l.Qty * l.Price), 0) * 100) AS INTEGER) "
        "FROM order_lines l "
        "WHERE l.OrderId = o.OrderId) FROM orders o ORDER BY o.OrderId");
    o.undamaged = totals == sums && totals == slurp(GOLDEN + "sample_totals.txt") &&
                  slurp(dir_ + "/invoices.txt") == slurp(GOLDEN + "sample_invoices.txt");
    return o;
  }
  // The rules every run keeps; with strict, also that a run that does not
  // give the undamaged results says so in one line and fails.
  static void check(const OUTCOME& o, const std::string& what, bool strict = true) {
    SCOPED_TRACE(what);
    const RUN& r = o.run;
    if (std::getenv("QUARN_DAMAGE_SHOW"))
      std::printf("%s: exit %d: %s%s", what.c_str(), r.code, r.out.c_str(), r.out.empty() ? "\n" : "");
    // Ended by itself: no signal (timeout's KILL gives 137), no sanitizer.
    ASSERT_NE(r.code, -1) << r.out;
    ASSERT_NE(r.code, 137) << "hung: " << r.out;
    ASSERT_NE(r.code, 86) << r.out;
    ASSERT_NE(r.code, 87) << r.out;
    EXPECT_EQ(r.out.find("runtime error:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    if (!strict) return;
    if (r.code == 0 && r.out.empty()) {
      EXPECT_TRUE(o.undamaged) << "exit 0 and silent, with other results";
      return;
    }
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_EQ(r.out.rfind("quarn: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  void damaged_control_files(bool checked, bool strict);
  void absurd_task_entries();
  // Sets word `word` of the first entry of table tt that `pick` takes, in
  // the first task of the sample that has one; false when none is found
  // once in its record.
  template <class PICK>
  static bool patch_entry(APP_BUILT& built, TASK_TAB tt, PICK pick, std::size_t word, int32_t value);
  JOB_FOLDER job_{"quarn_damage_"};
  const std::string& dir_ = job_.path;
};

TEST_F(DamagedInput, TheUndamagedSampleGivesItsResults) {
  const OUTCOME o = run(QUARN_BUILD_DIR "/data/apps/sample_orders.kvf");
  EXPECT_EQ(o.run.code, 0) << o.run.out;
  EXPECT_EQ(o.run.out, "");
  EXPECT_TRUE(o.undamaged);
}

// The control file's bytes damaged: a seeded kind of damage at a seeded
// place, in the checked form the builder writes. Every run gives the
// undamaged results or says why in one line and fails.
TEST_F(DamagedInput, DamagedControlFilesFailInOneLineOrGiveTheUndamagedResults) { damaged_control_files(true, true); }

// The same damage to a file of the earlier form, without a checksum: the
// readers' own bounds are all that guard it. No run crashes or hangs; a
// damaged task record can still read as another task, so a run may end
// silently with other results.
TEST_F(DamagedInput, DamagedUncheckedControlFilesNeverCrashOrHang) { damaged_control_files(false, false); }

// A task record's entry given an absurd word: each run gives the undamaged
// results or says why in one line and fails. The load refuses a word that
// names what the task lacks: a link, a field of its own level or of
// another, an expression (a file's name, an update, a range bound, a
// handler's enabled condition or an operation's, which must be logical),
// the operations of a handler, the field of a range, a code outside the
// task's pool, an operation's entry, a recompute step, an I/O operation's
// file or form; and a letter its readers do not know: a field's kind, an
// operation's kind, direction or mode, a block's, an I/O file's access.
TEST_F(DamagedInput, AbsurdTaskEntriesFailInOneLineOrGiveTheUndamagedResults) { absurd_task_entries(); }

template <class PICK>
bool DamagedInput::patch_entry(APP_BUILT& built, TASK_TAB tt, PICK pick, std::size_t word, int32_t value) {
  const std::size_t size = static_cast<std::size_t>(task_tab_desc(tt).size);
  for (SECTION_TASK& t : built.tasks) {
    TASK_DEF* def = task_def_new();
    def->rec = new TASK_REC();
    DSP_SET forms;
    std::vector<std::vector<uint8_t>> candidates;
    if (task_image_read(def, &forms, t.record.data(), t.record.size(), 0) == TASK_IMG_OK)
      for (int32_t i = 0; i < def->count(tt); ++i)
        if (pick(def->entry(tt, i))) candidates.emplace_back(def->entry(tt, i), def->entry(tt, i) + size);
    task_def_delete(def);
    for (const std::vector<uint8_t>& bytes : candidates) {
      std::size_t at = std::string::npos, found = 0;
      for (std::size_t i = 0; i + size <= t.record.size(); ++i)
        if (std::memcmp(t.record.data() + i, bytes.data(), size) == 0) {
          at = i;
          ++found;
        }
      if (found != 1) continue;
      for (int b = 0; b < 4; ++b)
        t.record[at + word + static_cast<std::size_t>(b)] =
            static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
      return true;
    }
    if (!candidates.empty()) return false;
  }
  return false;
}

// Words the readers would take for something else, each through the real
// open road: an I/O operation's form beyond the task's forms, an
// operation of no kind, an I/O file of no access letter, a data field its
// file lacks. The run says which in one line and fails.
TEST_F(DamagedInput, WordsTheReadersWouldTakeForSomethingElseFailInOneLine) {
  const std::string description = slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json");
  struct CASE {
    TASK_TAB table;
    bool (*pick)(const uint8_t*);
    std::size_t word;
    int32_t value;
    const char* says;
  };
  const CASE cases[] = {
      {TT_OP_IO, [](const uint8_t*) { return true; }, 12, 2000000000, "names form 2000000000 of level 0"},
      {TT_OPS, [](const uint8_t* o) { return o[16] != 0; }, 16, -2, "is of kind 254, not 0 to 14"},
      {TT_FIELD_PAIRS, [](const uint8_t*) { return true; }, FP_ACCESS_AT, INT32_MIN, "has the access letter 0"},
      {TT_FIELDS, [](const uint8_t* f) { return f[TF_KIND_AT] == 'R' && ent_word(f, TF_LINK_AT) == 0; },
       TF_FILE_FIELD_AT, 999, "names field 999 of its main data file, which it lacks"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.says);
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(description, "sample_orders.json", built), "");
    ASSERT_TRUE(patch_entry(built, c.table, c.pick, c.word, c.value));
    const std::string kvf = dir_ + "/absurd.kvf";
    ASSERT_EQ(job_control_file_write(built, kvf), "");
    const OUTCOME o = run(kvf);
    check(o, c.says);
    EXPECT_EQ(o.run.code, 1) << o.run.out;
    EXPECT_NE(o.run.out.find(c.says), std::string::npos) << o.run.out;
  }
}

void DamagedInput::damaged_control_files(bool checked, bool strict) {
  std::string original = slurp(QUARN_BUILD_DIR "/data/apps/sample_orders.kvf");
  ASSERT_GT(original.size(), 1000u);
  // The build writes the checked form: a mark, the checksum and the length
  // in the header; the earlier form has zeros there.
  ASSERT_EQ(static_cast<uint8_t>(original[2]) | static_cast<uint8_t>(original[3]) << 8, KVF_CHECKED_MARK);
  if (!checked) std::fill(original.begin() + 2, original.begin() + 12, '\0');
  const int runs = env_int("QUARN_DAMAGE_RUNS", 12);
  const uint32_t first = static_cast<uint32_t>(env_int("QUARN_DAMAGE_SEED", 1));
  for (uint32_t seed = first; seed < first + static_cast<uint32_t>(runs); ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
    std::string bytes = original;
    const int kind = static_cast<int>(rng() % 4);
    const std::size_t at = pick(bytes.size());
    switch (kind) {
      case 0:  // a few bytes overwritten
        for (std::size_t i = 0, n = 1 + pick(8); i < n && at + i < bytes.size(); ++i)
          bytes[at + i] = static_cast<char>(rng());
        break;
      case 1:  // a block zeroed
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + pick(256))), '\0');
        break;
      case 2:  // a block repeated over what follows it
        for (std::size_t i = 0, n = 1 + pick(64); i < n && at + n + i < bytes.size(); ++i) bytes[at + n + i] = bytes[at + i];
        break;
      default:  // the file cut
        bytes.resize(at);
        break;
    }
    const std::string kvf = dir_ + "/damaged.kvf";
    std::ofstream(kvf, std::ios::binary | std::ios::trunc) << bytes;
    check(run(kvf), "seed " + std::to_string(seed) + " kind " + std::to_string(kind) + " at " + std::to_string(at),
          strict);
  }
}

// A task record's fixed-size entry given an absurd word.
void DamagedInput::absurd_task_entries() {
  const std::string description = slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json");
  const int32_t absurd[] = {INT32_MIN, -1, 0, 999, 2000000000, INT32_MAX, -2};
  const int runs = env_int("QUARN_DAMAGE_RUNS", 56);
  const uint32_t first = static_cast<uint32_t>(env_int("QUARN_DAMAGE_SEED", 1));
  int patched_runs = 0;
  for (uint32_t seed = first; seed < first + static_cast<uint32_t>(runs); ++seed) {
    std::mt19937 rng(seed * 7919u);
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(description, "sample_orders.json", built), "");
    ASSERT_FALSE(built.tasks.empty());
    SECTION_TASK& t = built.tasks[rng() % built.tasks.size()];
    TASK_DEF* def = task_def_new();
    def->rec = new TASK_REC();
    DSP_SET forms;
    ASSERT_EQ(task_image_read(def, &forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
    // The fixed-size tables that hold entries.
    std::vector<int32_t> tables;
    for (int32_t tt = 0; tt < TT_COUNT; ++tt)
      if (task_tab_desc(static_cast<TASK_TAB>(tt)).size >= 4 && def->count(static_cast<TASK_TAB>(tt)) > 0)
        tables.push_back(tt);
    ASSERT_FALSE(tables.empty());
    const TASK_TAB tt = static_cast<TASK_TAB>(tables[rng() % tables.size()]);
    const int32_t entry = static_cast<int32_t>(rng() % static_cast<uint32_t>(def->count(tt)));
    const std::size_t size = static_cast<std::size_t>(task_tab_desc(tt).size);
    const uint8_t* e = def->entry(tt, entry);
    const std::vector<uint8_t> bytes(e, e + size);
    task_def_delete(def);
    // The entry's bytes, found once in the record.
    std::size_t at = std::string::npos, found = 0;
    for (std::size_t i = 0; i + size <= t.record.size(); ++i)
      if (std::memcmp(t.record.data() + i, bytes.data(), size) == 0) {
        at = i;
        ++found;
      }
    if (found != 1) continue;
    const std::size_t word = 4 * (rng() % (size / 4));
    const int32_t value = absurd[rng() % (sizeof absurd / sizeof absurd[0])];
    for (int b = 0; b < 4; ++b)
      t.record[at + word + static_cast<std::size_t>(b)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
    const std::string kvf = dir_ + "/absurd.kvf";
    ASSERT_EQ(job_control_file_write(built, kvf), "");
    ++patched_runs;
    check(run(kvf), "seed " + std::to_string(seed) + " program " + std::to_string(t.program_id) + " task " +
                        std::to_string(t.task_id) + " table " + std::to_string(tt) + " entry " + std::to_string(entry) +
                        " word " + std::to_string(word) + " = " + std::to_string(value));
  }
  EXPECT_GT(patched_runs, runs / 2);
}

}  // namespace
