// The control-file store: the table form over the SQLite gateway (packing,
// rows, snapshot, retries, header checks) and the flat form written by the
// builder and read back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "ctl_builder/ctl_builder.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ktf_file.h"
#include "repository/ctl/kvf_file.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "rt/data_layer_install.h"
#include "support/background_mode_scope.h"
#include "support/ctl_table_fixture.h"
#include "support/engine_ctx.h"
#include "support/shown_messages.h"

namespace {

constexpr int32_t N = 2000;

std::vector<uint8_t> record_of(std::size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  // Runs of text, zeros and blanks between noise: packable, and with the
  // bytes a string column would lose at a row's end.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t part = (i / 97) % 4;
    v[i] = part == 0 ? static_cast<uint8_t>(g()) : part == 1 ? 0 : part == 2 ? ' ' : static_cast<uint8_t>('a' + i % 7);
  }
  return v;
}

std::vector<uint8_t> key_of(uint32_t v) { return CTL_BUILDER::key1(v); }

void wait_count(void* arg, int32_t ms) {
  EXPECT_EQ(ms, 200);
  ++*static_cast<int*>(arg);
}

class CtlStore : public CTL_TABLE_FIXTURE {
 protected:
  CtlStore() : CTL_TABLE_FIXTURE(N) {}
  int64_t rows(const char* table = "APPCTL", const char* where = "1") {
    sqlite3* db = nullptr;
    sqlite3_open(location.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    const std::string sql = std::string("SELECT COUNT(*) FROM \"") + table + "\" WHERE " + where;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
  void raw_exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(location.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::vector<uint8_t> read(KTF_FILE& f, uint8_t kind, uint32_t key, std::size_t len, uint32_t snap = 0, int* ok = nullptr) {
    std::vector<uint8_t> out(len, 0xEE);
    auto k = key_of(key);
    const int r = f.record_io(kind, k.data(), out.data(), static_cast<int32_t>(len), KTF_READ, snap);
    if (ok) *ok = r;
    else EXPECT_EQ(r, 1) << "kind " << int(kind) << " key " << key;
    return out;
  }
  int write(KTF_FILE& f, uint8_t kind, uint32_t key, std::vector<uint8_t> bytes, uint32_t snap = 0) {
    auto k = key_of(key);
    return f.record_io(kind, k.data(), bytes.data(), static_cast<int32_t>(bytes.size()), KTF_WRITE, snap);
  }
};

const std::vector<std::size_t> SIZES = {1, N - 1, N, N + 1, 3 * N, 1 << 20};

TEST_F(CtlStore, RecordsOfEverySizeReadBackWithPackingOnAndOff) {
  for (int packing : {0, 1}) {
    SCOPED_TRACE(packing);
    {
      auto f = fresh(packing);
      EXPECT_EQ(f->cipher_selftest(), 1);
      for (std::size_t i = 0; i < SIZES.size(); ++i)
        ASSERT_EQ(write(*f, 3, static_cast<uint32_t>(i + 1), record_of(SIZES[i], static_cast<uint32_t>(i))), 1);
      // A zero-length write does nothing and succeeds.
      EXPECT_EQ(write(*f, 3, 99, {}), 1);
      EXPECT_EQ(f->close(), 1);
    }
    // One row for up to N bytes; more take one row per N bytes, fewer when
    // packed.
    for (std::size_t i = 0; i < SIZES.size(); ++i) {
      char where[128];
      std::snprintf(where, sizeof where, "hex(FLD1) LIKE '0C030101%02X010101010101%%'", static_cast<unsigned>(i + 2));
      const int64_t plain = static_cast<int64_t>((SIZES[i] + N - 1) / N);
      if (packing == 0 || SIZES[i] <= static_cast<std::size_t>(N)) EXPECT_EQ(rows("APPCTL", where), plain) << SIZES[i];
      else EXPECT_LT(rows("APPCTL", where), plain) << SIZES[i];
    }
    auto f = make(packing, false);
    int created = 0;
    ASSERT_EQ(f->open('R', &created), 1);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(f->row_len(), N);
    for (std::size_t i = 0; i < SIZES.size(); ++i)
      EXPECT_EQ(read(*f, 3, static_cast<uint32_t>(i + 1), SIZES[i]), record_of(SIZES[i], static_cast<uint32_t>(i)))
          << SIZES[i];
    int ok = 1;
    read(*f, 3, 99, 10, 0, &ok);
    EXPECT_EQ(ok, 0);
    const int64_t all = rows();
    // Unpacked: header 1 + 1 + 1 + 1 + 2 + 3 + 525 rows; packed the two long
    // noisy-but-repetitive records take fewer.
    if (packing == 0) EXPECT_EQ(all, 1 + 1 + 1 + 1 + 2 + 3 + ((1 << 20) + N - 1) / N);
    else EXPECT_LT(all, 1 + 1 + 1 + 1 + 2 + 3 + ((1 << 20) + N - 1) / N);
    f->close();
    raw_exec("DROP TABLE \"APPCTL\"");
  }
}

TEST_F(CtlStore, HeaderAndSetKindsAreNeverPacked) {
  auto f = fresh(1);
  std::vector<uint8_t> big = record_of(3 * N, 5);
  auto empty = std::vector<uint8_t>{0};
  ASSERT_EQ(f->record_io(15, key_of(1).data(), big.data(), 3 * N, KTF_WRITE), 1);
  EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C0F%'"), 3);
  // Kind 15 with an empty key reads the whole set, one element per record.
  std::vector<uint8_t> small1(100, 'a'), small2(60, 'b');
  ASSERT_EQ(f->record_io(15, key_of(2).data(), small1.data(), 100, KTF_WRITE), 1);
  ASSERT_EQ(f->record_io(15, key_of(300).data(), small2.data(), 60, KTF_WRITE), 1);
  int32_t count = 1;
  std::vector<uint8_t> set(80);
  ASSERT_EQ(f->record_io(15, empty.data(), nullptr, 0, KTF_READ, 0, &count, 80, &set), 1);
  ASSERT_EQ(count, 3);
  ASSERT_GE(set.size(), 3u * 80);
  EXPECT_EQ(std::vector<uint8_t>(set.begin(), set.begin() + 80), std::vector<uint8_t>(big.begin(), big.begin() + 80));
  EXPECT_EQ(std::vector<uint8_t>(set.begin() + 80, set.begin() + 160), std::vector<uint8_t>(80, 'a'));
  EXPECT_EQ(std::vector<uint8_t>(set.begin() + 160, set.begin() + 220), std::vector<uint8_t>(60, 'b'));
}

TEST_F(CtlStore, SizedRecordsAllocateTheirBuffer) {
  for (int packing : {0, 1}) {
    auto f = fresh(packing);
    auto rec = record_of(5000, 9);
    bytes::put_le32(rec.data(), 5000);
    ASSERT_EQ(write(*f, 10, 4, rec), 1);
    uint8_t* got = nullptr;
    auto k = key_of(4);
    ASSERT_EQ(f->record_io(10, k.data(), nullptr, 0, KTF_READ, 0, nullptr, 0, nullptr, &got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 5000), rec);
    mem_release(got);
    // No rows at all: success without a buffer.
    auto k2 = key_of(5);
    got = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(f->record_io(10, k2.data(), nullptr, 0, KTF_READ, 0, nullptr, 0, nullptr, &got), 1);
    EXPECT_EQ(got, nullptr);
    // Under a snapshot id without rows of its own the main table's record
    // is read.
    int created = 0;
    ASSERT_EQ(f->snapshot_open('W', &created), 1);
    got = nullptr;
    ASSERT_EQ(f->record_io(10, k.data(), nullptr, 0, KTF_READ, 3, nullptr, 0, nullptr, &got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 5000), rec);
    mem_release(got);
    f->snapshot_close();
    f->close();
    raw_exec("DROP TABLE \"APPSNP\"");
    raw_exec("DROP TABLE \"APPCTL\"");
  }
}

TEST_F(CtlStore, RewritingKeepsUnchangedRowsAndDropsSurplusOnes) {
  auto f = fresh(0);
  auto rec = record_of(3 * N + 10, 2);
  ASSERT_EQ(write(*f, 4, 1, rec), 1);
  EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C04%'"), 4);
  const int32_t before = f->rows_written();
  ASSERT_EQ(write(*f, 4, 1, rec), 1);
  EXPECT_EQ(f->rows_written() - before, 1);  // only the last, partial row
  auto shorter = record_of(N + 5, 3);
  ASSERT_EQ(write(*f, 4, 1, shorter), 1);
  EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C04%'"), 2);
  EXPECT_EQ(read(*f, 4, 1, N + 5), shorter);
  ASSERT_EQ(f->record_io(4, key_of(1).data(), nullptr, 0, KTF_DELETE), 1);
  EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C04%'"), 0);
}

// A rewrite through another object, after the file was closed and opened
// again, writes the rows: longer, equal and shorter records read back whole.
TEST_F(CtlStore, RewritesAfterAReopenInANewObjectAreWritten) {
  {
    auto f = fresh(0);
    ASSERT_EQ(write(*f, 4, 1, record_of(4 * N, 5)), 1);
    f->close();
  }
  for (const std::size_t len : {std::size_t{4 * N}, std::size_t{2 * N + 3}, std::size_t{5 * N}}) {
    const auto rec = record_of(len, static_cast<uint32_t>(len));
    {
      auto f = make(0, false);
      int created = 0;
      ASSERT_EQ(f->open('W', &created), 1);
      ASSERT_EQ(write(*f, 4, 1, rec), 1);
      EXPECT_GT(f->rows_written(), 0);
      f->close();
    }
    auto g = make(0, false);
    int created = 0;
    ASSERT_EQ(g->open('R', &created), 1);
    EXPECT_EQ(read(*g, 4, 1, len), rec) << len;
    EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C04%'"), static_cast<int64_t>((len + N - 1) / N)) << len;
    g->close();
  }
}

// Processes killed while they rewrite a record of four rows: the record
// reads back as one of the two versions every time. The parent never opens
// the database itself: each writer first checks what its predecessor left
// and reports it through a pipe, then rewrites until it is killed.
TEST_F(CtlStore, KilledRewritesNeverLeaveATornRecord) {
  const auto one = record_of(4 * N, 11), two = record_of(4 * N, 12);
  // 'v' the record read back as one of the versions, 't' torn, 'u' unread.
  auto check = [&](KTF_FILE& f) {
    std::vector<uint8_t> back(4 * N, 0);
    auto k = key_of(1);
    if (f.record_io(4, k.data(), back.data(), 4 * N, KTF_READ) != 1) return 'u';
    return back == one || back == two ? 'v' : 't';
  };
  const pid_t first = ::fork();
  if (first == 0) {
    auto f = fresh(0);
    ::_exit(write(*f, 4, 1, one) == 1 && f->close() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::mt19937 g(7);
  std::string seen;
  for (int round = 0; round <= 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const bool last = round == 200;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      auto f = make(0, false);
      int created = 0;
      if (!f->open('W', &created)) ::_exit(3);
      const char c = check(*f);
      if (::write(ready[1], &c, 1) != 1 || last) ::_exit(0);
      for (int i = 0;; ++i)
        if (write(*f, 4, 1, i % 2 ? one : two) != 1) ::_exit(4);
    }
    ::close(ready[1]);
    char c = 0;
    const bool reported = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!last) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + g() % 10000));
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(reported) << "round " << round << " status " << status;
    seen += c;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 't'), 0) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'u'), 0) << seen;
  EXPECT_EQ(rows("APPCTL", "hex(FLD1) LIKE '0C04%'"), 4);
}

TEST_F(CtlStore, SnapshotHoldsChangedRecordsUnderItsId) {
  auto f = fresh(1);
  auto old_rec = record_of(3 * N, 1), new_rec = record_of(3 * N, 2);
  ASSERT_EQ(write(*f, 6, 1, old_rec), 1);
  int created = 0;
  ASSERT_EQ(f->snapshot_open('W', &created), 1);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(write(*f, 6, 1, new_rec, 7), 1);
  EXPECT_EQ(read(*f, 6, 1, 3 * N, 7), new_rec);
  EXPECT_EQ(read(*f, 6, 1, 3 * N, 0), old_rec);
  EXPECT_EQ(read(*f, 6, 1, 3 * N, 8), old_rec);  // nothing under id 8: the main table's
  // A delete in the snapshot leaves one 'D' marker row, which reads as the
  // end of the record: success, buffer untouched.
  ASSERT_EQ(f->record_io(6, key_of(1).data(), nullptr, 0, KTF_DELETE, 7), 1);
  EXPECT_EQ(rows("APPSNP"), 1);
  EXPECT_EQ(rows("APPSNP", "FLD3 = 'D'"), 1);
  EXPECT_EQ(read(*f, 6, 1, 10, 7), std::vector<uint8_t>(10, 0xEE));
  ASSERT_EQ(write(*f, 6, 2, new_rec, 9), 1);
  EXPECT_GT(rows("APPSNP"), 1);
  EXPECT_EQ(f->snapshot_clear(), 1);
  EXPECT_EQ(rows("APPSNP"), 0);
  EXPECT_EQ(read(*f, 6, 1, 3 * N), old_rec);
  EXPECT_EQ(f->snapshot_close(), 1);
}

TEST_F(CtlStore, ARecordThatChangesWhileReadIsRetriedSixTimes) {
  auto f = fresh(0);
  ASSERT_EQ(write(*f, 4, 1, record_of(3 * N, 1)), 1);
  // The last row goes: the rows end before the record is filled.
  raw_exec("DELETE FROM \"APPCTL\" WHERE hex(FLD1) LIKE '0C04%0003'");
  // In background mode the data layer's report of the seventh failure
  // logs and returns (an interactive engine ends there). The start-up's
  // tables first (the scope installs them once), then the runtime's
  // data-layer entries over the fixture's recorded ones.
  const BACKGROUND_MODE_SCOPE background(true);
  fm_services_install();
  int waits = 0;
  f->set_wait(wait_count, &waits);
  int ok = 1;
  read(*f, 4, 1, 3 * N, 0, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(waits, 6);
  EXPECT_EQ(a->last_error, KTF_ERR_CHANGED);
  // A packed record whose rows end after the first one: the same.
  f->close();
  auto g = make(1, false);
  int created = 0;
  ASSERT_EQ(g->open('W', &created), 1);
  ASSERT_EQ(write(*g, 4, 2, record_of(6 * N, 7)), 1);
  ASSERT_GE(rows("APPCTL", "hex(FLD1) LIKE '0C040101030101010101010002'"), 1);
  raw_exec("DELETE FROM \"APPCTL\" WHERE hex(FLD1) LIKE '0C0401010301010101010100%' AND hex(FLD1) NOT LIKE '%0001'");
  waits = 0;
  g->set_wait(wait_count, &waits);
  read(*g, 4, 2, 6 * N, 0, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(waits, 6);
}

TEST_F(CtlStore, TheSeventhChangedReadEndsAnInteractiveEngine) {
  auto f = fresh(0);
  ASSERT_EQ(write(*f, 4, 1, record_of(3 * N, 1)), 1);
  raw_exec("DELETE FROM \"APPCTL\" WHERE hex(FLD1) LIKE '0C04%0003'");
  f->set_wait([](void*, int32_t) {}, nullptr);
  EXPECT_EXIT(read(*f, 4, 1, 3 * N), ::testing::ExitedWithCode(100), "");
}

TEST_F(CtlStore, ADamagedPackedRecordFailsItsRead) {
  auto f = fresh(1);
  const auto rec = record_of(3 * N, 1);
  ASSERT_EQ(write(*f, 4, 1, rec), 1);
  ASSERT_EQ(write(*f, 4, 2, rec), 1);
  // Record 1: a packed length beyond the record's room; record 2: its
  // stream cut short (the packed length word kept).
  raw_exec("UPDATE \"APPCTL\" SET FLD2 = substr(FLD2, 1, 2) || X'FFFFFF7F' || substr(FLD2, 7) "
           "WHERE hex(FLD1) = '0C040101020101010101010001'");
  raw_exec("UPDATE \"APPCTL\" SET FLD2 = substr(FLD2, 1, 40) || zeroblob(length(FLD2) - 40) "
           "WHERE hex(FLD1) = '0C040101030101010101010001'");
  int ok = 1;
  read(*f, 4, 1, 3 * N, 0, &ok);
  EXPECT_EQ(ok, 0);
  read(*f, 4, 2, 3 * N, 0, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(read(*f, 1, 0, KTF_HEADER_LEN).size(), static_cast<std::size_t>(KTF_HEADER_LEN));  // the rest still reads
}

TEST_F(CtlStore, HeadersOfAnotherVersionAreRefused) {
  for (int32_t version : {939, 941, 940}) {
    {
      auto f = fresh(0);
      auto h = ctl_header_record(N, 0, "Sample");
      bytes::put_le32(h.data() + KTF_HEADER_VERSION_AT, static_cast<uint32_t>(version));
      ASSERT_EQ(f->record_io(1, nullptr, h.data(), KTF_HEADER_LEN, KTF_WRITE), 1);
      f->close();
    }
    auto g = make(0, false);
    int created = 0;
    EXPECT_EQ(g->open('R', &created), version == 940 ? 1 : 0) << version;
    EXPECT_EQ(g->last_error(), version == 940 ? 0 : KTF_ERR_VERSION);
    EXPECT_EQ(make(0)->probe(&row), version == 940 ? 0 : KTF_ERR_VERSION);
    g->close();
    raw_exec("DROP TABLE \"APPCTL\"");
  }
  // A missing control file: probe gives 61; an open without may-create fails
  // and leaves nothing behind.
  EXPECT_EQ(make(0)->probe(&row), 61);
  auto h = make(0, false);
  int created = 0;
  EXPECT_EQ(h->open('W', &created), 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(rows(), -1);
}

// A header whose row length is not the table's: the open refuses the file
// (the version error), without retries or the error report.
TEST_F(CtlStore, AHeaderRowLengthThatIsNotTheTablesIsRefused) {
  for (const int32_t claimed : {N / 2, N + 100}) {
    {
      auto f = fresh(0);
      ASSERT_EQ(write(*f, 4, 1, record_of(3 * N, 4)), 1);
      auto h = ctl_header_record(claimed, 0, "Sample");
      ASSERT_EQ(f->record_io(1, nullptr, h.data(), KTF_HEADER_LEN, KTF_WRITE), 1);
      f->close();
    }
    int waits = 0;
    auto g = make(0, false);
    g->set_wait(wait_count, &waits);
    int created = 0;
    EXPECT_EQ(g->open('R', &created), 0) << claimed;
    EXPECT_EQ(g->last_error(), KTF_ERR_VERSION) << claimed;
    EXPECT_EQ(waits, 0);
    g->close();
    raw_exec("DROP TABLE \"APPCTL\"");
  }
}

TEST_F(CtlStore, TheFlatFormReadsTheSameRecords) {
  CTL_BUILDER b;
  const uint32_t word = 0x0BADCAFE;
  auto header = ctl_header_record(N, 1, "Sample");
  bytes::put_le32(header.data() + KTF_HEADER_WORD_AT, word);
  ASSERT_EQ(b.add(1, {}, header), "");
  for (std::size_t i = 0; i < SIZES.size(); ++i)
    ASSERT_EQ(b.add(8, key_of(static_cast<uint32_t>(i + 1)), record_of(SIZES[i], static_cast<uint32_t>(i))), "");
  ASSERT_EQ(b.add(10, CTL_BUILDER::key2(2, 1), record_of(3000, 40)), "");
  ASSERT_EQ(b.add(10, CTL_BUILDER::key2(1, 9), record_of(30, 41)), "");
  ASSERT_EQ(b.add(3, {}, record_of(N + 1, 42)), "");
  const std::vector<std::size_t> sized_lengths = {4, 10, 16, 100, 2000, 2001, 9000};
  auto sized_of = [](std::size_t n) {
    auto r = record_of(n, static_cast<uint32_t>(n));
    bytes::put_le32(r.data(), static_cast<uint32_t>(n));
    return r;
  };
  for (std::size_t n : sized_lengths) ASSERT_EQ(b.add(10, CTL_BUILDER::key2(7, static_cast<uint32_t>(n)), sized_of(n)), "");
  {
    // The second spelling of a row key is refused, the first kept.
    CTL_BUILDER c;
    EXPECT_EQ(c.add(5, {2, 0, 0}, {1}), "");
    EXPECT_NE(c.add(5, {2, 0xFF, 0x00}, {2}), "");
    EXPECT_NE(c.add(5, {2, 0, 0}, {3}), "");
    EXPECT_EQ(c.add(6, {2, 0xFF, 0x00}, {2}), "");
    ASSERT_EQ(c.records().size(), 2u);
    EXPECT_EQ(c.records()[0].bytes, std::vector<uint8_t>{1});
    EXPECT_NE(c.add(5, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1}), "");
  }
  const std::string path = dir_.path() + "/APPCTL.kvf";
  ASSERT_EQ(b.write_flat(path), "");
  {
    auto f = make(1, false);
    f->set_flat(1, path.c_str());
    int created = 0;
    ASSERT_EQ(f->open('R', &created), 1);
    EXPECT_EQ(f->main_table().cipher_word, word);
    EXPECT_EQ(read(*f, 1, 0, KTF_HEADER_LEN).size(), static_cast<std::size_t>(KTF_HEADER_LEN));
    std::vector<uint8_t> h(KTF_HEADER_LEN);
    ASSERT_EQ(f->record_io(1, nullptr, h.data(), KTF_HEADER_LEN, KTF_READ), 1);
    EXPECT_EQ(h, header);
    for (std::size_t i = 0; i < SIZES.size(); ++i)
      EXPECT_EQ(read(*f, 8, static_cast<uint32_t>(i + 1), SIZES[i]), record_of(SIZES[i], static_cast<uint32_t>(i)));
    std::vector<uint8_t> k2 = CTL_BUILDER::key2(2, 1);
    std::vector<uint8_t> got(3000);
    ASSERT_EQ(f->record_io(10, k2.data(), got.data(), 3000, KTF_READ), 1);
    EXPECT_EQ(got, record_of(3000, 40));
    EXPECT_EQ(f->flat_file()->index_loads(), 2);  // sections 8 and 10, once each
    std::vector<uint8_t> k3 = CTL_BUILDER::key2(1, 9);
    ASSERT_EQ(f->record_io(10, k3.data(), got.data(), 30, KTF_READ), 1);
    EXPECT_EQ(f->flat_file()->index_loads(), 2);
    EXPECT_EQ(read(*f, 3, 0, N + 1), record_of(N + 1, 42));
    for (std::size_t n : sized_lengths) {
      auto k = CTL_BUILDER::key2(7, static_cast<uint32_t>(n));
      uint8_t* got_sized = nullptr;
      ASSERT_EQ(f->record_io(10, k.data(), nullptr, 0, KTF_READ, 0, nullptr, 0, nullptr, &got_sized), 1) << n;
      ASSERT_NE(got_sized, nullptr) << n;
      EXPECT_EQ(std::vector<uint8_t>(got_sized, got_sized + n), sized_of(n)) << n;
      mem_release(got_sized);
    }
    auto missing = CTL_BUILDER::key2(7, 3);
    uint8_t* none = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(f->record_io(10, missing.data(), nullptr, 0, KTF_READ, 0, nullptr, 0, nullptr, &none), 1);
    EXPECT_EQ(none, nullptr);
    int ok = 1;
    read(*f, 8, 77, 10, 0, &ok);  // a key that is not there
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(f->record_io(8, key_of(1).data(), got.data(), 0, KTF_READ), 1);  // zero length
    EXPECT_EQ(f->close(), 1);
  }
  // The same records written to the table form read back alike, packed or not.
  for (int packing : {0, 1}) {
    SCOPED_TRACE(packing);
    auto t = make(packing);
    int created = 0;
    ASSERT_EQ(t->open('W', &created), 1);
    ASSERT_EQ(b.write_table(*t), "");
    for (std::size_t i = 0; i < SIZES.size(); ++i)
      EXPECT_EQ(read(*t, 8, static_cast<uint32_t>(i + 1), SIZES[i]), record_of(SIZES[i], static_cast<uint32_t>(i)));
    EXPECT_EQ(read(*t, 3, 0, N + 1), record_of(N + 1, 42));
    t->close();
    raw_exec("DROP TABLE \"APPCTL\"");
  }
}

// ---- the flat reader on damaged files ----

std::vector<uint8_t> small_flat() {
  CTL_BUILDER b;
  b.add(1, {}, ctl_header_record(N, 0, "X"));
  b.add(17, key_of(3), record_of(2500, 1));
  b.add(17, key_of(1), record_of(50, 2));
  std::vector<uint8_t> out;
  EXPECT_EQ(b.flat_bytes(out), "");
  return out;
}

// The same file in the earlier, unchecked form (no mark, checksum or
// length in the header): the reader's own bounds are all that guard it.
std::vector<uint8_t> unchecked(std::vector<uint8_t> file) {
  std::fill(file.begin() + 2, file.begin() + 12, uint8_t{0});
  return file;
}

TEST(KvfFile, RefusesFilesWithoutTheSignatureAndDamagedSections) {
  auto good = unchecked(small_flat());
  KVF_FILE f;
  ASSERT_EQ(f.open_bytes(good.data(), good.size()), 0);
  std::vector<uint8_t> buf(2500);
  auto k = key_of(3);
  EXPECT_EQ(f.kvf_read(17, k.data(), buf.data(), 2500), 1);
  EXPECT_EQ(buf, record_of(2500, 1));
  // Sections 0 and 20 read nothing.
  EXPECT_EQ(f.section_read(0, 0, buf.data(), 10), 1);
  EXPECT_EQ(f.section_read(20, 0, buf.data(), 10), 1);
  EXPECT_EQ(f.kvf_read(20, nullptr, buf.data(), 10), 1);

  auto bad = good;
  bad[0] = 0xAE;
  EXPECT_EQ(f.open_bytes(bad.data(), bad.size()), KVF_NOT_FLAT);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.open_bytes(good.data(), 100), KVF_READ_FAILED);
  // Cut inside the records: every read fails, none reads past the end.
  for (std::size_t cut : {good.size() - 1, good.size() - 30, std::size_t{900}, std::size_t{200}}) {
    auto c = std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_EQ(f.open_bytes(c.data(), c.size()), 0);
    EXPECT_EQ(f.kvf_read(17, k.data(), buf.data(), 2500), 0) << cut;
  }
  // A count that claims more entries than the file holds.
  auto big = good;
  bytes::put_le32(big.data() + 8 + 8 * 17, 0x7FFFFFFF);
  ASSERT_EQ(f.open_bytes(big.data(), big.size()), 0);
  EXPECT_EQ(f.kvf_read(17, k.data(), buf.data(), 2500), 0);
  // The opener's code passes through.
  EXPECT_EQ(KVF_FILE().kvf_open("/nonexistent/x.kvf", 'R'), FILE_ERR_MISSING);
}

// The checked form: every change to the file's bytes, a cut and an
// addition are refused at the open, saying why; the earlier form without
// the checksum still opens; a header that is neither form is damage.
TEST(KvfFile, TheCheckedFormRefusesAnyChangeToItsBytes) {
  const auto good = small_flat();
  ASSERT_GT(good.size(), 1600u);
  EXPECT_EQ(bytes::get_le16(good.data() + 2), KVF_CHECKED_MARK);
  EXPECT_EQ(bytes::get_le32(good.data() + KVF_LENGTH_AT), good.size());
  KVF_FILE f;
  ASSERT_EQ(f.open_bytes(good.data(), good.size()), 0);
  EXPECT_TRUE(f.checked());
  EXPECT_EQ(f.damage(), "");
  // The stored word is the CRC-32 of IEEE 802.3 over the file with its
  // slot zero, computed bit by bit (checked on "123456789" first).
  auto crc32 = [](const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data)
      for (int k = 0; k < 8; ++k, b >>= 1) crc = ((crc ^ b) & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return ~crc;
  };
  EXPECT_EQ(crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  auto zeroed = good;
  std::fill(zeroed.begin() + KVF_CHECKSUM_AT, zeroed.begin() + KVF_CHECKSUM_AT + 4, uint8_t{0});
  EXPECT_EQ(bytes::get_le32(good.data() + KVF_CHECKSUM_AT), crc32(zeroed));
  EXPECT_EQ(kvf_checksum(good.data(), good.size()), crc32(zeroed));
  // One bit of any byte (the header's too), except the checksum's own.
  for (std::size_t at = 0; at < good.size(); at += (at < 200 ? 1 : 37)) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      auto bad = good;
      bad[at] ^= bit;
      const int32_t r = f.open_bytes(bad.data(), bad.size());
      if (at < 2) {
        EXPECT_EQ(r, KVF_NOT_FLAT) << at;
        continue;
      }
      EXPECT_EQ(r, KVF_DAMAGED) << at;
      EXPECT_FALSE(f.is_open());
      EXPECT_NE(f.damage(), "") << at;
    }
  }
  EXPECT_EQ(f.open_bytes(good.data(), good.size() - 1), KVF_DAMAGED);
  EXPECT_EQ(f.damage(), "it is cut: " + std::to_string(good.size() - 1) + " of its " + std::to_string(good.size()) + " bytes");
  auto longer = good;
  longer.push_back(0);
  EXPECT_EQ(f.open_bytes(longer.data(), longer.size()), KVF_DAMAGED);
  EXPECT_EQ(f.open_bytes(good.data(), 100), KVF_READ_FAILED);
  EXPECT_EQ(f.damage(), "it is cut: 100 bytes, shorter than its header of 164");
  auto swapped = good;
  std::swap(swapped[1500], swapped[1501]);
  if (swapped[1500] != swapped[1501]) {
    EXPECT_EQ(f.open_bytes(swapped.data(), swapped.size()), KVF_DAMAGED);
    EXPECT_EQ(f.damage(), "its bytes do not match its checksum");
  }
  // The earlier form opens and reads as before.
  const auto old_form = unchecked(good);
  ASSERT_EQ(f.open_bytes(old_form.data(), old_form.size()), 0);
  EXPECT_FALSE(f.checked());
  std::vector<uint8_t> buf(2500);
  EXPECT_EQ(f.kvf_read(17, key_of(3).data(), buf.data(), 2500), 1);
  EXPECT_EQ(buf, record_of(2500, 1));
  // Neither form: the mark's bytes, the checksum slot or the length set
  // without the mark.
  for (std::size_t at : {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{10}}) {
    auto bad = old_form;
    bad[at] = 1;
    EXPECT_EQ(f.open_bytes(bad.data(), bad.size()), KVF_DAMAGED) << at;
    EXPECT_EQ(f.damage(), "its header is damaged");
  }
  // A file on disk is checked through the file table the same way.
  char templ[] = "/tmp/qnkvfXXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string file = std::string(templ) + "/main.kvf";
  auto bad = good;
  bad[good.size() - 1] ^= 0x10;
  for (const std::vector<uint8_t>* bytes_of : {&good, const_cast<const std::vector<uint8_t>*>(&bad)}) {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes_of->data(), 1, bytes_of->size(), out), bytes_of->size());
    std::fclose(out);
    KVF_FILE disk;
    EXPECT_EQ(disk.kvf_open(file.c_str(), 'R'), bytes_of == &good ? 0 : KVF_DAMAGED);
  }
  std::filesystem::remove_all(templ);
}

// The flat file opens through the environment's file opener: its logical
// names translated, a "(DEFAULT)" prefix split off, another database's
// file refused; the file is the object's own (the context's file table
// keeps no slot for it: it outlives the context that opened it).
TEST(KvfFile, OpensThroughTheEnvironmentsFileOpener) {
  char templ[] = "/tmp/qnkvfXXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  struct DIR_GUARD {
    std::string p;
    ~DIR_GUARD() { std::filesystem::remove_all(p); }
    const std::string& path() const { return p; }
  } dir{templ};
  const std::string file = dir.path() + "/main.kvf";
  const auto good = small_flat();
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(good.data(), 1, good.size(), f), good.size());
    std::fclose(f);
  }
  ENGINE_CTX rig;
  rig.logical_name_set("APPS", dir.path());
  FILE_TBL& files = rig.ctx().files;
  const struct {
    const char* name;
    int32_t open;
  } rows[] = {
      {"%APPS%/main.kvf", 0},
      {"(DEFAULT)%APPS%/main.kvf", 0},
      {"(OTHER)%APPS%/main.kvf", FILE_ERR_MISSING},
      {"%APPS%/none.kvf", -1},  // the I/O layer's code
      {"%APPS%", KVF_OPEN_FAILED},  // a folder is no flat file
  };
  for (const auto& r : rows) {
    KVF_FILE f;
    const int32_t got = f.kvf_open(r.name, 'R');
    if (r.open < 0) EXPECT_NE(got, 0) << r.name;
    else EXPECT_EQ(got, r.open) << r.name;
    EXPECT_EQ(kvf_exists(r.name), r.open == 0 ? 0 : 1) << r.name;
    if (r.open != 0) {
      EXPECT_FALSE(files.in_use(0)) << r.name;
      continue;
    }
    EXPECT_EQ(f.size(), static_cast<int64_t>(good.size()));
    EXPECT_FALSE(files.in_use(0)) << r.name;  // not in the context's file table
    std::vector<uint8_t> buf(2500);
    EXPECT_EQ(f.kvf_read(17, key_of(3).data(), buf.data(), 2500), 1);
    EXPECT_EQ(buf, record_of(2500, 1));
    EXPECT_EQ(f.kvf_close(), 0);
    EXPECT_FALSE(files.in_use(0));
  }
}

TEST(KvfFile, FileNames) {
  EXPECT_EQ(kvf_file_name("SALES.ktf", "APP"), "SALES.kvf");
  EXPECT_EQ(kvf_file_name("SALES", "APP"), "SALES.kvf");
  EXPECT_EQ(kvf_file_name("", "APP"), "APPCTL.kvf");
  EXPECT_EQ(kvf_file_name("   ", "AB  "), "ABCTL.kvf");
  std::string name;
  EXPECT_EQ(kvf_prepare_name("/nonexistent/own.kvf", "AB", &name), 0);
  EXPECT_EQ(name, "/nonexistent/own.kvf");
  EXPECT_EQ(kvf_prepare_name("", "/nonexistent/AB", &name), 0);
  EXPECT_EQ(name, "/nonexistent/ABCTL.kvf");
}

TEST_F(CtlStore, ANewFileTakesTheRowLengthOfItsDbms) {
  DBMS_ENTRY* e = dbms_entry(SQL_DBMS);
  ASSERT_TRUE(dbms_loaded(SQL_DBMS) || e);
  const DBMS_ENTRY saved = *e;
  EXPECT_GT(e->max_record_size, KTF_ROW_MAX);  // the gateway names its limits
  EXPECT_GT(e->max_row_length, KTF_ROW_MAX);
  struct CASE {
    int32_t dbms_len;
    int32_t max_record;  // 0: none named
    int32_t max_row;
    const char* options;
    int32_t want;
  };
  const int32_t K = KTF_ROW_KEY_LEN;
  const CASE cases[] = {
      {20000, 0, 0, "", KTF_ROW_MAX - K},
      {20000, 30000, 0, "", KTF_ROW_MAX - K},  // a larger maximum: the 16383 cap still holds
      {3000, 0, 0, "", 3000},
      {3000, 3012, 0, "", 3000},  // exactly fits
      {3000, 2500, 0, "", 2500 - K},
      {3000, 3011, 0, "", 3011 - K},
      {0, 0, 0, "", KTF_ROW_DEFAULT},
      {0, 1500, 0, "", 1500 - K},
      {3000, 0, 1000, "KTFRECLEN=900", 900},
      {3000, 0, 850, "KTFRECLEN=900", 3000},  // 900 + 12 exceeds the DBMS's row length
      {3000, 0, 500, "KTFRECLEN=488", 488},
  };
  for (const CASE& c : cases) {
    e->ctl_record_length = c.dbms_len;
    e->max_record_size = c.max_record;
    e->max_row_length = c.max_row;
    e->option_text1 = c.options;
    auto f = make(0);
    f->set_new_row_len(0);
    int created = 0;
    ASSERT_EQ(f->open('W', &created), 1);
    EXPECT_EQ(f->row_len(), c.want) << c.dbms_len << " " << c.max_record << " " << c.options;
    f->close();
    raw_exec("DROP TABLE IF EXISTS \"APPCTL\"");
  }
  e->ctl_record_length = saved.ctl_record_length;
  e->max_record_size = saved.max_record_size;
  e->max_row_length = saved.max_row_length;
  e->option_text1 = saved.option_text1;
}

int g_answer = 0;
std::string g_asked;

TEST_F(CtlStore, RenamingCopiesTheTableOnceTheUserAgrees) {
  {
    auto f = fresh(1);
    ASSERT_EQ(write(*f, 4, 1, record_of(3 * N, 1)), 1);
    f->close();
  }
  KTF_SERVICES ask;
  ask.question = [](const char* text, int32_t style) {
    EXPECT_EQ(style, 292);
    g_asked = text;
    return g_answer;
  };
  const KTF_SERVICES saved = ktf_services_set(ask);
  g_answer = 0;
  EXPECT_EQ(make(1)->copy_to("NEWCTL"), 0);  // "No": nothing changes
  EXPECT_EQ(row.ctl_name, "APPCTL");
  EXPECT_NE(g_asked.find("APPCTL"), std::string::npos);
  EXPECT_NE(g_asked.find("NEWCTL"), std::string::npos);
  EXPECT_EQ(rows("NEWCTL"), -1);
  g_answer = 1;
  EXPECT_EQ(make(1)->copy_to("NEWCTL"), 1);
  EXPECT_EQ(row.ctl_name, "NEWCTL");
  EXPECT_EQ(rows("NEWCTL"), rows("APPCTL"));
  auto g = make(1, false);
  int created = 0;
  ASSERT_EQ(g->open('R', &created), 1);
  EXPECT_EQ(read(*g, 4, 1, 3 * N), record_of(3 * N, 1));
  g->close();
  // No table under the current name: the entry simply takes the new one.
  row.ctl_name = "MISSING";
  EXPECT_EQ(make(1)->copy_to("OTHER"), 1);
  EXPECT_EQ(row.ctl_name, "OTHER");
  ktf_services_set(saved);
}

TEST_F(CtlStore, AMultiUserStationHoldsItsLockWhileOpen) {
  fresh(0)->close();
  // A multi-user station's name locks go to the shared lock file: the
  // contexts attach again with one in the test's folder. The data layer's
  // own table keeps the conflicts between contexts of the process.
  const auto text_copy = [](const std::string& s) {
    return static_cast<char*>(mem_dup(static_cast<int32_t>(s.size() + 1), s.c_str()));
  };
  a->fm_term();
  b->fm_term();
  env_.rec.k.lock_file = text_copy("qnlock.lck");
  env_.rec.k.resource_lock_file_path = text_copy(dir_.path() + "/resource.lck");
  a->fm_init();
  b->fm_init();
  env_.rec.k.multi_user = 1;
  env_.rec.k.terminal = 3;
  auto f = make(0, false);
  auto g = std::make_unique<KTF_FILE>(*b);
  g->set_entry(&row);
  int created = 0;
  ASSERT_EQ(f->open('W', &created), 1) << f->last_error();
  EXPECT_EQ(g->open('W', &created), 0);  // the same station's lock is taken
  EXPECT_EQ(f->close(), 1);
  ASSERT_EQ(g->open('W', &created), 1);
  EXPECT_EQ(g->close(), 1);
  // Terminal 0: no station lock at all.
  env_.rec.k.terminal = 0;
  ASSERT_EQ(f->open('R', &created), 1);
  auto h = std::make_unique<KTF_FILE>(*b);
  h->set_entry(&row);
  EXPECT_EQ(h->open('R', &created), 1);
  h->close();
  f->close();
  env_.rec.k.multi_user = 0;
  f.reset();
  g.reset();
  h.reset();
  a->fm_term();
  b->fm_term();
  mem_release(env_.rec.k.lock_file);
  mem_release(env_.rec.k.resource_lock_file_path);
  env_.rec.k.lock_file = env_.rec.k.resource_lock_file_path = nullptr;
  a->fm_init();
  b->fm_init();
}

TEST(KtfFile, AccessLetters) {
  struct CASE {
    char mode;
    bool multi;
    char access, share;
  };
  for (const CASE& c : {CASE{'R', true, 'R', 'R'}, CASE{'R', false, 'R', 'N'}, CASE{'W', true, 'W', 'N'},
                        CASE{'N', true, 'W', 'N'}, CASE{'W', false, 'W', 'N'}}) {
    char a = 0, s = 0;
    KTF_FILE::ktf_access_letters(c.mode, c.multi, &a, &s);
    EXPECT_EQ(a, c.access) << c.mode << c.multi;
    EXPECT_EQ(s, c.share) << c.mode << c.multi;
  }
}

TEST(KtfFile, PlaceholderFieldLivesFromStartUpToExit) {
  FM_MODEL_DEFAULTS defaults;
  EXPECT_EQ(ktf_placeholder_field(), nullptr);
  ktf_placeholder_init();
  ASSERT_NE(ktf_placeholder_field(), nullptr);
  EXPECT_EQ(ktf_placeholder_field()->attribute, 'A');
  EXPECT_EQ(ktf_placeholder_field()->storage, 1);
  ktf_placeholder_term();
  EXPECT_EQ(ktf_placeholder_field(), nullptr);
}

TEST(KtfFile, RecordLengthOption) {
  struct CASE {
    const char* options;
    int32_t max_row;
    int32_t want;
  };
  for (const CASE& c : {CASE{"KTFRECLEN=900", 1000, 900}, CASE{"ktfreclen 500", 1000, 2000}, CASE{"X,KTFRECLEN=488", 500, 488},
                        CASE{"KTFRECLEN=487", 500, 2000}, CASE{"", 1000, 2000}, CASE{"KTFRECLEN=20000", 40000, 2000},
                        CASE{"KTFRECLEN=", 1000, 2000}})
    EXPECT_EQ(KTF_FILE::rec_len_option(c.options, c.max_row, 2000), c.want) << c.options;
  // Message 219 only for a value out of range, and only when asked: the
  // data layer's message, shown by the context's message sink.
  fm_services_install();
  GCTX ctx(GCTX_DEFAULT_ID);
  GCTX_USE use(&ctx);
  SHOWN_MESSAGES shown({219});
  ASSERT_TRUE(shown.loaded);
  EXPECT_EQ(KTF_FILE::rec_len_option("KTFRECLEN=500", 1000, 2000, true, &ctx), 2000);
  EXPECT_EQ(KTF_FILE::rec_len_option("KTFRECLEN=500", 1000, 2000, false, &ctx), 2000);
  EXPECT_EQ(KTF_FILE::rec_len_option("KTFRECLEN=900", 1000, 2000, true, &ctx), 900);
  EXPECT_EQ(KTF_FILE::rec_len_option("", 1000, 2000, true, &ctx), 2000);
  EXPECT_EQ(shown.numbers, std::vector<int32_t>{219});
}

}  // namespace

TEST_F(CtlStore, InBackgroundModeTheObjectKeepsADataContextOfItsOwn) {
  fm_services_install();
  std::optional<BACKGROUND_MODE_SCOPE> background(std::in_place, true);
  const int32_t tables_before = a->open_tables + a->open_datafiles;
  const auto rec = record_of(3 * N + 5, 9);
  {
    auto f = fresh(1);
    FM_CTX& own = f->data_context();
    EXPECT_NE(&own, a.get());
    EXPECT_GT(own.open_tables + own.open_datafiles, 0);
    EXPECT_EQ(a->open_tables + a->open_datafiles, tables_before);
    ASSERT_EQ(write(*f, 4, 7, rec), 1);
    EXPECT_EQ(read(*f, 4, 7, rec.size()), rec);
    // A failed read leaves its reason in the object's context only.
    a->last_error = 0;
    int ok = 1;
    read(*f, 4, 8, 10, 0, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(own.last_error, KTF_NOT_FOUND);
    EXPECT_EQ(a->last_error, 0);
    f->close();
  }
  background.reset();
  // Interactive: the caller's context, and the record is there for it.
  auto g = make(1);
  EXPECT_EQ(&g->data_context(), a.get());
  int created = 0;
  ASSERT_EQ(g->open('R', &created), 1);
  EXPECT_EQ(read(*g, 4, 7, rec.size()), rec);
  g->close();
}

TEST_F(CtlStore, TheSettingsEditorNamesAndReadsAFlatFileThroughItsDescriptor) {
  auto f = kvf_new_for_settings();
  ASSERT_NE(f->descriptor(), nullptr);
  EXPECT_TRUE(f->descriptor()->prefix.empty());
  EXPECT_FALSE(f->recognised());
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(KVF_FILE().descriptor(), nullptr);
  EXPECT_EQ(KVF_FILE().file_name(), "");
  f->descriptor()->prefix = dir_.path() + "/AB";
  EXPECT_EQ(f->file_name(), dir_.path() + "/ABCTL.kvf");
  f->descriptor()->ctl_name = dir_.path() + "/own.KTF";
  const std::string name = f->file_name();
  EXPECT_EQ(name, dir_.path() + "/own.kvf");
  const auto bytes = small_flat();
  FILE* out = std::fopen(name.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  ASSERT_EQ(f->kvf_open(name.c_str(), 'R'), 0);
  EXPECT_TRUE(f->recognised());
  std::vector<uint8_t> buf(50);
  auto k = key_of(1);
  EXPECT_EQ(f->kvf_read(17, k.data(), buf.data(), 50), 1);
  EXPECT_EQ(buf, record_of(50, 2));
  EXPECT_EQ(f->kvf_close(), 0);
}
