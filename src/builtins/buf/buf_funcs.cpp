// The Buf functions: typed values written into and read from BLOB buffers
// in the data layer's storage forms; BlobSize and SetBufCnvParam.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/code_page.h"
#include "builtins/buf/buf_blob.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/state.h"
#include "builtins/vec/vector_val.h"
#include "expr/func_tab.h"
#include "fm/def/stor_conv.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"

namespace {

enum : int {
  OP_BUF_SET_ALPHA = 426,
  OP_BUF_SET_NUM = 427,
  OP_BUF_SET_LOG = 428,
  OP_BUF_SET_DATE = 429,
  OP_BUF_SET_TIME = 430,
  OP_BUF_SET_BLOB = 431,
  OP_BUF_SET_VECTOR = 432,
  OP_BUF_GET_ALPHA = 433,
  OP_BUF_GET_NUM = 434,
  OP_BUF_GET_LOG = 435,
  OP_BUF_GET_DATE = 436,
  OP_BUF_GET_TIME = 437,
  OP_BUF_GET_BLOB = 438,
  OP_BUF_GET_VECTOR = 439,
  OP_BUF_SET_BIT = 440,
  OP_BUF_GET_BIT = 441,
  OP_BLOB_SIZE = 442,
  OP_SET_BUF_CNV_PARAM = 443,
  OP_BUF_SET_VARIANT = 455,
  OP_BUF_GET_VARIANT = 456,
};

constexpr int32_t ALPHA_MAX = 32767;
constexpr int32_t LSTRING_MAX = 256;
// The space of a number type without a storage form (6 to 9): at most what
// the longest numeric storage takes.
constexpr int32_t NUM_SPACE_MAX = 255;
// Decimals of a numeric field that reads a stored number.
constexpr int READ_DECIMALS = 38;

// Storage codes by the type argument.
int alpha_code(int32_t type) { return type >= 1 && type <= 3 ? type : -1; }
int num_code(int32_t type) {
  static const int codes[] = {STOR_SIGNED, STOR_UNSIGNED, STOR_FLOAT, STOR_FLOAT_MSB, STOR_FLOAT_DEC, 0, 0, 0, 0,
                              STOR_CISAM_DECIMAL, STOR_EXT_FLOAT};
  return type >= 1 && type <= 11 ? codes[type - 1] : -1;
}
int log_code(int32_t type) { return type == 1 ? STOR_INT_LOGICAL : type == 2 ? STOR_STRING_LOGICAL : -1; }
int date_code(int32_t type) {
  return type == 1 ? STOR_INT_DATE : type == 2 ? STOR_INT_DATE_1901 : type == 3 ? STOR_YYMD_DATE : -1;
}
int time_code(int32_t type) { return type == 1 ? STOR_INT_TIME : type == 2 ? STOR_HMSH_TIME : -1; }

bool keeps_decimals(int code) { return (code >= 6 && code <= 11) || code == STOR_CISAM_DECIMAL || code == STOR_EXT_FLOAT; }

void swap_bytes(uint8_t* p, int32_t n) { std::reverse(p, p + n); }

STOR_CONV& conv() { return stor_conv_thread(); }

int digits_of_int(int32_t v) {
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int d = 1;
  while (u >= 10) {
    u /= 10;
    ++d;
  }
  return d;
}

// The scratch field record of one conversion: the value's attribute, the
// storage code and length, and for numbers the digits of the value.
class BUF_FLD {
 public:
  BUF_FLD(EXP_CTX& ctx, char attr, int code, int32_t length, const NUM_TYPE* value, bool reading) {
    fld_def_init(&f_, attr);
    PROP_LIST* l = f_.props;
    l->PropById(PROP_TYPE_STORAGE)->SetChar(static_cast<uint8_t>(code), l);
    l->PropById(PROP_TYPE_LENGTH)->SetInt(length, l);
    if (attr == 'N') {
      int whole = 0, dec = 0;
      if (value) ctx.num().digit_counts(*value, &whole, &dec);
      if (whole == 0 && dec == 0) whole = value ? digits_of_int(exp_cell_int_of(*value, ctx)) : 1;
      if (!keeps_decimals(code)) dec = 0;
      if (reading && keeps_decimals(code)) dec = READ_DECIMALS;
      char pic[32];
      if (dec > 0)
        std::snprintf(pic, sizeof pic, "%d.%d", whole, dec);
      else
        std::snprintf(pic, sizeof pic, "%d", whole);
      l->PropById(PROP_TYPE_WHOLE)->SetChar(static_cast<uint8_t>(whole), l);
      l->PropById(PROP_TYPE_DEC)->SetChar(static_cast<uint8_t>(dec), l);
      l->PropById(PROP_TYPE_NEGATIVE)->SetInt(1, l);
      l->PropById(PROP_TYPE_PICTURE)->SetStr(pic, l);
    }
    l->PropById(PROP_TYPE_DATABASE_DEFINITION)->SetChar(2, l);
    ok_ = code >= 0 && fld_storage_check(&f_, 0) == 0;
    // A read asks for 38 decimals; where the storage holds fewer digits it
    // takes as many as the storage check lets the field have.
    for (int dec = f_.dec; !ok_ && reading && attr == 'N' && keeps_decimals(code) && dec > 0;) {
      l->PropById(PROP_TYPE_DEC)->SetChar(static_cast<uint8_t>(--dec), l);
      ok_ = fld_storage_check(&f_, 0) == 0;
    }
  }
  ~BUF_FLD() { fld_def_free(&f_); }
  BUF_FLD(const BUF_FLD&) = delete;
  BUF_FLD& operator=(const BUF_FLD&) = delete;
  bool ok() const { return ok_; }
  const FLD_DEF* fld() const { return &f_; }
  int32_t stored_len() const { return fld_def_stored_len(&f_); }

 private:
  static int32_t exp_cell_int_of(const NUM_TYPE& n, EXP_CTX& ctx) {
    return num_is_short(n) ? num_short_value(n) : num_to_long(n, ctx.num().prec());
  }
  FLD_DEF f_;
  bool ok_ = false;
};

// The context's current task is of kind R.
bool task_is_report(EXP_CTX& ctx) {
  const TASK_DEF* t = ctx.owner ? ctx.owner->tree.cur.task : nullptr;
  return t && t->kind() == 'R';
}

bool wide_text(const BUF_CNV_PARAMS& p) { return p.code_page != 0 && p.encoding != 1 && p.encoding != 2; }

// Stores bytes at a position: by value in place, by ref as a block with a
// reference slot. The amount used at the position goes to *used.
bool store(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const std::vector<uint8_t>& bytes, bool by_ref, int64_t* used) {
  if (by_ref) {
    if (task_is_report(ctx)) return false;
    if (!buf_add_ref(&b, off, bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
    *used = BUF_SLOT_SIZE;
    return true;
  }
  if (!buf_write(&b, bytes.data(), off, static_cast<int64_t>(bytes.size()))) return false;
  *used = static_cast<int64_t>(bytes.size());
  return true;
}

void ensure_buffer(BLOB_TYPE& b) {
  if (!buf_is_buffer(&b)) buf_init(&b);
}

// ---- writers --------------------------------------------------------------------------------

bool put_alpha(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const char* text, int32_t text_len, int32_t type,
               int32_t length, bool by_ref, int64_t* used) {
  ensure_buffer(b);
  const int code = alpha_code(type);
  if (length > ALPHA_MAX || code < 0 || (code == STOR_LSTRING && length >= LSTRING_MAX)) return false;
  BUF_FLD f(ctx, 'A', code, length, nullptr, false);
  if (!f.ok()) return false;
  std::string in(static_cast<std::size_t>(length), ' ');
  std::memcpy(in.data(), text, static_cast<std::size_t>(std::min(text_len, length)));
  std::vector<uint8_t> out(static_cast<std::size_t>(length) + 2, 0);
  fld_to_storage(conv(), f.fld(), out.data(), in.data());
  out.resize(static_cast<std::size_t>(code == STOR_STRING ? length : length + 1));
  const BUF_CNV_PARAMS& p = builtin_state(ctx).cnv;
  if (wide_text(p)) {
    std::vector<char16_t> wide(out.size() + 1);
    const int32_t n = code_page_to_utf16(code_page_name(p.code_page), reinterpret_cast<const char*>(out.data()),
                                         static_cast<int32_t>(out.size()), wide.data(), static_cast<int32_t>(wide.size()));
    std::vector<uint8_t> w(static_cast<std::size_t>(2 * out.size()), 0);
    for (int32_t k = 0; k < n && 2 * static_cast<std::size_t>(k) + 1 < w.size(); ++k) {
      w[2 * static_cast<std::size_t>(k)] = static_cast<uint8_t>(wide[static_cast<std::size_t>(k)] & 0xFF);
      w[2 * static_cast<std::size_t>(k) + 1] = static_cast<uint8_t>(wide[static_cast<std::size_t>(k)] >> 8);
    }
    out.swap(w);
  }
  return store(ctx, b, off, out, by_ref, used);
}

// Numbers, dates, times and logicals: converted in place at the position.
bool put_fixed(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, char attr, int code, int32_t size, const void* value,
               const NUM_TYPE* digits, int64_t* used) {
  ensure_buffer(b);
  if (code < 0 || size < 1 || (code == 0 && size > NUM_SPACE_MAX)) return false;
  BUF_FLD f(ctx, attr, code, size, digits, false);
  if (!f.ok()) return false;
  const int32_t n = std::max(f.stored_len(), size);
  std::vector<uint8_t> out(static_cast<std::size_t>(n), 0);
  if (code != 0) fld_to_storage(conv(), f.fld(), out.data(), value);
  const bool swap_int = (code == STOR_SIGNED || code == STOR_UNSIGNED || code == STOR_INT_DATE ||
                         code == STOR_INT_DATE_1901 || code == STOR_INT_TIME) &&
                        builtin_state(ctx).cnv.low_hi == 0;
  if (swap_int && (size == 2 || size == 4)) swap_bytes(out.data(), size);
  out.resize(static_cast<std::size_t>(size));
  if (!buf_write(&b, out.data(), off, size)) return false;
  *used = size;
  return true;
}

bool put_num(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const NUM_TYPE& n, int32_t type, int32_t size, int64_t* used) {
  return put_fixed(ctx, b, off, 'N', num_code(type), size, &n, &n, used);
}
bool put_date(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const NUM_TYPE& n, int32_t type, int64_t* used) {
  return put_fixed(ctx, b, off, 'D', date_code(type), 4, &n, nullptr, used);
}
bool put_time(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const NUM_TYPE& n, int32_t type, int64_t* used) {
  return put_fixed(ctx, b, off, 'T', time_code(type), 4, &n, nullptr, used);
}
bool put_log(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, bool v, int32_t type, int64_t* used) {
  const uint8_t byte = v ? 1 : 0;
  return put_fixed(ctx, b, off, 'B', log_code(type), 1, &byte, nullptr, used);
}

bool put_blob(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const BLOB_TYPE* value, int32_t type, bool by_ref,
              int64_t* used) {
  ensure_buffer(b);
  if (type != 1 && type != 2) return false;
  const uint32_t len = value && value->data && value->length <= value->capacity ? value->length : 0;
  if (len > static_cast<uint32_t>(INT32_MAX) - 8) return false;
  std::vector<uint8_t> out;
  out.reserve(len + 4);
  if (type == 1) {
    uint8_t prefix[4];
    bytes::put_le32(prefix, len + 4);
    if (builtin_state(ctx).cnv.low_hi == 0) swap_bytes(prefix, 4);
    out.insert(out.end(), prefix, prefix + 4);
  }
  if (len) out.insert(out.end(), value->data, value->data + len);
  return store(ctx, b, off, out, by_ref, used);
}

bool put_vector(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const BLOB_TYPE* value, int32_t type, int32_t size,
                int64_t* used_total) {
  ensure_buffer(b);
  VECTOR_VAL v;
  if (!value || !v.from_blob(value) || !v.has_default()) return false;
  const char attr = v.cell_attrs().empty() ? 0 : v.cell_attrs()[0];
  const int32_t part = v.part_sizes().empty() ? 0 : v.part_sizes()[0];
  std::vector<uint8_t> cell(static_cast<std::size_t>(std::max(v.cell_size(), 1)));
  std::vector<uint8_t> nulls(static_cast<std::size_t>(v.part_count()));
  int64_t at = off;
  for (uint32_t i = 1; i <= v.cell_count(); ++i) {
    BLOB_TYPE part_blob;
    v.get_cell(i, cell.data(), nulls.data());
    NUM_TYPE n{};
    if (part >= NUM_SIZE) std::memcpy(n.b, cell.data(), NUM_SIZE);
    int64_t used = 0;
    bool ok;
    switch (attr) {
      case 'A':
      case 'M':
        ok = put_alpha(ctx, b, at, reinterpret_cast<const char*>(cell.data()), part, type, size, false, &used);
        break;
      case 'B':
        ok = put_log(ctx, b, at, cell[0] != 0, type, &used);
        break;
      case 'D':
        ok = put_date(ctx, b, at, n, type, &used);
        break;
      case 'N':
        ok = put_num(ctx, b, at, n, type, size, &used);
        break;
      case 'T':
        ok = put_time(ctx, b, at, n, type, &used);
        break;
      case 'O':
        ok = put_blob(ctx, b, at, v.blob_part(i, 0), type, false, &used);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
    at += used;
    // Room for the remaining cells at once.
    if (i == 1 && v.cell_count() > 1 && !buf_grow(&b, at, used * (v.cell_count() - 1))) return false;
  }
  *used_total = at - off;
  return true;
}

// ---- the setters' frame ---------------------------------------------------------------------

// Reads the variable number and position, applies the checks of every
// setter, and runs the writer on the variable's BLOB in place.
template <typename WRITER>
void setter(EXP_CTX& ctx, bool checks_ok, WRITER&& write) {
  builtin_null_cancel(ctx);
  const int32_t number = builtin_arg_int(ctx, 1);
  const int32_t pos = builtin_arg_int(ctx, 2);
  bool result = false;
  if (checks_ok && pos >= 1) {
    BUF_VAR_EDIT edit(ctx);
    if (edit.begin(number)) {
      int64_t used = 0;
      const bool ok = write(edit.blob(), static_cast<int64_t>(pos) - 1, &used);
      result = edit.commit(ok);
    }
  }
  ctx.ret_logical(result);
}

const char* arg_text(EXP_CTX& ctx, int k, int32_t* len) {
  EXP_CELL& c = builtin_arg(ctx, k);
  if (exp_type_class(c.type) != 'A' || !c.data) {
    *len = 0;
    return "";
  }
  *len = c.length;
  return c.text();
}

void body_set_alpha(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4), length = builtin_arg_int(ctx, 5);
  const bool by_ref = builtin_arg_logical(ctx, 6);
  int32_t tl;
  const char* text = arg_text(ctx, 3, &tl);
  setter(ctx, type >= 1 && length >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) {
    return put_alpha(ctx, b, off, text, tl, type, length, by_ref, used);
  });
}

void body_set_num(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4), size = builtin_arg_int(ctx, 5);
  const NUM_TYPE n = builtin_arg(ctx, 3).num();
  setter(ctx, type >= 1 && size >= 1,
         [&](BLOB_TYPE& b, int64_t off, int64_t* used) { return put_num(ctx, b, off, n, type, size, used); });
}

void body_set_log(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4);
  const bool v = builtin_arg_logical(ctx, 3);
  setter(ctx, type >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) { return put_log(ctx, b, off, v, type, used); });
}

void body_set_date(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4);
  const NUM_TYPE n = builtin_arg(ctx, 3).num();
  setter(ctx, type >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) { return put_date(ctx, b, off, n, type, used); });
}

void body_set_time(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4);
  const NUM_TYPE n = builtin_arg(ctx, 3).num();
  setter(ctx, type >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) { return put_time(ctx, b, off, n, type, used); });
}

void body_set_blob(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4);
  const bool by_ref = builtin_arg_logical(ctx, 5);
  const BLOB_TYPE* value = builtin_arg_blob(ctx, 3);
  setter(ctx, type >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) {
    return put_blob(ctx, b, off, value, type, by_ref, used);
  });
}

void body_set_vector(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 4), size = builtin_arg_int(ctx, 5);
  const BLOB_TYPE* value = builtin_arg_blob(ctx, 3);
  // Cells are stored by value whatever the by-ref argument says.
  setter(ctx, type >= 1 && size >= 1, [&](BLOB_TYPE& b, int64_t off, int64_t* used) {
    return put_vector(ctx, b, off, value, type, size, used);
  });
}

// The VARIANT of a variant reference (kind 2, its list index in the second
// key word) from the context's list of COM values. Only plain VARIANTs live
// there: no object registry stands behind COM objects here.
bool put_variant(EXP_CTX& ctx, BLOB_TYPE& b, int64_t off, const BLOB_TYPE* value, bool by_ref, int64_t* used) {
  ensure_buffer(b);
  COM_VALUE v;
  if (!value || value->kind != BLOB_KIND_REF2 || !com_value_get(ctx, static_cast<int32_t>(value->key2), &v))
    return false;
  const std::vector<uint8_t> bytes(v.variant, v.variant + VARIANT_SIZE);
  if (v.type() != VT_BSTR) return store(ctx, b, off, bytes, by_ref, used);
  // A text: its characters (UTF-16 and a closing 0) in a referenced block
  // whose slot is the low half of the value; a block inside a block cannot
  // be, so a text is stored by value only.
  if (by_ref) return false;
  std::vector<uint8_t> chars(2 * (v.text.size() + 1), 0);
  for (std::size_t k = 0; k < v.text.size(); ++k) bytes::put_le16(chars.data() + 2 * k, v.text[k]);
  if (!buf_write(&b, bytes.data(), off, VARIANT_SIZE) ||
      !buf_add_ref(&b, off + VARIANT_VALUE_AT, chars.data(), static_cast<uint32_t>(chars.size())))
    return false;
  *used = VARIANT_SIZE;
  return true;
}

void body_set_variant(EXP_CTX& ctx, int32_t) {
  const bool by_ref = builtin_arg_logical(ctx, 4);
  const BLOB_TYPE* value = builtin_arg_blob(ctx, 3);
  setter(ctx, true, [&](BLOB_TYPE& b, int64_t off, int64_t* used) { return put_variant(ctx, b, off, value, by_ref, used); });
}

void body_set_bit(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  const int32_t number = builtin_arg_int(ctx, 1), pos = builtin_arg_int(ctx, 2), bit = builtin_arg_int(ctx, 3);
  const bool on = builtin_arg_logical(ctx, 4);
  bool result = false;
  EXP_VAR var{};
  BLOB_TYPE* b = pos >= 1 && bit >= 1 && bit <= 8 ? buf_var_blob(ctx, number, &var) : nullptr;
  if (b) {
    ensure_buffer(*b);
    if (buf_grow(b, pos - 1, 1)) {
      uint8_t* p = buf_ptr_at(b, pos - 1);
      const auto mask = static_cast<uint8_t>(1u << (8 - bit));
      *p = on ? (*p | mask) : (*p & ~mask);
      if (var.null_flag) *var.null_flag = 0;
      result = true;
    }
  }
  ctx.ret_logical(result);
}

// ---- readers -----------------------------------------------------------------------------

// The bytes at a data offset; bytes past the data area's end read as zeros.
std::vector<uint8_t> fetch(const BLOB_TYPE& b, int64_t off, int64_t n) {
  std::vector<uint8_t> out(static_cast<std::size_t>(n), 0);
  const int64_t have = std::min<int64_t>(n, buf_data_size(&b) - off);
  if (have > 0) std::memcpy(out.data(), b.data + buf_header_size(&b) + off, static_cast<std::size_t>(have));
  return out;
}

// The source of a read: the bytes at the position, or the block of its
// reference.
struct READ_SRC {
  const BLOB_TYPE* blob = nullptr;
  int64_t off = 0;
  const std::vector<uint8_t>* block = nullptr;
  std::vector<uint8_t> get(int64_t at, int64_t n) const {
    if (!block) return fetch(*blob, off + at, n);
    std::vector<uint8_t> out(static_cast<std::size_t>(n), 0);
    if (at < static_cast<int64_t>(block->size()))
      std::memcpy(out.data(), block->data() + at, static_cast<std::size_t>(std::min<int64_t>(n, static_cast<int64_t>(block->size()) - at)));
    return out;
  }
};

// Resolves the variable and the position of a reader; false (the result
// to become null) when a check fails.
bool reader_src(EXP_CTX& ctx, bool checks_ok, bool by_ref, READ_SRC* src) {
  const int32_t number = builtin_arg_int(ctx, 1), pos = builtin_arg_int(ctx, 2);
  if (!checks_ok || pos < 1) return false;
  const BLOB_TYPE* b = buf_var_blob(ctx, number, nullptr);
  if (!b || !buf_is_buffer(b) || !buf_pos_valid(b, pos - 1)) return false;
  src->blob = b;
  src->off = pos - 1;
  if (by_ref) {
    if (task_is_report(ctx)) return false;
    src->block = buf_ref_block(b, pos - 1);
    if (!src->block) return false;
  }
  return true;
}

bool get_alpha(EXP_CTX& ctx, const READ_SRC& s, int64_t at, int32_t type, int32_t length, std::string* out,
               int64_t* used) {
  const int code = alpha_code(type);
  if (length > ALPHA_MAX || code < 0 || (code == STOR_LSTRING && length >= LSTRING_MAX)) return false;
  BUF_FLD f(ctx, 'A', code, length, nullptr, true);
  if (!f.ok()) return false;
  const int32_t n = code == STOR_STRING ? length : length + 1;
  const BUF_CNV_PARAMS& p = builtin_state(ctx).cnv;
  std::vector<uint8_t> raw;
  if (wide_text(p)) {
    const std::vector<uint8_t> w = s.get(at, 2 * static_cast<int64_t>(n));
    std::vector<char16_t> wide(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k)
      wide[static_cast<std::size_t>(k)] = static_cast<char16_t>(w[2 * static_cast<std::size_t>(k)] | w[2 * static_cast<std::size_t>(k) + 1] << 8);
    raw.assign(static_cast<std::size_t>(n) * 4 + 2, 0);
    code_page_from_utf16(code_page_name(p.code_page), wide.data(), n, reinterpret_cast<char*>(raw.data()),
                         static_cast<int32_t>(raw.size()));
    *used = 2 * static_cast<int64_t>(n);
  } else {
    raw = s.get(at, n);
    raw.resize(static_cast<std::size_t>(n) + 2, 0);
    *used = n;
  }
  out->assign(static_cast<std::size_t>(length), ' ');
  fld_from_storage(conv(), f.fld(), raw.data(), out->data());
  return true;
}

bool get_fixed(EXP_CTX& ctx, const READ_SRC& s, int64_t at, char attr, int code, int32_t size, void* out,
               int64_t* used) {
  if (code < 0 || size < 1 || (code == 0 && size > NUM_SPACE_MAX)) return false;
  BUF_FLD f(ctx, attr, code, size, nullptr, true);
  if (!f.ok()) return false;
  std::vector<uint8_t> raw = s.get(at, std::max(size, f.stored_len()));
  const bool swap_int = (code == STOR_SIGNED || code == STOR_UNSIGNED || code == STOR_INT_DATE ||
                         code == STOR_INT_DATE_1901 || code == STOR_INT_TIME) &&
                        builtin_state(ctx).cnv.low_hi == 0;
  if (swap_int && (size == 2 || size == 4)) swap_bytes(raw.data(), size);
  if (code != 0) fld_from_storage(conv(), f.fld(), raw.data(), out);
  *used = size;
  return true;
}

bool get_blob(EXP_CTX& ctx, const READ_SRC& s, int64_t at, int32_t type, int32_t size, BLOB_TYPE* out,
              int64_t* used) {
  if (type != 1 && type != 2) return false;
  int64_t start = at, n = size;
  if (type == 1) {
    std::vector<uint8_t> prefix = s.get(at, 4);
    if (builtin_state(ctx).cnv.low_hi == 0) swap_bytes(prefix.data(), 4);
    const int64_t stored = bytes::get_le32(prefix.data());
    n = std::min<int64_t>(static_cast<int64_t>(size) + 4, stored) - 4;
    if (n < 0) n = 0;
    start = at + 4;
  }
  // What lies past the data area is not read into a BLOB: its length is
  // cut to the bytes present.
  const int64_t present = s.block ? static_cast<int64_t>(s.block->size()) - start : buf_data_size(s.blob) - s.off - start;
  n = std::max<int64_t>(0, std::min(n, present));
  const std::vector<uint8_t> bytes_read = s.get(start, n);
  blob_free_data(out, 0);
  out->length = static_cast<uint32_t>(n);
  if (n) {
    blob_alloc_data(out);
    std::memcpy(out->data, bytes_read.data(), static_cast<std::size_t>(n));
  }
  *used = (type == 1 ? 4 : 0) + n;
  return true;
}

void reader_fail(EXP_CTX& ctx, char letter) { builtin_ret_null(ctx, letter); }

void body_get_alpha(EXP_CTX& ctx, int32_t) {
  ctx.ret_alpha_alloc(0);
  const int32_t type = builtin_arg_int(ctx, 3), length = builtin_arg_int(ctx, 4);
  const bool by_ref = builtin_arg_logical(ctx, 5);
  READ_SRC s;
  std::string text;
  int64_t used;
  if (!reader_src(ctx, type >= 1 && length >= 1, by_ref, &s) || !get_alpha(ctx, s, 0, type, length, &text, &used))
    return reader_fail(ctx, 'A');
  char* out = ctx.ret_alpha_alloc(length);
  std::memcpy(out, text.data(), static_cast<std::size_t>(length));
}

void get_number_like(EXP_CTX& ctx, char attr, int code, int32_t size, bool checks_ok) {
  ctx.ret_int(0);
  READ_SRC s;
  NUM_TYPE n;
  num_from_int(n, 0);
  int64_t used;
  if (!reader_src(ctx, checks_ok, false, &s) || !get_fixed(ctx, s, 0, attr, code, size, &n, &used))
    return reader_fail(ctx, 'N');
  ctx.cur_cell->num() = n;
}

void body_get_num(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 3), size = builtin_arg_int(ctx, 4);
  get_number_like(ctx, 'N', num_code(type), size, type >= 1 && size >= 1);
}
void body_get_date(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 3);
  get_number_like(ctx, 'D', date_code(type), 4, type >= 1);
}
void body_get_time(EXP_CTX& ctx, int32_t) {
  const int32_t type = builtin_arg_int(ctx, 3);
  get_number_like(ctx, 'T', time_code(type), 4, type >= 1);
}

void body_get_log(EXP_CTX& ctx, int32_t) {
  ctx.ret_logical(false);
  const int32_t type = builtin_arg_int(ctx, 3);
  READ_SRC s;
  uint8_t v = 0;
  int64_t used;
  if (!reader_src(ctx, type >= 1, false, &s) || !get_fixed(ctx, s, 0, 'B', log_code(type), 1, &v, &used))
    return reader_fail(ctx, 'B');
  ctx.ret_logical(v != 0);
}

void body_get_blob(EXP_CTX& ctx, int32_t) {
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  const int32_t type = builtin_arg_int(ctx, 3), size = builtin_arg_int(ctx, 4);
  const bool by_ref = builtin_arg_logical(ctx, 5);
  READ_SRC s;
  int64_t used;
  if (!reader_src(ctx, type >= 1 && size >= 1, by_ref, &s) || !get_blob(ctx, s, 0, type, size, out, &used))
    return reader_fail(ctx, 'O');
}

void body_get_vector(EXP_CTX& ctx, int32_t) {
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  const int32_t kind = builtin_arg_int(ctx, 3), count = builtin_arg_int(ctx, 4);
  const bool by_ref = builtin_arg_logical(ctx, 5);
  const int32_t type = builtin_arg_int(ctx, 6), size = builtin_arg_int(ctx, 7);
  static const char letters[] = "ANBDTO";
  READ_SRC s;
  if (kind < 1 || kind > 6 || count < 1 || !reader_src(ctx, type >= 1 && size >= 1, by_ref, &s))
    return reader_fail(ctx, 'O');
  // Every cell takes at least one byte: more cells than bytes left fail.
  const int64_t left = s.block ? static_cast<int64_t>(s.block->size()) : buf_data_size(s.blob) - s.off;
  if (count > left) return reader_fail(ctx, 'O');
  const char letter = letters[kind - 1];
  const int32_t part = vector_cell_size(letter, size);
  VECTOR_VAL v;
  std::vector<uint8_t> dflt(static_cast<std::size_t>(part), letter == 'A' ? ' ' : 0);
  const char attr[2] = {letter, 0};
  v.build(1, attr, &part, dflt.data(), false, true, false);
  if (!v.grow(static_cast<uint32_t>(count))) return reader_fail(ctx, 'O');
  std::vector<uint8_t> cell(static_cast<std::size_t>(part), 0);
  int64_t at = 0;
  for (int32_t i = 1; i <= count; ++i) {
    int64_t used = 0;
    bool ok;
    std::fill(cell.begin(), cell.end(), uint8_t{0});
    BLOB_TYPE part_blob;
    const BLOB_TYPE* parts[1] = {&part_blob};
    NUM_TYPE n;
    num_from_int(n, 0);
    switch (letter) {
      case 'A': {
        std::string text;
        ok = get_alpha(ctx, s, at, type, size, &text, &used);
        if (ok) std::memcpy(cell.data(), text.data(), static_cast<std::size_t>(part));
        break;
      }
      case 'N':
        ok = get_fixed(ctx, s, at, 'N', num_code(type), size, &n, &used);
        std::memcpy(cell.data(), n.b, NUM_SIZE);
        break;
      case 'D':
        ok = get_fixed(ctx, s, at, 'D', date_code(type), 4, &n, &used);
        std::memcpy(cell.data(), n.b, NUM_SIZE);
        break;
      case 'T':
        ok = get_fixed(ctx, s, at, 'T', time_code(type), 4, &n, &used);
        std::memcpy(cell.data(), n.b, NUM_SIZE);
        break;
      case 'B': {
        uint8_t b = 0;
        ok = get_fixed(ctx, s, at, 'B', log_code(type), 1, &b, &used);
        cell[0] = b;
        break;
      }
      default:
        ok = get_blob(ctx, s, at, type, size, &part_blob, &used);
        break;
    }
    if (ok) v.set_cell(static_cast<uint32_t>(i), cell.data(), nullptr, letter == 'O' ? parts : nullptr);
    blob_free_data(&part_blob, 1);
    if (!ok) return reader_fail(ctx, 'O');
    at += used;
  }
  v.to_blob(out);
}

// The 16 bytes at the position (or in its block) become a new entry of the
// context's list of COM values; the result is a variant reference to it.
// A text's characters come from the block referenced at its value; an
// object VARIANT, or a text without its block, fails.
void body_get_variant(EXP_CTX& ctx, int32_t) {
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  const bool by_ref = builtin_arg_logical(ctx, 3);
  READ_SRC s;
  if (!reader_src(ctx, true, by_ref, &s)) return reader_fail(ctx, 'O');
  COM_VALUE v;
  const std::vector<uint8_t> bytes = s.get(0, VARIANT_SIZE);
  std::memcpy(v.variant, bytes.data(), VARIANT_SIZE);
  if (!variant_is_plain(v.type())) return reader_fail(ctx, 'O');
  if (v.type() == VT_BSTR) {
    const std::vector<uint8_t>* chars = s.block ? nullptr : buf_ref_block(s.blob, s.off + VARIANT_VALUE_AT);
    if (!chars) return reader_fail(ctx, 'O');
    for (std::size_t k = 0; k + 1 < chars->size(); k += 2) {
      const uint16_t c = bytes::get_le16(chars->data() + k);
      if (c == 0) break;
      v.text.push_back(static_cast<char16_t>(c));
    }
  }
  const int32_t index = com_value_add(ctx, v);
  if (index == 0) return reader_fail(ctx, 'O');
  out->kind = BLOB_KIND_REF2;
  out->key2 = static_cast<uint32_t>(index);
}

void body_get_bit(EXP_CTX& ctx, int32_t) {
  ctx.ret_logical(false);
  const int32_t bit = builtin_arg_int(ctx, 3);
  READ_SRC s;
  if (bit < 1 || bit > 8 || !reader_src(ctx, true, false, &s)) return reader_fail(ctx, 'B');
  const uint8_t byte = s.get(0, 1)[0];
  ctx.ret_logical((byte >> (8 - bit) & 1) != 0);
}

void body_blob_size(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  const BLOB_TYPE* b = builtin_arg_blob(ctx, 1);
  int64_t n = 0;
  if (b) n = buf_is_buffer(b) ? buf_data_size(b) : b->length;
  ctx.ret_int(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
}

void body_set_cnv_param(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  int32_t len;
  const char* name = arg_text(ctx, 1, &len);
  BUF_CNV_PARAMS& p = builtin_state(ctx).cnv;
  EXP_CELL& value = builtin_arg(ctx, 2);
  auto matches = [&](const char* full) {
    const auto n = static_cast<int32_t>(std::strlen(full));
    return len <= n && text_same_nocase(name, len, full, len);
  };
  bool result = true;
  if (matches("Low-Hi")) {
    const char t = exp_type_class(value.type);
    uint8_t first = 0;
    if (t == 'A')
      first = value.length > 0 ? static_cast<uint8_t>(value.text()[0]) : 0;
    else if (t == 'B')
      first = value.logical();
    else
      first = static_cast<uint8_t>(exp_cell_int(value, ctx.num().prec()));
    // An alpha value gives its first character: "0" and "1" as digits.
    if (t == 'A' && (first == '0' || first == '1')) first = static_cast<uint8_t>(first - '0');
    p.low_hi = first;
  } else if (matches("Encoding")) {
    p.encoding = exp_cell_int(value, ctx.num().prec());
  } else if (matches("Code Page")) {
    p.code_page = exp_cell_int(value, ctx.num().prec());
  } else {
    result = false;
  }
  ctx.ret_logical(result);
}

}  // namespace

void builtins_buf_register() {
  blob_cell_services_set(buf_blob_services());
  func_body_set(OP_BUF_SET_ALPHA, body_set_alpha);
  func_body_set(OP_BUF_SET_NUM, body_set_num);
  func_body_set(OP_BUF_SET_LOG, body_set_log);
  func_body_set(OP_BUF_SET_DATE, body_set_date);
  func_body_set(OP_BUF_SET_TIME, body_set_time);
  func_body_set(OP_BUF_SET_BLOB, body_set_blob);
  func_body_set(OP_BUF_SET_VECTOR, body_set_vector);
  func_body_set(OP_BUF_SET_VARIANT, body_set_variant);
  func_body_set(OP_BUF_SET_BIT, body_set_bit);
  func_body_set(OP_BUF_GET_ALPHA, body_get_alpha);
  func_body_set(OP_BUF_GET_NUM, body_get_num);
  func_body_set(OP_BUF_GET_LOG, body_get_log);
  func_body_set(OP_BUF_GET_DATE, body_get_date);
  func_body_set(OP_BUF_GET_TIME, body_get_time);
  func_body_set(OP_BUF_GET_BLOB, body_get_blob);
  func_body_set(OP_BUF_GET_VECTOR, body_get_vector);
  func_body_set(OP_BUF_GET_VARIANT, body_get_variant);
  func_body_set(OP_BUF_GET_BIT, body_get_bit);
  func_body_set(OP_BLOB_SIZE, body_blob_size);
  func_body_set(OP_SET_BUF_CNV_PARAM, body_set_cnv_param);
}
