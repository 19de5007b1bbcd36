// The evaluator context of a runtime context, its value cells and call
// frames, and the operations of the interpreter and the built-in bodies on
// them.
//
// One EXP_CTX belongs to each runtime context and is used by that context's
// thread only. Runs of the interpreter on one context nest (a body that
// evaluates sets in_eval) and never run concurrently.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "expr/exp_code.h"
#include "expr/exp_level_epoch.h"
#include "props/field/fld_def.h"

class GCTX;
struct TASK_DEF;
struct RT_TASK;
struct EXP_CACHE_ENTRY;
struct EXP_FAST_CACHE;
struct EXP_FIELD_VIEW;

// ---- value cells ---------------------------------------------------------------

// Who owns a cell's data.
enum : uint8_t {
  CELL_OWNED_BLOCK = 0,  // a memory block owned by the cell
  CELL_PLAIN = 1,        // nothing owned: inline value, or no data
  CELL_BORROWED = 2,     // text lying elsewhere (code, a variable's buffer, a constant)
  CELL_OWNED_BLOB = 3,   // a BLOB_TYPE record (and its data) owned by the cell
};

inline constexpr int EXP_INLINE_SIZE = 131;
// Texts shorter than this lie in the cell's inline area.
inline constexpr int32_t EXP_INLINE_TEXT = 128;
// The length of an object value: its blob record.
inline constexpr int32_t EXP_BLOB_LEN = static_cast<int32_t>(sizeof(BLOB_TYPE));

union EXP_INLINE {
  uint8_t bytes[EXP_INLINE_SIZE];
  char text[EXP_INLINE_SIZE];
  NUM_TYPE num;
};

struct EXP_CELL {
  char type;           // A, M, N, B, O or V; 0 for no value (D and T travel as N)
  uint8_t storage;     // CELL_OWNED_BLOCK ...
  int32_t length;      // alpha: bytes; objects: EXP_BLOB_LEN
  void* data;          // the alpha text, or the BLOB_TYPE of an object
  uint8_t is_null;
  EXP_INLINE inline_data;

  char* text() const { return static_cast<char*>(data); }
  BLOB_TYPE* blob() const { return static_cast<BLOB_TYPE*>(data); }
  NUM_TYPE& num() { return inline_data.num; }
  const NUM_TYPE& num() const { return inline_data.num; }
  uint8_t& logical() { return inline_data.bytes[0]; }
  uint8_t logical() const { return inline_data.bytes[0]; }
};

// The storage class of a type letter: D and T read as N, M and H as A, V
// as O, every other letter as itself. A table: the interpreter asks it for
// every value it moves.
namespace exp_detail {
struct TYPE_CLASS_TABLE {
  char of[256];
  constexpr TYPE_CLASS_TABLE() : of{} {
    for (int i = 0; i < 256; ++i) of[i] = static_cast<char>(i);
    of[static_cast<unsigned char>('D')] = 'N';
    of[static_cast<unsigned char>('T')] = 'N';
    of[static_cast<unsigned char>('M')] = 'A';
    of[static_cast<unsigned char>('H')] = 'A';
    of[static_cast<unsigned char>('V')] = 'O';
  }
};
inline constexpr TYPE_CLASS_TABLE type_class{};
}  // namespace exp_detail

inline char exp_type_class(char t) { return exp_detail::type_class.of[static_cast<unsigned char>(t)]; }

// n = v in the short form: the zero tail, then the marker byte and the
// integer (each read back as it was written).
inline void exp_num_set_int(NUM_TYPE& n, int32_t v) {
  std::memset(n.b + 4, 0, NUM_SIZE - 4);
  n.b[0] = NUM_SHORT;
  bytes::put_le32(n.b + 1, static_cast<uint32_t>(v));
}

// A logical's value bytes: the byte, then zeros, so that a reader of the
// cell's number sees no bytes left from before.
inline void exp_num_set_logical(NUM_TYPE& n, uint8_t v) {
  std::memset(n.b, 0, NUM_SIZE);
  n.b[0] = v;
}

// Whether a cell's inline bytes are the number an arithmetic reader takes:
// a number's (dates and times travel as numbers) or a logical's (its byte
// and zeros). Any other value (a text, an object, no value) reads as a
// zero number, whatever its inline bytes hold.
inline bool exp_cell_has_number(const EXP_CELL& cell) {
  const char c = exp_type_class(cell.type);
  return c == 'N' || c == 'B';
}

// The number a cell gives an arithmetic reader: its own (exp_cell_has_number),
// else `zero` made a zero number.
inline NUM_TYPE& exp_cell_number(EXP_CELL& cell, NUM_TYPE& zero) {
  if (exp_cell_has_number(cell)) return cell.num();
  zero = NUM_TYPE{};
  return zero;
}

// The integer of a cell: the short-form integer, or the integer part of
// the expanded number (0 beyond 32 bits); 0 for a cell that holds no
// number (exp_cell_has_number).
int32_t exp_cell_int(const EXP_CELL& cell, int prec = NUM_PREC_XXL);

// Releases what a cell owns (a blob's data, then its record) and leaves it
// holding nothing (storage CELL_PLAIN). A cell that owns nothing is left as
// it is, without a call.
void exp_cell_release_owned(EXP_CELL& cell);
inline void exp_cell_release(EXP_CELL& cell) {
  if (static_cast<uint8_t>(cell.storage - CELL_PLAIN) <= CELL_BORROWED - CELL_PLAIN) return;
  exp_cell_release_owned(cell);
}

// Makes the cell null of a type: `letter` when it is A, else `fallback`; an
// object (fallback O) gets a new empty blob record. Adds 1 to *null_count.
void exp_cell_set_null(EXP_CELL& cell, int32_t* null_count, char letter, char fallback);

// The blob's bytes as an owned alpha value of the cell (rich text as its
// plain text), up to the first zero byte.
void exp_cell_from_text(const BLOB_TYPE& blob, EXP_CELL& cell);

// 1 when the blob is an object reference counted by the registry (kind 3).
int blob_is_object_ref(const BLOB_TYPE& blob);

// ---- call frames and the run's stacks ----------------------------------------

struct EXP_FRAME {
  int32_t opcode;
  int32_t arg_count;  // argument values evaluated before the call
  int32_t aux;        // CASE: its remaining argument count; 172: expressions to skip
  int32_t end_cell;   // the call runs when the current cell index reaches it
  int32_t attr_flag;  // attribute 1 of the called row
};

inline constexpr int32_t EXP_STACK_LOCAL = 100;

// A variable level's task, runtime task and number of variables.
struct EXP_LEVEL_TASK {
  TASK_DEF* task;
  RT_TASK* rt;
  int32_t count;
  // The level epoch (exp_level_epoch.h) the answer holds for, while the
  // epoch keeps that value; 0: not to be kept beyond the run.
  uint64_t epoch;
  // The runtime task's field records as the evaluator reads them
  // (exp_field_view.h): record n (1 to count) lies n * view_stride bytes
  // past views. Null: none (every variable is read through the services).
  const EXP_FIELD_VIEW* views = nullptr;
  int32_t view_stride = 0;
};

// The stacks of one run of the interpreter; the context points at the run
// in progress so that lazy bodies can push frames.
struct EXP_RUN {
  EXP_CELL* cells;
  int32_t cell_cap;
  EXP_FRAME* frames;
  int32_t frame_cap;
  int32_t top;            // index of the top frame (0: the sentinel)
  EXP_FRAME popped;       // the frame whose body is running
  bool args_released;     // the running body released its arguments itself
  bool cells_on_heap;
  bool frames_on_heap;
  char result_type;       // the type the caller wants
  // The task of the last variable level read, kept until a body of the
  // built-in library runs (those may change the task tree). While none is
  // kept cached_level is NO_LEVEL, which no level of a code's variable (0
  // to 65535) equals: for those one compare tells a kept level.
  static constexpr int32_t NO_LEVEL = INT32_MIN;
  bool level_cached;
  int32_t cached_level;
  EXP_LEVEL_TASK cached;  // its count never negative (a negative one kept as 0)
  void forget_level() {
    level_cached = false;
    cached_level = NO_LEVEL;
  }
};

// ---- the task path cache ---------------------------------------------------------

inline constexpr int32_t TASK_PATH_MAX = 307;

class EXP_CTX;

struct TASK_PATH_CACHE {
  int32_t valid;
  TASK_DEF* task_defs[TASK_PATH_MAX];
  RT_TASK* rt_task_list[TASK_PATH_MAX];
  int32_t level_count;
  EXP_CTX* owner;

  // Refills the cache (root task first) when it is not valid or force is set.
  void refresh(int force);
  TASK_DEF** tasks(int force) {
    refresh(force);
    return task_defs;
  }
  RT_TASK** rt_tasks(int force) {
    refresh(force);
    return rt_task_list;
  }
  int32_t count(int force) {
    refresh(force);
    return level_count;
  }
};

// ---- one task variable, as the evaluator reads and writes it ---------------

struct EXP_VAR {
  char attr;             // attribute letter: A M N D T B O V
  uint8_t is_null;       // the variable's null flag
  uint8_t value_kind;    // value kind of the definition (4: holds a vector)
  uint8_t rich_edit;     // the variable's control is a rich edit control
  int32_t length;        // alpha: bytes of the value; others their size
  int32_t decimals;
  int32_t field_style;
  void* value;           // text, NUM_TYPE, logical byte or BLOB_TYPE
  uint8_t* null_flag;    // the variable's null-flag byte (for writing), or null
  void* field;           // the runtime's own records of the variable (for its services)
  void* record;
};

// Flat variable number of the variable that the running handler is attached to.
inline constexpr int32_t EXP_HANDLER_VAR = 500000;

// ---- the expression chain -----------------------------------------------------

// The numbers of the expressions whose reference walk is in progress; -1
// marks a free slot. Begun by the outermost type check and ended by it;
// between checks it holds no memory.
struct EXP_CHAIN {
  std::vector<int32_t> slots;
  int32_t used = 0;    // high-water count of slots in use
  bool active = false;
  int32_t added = 0;   // numbers added since last cleared
  // Per expression number: the deepest level from which its calls were all
  // checked and passed (-1 none), so that a call reached again no deeper is
  // not walked twice.
  std::vector<int32_t> checked_from;

  // 1 when this call began the chain, 0 when it was active already.
  int begin();
  void end();
  bool contains(int32_t n) const;
  void add(int32_t n);
  void remove(int32_t n);
};

// ---- the evaluator context -----------------------------------------------------

class EXP_CTX {
 public:
  explicit EXP_CTX(GCTX* owner);
  ~EXP_CTX();
  EXP_CTX(const EXP_CTX&) = delete;
  EXP_CTX& operator=(const EXP_CTX&) = delete;

  // ---- cell results (on cur_cell) ----
  // An alpha result of len bytes: inline below 128, else an owned block of
  // len + 1 bytes. The caller fills the returned bytes.
  char* ret_alpha_alloc(int32_t len);
  char* ret_alpha(const char* text, int32_t len);
  void ret_alpha_ref(const char* text, int32_t len);
  // The alpha value of another cell: a plain cell is copied (its inline
  // pointer re-aimed), a borrowed one copied privately, an owned one moved
  // (the source becomes plain).
  void ret_cell(EXP_CELL& cell);
  // Copies a value into the current cell (A as ret_cell; objects as a new
  // blob copy, keeping the current cell's null flag; a value of no type as
  // the null a missing variable reads, the cell's type kept).
  void ret_value(EXP_CELL& cell);
  // A typed null: opcode 173 by the letter (B, D, N, O, T, else A), 174 to
  // 178 and 210 by the opcode.
  void ret_null(char letter, int opcode, EXP_CELL& cell);
  // Frees an owned block of the current cell, then sets its storage.
  void result_set_storage(uint8_t kind);
  // A short-form integer, a logical, a number.
  void ret_int(int32_t v);
  void ret_logical(bool v);

  // ---- values (comparisons and variables) ----
  // 0 when equal, else non-zero (negative or positive for order). mode 0:
  // equality, 1: ordering.
  int cmp_values(EXP_CELL& a, EXP_CELL& b, int mode);
  int cmp_args(int mode);
  void push_field(char letter, int record_flag, char result_type);
  // The type letter expected at the current cell's position.
  char expected_type() const;
  void var_locate();
  // Addresses of a flat variable's field entry and value record; nothing is
  // set when the number is not found.
  void var_records(int32_t number, void** field, void** value);
  // The task n generations up; both null when there is none.
  void task_by_generation(int32_t n, TASK_DEF** task, RT_TASK** rt);
  // While a task runs: the names of the running task's path joined by the
  // separator, as Prog gives them, into out, and true. Otherwise false and
  // out as it was.
  bool task_path_text(std::string& out, char separator);
  int32_t this_index_get() const { return this_index; }
  void ref_is_null();
  // The picture text of a cell, at most 99 bytes, trailing blanks and zero
  // bytes removed, NUL-terminated: in `buffer` (100 bytes) when the text is
  // borrowed or inline, else in the cell's own block.
  const char* arg_picture(EXP_CELL& cell, char* buffer);

  // ---- the interpreter ----
  // Runs a code that passed exp_code_validate (the entry points check the
  // expressions of the task's table; nested runs of other code check theirs).
  char exec(const uint8_t* code, int32_t decimals, int32_t* length, void** buffer, char mode,
            int32_t* is_null, char result_type, int32_t code_length, int32_t inline_calls,
            int32_t* null_count_out);
  // Skips `count` expressions from code_pos. With a code buffer (inlining),
  // the one expression at code_pos is walked and its ExpCalc calls are
  // replaced by the code they name; the buffer then holds the new code
  // (released with mem_release) and *code_length its length. 0 on failure.
  int skip_expr(int32_t count, uint8_t** code_buffer, int32_t* code_length);
  // Pushes a frame for a call whose result cell is the current cell and
  // whose `count` arguments are the next expressions of the code.
  void push_call(int opcode, int32_t count, int32_t aux);
  // A pass-through frame (171 or 172) for the next expression of the code.
  void push_pass(int opcode, int32_t aux);

  // ---- evaluate by number (the current task's expression table) ----
  char eval_expr(int32_t n, int32_t decimals, int32_t* length, void** buffer, char mode, int32_t* is_null,
                 char result_type, int32_t* null_count_out);
  int eval_logical(int32_t n, int default_value);
  int eval_yes_no(int32_t v);
  int32_t eval_number(int32_t n, char mode);
  double eval_double(int32_t n, char mode, int add_half);
  int32_t eval_date_time(int32_t n, char letter);
  char eval_alpha(int32_t n, int32_t length, char* buffer);
  char eval_alpha_ptr(int32_t n, int32_t* length, char** buffer);
  char eval_blob(int32_t n, BLOB_TYPE* descriptor);
  char eval_into_field(int32_t n, char mode, EXP_VAR& var);
  int expr_is_null(int32_t n);
  int cndrange_is_off(int32_t n);
  int field_cache_get(TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, void** buffer, int32_t* length,
                      int32_t* is_null);
  void field_cache_put(TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, const void* value, int32_t length,
                       int32_t is_null);

  NUM_CTX& num() { return *num_ctx; }

  // ---- the current task's expression table, pinned ----
  // The table as the services' expr_table gave it, standing for the entry
  // points' lookups while the level epoch is `epoch` (0: none pinned), the
  // owner is the same and no expression was appended (`gen`).
  struct EXP_TABLE {
    EXP_ENTRY* entries;
    int32_t count;
    const uint8_t* pool;
    int32_t pool_length;
    uint64_t epoch;
    GCTX* owner;
    uint32_t gen;
    // This pin's number in the context (never 0 when pinned): a form whose
    // code lies in the pool and was last compared under it stands while
    // the pin holds (the pool is not changed under a pin; an appended
    // expression moves `gen`).
    uint64_t serial;
  };
  // Pins the current task's table for the runs that follow, until
  // table_unpin (given what this returned): a caller that runs many
  // expressions of one task (a unit's operations) looks it up once.
  EXP_TABLE table_pin();
  void table_unpin(const EXP_TABLE& previous) { table_ = previous; }
  // The current task's table: the pinned one while it holds, else through
  // the services; false when there is none.
  bool expr_table(EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length);
  // The pinned table while it holds, else null.
  const EXP_TABLE* table_pinned() const {
    return table_.epoch != 0 && table_.epoch == exp_level_epoch() && table_.owner == owner && table_.gen == table_gen_
               ? &table_
               : nullptr;
  }
  // An expression was appended to the current task's table: a pin made
  // before no longer holds.
  void table_changed() { ++table_gen_; }

  // ---- members ----
  // code_pos, cur_cell, attr_flag, ref_level, ref_index and the task
  // overrides are a run's state as its bodies see it (and its caller after
  // it). The services are given what a call needs as arguments: a decoded
  // run sets the current cell and attribute flag where a body runs and at
  // its end, not at each variable read (see exp_exec.cpp).
  GCTX* owner;
  const uint8_t* code_pos;
  EXP_CELL* cur_cell;
  int32_t alive;
  char mode;
  int32_t ref_level;
  int32_t ref_index;
  int32_t null_count;
  int32_t attr_flag;
  int32_t this_index;
  // The task of the next variable read instead of its level's: set by
  // var_locate (for the bodies of the variable functions) and cleared by
  // the reads; no service sets them.
  TASK_DEF* task_override;
  RT_TASK* rt_override;
  void* scratch_block;      // memory blocks of the built-ins, released with the context
  FLD_DEF num_scratch[3];   // numeric fields (storage 6) that format and convert numbers:
                            // 4 decimals and length 4, then two of 18 decimals
  void* work_block;
  void* object_registry;    // the bridge's and built-ins' members, released by their services
  uint32_t code_page;       // code page of text conversions (0: the ANSI code page)
  void* com_error;
  int32_t in_eval;
  int32_t run_mode_word;
  TASK_PATH_CACHE path_cache;
  // Default-value fields of the typed nulls (alpha, number, logical,
  // object), made on first use.
  FLD_DEF* null_defaults[4];
  void* dir_handle;
  char groups_letter;       // the built-in groups' letter, kept across nested runs
  void* groups_state;
  void* vector_value;
  EXP_RUN* run;             // the run in progress, or null
  EXP_CHAIN expr_chain;     // the expressions whose reference check is in progress
  NUM_CTX* num_ctx;         // the context's numeric context
  EXP_FAST_CACHE* fast_cache;  // decoded forms of the codes run here (made on first use)
  bool plain_only;          // every code runs as it is, none in its decoded form
  // The current task's level (level 0) as the last decoded run found it,
  // for the context's owner kept_owner: it stands for the next runs while
  // the level epoch is kept_level.epoch (0: none kept) and the owner is
  // the same.
  EXP_LEVEL_TASK kept_level;
  GCTX* kept_owner;
  bool level_kept(uint64_t epoch = exp_level_epoch()) const {
    return kept_level.epoch == epoch && kept_owner == owner;
  }
  // What a decoded run reads its variables through: the services' var_cell
  // and, for mode N, var_cell_plain, taken for the run's mode while the
  // level epoch is `epoch` (0: none taken; installing the services
  // advances the epoch). views: the mode is N.
  struct FAST_READ_SERVICES {
    uint64_t epoch;
    bool (*var_cell)(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                     EXP_CELL* cell, EXP_VAR* var);
    bool (*plain)(RT_TASK* rt, int32_t index, EXP_CELL* cell);
    char mode;
    bool views;
  } fast_read;

 private:
  FLD_DEF* null_default(int which, char letter);
  EXP_TABLE table_{nullptr, 0, nullptr, 0, 0, nullptr, 0, 0};
  uint32_t table_gen_ = 0;
  uint64_t pin_count_ = 0;
  NUM_CTX own_num_;  // used when the services give the context none
};

// ---- delivery helpers shared by the interpreter and the entry points ----

// The text of an alpha delivery into a buffer of `room` bytes: cut to room,
// a split lead byte at the end blanked, or blank-filled beyond the text.
void exp_deliver_text(char* out, int32_t room, const char* text, int32_t len);

// The double-byte tests of the local-language library read their text as a
// string: a view of len bytes ending with a zero byte (a copy in keep when
// the library is bound; the text itself otherwise, when no test looks at it).
const char* exp_dbcs_view(const char* text, int32_t len, std::string& keep);

// Logs an evaluator error on the trace log.
void exp_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
