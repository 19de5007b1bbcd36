// The built-in function table: one row per operand kind, operator and
// built-in function of the expression language. A row's index is the opcode
// that stands for it in compiled code, so rows never move and rows that hold
// no function keep their place with an empty name.
//
// The table is constant data, complete before anything runs. Two things
// change it afterwards: start-up fills the local-language rows 343 to 362
// (functab_local_fill), and the bodies of the built-ins are registered by
// opcode (func_body_set), both before any thread evaluates. Everything else
// reads it without locks.
#pragma once

#include <cstdint>

class EXP_CTX;
struct EXP_CELL;

inline constexpr int FUNC_COUNT = 503;
inline constexpr int FUNC_NAME_LEN = 40;
inline constexpr int FUNC_ARG_LEN = 12;

struct FUNC_DEF {
  char name[FUNC_NAME_LEN];     // NUL-padded; empty for operand kinds, internal and reserved rows
  char result_type;             // type letter (A N B D T O H * or blank)
  uint8_t prec;                 // operator precedence; 0 for functions and operand kinds
  int8_t argc;                  // argument count; negative: at least -argc, count byte in the code
  int8_t eager_argc;            // leading arguments evaluated before the row's own code runs
  char arg_types[FUNC_ARG_LEN]; // one letter per argument position, NUL-padded
  int32_t help_num;
  uint32_t attrs;               // attribute flags: flag n is bit n - 1
  uint32_t categories;          // function-list categories
};

extern FUNC_DEF func_tab[FUNC_COUNT];

// Opcodes the engine itself refers to.
enum : uint16_t {
  EXP_OP_EMPTY = 0,
  EXP_OP_VAR = 1,           // variable value: level, index
  EXP_OP_VAR_REF = 2,       // variable reference (flat number): level, index
  EXP_OP_ALPHA = 3,         // alpha literal, 1-byte length
  EXP_OP_ALPHA_W1 = 4,      // alpha literal of literal word 1
  EXP_OP_NUM = 5,
  EXP_OP_DATE = 6,
  EXP_OP_TIME = 7,
  EXP_OP_LOGICAL = 8,
  EXP_OP_FILE_COMP = 9,     // data file with component: two numbers
  EXP_OP_FILE = 10,
  EXP_OP_PROG = 11,         // program with component: two numbers
  EXP_OP_MODES = 12,        // task-mode letters
  EXP_OP_ACTION = 13,       // internal action: 16-bit code
  EXP_OP_KEY = 14,          // keyboard key: one byte
  EXP_OP_ADD = 15,
  EXP_OP_SUB = 16,
  EXP_OP_MUL = 17,
  EXP_OP_DIV = 18,
  EXP_OP_MOD = 19,
  EXP_OP_NEG = 20,
  EXP_OP_FIX = 21,
  EXP_OP_ROUND = 22,
  EXP_OP_EQ = 23,
  EXP_OP_NE = 24,
  EXP_OP_LE = 25,
  EXP_OP_LT = 26,
  EXP_OP_GE = 27,
  EXP_OP_GT = 28,
  EXP_OP_NOT = 29,
  EXP_OP_OR = 30,
  EXP_OP_AND = 31,
  EXP_OP_IF = 32,
  EXP_OP_LEN = 33,
  EXP_OP_CONCAT = 34,
  EXP_OP_MID = 35,
  EXP_OP_LEFT = 36,
  EXP_OP_RIGHT = 37,
  EXP_OP_FILL = 38,
  EXP_OP_INSTR = 39,
  EXP_OP_TRIM = 40,
  EXP_OP_LTRIM = 41,
  EXP_OP_RTRIM = 42,
  EXP_OP_STR = 43,
  EXP_OP_VAL = 44,
  EXP_OP_RIGHT_REF = 165,   // right reference: two numbers
  EXP_OP_PASS = 171,        // internal: passes its argument through
  EXP_OP_PASS_SKIP = 172,   // internal: passes through, then skips aux expressions
  EXP_OP_NULL = 173,        // untyped NULL
  EXP_OP_NULL_A = 174,
  EXP_OP_NULL_N = 175,
  EXP_OP_NULL_B = 176,
  EXP_OP_NULL_D = 177,
  EXP_OP_NULL_T = 178,
  EXP_OP_NULL_O = 210,
  EXP_OP_CNDRANGE = 219,
  EXP_OP_CTRL = 236,        // form control reference: level, index
  EXP_OP_EXP_NUM = 243,     // expression number
  EXP_OP_EXPCALC = 242,
  EXP_OP_EUROCNV = 250,
  EXP_OP_EUROUPD = 251,
  EXP_OP_EUROSET = 252,
  EXP_OP_EURODEL = 254,
  EXP_OP_WEBREF = 267,
  EXP_OP_CASE = 273,
  EXP_OP_CALLPROG = 274,
  EXP_OP_LIKE = 275,
  EXP_OP_OEM2ANSI = 276,
  EXP_OP_ANSI2OEM = 277,
  EXP_OP_ERROR_CODE = 291,  // error code: one byte
  EXP_OP_DBROUND = 306,
  EXP_OP_EVALSTR = 308,
  EXP_OP_STRTOKENCNT = 309,
  EXP_OP_HTTPGET = 313,
  EXP_OP_HTTPPOST = 341,
  EXP_OP_LOCAL_FIRST = 343, // local-language rows 343 to 362
  EXP_OP_LOCAL_LAST = 362,
  EXP_OP_ALPHA_LONG = 485,  // alpha literal, 16-bit length
  EXP_OP_EVALSTREXEC = 498,
};

inline constexpr int FUNC_LOCAL_SLOTS = EXP_OP_LOCAL_LAST - EXP_OP_LOCAL_FIRST + 1;

// Attribute flags read by the engine.
inline constexpr int FUNC_ATTR_BLOB_AS_IS = 1;  // BLOB arguments in alpha positions stay BLOBs
inline constexpr int FUNC_ATTR_UI = 4;          // user-interface function
inline constexpr int FUNC_ATTR_ENGINE = 5;      // engine function
inline constexpr int FUNC_ATTR_STABLE = 6;      // depends only on its arguments
inline constexpr int FUNC_ATTR_TASK_STABLE = 7; // stable within one task run

inline bool func_attr(const FUNC_DEF& row, int flag) {
  return flag >= 1 && flag <= 32 && (row.attrs >> (flag - 1) & 1u) != 0;
}

// Rows 1 to 14 and 165, 236, 243, 291 and 485: nodes that carry operand bytes.
constexpr bool exp_op_is_operand(uint32_t op) {
  return (op >= 1 && op <= 14) || op == EXP_OP_RIGHT_REF || op == EXP_OP_CTRL || op == EXP_OP_EXP_NUM ||
         op == EXP_OP_ERROR_CODE || op == EXP_OP_ALPHA_LONG;
}

// Name lookup of the parser: the first row of precedence 0 whose name equals
// the token without regard to case; -1 when none. The empty token finds row 0.
int func_find_name(const char* token, int32_t length);
// The first row of non-zero precedence whose name equals the token without
// regard to case; -1 when none.
int func_find_operator(const char* token, int32_t length);

// ---- the rows the function list offers ----------------------------------------

// At start every named row with a category word except "MTblSet1", "PropSet"
// and "VariantGetVector", plus "MenuIdx" (row 493, whose categories the
// function list may add later): 411 rows. The local-language rows are
// appended when they are filled, up to FUNC_OFFERED_MAX. Only membership
// matters: each category of the list sorts its own rows.
inline constexpr int FUNC_OFFERED_START = 411;
inline constexpr int FUNC_OFFERED_MAX = FUNC_OFFERED_START + FUNC_LOCAL_SLOTS;
// The offered row indexes (func_offered_count() of them).
const int16_t* func_offered();
int32_t func_offered_count();
bool func_is_offered(int opcode);

// ---- bodies ---------------------------------------------------------------

// A body runs with the context's current cell on the call's result cell and
// argument k in the k-th cell above it; argc is the number of arguments of
// the call (the count byte for rows of variable arity). A body that returns
// a value of the type its position expects reads it from
// EXP_CTX::expected_type().
using exp_body_fn = void (*)(EXP_CTX& ctx, int32_t argc);

// Registers the body of a row (process-wide); returns the previous one.
// Called at start-up before any thread evaluates. Opcodes outside the table
// are ignored (null returned).
exp_body_fn func_body_set(int opcode, exp_body_fn body);

namespace func_tab_detail {
extern exp_body_fn bodies[FUNC_COUNT];
}
// The row's registered body, or null.
inline exp_body_fn func_body(int opcode) {
  return opcode >= 0 && opcode < FUNC_COUNT ? func_tab_detail::bodies[opcode] : nullptr;
}

// ---- local-language rows ----------------------------------------------------

// One record handed back by the library's local_functions export.
extern "C" {
struct LOCAL_FUNC_REC {
  const char* name;
  char result_type;
  uint8_t prec;
  int8_t argc;
  int8_t eager_argc;
  const char* arg_types;
  int32_t help_num;
  uint32_t attrs;       // bit c of the low byte: attribute flag c + 1
  uint32_t categories;
};
using local_functions_fn = int32_t (*)(int32_t first_row, LOCAL_FUNC_REC** records);
// Evaluates a call of a local-language row: the opcode and the call's
// result cell (its arguments in the cells above it).
using local_exp_execute_fn = void (*)(int32_t opcode, EXP_CELL* result);
}

// Fills rows 343 to 362 from the bound library's local_functions, when it
// has that export: as many rows as records (at most 20; more are ignored
// with a trace line), each then offered by the function list (once, however
// often it is filled). Returns the number of rows filled. Start-up calls it
// once, on the start-up thread, through the local-language layer's hook
// (expr_local_hook_install).
int functab_local_fill();
// Installs LOCAL_LIB_EXPR_SERVICES, whole: the import of those rows.
void expr_local_hook_install();
