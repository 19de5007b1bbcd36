// PostgreSQL direct statements inside a transaction: a statement that
// fails (a text, also one of two statements in one text, or a bound
// statement) is reported and leaves the transaction usable, every write
// and statement before and after it kept by the commit; statements that
// end or set the transaction or a savepoint themselves keep their effect;
// a statement costs at most one round trip more inside than outside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/stmt_view.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;  // the kinds of fm_trans

// A loopback relay to the server that counts round trips: each time a
// client sends after the server last answered it.
class COUNTING_RELAY {
 public:
  explicit COUNTING_RELAY(int server_port) : server_port_(server_port) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
    listen(listen_, 8);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~COUNTING_RELAY() {
    stop_ = true;
    accepting_.join();
    for (std::thread& t : pairs_) t.join();
    close(listen_);
  }
  int port() const { return port_; }
  int64_t turns() const { return turns_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(server_port_));
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      pairs_.emplace_back([this, client, server] { relay(client, server); });
    }
  }
  void relay(int client, int server) {
    bool answered = true;  // the server spoke last
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      const int from = p[0].revents ? 0 : 1;
      const ssize_t n = read(p[from].fd, buf, sizeof buf);
      if (n <= 0) break;
      if (from == 0 && answered) ++turns_;
      answered = from == 1;
      for (ssize_t at = 0; at < n;) {
        const ssize_t w = write(p[1 - from].fd, buf + at, static_cast<std::size_t>(n - at));
        if (w <= 0) break;
        at += w;
      }
    }
    close(client);
    close(server);
  }
  int server_port_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> turns_{0};
  std::thread accepting_;
  std::vector<std::thread> pairs_;
};

class PgStmtTrans : public GW_TEST<PG_GW> {
 protected:
  std::string error_text() {
    char text[512] = {};
    int32_t native = 0;
    dbms_error_text(*a, "SALES", text, &native, 0);
    return text;
  }
  int32_t sql(const std::string& text) { return fm_sql_exec(*a, text.c_str(), "SALES"); }
  static std::vector<FLD_SPEC> specs() {
    return {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}, FLD_SPEC{'A', STOR_STRING, 10}, FLD_SPEC{'A', STOR_STRING, 8}};
  }
  static std::string city_of(int id, const char* city) {
    return "UPDATE \"customers\" SET \"CITY\" = '" + std::string(city) + "' WHERE \"ID\" = " + std::to_string(id);
  }
};

// Each failing statement between writes through the engine and successful
// statements (a plain one, one with a trailing comment, two in one text, a
// bound one): the failure is reported with the server's error, and the
// commit keeps every write and every successful statement; the failed
// text's own statements are undone whole.
TEST_F(PgStmtTrans, AFailedStatementLeavesTheTransactionAndItsWrites) {
  struct CASE {
    const char* label;
    std::string text;  // run bound to the parameter 1 when bound
    bool bound;
    const char* error;  // a part of the server's error
  };
  const std::string dup = "INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (1, 'Again', 'Oslo')";
  const CASE cases[] = {
      {"an unknown column", "UPDATE \"customers\" SET \"NO_SUCH\" = 1", false, "does not exist"},
      {"an unknown column, a trailing comment", "UPDATE \"customers\" SET \"NO_SUCH\" = 1 -- and no more", false,
       "does not exist"},
      {"a division by zero at run time",
       "UPDATE \"customers\" SET \"NAME\" = 'Zed' WHERE 10 / (\"ID\" - 2) <> 0", false, "division by zero"},
      {"a duplicate key through an INSERT text", dup, false, "duplicate key"},
      {"the second of two statements in one text", city_of(1, "Lost") + "; SELECT \"NO_SUCH\" FROM \"customers\"",
       false, "does not exist"},
      {"the first of two statements in one text", "SELECT 1 / 0; " + city_of(1, "Lost"), false, "division by zero"},
      {"a bound statement",
       "INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (\x01, 'Again', 'Oslo')", true,
       "duplicate key"},
  };
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  STMT_VIEW one(specs(), "", {stmt_int(1)});
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(sql("DELETE FROM \"customers\""), 0);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    insert_rows(*a, v, {{1, "Ann", "Rome"}});
    ASSERT_EQ(sql(city_of(1, "Bonn")), 0) << error_text();
    insert_rows(*a, v, {{2, "Bob", "Oslo"}});
    ASSERT_EQ(sql(city_of(2, "Lima") + " -- a comment"), 0) << error_text();
    insert_rows(*a, v, {{3, "Cy", "Bern"}});
    const int32_t r = c.bound ? fm_sql_exec(*a, c.text.c_str(), "SALES", &one.cond) : sql(c.text);
    EXPECT_NE(r, 0);
    EXPECT_NE(error_text().find(c.error), std::string::npos) << error_text();
    insert_rows(*a, v, {{4, "Di", "Rome"}});
    ASSERT_EQ(sql(city_of(3, "Oslo") + "; " + city_of(4, "Pisa")), 0) << error_text();
    ASSERT_EQ(fm_sql_exec(*a, "DELETE FROM \"customers\" WHERE \"ID\" = \x01", "SALES", &one.cond), 0)
        << error_text();
    insert_rows(*a, v, {{5, "Ed", "Graz"}});
    ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
    EXPECT_EQ(raw("customers"), (ROWS{"2:Bob:Lima", "3:Cy:Oslo", "4:Di:Pisa", "5:Ed:Graz"}));
  }
  close_view(*a, t, v);
}

// Statements that set, roll back to and release savepoints of the user's,
// in any case of letters, after comments, or as the second statement of a
// text, between direct statements that succeed: each keeps its effect
// (a rollback to the user's savepoint undoes what came after it).
TEST_F(PgStmtTrans, SavepointsOfTheUserKeepTheirEffect) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  insert_rows(*a, v, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cy", "Bern"}});
  const char* sets[] = {"SAVEPOINT mine", "/* the user's */ savepoint mine", "-- mine\n  SaVePoInT mine",
                        "UPDATE \"customers\" SET \"NAME\" = 'Bo' WHERE \"ID\" = 2; SAVEPOINT mine"};
  for (const char* set : sets) {
    SCOPED_TRACE(set);
    ASSERT_EQ(sql("UPDATE \"customers\" SET \"CITY\" = 'Rome', \"NAME\" = CASE \"ID\" WHEN 1 THEN 'Ann' "
                  "WHEN 2 THEN 'Bob' ELSE 'Cy' END"),
              0);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    ASSERT_EQ(sql(city_of(1, "Bonn")), 0) << error_text();
    ASSERT_EQ(sql(set), 0) << error_text();
    ASSERT_EQ(sql(city_of(2, "Lima")), 0) << error_text();
    insert_rows(*a, v, {{4, "Di", "Pisa"}});
    ASSERT_EQ(sql(city_of(3, "Graz")), 0) << error_text();
    ASSERT_EQ(sql("ROLLBACK TO SAVEPOINT mine"), 0) << error_text();
    ASSERT_EQ(sql(city_of(3, "Oslo")), 0) << error_text();
    ASSERT_EQ(sql("RELEASE SAVEPOINT mine"), 0) << error_text();
    ASSERT_EQ(sql(city_of(2, "Nice")), 0) << error_text();
    ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
    const bool renamed = std::string(set).find("UPDATE") == 0;
    EXPECT_EQ(raw("customers"),
              (ROWS{"1:Ann:Bonn", std::string("2:") + (renamed ? "Bo" : "Bob") + ":Nice", "3:Cy:Oslo"}));
  }
  close_view(*a, t, v);
}

// The user's COMMIT or ROLLBACK ends the transaction on the server (after
// direct statements whose savepoint is still open): the rows are committed
// or undone at once, the engine's end of the transaction then finds none,
// and the next transaction keeps a failing statement to itself again.
TEST_F(PgStmtTrans, TheUsersCommitAndRollbackEndTheTransaction) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  STMT_VIEW one(specs(), "", {stmt_int(1)});
  // The last one bound: it runs through the change road, not as a text.
  for (const char* end : {"COMMIT", "commit", "ROLLBACK", "/* end */ END", "ABORT", "COMMIT "}) {
    SCOPED_TRACE(end);
    const bool bound = std::string(end) == "COMMIT ";
    const bool kept = std::string(end) == "COMMIT" || std::string(end) == "commit" ||
                      std::string(end).find("END") != std::string::npos || bound;
    ASSERT_EQ(sql("DELETE FROM \"customers\""), 0);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    insert_rows(*a, v, {{1, "Ann", "Rome"}});
    ASSERT_EQ(sql(city_of(1, "Bonn")), 0) << error_text();
    ASSERT_EQ(bound ? fm_sql_exec(*a, end, "SALES", &one.cond) : sql(end), 0) << error_text();
    EXPECT_EQ(raw("customers"), kept ? ROWS{"1:Ann:Bonn"} : ROWS{});
    EXPECT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0);
    EXPECT_EQ(fm_trans_count(*a), 0);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    insert_rows(*a, v, {{2, "Bob", "Oslo"}});
    ASSERT_EQ(sql(city_of(2, "Lima")), 0) << error_text();
    EXPECT_NE(sql("SELECT \"NO_SUCH\" FROM \"customers\""), 0);
    ASSERT_EQ(sql(city_of(2, "Nice")), 0) << error_text();
    ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
    EXPECT_EQ(raw("customers"), kept ? (ROWS{"1:Ann:Bonn", "2:Bob:Nice"}) : ROWS{"2:Bob:Nice"});
  }
  close_view(*a, t, v);
}

// A commit that really fails (a deferred unique constraint the
// transaction's rows break): the commit fails, nothing of the transaction
// is written, its rollback ends the record and the next transaction
// commits.
TEST_F(PgStmtTrans, ACommitThatFailsWritesNothing) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  ASSERT_EQ(sql("ALTER TABLE \"customers\" ADD CONSTRAINT one_city UNIQUE (\"CITY\") DEFERRABLE INITIALLY DEFERRED"),
            0)
      << error_text();
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  insert_rows(*a, v, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}});
  ASSERT_EQ(sql(city_of(2, "Rome")), 0) << error_text();
  EXPECT_NE(fm_trans(*a, COMMIT, 'W', 0), 0);
  EXPECT_NE(error_text().find("one_city"), std::string::npos) << error_text();
  EXPECT_EQ(raw("customers"), ROWS{});
  EXPECT_EQ(fm_trans(*a, ROLLBACK, 'W', 0), 0);
  EXPECT_EQ(fm_trans_count(*a), 0);
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  insert_rows(*a, v, {{3, "Cy", "Bern"}});
  ASSERT_EQ(sql(city_of(3, "Lima")), 0) << error_text();
  ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
  EXPECT_EQ(raw("customers"), ROWS{"3:Cy:Lima"});
  close_view(*a, t, v);
}

// A text that sets a savepoint itself runs as it is: when it fails, the
// server aborts the transaction. The commit of that transaction fails (the
// server would answer its COMMIT by rolling back, as if it had worked),
// writes nothing, and ends it; the next transaction commits.
TEST_F(PgStmtTrans, TheCommitOfATransactionTheServerAbortedFails) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  insert_rows(*a, v, {{1, "Ann", "Rome"}});
  EXPECT_NE(sql("SAVEPOINT mine; SELECT 1 / 0"), 0);
  EXPECT_NE(fm_trans(*a, COMMIT, 'W', 0), 0);
  EXPECT_NE(error_text().find("aborted"), std::string::npos) << error_text();
  EXPECT_EQ(raw("customers"), ROWS{});
  fm_trans(*a, ROLLBACK, 'W', 0);
  EXPECT_EQ(fm_trans_count(*a), 0);
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  insert_rows(*a, v, {{2, "Bob", "Oslo"}});
  ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
  EXPECT_EQ(raw("customers"), ROWS{"2:Bob:Oslo"});
  close_view(*a, t, v);
}

// 50 direct statements inside a transaction take at most one round trip
// more each than outside (the savepoint set with the release of the one
// before), counted by a relay between the engine and the server; their
// times (the best of three runs) as test properties.
TEST_F(PgStmtTrans, StatementsInsideATransactionCostOneRoundTripMore) {
  constexpr int N = 50;
  const std::string at = TEST_PG_SERVER::get().conninfo("sales");
  const std::size_t p = at.find("port=") + 5;
  COUNTING_RELAY relay(std::stoi(at.substr(p)));
  const std::string relayed = at.substr(0, p) + std::to_string(relay.port()) + at.substr(at.find(' ', p));
  env_.rec.set_database_line("RELAYED", ("5,,,,," + relayed).c_str());
  ASSERT_EQ(PG_GW::exec(location, "CREATE TABLE counted (id int PRIMARY KEY, city text)"), "");
  ASSERT_EQ(PG_GW::exec(location, "INSERT INTO counted VALUES (1, 'Rome')"), "");
  auto statement = [&](int i) {
    const std::string text = std::string("UPDATE counted SET city = '") + (i % 2 ? "Bonn" : "Lima") + "' WHERE id = 1";
    return fm_sql_exec(*a, text.c_str(), "RELAYED");
  };
  ASSERT_EQ(statement(0), 0) << error_text();  // the connection made
  // A table open, so that the transaction has a part to begin.
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  auto run = [&](bool inside, int64_t* turns) {
    int64_t best = INT64_MAX;
    for (int round = 0; round < 3; ++round) {
      if (inside) {
        EXPECT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
        EXPECT_EQ(statement(1), 0) << error_text();  // the relayed session joins it
      }
      const int64_t before = relay.turns();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < N; ++i) EXPECT_EQ(statement(i), 0) << error_text();
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
      *turns = relay.turns() - before;
      if (inside) {
        EXPECT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << error_text();
      }
      best = std::min<int64_t>(best, us);
    }
    return best;
  };
  int64_t outside_turns = 0, inside_turns = 0;
  const int64_t outside = run(false, &outside_turns), inside = run(true, &inside_turns);
  RecordProperty("outside_us", std::to_string(outside));
  RecordProperty("inside_us", std::to_string(inside));
  RecordProperty("outside_round_trips", std::to_string(outside_turns));
  RecordProperty("inside_round_trips", std::to_string(inside_turns));
  EXPECT_EQ(outside_turns, N);
  EXPECT_GT(inside_turns, N);  // the relay counts the savepoints' round trips
  EXPECT_LE(inside_turns, 2 * N);
  close_view(*a, t, v);
}

}  // namespace
