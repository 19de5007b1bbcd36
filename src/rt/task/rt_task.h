// RT_TASK, the runtime record of one open task instance. It belongs to the
// task's node in the context's task tree from the preparation of the
// instance to its close. Preparation and start fill it; the task tree, the
// evaluator, the task runtime methods and the task loop read and write it.
// The records of other layers that it holds are owned through the pointers
// below and released by the task close.
#pragma once

#include <cstdint>

#include "expr/exp_cache.h"
#include "expr/exp_level_epoch.h"
#include "props/pack/prop_values.h"

struct TASK_DEF;
struct CALL_ARGS;
struct POS_CACHE;
struct DV_XML_STATE;
struct VIEW_REC;
struct DSRC_DEF;
struct DSP;
struct FIELD_RT;
struct REC_LAYOUT;
struct RANGE_PAIR;
struct IO_FILE_RT;
struct TRIG_LISTS;
struct COM_EVENT_TBL;
struct TASK_INST;
struct TASK_SORTS;
struct SQL_TASK;
struct REFRESH_MAP;

// Advances the level epoch as the record holding it is made, copied into,
// or released: an instance opened or closed may take another's address.
struct RT_TASK_LIFE {
  RT_TASK_LIFE() { exp_level_epoch_advance(); }
  RT_TASK_LIFE(const RT_TASK_LIFE&) { exp_level_epoch_advance(); }
  RT_TASK_LIFE& operator=(const RT_TASK_LIFE&) {
    exp_level_epoch_advance();
    return *this;
  }
  ~RT_TASK_LIFE() { exp_level_epoch_advance(); }
};

struct RT_TASK {
  // ---- call and identity ----
  CALL_ARGS* call_args = nullptr;   // the argument list of the opening call
  int32_t rt_id = 0;                // unique within the runtime object
  int32_t parent_id = 0;            // the task this instance reports to; 0 at the top
  int32_t caller_level = 0;         // task-tree level of the caller
  uint8_t call_kind = 0;            // kept for the profiler
  int32_t return_holder_flag = 0;   // 1 for call mode 3
  uint8_t ancestor_form = 0;        // n > 0: shows form n of the caller's task
  int32_t app_index = 0;            // application table index of the task's application
  char res_mode = 0;                // 'r' a resident task's kept record, 'n' any other (a recursion copy too)
  int32_t cross_app = 0;

  // ---- mode and permissions ----
  char mode = 0;
  uint8_t locate_range_step = 0;
  int32_t allow_modify = 0;
  int32_t allow_create = 0;

  // ---- transactions ----
  int32_t trans_id = 0;            // own transaction; 0 = none
  int32_t inherited_trans_id = 0;  // 0 = none
  char trans_mode = 0;             // 'O', 'W', 'P', 'D', 'N' or an ancestor's letter
  char trans_letter2 = 0;
  TASK_DEF* trans_owner_task = nullptr;  // the transaction's owner, when there is one
  RT_TASK* trans_owner = nullptr;
  int32_t group_word = 0;          // shared by the tasks of one transaction (group lookups)
  int32_t skip_flag = 0;           // passed over by the effective-level walk

  // ---- handlers ----
  int32_t* handler_states = nullptr;  // one word per handler; -1: timer not armed
  int32_t handler_count = 0;
  int32_t rec_main_first = 0;         // operation range of the record-main handler
  int32_t rec_main_last = 0;
  int32_t rec_main_index = 0;
  void* handler_index = nullptr;
  int32_t* user_event_ids = nullptr;

  // ---- views and buffers ----
  POS_CACHE* pos_cache = nullptr;
  DV_XML_STATE* dv_xml = nullptr;
  VIEW_REC* main_view = nullptr;
  DSRC_DEF* main_dsrc = nullptr;      // the instance's own copy
  COMP_REF main_dsrc_ref{0, COMP_OWN};  // object 0: no main data source
  int32_t view_count = 0;
  void* views = nullptr;
  int32_t key_counts[2] = {0, 0};
  // Written through rt_task_fields_set only.
  FIELD_RT* fields = nullptr;       // records 0 to field_count (rt/task/field_rt.h); null: none built
  int32_t field_count = 0;          // fields of the instance (records 1 to field_count)
  REC_LAYOUT* rec_layout = nullptr;
  RANGE_PAIR* range_limits = nullptr;
  // The locate values: the instance's locate table (rt/inst/task_crit.h),
  // one pair per field; not owned, null without one.
  RANGE_PAIR* locate_limits = nullptr;

  // ---- form and window ----
  DSP* form = nullptr;
  // The form control showing the current field of the online loop that runs
  // the task; -1 while no loop runs it or its field shows no control.
  int32_t loop_control = -1;
  uint8_t form_has_items = 0;
  uint8_t own_window = 0;
  int32_t caller_window = 0;
  int32_t task_window = 0;
  int32_t rows_on_screen = 0;
  int32_t* row_ctrls = nullptr;
  // The refresh map of the displayed form (rt/task/task_inst.h), built at
  // the start of a browser task, a task with display-list sources or a main
  // program; null otherwise. The instance owns it.
  REFRESH_MAP* refresh_map = nullptr;
  // The display items (0-based) of the displayed form whose properties
  // expressions compute, built at the start; the instance owns the array.
  int32_t expr_item_count = 0;
  int32_t* expr_items = nullptr;

  // ---- files ----
  IO_FILE_RT* io_files = nullptr;
  int32_t* io_words[2] = {nullptr, nullptr};
  uint8_t* file_flags = nullptr;
  void* display_sources = nullptr;
  int32_t display_source_count = 0;
  int32_t all_opened = 0;

  // ---- browser client ----
  char browser_state = 0;        // 'N' after preparation; 'Y' or 'C' while calling a browser subform
  int32_t open_seq = 0;          // copy of the runtime's open counter (browser tasks)
  char* target_frame = nullptr;  // text block, or null
  int32_t target_frame_level = 0;

  // ---- live subform children ----
  TASK_DEF** sub_tasks = nullptr;
  RT_TASK** sub_rts = nullptr;
  int32_t sub_count = 0;
  int32_t sub_owner = 0;       // non-zero: the task re-runs its own subform list itself
  int32_t refreshed = 0;       // set on a subform entry its parent's refresh stopped at
  int32_t return_record = -1;  // the record number a re-run returns to; -1 none
  // A called task wrote a parameter back into a field of this task; the
  // call operation marks the record changed and clears it.
  int32_t params_written = 0;

  // ---- kept by the task loop, the record cycle and the handler runner ----
  int32_t record_counter = 0;
  int32_t last_entered = 0;
  char* main_level_text = nullptr;
  int32_t first_cycle = 0;
  TASK_DEF* handler_task = nullptr;
  void* handler_rec = nullptr;
  void* return_value = nullptr;  // a called program's result
  char return_type = 0;
  int32_t return_size = 0;
  void* loop_stack = nullptr;
  int32_t table_counter = 0;
  int32_t mark_counter = 0;
  uint8_t marks_cleared = 0;     // MMClear cleared the marks of its window

  // ---- events and handler dispatch (rt/dispatch) ----
  // The handler lists and COM event table are owned here and released by
  // rt_task_events_release (rt/dispatch/rt_event.h).
  TRIG_LISTS* trig_lists = nullptr;
  TASK_DEF* invoker_task = nullptr;  // the task an enabled condition is evaluated for
  RT_TASK* invoker_rt = nullptr;
  int32_t loop_active = 0;           // a task loop runs; 0 while handlers are matched
  int32_t handler_pending = 0;       // a handler is stored and not yet run
  int32_t handler_running = 0;       // a stored handler executes
  int32_t handlers_scanned = 0;      // the handler scan of the event callback ran
  int32_t timer_state = 0;           // 0 not scanned, 1 has timer handlers, 2 has none
  int32_t event_waits[2] = {0, 0};   // the task loop waits for an internal event
  int32_t suffix_counts[2] = {0, 0}; // record suffix: pending while [0] != 0 and [1] <= [0]
  int32_t suffix_control = -1;       // the record suffix's control; -1 none
  int32_t current_op = 0;            // 1-based current operation
  char notify[4] = {' ', ' ', ' ', ' '};  // listeners of events 303, 304, 302, 301
  COM_EVENT_TBL* com_events = nullptr;

  // ---- kept by the task call and the task run ----
  int32_t linked = 0;              // linked to another instance (linked_rec)
  RT_TASK* linked_rec = nullptr;
  int32_t pending_handler = 0;     // the caller's, put back after a nested call
  int32_t comp_index = COMP_OWN;   // the component of the task reference
  int32_t action_level = 0;        // the action-enable level of its run
  int32_t running = 0;
  int32_t fm_option_word = 0;      // yes/no of the option expression at its start
  uint8_t mode_announce = 0;
  int32_t exit_mode_word = 0;
  int32_t end_met = 0;             // its end condition was found met
  int32_t refresh = 0;             // its view asks to be read again
  int32_t invoker = 0;             // the instance that invoked it, 0 = none
  char kind = 0;                   // its kind letter ('O', 'B', 'R'), 0 = not known

  // ---- timing ----
  // year, month, day of week, day, hour, minute, second, milliseconds;
  // filled when the flow monitor is active.
  uint16_t start_time[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // ---- the instance's own state (rt/task/task_inst.h), owned; released by the close ----
  TASK_INST* inst = nullptr;
  // ---- the sorts of its view (rt/view/task_sort.h), owned; released by the close ----
  TASK_SORTS* sorts = nullptr;
  // ---- a direct-SQL task's result set (rt/sql_install.h), owned; released by the close ----
  SQL_TASK* sql = nullptr;
  // ---- the field-expression cache (rt/task/rt_expr_services.h), released with the record ----
  EXP_CACHE_SLOTS expr_cache;

  [[no_unique_address]] RT_TASK_LIFE life;
};

// An instance's field records built, moved or released (null, 0): the
// level epoch advances, as the evaluator may keep the records' count.
inline void rt_task_fields_set(RT_TASK& rt, FIELD_RT* fields, int32_t count) {
  rt.fields = fields;
  rt.field_count = count;
  exp_level_epoch_advance();
}
