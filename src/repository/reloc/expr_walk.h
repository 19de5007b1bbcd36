// The walk over one compiled expression: every operand that carries a stored
// identifier (a field or form reference, a data-file, program or right
// number) is handed to a callback that rewrites it in place; the walk also
// classes the expression by the attributes of its rows, notes ExpCalc calls
// and follows them into the called expression. expr_cs_scan is the
// client/server scan of one expression.
//
// Code comes from control files: every read is bounded by the code's
// length. A walk that meets an operand running past the end, or an opcode
// outside the function table, stops there and answers false.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/exp_code.h"

struct RELOC_TASK;

// Field callback (opcodes 1 and 2, and the task reference list) and form
// callback (opcode 236): the task level (0 = the own task) and the id, both
// of which it may rewrite. The answer is not used by the walk.
using RELOC_FIELD_CB = int32_t (*)(uint16_t* level, uint16_t* id, void* word);
// Number callback (opcodes 9, 10, 11 and 165): the operand's numbers as
// integers, which it may rewrite; for opcode 10 both point at the one number.
using RELOC_NUMBER_CB = int32_t (*)(uint16_t opcode, int32_t* first, int32_t* second, void* word);

// What the walks need of the context's control-file stack: the depth of
// nested ExpCalc walks, the task whose expressions ExpCalc calls name (the
// context's current task), and the tasks and programs the client/server
// marks look at. The stack owns one of these; a lookup left null answers
// "none".
struct RELOC_STACK {
  // Deepest ExpCalc nesting that is still followed.
  static constexpr int32_t DEPTH_MAX = 49;
  int32_t depth = 0;
  const RELOC_TASK* current = nullptr;
  // The task at a relative task level of 1 or more from the current one
  // (level 0 is the task itself).
  const RELOC_TASK* (*task_at_level)(int32_t level, void* word) = nullptr;
  // The kind letter of the task record of a called program, named by a
  // component reference (component index -1: the application on top of the
  // stack; -2: none; else the application holding that global component)
  // and its 1-based program number; 0 when the program cannot be found.
  char (*program_kind)(int32_t comp_index, int32_t number, void* word) = nullptr;
  void* lookup_word = nullptr;
};

// Walks one expression, rewriting operands through the callbacks (each may
// be null). When `expcalc` is given it becomes 1 when the code calls
// ExpCalc; when `flags` is given its class bits 3-5 are computed. Called
// expressions are followed to a depth of 50, and at most 4096 of them per
// call. Returns false when the code is damaged (the walk stopped early).
bool expr_code_walk(RELOC_STACK& stack, uint8_t* code, int32_t length, RELOC_FIELD_CB field_cb,
                    RELOC_FIELD_CB form_cb, RELOC_NUMBER_CB number_cb, void* word, int32_t* expcalc,
                    uint8_t* flags);

// The same without form callback, flags or ExpCalc flag.
bool expr_relocate_code(RELOC_STACK& stack, uint8_t* code, int32_t length, RELOC_FIELD_CB field_cb,
                        RELOC_NUMBER_CB number_cb, void* word);

// Client/server scan of one expression: clears both sets (when given) and
// bits 0 and 1 of `flags`, then adds every opcode to `opcodes` and the id of
// every own-task field reference to `fields` (ids beyond a set's size are
// left out), and sets bit 0 or 1 from the last client-side or server-side
// function met. Returns 1 when the code changes between client-side and
// server-side functions. Damaged code is scanned up to the damage.
int32_t expr_cs_scan(const uint8_t* code, int32_t length, std::vector<bool>* opcodes, std::vector<bool>* fields,
                     uint8_t& flags);
