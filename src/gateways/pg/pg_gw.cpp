// The server database gateway (interface A) on libpq. A database row's
// location is the connection text ("host=... port=... dbname=..."), its
// user and password the log-on; each data file is a table with a row id
// column of its own ("qn_rowid"), which is the record position. Each
// context's gateway object keeps one connection per database and its
// prepared statements per cursor. Record locks between the contexts of the
// process live in the module's lock table. Every value is a statement
// parameter; identifiers are quoted.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "gateways/sql_common.h"
#include "settings/db_sections.h"

using namespace sqlgw;

namespace {

// A session of a UTF-8 database runs in UTF-8 and the gateway converts its
// texts between that and the code page (Windows-1252) as the server
// converts WIN1252: every character both hold, nothing else. A byte the
// code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) has no
// character, and a character of UTF-8 the code page lacks (the C1 controls
// among them) no byte: either is refused with the server's own error.
namespace wire {

constexpr const char* REFUSED_STATE = "22P05";  // untranslatable character

inline bool unassigned(uint8_t b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

// The code page's byte of a character, 0 when it has none (the C1
// controls that the shared table keeps in the unassigned bytes included).
inline uint8_t byte_of(uint32_t ch) {
  if (ch < 0x80) return static_cast<uint8_t>(ch);
  const uint8_t b = cp1252::byte_of(ch);
  return b == cp1252::MISSING || unassigned(b) ? 0 : b;
}

// The server's message of a character one encoding has and the other not.
inline std::string refusal(const uint8_t* seq, std::size_t n, bool to_server) {
  std::string out = "character with byte sequence";
  char hex[8];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " 0x%02x", seq[i]);
    out += hex;
  }
  return out + (to_server ? " in encoding \"WIN1252\" has no equivalent in encoding \"UTF8\""
                          : " in encoding \"UTF8\" has no equivalent in encoding \"WIN1252\"");
}

// Writes the UTF-8 of n bytes of the code page at out (room for 3 n);
// returns the bytes written, or SIZE_MAX with *bad the offset of the first
// unassigned byte.
inline std::size_t to_utf8(const uint8_t* p, std::size_t n, char* out, std::size_t* bad) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      out[w++] = static_cast<char>(b);
      continue;
    }
    if (unassigned(b)) {
      *bad = i;
      return SIZE_MAX;
    }
    const char16_t ch = b < 0xA0 ? cp1252::HIGH[b - 0x80] : b;
    if (ch < 0x800) {
      out[w++] = static_cast<char>(0xC0 | ch >> 6);
    } else {
      out[w++] = static_cast<char>(0xE0 | ch >> 12);
      out[w++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    }
    out[w++] = static_cast<char>(0x80 | (ch & 0x3F));
  }
  return w;
}

// A character of a UTF-8 text that the code page lacks: its bytes.
struct FAULT {
  uint8_t seq[4];
  uint8_t n = 0;
};

// Converts n bytes of UTF-8 into at most room bytes of the code page (the
// cut between characters); the whole text is checked, as the server
// converts it whole. Returns the bytes written, or SIZE_MAX with the
// first character the code page lacks (or malformed part) in *fault.
inline std::size_t from_utf8(const uint8_t* p, std::size_t n, uint8_t* out, std::size_t room, FAULT* fault) {
  std::size_t i = 0, w = 0;
  while (i < n) {
    uint8_t b = p[i];
    std::size_t len = 1;
    if (b >= 0x80) {
      uint32_t ch;
      len = cp1252::utf8_next(p + i, n - i, &ch);
      b = ch == UINT32_MAX ? 0 : byte_of(ch);
      if (b == 0) {
        fault->n = static_cast<uint8_t>(std::min<std::size_t>(len, 4));
        std::memcpy(fault->seq, p + i, fault->n);
        return SIZE_MAX;
      }
    }
    if (w < room) out[w++] = b;
    i += len;
  }
  return w;
}

// The code page's form of a UTF-8 text; false with the refusal in *why.
inline bool from_utf8(const char* text, std::size_t n, std::string* out, std::string* why) {
  out->resize(n);
  FAULT f;
  const std::size_t w = from_utf8(reinterpret_cast<const uint8_t*>(text), n, reinterpret_cast<uint8_t*>(out->data()), n, &f);
  if (w == SIZE_MAX) {
    *why = refusal(f.seq, f.n, false);
    return false;
  }
  out->resize(w);
  return true;
}

// A message of the server on a UTF-8 session in the code page, a
// character it lacks shown as '?' (it is read, not stored).
inline std::string message(const std::string& text) {
  if (cp1252::ascii(text.data(), text.size())) return text;
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t ch;
    i += cp1252::utf8_next(p + i, text.size() - i, &ch);
    const uint8_t b = ch == UINT32_MAX ? 0 : byte_of(ch);
    out.push_back(static_cast<char>(b ? b : '?'));
  }
  return out;
}

}  // namespace wire

// Whether a session's texts travel in UTF-8 (its client encoding as the
// server last reported it).
bool session_utf8(PGconn* pg) {
  const char* e = pg ? PQparameterStatus(pg, "client_encoding") : nullptr;
  return e && std::strcmp(e, "UTF8") == 0;
}

// The rows of a result of libpq's.
struct RESULT {
  PGresult* r;
  bool isnull(int row, int c) const { return PQgetisnull(r, row, c) != 0; }
  const char* value(int row, int c) const { return PQgetvalue(r, row, c); }
  int length(int row, int c) const { return PQgetlength(r, row, c); }
};

// The rows of a scan's batch: the one result of its FETCH, read in place.
// The batch before it is kept until the next one is in, so that the heap
// the results take is used again from batch to batch rather than given
// back to the system and taken again. The result of the FETCH sent ahead,
// when its session had to be freed before this batch was used up, waits in
// ahead.
struct BATCH {
  PGresult* r = nullptr;
  PGresult* before = nullptr;
  PGresult* ahead = nullptr;
  int rows = 0;
  BATCH() = default;
  BATCH(const BATCH&) = delete;
  BATCH& operator=(const BATCH&) = delete;
  ~BATCH() { reset(); }
  void take(PGresult* next) {
    PQclear(before);
    before = r;
    r = next;
    rows = next ? PQntuples(next) : 0;
  }
  void reset() {
    PQclear(before);
    PQclear(r);
    PQclear(ahead);
    before = r = ahead = nullptr;
    rows = 0;
  }
};

// The server's types of parameters (pg_type oids) that a value may travel
// in binary for: integers and floats.
constexpr Oid OID_INT8 = 20, OID_INT2 = 21, OID_INT4 = 23, OID_FLOAT4 = 700, OID_FLOAT8 = 701;

// The parameters of a statement in libpq's form, their bytes in one buffer
// kept from statement to statement. A parameter whose type the server gave
// (the prepared statement's described types) travels in binary when its
// value is an integer that fits that type, or a float that the type holds
// exactly; every other as its text, so that the server reads (and refuses)
// what it would read from the text. On a UTF-8 session texts go as their
// UTF-8.
struct PARAMS {
  bool nul = false;  // a text holds a NUL byte, which a text column cannot store
  bool utf8 = false;
  std::string refused;  // the refusal of a text UTF-8 cannot hold; empty: none
  std::vector<char> buf;
  std::vector<std::size_t> at;
  std::vector<int> lengths, formats;
  std::vector<const char*> values;
  std::size_t used = 0;
  std::size_t count = 0;
  void set(const std::vector<BIND>& binds, const std::vector<Oid>* types, bool in_utf8) {
    nul = false;
    utf8 = in_utf8;
    refused.clear();
    used = 0;
    count = 0;
    const std::size_t n = binds.size();
    at.resize(n);
    lengths.resize(n);
    formats.resize(n);
    values.resize(n);
    for (std::size_t i = 0; i < n; ++i) add(binds[i], types && i < types->size() ? (*types)[i] : 0);
    for (std::size_t i = 0; i < n; ++i) values[i] = binds[i].null ? nullptr : buf.data() + at[i];
  }
  void room(std::size_t n) {
    if (buf.size() < used + n + 1) buf.resize(std::max(2 * buf.size(), used + n + 1 + 256));
  }
  void put(const void* p, std::size_t n, int format) {
    room(n);
    std::memcpy(buf.data() + used, p, n);
    buf[used + n] = 0;
    at[count] = used;
    lengths[count] = static_cast<int>(n);
    formats[count] = format;
    ++count;
    used += n + 1;
  }
  void text(const char* p, std::size_t n) { put(p, n, 0); }
  // A text of the code page as its UTF-8 (an empty one where UTF-8 lacks
  // a character of it, and the refusal kept).
  void text_utf8(const uint8_t* p, std::size_t n) {
    room(3 * n);
    std::size_t bad = 0;
    std::size_t w = wire::to_utf8(p, n, buf.data() + used, &bad);
    if (w == SIZE_MAX) {
      if (refused.empty()) refused = wire::refusal(p + bad, 1, true);
      w = 0;
    }
    buf[used + w] = 0;
    at[count] = used;
    lengths[count] = static_cast<int>(w);
    formats[count] = 0;
    ++count;
    used += w + 1;
  }
  void integer(int64_t v, Oid type) {
    uint8_t b[8];
    if (type == OID_INT8) {
      bytes::put_be64(b, static_cast<uint64_t>(v));
      return put(b, 8, 1);
    }
    if (type == OID_INT4 && v >= INT32_MIN && v <= INT32_MAX) {
      bytes::put_be32(b, static_cast<uint32_t>(v));
      return put(b, 4, 1);
    }
    if (type == OID_INT2 && v >= INT16_MIN && v <= INT16_MAX) {
      bytes::put_be16(b, static_cast<uint16_t>(v));
      return put(b, 2, 1);
    }
    char t[24];
    const auto res = std::to_chars(t, t + sizeof t, v);
    text(t, static_cast<std::size_t>(res.ptr - t));
  }
  void real(double d, Oid type) {
    uint8_t b[8];
    if (type == OID_FLOAT8) {
      uint64_t u;
      std::memcpy(&u, &d, 8);
      bytes::put_be64(b, u);
      return put(b, 8, 1);
    }
    const auto x = static_cast<float>(d);
    if (type == OID_FLOAT4 && static_cast<double>(x) == d) {
      uint32_t u;
      std::memcpy(&u, &x, 4);
      bytes::put_be32(b, u);
      return put(b, 4, 1);
    }
    // The shortest text that reads back as the same double.
    char t[64];
    const auto res = std::to_chars(t, t + sizeof t, d);
    text(t, static_cast<std::size_t>(res.ptr - t));
  }
  void add(const BIND& b, Oid type) {
    const FLD_DEF* f = b.f;
    if (b.null) return text("", 0);
    // Rows come as text: a value read back is bound as its text.
    if (b.raw) return text(b.raw->s.data(), b.raw->s.size());
    if (!f) return integer(b.v, type);
    const uint8_t* p = b.p;
    switch (col_kind(f)) {
      case COL::TEXT: {
        const auto n = static_cast<std::size_t>(text_len(f, p));
        if (std::memchr(p, 0, n)) nul = true;
        if (utf8 && !cp1252::ascii(p, n)) return text_utf8(p, n);
        return text(reinterpret_cast<const char*>(p), n);
      }
      case COL::INT: return integer(int_get(p, f->length, int_signed(f)), type);
      case COL::DECIMAL: {
        const std::string t = decimal_text(f, p);
        return text(t.data(), t.size());
      }
      case COL::REAL: return real(real_get(p, f->length), type);
      case COL::BLOB: {
        const uint8_t* data = nullptr;
        int32_t n = 0;
        column_bytes(f, p, &data, &n);
        return put(data ? data : p, static_cast<std::size_t>(n), 1);
      }
    }
  }
};

// A number that no session of the process had before: what is made on a
// session knows it by this.
int32_t session_serial() {
  static std::atomic<int32_t> last{0};
  return ++last;
}

struct PGT {
  struct CONN;
  struct SCAN;
  // What a connection record shares with its cursors: the record itself
  // and the named statements of its session that their cursors no longer
  // use (deallocated before the session's next statement). A cursor
  // reaches it through a weak pointer, which expires with the record, so
  // that the cursor may outlive its connection.
  struct RELEASED {
    CONN* conn = nullptr;
    int32_t generation = 0;  // the connection's generation
    std::vector<std::string> names;
  };
  struct CONN {
    CONN() {
      released->conn = this;
      released->generation = generation;
    }
    CONN(const CONN&) = delete;
    CONN& operator=(const CONN&) = delete;
    PGconn* pg = nullptr;
    bool utf8 = false;  // the session's texts travel in UTF-8 (session_utf8)
    std::string key;
    int32_t next_stmt = 1;
    // The serial of the session, another when the connection is replaced:
    // its statements are gone. A cursor's statements made on another
    // connection record (its database disconnected and connected again)
    // are of another generation too.
    int32_t generation = session_serial();
    std::shared_ptr<RELEASED> released = std::make_shared<RELEASED>();
    int32_t savepoints = 0;  // the generation the savepoint statements were prepared on
    int32_t presence = 0;    // the generation the table look-up was prepared on (negative: refused)
    int32_t saves = 0;       // the open savepoints of the run of changes (run_guarded)
    bool stmt_saved = false; // the savepoint of the last direct statement is still open (statement)
    bool lost = false;       // the connection broke inside a transaction, which is gone with it
    // The transaction status the server last reported (open or not): what
    // a session that broke meanwhile was in.
    PGTransactionStatusType known = PQTRANS_IDLE;
    // The session locks of rows held by this session: (table, row) -> the
    // table's oid they were taken with.
    std::map<std::pair<std::string, int64_t>, int32_t> row_locks;
    std::vector<std::string> unlocks;  // unlocks waiting for an aborted transaction's end
    // Scans outside a transaction run on a second session of the same
    // log-on, in a read-only transaction of its own while any is open.
    PGconn* side = nullptr;
    int32_t side_scans = 0;
    int32_t side_generation = 1;  // raised when the second session is replaced
    // The scan whose FETCH the second session runs ahead, its result not
    // read yet: the session takes no other command until settle reads it.
    SCAN* ahead = nullptr;
    // The server cursors of the second session's closed scans: each CLOSE
    // travels with the session's next command (a FETCH, a DECLARE) rather
    // than alone; the end of its transaction closes those still waiting.
    std::vector<std::string> side_closes;
    int32_t next_portal = 1;
    std::vector<std::string> logon;  // dbname, user, password: for the second session
  };
  // A cursor's prepared statements and its scan: a server cursor read in
  // batches.
  struct SCAN {
    // A prepared statement: its name and its parameters' types as the
    // server worked them out (0 where it gave none).
    struct PREP {
      std::string name;
      std::vector<Oid> types;
    };
    std::map<std::string, PREP> prepared;  // text -> statement
    PARAMS params;                          // the buffers of the last statement's parameters
    int32_t generation = 0;                       // the connection's generation they were prepared on
    std::weak_ptr<RELEASED> home;                 // where the statements go when the cursor does
    bool scanning = false;     // a scan is open
    BATCH rows;                // the batch being read
    int row_at = 0;
    std::weak_ptr<RELEASED> owner;  // the connection whose session holds the server cursor
    PGconn* on = nullptr;      // that session (compared, used only while it is the owner's)
    bool on_side = false;      // on is the second session
    bool utf8 = false;         // its texts are UTF-8
    int32_t on_generation = 0; // the generation of that session
    std::string portal;        // the server cursor's name; empty: none
    bool last = false;         // the batch read holds the last rows
    int asked = 0;             // the rows of the FETCH sent ahead (0: none)
    bool guarded = false;      // the last FETCH sent runs under a savepoint
    // The connection of the server cursor while it lives, and when its
    // session is still the one the cursor was declared on (a replaced
    // session has none of it); else null.
    CONN* portal_conn() const {
      const std::shared_ptr<RELEASED> r = portal.empty() ? nullptr : owner.lock();
      CONN* c = r ? r->conn : nullptr;
      if (!c) return nullptr;
      const bool same = on_side ? on == c->side && c->side_generation == on_generation
                                : on == c->pg && c->generation == on_generation;
      return same ? c : nullptr;
    }
    // Sends the FETCH of the next n rows of the cursor of c; on the second
    // session, and inside a transaction, under a savepoint, so that a
    // failing one leaves the session's other scans reading and the
    // transaction usable (fetch_result rolls it back). On the second
    // session the CLOSEs waiting go first, under the same savepoint. Inside
    // a transaction the open run of savepoints of changes is released first.
    bool fetch_send(int n, CONN* c) {
      std::string fetch = "FETCH " + std::to_string(n) + " FROM " + portal;
      if (on_side) {
        for (const std::string& name : c->side_closes) fetch = "CLOSE " + name + "; " + fetch;
        c->side_closes.clear();
      }
      guarded = on_side || PQtransactionStatus(on) == PQTRANS_INTRANS;
      if (guarded) fetch = "SAVEPOINT qn_fetch; " + fetch + "; RELEASE SAVEPOINT qn_fetch";
      if (guarded && !on_side) {
        if (c->saves > 0) fetch = "RELEASE SAVEPOINT qn_base; " + fetch;
        c->saves = 0;
      }
      return PQsendQuery(on, fetch.c_str());
    }
    // Closes the server cursor (a FETCH of the session running ahead read
    // first, this scan's own dropped with its rows). On the second session
    // its CLOSE waits for the session's next command (side_closes), and the
    // session's transaction ends with its last scan, which closes every
    // cursor of it; the transaction's cursors close at once.
    void portal_close() {
      if (portal.empty()) return;
      if (CONN* c = portal_conn()) {
        if (on_side) settle(c);
        if (PQstatus(on) == CONNECTION_OK) {
          if (!on_side) {
            PQclear(PQexec(on, ("CLOSE " + portal).c_str()));
          } else if (--c->side_scans > 0) {
            c->side_closes.push_back(portal);
          } else {
            c->side_closes.clear();
            PQclear(PQexec(on, "COMMIT"));
          }
        }
      }
      portal.clear();
      on = nullptr;
      owner.reset();
      asked = 0;
    }
    ~SCAN() {
      portal_close();
      const std::shared_ptr<RELEASED> r = home.lock();
      if (r && r->generation == generation)
        for (const auto& [text, prep] : prepared) r->names.push_back(prep.name);
    }
  };
  // The results of the FETCH sent on a session: its rows, or its first
  // failure (null when none came). A guarded FETCH that failed is rolled
  // back to its savepoint.
  static PGresult* fetch_result(PGconn* on, bool guarded) {
    PGresult* out = nullptr;
    bool failed = false;
    while (PGresult* r = PQgetResult(on)) {
      const ExecStatusType st = PQresultStatus(r);
      if (failed || st == PGRES_COMMAND_OK || (st == PGRES_TUPLES_OK && out)) {
        PQclear(r);
        continue;
      }
      failed = st != PGRES_TUPLES_OK;
      PQclear(out);
      out = r;
    }
    if (failed && guarded && PQtransactionStatus(on) == PQTRANS_INERROR)
      PQclear(PQexec(on, "ROLLBACK TO SAVEPOINT qn_fetch; RELEASE SAVEPOINT qn_fetch"));
    return out;
  }
  // The second session freed for another command: the result of the FETCH
  // it runs ahead read into its scan, which takes it when its batch in hand
  // is used up.
  static void settle(CONN* c) {
    SCAN* s = c->ahead;
    if (!s) return;
    c->ahead = nullptr;
    s->rows.ahead = fetch_result(c->side, true);
  }
};


const STORAGE_TABLES g_storage;

struct OPS;
using CORE = GW_CORE<PGT, OPS>;
using OBJ = CORE::OBJ;
using CURSOR = CORE::CURSOR;
using CONN = PGT::CONN;

// A message of the server or of libpq as one line: its lines joined by
// blanks, the last line end dropped.
std::string one_line(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p != '\n') {
      out.push_back(*p);
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The server's message of a failed result, on one line: its primary text
// and its detail (the statement's excerpt and the caret under it, which
// only a screen shows, are left out).
std::string result_text(PGresult* r) {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (!primary || !*primary) return one_line(PQresultErrorMessage(r));
  std::string out = one_line(primary);
  if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL); detail && *detail)
    out += " (" + one_line(detail) + ")";
  return out;
}
// The error of a session (libpq's, or the server's last) on one line, in
// the code page.
std::string conn_error(PGconn* pg) {
  const std::string text = one_line(PQerrorMessage(pg));
  return session_utf8(pg) ? wire::message(text) : text;
}

// The status of a failed result of the session pg (null: the session's
// error).
int32_t fail(OBJ* o, PGconn* pg, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (r)
    o->error = session_utf8(pg) ? wire::message(result_text(r)) : result_text(r);
  else
    o->error = pg ? conn_error(pg) : "no connection";
  o->native = state ? static_cast<int32_t>(std::strtol(state, nullptr, 36)) : -1;
  const std::string s = state ? state : "";
  if (s == "23505") return GW_DUPLICATE;
  if (s == "55P03" || s == "40P01" || s == "40001") return GW_LOCKED;
  if (s == "42P01") return GW_NOT_FOUND;
  if (s == "28P01" || s == "28000") return GW_LOGON;
  return GW_DB_ERROR;
}
// A text refused on its way between the code page and UTF-8, as the
// server refuses it.
int32_t refused(OBJ* o, const std::string& why) {
  o->error = why;
  o->native = static_cast<int32_t>(std::strtol(wire::REFUSED_STATE, nullptr, 36));
  return GW_DB_ERROR;
}
// A text of the engine as a session reads it: the code page's own, or on a
// UTF-8 session its UTF-8 (in *buf); null, with the refusal in *why, when
// UTF-8 lacks a character of it.
const char* wire_text(bool utf8, const std::string& text, std::string* buf, std::string* why) {
  if (!utf8 || cp1252::ascii(text.data(), text.size())) return text.c_str();
  buf->resize(3 * text.size());
  std::size_t bad = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t w = wire::to_utf8(p, text.size(), buf->data(), &bad);
  if (w == SIZE_MAX) {
    *why = wire::refusal(p + bad, 1, true);
    return nullptr;
  }
  buf->resize(w);
  return buf->c_str();
}
// The same with the refusal in o and *status.
const char* wire_text(OBJ* o, bool utf8, const std::string& text, std::string* buf, int32_t* status) {
  std::string why;
  const char* out = wire_text(utf8, text, buf, &why);
  if (!out) *status = refused(o, why);
  return out;
}

int hexval(char c) { return c >= 'a' ? c - 'a' + 10 : (c >= 'A' ? c - 'A' + 10 : c - '0'); }

// The bytes of a bytea value in the hex output form.
void bytea_get(const char* v, int n, std::string* out) {
  out->clear();
  if (n >= 2 && v[0] == '\\' && v[1] == 'x')
    for (int i = 2; i + 1 < n; i += 2) out->push_back(static_cast<char>(hexval(v[i]) * 16 + hexval(v[i + 1])));
}

// A number of the server's text form (n bytes at v, NUL after them), read
// as strtoll and strtod read it: the plain forms by from_chars, any other
// (a sign of +, a value out of range) by the C library.
int64_t int_text(const char* v, int n) {
  int64_t x = 0;
  const auto [end, ec] = std::from_chars(v, v + n, x);
  return ec == std::errc() && end == v + n ? x : std::strtoll(v, nullptr, 10);
}
double real_text(const char* v, int n) {
  double x = 0;
  const auto [end, ec] = std::from_chars(v, v + n, x);
  return ec == std::errc() && end == v + n ? x : std::strtod(v, nullptr);
}

// A text of a UTF-8 session into a text field's slot: converted to the
// code page, then cut to the field and filled; false (the slot left
// empty) with the character the code page lacks in *fault.
[[gnu::noinline]] bool text_from_utf8(const char* v, int n, const COLUMN& c, uint8_t* p, wire::FAULT* fault) {
  const std::size_t w = wire::from_utf8(reinterpret_cast<const uint8_t*>(v), static_cast<std::size_t>(n), p,
                                        static_cast<std::size_t>(std::max<int32_t>(c.length, 0)), fault);
  if (w == SIZE_MAX) {
    text_pad(c, p, 0);
    return false;
  }
  text_pad(c, p, static_cast<int32_t>(w));
  return true;
}

// Inlined into the row loop: a call per column costs as much as its work.
// On a UTF-8 session (UTF8) a text that is not all ASCII is converted; the
// first one holding a character the code page lacks is kept in *fault.
template <bool UTF8>
[[gnu::always_inline]] inline void column_field(const char* v, int n, const COLUMN& c, uint8_t* p, wire::FAULT* fault) {
  switch (c.kind) {
    case COL::TEXT:
      if constexpr (UTF8) {
        if (!cp1252::ascii(v, static_cast<std::size_t>(n))) {
          wire::FAULT f;
          if (!text_from_utf8(v, n, c, p, &f) && fault->n == 0) *fault = f;
          break;
        }
      }
      text_put(c, p, v, n);
      break;
    case COL::INT: int_put(p, c.length, int_text(v, n)); break;
    case COL::REAL: real_put(p, c.length, real_text(v, n)); break;
    case COL::DECIMAL: decimal_put(c.f, p, v, static_cast<std::size_t>(n)); break;
    case COL::BLOB: {
      std::memset(p, 0, static_cast<std::size_t>(c.room));
      // bytea in the hex output form.
      if (n >= 2 && v[0] == '\\' && v[1] == 'x')
        for (int i = 0; 2 + 2 * i + 1 < n && i < c.room; ++i)
          p[i] = static_cast<uint8_t>(hexval(v[2 + 2 * i]) * 16 + hexval(v[3 + 2 * i]));
      break;
    }
  }
}

// A row of a result or a batch (SRC) as the gateway core reads it, of a
// UTF-8 session or not (UTF8).
template <class SRC, bool UTF8>
struct ROW {
  const SRC& s;
  int row;
  wire::FAULT* fault;
  bool null(int c) const { return s.isnull(row, c); }
  int64_t id(int c) const { return int_text(s.value(row, c), s.length(row, c)); }
  [[gnu::always_inline]] void value(int c, const COLUMN& col, uint8_t* p) const {
    column_field<UTF8>(s.value(row, c), s.length(row, c), col, p, fault);
  }
  void bytes(int c, std::string* out) const { bytea_get(s.value(row, c), s.length(row, c), out); }
};

// A row into the cursor: 0, or the refusal of a text holding a character
// the code page lacks (as the server's conversion refuses the row).
template <class SRC>
int32_t row_to_cursor(OBJ* o, CURSOR* k, const SRC& src, int row, bool utf8) {
  if (!utf8) {
    CORE::fill(k, ROW<SRC, false>{src, row, nullptr});
    return 0;
  }
  wire::FAULT fault;
  CORE::fill(k, ROW<SRC, true>{src, row, &fault});
  return fault.n ? refused(o, wire::refusal(fault.seq, fault.n, false)) : 0;
}

struct OPS {
  static constexpr bool PG = true;
  static constexpr const char* ROWID = "\"qn_rowid\"";
  // Null-safe equality of a column with a parameter (the change check).
  static constexpr const char* SAME_AS = " IS NOT DISTINCT FROM ";
  static constexpr const char* BEGIN = "BEGIN";
  static constexpr const char* RETURNING = " RETURNING \"qn_rowid\"";
  static std::string mark(int n) { return "$" + std::to_string(n); }
  static constexpr const char* PRODUCT = "PostgreSQL";
  // Equal values of two columns are not taken to be one value: a joined
  // statement reads every member's own columns.
  static bool join_same_value(OBJ*, const CURSOR*, std::size_t, const CURSOR*, std::size_t) { return false; }
  static const STORAGE_TABLES& storage() { return g_storage; }
  static std::string version(CONN* c) {
    const char* v = PQparameterStatus(c->pg, "server_version");
    return v ? v : "";
  }
  static std::string database(CONN* c) {
    const char* d = PQdb(c->pg);
    return d ? d : "";
  }

  static std::string db_name(const DB_DEF* db) { return db && db->location ? db->location : ""; }
  static std::string conn_key(const DB_DEF* db) { return db_name(db) + "|" + (db && db->user ? db->user : ""); }

  static CONN* connect(OBJ* o, const DB_DEF* db, int32_t* status) {
    const std::string info = db_name(db);
    const std::string key = conn_key(db);
    if (info.empty()) {
      *status = GW_NO_DATABASE;
      o->error = "the database has no connection text";
      return nullptr;
    }
    auto it = o->conns.find(key);
    if (it != o->conns.end()) return it->second.get();
    auto c = std::make_unique<CONN>();
    c->key = key;
    c->logon = {info, db->user ? db->user : "", db->password ? db->password : ""};
    c->pg = open_session(o, c->logon, status);
    if (!c->pg) return nullptr;
    c->utf8 = session_utf8(c->pg);
    CONN* raw = c.get();
    o->conns[key] = std::move(c);
    return raw;
  }
  // The record goes right after: its cursors find it gone (their weak
  // pointer expires) and touch none of its sessions; their statements are
  // of its generation, made again on the next connection.
  static void conn_gone(CURSOR*) {}
  static void disconnect(CONN* c) {
    PQfinish(c->side);
    PQfinish(c->pg);
    c->side = c->pg = nullptr;
  }

  // A session of a log-on (dbname, user, password) with the session
  // settings; null with the status when it cannot be had.
  static PGconn* open_session(OBJ* o, const std::vector<std::string>& logon, int32_t* status) {
    std::vector<const char*> keys = {"dbname"}, values = {logon[0].c_str()};
    if (!logon[1].empty()) {
      keys.push_back("user");
      values.push_back(logon[1].c_str());
    }
    if (!logon[2].empty()) {
      keys.push_back("password");
      values.push_back(logon[2].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* pg = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!pg || PQstatus(pg) != CONNECTION_OK) {
      o->error = pg ? one_line(PQerrorMessage(pg)) : "out of memory";
      *status = o->error.find("password") != std::string::npos ? GW_LOGON : GW_NO_DATABASE;
      PQfinish(pg);
      return nullptr;
    }
    PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
    if (const int32_t r = session_on(o, pg)) {
      *status = r;
      PQfinish(pg);
      return nullptr;
    }
    return pg;
  }

  // The session settings every statement relies on: texts travel in UTF-8
  // on a UTF-8 database (the gateway converts them: wire), else in the
  // engine's code page (the server converts to and from the database's
  // encoding); backslashes in literals are plain characters, dates in ISO.
  static int32_t session(OBJ* o, CONN* c) {
    const int32_t out = session_on(o, c->pg);
    c->utf8 = session_utf8(c->pg);
    return out;
  }
  static int32_t session_on(OBJ* o, PGconn* pg) {
    const char* db = PQparameterStatus(pg, "server_encoding");
    const bool utf8 = db && std::strcmp(db, "UTF8") == 0;
    PGresult* r = PQexec(pg, utf8 ? "SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; "
                                    "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3"
                                  : "SET client_encoding = 'WIN1252'; SET standard_conforming_strings = on; "
                                    "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3");
    const int32_t out = PQresultStatus(r) == PGRES_COMMAND_OK ? 0 : fail(o, pg, r);
    PQclear(r);
    return out;
  }

  // A broken connection is replaced before the next statement; one that
  // broke inside a transaction marks it lost (the commit fails).
  static bool revive(OBJ* o, CONN* c) {
    if (PQstatus(c->pg) == CONNECTION_OK) return true;
    if (o->db_trans() || c->known != PQTRANS_IDLE) c->lost = true;
    // What the session held went with it: its statements, its run of
    // savepoints, its row locks and its server cursors.
    c->released->generation = c->generation = session_serial();
    c->released->names.clear();
    c->saves = 0;
    c->stmt_saved = false;
    c->row_locks.clear();
    c->unlocks.clear();
    c->known = PQTRANS_IDLE;
    PQreset(c->pg);
    if (PQstatus(c->pg) != CONNECTION_OK) return false;
    return session(o, c) == 0;
  }
  // The connection ready for a statement: replaced if it broke; false with
  // the status when it cannot be, or when a transaction went with it (then
  // nothing but its rollback runs, as on an aborted transaction).
  static bool ready(OBJ* o, CONN* c, int32_t* status) {
    if (!revive(o, c)) {
      *status = fail(o, c->pg, nullptr);
      return false;
    }
    if (!c->lost) return true;
    o->error = "the connection to the database was lost, and the transaction with it";
    o->native = -1;
    *status = GW_DB_ERROR;
    return false;
  }
  // Whether a failed statement broke the connection: it is then replaced,
  // and the statement may run again when no transaction was lost with it.
  static bool retry_after(OBJ* o, CONN* c) {
    if (PQstatus(c->pg) == CONNECTION_OK) return false;
    return revive(o, c) && !c->lost;
  }

  static int trans_state(CONN* c) {
    if (c->lost) return TX_ABORTED;
    if (PQstatus(c->pg) != CONNECTION_OK) {
      // A transaction the session was in went with it.
      if (c->known == PQTRANS_IDLE) return TX_NONE;
      c->lost = true;
      return TX_ABORTED;
    }
    c->known = PQtransactionStatus(c->pg);
    switch (c->known) {
      case PQTRANS_INTRANS: case PQTRANS_ACTIVE: return TX_OPEN;
      case PQTRANS_INERROR: return TX_ABORTED;
      default:
        c->stmt_saved = false;  // no savepoint outlives its transaction
        return TX_NONE;
    }
  }
  // Record locks are the server's: a session lock per row (an advisory
  // lock on the table's oid and the row id) that holds inside and outside
  // transactions, and inside a transaction the row itself locked with
  // FOR UPDATE NOWAIT, so that other writers wait for the commit too, and a
  // row an unlocked writer changed and has not committed answers locked.
  // Outside a database transaction (none open, a deferred one, a read-only
  // begin) the lock is the session lock alone and the read that follows
  // sees what was last committed.
  //
  // The session lock is taken by a statement of its own, which evaluates
  // pg_try_advisory_lock exactly once: the row lock comes after it, so that
  // a row lock that fails, or a row the server evaluates again after a
  // concurrent change, cannot take a session lock that goes unrecorded. A
  // session lock that was taken is recorded at once and given back exactly
  // once: here when the row lock fails, else by the unlock, the end of its
  // transaction or the file's close.
  static int32_t row_lock(OBJ* o, CURSOR* k, int64_t row) {
    CONN* c = k->table->conn;
    const auto key = std::make_pair(k->table->name, row);
    if (c->row_locks.count(key)) return 0;
    const std::string t = quote_id(k->table->name.c_str());
    const std::vector<BIND> saved = std::move(k->binds);
    k->binds.assign(1, BIND{nullptr, nullptr, row});
    int32_t st = 0;
    PGresult* r = run(o, k,
                      "SELECT pg_try_advisory_lock(x.o, ($1::bigint % 2147483647)::int4), x.o FROM (SELECT " +
                          quote_text(t.c_str(), t.size()) + "::regclass::oid::int4 AS o) AS x",
                      &st, true);
    k->binds = saved;
    if (!r) return st;
    const bool got = PQntuples(r) == 1 && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
    const int32_t oid = got ? static_cast<int32_t>(std::strtol(PQgetvalue(r, 0, 1), nullptr, 10)) : 0;
    PQclear(r);
    if (!got) return GW_LOCKED;
    c->row_locks[key] = oid;
    if (trans_state(c) != TX_OPEN) return 0;
    k->binds.assign(1, BIND{nullptr, nullptr, row});
    r = run(o, k, "SELECT 1 FROM " + t + " WHERE \"qn_rowid\" = $1 FOR UPDATE NOWAIT", &st, true);
    k->binds = saved;
    const bool ran = r != nullptr;
    const bool held = ran && PQntuples(r) == 1;
    PQclear(r);
    if (held) return 0;
    // Locked by another writer, or gone: the session lock goes back.
    const std::string error = o->error;
    const int32_t native = o->native;
    row_release(o, k->table, row);
    o->error = error;
    o->native = native;
    return ran ? 0 : st;
  }
  // Writers that did not lock wait on the row itself (inside transactions).
  static bool row_held(CURSOR*, int64_t) { return false; }
  static void row_unlock(OBJ* o, CURSOR* k, int64_t row) { row_release(o, k->table, row); }
  static void locks_drop(OBJ* o, GW_TYPES<PGT>::TABLE* t) {
    CONN* c = t->conn;
    std::vector<int64_t> rows;
    for (const auto& [key, oid] : c->row_locks)
      if (key.first == t->name) rows.push_back(key.second);
    for (const int64_t row : rows) row_release(o, t, row);
  }
  // The session lock of a row goes, once: by the numbers it was taken
  // with (the table may have been renamed or dropped since). A session
  // whose transaction is aborted runs no statement: the unlock waits for
  // the transaction's end (unlocks_run).
  static void row_release(OBJ* o, GW_TYPES<PGT>::TABLE* t, int64_t row) {
    CONN* c = t->conn;
    const auto it = c->row_locks.find(std::make_pair(t->name, row));
    if (it == c->row_locks.end()) return;
    const std::string sql = "SELECT pg_advisory_unlock(" + std::to_string(it->second) + ", " +
                            std::to_string(static_cast<int32_t>(row % 2147483647)) + ")";
    c->row_locks.erase(it);
    // A session that broke took its locks with it.
    if (c->lost || PQstatus(c->pg) != CONNECTION_OK) return;
    if (PQtransactionStatus(c->pg) == PQTRANS_INERROR) {
      c->unlocks.push_back(sql);
      return;
    }
    const std::string error = o->error;
    const int32_t native = o->native;
    exec(o, c, sql);
    o->error = error;
    o->native = native;
  }
  // The unlocks that waited for the end of an aborted transaction.
  static void unlocks_run(CONN* c) {
    if (c->unlocks.empty() || PQstatus(c->pg) != CONNECTION_OK || PQtransactionStatus(c->pg) != PQTRANS_IDLE) return;
    std::string all;
    for (const std::string& u : c->unlocks) all += u + ";";
    c->unlocks.clear();
    PQclear(PQexec(c->pg, all.c_str()));
  }

  static int32_t exec(OBJ* o, CONN* c, const std::string& sql) {
    // Any other statement finds no run of savepoints open: whatever it does
    // to the transaction, the next change starts a run of its own.
    if (c->saves > 0 && sql != "COMMIT" && sql != "ROLLBACK" && PQtransactionStatus(c->pg) == PQTRANS_INTRANS)
      PQclear(PQexec(c->pg, "RELEASE SAVEPOINT qn_base"));
    c->saves = 0;
    if (sql == "ROLLBACK" && trans_state(c) == TX_ABORTED && c->lost) {
      // The transaction went with the broken connection: its rollback
      // replaces the connection.
      const bool ok = revive(o, c);
      c->lost = false;
      return ok ? 0 : fail(o, c->pg, nullptr);
    }
    int32_t status = 0;
    if (!ready(o, c, &status)) return status;
    std::string buf;
    for (int attempt = 0;; ++attempt) {
      const char* text = wire_text(o, c->utf8, sql, &buf, &status);
      if (!text) return status;
      PGresult* r = PQexec(c->pg, text);
      const ExecStatusType st = PQresultStatus(r);
      const int32_t out = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? 0 : fail(o, c->pg, r);
      PQclear(r);
      // A statement of the user may set the client encoding.
      c->utf8 = session_utf8(c->pg);
      if (PQstatus(c->pg) == CONNECTION_OK) c->known = PQtransactionStatus(c->pg);
      // The transaction's end took every savepoint with it (trans_state
      // finds an end that came another way).
      if (c->known == PQTRANS_IDLE) {
        c->stmt_saved = false;
        unlocks_run(c);
      }
      if (out == 0 || attempt > 0 || !retry_after(o, c)) return out;
    }
  }

  // A direct statement of the user (one text, run by the simple protocol,
  // so that it may hold several statements). Inside a transaction it runs
  // under a savepoint of its own, qn_stmt, set in one round trip with the
  // release of what is open before it: a statement that fails is rolled
  // back to it (the whole text) and leaves the transaction usable; one that
  // succeeds keeps it open until the next direct statement releases it, so
  // that a statement costs one round trip more than outside. A text that
  // ends, begins or sets the transaction or a savepoint itself runs as it
  // is, once what is open is released (a release of the gateway's
  // savepoint later would release the user's inside it).
  static int32_t statement(OBJ* o, CONN* c, const std::string& sql) {
    const bool inside = PQstatus(c->pg) == CONNECTION_OK && PQtransactionStatus(c->pg) == PQTRANS_INTRANS;
    const bool guard = inside && !c->lost && !steers_transaction(sql);
    std::string open;
    if (inside && c->stmt_saved)
      open = "RELEASE SAVEPOINT qn_stmt";
    else if (inside && c->saves > 0)
      open = "RELEASE SAVEPOINT qn_base";
    if (guard) open += open.empty() ? "SAVEPOINT qn_stmt" : "; SAVEPOINT qn_stmt";
    if (!open.empty()) {
      PGresult* r = PQexec(c->pg, open.c_str());
      c->stmt_saved = guard && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      c->saves = 0;
    }
    const int32_t out = exec(o, c, sql);
    if (out == 0 || !c->stmt_saved || PQstatus(c->pg) != CONNECTION_OK) return out;
    const std::string error = o->error;
    const int32_t native = o->native;
    PQclear(PQexec(c->pg, "ROLLBACK TO SAVEPOINT qn_stmt; RELEASE SAVEPOINT qn_stmt"));
    c->stmt_saved = false;
    c->known = PQtransactionStatus(c->pg);
    o->error = error;
    o->native = native;
    return out;
  }
  // Whether a text ends, begins or sets the transaction or a savepoint: a
  // statement of it, at its start or after any semicolon (one inside a
  // literal or a comment too, which runs the text as it is: the safe side),
  // past blanks and comments, begins with such a word.
  static bool steers_transaction(const std::string& sql) {
    static constexpr const char* WORDS[] = {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT",
                                            "SAVEPOINT", "RELEASE", "PREPARE"};
    auto word_at = [&](std::size_t i, std::string* w) {
      w->clear();
      for (;;) {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
        if (sql.compare(i, 2, "--") == 0) {
          i = sql.find('\n', i);
          if (i == std::string::npos) return i;
        } else if (sql.compare(i, 2, "/*") == 0) {
          // Block comments nest.
          int depth = 0;
          do {
            const bool opens = sql.compare(i, 2, "/*") == 0, closes = sql.compare(i, 2, "*/") == 0;
            depth += opens ? 1 : closes ? -1 : 0;
            i += opens || closes ? 2 : 1;
          } while (depth > 0 && i < sql.size());
        } else {
          break;
        }
      }
      while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        *w += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
      return i;
    };
    std::string w;
    for (std::size_t at = 0; at != std::string::npos; at = sql.find(';', at)) {
      if (at > 0 || sql[0] == ';') ++at;
      const std::size_t next = word_at(at, &w);
      for (const char* s : WORDS)
        if (w == s) return true;
      // SET TRANSACTION (and SET SESSION CHARACTERISTICS AS TRANSACTION)
      // must not run in a savepoint.
      if (w == "SET" && next != std::string::npos) {
        word_at(next, &w);
        if (w == "TRANSACTION" || w == "SESSION") return true;
      }
    }
    return false;
  }

  // A procedure (CALL) or a function (SELECT * FROM, mode 2) of the
  // database, its arguments bound as texts of unknown type. The modes of
  // its parameters come from the catalogue (a name that is overloaded or
  // not found: every parameter an input); the row that comes back fills the
  // INOUT and OUT arguments in order. Inside a transaction the call runs
  // under a savepoint, so a failing call leaves the transaction usable.
  static int32_t proc_call(OBJ* o, CONN* c, const std::string& name, int32_t mode, int32_t count,
                           GW_PROC_PARAM* params) {
    const std::string q = quote_dotted(name);
    if (q.empty()) {
      o->error = "Invalid procedure name: " + name;
      o->native = -1;
      return GW_DB_ERROR;
    }
    if (int32_t st = 0; !ready(o, c, &st)) return st;
    std::string modes;
    {
      const char* v[1] = {q.c_str()};
      PGresult* r = PQexecParams(c->pg,
                                 "SELECT array_to_string(proargmodes, '') FROM pg_proc "
                                 "WHERE oid = to_regproc($1)::oid",
                                 1, nullptr, v, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const int32_t st = fail(o, c->pg, r);
        PQclear(r);
        return st;
      }
      if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) modes = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    auto mode_of = [&](int32_t i) { return i < static_cast<int32_t>(modes.size()) ? modes[static_cast<std::size_t>(i)] : 'i'; };
    std::string sql = mode == 2 ? "SELECT * FROM " + q + "(" : "CALL " + q + "(";
    // The arguments' texts as the session reads them (wire_text; a null
    // text is a NULL).
    std::vector<const char*> values;
    for (int32_t i = 0; i < count; ++i) {
      // A function takes no OUT arguments in its call.
      if (mode == 2 && mode_of(i) == 'o') continue;
      if (!values.empty()) sql += ", ";
      values.push_back(params[i].text);
      sql += mark(static_cast<int>(values.size()));
    }
    sql += ")";
    std::vector<std::string> texts(values.size()), bufs(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) continue;
      texts[i] = values[i];
      int32_t st = 0;
      values[i] = wire_text(o, c->utf8, texts[i], &bufs[i], &st);
      if (!values[i]) return st;
    }
    const bool inside = trans_state(c) == TX_OPEN;
    if (inside) PQclear(PQexec(c->pg, "SAVEPOINT qn_proc"));
    PGresult* r = PQexecParams(c->pg, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    int32_t out = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? 0 : fail(o, c->pg, r);
    // The INOUT and OUT values in the code page; one it cannot hold fails
    // the call, as the server's conversion of the row would.
    struct OUT {
      int32_t i;
      bool null;
      std::string v;
    };
    std::vector<OUT> outs;
    if (out == 0 && st == PGRES_TUPLES_OK && PQntuples(r) > 0 && !modes.empty()) {
      int col = 0;
      for (int32_t i = 0; i < count && col < PQnfields(r) && out == 0; ++i) {
        const char m = mode_of(i);
        if (m != 'o' && m != 'b') continue;
        OUT x{i, PQgetisnull(r, 0, col) != 0, PQgetvalue(r, 0, col)};
        std::string cp, why;
        if (c->utf8 && !cp1252::ascii(x.v.data(), x.v.size())) {
          if (wire::from_utf8(x.v.data(), x.v.size(), &cp, &why))
            x.v = cp;
          else
            out = refused(o, why);
        }
        outs.push_back(std::move(x));
        ++col;
      }
    }
    PQclear(r);
    if (out) {
      if (inside) PQclear(PQexec(c->pg, "ROLLBACK TO SAVEPOINT qn_proc; RELEASE SAVEPOINT qn_proc"));
      return out;
    }
    for (const OUT& x : outs) {
      GW_PROC_PARAM& p = params[x.i];
      if (x.null) {
        p.out_state = 2;
      } else if (p.out && p.out_room > 0) {
        std::snprintf(p.out, static_cast<std::size_t>(p.out_room), "%s", x.v.c_str());
        p.out_state = 1;
      }
    }
    if (inside) PQclear(PQexec(c->pg, "RELEASE SAVEPOINT qn_proc"));
    return 0;
  }

  // Its columns hold every storage in the form it writes: nothing to mend.
  static int32_t table_forms(OBJ*, CONN*, const DSRC_DEF*, const std::string&) { return 0; }

  static bool table_present(CONN* c, const std::string& name) {
    std::string buf, why;
    const char* p[1] = {wire_text(c->utf8, name, &buf, &why)};
    // A name the database's encoding cannot hold names no table of it.
    if (!p[0]) return false;
    // A statement of the session, prepared once per connection generation
    // (every open of a table asks); the text when the server refused it.
    static constexpr const char* LOOKUP =
        "SELECT 1 FROM pg_tables WHERE tablename = $1 AND schemaname = current_schema()";
    if (c->presence != c->generation && c->presence != -c->generation) {
      PGresult* prep = PQprepare(c->pg, "qn_present", LOOKUP, 1, nullptr);
      const bool ok = PQresultStatus(prep) == PGRES_COMMAND_OK;
      PQclear(prep);
      // Refused in an aborted transaction it is asked for again later.
      if (ok || PQtransactionStatus(c->pg) != PQTRANS_INERROR) c->presence = ok ? c->generation : -c->generation;
    }
    PGresult* r = c->presence == c->generation
                      ? PQexecPrepared(c->pg, "qn_present", 1, p, nullptr, nullptr, 0)
                      : PQexecParams(c->pg, LOOKUP, 1, nullptr, p, nullptr, nullptr, 0);
    const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
    PQclear(r);
    return found;
  }

  // The row count of a table; the name is quoted, never spliced raw.
  static int32_t row_count(OBJ* o, CONN* c, const std::string& name, int64_t* out) {
    int32_t st = 0;
    if (!ready(o, c, &st)) return st;
    const std::string text = "SELECT COUNT(*) FROM " + quote_id(name.c_str());
    std::string buf;
    const char* sql = wire_text(o, c->utf8, text, &buf, &st);
    if (!sql) return st;
    PGresult* r = PQexec(c->pg, sql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    const int32_t out_st = ok ? 0 : fail(o, c->pg, r);
    if (ok) *out = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
    return out_st;
  }

  // The cursor's prepared statement of a text, prepared (and its
  // parameters' types asked) once per connection generation; null with the
  // status when it fails.
  static const PGT::SCAN::PREP* prepared(OBJ* o, CURSOR* k, const std::string& sql, int32_t* status) {
    CONN* c = k->table->conn;
    if (k->generation != c->generation) {
      k->prepared.clear();
      k->generation = c->generation;
      k->home = c->released;
    }
    auto it = k->prepared.find(sql);
    if (it != k->prepared.end()) return &it->second;
    std::string buf;
    const char* text = wire_text(o, c->utf8, sql, &buf, status);
    if (!text) return nullptr;
    deallocate_released(c);
    PGT::SCAN::PREP prep;
    prep.name = "qn" + std::to_string(c->next_stmt++);
    PGresult* r = PQprepare(c->pg, prep.name.c_str(), text, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      *status = fail(o, c->pg, r);
      PQclear(r);
      return nullptr;
    }
    PQclear(r);
    // Without the types every parameter travels as its text.
    r = PQdescribePrepared(c->pg, prep.name.c_str());
    if (PQresultStatus(r) == PGRES_COMMAND_OK)
      for (int i = 0; i < PQnparams(r); ++i) prep.types.push_back(PQparamtype(r, i));
    PQclear(r);
    return &k->prepared.emplace(sql, std::move(prep)).first->second;
  }

  // Deallocates the statements of cursors that are gone, in one round
  // trip; inside a transaction under a savepoint, so that a failure cannot
  // abort it (an aborted one runs nothing but its end: they wait).
  static void deallocate_released(CONN* c) {
    std::vector<std::string>& names = c->released->names;
    const PGTransactionStatusType ts = PQtransactionStatus(c->pg);
    if (names.empty() || (ts != PQTRANS_IDLE && ts != PQTRANS_INTRANS)) return;
    const bool inside = ts == PQTRANS_INTRANS;
    std::string sql = inside ? "SAVEPOINT qn_free;" : "";
    for (const std::string& n : names) sql += "DEALLOCATE " + n + ";";
    if (inside) sql += "RELEASE SAVEPOINT qn_free";
    PGresult* r = PQexec(c->pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok && inside) PQclear(PQexec(c->pg, "ROLLBACK TO SAVEPOINT qn_free; RELEASE SAVEPOINT qn_free"));
    names.clear();
  }

  // Whether a bound text holds a NUL byte, which the database cannot store.
  static bool nul_text(const std::vector<BIND>& binds) {
    for (const BIND& b : binds)
      if (!b.null && !b.raw && b.f && (b.f->storage == STOR_STRING || b.f->storage == STOR_ZSTRING) &&
          col_kind(b.f) == COL::TEXT && std::memchr(b.p, 0, static_cast<std::size_t>(text_len(b.f, b.p))))
        return true;
    return false;
  }

  // Runs a statement of the cursor with its parameters. Inside a
  // transaction with guard set, the statement runs under a savepoint, so
  // that its failure (a duplicate, a locked row) leaves the transaction
  // usable; savepoint, statement and release travel in one round trip.
  static PGresult* run(OBJ* o, CURSOR* k, const std::string& sql, int32_t* status, bool guard = false) {
    CONN* c = k->table->conn;
    if (nul_text(k->binds)) {
      o->error = "a text holds a NUL byte, which the database cannot store";
      o->native = 0;
      *status = GW_DB_ERROR;
      return nullptr;
    }
    PARAMS& p = k->params;
    for (int attempt = 0;; ++attempt) {
      if (!ready(o, c, status)) return nullptr;
      const PGT::SCAN::PREP* prep = prepared(o, k, sql, status);
      PGresult* r = nullptr;
      if (prep) {
        p.set(k->binds, &prep->types, c->utf8);
        // A text UTF-8 cannot hold goes no further, as the server would
        // refuse it.
        if (!p.refused.empty()) {
          *status = refused(o, p.refused);
          return nullptr;
        }
        r = guard && trans_state(c) == TX_OPEN ? run_guarded(o, c, prep->name, p, status)
                                               : run_plain(o, c, prep->name, p, status);
      }
      if (r || attempt > 0 || !retry_after(o, c)) return r;
    }
  }
  static PGresult* run_plain(OBJ* o, CONN* c, const std::string& name, const PARAMS& p, int32_t* status) {
    PGresult* r = PQexecPrepared(c->pg, name.c_str(), static_cast<int>(p.values.size()), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 0);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      *status = fail(o, c->pg, r);
      PQclear(r);
      return nullptr;
    }
    return r;
  }
  // The savepoint statements of changes (SAVE_TEXTS) as statements of the
  // session, prepared once per connection generation; false (they go as
  // texts) when the server refused them.
  static constexpr const char* SAVE_NAMES[3] = {"qn_save_base", "qn_save", "qn_release_base"};
  static constexpr const char* SAVE_TEXTS[3] = {"SAVEPOINT qn_base", "SAVEPOINT qn_change", "RELEASE SAVEPOINT qn_base"};
  enum { SAVE_BASE, SAVE_CHANGE, RELEASE_BASE };
  static bool savepoints_prepared(CONN* c) {
    if (c->savepoints == c->generation) return true;
    if (c->savepoints == -c->generation) return false;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      PGresult* r = PQprepare(c->pg, SAVE_NAMES[i], SAVE_TEXTS[i], 0, nullptr);
      ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    c->savepoints = ok ? c->generation : -c->generation;
    return ok;
  }
  // A change inside a transaction runs under a savepoint of its own, sent
  // with it in one pipeline (one round trip). A change that succeeds keeps
  // its savepoint open: the next change's savepoint nests inside it, and
  // the run of them (its first one qn_base) is released as a whole before
  // a change once SAVE_RUN are open, so that a change costs two statements.
  // A change that fails is rolled back to its own savepoint, which goes; the
  // changes before it stay. CONN::saves counts the open savepoints of the
  // run; a statement of exec releases the run first (so that a savepoint
  // it sets lies outside every run), and the transaction's end ends it.
  static constexpr int32_t SAVE_RUN = 16;
  // A statement of a pipeline: a prepared statement of the session (name)
  // or a text, with its parameters (none when p is null).
  struct STEP {
    const char* name;
    const char* text;
    const PARAMS* p;
  };
  // Sends the steps in one pipeline (one round trip) and reads their
  // results: the number of steps that succeeded in order (the server skips
  // those after the first failure, whose status it sets), -1 when the
  // session takes no pipeline. out takes the result of the step keep (the
  // last one when negative) when it and every step before it succeeded.
  static int pipeline(OBJ* o, PGconn* pg, const STEP* steps, int n, PGresult** out, int32_t* status, int keep = -1) {
    if (keep < 0) keep = n - 1;
    *out = nullptr;
    if (!PQenterPipelineMode(pg)) return -1;
    bool sent = true;
    for (int i = 0; i < n && sent; ++i) {
      const STEP& s = steps[i];
      const int np = s.p ? static_cast<int>(s.p->values.size()) : 0;
      const char* const* v = s.p ? s.p->values.data() : nullptr;
      const int* l = s.p ? s.p->lengths.data() : nullptr;
      const int* f = s.p ? s.p->formats.data() : nullptr;
      sent = s.name ? PQsendQueryPrepared(pg, s.name, np, v, l, f, 0)
                    : PQsendQueryParams(pg, s.text, np, nullptr, v, l, f, 0);
    }
    sent = sent && PQpipelineSync(pg);
    int passed = 0;
    bool failed = !sent;
    // The results of the steps, each ended by a null, then the sync.
    for (int q = 0; sent;) {
      PGresult* r = PQgetResult(pg);
      if (!r) {
        if (PQstatus(pg) != CONNECTION_OK) break;
        ++q;
        continue;
      }
      const ExecStatusType rs = PQresultStatus(r);
      if (rs == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      const bool ok = rs == PGRES_COMMAND_OK || rs == PGRES_TUPLES_OK;
      if (ok && !failed && q == passed) ++passed;
      if (ok && q == keep && !failed && !*out) {
        *out = r;
        continue;
      }
      if (!ok && !failed) {
        failed = true;
        *status = rs == PGRES_PIPELINE_ABORTED ? GW_DB_ERROR : fail(o, pg, r);
      }
      PQclear(r);
    }
    PQexitPipelineMode(pg);
    if (!sent || PQstatus(pg) != CONNECTION_OK) {
      o->error = conn_error(pg);
      o->native = -1;
      *status = GW_DB_ERROR;
    } else if (passed < n && !failed) {
      *status = GW_DB_ERROR;
    }
    return passed;
  }
  static PGresult* run_guarded(OBJ* o, CONN* c, const std::string& name, const PARAMS& p, int32_t* status) {
    const bool named = savepoints_prepared(c);
    auto save = [&](int which) {
      return named ? STEP{SAVE_NAMES[which], nullptr, nullptr} : STEP{nullptr, SAVE_TEXTS[which], nullptr};
    };
    const bool renew = c->saves >= SAVE_RUN;
    const bool base = c->saves == 0 || renew;
    STEP steps[3];
    int n = 0;
    if (renew) steps[n++] = save(RELEASE_BASE);
    steps[n++] = save(base ? SAVE_BASE : SAVE_CHANGE);
    steps[n++] = STEP{name.c_str(), nullptr, &p};
    PGresult* out = nullptr;
    const int passed = pipeline(o, c->pg, steps, n, &out, status);
    if (passed < 0) return run_plain(o, c, name, p, status);
    const bool saved = passed >= n - 1;  // the change's savepoint was set
    if (saved) c->saves = base ? 1 : c->saves + 1;
    if (out) return out;
    if (PQstatus(c->pg) != CONNECTION_OK) return nullptr;
    if (!saved) {
      // The run's own statements failed: the transaction is aborted, and
      // its commit fails.
      c->saves = 0;
      return nullptr;
    }
    // Only a failure costs the second round trip.
    const std::string error = o->error;
    const int32_t native = o->native;
    PQclear(PQexec(c->pg, c->saves == 1 ? "ROLLBACK TO SAVEPOINT qn_base; RELEASE SAVEPOINT qn_base"
                                        : "ROLLBACK TO SAVEPOINT qn_change; RELEASE SAVEPOINT qn_change"));
    --c->saves;
    o->error = error;
    o->native = native;
    return nullptr;
  }

  // A scan is a server cursor read in batches, so that its first record
  // costs the same whatever the table's size. Inside a transaction it is
  // the transaction's (it sees its changes) and holds past its commit;
  // outside, it lives on the second session, whose read-only transaction
  // gives each scan the state committed when it opened.
  static constexpr int FIRST_BATCH = 100;
  static constexpr int BATCH_ROWS = 1000;
  // A scan that reads on past a full batch asks for as many rows as take
  // about BATCH_BYTES, up to MAX_BATCH_ROWS: each batch's end is where the
  // server waits for the next FETCH, so a long scan's come seldom, and its
  // batches' memory stays bounded whatever its rows' size.
  static constexpr std::size_t BATCH_BYTES = 512 << 10;
  static constexpr int MAX_BATCH_ROWS = 10000;
  static constexpr int CONSUME_ROWS = 64;  // rows read between looks at the socket (a power of 2)
  // The rows the next FETCH of a scan asks for, from the batch in hand:
  // BATCH_ROWS after a short one, else by the room the wider of its first
  // and last rows takes in the result (each value's text and its entry,
  // and the row's own).
  static int batch_rows(const CURSOR* k) {
    const PGresult* r = k->rows.r;
    const int rows = k->rows.rows;
    if (!r || rows < BATCH_ROWS) return BATCH_ROWS;
    const int fields = PQnfields(r);
    std::size_t width = 1;
    for (const int row : {0, rows - 1}) {
      std::size_t w = 16;
      for (int f = 0; f < fields; ++f) w += static_cast<std::size_t>(PQgetlength(r, row, f)) + 1 + 16;
      width = std::max(width, w);
    }
    return static_cast<int>(std::clamp<std::size_t>(BATCH_BYTES / width, BATCH_ROWS, MAX_BATCH_ROWS));
  }
  // A statement of rows compiled on the session without running it, as a
  // query of a sub-select (so that only one query, which a server cursor
  // can read, is taken). Inside a transaction the check runs under a
  // savepoint: a refused statement leaves the transaction usable.
  static int32_t statement_check(OBJ* o, CURSOR* k, const std::string& sql, int32_t* columns, int32_t* marks) {
    CONN* c = k->table->conn;
    if (int32_t st = 0; !ready(o, c, &st)) return st;
    const bool in_trans = trans_state(c) == TX_OPEN;
    const std::string query = "SELECT * FROM (" + sql + "\n) AS \"qn_q\"";
    std::string buf;
    int32_t st = 0;
    const char* text = wire_text(o, c->utf8, query, &buf, &st);
    if (!text) return st;
    if (in_trans) PQclear(PQexec(c->pg, "SAVEPOINT qn_check"));
    PGresult* r = PQprepare(c->pg, "", text, 0, nullptr);
    st = PQresultStatus(r) == PGRES_COMMAND_OK ? 0 : fail(o, c->pg, r);
    PQclear(r);
    if (st == 0) {
      r = PQdescribePrepared(c->pg, "");
      if (PQresultStatus(r) == PGRES_COMMAND_OK) {
        *columns = PQnfields(r);
        *marks = PQnparams(r);
      } else {
        st = fail(o, c->pg, r);
      }
      PQclear(r);
    }
    if (in_trans) {
      const std::string error = o->error;
      const int32_t native = o->native;
      PQclear(PQexec(c->pg, st ? "ROLLBACK TO SAVEPOINT qn_check; RELEASE SAVEPOINT qn_check"
                              : "RELEASE SAVEPOINT qn_check"));
      o->error = error;
      o->native = native;
    }
    return st;
  }
  static int32_t scan(OBJ* o, CURSOR* k, const std::string& sql) {
    scan_close(k);
    CONN* c = k->table->conn;
    if (nul_text(k->binds)) {
      o->error = "a text holds a NUL byte, which the database cannot store";
      return GW_DB_ERROR;
    }
    PARAMS p;
    if (int32_t st = 0; !ready(o, c, &st)) return st;
    const int tx = trans_state(c);
    const bool in_trans = tx != TX_NONE;
    PGconn* on = c->pg;
    const std::string name = "qn_scan" + std::to_string(c->next_portal++);
    const std::string declare =
        "DECLARE " + name + " NO SCROLL CURSOR " + (in_trans ? "WITH HOLD " : "") + "FOR " + sql;
    const std::string first = "FETCH " + std::to_string(FIRST_BATCH) + " FROM " + name;
    // The DECLARE and the first FETCH run under a savepoint of their own
    // where a failure would abort a transaction that goes on: the user's
    // (its open run of savepoints of changes released first), or the second
    // session's while other scans read in it, whose CLOSEs waiting go first
    // under the same savepoint. The second session's first scan begins its
    // transaction instead. All in one round trip; a failure costs a second,
    // and leaves no cursor. A second session found broken (its scans went
    // with it) is replaced, once.
    bool utf8 = false;
    std::string wire_buf;
    std::vector<std::string> closes;
    PGresult* got = nullptr;
    for (int attempt = 0;; ++attempt) {
      bool begin = false, guard = tx == TX_OPEN;
      if (!in_trans) {
        int32_t st = 0;
        PGT::settle(c);
        if (c->side && PQstatus(c->side) != CONNECTION_OK) {
          PQfinish(c->side);
          c->side = nullptr;
          c->side_scans = 0;
          c->side_closes.clear();
          ++c->side_generation;
        }
        if (!c->side && !(c->side = open_session(o, c->logon, &st))) return st;
        on = c->side;
        begin = c->side_scans == 0;
        guard = !begin;
      }
      // The statement and its texts as the session reads them; one UTF-8
      // cannot hold is refused before anything is sent.
      utf8 = on == c->pg ? c->utf8 : session_utf8(on);
      p.set(k->binds, nullptr, utf8);
      if (!p.refused.empty()) return refused(o, p.refused);
      int32_t st = 0;
      const char* text = wire_text(o, utf8, declare, &wire_buf, &st);
      if (!text) return st;
      closes.clear();
      if (!in_trans) {
        for (const std::string& x : c->side_closes) closes.push_back("CLOSE " + x);
        c->side_closes.clear();
      }
      std::vector<STEP> steps;
      if (in_trans && guard && c->saves > 0) steps.push_back(STEP{nullptr, "RELEASE SAVEPOINT qn_base", nullptr});
      if (in_trans) c->saves = 0;
      if (begin) steps.push_back(STEP{nullptr, "BEGIN READ ONLY", nullptr});
      const int saved_at = guard ? static_cast<int>(steps.size()) + 1 : static_cast<int>(steps.size());
      if (guard) steps.push_back(STEP{nullptr, "SAVEPOINT qn_scan", nullptr});
      for (const std::string& x : closes) steps.push_back(STEP{nullptr, x.c_str(), nullptr});
      steps.push_back(STEP{nullptr, text, &p});
      steps.push_back(STEP{nullptr, first.c_str(), nullptr});
      const int fetched = static_cast<int>(steps.size()) - 1;  // the first FETCH's step
      if (guard) steps.push_back(STEP{nullptr, "RELEASE SAVEPOINT qn_scan", nullptr});
      const int n = static_cast<int>(steps.size());
      int32_t e = 0;
      const int passed = pipeline(o, on, steps.data(), n, &got, &e, fetched);
      if (passed == n) break;
      PQclear(got);
      got = nullptr;
      if (!in_trans && attempt == 0 && PQstatus(on) != CONNECTION_OK) continue;
      if (passed < 0) {
        o->error = "the session takes no pipeline";
        o->native = -1;
        return GW_DB_ERROR;
      }
      if (PQtransactionStatus(on) == PQTRANS_INERROR) {
        const std::string error = o->error;
        const int32_t native = o->native;
        if (guard && passed >= saved_at)
          PQclear(PQexec(on, "ROLLBACK TO SAVEPOINT qn_scan; RELEASE SAVEPOINT qn_scan"));
        else if (begin)
          PQclear(PQexec(on, "ROLLBACK"));
        o->error = error;
        o->native = native;
      }
      return e;
    }
    if (!in_trans) ++c->side_scans;
    k->owner = c->released;
    k->on = on;
    k->on_side = !in_trans;
    k->utf8 = utf8;
    k->on_generation = in_trans ? c->generation : c->side_generation;
    k->portal = name;
    k->scanning = true;
    k->row_at = 0;
    k->asked = 0;
    k->rows.take(got);
    k->last = k->rows.rows < FIRST_BATCH;
    return 0;
  }
  // The next batch of the server cursor, read whole into the cursor's
  // batch: that of the FETCH sent ahead, else one of the given rows asked
  // for now. The session is free again when it returns.
  static int32_t batch(OBJ* o, CURSOR* k, int rows) {
    k->row_at = 0;
    k->last = true;
    CONN* c = k->portal_conn();
    if (!c) {
      k->rows.reset();
      k->asked = 0;
      return CORE::scan_lost(o);
    }
    if (k->asked) {
      rows = k->asked;
      if (c->ahead == k) PGT::settle(c);
    } else {
      if (k->on_side) PGT::settle(c);
      if (!k->fetch_send(rows, c)) {
        o->error = conn_error(k->on);
        o->native = -1;
        k->rows.reset();
        return GW_DB_ERROR;
      }
      k->rows.ahead = PGT::fetch_result(k->on, k->guarded);
    }
    k->asked = 0;
    PGresult* got = k->rows.ahead;
    k->rows.ahead = nullptr;
    if (!got || PQresultStatus(got) != PGRES_TUPLES_OK) {
      const int32_t e = PQstatus(k->on) != CONNECTION_OK ? CORE::scan_lost(o) : fail(o, k->on, got);
      PQclear(got);
      k->rows.reset();
      return e;
    }
    k->rows.take(got);
    k->last = k->rows.rows < rows;
    return 0;
  }
  // On the second session the next batch is asked for once the second row
  // of the batch in hand is read (a scan read for its first record asks for
  // none), so that the server makes it while these rows are read.
  static void fetch_ahead(CURSOR* k) {
    CONN* c = k->portal_conn();
    if (!c) return;
    PGT::settle(c);
    const int rows = batch_rows(k);
    if (!k->fetch_send(rows, c)) return;
    k->asked = rows;
    c->ahead = k;
  }
  static int32_t scan_next(OBJ* o, CURSOR* k) {
    if (!k->scanning) return GW_END;
    if (k->row_at >= k->rows.rows) {
      if (k->last || k->portal.empty()) return GW_END;
      if (const int32_t e = batch(o, k, batch_rows(k))) return e;
      if (k->rows.rows == 0) return GW_END;
    }
    if (k->row_at == 1 && k->on_side && !k->last && !k->asked) fetch_ahead(k);
    // What has come of the batch asked for ahead is taken off the socket
    // and made into its result as these rows are read, so that the server,
    // which writes it meanwhile, never waits on a full socket, and the end
    // of this batch finds the next one made rather than parsing it then,
    // while the server waits for the FETCH after it.
    if (k->asked && (k->row_at & (CONSUME_ROWS - 1)) == CONSUME_ROWS - 1)
      if (CONN* c = k->portal_conn(); c && c->ahead == k && PQconsumeInput(k->on)) PQisBusy(k->on);
    if (const int32_t e = row_to_cursor(o, k, RESULT{k->rows.r}, k->row_at++, k->utf8)) {
      // The scan ends with the row, as at a failed batch.
      k->rows.reset();
      k->row_at = 0;
      k->last = true;
      return e;
    }
    return 0;
  }
  static void scan_close(CURSOR* k) {
    k->portal_close();
    k->scanning = false;
    k->rows.reset();
  }

  static int32_t read_one(OBJ* o, CURSOR* k, const std::string& sql) {
    int32_t st = 0;
    PGresult* r = run(o, k, sql, &st);
    if (!r) return st;
    const bool found = PQntuples(r) > 0;
    const int32_t e = found ? row_to_cursor(o, k, RESULT{r}, 0, k->table->conn->utf8) : 0;
    PQclear(r);
    return e ? e : found ? 0 : GW_END;
  }
  static int32_t read_raw(OBJ* o, CURSOR* k, const std::string& sql, std::vector<RAW_VALUE>* out) {
    int32_t st = 0;
    PGresult* r = run(o, k, sql, &st);
    if (!r) return st;
    const bool found = PQntuples(r) > 0;
    if (found) {
      out->assign(static_cast<std::size_t>(PQnfields(r)), RAW_VALUE{});
      for (int i = 0; i < PQnfields(r); ++i) {
        if (PQgetisnull(r, 0, i)) continue;
        RAW_VALUE& v = (*out)[static_cast<std::size_t>(i)];
        v.kind = RAW_VALUE::TEXT;
        v.s.assign(PQgetvalue(r, 0, i), static_cast<std::size_t>(PQgetlength(r, 0, i)));
      }
    }
    PQclear(r);
    return found ? 0 : GW_END;
  }

  // A change inside a transaction runs under a savepoint (a refused row
  // leaves the transaction usable). An insert whose row id is taken (rows
  // copied into the table with their ids) moves the table's row-id
  // sequence past the rows and runs again.
  static int32_t change(OBJ* o, CURSOR* k, const std::string& sql, void**, CHANGE_RESULT* res) {
    int32_t st = 0;
    PGresult* r = run(o, k, sql, &st, true);
    if (!r && st == GW_DUPLICATE && sql.rfind("INSERT", 0) == 0 && o->error.find("_pkey") != std::string::npos &&
        sequence_advance(o, k) == 0)
      r = run(o, k, sql, &st, true);
    if (!r) return st;
    const char* rows = PQcmdTuples(r);
    res->rows = int_text(rows, static_cast<int>(std::strlen(rows)));
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
      res->rowid = int_text(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
    PQclear(r);
    return 0;
  }
  static int32_t sequence_advance(OBJ* o, CURSOR* k) {
    const std::string t = quote_id(k->table->name.c_str());
    const std::string lit = quote_text(t.c_str(), t.size());
    return exec(o, k->table->conn,
                "SELECT setval(pg_get_serial_sequence(" + lit + ", 'qn_rowid'), (SELECT COALESCE(MAX(\"qn_rowid\"), 0) FROM " +
                    t + ") + 1, false)");
  }
};

// The literal of a text value is escaped by a session of the object (each
// runs with standard_conforming_strings on), in the engine's code page as
// the statement holding it is: on a UTF-8 session, whose escaping of a
// text's UTF-8 doubles its quotes and nothing else, the quotes are doubled
// in the code page's text (a quote's byte is no part of another character
// in either; a byte UTF-8 lacks is refused with the statement). The other
// kinds are the dialect's plain literals.
int32_t pg_literal(DB_GATEWAY* g, FM_OPEN_FILE* call, const void* value, char* out) {
  const FLD_DEF* f = call && call->def && call->def->field_count > 0 ? call->def->fields : nullptr;
  OBJ* o = CORE::obj(g);
  if (!f || col_kind(f) != COL::TEXT || o->conns.empty()) return expr_literal<true>(g, call, value, out);
  const auto* p = static_cast<const char*>(value);
  const std::string text(p, static_cast<std::size_t>(text_len(f, static_cast<const uint8_t*>(value))));
  if (text.find('\0') != std::string::npos) return EXPR_NOT_SUPPORTED;
  if (o->conns.begin()->second->utf8) {
    std::string quoted = "'";
    for (const char ch : text) {
      if (ch == '\'') quoted.push_back(ch);
      quoted.push_back(ch);
    }
    return text_out(quoted + "'", out);
  }
  std::string escaped(2 * text.size() + 1, '\0');
  int error = 0;
  const std::size_t n =
      PQescapeStringConn(o->conns.begin()->second->pg, escaped.data(), text.data(), text.size(), &error);
  if (error) return EXPR_NOT_SUPPORTED;
  escaped.resize(n);
  return text_out("'" + escaped + "'", out);
}

DB_GATEWAY_A slots_make() {
  DB_GATEWAY_A s = CORE::slots();
  using LIT = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, const void*, char*);
  s.where_text[0] = reinterpret_cast<void*>(static_cast<LIT>(pg_literal));
  return s;
}
const DB_GATEWAY_A g_slots = slots_make();

int32_t op_init(int32_t, FM_GW_LOG_FN, int32_t) { return 0; }
int32_t op_terminate(int32_t, int32_t*, int32_t) { return 0; }
DB_GATEWAY* op_create(int32_t*, intptr_t) { return CORE::create(&g_slots); }
int32_t op_release(DB_GATEWAY* g) { return CORE::release(g); }
void op_log_mode(int32_t) {}

const DBMS_OPS g_ops{op_init, op_terminate, op_create, op_release, op_log_mode};

// The largest value PostgreSQL stores in one field (1 GB less a byte).
constexpr int32_t MAX_RECORD = 1073741823;
DBMS_ENTRY entry_make() {
  DBMS_ENTRY e = sqlgw::entry_make("PostgreSQL", "PostgreSQL gateway 1.0", &g_ops, g_storage, 1600, 32, MAX_RECORD);
  e.capabilities |= DBMS_CAP_OWN_LOCKS;
  return e;
}
DBMS_ENTRY g_entry = entry_make();

}  // namespace

extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() { return &g_entry; }
