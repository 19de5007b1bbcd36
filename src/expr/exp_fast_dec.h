// Chains of decimal arithmetic in a decoded form: the +, -, * and / whose
// operands are variables, constants and other such operations run on lanes
// (num.h), converting each operand once and only the chain's result back
// to a NUM_TYPE. An operation the lanes decline runs through its body on
// NUM_TYPEs made from the lanes; the chain goes on from its result.
// Internal to the expression engine.
#pragma once

#include <cstdint>

#include "base/value/num.h"

struct EXP_FAST;

enum EXP_DEC_SRC : uint8_t {
  DEC_CELL,   // the value in the operand's cell
  DEC_LANE,   // the lane an operation of the chain left in the cell (or its value there)
  DEC_CONST,  // a constant of the form, its instruction left out
};

// One operation of a chain (EXP_FAST_INS.a of a FAST_DEC instruction).
struct EXP_DEC_OP {
  NUM_LANE k[2];            // DEC_CONST operands as lanes
  int32_t const_index[2];   // ... and as the form's constants
  uint8_t src[2];           // EXP_DEC_SRC of each operand
  bool root;                // the chain's result: delivered as a NUM_TYPE
  bool first;               // the chain's first operation: reads the precision
  uint32_t root_offset;     // the offset of the root's cell, which keeps the precision during the chain
};

// The length of a cell that holds a lane (inline, in place of a number).
constexpr int32_t EXP_DEC_LANE_MARK = -0x4C414E;

// Turns the operations of a decoded form that make chains into FAST_DEC
// instructions, leaving out the constants they take (jumps renumbered).
void exp_fast_dec_fuse(EXP_FAST& form);
