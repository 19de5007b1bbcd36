// What the operation engine reaches of the layers above the runtime, one
// table per layer: the window system (text edit, message box), the
// printing layer, the request layer and the integration layer. The
// runtime's own parts (the record check and write, the view's locks and
// options, a field's change, the marked rows) are called directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "props/pack/prop_values.h"
#include "rt/ops/op_input.h"

class RT;
struct RT_TASK;
struct OP_DEF;

// What the operations reach of the window system: the editor and the
// message box. Waiting: the window system is not built; each entry says
// what happens while it is missing.
struct OPS_WINDOW_SERVICES {
  // The editor of the window layer over a text file in form's window (0:
  // the current window). None (the window system is not built): nothing is
  // edited.
  void (*text_file_edit)(RT& rt, const char* file, int32_t form, bool read_only, bool option) = nullptr;
  // A message text in the error-or-warning box (kind 'E', 'W', ...). None
  // (the window system is not built): the status line.
  void (*message_box)(RT& rt, const char* text, int32_t length, char kind) = nullptr;
};

OPS_WINDOW_SERVICES ops_window_services_set(const OPS_WINDOW_SERVICES& services);
const OPS_WINDOW_SERVICES& ops_window_services();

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

// The call kind the integration layer executes. Answered whole by
// com_op_install.
struct OPS_CALL_SERVICES {
  // The call of kind 'C' (a COM object's member); the database procedure
  // 'U' (op_call_udp) and the remote kinds 'R' and 'W' (op_call_remote)
  // are the operations' own.
  int32_t (*call_kind)(RT& rt, int32_t detail, char kind) = nullptr;
};

OPS_CALL_SERVICES ops_call_services_set(const OPS_CALL_SERVICES& services);
const OPS_CALL_SERVICES& ops_call_services();

// The flow monitor's trace of an operation about to run (cond: its
// condition held), and of a write or read that failed.
void op_trace(RT& rt, int32_t index, const OP_DEF& op, int32_t cond);
void op_trace_failure(RT& rt, const OP_DEF& op);
