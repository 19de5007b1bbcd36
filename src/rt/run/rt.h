// RT, the task runtime object of one context. It is embedded in the
// context's GCTX (rt/run/gctx.h) and keeps a pointer back to it. It starts
// the main application in the context (init) and ends every application
// again (term), calls and runs tasks (task_call, task_run), keeps the
// pending exit code and the exit letters of the running task
// (rt/ops/exit_code.cpp), the per-application file tables and the small
// services around them. Everything here runs on the thread that owns the
// context; exit_request alone is called from other threads.
//
// The record kinds of layers not built into this folder (the runtime event
// being dispatched, the transaction registry, the screen snapshot stack,
// the profiler table) are held through pointers that those layers fill
// as the context is made (rt_ctx_members_make, rt/run_table.h). The
// runtime's road from the start-up and the layers above (init, term, the
// applications' start and end, the emergency close) is defined at the top
// of the runtime (rt/rt_start.cpp), the task call and run too
// (rt/task_call.cpp, rt/task_run.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text/mstring.h"
#include "fm/cycle/db_err.h"
#include "props/pack/prop_values.h"
#include "repository/task/task_resident.h"
#include "settings/ctx_member.h"

class GCTX;
struct CALL_ARGS;
struct DSRC_DEF;
struct FIELD_RT;
struct RT_EVENT;
struct TRANS_REG;
struct RT_TRANS_REC;
struct FM_OPREC;
struct TASK_DEF;
struct RT_TASK;
struct EVENT_REC;

// Task-call results.
inline constexpr int32_t TASK_CALL_OK = 0;
inline constexpr int32_t TASK_CALL_END = 1;
inline constexpr int32_t TASK_CALL_OPEN = 2;
inline constexpr int32_t TASK_CALL_FAILED = 3;

// Call modes.
inline constexpr int32_t CALL_RUN = 0;           // call and run to the end
inline constexpr int32_t CALL_IN_PLACE = 1;      // 1, 2: run at the current level
inline constexpr int32_t CALL_IN_PLACE2 = 2;
inline constexpr int32_t CALL_RESIDENT = 3;      // start a resident subtask
inline constexpr int32_t CALL_REENTER = 4;       // re-enter an open task
inline constexpr int32_t CALL_RESUME = 5;        // resume; end unless the run returns 2
inline constexpr int32_t CALL_RESUME_END = 6;    // resume and end
inline constexpr int32_t CALL_REENTER_EVENT = 7; // re-enter (internal events)

// Task-tree levels allowed open below a further call, and the limit of the
// callers' chain.
inline constexpr int32_t TASK_CALL_MAX_DEPTH = 256;
inline constexpr int32_t TASK_CALL_MAX_NESTING = 304;

// Per-application file tables: one per application index.
inline constexpr int32_t RT_APP_SLOTS = 200;
inline constexpr int32_t RT_FILE_TABLE_SPARE = 25;

// Entry n (1-based data-file number) of an application's file table.
struct RT_FILE_ENTRY {
  int32_t app = 0;
  DSRC_DEF* def = nullptr;  // in the application's files repository
  void* open = nullptr;     // the data layer's open file, null while closed
  int32_t words[4] = {0, 0, 0, 0};
};

// The name under which the resident-files manager holds the copy of a
// resident data file: the data-file name built from own_name (the file's
// physical name when null or empty) and its number.
std::string resident_file_key(const DSRC_DEF* def, int32_t number, const char* own_name);

class RT_FILE_TABLE {
 public:
  class ILLEGAL_BOUNDERY {};
  explicit RT_FILE_TABLE(int32_t size) : entries_(static_cast<size_t>(size < 0 ? 0 : size)) {}
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  // Entry n, 1-based; n outside 1..count throws ILLEGAL_BOUNDERY.
  RT_FILE_ENTRY& at(int32_t n) {
    if (n < 1 || n > count()) throw ILLEGAL_BOUNDERY();
    return entries_[static_cast<size_t>(n - 1)];
  }

 private:
  std::vector<RT_FILE_ENTRY> entries_;
};

// The runtime's table of 16-byte entries (count, entries, second buffer,
// spare word): built empty with RT, released with it.
struct RT_ENTRY {
  int32_t words[4] = {0, 0, 0, 0};
};
struct RT_ENTRY_TABLE {
  std::vector<RT_ENTRY> entries;
  std::vector<uint8_t> buffer;
  int32_t spare = 0;
};

// Exit letters.
inline constexpr uint8_t EXIT_ABORT = 'x';
inline constexpr uint8_t EXIT_END_TASK = 't';
inline constexpr uint8_t EXIT_FINISH = 'f';
inline constexpr uint8_t EXIT_HOLD = 'h';
inline constexpr uint8_t EXIT_LEAVE_HANDLER = 'v';
inline constexpr uint8_t EXIT_WRITE_FAILED = 'l';
// Action pseudo-codes: exit letters 'f', 'x' and 't'; never recorded as the
// pending code.
inline constexpr int32_t EXIT_CODE_FINISH = 10001;
inline constexpr int32_t EXIT_CODE_ABORT = 10002;
inline constexpr int32_t EXIT_CODE_END = 10003;
// Results of exit_mode_settle besides 0 and 'v'.
inline constexpr int32_t EXIT_SETTLE_ABORT = 255;
inline constexpr int32_t EXIT_SETTLE_TASK_TRANS = 'b';
inline constexpr int32_t EXIT_SETTLE_OTHER_TRANS = 'o';

class RT : public CTX_MEMBER {
 public:
  explicit RT(GCTX* context);
  ~RT() override;
  RT(const RT&) = delete;
  RT& operator=(const RT&) = delete;

  void use_begin() override {}
  void use_end() override {}

  GCTX* context() const { return ctx_; }

  // ---- start and end of the applications ----
  // 1 when the main application started, 0 when its main program asked to
  // end at once; 1 without doing anything when already initialised.
  int32_t init(int32_t start_mode);
  // Ends every application and releases the runtime's context-wide state;
  // nothing when not initialised.
  void term();
  // 1 when the application's main program asks to end.
  int32_t app_start(int32_t app, int32_t comp);
  // The task tree's per-application entry marks the application started.
  bool app_started(int32_t app) const;
  // Ends the main programs of every started application, a component's
  // only after every application that uses it.
  void apps_end();
  bool initialised() const { return initialised_ != 0; }

  // ---- task call and run ----
  // Starts, resumes or re-enters a task (mode CALL_*); the argument list's
  // ownership passes to the call. TASK_CALL_* result.
  int32_t task_call(COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t option, int32_t reserved,
                    int32_t level, int32_t mode, int32_t entry);
  // Runs the task the call placed at the current level, by its kind.
  int32_t task_run(COMP_REF ref, int32_t program, const EVENT_REC* saved_event, int32_t mode_announce,
                   int32_t level_given, int64_t start_tick, int32_t level, int32_t mode, int32_t call_kind,
                   int32_t entry);

  // ---- small services ----
  // 1 when the main program must end (after a task call at a main-program
  // level; flag: the call was program 1 as a program call).
  int32_t app_end_check(int32_t flag);
  // The current task's end condition (its header's expression) holds, asked
  // with the letter: evaluated when the header's letter is 'I' or the one
  // asked, or when 'I' is asked; false when the task has none.
  bool end_condition_met(char letter);
  // Task levels along the chain of callers (main-program levels not counted).
  int32_t nesting_depth();
  // The execution path and the task tree to the activity log.
  static void tree_dump(GCTX* ctx);
  // Abnormal end of the context: the tree dumped, every transaction rolled
  // back, every task closed and every open data file released.
  void emergency_close();
  // After the emergency close and the end of the instance list (which
  // freed every runtime task): the levels still in the tree (main
  // programs, closes that failed) leave it, each definition released as
  // its level's pop releases it.
  void emergency_levels_release();
  // A field's initial value into its record: the status byte from the
  // field's null flag, then var_default_copy.
  void var_value_get(FIELD_RT* field, int32_t length);
  static void var_default_copy(const FIELD_RT* field, int32_t length, uint8_t* out);
  int32_t caller_is_online();
  DSRC_DEF* main_source();
  // 1 when initialised and more than one task level is open.
  int32_t in_subtask();
  int32_t start_mode() const { return start_mode_; }
  int32_t saved_word_get() const { return saved_word_; }
  void saved_word_set(int32_t v) { saved_word_ = v; }
  // The current level is a main-program level.
  bool at_main_program_level();

  // ---- file tables ----
  RT_FILE_ENTRY& file_entry(int32_t n);
  RT_FILE_ENTRY& file_entry_by_ref(COMP_REF ref);
  // The current application's table, each entry with its definition; with
  // "LoadResidentFiles" set its resident files are copied now (message 148
  // for one that fails), and each definition's flag of the referenced
  // tables' definitions is set from its database.
  void file_table_make(int32_t size);
  void file_tables_free();
  RT_FILE_TABLE* file_table_of(int32_t app) const {
    return app >= 0 && app < RT_APP_SLOTS ? file_tables_[app] : nullptr;
  }

  // ---- pending exit code (rt/ops/exit_code.cpp) ----
  void exit_code_set(int32_t action, int32_t code, uint8_t letter);
  void exit_code_set_mode(int32_t action, int32_t code, uint8_t letter, uint8_t third);
  int32_t exit_mode_settle(int32_t flag);
  void exit_step(uint8_t level_letter, uint8_t kind_letter, uint8_t exit_letter, int32_t pending, int32_t check);
  void abort_mode_resolve();
  // From any thread: asks this context to exit (event 14 into its queue).
  void exit_request();
  bool outside_exit() const { return outside_exit_.load(std::memory_order_acquire) != 0; }


  // ---- task transactions (rt/trans/) ----
  // The registry, made on first use and freed with the runtime.
  TRANS_REG* trans_registry();
  void trans_registry_release();
  // Begins (1, 2, 3), commits (6) or rolls back (7) the current task's
  // transaction, or decides that nothing is to be done: 1 done or nothing
  // to do, 0 failed or refused.
  int32_t trans_decide(int32_t request, uint8_t mode, uint8_t second, int32_t value);
  int32_t trans_redecide(int32_t request);
  int32_t trans_rollback_current();
  void trans_rollback_all();
  void trans_end_all();
  void trans_reset();
  int32_t trans_open(int32_t request, uint8_t mode, uint8_t second, int32_t value, RT_TRANS_REC* rec, int32_t id);
  int32_t trans_close(int32_t request);
  void trans_hand_over(int32_t task_id, int32_t trans_id);
  int32_t trans_ask_retry();
  // The database-level transaction (5 begin, 6 commit, 7 roll back), nested
  // by count.
  int32_t db_trans_request(int32_t request);
  int32_t db_trans_suspend(int32_t flag);
  uint8_t trans_recovery_default(int32_t request, uint8_t mode, int32_t value) const;
  uint8_t trans_recovery_reset();
  // ---- queries on the current task's transaction ----
  int32_t task_trans_kind();
  uint8_t trans_kind_letter();
  // The current task's transaction letter: its open transaction's kind
  // letter, else its own transaction mode ('A' without a task or a mode).
  char trans_letter();
  int32_t in_transaction(int32_t letter);
  int32_t trans_info(uint8_t* mode, uint8_t* second, int32_t* value, int32_t* owner);
  int32_t trans_owned_in_mode(uint8_t mode, int32_t value);
  int32_t trans_owned_in_modes(uint8_t mode, uint8_t second, int32_t value);
  int32_t trans_value_is(int32_t value);
  int32_t trans_is_kind23(RT_TASK* task = nullptr);
  uint8_t trans_view_letter(uint8_t definition_letter, RT_TASK* task);
  int32_t trans_client_word();
  void trans_client_word_set(int32_t value);
  int32_t task_trans_owner(int32_t task_id, uint8_t* mode, int32_t* owner);
  int32_t task_trans_pending(int32_t task_id);
  int32_t cursor_trans_pending(const FM_OPREC* cursor);
  void trans_id_to_cursors(int32_t id);
  void trans_owner_cursors_release(int32_t id);
  // ---- snapshots of the current task's transaction ----
  void trans_snapshot_save();
  void trans_snapshot_restore();
  void trans_snapshot_refresh();
  void trans_snapshot_blobs_free(RT_TRANS_REC* rec);
  void trans_snapshot_free();
  // ---- their state ----
  int32_t trans_open_count = 0;   // task transactions open now
  int32_t db_trans_depth = 0;     // nesting of the database-level transaction
  int32_t trans_end_flag = 1;     // 0 while trans_end_all rolls back
  int32_t trans_level_limit = 0;  // 0 until first needed
  uint8_t fm_letter = 'A';        // 'R' retry after asking, 'A' no retry, 'S', 0 none
  int32_t retry_countdown = 0;    // 32000: does not count
  int32_t propagate_depth = 0;    // nesting of field change propagations

  // ---- the task instances of the context (resident tasks, recursion
  // copies, the ended list): made at first use (init starts it), emptied by
  // term ----
  RES_LIST& resident();
  // The list when it was made, else null.
  RES_LIST* resident_made() const { return resident_.get(); }

  // ---- members, in order ----
  void* com_object = nullptr;
  int32_t timeout_handlers = 0;
  int32_t expr_handlers = 0;

 private:
  // The default context outside background mode with "LoadResidentFiles":
  // init makes the resident-files manager, term deletes it.
  bool owns_resident_manager() const;

  GCTX* ctx_;
  std::unique_ptr<RES_LIST> resident_;

 public:
  void* spare_ptrs[2] = {nullptr, nullptr};

 private:
  uint8_t initialised_ = 0;
  int32_t start_mode_ = 0;
  int32_t saved_word_ = 0;
  // The application layer's compare-all switch as init found it, put back
  // by term.
  int32_t compare_all_kept_ = 0;
  RT_FILE_TABLE* file_tables_[RT_APP_SLOTS] = {};

 public:
  int32_t last_task_id = 0;
  RT_ENTRY_TABLE entry_table;
  uint8_t work_words[32] = {};
  TRANS_REG* trans_reg = nullptr;  // the transaction registry, made by its layer
  int32_t word15 = 0;
  COMP_REF comp_ref{0, COMP_OWN};
  int32_t words17[3] = {0, 0, 0};
  void* owned_buffer = nullptr;
  int32_t mode_announce = 0;  // set when the task-mode layer posts a task-mode event
  uint8_t blank_byte = ' ';
  Mstring work_text;
  int32_t ini_opened = 0;              // set: term closes the INI file under the INI lock
  int32_t end_condition_override = 0;  // the task's end condition counts as met
  int32_t client_cmds_stop = 0;        // the request executor skips the remaining client commands
  int32_t exit_words[4] = {0, 0, 0, 0};
  char app_code[4] = {0, 0, 0, 0};  // from the main application's header at init
  RT_EVENT* event = nullptr;        // the runtime event being dispatched, made by its layer
  void* snapshots = nullptr;        // the screen snapshot stack, made by its layer
  int32_t snapshot_count = 0;
  int32_t fm_option_word = 32;  // yes/no of the running task's option expression
  int32_t pending_code = 0;     // the action or error code that stopped the task
  uint8_t exit_letter = 0;      // 0, 'x', 't', 'f', 'h', 'v', 'l' or a caller's letter
  uint8_t record_pass = ' ';    // second exit letter: 'A', 'R', 'S'
  uint8_t third_exit = 'S';     // 'U', 'A', 'B', 'R', 'I'; 'S' = from the transaction letter
  char trace_log[128] = {};  // "QNTLOG" (also the profiler's report), default "QNPROFT.LOG"
  char trace_cfg[128] = {};  // "QNTCNF"
  int32_t profiling = 0;     // "QNPROF" is set
  void* profiler = nullptr;                    // the profiler's table, made by its layer
  void (*profiler_release)(void*) = nullptr;   // frees a table left by a run that stopped inside a task
  int32_t profiler_index = 0;
  int32_t menu_state = 0;  // the frame's menu state while a task runs (0 online, 1 other)
  DB_ERR_STATE db_err;     // the context's last database errors and their handling (reset by init)

 private:
  friend class GCTX;
  std::atomic<int32_t> outside_exit_{0};
  int32_t base_levels_ = 0;  // action levels of the event manager before the applications started
};
