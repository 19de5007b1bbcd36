// The tables of the test data server: rows in memory by physical name,
// each a stored value per field of the definition; cursors by the ids the
// engine binds (request 9 then 11 on one connection); record locks by
// cursor. It answers the table, cursor and record requests: 3, 4, 5, 9 to
// 22, 24, 27, 28, 37, 40, 41, 43, 45, 46, 49 to 53, 55, 58 and the
// joined statement 54 (a nested loop over its members' tables).
//
// A cursor reads in the order of its key's segments (each compared as its
// storage type: signed and unsigned little-endian integers as numbers,
// everything else byte by byte; a descending segment reversed; ties by row
// number), the rows that its segment ranges admit (it stores no NULL: a
// NULL bound leaves its side free, an equal NULL or two NULL bounds admit
// no row), as of its open: from
// the end backwards with option bit 8, and from the row of its start
// position on when it gives one (none when that row is gone). A position
// is the row's number, 4 bytes. A BLOB field is kept as its data, which travels after
// the record (its count, then each one's length and bytes).
//
// Used under the data server's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/data_server_codec.h"

// How a server of the tests orders and admits a table's values beyond its
// own byte and integer order: order() compares two stored values of a
// field of the definition block (known false: the server's own order);
// admit() answers a table's first open, 0 or the refusal's status;
// statements (43, 45) answer statement_status when it is not 0 (a DBMS
// without SQL).
struct DS_VALUE_ORDER {
  int (*order)(const std::vector<uint8_t>& block, int32_t field, const std::vector<uint8_t>& a,
               const std::vector<uint8_t>& b, bool* known) = nullptr;
  int32_t (*admit)(const std::vector<uint8_t>& block) = nullptr;
  int32_t statement_status = 0;
};

class DS_TABLES {
 public:
  void value_order_set(const DS_VALUE_ORDER& order);
  // Request 6: the data file of that handle is the table of that name,
  // made empty at its first open with the definition's field storages and
// unique keys (an insert or update that repeats a unique key gives 5).
  // 0, or the refusal of the value order's admit().
  int32_t file_open(int32_t handle, const std::string& phys, const data_server_codec::DEF_SEEN& def);
  void file_close(int32_t handle);
  bool exists(const std::string& phys) const;
  // Answers a request of the opcodes above into reply; false for another.
  bool handle(int16_t op, data_server_codec::READER& r, const void* conn, std::vector<uint8_t>& reply);

  int32_t rows(const std::string& phys) const;
  // The stored bytes of a field of every row of a table, in row order.
  std::vector<std::vector<uint8_t>> column(const std::string& phys, int32_t field) const;
  int32_t cursors() const { return static_cast<int32_t>(cursors_.size()); }
  // Transaction steps ("trans:kind:letter"), name locks ("lock:key",
  // "unlock:key") and table operations ("delete:name", "rename:a:b",
  // "letter:name:L", "pair:a:b", "convert:a:b"), statements ("sql:text:db",
  // "query:text:L"), database slots ("slot:name:handle", "slot close:handle"),
  // disconnects ("disconnect:name"), copies ("copy:from:to"), field pairs
  // ("pairs:11:a-b:c-d", the digits whether each file is open), commands
  // ("command:text:W:show") and procedure calls ("proc:name:count").
  const std::vector<std::string>& log() const { return log_; }

 private:
  using ROW = std::map<int32_t, std::vector<uint8_t>>;  // def field -> stored bytes
  using KEY_VALUES = std::vector<std::vector<uint8_t>>;  // one per field of a unique key
  // The order of a unique key's values, as compare() gives it per field.
  struct KEY_LESS {
    const DS_TABLES* self = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> block;
    std::vector<int32_t> fields;
    std::vector<uint8_t> kinds;
    bool operator()(const KEY_VALUES& a, const KEY_VALUES& b) const;
  };
  // A unique key's values -> the rows that hold them.
  using KEY_INDEX = std::multimap<KEY_VALUES, int32_t, KEY_LESS>;
  struct TABLE {
    std::shared_ptr<const std::vector<uint8_t>> block;  // the definition of the first open
    std::vector<uint8_t> storages;
    std::vector<std::vector<int32_t>> unique_keys;
    std::vector<KEY_INDEX> unique_index;  // one per unique key, over every row
    std::map<int32_t, ROW> rows;
    int32_t next_row = 1;
  };
  struct FIELD {
    int32_t index, offset, length;
  };
  struct SEG {
    int32_t field;
    uint8_t kind, descending;
  };
  struct RANGE {
    uint8_t low_kind, high;
    bool low_null = false, high_null = false;  // a NULL bound: no value follows
    int16_t field;  // the place in the cursor's field list
    std::vector<uint8_t> low_bytes, high_bytes;
  };
  // A join condition of request 54: the member's field equals the earlier
  // member's field (places in their cursors' field lists).
  struct JLINK {
    int32_t member, field, other, other_field;
    uint8_t letter;
  };
  struct CURSOR {
    std::string table;
    // A joined statement's cursor: the member cursors, their conditions and
    // the rows of each joined record (0: an outer member without one).
    std::vector<int32_t> members;
    std::vector<JLINK> links;
    std::vector<std::vector<int32_t>> tuples;
    std::vector<FIELD> fields;
    int32_t rec_len = 0;
    std::vector<SEG> segs;
    std::vector<int32_t> order;
    std::size_t next = 0;
  };

  int compare(const TABLE& t, int32_t field, uint8_t kind, const std::vector<uint8_t>& a,
              const std::vector<uint8_t>& b) const;
  int compare_in(const std::vector<uint8_t>* block, int32_t field, uint8_t kind, const std::vector<uint8_t>& a,
                 const std::vector<uint8_t>& b) const;
  bool admits(const TABLE& t, const CURSOR& c, const ROW& row, const std::vector<RANGE>& ranges) const;
  std::vector<uint8_t> record(const CURSOR& c, const ROW& row) const;
  bool is_blob(const CURSOR& c, const FIELD& f) const;
  // The BLOB data after a record: the count, each field's length and bytes.
  void blobs_out(const CURSOR& c, const ROW* row, data_server_codec::WRITER& w) const;
  bool blobs_in(const CURSOR& c, data_server_codec::READER& r, ROW* row) const;
  void store(const CURSOR& c, const uint8_t* bytes, ROW* row) const;
  // Takes the row's lock for the cursor: false when another cursor holds it.
  bool lock(const std::string& table, int32_t row, int32_t cursor);
  // A record reply: the status, the record bytes and the row's position.
  void reply_record(int32_t status, const CURSOR& c, const ROW& row, int32_t id, std::vector<uint8_t>& reply) const;
  // The cursor's next row that still exists (60 past the last one).
  void next_record(int32_t id, CURSOR& c, TABLE& t, bool want_lock, std::vector<uint8_t>& reply);
  void unlock_all(int32_t cursor);
  bool locked_by_other(const std::string& table, int32_t row, int32_t cursor) const;
  std::vector<uint8_t> value_of(const TABLE& t, int32_t row, int32_t field) const;
  // The joined records of a joined cursor as of its open, and the next one
  // (each member's record and position, then the leader's position).
  // Every member cursor of a joined cursor is bound and its table there.
  bool members_there(const CURSOR& c) const;
  void join_rows(CURSOR& c);
  void join_next(CURSOR& c, bool want_lock, std::vector<uint8_t>& reply);
  // Whether a row other than `self` has the values of one of the unique keys.
  bool repeats_key(const TABLE& t, const ROW& row, int32_t self) const;
  // The unique keys' indexes: made anew over every row, and a row put in
  // or taken out (by the values it holds in t.rows).
  void index_build(TABLE& t) const;
  void index_add(TABLE& t, int32_t row) const;
  void index_remove(TABLE& t, int32_t row) const;

  DS_VALUE_ORDER order_;
  std::map<std::string, TABLE> tables_;
  std::map<int32_t, std::string> files_;          // data-file handle -> table
  std::map<const void*, CURSOR> pending_;         // per connection: the table opened, its cursor not bound yet
  std::map<int32_t, CURSOR> cursors_;
  int32_t next_join_id_ = 1 << 30;                // the ids of joined statements
  int32_t next_slot_ = 500;                        // the handles of database slots
  int32_t next_statement_ = 700;                   // the handles of statements' rows
  std::map<std::pair<std::string, int32_t>, int32_t> locks_;  // row -> cursor
  std::set<std::string> names_;                   // name locks held
  std::vector<std::string> log_;
};
