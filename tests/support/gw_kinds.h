// The gateways a typed data-layer suite runs over: SQLite (a database is
// a file), PostgreSQL (a throw-away server), the in-memory gateway and a
// remote data server (the test data server on loopback, over the TCP
// communication gateway), each with the location of a database and a way to
// read a test table's rows behind the engine's back.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/remote/remote_link.h"
#include "fm/remote/remote_msg.h"
#include "settings/db_sections.h"
#include "settings/srv_sections.h"
#include "support/data_server.h"
#include "support/data_server_tables.h"
#include "support/sql_gw_fixture.h"
#include "support/test_pg_server.h"

using ROWS = std::vector<std::string>;

struct SQLITE_GW {
  static constexpr const char* module = "QNSQLITE";
  static constexpr bool sql = true;
  static constexpr bool remote = false;
  static std::string more() { return ""; }
  static bool available(std::string*) { return true; }
  static std::string location(const TEMP_FOLDER& dir, const std::string& db) { return dir.path() + "/" + db + ".db"; }
  static void clean() {}
  // The rows of a table read straight from the file.
  static ROWS raw(const std::string& loc, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(loc.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    ROWS out;
    const std::string sql = std::string("SELECT ID, NAME, CITY FROM \"") + table + "\" ORDER BY ID";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) {
        // NULL reads as an empty text.
        auto text = [s](int col) {
          const unsigned char* t = sqlite3_column_text(s, col);
          return std::string(t ? reinterpret_cast<const char*>(t) : "");
        };
        out.push_back(std::to_string(sqlite3_column_int(s, 0)) + ":" + text(1) + ":" + text(2));
      }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

struct PG_GW {
  static constexpr const char* module = "QNPGSQL";
  static constexpr bool sql = true;
  static constexpr bool remote = false;
  static std::string more() { return ""; }
  static bool available(std::string* why) {
    if (!TEST_PG_SERVER::get().ensure(why)) return false;
    static bool made = false;
    if (!made) {
      made = true;
      PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
      for (const char* db : {"sales", "other"}) PQclear(PQexec(c, (std::string("CREATE DATABASE ") + db).c_str()));
      PQfinish(c);
    }
    return true;
  }
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return TEST_PG_SERVER::get().conninfo(db); }
  // Every test starts on empty databases.
  static void clean() {
    for (const char* db : {"sales", "other"}) {
      PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo(db).c_str());
      PQclear(PQexec(c, "DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
      PQfinish(c);
    }
  }
  // A statement run on a session of its own: the server's error, empty
  // when it ran.
  static std::string exec(const std::string& loc, const std::string& sql) {
    PGconn* c = PQconnectdb(loc.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const std::string error = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return error;
  }
  static ROWS raw(const std::string& loc, const char* table) {
    PGconn* c = PQconnectdb(loc.c_str());
    ROWS out;
    PGresult* r = PQexec(c, (std::string("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"") + table + "\" ORDER BY \"ID\"").c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i)
        out.push_back(std::string(PQgetvalue(r, i, 0)) + ":" + PQgetvalue(r, i, 1) + ":" + PQgetvalue(r, i, 2));
    PQclear(r);
    PQfinish(c);
    return out;
  }
};

// The in-memory gateway: its tables live in the process and go when the
// last context ends; the rows are read back through a context of their own.
struct MEM_GW {
  static constexpr const char* module = "QNMEM";
  static constexpr bool sql = false;
  static constexpr bool remote = false;
  static std::string more() { return ""; }
  static bool available(std::string*) { return true; }
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return "memory:" + db; }
  static void clean() {}
};

// A remote data server: "SALES" and "OTHER" lie on the server "REMOTE",
// reached through the TCP communication gateway (type 1) on loopback. Each
// test gets a fresh server (made when its fixture names the gateways).
struct REMOTE_GW {
  static constexpr const char* module = "QNMEM";
  static constexpr bool sql = false;
  static constexpr bool remote = true;
  static std::unique_ptr<DATA_SERVER>& server() {
    static std::unique_ptr<DATA_SERVER> s;
    return s;
  }
  static std::string server_line() { return "2," + server()->address() + ",alice,secret,5,,0"; }
  // A definition block of a request read back with the engine's own reader.
  struct DEF_READ {
    DSRC_DEF def{};
    bool ok = false;
    explicit DEF_READ(const std::vector<uint8_t>& block) {
      REMOTE_MSG m;
      std::vector<uint8_t> bytes(REMOTE_MSG_HEADER, 0);
      bytes.insert(bytes.end(), block.begin(), block.end());
      bytes::put_le32(bytes.data(), static_cast<uint32_t>(bytes.size()));
      m.restore(bytes);
      ok = m.read_begin() && dsrc_def_receive(m, &def);
    }
    ~DEF_READ() {
      if (ok) dsrc_def_free(&def, 0);
    }
  };
  // The definition of a block, read once per server thread while the same
  // block comes again: every key comparison of an insert's unique-key check
  // and of a cursor's sort asks for it.
  static const DEF_READ& def_of(const std::vector<uint8_t>& block) {
    thread_local std::vector<uint8_t> last;
    thread_local std::unique_ptr<DEF_READ> read;
    if (!read || last != block) {
      read = std::make_unique<DEF_READ>(block);
      last = block;
    }
    return *read;
  }
  // The server runs the in-memory DBMS of the databases' definitions: it
  // orders numbers by value through the engine's storage conversion,
  // refuses a table with a field outside that DBMS's storage limits (status
  // 15, the open refused) and runs no statements (42, not supported).
  static int order(const std::vector<uint8_t>& block, int32_t field, const std::vector<uint8_t>& a,
                   const std::vector<uint8_t>& b, bool* known) {
    const DEF_READ& d = def_of(block);
    *known = false;
    if (!d.ok || field < 0 || field >= d.def.field_count) return 0;
    const FLD_DEF* f = &d.def.fields[field];
    const std::size_t stored = static_cast<std::size_t>(fld_def_stored_len(f));
    if (f->attribute != 'N' || a.size() < stored || b.size() < stored) return 0;
    NUM_TYPE x{}, y{};
    fld_from_storage(stor_conv_thread(), f, a.data(), x.b);
    fld_from_storage(stor_conv_thread(), f, b.data(), y.b);
    *known = true;
    return num_cmp(x, y, NUM_PREC_STD);
  }
  static int32_t admit(const std::vector<uint8_t>& block) {
    const DEF_READ& d = def_of(block);
    if (!d.ok) return 15;
    // As the in-memory DBMS: the storage limits bar key segments only.
    const DSRC_DEF& def = d.def;
    for (int32_t k = 0; def.keys && def.segs && k < def.key_count; ++k)
      for (int32_t s = def.keys[k].first_seg; s >= 0 && s < def.keys[k].first_seg + def.keys[k].seg_count && s < def.seg_count; ++s) {
        const int32_t f = def.segs[s].field;
        if (f >= 0 && f < def.field_count && !dbms_storage_allows(SQL_DBMS, &def.fields[f])) return 15;
      }
    return 0;
  }
  // The gateway section's further lines and the servers section.
  static std::string more() {
    server() = std::make_unique<DATA_SERVER>();
    server()->value_order_set(DS_VALUE_ORDER{order, admit, 42});
    return "QNCOMM01=QNTCP\n[QUARN_SERVERS]\nREMOTE=" + server_line() + "\nDEFAULT=1,NONE\n";
  }
  static bool available(std::string*) { return true; }
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return "/data/" + db; }
  static void clean() {}
  // The rows of a test table as the server stores them (ID a 4-byte
  // integer, NAME and CITY blank-padded), in ID order.
  static ROWS raw(const char* table) {
    const auto ids = server()->table_column(table, 0);
    const auto names = server()->table_column(table, 1);
    const auto cities = server()->table_column(table, 2);
    std::vector<std::pair<int32_t, std::string>> rows;
    auto text = [](const std::vector<uint8_t>& b) {
      std::string s(b.begin(), b.end());
      while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
      return s;
    };
    for (std::size_t i = 0; i < ids.size() && i < names.size() && i < cities.size(); ++i)
      rows.emplace_back(ids[i].size() >= 4 ? bytes::get_le32s(ids[i].data()) : 0,
                        text(names[i]) + ":" + text(cities[i]));
    std::sort(rows.begin(), rows.end());
    ROWS out;
    for (const auto& [id, rest] : rows) out.push_back(std::to_string(id) + ":" + rest);
    return out;
  }
};

// The gateways of the engine's own process, and with them the remote road
// (the conformance suite; its tests' targets depend on the TCP module).
using GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW, MEM_GW>;
using ALL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW, MEM_GW, REMOTE_GW>;
class GW_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_GW> ? "Sqlite"
           : std::is_same_v<T, PG_GW>   ? "Postgres"
           : std::is_same_v<T, MEM_GW>  ? "Memory"
                                        : "Remote";
  }
};

// A data-layer test over one gateway kind: skipped when its DBMS cannot
// run here, on empty databases, with the rows of a table readable behind
// the engine's back.
template <class G>
class GW_TEST : public SQL_GW_FIXTURE {
 protected:
  GW_TEST() : SQL_GW_FIXTURE(G::module, G::more().c_str()) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    if constexpr (G::remote) {
      // The databases lie on the server; the links come from the INI file.
      this->env_.rec.set_server_line("REMOTE", G::server_line().c_str());
      this->env_.rec.set_database_line("SALES", ("5,,REMOTE,,," + location_of("sales")).c_str());
      this->env_.rec.set_database_line("OTHER", ("5,,REMOTE,,," + location_of("other")).c_str());
      int32_t resident = 0;
      server_table_load(&resident);
      db_table_load(nullptr, "");
      db_table_reset();
    }
  }
  void TearDown() override {
    if (this->a) SQL_GW_FIXTURE::TearDown();
    if constexpr (G::remote) {
      db_table_free();
      server_table_free();
      G::server().reset();
    }
  }
  // The rows of a table as "id:name:city", read behind the engine's back
  // (the in-memory gateway: through a context of its own).
  ROWS raw(const char* table) {
    if constexpr (G::sql) {
      return G::raw(this->location, table);
    } else if constexpr (G::remote) {
      return G::raw(table);
    } else {
      FM_CTX c(nullptr);
      c.fm_init();
      SQL_TABLE t(table);
      ROWS out;
      if (fm_table_exists(c, &t.src.d, table) == 0) {
        SQL_VIEW v(t, 0);
        if (view_open_on(c, t, v, 'R', 'W') == 0 && c.fm_exec('o', &v.rec, 1) == 0)
          while (c.fm_exec('F', &v.rec, 1) == 0) out.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
        c.fm_exec('c', &v.rec, 1);
        view_close_on(c, t, v);
      }
      c.fm_term();
      return out;
    }
  }
};
