// The table sort of a task's view: a temporary table in the temporary
// database with one row per record of the view (the record's position and
// the values of the sort fields) and an index on the sort fields. The view
// is then read through it: each read takes the next row of the table and
// reads the main record again at its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/def/val_buf.h"
#include "rt/task/range_pair.h"

class FM_CTX;
class TEMP_TABLES;
struct TASK_VIEW;

// A segment of the sort list: the task field (0-based), how many of its
// bytes take part (alpha fields: its leading characters; 0 the whole
// field) and its flags (SORT_DESCENDING).
struct SORT_SEG {
  int32_t field = 0;
  uint8_t size = 0;
  uint8_t flags = 0;
};
inline constexpr uint8_t SORT_DESCENDING = 0x01;

// What a sort needs around it.
struct SORT_ENV {
  FM_CTX* fm = nullptr;              // the data layer context of the temporary database
  std::string database;              // "TempDatabase"
  int32_t pop_time = 0;              // "TempPopTime" in seconds (0: no progress)
  TEMP_TABLES* tables = nullptr;     // the context's temporary tables
  int64_t (*ticks_ms)() = nullptr;   // a monotonic clock; none: the platform's
  // The progress after each "TempPopTime" (count, first call); 1 when the
  // user stopped the copy. None: never stopped.
  int (*progress)(void* arg, int32_t count, int first) = nullptr;
  void* progress_arg = nullptr;
};

// Results of sort_table_run besides 0 and the data layer's codes.
inline constexpr int32_t SORT_STOPPED = -3;  // the user stopped the copy (message 111)
inline constexpr int32_t SORT_NO_TABLE = -4; // no sort table can be made (message 112)

class SORT_TABLE {
 public:
  ~SORT_TABLE();
  SORT_TABLE(const SORT_TABLE&) = delete;
  SORT_TABLE& operator=(const SORT_TABLE&) = delete;

  // Builds, creates and fills the sort table of the view's records (the
  // view open and defined); on success *out holds the sort. On any failure
  // nothing is left: the table is closed and dropped and its name freed.
  static int32_t run(TASK_VIEW& v, const std::vector<SORT_SEG>& segs, const SORT_ENV& env, SORT_TABLE** out);

  // Starts a read of the view in the sort's order: 0 or a data-layer code.
  int32_t open(TASK_VIEW& v);
  // Starts a read in the sort's order (backward: towards its start) at the
  // row of the record at start, that record first; a null start reads from
  // the edge of the direction. A record without a row reads nothing. 0 or
  // a data-layer code.
  int32_t open_at(TASK_VIEW& v, int backward, const VAL_BUF* start);
  // The next record: 1 when the view holds it (its main record read again
  // at the row's position), 0 at the end or on failure (the code in
  // last_code()). Rows whose record is gone are passed over.
  int next(TASK_VIEW& v);
  void close(TASK_VIEW& v);
  int32_t last_code() const { return last_; }

  const std::string& name() const { return name_; }
  // The position of the record the read through the sort stands on.
  const VAL_BUF& position() const { return rec_pos_; }
  int32_t rows() const { return rows_; }
  bool progress_shown() const { return shown_; }

  // Finds the row of the record at position (the record as it was before
  // its write): 1 found, its values in the locate cursor; *count the
  // columns whose row values differ from the current record's (the
  // position counts when the record moved; flag: every column). For m 'u'
  // a row that nothing changed is not looked for (0).
  int row_locate(TASK_VIEW& v, const VAL_BUF* position, int32_t* count, char m, int flag);
  // Keeps the row of the record at position in step with its write (m 'u'
  // update, 'd' delete, 'i' insert; flag: every column written): 0, or the
  // data layer's code of the row's write.
  int32_t row_write(TASK_VIEW& v, char m, const VAL_BUF* position, int flag);

  // A locate through the sort: the sort cursor bounded by the locate values
  // (one per task field) on the first sort segment whose field has a bound
  // (a side off or null does not limit; an alpha segment of n characters
  // by their first n), its table opened again. 1 bounded; 0 when no
  // segment has one (nothing changed) or the cursor cannot be opened again.
  int locate_bound(TASK_VIEW& v, const std::vector<RANGE_PAIR>& values);
  // The sort cursor without those bounds again (opened again).
  void locate_bound_clear();

  // Closes and drops the table, frees its name (the task end).
  static void free(SORT_TABLE* s);

 private:
  SORT_TABLE() = default;
  int32_t build(TASK_VIEW& v, const std::vector<SORT_SEG>& segs);
  int32_t fill(TASK_VIEW& v);
  // The row of the current record into values (laid out as rec_ and loc_).
  void row_build(TASK_VIEW& v, uint8_t* values);
  void seq_put(uint8_t* values, int32_t seq) const;
  int32_t locate_prepare();
  // The sort cursor made anew over its segment list (read stopped,
  // definition released, table closed, opened and defined again).
  int32_t reopen();
  void drop();

  SORT_ENV env_;
  std::vector<SORT_SEG> segs_;
  DSRC_DEF def_{};
  bool def_built_ = false;
  FM_OPEN_FILE ofr_{};
  FM_OPREC rec_{};
  bool rec_built_ = false;
  bool defined_ = false;
  bool opened_ = false;
  bool empty_ = false;  // the read's start record has no row
  bool bounded_ = false;  // a locate bounds the sort cursor
  std::vector<int32_t> fields_;
  std::vector<uint8_t> values_;
  std::vector<uint8_t> changed_;
  VAL_BUF rec_pos_{};
  // The locate cursor: every column, bounded on the position column; it
  // finds, updates, deletes and inserts single rows.
  FM_OPREC loc_{};
  bool loc_built_ = false;
  bool loc_defined_ = false;
  std::vector<uint8_t> loc_values_;
  std::vector<uint8_t> loc_changed_;
  std::vector<uint8_t> row_;
  VAL_BUF loc_pos_{};
  uint32_t pos_size_ = 0;
  std::string name_;
  int32_t rows_ = 0;
  int32_t last_ = 0;
  bool shown_ = false;
};
