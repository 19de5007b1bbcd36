// SQL_RANGE: the SQL condition of a view's main cursor, built from the
// task's compiled token stream when the view opens. The text holds one
// placeholder byte (value 1) per parameter; every parameter's value is
// handed to the database as a bound value, never written into the text.
// The data view's SQL condition expression is application code and is
// ANDed to the text as the application wrote it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm/def/oprec.h"
#include "props/field/fld_def.h"

// Token types of the stream (numbers 16-bit big-endian).
enum : uint8_t {
  SQL_TOK_PARAM = 1,   // flags, level (2), field (2): a field's value as a parameter
  SQL_TOK_COLUMN = 2,  // field (2): the column of a field of this task
  SQL_TOK_TEXT = 3,    // length (2), text
};
inline constexpr char SQL_PARAM_MARK = 1;

// One parameter's place in the buffer.
struct SQL_RANGE_SLOT {
  int32_t offset = 0;  // in the parameter buffer
  int32_t length = 0;
  int32_t word3 = 0;
  int32_t word4 = 0;
};

struct SQL_RANGE {
  std::string text;
  std::vector<FLD_DEF> fields;   // the parameters' field records (owned copies)
  std::vector<SQL_RANGE_SLOT> slots;
  std::vector<uint8_t> nulls;    // per parameter: 1 null
  std::vector<uint8_t> no_quote; // per parameter: a "No quote" value that reads as a number
  std::vector<uint8_t> buffer;   // the values back to back (internal form)
  int cond_flag = 0;
  // The condition as the data layer binds it (sql_range_bind): each value
  // in stored form, a null one as no value (the statement reads NULL).
  FM_SQL_COND cond{};
  std::vector<std::vector<uint8_t>> stored;
  std::vector<const FLD_DEF*> cond_fields;
  std::vector<const uint8_t*> cond_values;

  SQL_RANGE() = default;
  ~SQL_RANGE();
  SQL_RANGE(const SQL_RANGE&) = delete;
  SQL_RANGE& operator=(const SQL_RANGE&) = delete;
  int32_t param_count() const { return static_cast<int32_t>(slots.size()); }
  const uint8_t* value(int32_t i) const { return buffer.data() + slots[static_cast<std::size_t>(i)].offset; }
};

// The value of field `field` (0-based) of the task `level` levels up as
// the SQL range reads it: its record, value and null flag; its column name
// (the database name, else "FLD%d" on DBMS 16) and the alias of its join
// member (empty when the view is not joined).
class SQL_RANGE_FIELDS {
 public:
  virtual ~SQL_RANGE_FIELDS() = default;
  // *source_dbms: the DBMS of the field's table, -1 for a virtual field.
  virtual bool param(int32_t level, int32_t field, const FLD_DEF** def, const uint8_t** value, int* is_null,
                     int32_t* source_dbms) = 0;
  virtual std::string column(int32_t field) = 0;
  // The main source's DBMS; a parameter of another DBMS (or a virtual one)
  // takes the storage that DBMS chooses for it.
  virtual int32_t main_dbms() { return -1; }
  // The environment keeps a field's storage when it has one.
  virtual bool keep_storage() { return false; }
};

// Builds the range from a token stream; null when the stream yields no
// range (nothing but placeholders and blanks over blank values). A damaged
// stream (a token running past the end, an unknown type) yields null too.
SQL_RANGE* sql_range_from_tokens(const uint8_t* stream, int32_t length, SQL_RANGE_FIELDS& fields);
// Fills the range's data-layer condition from its text and values.
void sql_range_bind(SQL_RANGE* range);
// Appends a condition text: "(" old ") AND (" cond ")", or cond alone.
void sql_range_cond_add(SQL_RANGE* range, const std::string& cond);
// The text with each placeholder replaced by mark(i) (0-based).
template <class MARK>
std::string sql_range_text(const SQL_RANGE& r, MARK&& mark) {
  std::string out;
  int32_t i = 0;
  for (char c : r.text) {
    if (c == SQL_PARAM_MARK)
      out += mark(i++);
    else
      out += c;
  }
  return out;
}
