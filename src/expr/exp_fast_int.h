// Forms of a decoded code that are one chain of integer arithmetic and
// nothing else: +, -, *, / and MOD over variables, short integer
// constants and the chain's own results; and the comparisons of such
// values (= to >) joined by AND and OR. Such a form is tried in one step
// first, on the integers themselves, where every operand and result is a
// short integer; any other value (a variable that is not a short integer,
// a quotient that is not exact, a result that leaves 32 bits) declines,
// changing nothing, and the form runs through the interpreter's loop.
// Internal to the expression engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct EXP_CELL;
struct EXP_FAST;
struct EXP_LEVEL_TASK;
class EXP_CTX;

// The step of an operation of a form run whole: its operator (the
// comparisons give 1 or 0); OR and AND on their first operand, settled or
// going on to their second, which PASS gives as their result; the last
// step (after the root) ends the run.
enum EXP_INT_STEP_KIND : uint8_t {
  INT_STEP_ADD, INT_STEP_SUB, INT_STEP_MUL, INT_STEP_DIV, INT_STEP_MOD,
  INT_STEP_EQ, INT_STEP_NE, INT_STEP_LE, INT_STEP_LT, INT_STEP_GE, INT_STEP_GT,
  INT_STEP_OR, INT_STEP_AND, INT_STEP_PASS, INT_STEP_END
};

// One operation: its operator and where its operands and its result lie
// among the run's values (the distinct variables, then the distinct
// constants, then the operations' results).
struct EXP_INT_STEP {
  uint8_t step;
  uint16_t x, y, r;
  // A form with OR or AND: the variable (its index in vars) the walk reads
  // last before this step, after the step before it (-1: none).
  int32_t read = -1;
  // OR, AND: the step a settled one goes on to (the one after its PASS),
  // and the code positions its call leaves, settled and going on.
  uint16_t target = 0;
  int32_t settled_at = 0, going_at = 0;
  // The run's code for the step, found by the form's first run
  // (EXP_INT_WHOLE::labelled; written by the context's runs only).
  mutable const void* jump = nullptr;
};

// What a form run whole keeps: the distinct variables it reads (each read
// once, at the run's start: the run reads only field records and calls no
// one), its distinct constants, its operations in the order the loop runs
// them (the last one the root), and the read the walk makes last.
struct EXP_INT_WHOLE {
  struct VAR {
    int32_t level;
    int32_t index;
  };
  std::vector<VAR> vars;
  std::vector<int32_t> consts;
  std::vector<EXP_INT_STEP> steps;  // ... then one INT_STEP_END
  int32_t last_read = -1;  // its index in vars
  bool lazy = false;       // it holds OR or AND: the steps it takes, and its last read, follow its values
  bool logical = false;    // its root is a comparison, OR or AND: a logical result
  // The run's values: the variables', then the constants (placed when the
  // form is decoded, never written by a run), then the operations'. A run
  // calls no one, so none nests in it; written by the context's runs only
  // (a form belongs to one context).
  mutable std::vector<int64_t> values;
  mutable bool labelled = false;  // its steps' labels are found
  // The level all the variables are of (one_level false: more than one),
  // and the least and greatest of their indexes.
  bool one_level = true;
  int32_t level = 0;
  int32_t index_min = 0, index_max = 0;
};

// The most values (variables, constants and operations) a form run whole
// has.
constexpr std::size_t EXP_INT_WHOLE_MAX = 256;

// Marks a decoded form (its instructions as the loop runs them) that is one
// chain of integer arithmetic and nothing else: EXP_FAST.int_whole.
void exp_fast_int_fuse(EXP_FAST& form);

// Runs a form marked int_whole in one step: only the root's result is
// written (to res, the run's result cell), then the level and index of the
// last read and the code position the last OR or AND taken leaves
// (relative to code), the state the loop leaves (its short integers'
// completion sets nothing else). The variables are read from the field
// records of `kept`, the task of `kept_level` the run holds (null: none).
// False, with nothing changed, where any variable or operation declines.
bool exp_fast_int_whole(EXP_CTX& ctx, const EXP_FAST& form, const uint8_t* code, EXP_CELL& res,
                        const EXP_LEVEL_TASK* kept, int32_t kept_level);
