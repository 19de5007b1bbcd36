// The record cycle over a remote data server: tables opened on the server,
// inserts, scans in key order with ranges, get-again, updates of the changed
// fields, deletes, read locks between two contexts, the server's cursor ids,
// lost links and lost replies, damaged replies, name locks, transaction
// steps and table operations; all through the real TCP gateway against the
// test data server.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/join_ops.h"
#include "fm/cycle/table_ops.h"
#include "fm/remote/remote_face.h"
#include "fm/txn/trans.h"
#include "remote_fixture.h"
#include "support/blob_table.h"
#include "support/joined_view.h"
#include "support/sql_gw_fixture.h"

namespace {

constexpr int32_t REMOTE_DBMS = 5;
constexpr const char* PHYS = "customers";

// The test table of the SQL gateways, in the remote database "SALES".
struct RTABLE : SQL_TABLE {
  explicit RTABLE(const char* phys = PHYS) : SQL_TABLE(phys) { src.d.dbms = REMOTE_DBMS; }
};

using ROWS = std::vector<std::tuple<int, const char*, const char*>>;
const ROWS FIVE = {{3, "Carol", "Oslo"}, {1, "Ann", "Rome"}, {5, "Eve", "Paris"}, {2, "Bob", "Oslo"}, {4, "Dan", "Rome"}};

class RemoteRecords : public REMOTE_FIXTURE {
 protected:
  void SetUp() override {
    start();
  }
  void TearDown() override {
    if (b) b->fm_term();
    b.reset();
    REMOTE_FIXTURE::TearDown();
  }
  int32_t open_view(FM_CTX& c, RTABLE& t, SQL_VIEW& v) { return view_open_on(c, t, v); }
  void close_view(FM_CTX& c, RTABLE& t, SQL_VIEW& v) { view_close_on(c, t, v); }
  void insert(FM_CTX& c, SQL_VIEW& v, const ROWS& rows) {
    for (const auto& [id, name, city] : rows) {
      v.set(id, name, city);
      ASSERT_EQ(c.fm_exec('I', &v.rec, 1), 0) << id;
    }
  }
  std::vector<int32_t> scan(FM_CTX& c, SQL_VIEW& v) {
    std::vector<int32_t> ids;
    EXPECT_EQ(c.fm_exec('o', &v.rec, 1), 0);
    for (int32_t r; (r = c.fm_exec('F', &v.rec, 1)) == 0;) ids.push_back(v.id());
    c.fm_exec('c', &v.rec, 1);
    return ids;
  }
  // The five rows inserted through a view of their own.
  void fill(RTABLE& t) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*ctx, t, v), 0);
    insert(*ctx, v, FIVE);
    close_view(*ctx, t, v);
    ASSERT_EQ(server->table_rows(PHYS), 5);
  }
  // The names the server stores, in row order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& b : server->table_column(PHYS, 1)) {
      std::string s(b.begin(), b.end());
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.push_back(s);
    }
    return out;
  }

  std::unique_ptr<FM_CTX> b;
};

TEST_F(RemoteRecords, InsertsGoToTheServerAndScansFollowTheKey) {
  RTABLE t;
  fill(t);
  // The server keeps the stored form: ID a 4-byte integer.
  const auto ids = server->table_column(PHYS, 0);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(bytes::get_le32(ids[0].data()), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"Carol", "Ann", "Eve", "Bob", "Dan"}));
  struct CASE {
    uint8_t key;
    std::vector<int32_t> want;
  };
  for (const CASE& c : {CASE{0, {1, 2, 3, 4, 5}}, CASE{1, {2, 3, 5, 1, 4}}, CASE{255, {3, 1, 5, 2, 4}}}) {
    SQL_VIEW v(t, c.key);
    ASSERT_EQ(open_view(*ctx, t, v), 0);
    EXPECT_EQ(scan(*ctx, v), c.want) << int(c.key);
    close_view(*ctx, t, v);
  }
  EXPECT_EQ(server->open_cursors(), 0);
  EXPECT_EQ(remote_cursor_count(*ctx), 0);
  EXPECT_EQ(link()->open_files, 0);
}

TEST_F(RemoteRecords, SegmentBoundsAndRangeListsSelectTheRows) {
  RTABLE t;
  fill(t);
  const NUM_TYPE two = num_int(2), four = num_int(4);
  {
    SQL_VIEW v(t, 0);
    v.push_seg(0, two.b, four.b);
    v.bounds_done();
    ASSERT_EQ(open_view(*ctx, t, v), 0);
    EXPECT_EQ(scan(*ctx, v), (std::vector<int32_t>{2, 3, 4}));
    close_view(*ctx, t, v);
  }
  {
    // A text bound is a value: nothing matches a quote.
    SQL_VIEW v(t, 1);
    char city[8];
    std::memset(city, ' ', 8);
    std::memcpy(city, "Oslo", 4);
    v.push_seg(2, city, city);
    v.bounds_done();
    ASSERT_EQ(open_view(*ctx, t, v), 0);
    EXPECT_EQ(scan(*ctx, v), (std::vector<int32_t>{2, 3}));
    close_view(*ctx, t, v);
  }
  {
    SQL_VIEW v(t, 0);
    v.push_range(0, nullptr, two.b);
    v.bounds_done();
    ASSERT_EQ(open_view(*ctx, t, v), 0);
    ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
    EXPECT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
    EXPECT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
    EXPECT_EQ(v.id(), 2);
    EXPECT_EQ(ctx->fm_exec('F', &v.rec, 1), 60);
    EXPECT_EQ(v.position.is_null, 1);
    ctx->fm_exec('c', &v.rec, 1);
    close_view(*ctx, t, v);
  }
}

TEST_F(RemoteRecords, UpdateWritesTheChangedFieldsAndDeleteRemoves) {
  RTABLE t;
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(v.id(), 2);
  v.set(2, "Robert", "XX");
  v.changed = {0, 1, 0};
  ASSERT_EQ(ctx->fm_exec('U', &v.rec, 1), 0);
  v.set(0, "", "");
  ASSERT_EQ(ctx->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 2);
  EXPECT_EQ(v.name(), "Robert");
  EXPECT_EQ(v.city(), "Oslo");
  ASSERT_EQ(ctx->fm_exec('D', &v.rec, 1), 0);
  EXPECT_EQ(ctx->fm_exec('G', &v.rec, 1), 47);
  ctx->fm_exec('c', &v.rec, 1);
  close_view(*ctx, t, v);
  EXPECT_EQ(names(), (std::vector<std::string>{"Carol", "Ann", "Eve", "Dan"}));
}

TEST_F(RemoteRecords, AUniqueKeyRepeatedByAnInsertOrAnUpdateIsRefused) {
  RTABLE t;
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  v.set(3, "Again", "Oslo");
  EXPECT_EQ(ctx->fm_exec('I', &v.rec, 1), 5);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(v.id(), 1);
  v.set(2, "Ann", "Rome");
  EXPECT_EQ(ctx->fm_exec('U', &v.rec, 1), 5);
  ctx->fm_exec('c', &v.rec, 1);
  close_view(*ctx, t, v);
  EXPECT_EQ(server->table_rows(PHYS), 5);
  EXPECT_EQ(names(), (std::vector<std::string>{"Carol", "Ann", "Eve", "Bob", "Dan"}));
}

TEST_F(RemoteRecords, AOneRecordViewOpensAndFetchesInOneRequest) {
  RTABLE t;
  fill(t);
  SQL_VIEW v(t, 0);
  v.rec.options.set_flag(OPT_ONE_RECORD);
  v.rec.fetch_mode = 1;
  const NUM_TYPE three = num_int(3);
  v.push_seg(0, three.b, three.b);
  v.bounds_done();
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  const int32_t opens = server->count(13);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 3);
  EXPECT_EQ(v.name(), "Carol");
  EXPECT_EQ(server->count(13), opens);
  EXPECT_EQ(server->count(51), 1);
  EXPECT_EQ(server->count(14), 0);
  ctx->fm_exec('c', &v.rec, 1);
  close_view(*ctx, t, v);
}

TEST_F(RemoteRecords, AnUpdateOfARecordGoneSinceGives47) {
  RTABLE t;
  fill(t);
  SQL_VIEW v(t, 0), w(t, 0);
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  ASSERT_EQ(open_view(*ctx, t, w), 0);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('o', &w.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &w.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('D', &w.rec, 1), 0);
  v.set(1, "Late", "Rome");
  EXPECT_EQ(ctx->fm_exec('U', &v.rec, 1), 47);
  EXPECT_EQ(server->table_rows(PHYS), 4);
  ctx->fm_exec('c', &v.rec, 1);
  ctx->fm_exec('c', &w.rec, 1);
  // One data-file open serves both views.
  ctx->fm_exec('e', &w.rec, 1);
  ctx->fm_exec('r', &w.rec, 1);
  close_view(*ctx, t, v);
}

TEST_F(RemoteRecords, ReadLockConflictBetweenTwoContextsOnOneLink) {
  env_.rec.k.multi_user = true;
  RTABLE t, t2;
  fill(t);
  b = std::make_unique<FM_CTX>(nullptr);
  b->fm_init();
  SQL_VIEW va(t, 0), vb(t2, 0);
  va.rec.options.set_flag(OPT_LOCK);
  vb.rec.options.set_flag(OPT_LOCK);
  const std::size_t earlier = server->requests(11).size();
  ASSERT_EQ(open_view(*ctx, t, va), 0);
  ASSERT_EQ(open_view(*b, t2, vb), 0);
  // The two cursors have ids of their own on the server.
  std::set<uint32_t> ids;
  const auto binds = server->requests(11);
  for (std::size_t i = earlier; i < binds.size(); ++i) ids.insert(bytes::get_le32(binds[i].data() + 6));
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_EQ(ctx->fm_exec('o', &va.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &va.rec, 1), 0);
  ASSERT_EQ(va.id(), 1);
  ASSERT_EQ(b->fm_exec('o', &vb.rec, 1), 0);
  EXPECT_EQ(b->fm_exec('F', &vb.rec, 1), 22);  // read, not locked
  EXPECT_EQ(vb.id(), 1);
  EXPECT_EQ(vb.name(), "Ann");
  vb.set(1, "Stolen", "Rome");
  EXPECT_EQ(b->fm_exec('U', &vb.rec, 1), 1);
  EXPECT_EQ(b->fm_exec('D', &vb.rec, 1), 1);
  va.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(ctx->fm_exec('u', &va.rec, 1), 0);
  EXPECT_EQ(b->fm_exec('G', &vb.rec, 1), 0);
  EXPECT_EQ(vb.name(), "Ann");
  b->fm_exec('c', &vb.rec, 1);
  ctx->fm_exec('c', &va.rec, 1);
  close_view(*b, t2, vb);
  close_view(*ctx, t, va);
  EXPECT_EQ(server->table_rows(PHYS), 5);
  EXPECT_EQ(server->open_cursors(), 0);
}

// A context of the link ended with a cursor still defined, in a scan and
// its records gone: the cursor is released at the server (request 12 with
// its id) as it ends, and the other context's scan reads on.
TEST_F(RemoteRecords, AContextEndedWithACursorDefinedReleasesItAtTheServer) {
  // A view defined, its scan open at its first record; the server's id of its cursor.
  auto scanning = [&](FM_CTX& c, RTABLE& t, SQL_VIEW& v) {
    EXPECT_EQ(open_view(c, t, v), 0);
    const uint32_t id = bytes::get_le32(server->requests(11).back().data() + 6);
    EXPECT_EQ(c.fm_exec('o', &v.rec, 1), 0);
    EXPECT_EQ(c.fm_exec('F', &v.rec, 1), 0);
    return id;
  };
  RTABLE t;
  fill(t);
  SQL_VIEW mine(t, 0);
  scanning(*ctx, t, mine);
  EXPECT_EQ(mine.id(), 1);
  b = std::make_unique<FM_CTX>(nullptr);
  b->fm_init();
  uint32_t id = 0;
  {
    RTABLE other;
    SQL_VIEW v(other, 1);
    id = scanning(*b, other, v);
  }
  const std::size_t released = server->requests(12).size();
  EXPECT_EQ(b->fm_term(), 0);
  b.reset();
  const auto requests = server->requests(12);
  ASSERT_EQ(requests.size(), released + 1);
  EXPECT_EQ(bytes::get_le32(requests.back().data() + 6), id);
  std::vector<int32_t> rest;
  for (int32_t r; (r = ctx->fm_exec('F', &mine.rec, 1)) == 0;) rest.push_back(mine.id());
  EXPECT_EQ(rest, (std::vector<int32_t>{2, 3, 4, 5}));
  ctx->fm_exec('c', &mine.rec, 1);
  close_view(*ctx, t, mine);
}

TEST_F(RemoteRecords, ContextsOnThreadsShareTheLinkWithoutMixingTheirCursors) {
  constexpr int THREADS = 4, ROWS_EACH = 25;
  std::vector<int32_t> seen(THREADS, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < THREADS; ++n)
    threads.emplace_back([&, n] {
      FM_CTX c(nullptr);
      c.fm_init();
      RTABLE t;
      SQL_VIEW v(t, 0);
      if (open_view(c, t, v) == 0) {
        for (int i = 0; i < ROWS_EACH; ++i) {
          v.set(n * 1000 + i, "T", "X");
          c.fm_exec('I', &v.rec, 1);
        }
        // Every context reads the rows of all: at least its own.
        seen[static_cast<std::size_t>(n)] = static_cast<int32_t>(scan(c, v).size());
        close_view(c, t, v);
      }
      c.fm_term();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(server->table_rows(PHYS), THREADS * ROWS_EACH);
  for (int32_t n : seen) EXPECT_GE(n, ROWS_EACH);
  EXPECT_EQ(server->open_cursors(), 0);
}

TEST_F(RemoteRecords, AnInsertWhoseReplyWasLostFailsAndIsNotSentAgain) {
  RTABLE t;
  SQL_VIEW v(t);
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  server->drop_reply_next(19);
  v.set(1, "Ann", "Rome");
  EXPECT_EQ(ctx->fm_exec('I', &v.rec, 1), 4005);
  // The server did it once; the engine did not do it twice.
  EXPECT_EQ(server->count(19), 1);
  EXPECT_EQ(server->table_rows(PHYS), 1);
  close_view(*ctx, t, v);
}

TEST_F(RemoteRecords, ChangesAndReadsWithAFileOpenAreNotResentAfterALostLink) {
  RTABLE t;
  fill(t);
  struct CASE {
    int16_t opcode;
    char letter;
  };
  for (const CASE& c : {CASE{14, 'F'}, CASE{17, 'U'}, CASE{18, 'D'}}) {
    SQL_VIEW v(t, 0);
    ASSERT_EQ(open_view(*ctx, t, v), 0) << c.letter;
    ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
    if (c.letter != 'F') {
      ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
    }
    const int32_t before = server->count(c.opcode);
    server->drop_next(c.opcode);
    EXPECT_EQ(ctx->fm_exec(c.letter, &v.rec, 1), 4005) << c.letter;
    EXPECT_EQ(server->count(c.opcode), before + 1) << c.letter;
    close_view(*ctx, t, v);
  }
  EXPECT_EQ(server->table_rows(PHYS), 5);
}

TEST_F(RemoteRecords, DamagedFetchRepliesFailAndWriteNothingPastTheBuffers) {
  RTABLE t;
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*ctx, t, v), 0);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  auto reply = [](const std::vector<uint8_t>& items) {
    std::vector<uint8_t> b(18, 0);
    b.insert(b.end(), items.begin(), items.end());
    bytes::put_le32(b.data(), static_cast<uint32_t>(b.size()));
    return b;
  };
  std::vector<uint8_t> full(22, 'x');  // the record bytes: 4 + 10 + 8
  std::vector<uint8_t> big_position = full;
  for (uint32_t w : {64u, 0u}) {
    uint8_t p[4];
    bytes::put_le32(p, w);
    big_position.insert(big_position.end(), p, p + 4);
  }
  big_position.resize(big_position.size() + 64, 0);
  for (const auto& items : {std::vector<uint8_t>(3, 'x'), full, big_position}) {
    server->raw_reply_next(reply(items));
    EXPECT_EQ(ctx->fm_exec('F', &v.rec, 1), 4005) << items.size();
  }
  ctx->fm_exec('c', &v.rec, 1);
  close_view(*ctx, t, v);
}

TEST_F(RemoteRecords, NameLocksAndTransactionStepsGoToTheServer) {
  RTABLE t;
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "abc", 'W', 'N'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "abc", 'W', 'N'), 17);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "abc", 'W', 'N'), 0);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "abc", 'W', 'N'), 14);
  // A transaction over the open remote file: begin and commit on the server.
  ASSERT_EQ(fm_trans(*ctx, 1, 0, 0), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 0, 0), 0);
  // A refused begin is the transaction's error.
  server->raw_reply_next({18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0});
  EXPECT_EQ(fm_trans(*ctx, 1, 0, 0), 58);
  fm_datafile_close(*ctx, &t.ofr);
  // A database slot of the remote database takes part too.
  const int32_t slot = fm_db_slot_open(*ctx, "SALES");
  ASSERT_GE(slot, 0);
  EXPECT_NE(ctx->file_slots[slot].server_type, 0);
  ASSERT_EQ(fm_trans(*ctx, 1, 0, 0), 0);
  ASSERT_EQ(fm_trans(*ctx, 7, 0, 0), 0);
  fm_db_slot_close(*ctx, slot);
  EXPECT_EQ(server->table_log(),
            (std::vector<std::string>{"lock:abc", "lock:abc", "unlock:abc", "unlock:abc", "trans:1:255", "trans:6:8",
                                      "slot:SALES:500", "trans:1:255", "trans:7:16", "slot close:500"}));
}

TEST_F(RemoteRecords, TableOperationsOfARemoteDatabase) {
  RTABLE t;
  fill(t);
  EXPECT_EQ(fm_table_exists(*ctx, &t.src.d, PHYS), 0);
  EXPECT_EQ(fm_table_rename(*ctx, &t.src.d, PHYS, &t.src.d, "clients"), 0);
  EXPECT_EQ(server->table_rows("clients"), 5);
  EXPECT_NE(fm_table_exists(*ctx, &t.src.d, PHYS), 0);
  EXPECT_EQ(fm_table_delete(*ctx, &t.src.d, "clients"), 0);
  EXPECT_NE(fm_table_exists(*ctx, &t.src.d, "clients"), 0);
  // A file-level operation is the local DBMS's: nothing goes to the server.
  const std::size_t sent = server->opcodes().size();
  int32_t out = 0;
  char buffer[64] = {};
  EXPECT_NE(fm_db_file_op(*ctx, &t.src.d, PHYS, &out, buffer, 0), 0);
  EXPECT_EQ(server->opcodes().size(), sent);
  const auto log = server->table_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], std::string("rename:") + PHYS + ":clients");
  EXPECT_EQ(log[1], "delete:clients");
}

TEST_F(RemoteRecords, StatementsAndDatabaseRequestsOfARemoteDatabase) {
  EXPECT_EQ(fm_sql_exec(*ctx, "UPDATE T SET A = 1", "SALES"), 0);
  char text1[FM_DB_INFO_TEXT], text2[FM_DB_INFO_TEXT], buffer[8];
  EXPECT_EQ(fm_db_info(*ctx, "SALES", 1, text1, text2, nullptr, 0), 0);
  EXPECT_STREQ(text1, "Test data server");
  EXPECT_STREQ(text2, "SALES");
  // Kind 2 keeps what fits the caller's buffer.
  EXPECT_EQ(fm_db_info(*ctx, "SALES", 2, nullptr, nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "informa");
  EXPECT_EQ(fm_db_disconnect(*ctx, "SALES"), 1);
  RTABLE t;
  EXPECT_EQ(fm_sql_query_open(*ctx, "SELECT 1", &t.src.d, 'Q', 0), 0);
  EXPECT_EQ(server->table_log(), (std::vector<std::string>{"sql:UPDATE T SET A = 1:SALES", "disconnect:SALES",
                                                           "query:SELECT 1:Q"}));
  // The disconnect is request 58: the name's length word (with its NUL) and the name.
  const auto disconnect = server->requests(58).at(0);
  ASSERT_EQ(disconnect.size(), 6u + 4u + 6u);
  EXPECT_EQ(bytes::get_le32s(disconnect.data() + 6), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(disconnect.data() + 10), "SALES");
  // A count past the caller's room is refused.
  server->raw_reply_next({26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0});
  EXPECT_EQ(fm_db_info(*ctx, "SALES", 2, nullptr, nullptr, buffer, sizeof buffer), 4005);
}

TEST_F(RemoteRecords, CopiesDatabaseSlotsAndFieldPairsOfARemoteDatabase) {
  RTABLE t;
  fill(t);
  RTABLE copy("customers_copy");
  int32_t skipped = -1;
  // Both on the server: it copies (request 55); a second copy finds the
  // destination there, a missing source is refused.
  EXPECT_EQ(fm_table_copy(*ctx, &t.ofr, PHYS, &copy.ofr, "customers_copy", &skipped), 0);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(server->table_rows("customers_copy"), 5);
  EXPECT_EQ(fm_table_copy(*ctx, &t.ofr, PHYS, &copy.ofr, "customers_copy", &skipped), 37);
  EXPECT_EQ(fm_table_copy(*ctx, &t.ofr, "nothing", &copy.ofr, "other", &skipped), 52);
  EXPECT_EQ(server->count(55), 3);
  // A database slot holds the server's handle and gives it back on close.
  const int32_t slot = fm_db_slot_open(*ctx, "SALES");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(ctx->file_slots[slot].handle, 500);
  fm_db_slot_close(*ctx, slot);
  // Field pairs of two tables open on the server: their handles there.
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*ctx, &copy.ofr, nullptr, 'W', 'W', 'N'), 0);
  int32_t pairs[4] = {0, 1, 2, 0};
  EXPECT_EQ(fm_table_field_pairs(*ctx, &t.ofr, &copy.ofr, 2, pairs), 0);
  fm_datafile_close(*ctx, &copy.ofr);
  fm_datafile_close(*ctx, &t.ofr);
  // A table that is not open is refused before anything is sent.
  EXPECT_EQ(fm_table_field_pairs(*ctx, &t.ofr, &copy.ofr, 2, pairs), 15);
  EXPECT_EQ(server->count(46), 1);
  const auto log = server->table_log();
  const std::vector<std::string> tail(log.end() - 6, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"copy:customers:customers_copy", "copy:customers:customers_copy",
                                            "copy:nothing:other", "slot:SALES:500", "slot close:500",
                                            "pairs:11:0-1:2-0"}));
}

TEST_F(RemoteRecords, AStatementOpensInTheStatementFormOfTheTableOpen) {
  RTABLE t;
  fill(t);
  const char* text = "SELECT * FROM customers";
  SQL_VIEW v(t, 0);
  v.rec.sql_holder = &text;
  // No data file: the open takes a slot of its own for the statement's rows.
  ASSERT_EQ(ctx->fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('b', &v.rec, 1), 0);
  ASSERT_GE(t.ofr.slot, 0);
  EXPECT_EQ(ctx->file_slots[t.ofr.slot].handle, 700);
  EXPECT_EQ(scan(*ctx, v), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ctx->fm_exec('e', &v.rec, 1);
  ctx->fm_exec('r', &v.rec, 1);
  EXPECT_EQ(t.ofr.slot, -1);
  // Request 9: no handle, the text's length with its NUL, the text, the
  // flag and the definition.
  const auto open = server->requests(9).back();
  const int32_t n = static_cast<int32_t>(std::strlen(text)) + 1;
  ASSERT_GT(open.size(), 6u + 8u + static_cast<std::size_t>(n) + 4u + 200u);
  EXPECT_EQ(bytes::get_le32s(open.data() + 6), 0);
  EXPECT_EQ(bytes::get_le32s(open.data() + 10), n);
  EXPECT_STREQ(reinterpret_cast<const char*>(open.data() + 14), text);
  EXPECT_EQ(bytes::get_le32s(open.data() + 14 + n), 1);
  // A statement on a table the server does not have is refused.
  const char* missing = "SELECT * FROM nothing";
  SQL_VIEW w(t, 0);
  w.rec.sql_holder = &missing;
  EXPECT_EQ(ctx->fm_exec('p', &w.rec, 1), 55);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(server->open_cursors(), 0);
}

// The BLOB table in the remote database.
struct RBLOBS : BLOB_TABLE {
  RBLOBS() : BLOB_TABLE("docs") { src.d.dbms = REMOTE_DBMS; }
};

TEST_F(RemoteRecords, BlobDataTravelsWithTheRecordAndNeverItsAddress) {
  RBLOBS t;
  BLOB_VIEW v(t);
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(ctx->fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('b', &v.rec, 1), 0);
  // Larger than a message step, with zero bytes.
  std::string big(5000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + 3) % 256);
  const std::vector<std::pair<int, std::string>> rows = {{2, big}, {1, ""}, {3, "abc"}};
  for (const auto& [id, data] : rows) {
    v.set(id, data);
    ASSERT_EQ(ctx->fm_exec('I', &v.rec, 1), 0) << id;
  }
  // The server holds the data; the descriptor sent carries no address.
  const auto stored = server->table_column("docs", 1);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(std::string(stored[0].begin(), stored[0].end()), big);
  // The stored record: ID (4 bytes), then the descriptor: length, keys,
  // kinds, the address at 16.
  for (const auto& request : server->requests(19)) {
    ASSERT_GE(request.size(), 6u + 4u + 28u);
    const uint8_t* record = request.data() + 6 + 4;
    EXPECT_EQ(bytes::get_le64(record + 4 + 16), 0u);
  }
  EXPECT_EQ(bytes::get_le32(server->requests(19)[0].data() + 6 + 4 + 4), big.size());
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  std::vector<std::pair<int, std::string>> seen;
  while (ctx->fm_exec('F', &v.rec, 1) == 0) seen.emplace_back(v.id(), v.data());
  ctx->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, ""}, {2, big}, {3, "abc"}}));
  // Get-again reads the data again; an update writes the new data.
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ctx->fm_exec('F', &v.rec, 1), 0);
  v.set(3, "changed here");
  ASSERT_EQ(ctx->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.data(), "abc");
  v.set(3, std::string("new\0data", 8));
  v.changed[0] = 0;
  ASSERT_EQ(ctx->fm_exec('U', &v.rec, 1), 0);
  v.set(3, "");
  ASSERT_EQ(ctx->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.data(), std::string("new\0data", 8));
  ctx->fm_exec('c', &v.rec, 1);
  // A reply whose BLOB count is not the cursor's fails the fetch.
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 1), 0);
  std::vector<uint8_t> bad = {0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bad.resize(bad.size() + static_cast<std::size_t>(v.rec.values_len) + 64, 0);
  bytes::put_le32(bad.data(), static_cast<uint32_t>(bad.size()));
  server->raw_reply_next(bad);
  EXPECT_NE(ctx->fm_exec('F', &v.rec, 1), 0);
  ctx->fm_exec('c', &v.rec, 1);
  ctx->fm_exec('e', &v.rec, 1);
  ctx->fm_exec('r', &v.rec, 1);
  fm_datafile_close(*ctx, &t.ofr);
}

// ---- joined views on the server ----

// Customers joined to cities on CITY; the cities (1 Norway Oslo, 2 Italy
// Rome, 3 Sweden Oslo) in the same remote database.
class RemoteJoins : public RemoteRecords {
 protected:
  // A second server row at the same data server, and a database on it.
  void SetUp() override {
    start({}, 5, "OTHER=2,$ADDRESS,alice,secret,5,,0\n",
          "SALES=5,,REMOTE,,,/data/sales,dbuser,dbpw\nELSEWHERE=5,,OTHER,,,/data/else,u,p\n");
  }
  void fill_both(RTABLE& customers, RTABLE& cities) {
    fill(customers);
    SQL_VIEW v(cities);
    ASSERT_EQ(open_view(*ctx, cities, v), 0);
    insert(*ctx, v, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}, {3, "Sweden", "Oslo"}});
    close_view(*ctx, cities, v);
  }
  int32_t open_join(RTABLE& customers, RTABLE& cities, JOINED_VIEW& j) {
    int32_t r = fm_datafile_open(*ctx, &customers.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_datafile_open(*ctx, &cities.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_join_define(*ctx, &j.leader.rec, 1);
    if (r == 0) r = ctx->fm_exec('b', &j.leader.rec, 1);
    return r;
  }
  void close_join(RTABLE& customers, RTABLE& cities, JOINED_VIEW& j) {
    ctx->fm_exec('e', &j.leader.rec, 1);
    EXPECT_EQ(fm_join_close(*ctx, &j.leader.rec), 0);
    fm_datafile_close(*ctx, &cities.ofr);
    fm_datafile_close(*ctx, &customers.ofr);
  }
  std::vector<std::string> scan_join(JOINED_VIEW& j) {
    std::vector<std::string> out;
    EXPECT_EQ(ctx->fm_exec('o', &j.leader.rec, 1), 0);
    for (int32_t r; (r = ctx->fm_exec('F', &j.leader.rec, 1)) != 60;) {
      EXPECT_EQ(r, 0);
      if (r != 0) break;
      out.push_back(j.row());
    }
    ctx->fm_exec('c', &j.leader.rec, 1);
    return out;
  }
};

TEST_F(RemoteJoins, TheServerReadsEveryMemberInTheLeadersKeyOrder) {
  struct CASE {
    char letter;
    std::vector<std::string> want;
  };
  const std::vector<std::string> inner = {"1:Ann:Italy",     "2:Bob:Norway", "2:Bob:Sweden",
                                          "3:Carol:Norway", "3:Carol:Sweden", "4:Dan:Italy"};
  std::vector<std::string> outer = inner;
  outer.push_back("5:Eve:-");
  RTABLE customers;
  RTABLE cities("cities");
  fill_both(customers, cities);
  for (const CASE& c : {CASE{'I', inner}, CASE{'O', outer}}) {
    JOINED_VIEW j(customers, cities, 0, c.letter);
    ASSERT_EQ(open_join(customers, cities, j), 0) << c.letter;
    EXPECT_EQ(scan_join(j), c.want) << c.letter;
    // Each member's position is its own record's; the leader's the first member's.
    ASSERT_EQ(ctx->fm_exec('o', &j.leader.rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('F', &j.leader.rec, 1), 0);
    EXPECT_EQ(j.customer.city(), "Rome");
    EXPECT_EQ(j.city.id(), 2);
    EXPECT_TRUE(VAL_BUF::equal(&j.leader.position, &j.customer.position));
    // Read again: every member at its position.
    j.customer.set(0, "", "");
    ASSERT_EQ(ctx->fm_exec('G', &j.leader.rec, 1), 0);
    EXPECT_EQ(j.customer.name(), "Ann");
    ctx->fm_exec('c', &j.leader.rec, 1);
    close_join(customers, cities, j);
  }
  // The statement and the members' cursors are gone from the server.
  EXPECT_EQ(server->open_cursors(), 0);
  EXPECT_EQ(remote_cursor_count(*ctx), 0);
  EXPECT_EQ(server->count(54), 2);
  // Request 54 carries the leader's definition, the condition and both member ids.
  const auto request = server->requests(54).front();
  ASSERT_GE(request.size(), 30u);
  const int32_t members = bytes::get_le32s(request.data() + request.size() - 12);
  EXPECT_EQ(members, 2);
}

TEST_F(RemoteJoins, MembersOnAnotherServerAreRefused) {
  RTABLE customers;
  fill(customers);
  SQL_TABLE cities("cities", "ELSEWHERE");
  cities.src.d.dbms = REMOTE_DBMS;
  JOINED_VIEW j(customers, cities, 0, 'I');
  ASSERT_EQ(fm_datafile_open(*ctx, &customers.ofr, nullptr, 'W', 'W', 'N'), 0);
  // The member's data file is not open yet: 15; open on the other server: 4001.
  EXPECT_EQ(fm_join_define(*ctx, &j.leader.rec, 1), 15);
  ASSERT_EQ(fm_datafile_open(*ctx, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  EXPECT_NE(ctx->file_slots[cities.ofr.slot].server, ctx->file_slots[customers.ofr.slot].server);
  EXPECT_EQ(fm_join_define(*ctx, &j.leader.rec, 1), 4001);
  EXPECT_EQ(server->count(54), 0);
  EXPECT_EQ(server->open_cursors(), 0);
  fm_datafile_close(*ctx, &cities.ofr);
  fm_datafile_close(*ctx, &customers.ofr);
}

// A server's join carries no criteria of its members: a member limited
// by its own bounds is refused at the definition (4001, nothing asked of
// the server), so that its caller reads it by itself; without them the
// same members join.
TEST_F(RemoteJoins, AMemberWithCriteriaOfItsOwnIsRefusedAtTheDefinition) {
  RTABLE customers;
  RTABLE cities("cities");
  fill_both(customers, cities);
  char sweden[10] = {'S', 'w', 'e', 'd', 'e', 'n', ' ', ' ', ' ', ' '};
  for (char letter : {'I', 'O'}) {
    JOINED_VIEW j(customers, cities, 0, letter);
    j.city.push_seg(1, sweden, sweden);
    j.city.bounds_done();
    const int32_t asked = server->count(54);
    EXPECT_EQ(open_join(customers, cities, j), 4001) << letter;
    EXPECT_TRUE(fm_join_refused(4001));
    EXPECT_EQ(server->count(54), asked);
    EXPECT_EQ(server->open_cursors(), 0);
    // The bound left open: the join is made.
    j.city.rec.segs[0].low_kind = j.city.rec.segs[0].high_flag = 0;
    ASSERT_EQ(fm_join_define(*ctx, &j.leader.rec, 1), 0) << letter;
    ASSERT_EQ(ctx->fm_exec('b', &j.leader.rec, 1), 0);
    EXPECT_EQ(scan_join(j).size(), letter == 'I' ? 6u : 7u);
    close_join(customers, cities, j);
  }
  EXPECT_EQ(server->count(54), 2);
  EXPECT_EQ(remote_cursor_count(*ctx), 0);
}

TEST_F(RemoteJoins, TheServerHoldsTheMembersRecordsUntilTheLockStep) {
  env_.rec.k.multi_user = true;
  RTABLE customers;
  RTABLE cities("cities");
  fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  j.leader.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(open_join(customers, cities, j), 0);
  EXPECT_TRUE(j.leader.rec.options.is_flag_set(OPT_MEMBER_LOCKS));
  ASSERT_EQ(ctx->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "1:Ann:Italy");
  // Another context cannot change the city the joined record holds.
  b = std::make_unique<FM_CTX>(nullptr);
  b->fm_init();
  RTABLE cities_b("cities");
  SQL_VIEW vc(cities_b, 0);
  ASSERT_EQ(open_view(*b, cities_b, vc), 0);
  ASSERT_EQ(b->fm_exec('o', &vc.rec, 1), 0);
  ASSERT_EQ(b->fm_exec('F', &vc.rec, 1), 0);  // Norway: free
  ASSERT_EQ(b->fm_exec('F', &vc.rec, 1), 0);  // Italy: held
  vc.set(2, "Italia", "Rome");
  EXPECT_EQ(b->fm_exec('U', &vc.rec, 1), 1);
  // The lock step gives both members' records back.
  j.leader.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(ctx->fm_exec('u', &j.leader.rec, 1), 0);
  EXPECT_EQ(b->fm_exec('U', &vc.rec, 1), 0);
  b->fm_exec('c', &vc.rec, 1);
  close_view(*b, cities_b, vc);
  ctx->fm_exec('c', &j.leader.rec, 1);
  close_join(customers, cities, j);
  env_.rec.k.multi_user = false;
}

}  // namespace
