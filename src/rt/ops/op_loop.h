// The operation engine of a task (the operation records of a task
// definition: repository/task/task_ops.h): the per-task state the loop keeps, the operation loop with its
// If/Else/Loop blocks and flow test, the dispatcher, the handler execution
// and the unit runner.
//
// Everything runs on the context's thread over the current task of its task
// tree (GCTX::tree.cur). The record and state shapes here are stable: the
// task instance, transaction, record-cycle and form-output layers call them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "repository/task/task_ops.h"
#include "rt/event/event_rec.h"

class GCTX;
class RT;
struct TASK_DEF;
struct RT_TASK;
struct EVENT_VALUES;
struct HANDLER_DEF;

// One operation as the loop runs it: its record and, for a block whose
// record exists, the block record.
struct OP_STEP {
  OP_DEF op;
  BLOCK_DEF block;
  bool is_block = false;
  bool plain = false;  // neither a block nor a block end
};

// The count of the definition's tables a plan keeps copies of (op_loop.cpp
// names them: the operations, the blocks, and those the quick road resolves
// an evaluate or update through or makes its programs of).
inline constexpr int OP_PLAN_TABLE_COUNT = 8;

// The operation and block records of the definition a task last ran,
// decoded once and kept while the definition's tables above hold the same
// bytes (the copies here, one after another in `copies`: table k at
// copy_ends[k - 1] (0 for the first) up to copy_ends[k]); steps[i] is
// operation i + 1. A run holds its steps, so that a newer decoding made in a
// nested run leaves them alive.
// quick: each operation's programs and resolved targets of the quick road
// (op_quick.h), made as the operations run and dropped with the decoding.
struct OP_QUICK_SLOTS;
struct OP_PLAN {
  const TASK_DEF* task = nullptr;
  std::vector<uint8_t> copies;
  std::size_t copy_ends[OP_PLAN_TABLE_COUNT] = {};
  std::shared_ptr<const std::vector<OP_STEP>> steps;
  std::shared_ptr<OP_QUICK_SLOTS> quick;
};

// ---- per-task state ---------------------------------------------------------

// The state the engine keeps for one runtime task, made at first use and
// released with op_state_release (the task close calls it).
struct OP_STATE {
  char flow = 'S';           // 'N', 'F', 'P', 'R', 'D', 'B'; others impose nothing
  int32_t handler = -1;      // 0-based current handler index
  int32_t stop = 0;
  int32_t revert_origin = 0;  // the op that reverted the flow; 0 none
  char revert_dir = 'F';
  int32_t chain_skip = 0;
  std::vector<int32_t> loop_counters;  // one per running Loop, innermost last
  int32_t in_loop = 0;
  uint8_t ending = 0;        // the task's end condition met or told to exit
  char record_phase = 0;     // 'M', 'P', 'S', 'U'
  char level_letter = 0;     // the running unit's level letter
  char unit_ctx[10] = {};    // level and kind letters of the running unit, '_' and a group number
  int32_t unit_end = 0;
  // The record main's flow direction ('F'/'B') and phase ('S'/'F').
  char main_dir = 'F';
  char main_phase = 'S';
  // Record-state words and the undo state.
  int32_t rec_modified = 0, rec_touched = 0, delete_requested = 0, delete_result = 0;
  int32_t undone = 0, changed_after_undo = 0;
  char undo_mode = ' ';
  // The record saved before a call: saved, saved again, the save letter.
  int32_t rec_saved = 0, rec_saved_again = 0;
  char save_letter = 0;
  // The unit slots' handler indexes: task prefix, task suffix, record
  // prefix, record update, record suffix (-1 none).
  int32_t slots[5] = {-1, -1, -1, -1, -1};
  int32_t delete_cond = 'N';  // value-or-expression
  int32_t record_counter = 0;
  char trans_begin = 0;       // the task's transaction begin letter
  char mode = 'M';            // the task mode letter ('M', 'C', 'D', 'Q', ...)
  // The record mode of the record cycle ('i' create, 'd' delete, 'u'
  // modify, other letters none): incremental updates follow it.
  char rec_mode = ' ';
  // The held click event: the whole event record (its code 0: none), the
  // call op's detail it goes to and the runtime id it is posted under (0:
  // the record main's step posts it itself).
  EVENT_REC click_event{};
  int32_t click_detail = 0;
  int32_t click_key = 0;
  OP_PLAN plan;
};

// The state of a runtime task (made when missing).
OP_STATE& op_state(RT_TASK& rt);
void op_state_release(RT_TASK& rt);
// The same at the task's close: the decoded operations go to the context
// (OPS_CTX::closed_plan) without the targets they resolved.
void op_state_close(GCTX& ctx, RT_TASK& rt);

// The per-context state of the engine: the one-shot condition flag, the
// lowest handler level, the group-prefix word.
// closed_plan: the decoded operations the last closed runtime task left,
// taken by the first run of a later task state while it runs the same
// definition and its tables still hold the copied bytes; the quick road's
// programs go with it, no resolved target (they name the closed task).
struct OPS_CTX {
  int32_t cond_once = 0;
  int32_t lowest_handler_level = 0;
  int32_t lowest_handler_task = 0;
  int32_t group_prefix = 0;
  OP_PLAN closed_plan;
};
OPS_CTX& ops_ctx(GCTX& ctx);
void ops_ctx_release(GCTX& ctx);

// ---- the operation loop -----------------------------------------------------

// Runs operations first..last (1-based, inclusive) of the current task.
void ops_run(RT& rt, int32_t first, int32_t last);
// 1 when the condition of operation index holds.
int32_t op_condition(RT& rt, int32_t index);
// 1 when the task is ending (see the letters 'I', 'B', 'A').
int32_t end_condition_check(RT& rt, char letter);
int32_t op_flow_match(RT& rt, const OP_DEF& op, char flow, int32_t handler);
int32_t op_mode_dir_match(RT& rt, const OP_DEF& op, char mode, char dir, int32_t handler);
int32_t op_is_loop(RT& rt, const OP_DEF* op);
int32_t block_chain_head(int32_t end_index, int32_t first, int32_t last, GCTX& ctx);
constexpr int32_t flow_is_backward(char c) { return c == 'B' || c == 'P' || c == 'R'; }
inline int32_t flow_is_forward(char c) { return c == 'D' || c == 'F' || c == 'N'; }
int32_t chain_taken_segment(RT& rt, int32_t index, int32_t* segment, int32_t* segment_end, char mode, char dir);
int32_t revert_chain_exit(int32_t index, int32_t first, int32_t last, GCTX& ctx);
int32_t cond_once_take(RT& rt);
int32_t handler_no_revert(char level, char kind, char event_kind);
// A revert of the current task's flow by operation index (the message
// operation's revert mode): the origin set, the revert direction and the
// flow letter turned; 1. Nothing in the handlers of handler_no_revert
// (0): there the revert origin is cleared and the direction set to 'F'.
int32_t flow_revert(RT& rt, int32_t index);
// The value the built-in "LoopCounter" answers, and its row in the
// function table.
int32_t loop_counter_value(GCTX& ctx);
inline constexpr int LOOPCOUNTER_ROW = 401;

// ---- the dispatcher and the handler execution -------------------------------

// Runs operation index of the current task; flow_check: the flow test first.
void op_dispatch(RT& rt, int32_t index, int32_t flow_check);
// The same with the operation's record given (op: operation index's).
void op_dispatch_op(RT& rt, int32_t index, const OP_DEF& op, int32_t flow_check);

// One argument record (36 bytes as CALL_ARGS holds them): the level offset
// above the invoking task, the field index, the expression number (0: a
// variable) and the value-only byte.
struct HANDLER_ARG {
  int32_t level = 0;
  int32_t field = 0;
  int32_t expr = 0;
  uint8_t value_only = 0;
};

// Runs one handler (handler: its 0-based index in the task definition of
// the task at level, 1-based) with its arguments; 1 when the event travels
// on to further handlers.
int32_t handler_exec(RT& rt, int32_t handler, int32_t level, int32_t app, int32_t argc, const HANDLER_ARG* args,
                     int32_t write_back, TASK_DEF* invoker_task, RT_TASK* invoker_rt, const EVENT_VALUES* values);
// Runs the handler whose entry dispatch found: in the handler table of the
// task at level (1-based; 0 the current task), or, with app > 0, of that
// component's root task, which is made current while it runs. The invoking
// task and runtime task and the event's arguments go with it. 1 when the
// event travels on (also when the entry lies in no such table: nothing runs).
int32_t handler_def_exec(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, TASK_DEF* invoker_task,
                         RT_TASK* invoker_rt, const EVENT_VALUES* values);
// The same with arguments bound as handler_exec binds them (a synchronous
// raise: changed parameters written back with write_back).
int32_t handler_def_exec(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, int32_t argc,
                         const HANDLER_ARG* args, int32_t write_back, TASK_DEF* invoker_task, RT_TASK* invoker_rt);

// ---- the unit runner --------------------------------------------------------

// Status letters of unit_run.
inline constexpr int32_t UNIT_DONE = 0;
inline constexpr int32_t UNIT_BACK = 'b';
inline constexpr int32_t UNIT_RECOVER = 'r';
inline constexpr int32_t UNIT_LEAVE = 'v';
inline constexpr int32_t UNIT_STOP = 255;
inline constexpr int32_t UNIT_TRANS_STOP = 'o';

// Runs one unit: level 'T', 'R', 'O', 'C'; kind 'P', 'S', 'U', 'V', 'C';
// mode the record mode letter (group units: the group index; task units
// 255); handler the handler index of 'C' and 'O' units (the slot's
// otherwise); run_flag 0 skips a prefix's or suffix's operations. The
// record's update unit writes the record in its mode, but a new record
// ('i') that a call's save inserted already, or that was undone, is
// written as an update.
int32_t unit_run(RT& rt, char level, char kind, int32_t mode, int32_t handler, const char* trace, int32_t run_flag);
void unit_ops_run(RT& rt, int32_t handler);
void unit_ops_run_mode(RT& rt, int32_t handler, char record_mode);
void unit_context_set(RT& rt, int32_t handler);
void unit_letters_set(RT& rt, char level, char kind);
void flow_from_event(RT& rt, RT_TASK& task);
