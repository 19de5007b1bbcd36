// Chains of decimal arithmetic in a decoded form: the +, -, * and / whose
// operands are variables, constants and other such operations run on lanes
// (num.h), converting each operand once and only the chain's result back
// to a NUM_TYPE. An operation the lanes decline runs through its body on
// NUM_TYPEs made from the lanes; the chain goes on from its result.
// Internal to the expression engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/value/num.h"

class EXP_CTX;
struct EXP_CELL;
struct EXP_LEVEL_TASK;
struct EXP_FAST;
struct EXP_FAST_INS;

enum EXP_DEC_SRC : uint8_t {
  DEC_CELL,   // the value in the operand's cell
  DEC_LANE,   // the lane an operation of the chain left in the cell (or its value there)
  DEC_CONST,  // a constant of the form, its instruction left out
  DEC_VAR,    // a variable read by the operation, its instruction left out
};

// A DEC_VAR operand: the read its instruction made (FAST_VAR's a, b, attr
// and expected).
struct EXP_DEC_VAR {
  int32_t level;
  int32_t index;
  uint8_t attr;
  char expected;
};

// One operation of a chain (EXP_FAST_INS.dec).
struct EXP_DEC_OP {
  NUM_LANE k[2];            // DEC_CONST operands as lanes
  int32_t const_index[2];   // ... and as the form's constants
  NUM_LANE_DIVISOR div;     // a quotient's DEC_CONST divisor (num_lane_divisor); else none
  uint8_t src[2];           // EXP_DEC_SRC of each operand
  bool root;                // the chain's result: delivered as a NUM_TYPE
  EXP_DEC_VAR var[2];       // DEC_VAR operands' reads
  uint16_t from[2];         // DEC_LANE operands: the index in dec of the operation that leaves them
  // A DEC_CELL operand that a variable's own instruction reads (var[k]
  // that read), which a form run whole reads itself; one that a short
  // integer constant's instruction gives (k[k] its lane), which a form run
  // whole takes as a constant.
  bool cell_var[2];
  bool cell_const[2];
  bool whole_k[2];          // a form run whole takes operand k from k[k] (DEC_CONST or cell_const)
  // A form run whole (EXP_FAST.dec_whole): where each operand lies among
  // the run's lanes (EXP_DEC_WHOLE), and where the operation leaves its
  // result there; its operator, its step (EXP_DEC_STEP) and the code
  // position its call leaves.
  uint16_t at[2];
  uint16_t result_at;
  uint16_t off[2];     // at and result_at in bytes from the first lane
  uint16_t result_off;
  uint16_t op;
  uint8_t step;
  int32_t code_at;
};

// The step a form run whole takes for an operation: its operator, or the
// root's delivery.
enum EXP_DEC_STEP : uint8_t { DEC_STEP_ADD, DEC_STEP_SUB, DEC_STEP_MUL, DEC_STEP_DIV, DEC_STEP_ROOT };

// A form run whole specialised to the scales its last general run found
// (EXP_DEC_WHOLE::plan): each lane a mantissa alone, its scale fixed by
// the plan, each step that of its operator at those scales. Every lane
// operation gives the exact number or declines; a number's bytes are
// those of its value and form, so a mantissa at a finer scale than its
// own (trailing zero pairs written out) gives the same bytes where no
// step declines. A step that meets what its plan does not hold (an
// operand of another scale or form, a product or quotient of zero, a
// result past nine digit bytes) gives up, and the run is made by the
// general steps, whose run makes the plan again.
enum EXP_DEC_PLAN_STEP : uint8_t {
  DEC_PLAN_ADD,    // x + y, one scale
  DEC_PLAN_ADD_X,  // x aligned to y's finer scale, + y
  DEC_PLAN_ADD_Y,  // x + y aligned to x's finer scale
  DEC_PLAN_SUB,
  DEC_PLAN_SUB_X,
  DEC_PLAN_SUB_Y,
  DEC_PLAN_MUL,
  DEC_PLAN_DIV,      // x times the constant divisor's factor
  // The sums and products whose operands' bounds keep them within nine
  // digit bytes (EXP_DEC_PLAN::below): their checks left out.
  DEC_PLAN_ADD_U,
  DEC_PLAN_ADD_X_U,
  DEC_PLAN_ADD_Y_U,
  DEC_PLAN_SUB_U,
  DEC_PLAN_SUB_X_U,
  DEC_PLAN_SUB_Y_U,
  DEC_PLAN_MUL_U,
  DEC_PLAN_INT_ADD,  // two short integers: the interpreter's own completion
  DEC_PLAN_INT_SUB,
  DEC_PLAN_INT_MUL,
  DEC_PLAN_INT_DIV,  // a short integer by a short constant of a factor: a short or an expanded quotient
  DEC_PLAN_END,      // after the root: its delivery
  DEC_PLAN_STEPS
};
constexpr uint8_t EXP_DEC_PLAN_WAIT = 64;
constexpr uint8_t EXP_DEC_PLAN_MISSES = 4;  // given up on so many times in a row, a plan rests
struct EXP_DEC_PLAN_OP {
  int64_t k;       // _X, _Y: the power of 100 that aligns; DIV, INT_DIV: the divisor's factor, negative
                   // for a negative divisor
  uint64_t below;  // _X, _Y: the aligned operand's magnitude stays below it; DIV, INT_DIV: the dividend's limit
  int32_t code_at;  // the code position its call leaves
  uint8_t step;
  uint8_t x, y, r;  // the operands' and the result's lanes
  const void* jump = nullptr;  // the run's code for the step (EXP_DEC_PLAN::labelled)
};
struct EXP_DEC_PLAN {
  bool valid = false;
  uint8_t wait = 0;    // general runs left before a form that took no plan tries again
  uint8_t misses = 0;  // the runs given up on since the plan last ran
  uint32_t made = 0;  // the times a plan was made (or tried)
  bool labelled = false;  // its steps' labels are found (by the plan's first run)
  // Per variable (in the order of EXP_DEC_WHOLE::vars): its index, and a
  // short integer, or an expanded number at scale `scale` (one of a scale
  // coarser by one pair taken there) whose mantissa stays below `below`
  // (10^8, 10^16 or 10^18), from which the plan bounds every result; a
  // number past it gives up.
  struct VAR {
    int32_t index;
    int32_t scale;
    uint64_t below;
    bool is_short;
  };
  std::vector<VAR> vars;
  std::vector<EXP_DEC_PLAN_OP> ops;  // the root last, then DEC_PLAN_END
  int32_t root_scale = 0;
  int32_t made_at = -1;  // the code position the last operation that makes its call leaves (-1: none)
  // The run's mantissas: the variables', the constants' (placed when the
  // plan is made), the operations'.
  std::vector<int64_t> m;
};

// What a form run whole keeps besides its operations: the distinct
// variables it reads (each read once, at the run's start: nothing the run
// does changes them, and it reads only from field records, calling no
// one), whose lanes come first among the run's lanes, then the distinct
// constants its operations take, then the operations' results; and the
// read the walk makes last.
struct EXP_DEC_WHOLE {
  std::vector<EXP_DEC_VAR> vars;
  std::vector<NUM_LANE> consts;
  int32_t last_read = -1;  // its index in vars; -1: none
  // The level all the variables are of (one_level false: they are of
  // more than one), and the least and the greatest of their indexes.
  bool one_level = true;
  int32_t level = 0;
  int32_t index_min = 0, index_max = 0;
  // Per variable, the number its last run read that was not a short
  // integer and its lane: a lane is made from the number's twenty bytes
  // alone, so the same bytes read again take the same lane. Written by the
  // context's runs only (a form belongs to one context).
  struct MEMO {
    uint8_t bytes[NUM_SIZE];
    bool valid;
    NUM_LANE lane;
  };
  mutable std::vector<MEMO> memo;
  // The run specialised to the scales of the last general run (made by
  // it, written by the context's runs only).
  mutable EXP_DEC_PLAN plan;
  // The run's lanes: the variables', then the constants (placed when the
  // form is decoded, never written by a run), then the operations'.
  mutable std::vector<NUM_LANE> lanes;
};

// The most lanes (variables, constants and operations) a form run whole
// (EXP_FAST.dec_whole) has: they are the run's locals.
constexpr std::size_t EXP_DEC_WHOLE_MAX = 256;

// A cell that holds a lane has this head byte in place of a number's
// (a negative number of exponent 0, which no operation gives); the lane
// follows the number's bytes.
constexpr uint8_t EXP_DEC_LANE_HEAD = 0x80;
constexpr int EXP_DEC_LANE_AT = 24;

// Runs the operation OP (+, -, * or /) of a chain (ins.dec) in the result
// cell c, setting the code position its call leaves; false when it must
// run through its body, its operands then in their cells as numbers. Kept
// out of the interpreter's loop.
template <int OP>
bool exp_fast_dec(EXP_CTX& ctx, const EXP_FAST_INS& ins, EXP_CELL& c, const EXP_FAST& form, const uint8_t* code);

// Marks the operations of a decoded form that make chains (EXP_FAST_INS.dec,
// their operations in EXP_FAST.dec) and leaves out the constants that are
// not short integers they take (jumps renumbered); every operation of a
// chain taking one becomes a FAST_DEC instruction, those of the other
// chains keep their integer kinds.
// A form that is one chain and nothing else (its operands constants,
// variables and its own lanes, the variables read by the operations or by
// their own instructions) is marked EXP_FAST.dec_whole.
void exp_fast_dec_fuse(EXP_FAST& form);

// Runs a form marked dec_whole in one step, on the form's own lanes: only the
// root's result is written (to res, the run's result cell) and then the
// context state its run through the interpreter's loop leaves (code
// position, level and index of the last read). Its variables are read from
// the field records of `kept`, the task of `kept_level` that the run holds
// (null: none). False, with nothing changed, where any step declines (a
// variable that is not a plain number of those records, a lane operation
// declining): the form then runs through the loop from its start.
bool exp_fast_dec_whole(EXP_CTX& ctx, const EXP_FAST& form, const uint8_t* code, EXP_CELL& res,
                        const EXP_LEVEL_TASK* kept, int32_t kept_level);
