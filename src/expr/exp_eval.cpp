// Evaluation of the current task's expressions by number, with the null
// folding of the application and the field-expression cache.
#include <cstring>
#include <new>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "expr/exp_ctx.h"
#include "expr/exp_flags.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "props/pack/prop_values.h"

namespace {

// Entry n of the current task's table and its checked code; null when the
// number is out of range (logged) or the code is damaged.
struct ENTRY_CODE {
  EXP_ENTRY* entry;
  const uint8_t* code;
  // Tells the two cases of a null code apart. False means a number outside the table, which the
  // callers treat as a null result; true with a null code means an entry whose code failed its
  // check, which gives type 0 without a null.
  bool in_range;
};

ENTRY_CODE entry_code_looked_up(EXP_CTX& ctx, int32_t n);

// The pinned table answers in line; any other lookup goes through the services.
inline ENTRY_CODE entry_code(EXP_CTX& ctx, int32_t n) {
  const EXP_CTX::EXP_TABLE* t = ctx.table_pinned();
  // Numbers start at 1, so 0 and count + 1 both leave the short path here, and the looked-up path
  // logs them if they are still out of range.
  if (!t || n < 1 || n > t->count || !t->entries) return entry_code_looked_up(ctx, n);
  EXP_ENTRY& e = t->entries[n - 1];
  return {&e, exp_entry_code(e, t->pool, t->pool_length), true};
}

__attribute__((noinline)) ENTRY_CODE entry_code_looked_up(EXP_CTX& ctx, int32_t n) {
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!ctx.expr_table(&entries, &count, &pool, &pool_length) || n < 1 || n > count || !entries) {
    exp_log_error("expression number %d is outside the task's %d expressions", static_cast<int>(n),
                  static_cast<int>(count));
    return {nullptr, nullptr, false};
  }
  EXP_ENTRY& e = entries[n - 1];
  return {&e, exp_entry_code(e, pool, pool_length), true};
}

// When this holds, the callers keep the value as computed and report no null. Otherwise a single
// null met during the run folds the whole result.
bool null_arithmetic_on(EXP_CTX& ctx) {
  const EXPR_SERVICES& s = expr_services();
  return s.null_arithmetic(ctx) == 1;
}

// The default value of the default definition of a type (N, B, D, T): into
// number (N, D, T) or *logical (B); 0 and false when it has none.
void default_of(char letter, NUM_TYPE* number, int32_t* logical) {
  // The zeros are written before the lookup, so a missing definition, a missing default or a
  // default of another kind still leaves a defined value.
  if (number) num_from_int(*number, 0);
  if (logical) *logical = 0;
  const FLD_DEF* d = model_defaults().prototype(letter);
  const PROP_VALUE* v = d ? d->default_value : nullptr;
  if (!v) return;
  if (number && v->kind == PROP_VALUE_NUMBER) *number = v->value.number;
  if (logical && v->kind == PROP_VALUE_LOGICAL) *logical = v->value.truth == 1 ? 1 : 0;
}

int32_t number_int(const NUM_TYPE& n) { return num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL); }

// Copies the NULL display text over the start of a buffer of `room` bytes;
// the bytes copied.
// The text is the NULL display of the alpha default definition.
int32_t copy_null_display(char* buffer, int32_t room) {
  if (!buffer || room <= 0) return 0;
  const FLD_DEF* d = model_defaults().prototype('A');
  const char* text = d ? d->null_display : nullptr;
  if (!text) return 0;
  // Bounded by the room, so a longer text is cut and no terminator is copied: 4 bytes of room take
  // the first 4 bytes of a 6-byte text. The rest of the buffer is left as it was.
  const auto len = static_cast<int32_t>(strnlen(text, static_cast<std::size_t>(room)));
  std::memcpy(buffer, text, static_cast<std::size_t>(len));
  return len;
}

// Asked by both the get and the put of the cache, so a volatile expression is neither stored nor
// answered from an entry.
bool cacheable(EXP_CTX& ctx, int32_t n) {
  const EXPR_SERVICES& s = expr_services();
  if (!s.cache_enabled(ctx)) return false;
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!s.expr_table(ctx, &entries, &count, &pool, &pool_length) || n < 1 || n > count)
    return false;
  return !(exp_entry_flags(entries[n - 1]) & EXP_FLAG_VOLATILE);
}

BLOB_TYPE* new_blob() { return new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE(); }

}  // namespace

// Replaces the pinned table with the one the services give now and returns the previous pin, which
// lets a caller put it back afterwards.
EXP_CTX::EXP_TABLE EXP_CTX::table_pin() {
  const EXP_TABLE previous = table_;
  // Read before the table is fetched: if the level changes during the fetch, the pin carries the
  // older epoch and not one that would vouch for a stale table.
  const uint64_t epoch = exp_level_epoch();
  const EXPR_SERVICES& s = expr_services();
  EXP_TABLE t{nullptr, 0, nullptr, 0, 0, owner, table_gen_, ++pin_count_};
  if (s.expr_table(*this, &t.entries, &t.count, &t.pool, &t.pool_length)) t.epoch = epoch;
  table_ = t;
  return previous;
}

bool EXP_CTX::expr_table(EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length) {
  if (table_pinned()) {
    *entries = table_.entries;
    *count = table_.count;
    *pool = table_.pool;
    *pool_length = table_.pool_length;
    return true;
  }
  const EXPR_SERVICES& s = expr_services();
  return s.expr_table(*this, entries, count, pool, pool_length);
}

// Runs expression n through exec and folds its nulls. Type 0 comes with is_null 1 for a number out
// of range but with 0 for damaged code, and in both cases the buffer is left untouched.
char EXP_CTX::eval_expr(int32_t n, int32_t decimals, int32_t* length, void** buffer, char run_mode,
                        int32_t* is_null, char result_type, int32_t* null_count_out) {
  int32_t null_flag = 0;
  int32_t count = 0;
  const ENTRY_CODE ec = entry_code(*this, n);
  if (!ec.in_range) {
    if (is_null) *is_null = 1;
    if (null_count_out) *null_count_out = 0;
    return 0;
  }
  if (!ec.code) {
    if (is_null) *is_null = 0;
    if (null_count_out) *null_count_out = 0;
    return 0;
  }
  const char type = exec(ec.code, decimals, length, buffer, run_mode, &null_flag, result_type, ec.entry->length,
                         expr_flag_bit2(exp_entry_flags(*ec.entry)), &count);
  // With the letter J the flag from exec goes out unchanged. Otherwise a null met anywhere counts:
  // flag 0 with count 2 becomes 1, and goes out as 0 when null arithmetic is on and as 1 when it
  // is off.
  if (local_language_letter() != 'J') {
    null_flag = (null_flag || count) ? 1 : 0;
    if (null_flag) null_flag = null_arithmetic_on(*this) ? 0 : 1;
  }
  if (is_null) *is_null = null_flag;
  // The count goes out as exec gave it, even when the folding above cleared the flag.
  if (null_count_out) *null_count_out = count;
  return type;
}

int EXP_CTX::eval_logical(int32_t n, int default_value) {
  // Number 0 stands for no expression; this is the only case that uses default_value.
  if (n == 0) return default_value;
  // Starts at 0 because exec is not reached for damaged code, and the answer is then false.
  uint8_t byte = 0;
  int32_t length = 1;
  void* buffer = &byte;
  int32_t use_default = 0;
  const char type = eval_expr(n, 0, &length, &buffer, 'N', &use_default, 'B', nullptr);
  // A null result, or a number out of range, takes the default of the logical type and not the
  // caller's default_value.
  if (use_default) {
    int32_t logical = 0;
    default_of('B', nullptr, &logical);
    return logical == 1 ? 1 : 0;
  }
  if (type == 'N') return byte != 0 ? 1 : 0;
  return byte;
}

// A negative v is an expression number with its sign changed, so -12 evaluates expression 12. Any
// other v is a character code, of which only Y gives 1.
int EXP_CTX::eval_yes_no(int32_t v) {
  // INT32_MIN has no positive counterpart, so negating it would overflow; it is answered before
  // the negation.
  if (v < 0) return v == INT32_MIN ? 0 : eval_logical(-v, 0);
  return v == 'Y' ? 1 : 0;
}

namespace {

// Expression n as a number rounded to `decimals`, or the default of `letter`
// when the result folds.
NUM_TYPE eval_numeric(EXP_CTX& ctx, int32_t n, int32_t decimals, char run_mode, char letter) {
  NUM_TYPE number;
  // Cleared first, since damaged code returns without writing to the buffer and reports no null
  // that would bring in the default.
  num_clear(number);
  int32_t length = NUM_SIZE;
  void* buffer = &number;
  int32_t use_default = 0;
  ctx.eval_expr(n, decimals, &length, &buffer, run_mode, &use_default, 'N', nullptr);
  if (use_default) default_of(letter, &number, nullptr);
  return number;
}

}  // namespace

int32_t EXP_CTX::eval_number(int32_t n, char run_mode) {
  return number_int(eval_numeric(*this, n, 0, run_mode, 'N'));
}

double EXP_CTX::eval_double(int32_t n, char run_mode, int add_half) {
  // Three decimals, so the 0.0005 added below is half a unit of the last one kept: 1.2346 rounds
  // to 1.235, and becomes 1.2355 with add_half.
  const NUM_TYPE number = eval_numeric(*this, n, 3, run_mode, 'N');
  double d = 0;
  num_ctx->to_double(&d, number);
  if (add_half) d += 0.0005;
  return d;
}

int32_t EXP_CTX::eval_date_time(int32_t n, char letter) {
  // The letter only chooses whose default replaces a null; any letter but D takes that of T.
  return number_int(eval_numeric(*this, n, 0, 'N', letter == 'D' ? 'D' : 'T'));
}

// On entry *length is the room in *buffer. When *buffer is null, exec allocates the text and sets
// the length, and the caller then holds that memory.
char EXP_CTX::eval_alpha_ptr(int32_t n, int32_t* length, char** buffer) {
  const ENTRY_CODE ec = entry_code(*this, n);
  if (!ec.in_range) {
    if (buffer && *buffer && length) *length = copy_null_display(*buffer, *length);
    return 0;
  }
  if (!ec.code) return 0;
  int32_t null_flag = 0;
  int32_t count = 0;
  void* out = buffer ? *buffer : nullptr;
  const char type = exec(ec.code, 18, length, &out, 'N', &null_flag, 'A', ec.entry->length,
                         expr_flag_bit2(exp_entry_flags(*ec.entry)), &count);
  // Handed back before the null test below, which must see a buffer that exec may have just
  // allocated.
  if (buffer) *buffer = static_cast<char*>(out);
  // The NULL display is laid over the delivered text and the length becomes the bytes copied,
  // which is 0 when there is no display text.
  if ((null_flag || count) && !null_arithmetic_on(*this) && buffer && *buffer && length)
    *length = copy_null_display(*buffer, *length);
  return type;
}

char EXP_CTX::eval_alpha(int32_t n, int32_t length, char* buffer) {
  if (!buffer || length <= 0) return 0;
  int32_t room = length;
  char* out = buffer;
  const ENTRY_CODE ec = entry_code(*this, n);
  if (!ec.in_range) {
    // Filled with spaces first, so a 2-byte display text in a 6-byte field is followed by four
    // spaces.
    std::memset(buffer, ' ', static_cast<std::size_t>(length));
    copy_null_display(buffer, length);
    return 0;
  }
  if (!ec.code) return 0;
  int32_t null_flag = 0;
  int32_t count = 0;
  void* target = out;
  const char type = exec(ec.code, 18, &room, &target, 'N', &null_flag, 'A', ec.entry->length,
                         expr_flag_bit2(exp_entry_flags(*ec.entry)), &count);
  if ((null_flag || count) && !null_arithmetic_on(*this)) copy_null_display(buffer, length);
  return type;
}

char EXP_CTX::eval_blob(int32_t n, BLOB_TYPE* descriptor) {
  if (!descriptor) return 0;
  // Constructed over the caller's memory without freeing anything, so the descriptor must not own
  // data on entry.
  new (descriptor) BLOB_TYPE();
  int32_t length = EXP_BLOB_LEN;
  void* buffer = descriptor;
  int32_t use_default = 0;
  const char type = eval_expr(n, 0, &length, &buffer, 'N', &use_default, 'O', nullptr);
  if (use_default) {
    // The run may have delivered data before the result folded; it is freed before the descriptor
    // is made empty again, or it would leak.
    blob_free_data(descriptor, 0);
    new (descriptor) BLOB_TYPE();
  }
  return type;
}

char EXP_CTX::eval_into_field(int32_t n, char run_mode, EXP_VAR& var) {
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  // The task only keys the field-expression cache.
  s.current_task(*this, &task, &rt);
  int32_t null_flag = 0;
  int32_t length = var.length;
  void* buffer = var.value;
  char type;
  // A hit fills the variable's own buffer and the null flag, and the expression is not run at all.
  if (field_cache_get(task, rt, n, var.attr, &buffer, &length, &null_flag)) {
    type = var.attr;
  } else {
    const ENTRY_CODE ec = entry_code(*this, n);
    if (!ec.code) {
      // Out of range counts as null, so the variable gets its default below. Damaged code leaves
      // both the flag and the type 0, so neither branch below runs and the variable keeps its
      // value and null state.
      null_flag = ec.in_range ? 0 : 1;
      type = 0;
    } else {
      if (var.value_kind == 4) expr_builtin_services().vector_prepare(*this, var);
      // Taken again because the preparation above receives the variable by reference and may have
      // given it another value pointer.
      buffer = var.value;
      type = exec(ec.code, var.decimals, &length, &buffer, run_mode, &null_flag, var.attr, ec.entry->length,
                  expr_flag_bit2(exp_entry_flags(*ec.entry)), nullptr);
      // A run that gave no type is not stored, so the next call evaluates it again.
      if (type) field_cache_put(task, rt, n, var.attr, buffer, length, null_flag);
    }
  }
  if (null_flag) {
    if (var.null_flag) *var.null_flag = 1;
    var.is_null = 1;
    s.var_default_fill(*this, var);
  } else if (type) {
    if (var.null_flag) *var.null_flag = 0;
    var.is_null = 0;
  }
  return type;
}

// Looks at the code without running it: only an entry that is exactly the two bytes of the null
// opcode answers 1. An expression that merely evaluates to null answers 0.
int EXP_CTX::expr_is_null(int32_t n) {
  const EXPR_SERVICES& s = expr_services();
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!s.expr_table(*this, &entries, &count, &pool, &pool_length) || n < 1 || n > count)
    return 0;
  const uint8_t* code = exp_entry_code(entries[n - 1], pool, pool_length);
  return code && entries[n - 1].length == 2 && exp_opcode_at(code) == EXP_OP_NULL ? 1 : 0;
}

// Evaluates only the condition of a range expression. Damaged code, a number out of range or any
// other root opcode answers 0, that is, not off.
int EXP_CTX::cndrange_is_off(int32_t n) {
  const ENTRY_CODE ec = entry_code(*this, n);
  if (!ec.code || exp_opcode_at(ec.code) != EXP_OP_CNDRANGE) return 0;
  // The condition is the first argument node after the opcode.
  const uint8_t* saved = code_pos;
  code_pos = ec.code + 2;
  skip_expr(1, nullptr, nullptr);
  // skip_expr has moved code_pos past one node. With code at 100 the condition starts at 102, and
  // a position of 109 gives a length of 7.
  const int32_t condition_length = static_cast<int32_t>(code_pos - (ec.code + 2));
  // The position may belong to a run still in progress, so it is put back before exec starts.
  code_pos = saved;
  int32_t length = 0;
  // Left null so that exec allocates a buffer fitting the result's type; it is released below once
  // the byte has been read.
  void* buffer = nullptr;
  int32_t null_flag = 0;
  const char type =
      exec(ec.code + 2, 0, &length, &buffer, 'N', &null_flag, 'B', condition_length, 1, nullptr);
  // The type is tested before the byte is read, since for other types the buffer does not hold a
  // logical.
  const int off = type == 'B' && buffer && static_cast<uint8_t*>(buffer)[0] == 0 ? 1 : 0;
  mem_release(buffer);
  return off;
}

int EXP_CTX::field_cache_get(TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, void** buffer,
                             int32_t* length, int32_t* is_null) {
  if (!cacheable(*this, n)) return 0;
  EXP_CACHE_ENTRY* e = expr_services().cache_entry(*this, task, rt, n);
  // Compared by class and not by letter, so an entry stored under one letter can answer another of
  // the same class.
  if (!e || !e->valid || exp_type_class(e->type) != exp_type_class(letter)) return 0;
  // A cached null is a hit that leaves the buffer alone; the caller must look at is_null before
  // using the value.
  if (e->is_null) {
    *is_null = 1;
    return 1;
  }
  *is_null = 0;
  switch (exp_type_class(letter)) {
    case 'A':
      if (!*buffer) {
        *buffer = mem_zalloc(e->text_len + 1);
        *length = e->text_len;
      }
      exp_deliver_text(static_cast<char*>(*buffer), *length, e->text ? e->text : "", e->text_len);
      break;
    case 'B':
      if (!*buffer) {
        *buffer = mem_zalloc(1);
        *length = 1;
      }
      static_cast<uint8_t*>(*buffer)[0] = static_cast<uint8_t>(e->logical);
      break;
    case 'N':
      if (!*buffer) {
        *buffer = mem_zalloc(NUM_SIZE);
        *length = NUM_SIZE;
      }
      std::memcpy(*buffer, e->number.b, NUM_SIZE);
      break;
    case 'O': {
      if (!*buffer) {
        *buffer = new_blob();
        *length = EXP_BLOB_LEN;
      }
      auto* target = static_cast<BLOB_TYPE*>(*buffer);
      // Frees what the target blob held, which the copy would otherwise replace and leak.
      blob_free_data(target, 0);
      blob_copy(target, &e->blob, 0);
      break;
    }
    default:
      return 0;
  }
  return 1;
}

void EXP_CTX::field_cache_put(TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, const void* value,
                              int32_t length, int32_t is_null) {
  if (!cacheable(*this, n)) return;
  EXP_CACHE_ENTRY* e = expr_services().cache_entry(*this, task, rt, n);
  if (!e) return;
  e->valid = 1;
  e->is_null = is_null ? 1 : 0;
  e->type = letter;
  // For a null only the flags are updated. An older value may remain in the entry, but the get
  // tests is_null before it reads one.
  if (is_null || !value) return;
  switch (exp_type_class(letter)) {
    case 'A':
      // The text buffer is kept when the new text has the same length, as it already has room for
      // that text and its terminator.
      if (!e->text || e->text_len != length) {
        mem_release(e->text);
        e->text = static_cast<char*>(mem_zalloc((length > 0 ? length : 0) + 1));
      }
      e->text_len = length > 0 ? length : 0;
      std::memcpy(e->text, value, static_cast<std::size_t>(e->text_len));
      e->text[e->text_len] = 0;
      break;
    case 'B':
      e->logical = *static_cast<const uint8_t*>(value);
      break;
    case 'N':
      std::memcpy(e->number.b, value, NUM_SIZE);
      break;
    case 'O':
      blob_free_data(&e->blob, 0);
      blob_copy(&e->blob, static_cast<const BLOB_TYPE*>(value), 0);
      break;
    default:
      // Takes back the valid mark set above, since a type of no known class has nothing stored to
      // answer with.
      e->valid = 0;
      break;
  }
}
