// What the operation engine reaches of layers that come with their own
// folders: the operations executed elsewhere (form output and input, the
// message, call, text edit, command and raise-event executors while they are
// not installed here), transactions, the record check and the link write,
// the change announcement of a field and the constant file's texts.
//
// Installed once at start-up by ops_services_set (tests install their own);
// each entry says what happens while it is missing.
#pragma once

#include <cstdint>

class RT;
struct RT_TASK;
struct OP_DEF;

struct OPS_SERVICES {
  // ---- executors by operation kind (detail index; index of the op) ----
  // The message operation; 0 failed. None: 1 (nothing shown).
  int32_t (*message)(RT& rt, int32_t detail, int32_t index) = nullptr;
  // The call operation. None: nothing.
  void (*call)(RT& rt, int32_t detail) = nullptr;
  // Form output to an I/O file (flag 1); 0 failed. None: 1.
  int32_t (*write)(RT& rt, int32_t detail, int32_t flag) = nullptr;
  // The input form operation. None: nothing.
  void (*read)(RT& rt, int32_t detail) = nullptr;
  // Text edit, run command and raise event. None: nothing.
  void (*text_edit)(RT& rt, int32_t detail) = nullptr;
  void (*command)(RT& rt, int32_t detail) = nullptr;
  void (*raise)(RT& rt, int32_t detail) = nullptr;

  // ---- transactions (the transaction layer) ----
  // RT::trans_info: a transaction is active and its mode letter. None: 0.
  int32_t (*trans_active)(RT& rt, char* mode) = nullptr;
  // RT::trans_decide (what, level, kind, value): 1 succeeded. None: 1.
  int32_t (*trans_decide)(RT& rt, int32_t what, char level, char kind, int32_t value) = nullptr;
  // RT::trans_redecide (what). None: nothing.
  void (*trans_redecide)(RT& rt, int32_t what) = nullptr;
  // RT::task_trans_kind. None: 0.
  int32_t (*task_trans_kind)(RT& rt) = nullptr;
  // The task owns a transaction of mode level and value. None: false.
  bool (*trans_owned_in_mode)(RT& rt, char level, int32_t value) = nullptr;

  // ---- the record cycle and the view ----
  // RT::record_verify (no operation): non-zero accepts. None: 1.
  int32_t (*record_verify)(RT& rt) = nullptr;
  // RT::links_write (mode). None: nothing.
  void (*links_write)(RT& rt, char mode) = nullptr;
  // RT::view_locks_release (a, b, c). None: nothing.
  void (*view_locks_release)(RT& rt, int32_t a, int32_t b, int32_t c) = nullptr;
  // View option 16 set or reset in every cursor of the task's view. None:
  // nothing.
  void (*view_opt16)(RT& rt, bool on) = nullptr;
  // RT::field_changed (field, flag): the change of a field announced to its
  // dependents. None: nothing.
  void (*field_changed)(RT& rt, int32_t field, int32_t flag) = nullptr;
  // The field of a task may be updated although its definition is not
  // modifiable (a 'W' link with a null key, an 'A' link). None: false.
  bool (*link_allows_update)(RT& rt, RT_TASK* task, int32_t field) = nullptr;

  // ---- texts ----
  // Text n of the constant file's text table into out (room bytes); its
  // length. None: 0 (the engine's own English label).
  int32_t (*const_text)(int32_t n, char* out, int32_t room) = nullptr;
};

OPS_SERVICES ops_services_set(const OPS_SERVICES& services);
const OPS_SERVICES& ops_services();

// The flow monitor's trace of an operation about to run (cond: its
// condition held), and of a write or read that failed.
void op_trace(RT& rt, int32_t index, const OP_DEF& op, int32_t cond);
void op_trace_failure(RT& rt, const OP_DEF& op);
