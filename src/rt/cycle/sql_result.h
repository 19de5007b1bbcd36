// The result table of a direct-SQL task that scrolls: the rows of the
// statement cursor copied one by one into a temporary table of the output
// database, with the progress after every "TempPopTime" seconds. With a key
// column (an output DBMS that needs a key on every table) the rows are
// numbered from 0 in their order of arrival.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/def/val_buf.h"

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
inline constexpr int32_t SQL_MSG_STOPPED = 111;
inline constexpr int32_t SQL_MSG_TABLE = 112;
inline constexpr int32_t SQL_MSG_TOO_MANY = 151;

class SQL_RESULT_TABLE {
 public:
  ~SQL_RESULT_TABLE();
  SQL_RESULT_TABLE(const SQL_RESULT_TABLE&) = delete;
  SQL_RESULT_TABLE& operator=(const SQL_RESULT_TABLE&) = delete;

  // Copies every row of the statement cursor src (prepared and defined by
  // the caller; opened here, which executes the statement, and closed
  // again) into a new temporary table whose columns are src's fields, plus
  // the key column when key is set. 0 with *out, or a message number
  // (111, 112, 151); on failure no table is left and nothing registered.
  static int32_t copy(FM_OPREC* src, bool key, const SQL_COPY_ENV& env, SQL_RESULT_TABLE** out);

  FM_OPEN_FILE* table() { return &ofr_; }
  const std::string& name() const { return name_; }
  int32_t rows() const { return rows_; }
  bool progress_shown() const { return shown_; }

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
  std::vector<uint8_t> values_, changed_;
  VAL_BUF pos_{};
  std::string name_;
  int32_t rows_ = 0;
  bool shown_ = false;
};
