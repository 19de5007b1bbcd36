// The walks over a whole task: every compiled expression (with the
// expression-call bit), the task reference list, and the client/server
// marks of its fields, operations and handlers.
//
// A task is seen through RELOC_TASK: the stored tables of the task
// definition (entries in the layouts of the task image) that the walks read
// and rewrite in place. Tasks of other levels and called programs are
// reached through the lookups of RELOC_STACK.
#pragma once

#include <cstdint>

#include "expr/exp_code.h"
#include "repository/reloc/expr_walk.h"

// A table of fixed-size records.
struct RELOC_TABLE {
  uint8_t* data = nullptr;
  int32_t count = 0;
};

// Record sizes of the task tables the walks read.
inline constexpr int32_t RELOC_FIELD_SIZE = 72;     // task field entry
inline constexpr int32_t RELOC_OP_SIZE = 20;        // operation entry
inline constexpr int32_t RELOC_HANDLER_SIZE = 92;   // handler entry
inline constexpr int32_t RELOC_ARG_SIZE = 36;       // call argument entry
inline constexpr int32_t RELOC_SUBTASK_SIZE = 204;  // sub-task record (TASK_REC)
inline constexpr int32_t RELOC_OP_KINDS = 14;       // operation kinds 1..14

// Record size of an operation kind's table; 0 for the kinds whose records
// are not read.
int32_t reloc_kind_record_size(int32_t kind);

struct RELOC_TASK {
  EXP_ENTRY* exprs = nullptr;  // the expression table
  int32_t expr_count = 0;
  uint8_t* pool = nullptr;     // the code pool
  int32_t pool_size = 0;
  RELOC_TABLE fields;          // 72-byte task field entries
  RELOC_TABLE ops;             // 20-byte operation entries
  RELOC_TABLE op_list;         // the 4-byte operation numbers (update lists of the fields)
  RELOC_TABLE handlers;        // 92-byte handler entries
  const char* handler_arg_kinds = nullptr;  // the kind letter of each handler's ARG_DESC
  RELOC_TABLE args;            // 36-byte call arguments
  RELOC_TABLE subtasks;        // 204-byte sub-task records
  RELOC_TABLE kind_records[RELOC_OP_KINDS + 1];  // the records of each operation kind, by kind
  char kind_letter = 0;        // the task record's kind letter ('R': browser form)
  bool main_program = false;   // the application's main program (program id 1, loaded as a program)
  // The task reference list: present with the task record's flag 0x100000;
  // its length and 1-based offset in the code pool (the extra record's words).
  bool has_reflist = false;
  int32_t reflist_length = 0;
  int32_t reflist_offset = 0;
};

// The code of expression n (1-based) in the pool; null when there is no
// such expression or its code lies outside the pool.
const uint8_t* reloc_expr_code(const RELOC_TASK& task, int32_t n);

// The letter that results from combining `current` with `added`
// ('D' does not care, 'C' client, 'S' server, 'M' both).
char cs_merge(char current, char added);

// Walks every expression of the task (current task of the stack) with the
// callbacks, storing each entry's class bits and its expression-call bit,
// then computes the client/server marks. Returns false when some
// expression was damaged (its walk stopped early) or lies outside the pool.
bool expr_relocate_task(RELOC_STACK& stack, RELOC_TASK& task, RELOC_FIELD_CB field_cb,
                        RELOC_FIELD_CB form_cb, RELOC_NUMBER_CB number_cb, void* word);

// Walks the task reference list with the field callback. Returns false when
// the list is damaged (an item running past the list or the pool, or an
// unknown tag); the walk stops there.
bool reflist_relocate(RELOC_STACK& stack, RELOC_TASK& task, RELOC_FIELD_CB field_cb, void* word);

// The client/server marks of a task of kind 'R' or of the main program:
// the letters of its fields (offset 69), operations (offset 19) and
// handlers (offset 80). Any other task keeps its stored letters.
void task_cs_marks(RELOC_STACK& stack, RELOC_TASK& task);
