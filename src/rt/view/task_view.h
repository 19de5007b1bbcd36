// TASK_VIEW: the runtime state of one task instance's data view: its
// cursors (main, second, virtual, one per link, the join cursor and the
// second join cursor), the per-source blocks MAIN_VIEW and LINK_VIEW, the
// link-active bytes, the positions, the range records of its fields, the
// lock state and the SQL range. The task's runtime record holds one; the
// routines below act on it as the runtime object's view routines act on
// the current task.
//
// Everything belongs to the thread of the task's context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "rt/task/range_pair.h"
#include "rt/view/link_read.h"
#include "rt/view/view_def.h"

struct POS_CACHE;
class RT;
struct SQL_RANGE;

// The view's test injection point (not a services table): a clock and a
// sleep in place of the platform's, for tests. Null: the platform's.
struct VIEW_TEST_POINTS {
  int64_t (*ticks_ms)() = nullptr;
  void (*sleep_ms)(int32_t ms) = nullptr;
};
// Sets the points (copied); returns the previous ones.
VIEW_TEST_POINTS view_test_points_set(const VIEW_TEST_POINTS& points);
// The monotonic clock in milliseconds, and the sleep between two tries of a
// locked record.
int64_t view_ticks_ms();
void view_sleep_ms(int32_t ms);

// What the view asks of the window system: the progress windows of a
// range and of a locate. Waiting: the window system is not built; each
// entry says what happens while it is missing (view_window_services_set
// returns the previous table).
struct VIEW_WINDOW_SERVICES {
  // The range progress: shows the count (opening the window when first);
  // 1 when the user closed the task meanwhile. None: nothing shown, 0.
  int (*range_progress)(int32_t count, int first) = nullptr;
  // Closes the progress window. None: nothing.
  void (*range_progress_close)() = nullptr;
  // The progress of a locate that runs longer than "RangePopTime": shows
  // the count of records read (opening its window when first); 0 when the
  // user closed the task meanwhile, else 1. None: the count as a plain
  // flow-monitor line (the background mode's), 1.
  int (*locate_progress)(int32_t count, int first) = nullptr;
  // Shows the locate's final count and closes its window. None: nothing.
  void (*locate_progress_close)(int32_t count) = nullptr;
};
VIEW_WINDOW_SERVICES view_window_services_set(const VIEW_WINDOW_SERVICES& services);
const VIEW_WINDOW_SERVICES& view_window_services();

// The calling thread's runtime (its context's), null without a context: a
// view's transactions (the task's, and the database-level one around a
// fetch) are its.
RT* view_rt();
// A view's scan or fetch result handed to the running task as its pending
// exit code (RT::exit_code_set: the code, the fetch's own code and the exit
// letter 't', 'f' or 0); nothing while no task runs on the calling thread.
void view_exit_code_pending(int32_t code, int32_t fetch_code, char letter);

// The calling thread's environment (its context's, else the main one) runs
// multi-user ("MultiUser"): views lock the records they read.
int view_multi_user();
// "RangePopTime" of the same environment, in seconds (0: no progress).
int32_t view_range_pop_time();

// The wait before try n (1-based) of a record another user holds: 50 ms,
// doubled at each try, at most 200 ms.
int32_t view_lock_backoff(int32_t n);

// A range value record: the evaluated bounds of one field (memory blocks;
// `to` may be the from block), the task instance's value pair.
using RANGE_VAL = RANGE_PAIR;
void range_val_copy(RANGE_VAL* dst, const RANGE_VAL* src, int32_t size);
void range_val_release(RANGE_VAL* rv);

// A stand-alone cursor over every field of a table (the built-ins that read
// a table), and its release.
struct VIEW_CRSR;
VIEW_CRSR* file_crsr_new(FM_OPEN_FILE* table);
// Changes whenever a cursor of the calling thread's views lays its record
// out or is freed: what was found in a cursor's buffers (and which cursor
// holds a field) stands while it stands.
uint64_t view_layout_serial();
void file_crsr_free(VIEW_CRSR* c);

// A segment entry of the view's lists with the expressions it came from.
struct VIEW_SEG {
  int32_t slot = 0;  // the cursor's field slot
  uint8_t from = 0;  // 0 none, 1 bound, 2 exact
  uint8_t to = 0;
  int32_t task_field = -1;
  int32_t from_expr = 0;
  int32_t to_expr = 0;
};

// One cursor of the view: the data layer's record and what the view keeps
// beside it.
struct VIEW_CRSR {
  FM_OPREC rec{};
  int32_t source = 0;   // 0 main, n link n, -1 virtual
  int second = 0;
  std::vector<int32_t> fields;     // 0-based positions in the source's definition
  std::vector<uint8_t> in_view;    // per field: a task field of the source has it
  std::vector<uint8_t> flags;      // per-field flag bytes
  std::vector<uint8_t> values;     // record buffer (the layout's values length)
  std::vector<uint8_t> status;     // per field: 0 present, 1 null
  std::vector<uint8_t> changed;
  std::vector<VIEW_SEG> bounded, locate, range;
  // The three lists as the data layer reads them (rec.segs, rec.range_from,
  // rec.range_to point into these; lists_commit fills them).
  std::vector<FM_SEG_ITEM> seg_items, from_items, to_items;
  VAL_BUF own_position{};
  char direction = 'A';
  int32_t kind_word = 0;  // 1 for task kinds 'O' and 'R', 2 otherwise
  int32_t fetch_word = 0;
  int32_t control_word = 0;
  char share = 'N';
  int32_t sql_slot = -1;
  int32_t link_reopen = 0;
  uint8_t join_kind = 0;
  int table_open = 0;
  SQL_RANGE* sql_range = nullptr;  // the main cursor's (shared by the others)

  VIEW_CRSR();
  ~VIEW_CRSR();
  VIEW_CRSR(const VIEW_CRSR&) = delete;
  VIEW_CRSR& operator=(const VIEW_CRSR&) = delete;
  uint8_t key() const { return rec.key_index; }
  // The field slot of a 0-based source position, -1 when not carried.
  int32_t slot_of(int32_t position) const;
  uint8_t* value_at(int32_t slot) { return values.data() + rec.slots[slot].offset; }
  // The three lists handed to the data layer (bounded, locate, range), with
  // their value buffers made anew.
  void lists_commit();
  // The record layout over the field list, its record buffer, status bytes
  // and changed flags (every field changed).
  void layout_build();
  // Replaces old by new in the position and in the first of the two bound
  // positions that holds it.
  void position_renew(const VAL_BUF* old_pos, const VAL_BUF* new_pos);
};

// A view's cursor made, and freed: the lists of the thread's last freed
// cursors serve again (their room; every cursor starts as a new one).
VIEW_CRSR* view_crsr_new();
void view_crsr_delete(VIEW_CRSR* c);

struct MAIN_VIEW {
  VIEW_CRSR* main = nullptr;
  int32_t saved_cache = -1;
  VIEW_CRSR* virt = nullptr;
  VIEW_CRSR* second = nullptr;
  int opened = 0;
  int release_on_close = 0;
  VAL_BUF position{};
  VAL_BUF position2{};
  VAL_BUF position3{};
  VAL_BUF saved_position{};
  int fetch_word_ok = 0;
  uint8_t changed = 0;
  uint8_t locked = 0;
};

struct LINK_VIEW {
  VIEW_CRSR* crsr = nullptr;
  int32_t saved_cache = -1;
  VAL_BUF key{};
  VAL_BUF saved_key{};
  int opened = 0;
  int release_on_close = 0;
  int fetch_word_ok = 0;
  uint8_t lock_on_saved = 0;
  uint8_t changed = 0;
  uint8_t lock_held = 0;
  uint8_t lock_failed = 0;  // the last read asked for the lock and was refused
  uint8_t fetched = 0;
  uint8_t range_fields = 0;
};

// A snapshot of the view's state around a nested operation.
struct VIEW_SNAPSHOT {
  uint8_t lock_mode = 0;
  uint8_t lock_restore = 0;
  VAL_BUF position{};
  VAL_BUF main_position{};
  uint8_t main_locked = 0;
  uint8_t main_changed = 0;
  struct LINK {
    uint8_t lock_held = 0;
    uint8_t changed = 0;
    VAL_BUF key{};
    VAL_BUF saved_key{};
  };
  std::vector<LINK> links;
  std::vector<uint8_t> link_active;
};

// Fetch and computation results.
enum : int32_t { VIEW_SKIP = -2, VIEW_LOCKED = 1, VIEW_GONE = 47, VIEW_END = 60, VIEW_ABORT = 10001, VIEW_EXIT = 10003 };

struct TASK_VIEW {
  const VIEW_DEF* def = nullptr;
  VIEW_EVAL* eval = nullptr;
  FM_CTX* fm = nullptr;
  char trans_letter = 'O';        // 'P', 'D', 'N', 'O' matter
  char mode = 'M';                // the task's mode letter ('C' create)
  char third_exit = 0;            // the runtime's third exit letter ('I' ignore locks)
  char exit_mode = 0;             // the runtime's exit mode letter ('h' hold)
  char section_kind = 0;          // the running handler section's kind ('T' task level)
  int events_during_batch = 0;
  int32_t call_arg_count = 0;     // arguments of the task's call

  MAIN_VIEW* main = nullptr;
  std::vector<LINK_VIEW> links;   // empty until prepared
  std::vector<uint8_t> link_active;
  std::vector<uint8_t> link_active_saved;
  int32_t key = 0;                // 1-based key of the main source
  int32_t view_key_count = 0;
  int32_t prepared_join = 0;
  int join_defined = 0;
  VIEW_CRSR* join = nullptr;
  VIEW_CRSR* join2 = nullptr;
  int32_t join_count = 0;         // members joined (0: not joined)
  int32_t join_lock_word = 0;     // the database executes the join
  int32_t join_extras = 0;
  int reprepare = 0;
  std::vector<FM_JOIN_MEMBER> join_members;
  std::vector<std::vector<FM_JOIN_LINK>> join_links;  // per member
  int32_t fetch_value = 0;

  int lock_mode = 0;
  int lock_restore = 0;
  int lock_hold = 0;
  int main_locked = 0;
  int lock_pending = 0;
  int range_fetch = 0;
  int position_used = 0;
  int position_pending = 0;
  int refresh = 0;
  int position_word = 0;
  // The joined links are read by themselves while set: a record read again
  // through the join finds its members at their last positions, not the
  // ones its main record names.
  int links_by_themselves = 0;

  VAL_BUF position{};             // the task's current position
  VAL_BUF saved_position{};
  std::vector<RANGE_VAL> ranges;   // per task field: the evaluated range
  std::vector<RANGE_VAL> ranges2;  // per task field: the links' virtual criteria
  POS_CACHE* pos_cache = nullptr;  // not owned

  LINK_READ_STATE link_reads;     // the link reads' words and success fields
  int32_t exit_code = 0;          // the pending exit code the scan records
  char exit_letter = 0;
  int32_t range_skipped = 0;      // records skipped by the last scan

  // The room a released view's range lists left (their capacity; empty),
  // taken by the next view made with it.
  struct RANGES_ROOM {
    std::vector<RANGE_VAL> ranges, ranges2;
  };
  TASK_VIEW(const VIEW_DEF* d, VIEW_EVAL* e, FM_CTX* f, RANGES_ROOM* room = nullptr);
  ~TASK_VIEW();
  // The range lists released and emptied into room (the view keeps none).
  void ranges_room_give(RANGES_ROOM& room);
  TASK_VIEW(const TASK_VIEW&) = delete;
  TASK_VIEW& operator=(const TASK_VIEW&) = delete;

  // ---- cursor preparation ----
  void view_cursors_prepare(char reuse_letter);
  int crsr_build(VIEW_CRSR** slot, int32_t n, FM_OPEN_FILE* table, int second);
  int link_key_check(int32_t link, int32_t* out_word);
  int view_fetch_word_ok() const;
  int locate_crsr_needed() const;
  int32_t view_field_count(int32_t n, char kind) const;
  void crsr_mark_view_fields(VIEW_CRSR* c, int32_t n);
  void view_cache_words_set(int flag);
  int32_t link_cache_word_set(int32_t ref, int32_t current) const;

  // ---- opening, defining and releasing ----
  int view_open(int reopen);
  void view_segs_build(int join_only);
  void crsr_segs_add(VIEW_CRSR* c, int32_t field, int32_t slot, int32_t source, int join);
  void view_crsrs_define();
  void view_crsrs_undefine();
  void view_crsrs_release(char letter);
  // True while a cursor stays opened after a release with another letter
  // than 'n' (a retained runtime record's cursors).
  bool cursors_kept() const;
  // Takes the cursors of a retained view (main and link blocks, link-active
  // bytes, the join) into this new view of the same definition; from keeps
  // none and its end releases nothing. Every other member of this view
  // starts as a new view's.
  void cursors_take(TASK_VIEW& from);
  bool quiet = false;  // its end releases nothing (its cursors were taken)
  void crsr_free(VIEW_CRSR** slot, int close, int join);
  // Both join cursors freed, the join closed with the data layer. release:
  // their definitions are released first ('e'); a view re-opened in place
  // still holds them (at a task start the task close has released them).
  void join_crsrs_free(int release);
  int view_has_locate() const;

  // ---- join cursor ----
  void join_crsr_prepare(VIEW_CRSR** slot, int second);
  void join_crsr_reprepare(VIEW_CRSR** slot, int second);
  int join_links_changed() const;
  int join_cond_field_ok(int32_t field) const;
  // The link field's locate is one value for the whole scan (not a join
  // condition): a criterion of its link's member in the joined statement.
  int join_crit_field_ok(int32_t field) const;
  // The bounds of each joined link's record for the next open of the
  // joined statement: its criteria evaluated, every other entry (a join
  // condition) without a limit.
  void join_crits_eval();
  // join_cond_field_ok kept per field while a scan runs (each record of a
  // joined view asks it); forgotten when a scan opens or the cursors are
  // made anew.
  int join_cond_field_kept(int32_t field) const;
  mutable std::vector<int8_t> join_cond_ok_;
  // Per link, whether a field of it has a criterion that joined_criteria_met
  // tests (-1 not yet known); forgotten with join_cond_ok_.
  std::vector<int8_t> join_crit_;
  int32_t join_member_pos(int32_t field) const;
  int32_t join_col_of_field(int32_t field) const;
  int view_is_joined() const { return join_count > 0 && (join_lock_word || lock_mode == 0) ? 1 : 0; }
  int32_t join_alias(char* out, int32_t field, int pass) const;
  bool link_joins(int32_t link) const;

  // ---- SQL range ----
  void sql_range_build(VIEW_CRSR* c);
  void sql_cond_add(VIEW_CRSR* c);
  // The main cursor's range record made anew from the values as they stand
  // (with the record condition where the database takes it), shared with
  // the second cursor and the join cursors. A direct-SQL result keeps its
  // statement's.
  void sql_range_renew();

  // ---- entered ranges ----
  // The ranges a user entered (per task field; a pair without bounds is
  // none): at each open of a scan each narrows its field's own range; a
  // column of the main source without one gets a bound of its cursor when
  // the cursors are made anew (view_reopen). entered_key: the key the entry chose (1-based, 0 none), -1 the
  // definition's.
  std::vector<RANGE_VAL> entered;
  int32_t entered_key = -1;
  void view_entered_range_set(int32_t field, const RANGE_VAL* range);
  void view_entered_ranges_clear();
  // The entered pair of field f; null when none.
  const RANGE_VAL* entered_range(int32_t f) const;
  // The view's cursors made anew over the entered ranges and key: released,
  // prepared, opened and defined. positioned: the task's position is kept.
  // 1 opened, 0 failed (the cursors released).
  int view_reopen(int positioned);
  // Keys first .. first + count - 1 (1-based, built at run time) dropped
  // from the view's keys: the ones after them move down, and an entered
  // key among them gives way to the definition's.
  void view_keys_drop(int32_t first, int32_t count);
  int32_t open_code = 0;  // the data layer's code of the last open that failed
  const DSRC_DEF* open_failed = nullptr;  // the data source of that open (the main one for a join)

  // ---- range ----
  int field_in_range(int32_t field, const RANGE_VAL& range, const DSRC_DEF* source);
  int32_t link_range_open(int32_t link);
  int link_virtual_in_range(int32_t link);
  // A joined link's record meets the criteria that are not join conditions.
  int joined_criteria_met(int32_t link);
  int link_range_check(int32_t link);
  void view_ranges_eval();
  // The locate values of a locate, one record per field (its blocks not
  // the caller's): for a field of the main level, the pair of the task's
  // locate table (`table`, `count` pairs; null none) where it has a bound
  // (a link's field is left to its link's read); else, for a column of the main
  // source, the entry of the locate cursor's locate list (the second
  // cursor's: its locate expressions evaluated into the list's value
  // arrays); else, for a field of the main level, its locate expressions
  // (evaluated into locate_own). False when no bound limits.
  bool locate_values(const RANGE_VAL* table, int32_t count, std::vector<RANGE_VAL>& out);
  std::vector<RANGE_VAL> locate_own;

  // ---- locate through the key ----
  // The index of the real task field of main-source column `column`
  // (0-based position in the definition), -1 none.
  int32_t field_index_of_column(int32_t column) const;
  // The locate values put onto the current key's segments of the main
  // cursor: from the first segment on, each whose task field has a bound
  // (not a blob) bounds the cursor (its from and to values; a side that is
  // off or null does not limit), up to the first segment without one. The
  // cursor is opened again over its bounded list with those entries after
  // its own, kept in locate_kept until locate_key_bounds_clear; a view
  // read through its join has them on the join leader (the join defined
  // again). 1 when a segment received a bound; 0 when none did (nothing
  // changed), for a direct-SQL result, or when the cursor cannot be opened
  // again.
  int locate_key_bounds(const std::vector<RANGE_VAL>& values);
  // The cursor back on its own bounded list (opened again).
  void locate_key_bounds_clear();
  std::vector<VIEW_SEG> locate_kept;
  int locate_bounded = 0;  // 1 the main cursor bounded, 2 the join leader
  // A cursor that reads the main source made anew over its lists as they
  // stand: its definition released, its table closed, opened and defined
  // again (the join leader: the joined view closed and defined again), on
  // the main view's position. 0 or the data layer's code.
  int32_t crsr_reopen(VIEW_CRSR* c);

  // ---- positioning, open, close, locks, snapshots ----
  int32_t view_open_at(int lock, int backward, const VAL_BUF* start);
  void view_cursor_close();
  void view_lock_mode_set(int flag);
  void view_locks_release(int a, int decide, int b);
  void link_locks_release();
  void link_lock_release(LINK_VIEW& lv, int flag);
  void view_opt_set(uint8_t option, bool on);
  VIEW_SNAPSHOT* view_state_save();
  // The same into a snapshot made before (its buffers reused).
  void view_state_save_into(VIEW_SNAPSHOT* snap);
  void view_state_restore(VIEW_SNAPSHOT* snap, int reposition, int free);
  static void view_state_free(VIEW_SNAPSHOT* snap);

  // ---- scan and fetch ----
  int view_scan_run();
  // reread false (with again): the record in the buffers stands as read
  // (no write may have touched it since); only its computation runs.
  int32_t record_fetch_step(int again, int compute, bool reread = true);
  int record_refetch(int compute, bool reread = true);
  int32_t record_reposition(int fetch);

  // ---- record computation ----
  int32_t record_compute(int check);
  void field_init_eval(int32_t field);
  void link_conditions_eval(int start);
  // The link's condition as it stands: true without one, false for the value No.
  bool link_cond_holds(int32_t link);
  void fields_reset(int32_t source, char kind);
  void virtual_fields_reset() { fields_reset(-1, 'V'); }
  void link_fields_reset(int32_t link);
  // The initial values of the link's fields of that kind evaluated again ('*' every kind).
  void link_fields_init(int32_t link, char kind);
  void field_default_set(int32_t field);
  void record_reset();
  // The field's value and status byte in its cursor's record buffer.
  uint8_t* field_value(int32_t field, uint8_t** status);
  const FLD_DEF* field_def(int32_t field) const;
  int32_t seg_index_bounded(const VIEW_CRSR* c, int32_t slot) const;
  int32_t seg_index_locate(const VIEW_CRSR* c, int32_t slot) const;
  int32_t seg_index_range(const VIEW_CRSR* c, int32_t slot) const;
  // The values of key k's segments (0-based key of the table of source
  // `source`: 0 the main, n link n) kept (the other keys' kept values
  // stay), every key of the main source's (the kept values of every source
  // dropped first), and whether the record left key k's kept values since
  // (null state or attribute compare; 0 for a key not kept).
  void key_save(int32_t k, int32_t source = 0);
  void keys_save();
  int key_changed(int32_t k, int32_t source = 0);
  // A segment of key k of the source's table is one of the source's task fields.
  bool key_has_field(int32_t k, int32_t source = 0) const;
  struct KEY_SAVED {
    int32_t source = 0;
    int32_t key = -1;
    std::vector<std::vector<uint8_t>> values;  // per segment: status byte, then the value
  };
  std::vector<KEY_SAVED> keys_saved;

  // ---- cursor questions, option sets, saved segment lists, record images ----
  int view_has_locking_cursor() const;
  int view_any_interface_a() const;
  int view_any_interface_b() const;
  MASK view_opts2_get() const;
  void view_opts2_set(const MASK& mask);
  void locate_segs_save();
  int locate_segs_restore();
  // The record buffer's copy with its BLOB fields (at blob_offsets, in
  // ascending order) copied as BLOBs when blobs is set.
  static void record_image_copy(const uint8_t* src, uint8_t* dst, int32_t length,
                                const std::vector<int32_t>& blob_offsets, int blobs);
  static void record_blobs_free(uint8_t* buffer, const std::vector<int32_t>& blob_offsets);
  std::vector<VIEW_SEG> saved_bounded, saved_locate;

  // ---- position renewal ----
  void position_renew(const VAL_BUF* old_pos, const VAL_BUF* new_pos, const FM_OPEN_FILE* table);
  void position_invalidate(const VAL_BUF* pos, const FM_OPEN_FILE* table);

  // Records the pending exit code (the view's and the runtime's).
  void exit_code_record(int32_t code, int32_t fetch_code, char letter);
  // The cursor that serves the main source's reads.
  VIEW_CRSR* serving() const {
    if (view_is_joined() && join) return join;
    return main ? main->main : nullptr;
  }
  void trace(const char* fmt, ...) const;
  const VIEW_FIELD& field(int32_t f) const { return def->fields[static_cast<std::size_t>(f)]; }
  const VIEW_LINK& link(int32_t l) const { return def->links[static_cast<std::size_t>(l)]; }
  int32_t link_count() const { return static_cast<int32_t>(def->links.size()); }
  int32_t field_count() const { return static_cast<int32_t>(def->fields.size()); }
  // The data-source definition of source n (-1 the virtual table).
  DSRC_DEF* source_def(int32_t n) const;
  FM_OPEN_FILE* source_table(int32_t n) const;
};
