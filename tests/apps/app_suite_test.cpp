// The application suite: every folder of tests/apps holding an app.json is
// one small application. Each is built by quarn-app-build, run by `quarn`
// as a process on a fresh copy of its settings and database (the data set
// the builder writes, on SQLite, or loaded into a throw-away PostgreSQL
// server), and its database and output files are checked against values
// computed without the engine: the queries of its expect.json over a
// pristine copy of the seed (see README.md for the format).
//
// known_failures.txt lists the applications whose feature does not work
// yet in a real run, with the issue each waits for: a listed application
// must still fail (so that the list stays exact), every other must pass.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_builder/app_dsrc.h"
#include "app_builder/app_json.h"
#include "gateways/sql_common.h"
#include "gui/frame/engine_run.h"
#include "props/model/model.h"
#include "rt/services_install.h"
#include "support/test_pg_server.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ROWS = std::vector<std::vector<std::string>>;

const std::string kApps = QUARN_SOURCE_DIR "/tests/apps";

// A tool of the build run as a process: whether it ended with 0; text, its
// output and errors together.
bool command_run(const std::string& command, std::string& text) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  return p && ::pclose(p) == 0;
}

// ---- values ------------------------------------------------------------

// A value as the checks compare it: a number in one shape whatever the
// database printed ("12.50", "12.5" and "1.25e1" are one value).
std::string norm(const std::string& v) {
  if (v.empty()) return v;
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (end && *end == '\0' && std::isfinite(d) && v.find_first_not_of("0123456789+-.eE ") == std::string::npos) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", d == 0 ? 0.0 : d);
    return buf;
  }
  return v;
}

std::string rows_text(const ROWS& rows) {
  std::string s;
  for (const auto& r : rows) {
    s += "  (";
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? ", " : "") + r[i];
    s += ")\n";
  }
  return s.empty() ? "  (no rows)\n" : s;
}

// ---- SQLite ------------------------------------------------------------

std::string sqlite_exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return file + ": cannot be opened";
  }
  char* err = nullptr;
  std::string out;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) out = err ? err : "failed";
  sqlite3_free(err);
  sqlite3_close(db);
  return out;
}

// The rows of a query, NULL as "NULL", numbers normalised; why on failure.
bool sqlite_rows(const std::string& file, const std::string& sql, ROWS& out, std::string& why) {
  out.clear();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    why = file + ": cannot be opened";
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i)
      row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                        ? "NULL"
                        : norm(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
    out.push_back(std::move(row));
  }
  const bool ok = rc == SQLITE_DONE;
  if (!ok) why = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

// The database's own refusal of a statement that must fail: its error code
// and message; false when the statement does not fail (why says so).
bool sqlite_error_of(const std::string& file, const std::string& sql, long* code, std::string* message,
                     std::string& why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = file + ": cannot be opened";
    sqlite3_close(db);
    return false;
  }
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  *code = sqlite3_errcode(db);
  *message = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc == SQLITE_OK) why = "the statement did not fail";
  return rc != SQLITE_OK;
}

// ---- PostgreSQL --------------------------------------------------------

// The same for PostgreSQL: the code is the SQLSTATE read as a base-36
// number (how the engine gives a SQLSTATE as a number), the message the
// server's primary text with its detail in parentheses.
bool pg_error_of(const std::string& conninfo, const std::string& sql, long* code, std::string* message,
                 std::string& why) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    why = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const bool failed = PQresultStatus(r) == PGRES_FATAL_ERROR;
  if (failed) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    *code = state ? std::strtol(state, nullptr, 36) : -1;
    // The engine gives the server's primary text and its detail on one line.
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
    *message = primary ? primary : PQresultErrorMessage(r);
    if (detail && *detail) *message += std::string(" (") + detail + ")";
  } else {
    why = "the statement did not fail";
  }
  PQclear(r);
  PQfinish(c);
  return failed;
}

bool pg_exec(const std::string& conninfo, const std::string& sql, std::string& why) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    why = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) why = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return ok;
}

bool pg_rows(const std::string& conninfo, const std::string& sql, ROWS& out, std::string& why) {
  out.clear();
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    why = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) why = PQerrorMessage(c);
  for (int i = 0; ok && i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int k = 0; k < PQnfields(r); ++k) row.push_back(PQgetisnull(r, i, k) ? "NULL" : norm(PQgetvalue(r, i, k)));
    out.push_back(std::move(row));
  }
  PQclear(r);
  PQfinish(c);
  return ok;
}

// The data set of the SQLite seed copied into a PostgreSQL database, each
// table as the gateway makes it for its definition (a decimal column that
// holds the integer of its digits back to its number).
bool pg_load(const APP_DESC& desc, const std::string& seed, const std::string& conninfo, std::string& why) {
  if (!pg_exec(conninfo, "DROP SCHEMA public CASCADE; CREATE SCHEMA public;", why)) return false;
  for (const FILE_DESC& f : desc.files) {
    DSRC_DEF def{};
    app_dsrc_make(&def, f);
    struct FREE {
      DSRC_DEF* d;
      ~FREE() { dsrc_def_free(d, 0); }
    } free_def{&def};
    std::string create;
    for (const std::string& s : sqlgw::create_texts(&def, f.table, true)) create += s + ";";
    if (!pg_exec(conninfo, create, why)) return false;
    if (f.rows <= 0) continue;
    std::string cols, sel;
    for (int32_t i = 0; i < def.field_count; ++i) {
      const std::string q = sqlgw::quote_id(sqlgw::column_name(&def, i).c_str());
      cols += (i ? ", " : "") + q;
      sel += (i ? ", " : "") + q;
    }
    ROWS rows;
    // Texts and numbers as SQLite prints them; blobs as hex.
    std::string sel_hex;
    for (int32_t i = 0; i < def.field_count; ++i) {
      const std::string q = sqlgw::quote_id(sqlgw::column_name(&def, i).c_str());
      sel_hex += (i ? ", " : "") + (sqlgw::col_kind(def.fields + i) == sqlgw::COL::BLOB ? "hex(" + q + ")" : q);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(seed.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      why = seed + ": cannot be opened";
      sqlite3_close(db);
      return false;
    }
    sqlite3_stmt* st = nullptr;
    const std::string q = "SELECT " + sel_hex + " FROM " + sqlgw::quote_id(f.table.c_str()) + " ORDER BY rowid";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      why = sqlite3_errmsg(db);
      sqlite3_close(db);
      return false;
    }
    std::string ins = "BEGIN;";
    while (sqlite3_step(st) == SQLITE_ROW) {
      ins += "INSERT INTO " + sqlgw::quote_id(f.table.c_str()) + " (" + cols + ") VALUES (";
      for (int32_t i = 0; i < def.field_count; ++i) {
        if (i) ins += ", ";
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          ins += "NULL";
          continue;
        }
        std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const sqlgw::COL kind = sqlgw::col_kind(def.fields + i);
        if (kind == sqlgw::COL::DECIMAL && sqlgw::lite_decimal_as_value(def.fields + i)) {
          ins += v + "::NUMERIC";
        } else if (kind == sqlgw::COL::DECIMAL) {
          const int32_t scale = sqlgw::decimal_scale(def.fields + i);
          ins += "(" + v + "::NUMERIC / 1" + std::string(static_cast<std::size_t>(scale), '0') + ")";
        } else if (kind == sqlgw::COL::BLOB) {
          ins += "'\\x" + v + "'::BYTEA";
        } else if (kind == sqlgw::COL::TEXT) {
          std::string e;
          for (char ch : v) e += ch == '\'' ? std::string("''") : std::string(1, ch);
          ins += "'" + e + "'";
        } else {
          ins += v;
        }
      }
      ins += ");";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!pg_exec(conninfo, ins + "COMMIT;", why)) return false;
  }
  return true;
}

// ---- the suite ---------------------------------------------------------

enum class BACKEND { SQLITE, PG };
const char* backend_name(BACKEND b) { return b == BACKEND::SQLITE ? "sqlite" : "pg"; }

struct KNOWN {
  std::string backend;  // "sqlite", "pg" or "all"
  std::string issue;
  std::string why;
  bool racy = false;  // "(racy)" first in why: the fault shows only when two runs meet, so a pass proves nothing
};

// known_failures.txt: "<application> <sqlite|pg|all> <#issue> <why>";
// '#' at the start of a line comments it. A why that begins "(racy)" names
// a fault that shows only when two processes meet at the wrong time: such an
// application may pass, and is not held to failing.
std::map<std::string, std::vector<KNOWN>> known_failures() {
  std::map<std::string, std::vector<KNOWN>> out;
  std::ifstream in(kApps + "/known_failures.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string app;
    KNOWN k;
    s >> app >> k.backend >> k.issue;
    std::getline(s, k.why);
    const std::size_t first = k.why.find_first_not_of(' ');
    k.racy = first != std::string::npos && k.why.compare(first, 6, "(racy)") == 0;
    out[app].push_back(k);
  }
  return out;
}

std::vector<std::string> app_names() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kApps))
    if (e.is_directory() && fs::exists(e.path() / "app.json")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct SUITE_CASE {
  std::string app;
  BACKEND backend;
};

std::string case_name(const ::testing::TestParamInfo<SUITE_CASE>& i) {
  std::string n = i.param.app;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// One application's run and checks; every difference is collected.
class APP_RUN {
 public:
  APP_RUN(std::string app, BACKEND backend) : app_(std::move(app)), backend_(backend) {}
  ~APP_RUN() {
    std::error_code ec;
    // QUARN_APPS_KEEP=1 keeps the run folders to look into.
    if (!dir_.empty() && !std::getenv("QUARN_APPS_KEEP")) fs::remove_all(dir_, ec);
  }
  // The differences found (empty: the application passed); skip is set
  // when the back end cannot run here.
  std::vector<std::string> run(std::string& skip);
  std::string output;  // the engine's standard output and error, of every process
  double seconds = 0;

 private:
  void fail(const std::string& s) { problems_.push_back(s); }
  bool found_rows(const std::string& sql, ROWS& out, std::string& why) {
    return backend_ == BACKEND::PG ? pg_rows(conninfo_, sql, out, why) : sqlite_rows(db_, sql, out, why);
  }
  bool error_of(const std::string& sql, long* code, std::string* message, std::string& why) {
    return backend_ == BACKEND::PG ? pg_error_of(conninfo_, sql, code, message, why)
                                   : sqlite_error_of(db_, sql, code, message, why);
  }
  void check_tables(const json& expect);
  void check_outputs(const json& expect);
  void check_files(const json& expect);

  std::string app_, dir_, db_, seed_, conninfo_;
  BACKEND backend_;
  std::vector<std::string> problems_;
};

std::vector<std::string> APP_RUN::run(std::string& skip) {
  const std::string src = kApps + "/" + app_;
  json expect;
  try {
    expect = json::parse(slurp(src + "/expect.json"));
  } catch (const std::exception& e) {
    return {"expect.json: " + std::string(e.what())};
  }
  std::string templ = "/tmp/quarn_app_" + app_ + "_XXXXXX";
  if (!mkdtemp(templ.data())) return {"no run folder"};
  dir_ = templ;
  // The description, its data set scaled by an environment variable when
  // the expectations name one ("rows_env": {"variable", "file"}).
  std::string description = src + "/app.json";
  if (expect.contains("rows_env")) {
    const json& r = expect["rows_env"];
    const char* v = std::getenv(r.at("variable").get<std::string>().c_str());
    if (v && *v) {
      json app = json::parse(slurp(description));
      for (json& f : app["files"])
        if (f.value("id", 0) == r.at("file").get<int>()) f["rows"] = std::stol(v);
      description = dir_ + "/app.json";
      std::ofstream(description) << app.dump(1);
    }
  }
  // Built by the builder as a user builds it; the component applications
  // ("components": {description, out}) beside it, without data sets of
  // their own (their data files are the main application's tables).
  auto build = [&](const std::string& desc_file, const std::string& out, bool data) {
    std::string cmd = "'" QUARN_APP_BUILD_BINARY "' '" + desc_file + "' --out '" + dir_ + "/" + out + "'";
    if (data) cmd += " --data '" + dir_ + "'";
    std::string text;
    return command_run(cmd, text) ? std::string() : "the builder refused " + desc_file + ": " + text;
  };
  if (std::string e = build(description, "app.kvf", true); !e.empty()) return {e};
  for (const json& c : expect.value("components", json::array()))
    if (std::string e = build(src + "/" + c.at("description").get<std::string>(), c.at("out").get<std::string>(), false);
        !e.empty())
      return {e};
  APP_DESC desc;
  std::string e = app_desc_read_file(description, desc);
  if (!e.empty()) return {e};
  db_ = dir_ + "/" + desc.data.database_file;
  seed_ = dir_ + "/seed.db";
  const std::string built = dir_ + "/built.db";
  fs::copy_file(db_, built);
  // The seed as prepared: the expectations' copy. The statements are
  // portable: they prepare the PostgreSQL database too.
  const json prepare = expect.value("prepare", json::array());
  for (const json& s : prepare) {
    e = sqlite_exec(db_, s.get<std::string>());
    if (!e.empty()) return {"prepare: " + e};
  }
  fs::copy_file(db_, seed_);
  std::string database = db_, gateway = "QNSQLITE";
  if (backend_ == BACKEND::PG) {
    std::string why;
    if (!TEST_PG_SERVER::get().ensure(&why)) {
      skip = why;
      return {};
    }
    std::string name = "app_" + app_;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    pg_exec(TEST_PG_SERVER::get().conninfo("postgres"), "DROP DATABASE IF EXISTS " + name, why);
    if (!pg_exec(TEST_PG_SERVER::get().conninfo("postgres"), "CREATE DATABASE " + name, why)) return {why};
    conninfo_ = TEST_PG_SERVER::get().conninfo(name);
    if (!pg_load(desc, built, conninfo_, why)) return {"loading PostgreSQL: " + why};
    for (const json& s : prepare)
      if (!pg_exec(conninfo_, s.get<std::string>(), why)) return {"prepare on PostgreSQL: " + why};
    database = conninfo_;
    gateway = "QNPGSQL";
  }
  // Files the run starts with.
  for (const json& f : expect.value("files", json::array())) {
    const std::string path = dir_ + "/" + f.at("name").get<std::string>();
    if (f.value("directory", false)) {
      fs::create_directories(path);
      continue;
    }
    std::ofstream o(path, std::ios::binary);
    if (f.contains("bytes")) {
      // A generated file: n bytes of a fixed pattern.
      const long n = f.at("bytes").get<long>();
      for (long i = 0; i < n; ++i) o.put(static_cast<char>((i * 131 + i / 251) & 0xFF));
    } else {
      o << f.value("content", "");
    }
    o.close();
    if (f.value("unreadable", false)) ::chmod(path.c_str(), 0);
  }
  std::string env, databases, gateways;
  for (const json& l : expect.value("ini", json::array())) env += l.get<std::string>() + "\r\n";
  // "users": the run's users file, written by the settings layer before the
  // run.
  if (expect.contains("users")) {
    const std::string users = dir_ + "/users.dat";
    std::string text;
    if (!command_run("'" QUARN_APPS_USERS_BINARY "' '" + src + "/expect.json' '" + users + "' '" QUARN_BUILD_DIR
                     "/data/qnconst.eng'",
                     text))
      return {"the users file: " + text};
    env += "UsersPath = " + users + "\r\n";
  }
  for (const json& l : expect.value("databases", json::array())) databases += l.get<std::string>() + "\r\n";
  for (const json& l : expect.value("gateways", json::array())) gateways += l.get<std::string>() + "\r\n";
  engine_settings_write(dir_, dir_ + "/app.kvf", database, env, databases, gateway, "1", gateways);
  // "printers": the lines of the settings' [QUARN_PRINTERS].
  if (expect.contains("printers")) {
    std::ofstream ini(dir_ + "/quarn.ini", std::ios::binary | std::ios::app);
    ini << "[QUARN_PRINTERS]\r\n";
    for (const json& l : expect["printers"]) ini << l.get<std::string>() << "\r\n";
  }
  // "specials": the lines of the settings' [QUARN_SPECIALS].
  if (expect.contains("specials")) {
    std::ofstream ini(dir_ + "/quarn.ini", std::ios::binary | std::ios::app);
    ini << "[QUARN_SPECIALS]\r\n";
    for (const json& l : expect["specials"]) ini << l.get<std::string>() << "\r\n";
  }
  // The engine, once or as several processes at once (each started
  // "stagger_ms" after the one before), for "rounds" rounds on the same
  // database.
  const int processes = expect.value("processes", 1);
  const int rounds = expect.value("rounds", 1);
  const int stagger = expect.value("stagger_ms", 0);
  const int limit = expect.value("time_limit", 60);
  // "clock": the engine runs on the steered monotonic clock of the tests
  // (support/clock/clock_step.c): it starts at "start_ms" and advances
  // "step_us" with every read, so that its timers fire by that clock alone.
  std::string clock;
  if (expect.contains("clock")) {
    const json& c = expect["clock"];
    clock = "env LD_PRELOAD='" QUARN_TEST_CLOCK_LIB "' QUARN_TEST_CLOCK_START_MS=" +
            std::to_string(c.value("start_ms", 10000)) + " QUARN_TEST_CLOCK_STEP_US=" +
            std::to_string(c.value("step_us", 1000)) +
            // Under the sanitizers their runtime follows the clock's library.
            " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
  }
  std::vector<RUN> runs;
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::vector<RUN> these(static_cast<std::size_t>(processes));
    std::vector<std::thread> th;
    for (int i = 0; i < processes; ++i) {
      if (i > 0 && stagger > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stagger));
      th.emplace_back([&, i] {
        // Bounded in time: an application that never ends fails.
        these[static_cast<std::size_t>(i)] =
            run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' timeout -k 5 " + std::to_string(limit) + " " + clock);
      });
    }
    for (std::thread& t : th) t.join();
    runs.insert(runs.end(), these.begin(), these.end());
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int want_exit = expect.value("exit", 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    output += runs[i].out;
    if (!expect.contains("exits") && runs[i].code != want_exit)
      fail("run " + std::to_string(i + 1) + " exit code: expected " + std::to_string(want_exit) + ", found " +
           std::to_string(runs[i].code));
  }
  // The exit codes of one round's engines, in whatever order they came.
  if (expect.contains("exits")) {
    std::vector<int> want = expect["exits"].get<std::vector<int>>();
    std::sort(want.begin(), want.end());
    const std::size_t per = want.size();
    for (std::size_t first = 0; per > 0 && first < runs.size(); first += per) {
      std::vector<int> got;
      for (std::size_t i = first; i < first + per && i < runs.size(); ++i) got.push_back(runs[i].code);
      std::sort(got.begin(), got.end());
      if (got != want) {
        std::string text;
        for (const int c : got) text += (text.empty() ? "" : " ") + std::to_string(c);
        fail("the engines' exit codes: found " + text);
      }
    }
  }
  if (expect.contains("output_has")) {
    for (const json& t : expect["output_has"])
      if (output.find(t.get<std::string>()) == std::string::npos)
        fail("the engine's output: expected to contain \"" + t.get<std::string>() + "\"");
  } else if (!output.empty()) {
    fail("the engine's output: expected nothing");
  }
  if (expect.contains("output_lines")) {
    const auto lines = std::count(output.begin(), output.end(), '\n');
    if (lines != expect["output_lines"].get<int>())
      fail("the engine's output: expected " + std::to_string(expect["output_lines"].get<int>()) + " lines, found " +
           std::to_string(lines) + ":\n" + output);
  }
  if (expect.contains("min_seconds") && seconds < expect["min_seconds"].get<double>())
    fail("the run took " + std::to_string(seconds) + " s, expected at least " +
         std::to_string(expect["min_seconds"].get<double>()));
  // The files first: the checks' own connections would leave files beside
  // the database.
  check_files(expect);
  check_tables(expect);
  check_outputs(expect);
  return problems_;
}

// Each check: the rows of "found" over the database after the run equal
// the rows of "expected" over the prepared seed (SQLite, without the
// engine).
void APP_RUN::check_tables(const json& expect) {
  for (const json& c : expect.value("checks", json::array())) {
    const std::string what = c.value("what", c.at("found").get<std::string>());
    ROWS want, got;
    std::string why;
    if (!sqlite_rows(seed_, c.at("expected").get<std::string>(), want, why)) {
      fail(what + ": the expected query failed: " + why);
      continue;
    }
    if (!found_rows(c.at("found").get<std::string>(), got, why)) {
      fail(what + ": the found query failed: " + why);
      continue;
    }
    if (want.empty() && !c.value("may_be_empty", false)) fail(what + ": the expected query gives no rows (a check of nothing)");
    if (want != got) fail(what + ":\n expected\n" + rows_text(want) + " found\n" + rows_text(got));
  }
}

// A log line with what differs from run to run masked: the date and time
// of a monitor line ("DD/MM/YYYY HH:MM:SS.mmm"), the run's folder and the
// process id of the start and exit lines.
std::string log_line_masked(std::string line, const std::string& dir) {
  static const std::regex stamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})");
  static const std::regex pid(R"((ProcessID is |Process )\d+)");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  for (size_t at; !dir.empty() && (at = line.find(dir)) != std::string::npos;) line.replace(at, dir.size(), "<dir>");
  line = std::regex_replace(line, stamp, "<date> <time>");
  return std::regex_replace(line, pid, "$1<pid>");
}

// A text file's lines against the rows of a query over the seed, each row
// one line (its values joined), or literal lines; trailing blanks ignored.
void APP_RUN::check_outputs(const json& expect) {
  for (const json& o : expect.value("outputs", json::array())) {
    const std::string file = o.at("file").get<std::string>();
    const std::string path = dir_ + "/" + file;
    if (o.value("absent", false)) {
      if (fs::exists(path)) fail(file + ": expected not to be written");
      continue;
    }
    if (!fs::exists(path)) {
      fail(file + ": not written");
      continue;
    }
    // "golden": the file's lines, with what differs from run to run masked,
    // equal a file of the application's folder ("golden_pg" on PostgreSQL
    // when it has one). QUARN_UPDATE_GOLDEN=1 writes it.
    if (o.contains("golden")) {
      const std::string name =
          backend_ == BACKEND::PG && o.contains("golden_pg") ? o["golden_pg"].get<std::string>() : o["golden"].get<std::string>();
      const std::string golden = kApps + "/" + app_ + "/" + name;
      std::string got;
      {
        std::istringstream in(slurp(path));
        for (std::string line; std::getline(in, line);)
          // The users file is made beside the engine at its first run only.
          if (line.find("security file: new file ") == std::string::npos) got += log_line_masked(line, dir_) + "\n";
      }
      if (std::getenv("QUARN_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << got;
      const std::string want = slurp(golden);
      if (want.empty()) fail(file + ": the golden file " + name + " is empty or missing (a check of nothing)");
      else if (got != want) fail(file + ": differs from " + name + ":\n expected\n" + want + " found\n" + got);
      continue;
    }
    // "counts": the number of the file's lines holding a text (a log whose
    // lines carry times), each equal to a number a query over the seed gives.
    if (o.contains("counts")) {
      std::vector<std::string> lines;
      {
        std::istringstream in(slurp(path));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
      }
      for (const json& c : o["counts"]) {
        const std::string text = c.at("text").get<std::string>();
        ROWS rows;
        std::string why;
        if (!sqlite_rows(seed_, c.at("expected").get<std::string>(), rows, why) || rows.size() != 1 ||
            rows[0].size() != 1) {
          fail(file + ": the count query for \"" + text + "\" failed or gives no single number: " + why);
          continue;
        }
        const long want = std::stol(rows[0][0]);
        const long got = static_cast<long>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
        if (got != want)
          fail(file + ": lines holding \"" + text + "\": expected " + std::to_string(want) + ", found " +
               std::to_string(got));
      }
      continue;
    }
    std::vector<std::string> want;
    if (o.contains("expected")) {
      ROWS rows;
      std::string why;
      if (!sqlite_rows(seed_, o["expected"].get<std::string>(), rows, why)) {
        fail(file + ": the expected query failed: " + why);
        continue;
      }
      for (const auto& r : rows) {
        std::string line;
        for (const std::string& v : r) line += v;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        want.push_back(line);
      }
      if (want.empty()) fail(file + ": the expected query gives no lines (a check of nothing)");
    }
    // A line's "{dir}" is the run folder.
    for (const json& l : o.value("lines", json::array())) {
      std::string line = l.get<std::string>();
      for (std::size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir_);
      want.push_back(line);
    }
    // "error_of": the database's own refusal of a statement, run after the
    // run without the engine; each "{code}" and "{message}" of "line" is
    // its code and message, each line of the message a line of the file.
    if (o.contains("error_of")) {
      long code = 0;
      std::string message, why;
      if (!error_of(o["error_of"].get<std::string>(), &code, &message, why)) {
        fail(file + ": the refused statement: " + why);
        continue;
      }
      std::string line = o.at("line").get<std::string>();
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{code}", std::to_string(code)},
                                       std::pair<std::string, std::string>{"{message}", message}})
        for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + value.size()))
          line.replace(at, key.size(), value);
      std::istringstream in(line);
      for (std::string l; std::getline(in, l);) {
        while (!l.empty() && l.back() == ' ') l.pop_back();
        if (!l.empty()) want.push_back(l);
      }
    }
    // A form feed between pages ends a line.
    std::string text = slurp(path);
    std::replace(text.begin(), text.end(), '\f', '\n');
    std::vector<std::string> got;
    {
      std::istringstream in(text);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        got.push_back(line);
      }
    }
    if (o.value("skip_blank", true)) got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
    if (want != got) {
      std::string w, g;
      for (const auto& l : want) w += "  |" + l + "\n";
      for (const auto& l : got) g += "  |" + l + "\n";
      fail(file + ":\n expected\n" + w + " found\n" + g);
    }
  }
}

// Files after the run: present or not, their size, equal to another file.
void APP_RUN::check_files(const json& expect) {
  for (const json& f : expect.value("files_after", json::array())) {
    const std::string name = f.at("name").get<std::string>(), path = dir_ + "/" + name;
    const bool exists = fs::exists(path);
    if (f.contains("exists") && exists != f["exists"].get<bool>())
      fail(name + ": expected " + (exists ? "not to exist" : "to exist"));
    if (f.contains("same_as") && (!exists || slurp(path) != slurp(dir_ + "/" + f["same_as"].get<std::string>())))
      fail(name + ": expected the same bytes as " + f["same_as"].get<std::string>());
  }
}

class AppSuite : public ::testing::TestWithParam<SUITE_CASE> {
 public:
  // The definitions made here for the PostgreSQL copy ask the engine's
  // layers for their services, as quarn-app-build does.
  static void SetUpTestSuite() {
    engine_services_install();
    model_defaults().rebuild(nullptr);
  }
  static void TearDownTestSuite() { model_defaults().release(); }
};

TEST_P(AppSuite, RunsAsExpected) {
  const SUITE_CASE& c = GetParam();
  static const auto known = known_failures();
  const KNOWN* listed = nullptr;
  if (auto it = known.find(c.app); it != known.end())
    for (const KNOWN& k : it->second)
      if (k.backend == "all" || k.backend == backend_name(c.backend)) listed = &k;
  APP_RUN r(c.app, c.backend);
  std::string skip;
  const std::vector<std::string> problems = r.run(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string text;
  for (const std::string& p : problems) text += "- " + p + "\n";
  const std::string head = "application " + c.app + " on " + backend_name(c.backend) + " (" +
                           std::to_string(r.seconds) + " s)";
  std::printf("[ app      ] %s: %s\n", head.c_str(), problems.empty() ? "passes" : "fails");
  if (listed) {
    if (!listed->racy) {
      EXPECT_FALSE(problems.empty()) << head << " is listed in known_failures.txt (waiting for " << listed->issue
                                     << ") but passes: take it off the list";
    }
    if (!problems.empty())
      std::printf("[ known    ] %s waits for %s:%s\n%s", c.app.c_str(), listed->issue.c_str(), listed->why.c_str(),
                  text.c_str());
  } else {
    EXPECT_TRUE(problems.empty()) << head << " fails:\n" << text << "the engine's output:\n" << r.output;
  }
}

std::vector<SUITE_CASE> cases(BACKEND b) {
  std::vector<SUITE_CASE> out;
  for (const std::string& a : app_names()) out.push_back({a, b});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AppSuite, ::testing::ValuesIn(cases(BACKEND::SQLITE)), case_name);
INSTANTIATE_TEST_SUITE_P(Pg, AppSuite, ::testing::ValuesIn(cases(BACKEND::PG)), case_name);

// The list of known failures names only applications of the suite, each
// with its issue.
TEST(AppSuiteList, KnownFailuresNameApplicationsOfTheSuite) {
  const std::vector<std::string> apps = app_names();
  for (const auto& [app, list] : known_failures()) {
    EXPECT_TRUE(std::find(apps.begin(), apps.end(), app) != apps.end()) << app << " is not an application of the suite";
    for (const KNOWN& k : list) {
      EXPECT_TRUE(k.backend == "all" || k.backend == "sqlite" || k.backend == "pg") << app << ": " << k.backend;
      EXPECT_EQ(k.issue.rfind("#", 0), 0u) << app << ": the issue it waits for (#N)";
    }
  }
  // Every application has its expectations.
  for (const std::string& a : apps) EXPECT_TRUE(fs::exists(kApps + "/" + a + "/expect.json")) << a;
}

}  // namespace
