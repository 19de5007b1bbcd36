// What the operation engine reaches of the runtime above it (transactions,
// the record check and the link write, the view's locks and options, the
// change announcement of a field, the online loop's marked rows) and of the
// window system (text edit, message
// box); and, in tables of their own, of the printing layer, the request
// layer and the integration layer.
//
// OPS_SERVICES is answered whole by rt_ops_services_install (rt/ops_table.h)
// at start-up; the entries of the window system, not built yet, say what
// happens while they are missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "props/pack/prop_values.h"
#include "rt/ops/op_input.h"

class RT;
struct RT_TASK;
struct OP_DEF;

struct OPS_SERVICES {
  // ---- executors by operation kind (detail index; index of the op) ----
  // The editor of the window layer over a text file in form's window (0:
  // the current window). None (the window system is not built): nothing is
  // edited.
  void (*text_file_edit)(RT& rt, const char* file, int32_t form, bool read_only, bool option) = nullptr;
  // A message text in the error-or-warning box (kind 'E', 'W', ...). None
  // (the window system is not built): the status line.
  void (*message_box)(RT& rt, const char* text, int32_t length, char kind) = nullptr;

  // The marked-rows batch of a runtime task (the online loop's, installed
  // by the task view's install): the index of the next entry to replay and
  // the count taken; false when the task has none.
  bool (*marked_rows)(RT& rt, RT_TASK* task, int32_t* index, int32_t* count) = nullptr;

  // ---- the record cycle and the view ----
  // RT::record_verify (no operation): non-zero accepts.
  int32_t (*record_verify)(RT& rt) = nullptr;
  // RT::links_write (mode).
  void (*links_write)(RT& rt, char mode) = nullptr;
  // RT::view_locks_release (a, b, c).
  void (*view_locks_release)(RT& rt, int32_t a, int32_t b, int32_t c) = nullptr;
  // View option 16 set or reset in every cursor of the task's view.
  void (*view_opt16)(RT& rt, bool on) = nullptr;
  // RT::field_changed (field, flag): the change of a field of the selected
  // task announced to its dependents (rt_field_changed, installed by the
  // task view's install).
  void (*field_changed)(RT& rt, int32_t field, int32_t flag) = nullptr;
  // The field of a task may be updated although its definition is not
  // modifiable (a 'W' link with a null key, an 'A' link).
  bool (*link_allows_update)(RT& rt, RT_TASK* task, int32_t field) = nullptr;
};

OPS_SERVICES ops_services_set(const OPS_SERVICES& services);
const OPS_SERVICES& ops_services();

// The operations the printing layer executes: form output and form input
// from an I/O file. Answered whole by print_services_install
// (print/print_task.h).
struct OPS_PRINT_SERVICES {
  // Form output to an I/O file (flag 1); 0 failed.
  int32_t (*write)(RT& rt, int32_t detail, int32_t flag) = nullptr;
  // The input form's I/O file (the task levels up, 1-based number) made
  // ready for reading (opened now when it opens at first use): its
  // read-status word, 0 when it may not be read.
  int32_t (*input_file_ready)(RT& rt, int32_t level, int32_t number) = nullptr;
  // One read of width bytes from that file into *out (a line, or a block
  // when the file reads blocks); the file's read-status word takes the
  // result: 1 read, 0 failed (the end of the file).
  int32_t (*input_line_read)(RT& rt, int32_t level, int32_t number, int32_t width, std::string* out) = nullptr;
  // The character form (the task levels up, 1-based number): its width,
  // height and the items bound to a field that are not data-expression
  // items, in form order; false when the task has no such form.
  bool (*input_form)(RT& rt, int32_t level, int32_t number, int32_t* width, int32_t* height,
                     std::vector<INPUT_ITEM>* items) = nullptr;
  // The words of that I/O file that the reordering of a read depends on;
  // false when the task has no such file (a read is not reordered).
  bool (*input_file_words)(RT& rt, int32_t level, int32_t number, INPUT_FILE* out) = nullptr;
};

OPS_PRINT_SERVICES ops_print_services_set(const OPS_PRINT_SERVICES& services);
const OPS_PRINT_SERVICES& ops_print_services();

// What the operations reach of the request layer: the request output of an
// application server, the raises into other contexts and the engine state
// reported to the request broker. Answered whole by
// reply_out_services_install.
struct OPS_REQUEST_SERVICES {
  // A message text appended to the request output of an application
  // server, unescaped, with its kind (the output layer escapes it).
  void (*request_output_append)(RT& rt, const char* text, char kind) = nullptr;
  // The id of the context of that name; 0 none.
  double (*context_id_by_name)(RT& rt, const char* name) = nullptr;
  // The context belongs to the same user as this one.
  bool (*context_same_user)(RT& rt, double id) = nullptr;
  // An engine state reported while something runs (a waited command), and
  // the state before it reported again.
  void (*notify_stat_push)(int32_t state) = nullptr;
  void (*notify_stat_pop)() = nullptr;
};

OPS_REQUEST_SERVICES ops_request_services_set(const OPS_REQUEST_SERVICES& services);
const OPS_REQUEST_SERVICES& ops_request_services();

// The call kinds the integration layer executes. Answered whole by
// com_op_install.
struct OPS_CALL_SERVICES {
  // The call kinds of other executors: 'C' COM, 'R' remote, 'W' web
  // service (their layers), 'U' database procedure (installed here). None:
  // 0, nothing called.
  int32_t (*call_kind)(RT& rt, int32_t detail, char kind) = nullptr;
};

OPS_CALL_SERVICES ops_call_services_set(const OPS_CALL_SERVICES& services);
const OPS_CALL_SERVICES& ops_call_services();

// The flow monitor's trace of an operation about to run (cond: its
// condition held), and of a write or read that failed.
void op_trace(RT& rt, int32_t index, const OP_DEF& op, int32_t cond);
void op_trace_failure(RT& rt, const OP_DEF& op);
