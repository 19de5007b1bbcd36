// The result set of a direct-SQL task whose statement has result columns.
// A batch task reads the statement's rows straight from the statement
// cursor; a task that scrolls (online or browser client) reads them from a
// temporary table of the output database into which the statement cursor's
// rows were copied one by one, with the progress after every "TempPopTime"
// seconds. With a key column (an output DBMS that needs a key on every
// table) the rows are numbered from 0 in their order of arrival.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/def/val_buf.h"
#include "rt/cycle/sql_args.h"

class FM_CTX;
class TEMP_TABLES;

struct SQL_COPY_ENV {
  FM_CTX* fm = nullptr;            // the data-layer context
  std::string database;            // the output database
  int32_t pop_time = 0;            // "TempPopTime" in seconds (0: no progress)
  TEMP_TABLES* tables = nullptr;   // the context's temporary tables
  int64_t (*ticks_ms)() = nullptr; // a monotonic clock; none: the platform's
  // The progress (rows copied, first call); 1 when the user stopped the
  // copy. None: never stopped.
  int (*progress)(void* arg, int32_t rows, int first) = nullptr;
  void* progress_arg = nullptr;
};

// Message numbers of the copy.
inline constexpr int32_t SQL_MSG_NO_DATABASE = 45;
inline constexpr int32_t SQL_MSG_STOPPED = 111;
inline constexpr int32_t SQL_MSG_TABLE = 112;
inline constexpr int32_t SQL_MSG_NO_TEXT = 114;
inline constexpr int32_t SQL_MSG_EXPRESSION = 115;
inline constexpr int32_t SQL_MSG_LEVEL = 116;
inline constexpr int32_t SQL_MSG_LIMITS = 117;
inline constexpr int32_t SQL_MSG_TOO_MANY = 151;
inline constexpr int32_t SQL_MSG_DB_ERROR = 209;  // the database's own text follows
inline constexpr int32_t SQL_MSG_NONE = 99;  // failed; the data layer's error report stands

class SQL_RESULT_TABLE {
 public:
  ~SQL_RESULT_TABLE();
  SQL_RESULT_TABLE(const SQL_RESULT_TABLE&) = delete;
  SQL_RESULT_TABLE& operator=(const SQL_RESULT_TABLE&) = delete;

  // Copies every row of the statement cursor src (prepared and defined by
  // the caller; opened here, which executes the statement, and closed
  // again) into a new temporary table whose columns are src's fields (their
  // storage chosen for the output DBMS), plus the key column when key is
  // set; a NULL column (src's NULL flags) stays NULL. 0 with *out, or a
  // message number (111, 112, 117 a column the output DBMS cannot hold,
  // 151); on failure no table is left and nothing registered.
  static int32_t copy(FM_OPREC* src, bool key, const SQL_COPY_ENV& env, SQL_RESULT_TABLE** out);

  FM_OPEN_FILE* table() { return &ofr_; }
  const std::string& name() const { return name_; }
  int32_t rows() const { return rows_; }
  bool progress_shown() const { return shown_; }

  // The rows of the table replaced by every row of the statement cursor
  // src (prepared and defined by the caller; opened here and closed again),
  // numbered from 0 again with a key column; the table, its name and its
  // open-file record stay. 0, or 112 (the old rows could not go, or a row
  // could not be written) or 111 (the copy was stopped): the table then
  // holds the rows copied so far.
  int32_t refill(FM_OPREC* src);

  // Drops the table and frees its name (the result's close).
  static void free(SQL_RESULT_TABLE* t);

 private:
  SQL_RESULT_TABLE() = default;
  int32_t build(const FM_OPREC* src, bool key);
  int32_t fill(FM_OPREC* src);
  void drop();

  SQL_COPY_ENV env_;
  bool key_ = false;
  DSRC_DEF def_{};
  bool def_built_ = false;
  FM_OPEN_FILE ofr_{};
  FM_OPREC rec_{};
  bool rec_built_ = false;
  bool defined_ = false;
  std::vector<int32_t> fields_;
  std::vector<uint8_t> values_, changed_, nulls_;
  VAL_BUF pos_{};
  std::string name_;
  int32_t rows_ = 0;
  bool shown_ = false;
};

// ---- the result set ----

// A result column: the task's field it fills and its argument entry (a
// column names a field of this task: level 0, no expression).
struct SQL_RESULT_COLUMN {
  const FLD_DEF* field = nullptr;
  int32_t level = 0;
  int32_t expression = 0;
};

struct SQL_RESULT_SPEC {
  std::string database;            // the statement's database
  std::string output;              // the output database; empty or unknown: the statement's
  char task_kind = 'B';            // 'B' batch; 'O' online and 'R' browser client read a result table
  const SQL_TEXT* text = nullptr;  // the final text and its parameters; null: it could not be built
  std::vector<SQL_RESULT_COLUMN> columns;
  // A statement the database refuses goes through the data layer's error
  // policy (its message and the task's exit code); else the error is kept.
  bool policy = false;
};

// The statement's parameters as the statement cursor binds them: per
// parameter a field record of its SQL type and its value in stored form
// for the statement's DBMS (a null value binds NULL).
struct SQL_PARAM_REC {
  ~SQL_PARAM_REC();
  int32_t count = 0;
  std::unique_ptr<FLD_DEF[]> fields;
  std::vector<std::vector<uint8_t>> stored;
  std::vector<std::string> blobs;  // a BLOB parameter's bytes, which its descriptor points at
  std::vector<const FLD_DEF*> field_ptrs;
  std::vector<const uint8_t*> value_ptrs;
  FM_SQL_COND cond{};
};
// Builds the parameter record of a statement's parameters for DBMS dbms:
// alpha as a text of its length, a logical as the integer 0 or 1, a whole
// number of 32 bits as an integer, any other number as the DBMS's exact
// decimal of 10 whole digits and 8 decimals where it holds one that wide,
// else as an 8-byte float, and a BLOB as its bytes.
void sql_params_build(const std::vector<SQL_PARAM>& params, int32_t dbms, SQL_PARAM_REC& out);

class SQL_RESULT {
 public:
  ~SQL_RESULT();
  SQL_RESULT(const SQL_RESULT&) = delete;
  SQL_RESULT& operator=(const SQL_RESULT&) = delete;

  // Builds the statement cursor (a result definition of the statement's
  // database, one field per result column, a copy of the column's field)
  // and the task's main cursor over the result. 0 with *out, or a message
  // number: 45 the statement's database is unknown, 114 no text, 115 and
  // 116 a column that is an expression or of another task level, 99 a
  // statement the database refuses (the data layer's error stands), and
  // for a task that scrolls those of SQL_RESULT_TABLE::copy. On
  // failure nothing is left open and no table remains. env.database is
  // replaced by the output database.
  static int32_t open(const SQL_RESULT_SPEC& spec, const SQL_COPY_ENV& env, SQL_RESULT** out);
  // Closes the main cursor, drops a result table and frees the result.
  static void close(SQL_RESULT* r);

  // The task's main cursor, open for record access and defined: for a
  // batch task the statement cursor (each cursor open runs the statement
  // again with its parameters), else the table cursor over the result
  // table in its key order (the rows' order of arrival). Its NULL flags:
  // nulls().
  FM_OPREC* view();
  const uint8_t* nulls() const;
  // The result table of a task that scrolls; null for a batch task.
  SQL_RESULT_TABLE* table() { return table_; }

  // What a task's view reads the result through: the open-file record of
  // the result definition (a batch task's statement, with its text and
  // parameters, the statement cursor binding them at each open) or of the
  // result table, open as a data file; keyed when the table has its key
  // column.
  FM_OPEN_FILE* file();
  const char* const* statement_text() const { return main_ ? nullptr : &text_ptr_; }
  const FM_SQL_COND* statement_params() const;
  bool keyed() const { return key_; }
  // Closes the result's own cursor once the view reads through its own
  // (the definition, the table and its data file stay).
  void cursor_release();
  // A task that scrolls reads its statement again (the view's refresh):
  // the statement run with text (its arguments as they stand now) and its
  // rows copied into the result table in place of the old ones
  // (SQL_RESULT_TABLE::refill). 0, or 114 without a text, 99 a statement
  // the database refuses (the table keeps its rows), 111 or 112.
  int32_t rerun(const SQL_TEXT* text);

 private:
  SQL_RESULT() = default;
  struct CURSOR;
  int32_t build(const SQL_RESULT_SPEC& spec, const SQL_COPY_ENV& env);
  // The statement cursor A over the text: 0, or 99 when the database
  // refuses it.
  int32_t statement_open(const SQL_TEXT& text);

  FM_CTX* fm_ = nullptr;
  // What the statement cursor is made of: the statement's database, its
  // DBMS, the result columns' fields (the task's, which outlive the
  // result) and the error policy of its open.
  std::string database_;
  uint8_t dbms_ = 0;
  std::vector<const FLD_DEF*> columns_;
  bool policy_ = false;
  std::unique_ptr<SQL_PARAM_REC> params_;
  std::string text_;
  const char* text_ptr_ = nullptr;
  std::unique_ptr<CURSOR> statement_;  // A
  std::unique_ptr<CURSOR> main_;       // B: over the result table
  SQL_RESULT_TABLE* table_ = nullptr;
  bool key_ = false;
};
