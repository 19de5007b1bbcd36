// The evaluator context: construction, the services table, cells and their
// result operations, the task path cache.
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/rtf_text.h"
#include "expr/exp_code.h"
#include "expr/exp_flags.h"
#include "expr/exp_services.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "platform/loggw.h"

namespace expr_detail {
EXPR_SERVICES services;
}  // namespace expr_detail

EXPR_SERVICES expr_services_set(const EXPR_SERVICES& services) {
  EXPR_SERVICES previous = expr_detail::services;
  expr_detail::services = services;
  // Levels kept by the contexts came from the table replaced.
  exp_level_epoch_advance();
  return previous;
}

void exp_log_error(const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  loggw_put(LOGGW_DEFAULT, 0, "expression: %s", text);
}

// ---- cells ----------------------------------------------------------------------

int32_t exp_cell_int(const EXP_CELL& cell, int prec) {
  if (!exp_cell_has_number(cell)) return 0;
  const NUM_TYPE& n = cell.num();
  if (num_is_short(n)) return num_short_value(n);
  return num_to_long(n, prec);
}

void exp_cell_release_owned(EXP_CELL& cell) {
  if (cell.storage == CELL_OWNED_BLOCK) {
    mem_release(cell.data);
  } else if (cell.storage == CELL_OWNED_BLOB) {
    if (BLOB_TYPE* b = cell.blob()) {
      blob_free_data(b, 0);
      mem_release(b);
    }
  } else {
    return;
  }
  cell.data = nullptr;
  cell.storage = CELL_PLAIN;
}

namespace {

BLOB_TYPE* new_blob() {
  void* block = mem_zalloc(static_cast<int32_t>(sizeof(BLOB_TYPE)));
  return new (block) BLOB_TYPE();
}

}  // namespace

void exp_cell_set_null(EXP_CELL& cell, int32_t* null_count, char letter, char fallback) {
  exp_cell_release(cell);
  cell.type = letter == 'A' ? 'A' : fallback;
  cell.is_null = 1;
  if (cell.type == 'O') {
    cell.data = new_blob();
    cell.storage = CELL_OWNED_BLOB;
    cell.length = EXP_BLOB_LEN;
  } else {
    cell.data = nullptr;
    cell.storage = CELL_PLAIN;
    cell.length = 0;
  }
  if (null_count) ++*null_count;
}

void exp_cell_from_text(const BLOB_TYPE& blob, EXP_CELL& cell) {
  exp_cell_release(cell);
  const uint32_t have = blob.data ? (blob.length < blob.capacity ? blob.length : blob.capacity) : 0;
  const int32_t len = have > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<int32_t>(have);
  char* block = static_cast<char*>(mem_zalloc(len + 1));
  if (len > 0) std::memcpy(block, blob.data, static_cast<std::size_t>(len));
  if (is_rtf_text(block)) {
    char* plain = static_cast<char*>(mem_zalloc(len + 1));
    rtf_to_text(block, plain, len + 1);
    mem_release(block);
    block = plain;
  }
  cell.type = 'A';
  cell.data = block;
  cell.storage = CELL_OWNED_BLOCK;
  cell.length = static_cast<int32_t>(strnlen(block, static_cast<std::size_t>(len)));
}

int blob_is_object_ref(const BLOB_TYPE& blob) { return blob.kind == BLOB_KIND_COUNTED ? 1 : 0; }

const char* exp_dbcs_view(const char* text, int32_t len, std::string& keep) {
  if (!local_entry(LOCAL_STR_CHR_1ST_BYT) && !local_entry(LOCAL_STR_CHR_2ND_BYT)) return text;
  keep.assign(text, static_cast<std::size_t>(len > 0 ? len : 0));
  return keep.c_str();
}

void exp_deliver_text(char* out, int32_t room, const char* text, int32_t len) {
  if (room <= 0) return;
  if (len >= room) {
    std::memcpy(out, text, static_cast<std::size_t>(room));
    std::string keep;
    if (dbcs_is_lead(exp_dbcs_view(text, len, keep), room - 1)) out[room - 1] = ' ';
  } else {
    if (len > 0) std::memcpy(out, text, static_cast<std::size_t>(len));
    std::memset(out + (len > 0 ? len : 0), ' ', static_cast<std::size_t>(room - (len > 0 ? len : 0)));
  }
}

// ---- the context -------------------------------------------------------------------

EXP_CTX::EXP_CTX(GCTX* owner_ctx)
    : owner(owner_ctx),
      code_pos(nullptr),
      cur_cell(nullptr),
      alive(1),
      mode(' '),
      ref_level(9999),
      ref_index(9999),
      null_count(0),
      attr_flag(0),
      this_index(9999),
      task_override(nullptr),
      rt_override(nullptr),
      scratch_block(nullptr),
      work_block(nullptr),
      object_registry(nullptr),
      code_page(0),
      com_error(nullptr),
      in_eval(0),
      run_mode_word(0),
      path_cache(),
      dir_handle(nullptr),
      groups_letter('T'),
      groups_state(nullptr),
      vector_value(nullptr),
      run(nullptr),
      num_ctx(nullptr),
      fast_cache(nullptr),
      plain_only(false),
      kept_level{nullptr, nullptr, 0, 0},
      kept_owner(nullptr),
      fast_read{0, nullptr, nullptr, 0, false},
      own_num_(owner_ctx) {
  path_cache.valid = 0;
  path_cache.level_count = 0;
  path_cache.owner = this;
  for (FLD_DEF*& d : null_defaults) d = nullptr;
  for (int k = 0; k < 3; ++k) {
    FLD_DEF& f = num_scratch[k];
    fld_def_init(&f, 'N');
    f.props->PropById(PROP_TYPE_STORAGE)->SetChar(6, f.props);
    f.props->PropById(PROP_TYPE_DEC)->SetChar(k == 0 ? 4 : 18, f.props);
    if (k == 0) f.props->PropById(PROP_TYPE_LENGTH)->SetInt(4, f.props);
  }
  // The owner that has a numeric context of its own sets it (GCTX does).
  num_ctx = &own_num_;
}

EXP_CTX::~EXP_CTX() {
  // The integration modules' members first, then the built-ins' own. Each
  // release is empty in a program that does not link its provider (the
  // lower layers' programs make contexts too): the context then holds none
  // of its members.
  if (const auto release = expr_java_services().ctx_release) release(*this);
  if (const auto release = expr_mail_services().ctx_release) release(*this);
  if (const auto release = expr_auto_services().ctx_release) release(*this);
  const EXPR_BUILTIN_SERVICES& b = expr_builtin_services();
  if (b.ctx_release) b.ctx_release(*this);
  for (FLD_DEF*& d : null_defaults) {
    if (!d) continue;
    fld_def_free(d);
    mem_release(d);
    d = nullptr;
  }
  mem_release(scratch_block);
  mem_release(work_block);
  scratch_block = work_block = nullptr;
  alive = 0;
  for (FLD_DEF& f : num_scratch) fld_def_free(&f);
  exp_fast_cache_free(*this);
}

FLD_DEF* EXP_CTX::null_default(int which, char letter) {
  FLD_DEF*& d = null_defaults[which];
  if (!d) {
    d = static_cast<FLD_DEF*>(mem_zalloc(static_cast<int32_t>(sizeof(FLD_DEF))));
    fld_def_init(d, letter);
  }
  return d;
}

void TASK_PATH_CACHE::refresh(int force) {
  if (valid && !force) return;
  const EXPR_SERVICES& s = expr_services();
  int32_t n = 0;
  if (owner) n = s.task_path_collect(*owner, task_defs, rt_task_list, TASK_PATH_MAX);
  level_count = n < 0 ? 0 : (n > TASK_PATH_MAX ? TASK_PATH_MAX : n);
  valid = 1;
}

// ---- results ----------------------------------------------------------------------

char* EXP_CTX::ret_alpha_alloc(int32_t len) {
  EXP_CELL& c = *cur_cell;
  exp_cell_release(c);
  if (len < 0) len = 0;
  c.type = 'A';
  c.length = len;
  if (len < EXP_INLINE_TEXT) {
    c.data = c.inline_data.text;
    c.storage = CELL_PLAIN;
    c.inline_data.text[len] = 0;
  } else {
    c.data = mem_zalloc(len + 1);
    c.storage = CELL_OWNED_BLOCK;
  }
  return c.text();
}

char* EXP_CTX::ret_alpha(const char* text, int32_t len) {
  EXP_CELL& c = *cur_cell;
  if (len < 0) len = 0;
  // The text may lie in the current cell itself: keep its block until copied.
  void* old = c.storage == CELL_OWNED_BLOCK ? c.data : nullptr;
  if (old) c.storage = CELL_PLAIN;
  if (c.storage == CELL_OWNED_BLOB) exp_cell_release(c);
  c.type = 'A';
  c.length = len;
  char* dest;
  if (len < EXP_INLINE_TEXT) {
    dest = c.inline_data.text;
    c.storage = CELL_PLAIN;
  } else {
    dest = static_cast<char*>(mem_zalloc(len + 1));
    c.storage = CELL_OWNED_BLOCK;
  }
  if (len > 0 && text) std::memmove(dest, text, static_cast<std::size_t>(len));
  dest[len] = 0;
  c.data = dest;
  mem_release(old);
  return dest;
}

void EXP_CTX::ret_alpha_ref(const char* text, int32_t len) {
  EXP_CELL& c = *cur_cell;
  exp_cell_release(c);
  c.type = 'A';
  c.length = len < 0 ? 0 : len;
  c.data = const_cast<char*>(text);
  c.storage = CELL_BORROWED;
}

void EXP_CTX::ret_cell(EXP_CELL& src) {
  EXP_CELL& c = *cur_cell;
  if (&src == &c) return;
  switch (src.storage) {
    case CELL_PLAIN: {
      exp_cell_release(c);
      const bool own_inline = src.data == src.inline_data.text;
      std::memcpy(static_cast<void*>(&c), &src, sizeof c);
      if (own_inline) c.data = c.inline_data.text;
      break;
    }
    case CELL_BORROWED: {
      const uint8_t was_null = src.is_null;
      ret_alpha(src.text(), src.length);
      c.is_null = was_null;
      break;
    }
    case CELL_OWNED_BLOCK:
    case CELL_OWNED_BLOB:
      exp_cell_release(c);
      std::memcpy(static_cast<void*>(&c), &src, sizeof c);
      src.storage = CELL_PLAIN;
      src.data = nullptr;
      break;
    default:
      break;
  }
}

void EXP_CTX::ret_value(EXP_CELL& src) {
  EXP_CELL& c = *cur_cell;
  if (&src == &c) return;
  switch (exp_type_class(src.type)) {
    case 'A':
      ret_cell(src);
      break;
    case 'B':
      exp_cell_release(c);
      c.type = 'B';
      exp_num_set_logical(c.num(), src.logical());
      c.is_null = src.is_null;
      break;
    case 'N':
      exp_cell_release(c);
      c.type = 'N';
      c.num() = src.num();
      c.is_null = src.is_null;
      break;
    case 'O': {
      exp_cell_release(c);
      BLOB_TYPE* b = new_blob();
      if (src.blob()) blob_copy(b, src.blob(), 0);
      c.type = 'O';
      c.data = b;
      c.storage = CELL_OWNED_BLOB;
      c.length = EXP_BLOB_LEN;
      break;
    }
    default:
      // A value of no type (a missing variable's null) passes on as the
      // missing variable reads: its null flag, no text, a zero number, so
      // that no reader of the result sees bytes this run never wrote. The
      // type stays as it was.
      exp_cell_release(c);
      c.length = 0;
      c.data = nullptr;
      num_clear(c.num());
      c.is_null = src.is_null;
      break;
  }
}

void EXP_CTX::result_set_storage(uint8_t kind) {
  EXP_CELL& c = *cur_cell;
  if (c.storage == CELL_OWNED_BLOCK) {
    mem_release(c.data);
    c.data = nullptr;
  }
  c.storage = kind;
}

void EXP_CTX::ret_int(int32_t v) {
  EXP_CELL& c = *cur_cell;
  exp_cell_release(c);
  c.type = 'N';
  exp_num_set_int(c.num(), v);
}

void EXP_CTX::ret_logical(bool v) {
  EXP_CELL& c = *cur_cell;
  exp_cell_release(c);
  c.type = 'B';
  exp_num_set_logical(c.num(), v ? 1 : 0);
}

const char* EXP_CTX::arg_picture(EXP_CELL& cell, char* buffer) {
  int32_t len = exp_type_class(cell.type) == 'A' && cell.data ? cell.length : 0;
  if (len > 99) len = 99;
  const char* text = cell.text();
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == 0)) --len;
  // An owned block holds length + 1 bytes and the inline area 131: the
  // terminator fits in the argument's own data.
  if (cell.storage == CELL_OWNED_BLOCK || (cell.storage == CELL_PLAIN && cell.data == cell.inline_data.text)) {
    cell.text()[len] = 0;
    return cell.text();
  }
  if (len > 0) std::memcpy(buffer, text, static_cast<std::size_t>(len));
  buffer[len] = 0;
  return buffer;
}

void exp_cache_entry_clear(EXP_CACHE_ENTRY& e) {
  mem_release(e.text);
  e.text = nullptr;
  e.text_len = 0;
  blob_free_data(&e.blob, 1);
  e.valid = 0;
}

void EXP_CACHE_SLOTS::start(const EXP_ENTRY* entries, int32_t count) {
  if (count < 0 || (count > 0 && !entries)) count = 0;
  if (count != static_cast<int32_t>(slots_.size())) {
    release();
    slots_.assign(static_cast<std::size_t>(count), EXP_CACHE_ENTRY{});
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    if (!(exp_entry_flags(entries[i]) & EXP_FLAG_STABLE)) exp_cache_entry_clear(slots_[static_cast<std::size_t>(i)]);
}

void EXP_CACHE_SLOTS::release() {
  for (EXP_CACHE_ENTRY& e : slots_) exp_cache_entry_clear(e);
  slots_.clear();
  slots_.shrink_to_fit();
}
