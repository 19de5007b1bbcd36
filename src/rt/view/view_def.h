// VIEW_DEF: a task's data view as the view code reads it: the task fields
// with their sources and bounds, the links, the tables the task uses, the
// header and data-view words that decide how the cursors are built, and
// the task's record-main steps. The task definition loader fills one per
// task definition; the view never changes it.
//
// VIEW_EVAL: the evaluator of the task's expression table as the view asks
// it (by expression number; 0 names none).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fm/def/oprec.h"

// Task header flags read by the view.
enum : uint32_t {
  TASK_HDR_REUSE = 0x20000,       // the runtime record is retained between calls
  TASK_HDR_SQL_RESULT = 0x80000,  // a direct-SQL task with result columns
  TASK_HDR_SQL_RANGE = 0x100000,  // the main cursor carries an SQL range
};

// The byte of the task header that holds the data view's cache letter:
// 'N' no position cache and no record cache of its own, 'D' both, 'T' the
// main data file's default letter; a header that names none (0) is 'N'.
inline constexpr int32_t TASK_HDR_CACHE_LETTER_AT = 359;

// A data file's default cache letter: 'D' when its definition's option
// letter is 'D', else 'N'.
inline char dsrc_cache_letter(uint8_t option_letter) { return option_letter == 'D' ? 'D' : 'N'; }

// The data view's cache letter of a header byte, 'T' replaced by the main
// data file's default (option_letter: the main definition's, 0 without
// one).
inline char view_cache_letter(uint8_t header_byte, uint8_t option_letter) {
  if (header_byte == 'T') return dsrc_cache_letter(option_letter);
  return header_byte == 0 ? 'N' : static_cast<char>(header_byte);
}

struct VIEW_FIELD {
  char kind = 'R';          // 'R' a column of a table, 'V' virtual
  int32_t source = 0;       // 0 the main source, n link n
  int32_t column = 0;       // 1-based column in its source (virtual: in the virtual table)
  int32_t range_from = 0;   // expression numbers, 0 none
  int32_t range_to = 0;
  int32_t locate_from = 0;
  int32_t locate_to = 0;
  int32_t init = 0;         // init expression
  int32_t arg_flag = 0;     // a virtual field that receives a call argument
  uint8_t view_letter = 'Y';
};

struct VIEW_LINK {
  char kind = 'R';          // 'J' join, 'O' outer join, 'W' write, 'A' append, others read
  char cond_letter = 'T';   // 'T' evaluated at task start, 'R' for every record
  int32_t cond_expr = 0;    // logical; 0 always true
  bool never = false;       // the condition is the value No: the link is never read
  bool conditioned() const { return never || cond_expr != 0; }
  int32_t key = 0;          // 1-based key of the link table, 0 none
  char direction = 'A';
  int32_t first_field = 0;  // 0-based index of the link's first task field
  int32_t field_count = 0;
  int32_t table_ref = 0;    // component reference of the link table in the table list
  FM_OPEN_FILE* table = nullptr;
  // A 'J' or 'O' link located by what the join can carry neither as a pair
  // of fields nor as a criterion of the member (an expression of the
  // record): read by itself, record by record.
  bool alone = false;
  // Locates on key segments that no field of the link holds: the segment's
  // field (0-based position in the link's table) and its expression.
  std::vector<std::pair<int32_t, int32_t>> key_locates;
};

struct VIEW_TABLE {
  int32_t ref = 0;
  char access = 'R';  // 'W' the task writes the table
  char open = 'N';    // 'D', 'R' matter
  char cache = 'N';   // 'Y', 'N', others
  char share = 'W';
};

// A step of the record-main section: a field (type 1) or a link (type 3).
struct VIEW_STEP {
  int32_t type = 1;
  int32_t number = 0;  // 0-based field or link index
};

struct VIEW_DEF {
  char task_kind = 'O';           // 'O' online, 'B' batch, 'R' browser client
  uint32_t header_flags = 0;
  int32_t main_ref = 0;           // 0: no main data source
  FM_OPEN_FILE* main_table = nullptr;
  FM_OPEN_FILE* virtual_table = nullptr;  // the definition of the virtual fields' table
  int32_t key = 1;                // fixed key number (1-based, 0 none)
  int32_t key_expr = 0;
  int32_t key_bound = 0;          // highest key an expression may choose
  char main_dir = 'A';
  char second_dir = 'A';
  char cache_letter = 'N';        // 'N' no position cache; 'T' resolved at the load
  char lock_letter = 'N';
  int32_t fetch_guard_expr = 0;
  int32_t fetch_guard_len = 0;    // result length of the fetch-guard expression
  int32_t fetch_expr = 0;
  int32_t position_expr = 0;
  char position_mode = 0;         // 'O', 'F', 'L'
  char sort_allowed = 'N';
  char reposition = 'N';
  int32_t record_range_expr = 0;
  int32_t sql_cond_expr = 0;
  int32_t virtual_arg_word = 0;   // above 0: every virtual field without the argument flag is reset
  std::vector<uint8_t> sql_range;  // the SQL range token stream
  std::vector<VIEW_FIELD> fields;
  std::vector<VIEW_LINK> links;
  std::vector<VIEW_TABLE> tables;
  std::vector<VIEW_STEP> steps;

  bool has_main() const { return main_ref != 0 && main_table != nullptr; }
  bool sql_result() const { return (header_flags & TASK_HDR_SQL_RESULT) != 0; }
  const VIEW_TABLE* table(int32_t ref) const {
    for (const VIEW_TABLE& t : tables)
      if (t.ref == ref) return &t;
    return nullptr;
  }
  bool joins(int32_t link) const {
    const VIEW_LINK& l = links[static_cast<std::size_t>(link)];
    return (l.kind == 'J' || l.kind == 'O') && !l.alone;
  }
};

// d made a new definition, its lists' room kept.
inline void view_def_clear(VIEW_DEF& d) {
  VIEW_DEF fresh;
  fresh.sql_range.swap(d.sql_range);
  fresh.fields.swap(d.fields);
  fresh.links.swap(d.links);
  fresh.tables.swap(d.tables);
  fresh.steps.swap(d.steps);
  fresh.sql_range.clear();
  fresh.fields.clear();
  fresh.links.clear();
  fresh.tables.clear();
  fresh.steps.clear();
  d = std::move(fresh);
}

// The evaluator of a task's expressions.
class VIEW_EVAL {
 public:
  virtual ~VIEW_EVAL() = default;
  // Expression n into out (size bytes, the field's attribute); *is_null
  // its null flag; false when it cannot be evaluated.
  virtual bool value(int32_t n, const FLD_DEF* field, uint8_t* out, int32_t size, int* is_null) = 0;
  virtual int logical(int32_t n) = 0;
  virtual int32_t number(int32_t n) = 0;
  // The query text of n (an SQL condition): n run in query mode, the
  // task's columns as the database's names and every value a literal.
  virtual std::string text(int32_t n) = 0;
  // n is a CndRange call (its first opcode), and one whose condition is false.
  virtual bool is_cndrange(int32_t n) = 0;
  virtual bool cndrange_is_off(int32_t n) = 0;
  // n is nothing but a reference to a field of this task: its 0-based index.
  virtual bool field_ref(int32_t n, int32_t* field) = 0;
  // n gives one value for the whole scan: literals and the operators over
  // them, nothing read from a record, a task or the clock.
  virtual bool fixed(int32_t) { return false; }
};
