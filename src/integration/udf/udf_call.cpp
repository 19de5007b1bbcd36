#include "integration/udf/udf_call.h"

#include <ffi.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/hooks/flwmtr.h"
#include "builtins/buf/buf_blob.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/driver_locate.h"
#include "platform/dynlib.h"
#include "props/field/fld_def.h"
#include "quarn/user_module.h"

namespace {

thread_local double t_context_id = 0;

// The calling thread's context id for the length of a call.
class CONTEXT_SCOPE {
 public:
  explicit CONTEXT_SCOPE(double id) : saved_(t_context_id) { t_context_id = id; }
  ~CONTEXT_SCOPE() { t_context_id = saved_; }

 private:
  double saved_;
};

// Use counts of bind tables are shared by every context.
std::mutex& bind_lock() {
  static std::mutex m;
  return m;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// A call interface per letter string, made once.
struct CIF {
  ffi_cif cif;
  std::vector<ffi_type*> types;
};

std::mutex& cif_lock() {
  static std::mutex m;
  return m;
}

ffi_type* plain_type(char letter) {
  switch (letter) {
    case '1': return &ffi_type_schar;
    case '2': return &ffi_type_sshort;
    case '4': return &ffi_type_sint32;
    case '8': return &ffi_type_double;
    case 'F': return &ffi_type_float;
    case '0': return &ffi_type_void;
    default: return &ffi_type_pointer;
  }
}

// key: the argument letters then the result letter; bound: every argument
// and the result are pointers.
const CIF* cif_for(const std::string& key, bool bound) {
  static std::map<std::string, std::unique_ptr<CIF>> cache;
  const std::string k = (bound ? "B:" : "P:") + key;
  std::lock_guard<std::mutex> g(cif_lock());
  auto it = cache.find(k);
  if (it != cache.end()) return it->second.get();
  auto c = std::make_unique<CIF>();
  const size_t n = key.size() - 1;
  for (size_t i = 0; i < n; ++i) c->types.push_back(bound ? &ffi_type_pointer : plain_type(key[i]));
  ffi_type* ret = bound ? &ffi_type_pointer : plain_type(key.back());
  if (ffi_prep_cif(&c->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(n), ret, c->types.empty() ? nullptr : c->types.data()) !=
      FFI_OK)
    return nullptr;
  return cache.emplace(k, std::move(c)).first->second.get();
}

char attr_of(const FM_PROC_ARG& a) { return a.field ? upper(a.field->attribute) : 0; }

// A temporary field of the argument's definition with a storage and length.
struct TEMP_FIELD {
  FLD_DEF f;
  TEMP_FIELD(const FLD_DEF* src, uint8_t storage, int32_t length) {
    std::memcpy(&f, src, sizeof f);  // read-only view: the owned members stay the source's
    f.storage = storage;
    f.length = length;
  }
};

// One converted argument: the bytes the procedure sees.
struct ARG_BUF {
  char letter = 0;
  std::vector<uint8_t> bytes;  // the value, or the buffer a pointer points at
  void* pointer = nullptr;
  bool by_value = false;
  // 'T' of a buffer: the payload's length and the copies of its blocks that
  // the payload's reference slots point at.
  int64_t size = 0;
  std::unique_ptr<BUF_MARSHAL> blocks;
};

int32_t text_length(const FM_PROC_ARG& a) { return a.field ? a.field->length : 0; }

// The text form of an alpha, date or time value into a zeroed buffer of
// the field's length + 1; trailing blanks cut when asked.
bool text_arg(STOR_CONV& conv, const FM_PROC_ARG& a, bool trim, std::vector<uint8_t>* out) {
  const char at = attr_of(a);
  uint8_t storage;
  switch (at) {
    case 'A': case 'M': storage = STOR_STRING; break;
    case 'D': storage = STOR_STRING_DATE; break;
    case 'T': storage = STOR_STRING_TIME; break;
    default: return false;
  }
  int32_t len = text_length(a);
  if (at == 'D' && len < 8) len = 8;
  if (at == 'T' && len < 6) len = 6;
  out->assign(static_cast<size_t>(len) + 1, 0);
  if (storage == STOR_STRING) {
    std::memcpy(out->data(), a.data, static_cast<size_t>(len));
  } else {
    TEMP_FIELD t(a.field, storage, len);
    fld_to_storage(conv, &t.f, out->data(), a.data);
  }
  if (trim) {
    int32_t n = len;
    while (n > 0 && ((*out)[static_cast<size_t>(n - 1)] == ' ' || (*out)[static_cast<size_t>(n - 1)] == 0)) --n;
    (*out)[static_cast<size_t>(n)] = 0;
  }
  return true;
}

bool number_arg(STOR_CONV& conv, const FM_PROC_ARG& a, uint8_t storage, int32_t length, std::vector<uint8_t>* out) {
  if (attr_of(a) != 'N') return false;
  out->assign(8, 0);
  TEMP_FIELD t(a.field, storage, length);
  fld_to_storage(conv, &t.f, out->data(), a.data);
  return true;
}

bool is_vector(const FM_PROC_ARG& a) { return a.field && a.field->field_style == 4; }

// A structure BLOB (a Buf buffer) as its payload: the data area, every
// reference slot holding the 4-byte address of a copy of its block. A BLOB
// without the buffer's header gives zeros of its length when zeros is set,
// else it does not convert.
bool struct_arg(const FM_PROC_ARG& a, bool zeros, ARG_BUF* b) {
  if (attr_of(a) != 'O') return false;
  const auto* blob = static_cast<const BLOB_TYPE*>(a.data);
  if (!buf_is_buffer(blob)) {
    if (!zeros) return false;
    const int64_t n = blob->data ? std::min(blob->length, blob->capacity) : 0;
    b->bytes.assign(static_cast<size_t>(std::max<int64_t>(n, 1)), 0);
    return true;
  }
  b->size = buf_data_size(blob);
  b->bytes.assign(static_cast<size_t>(std::max<int64_t>(b->size, 1)), 0);
  b->blocks = std::make_unique<BUF_MARSHAL>();
  return buf_data_marshal(blob, b->bytes.data(), b->size, *b->blocks);
}

// The reference entries of a buffer whose slot lies inside the first n
// bytes of its data area, by slot offset.
std::vector<std::pair<uint32_t, uint32_t>> slots_within(const BLOB_TYPE* blob, int64_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> refs, in;
  if (!buf_refs_list(blob, &refs)) return in;
  for (const auto& r : refs)
    if (static_cast<int64_t>(r.first) + BUF_SLOT_SIZE <= n) in.push_back(r);
  std::sort(in.begin(), in.end());
  return in;
}

// A payload back over a buffer's data area: the bytes outside the
// reference slots, which keep no address, and each referenced block from
// block_of(slot, size) (none: zeros). A slot without a block stays so.
template <class BLOCK_OF>
void payload_store(BLOB_TYPE* blob, const uint8_t* payload, int64_t n, BLOCK_OF block_of) {
  if (!buf_is_buffer(blob)) return;
  n = std::min(n, buf_data_size(blob));
  const auto slots = slots_within(blob, n);
  int64_t at = 0;
  for (const auto& s : slots) {
    if (s.first > at) buf_write(blob, payload + at, at, s.first - at);
    at = std::max<int64_t>(at, static_cast<int64_t>(s.first) + BUF_SLOT_SIZE);
  }
  if (n > at) buf_write(blob, payload + at, at, n - at);
  for (const auto& s : slots) {
    const std::vector<uint8_t>* old = buf_ref_block(blob, s.first);
    if (!old) continue;
    const size_t size = old->size();
    const uint8_t* from = block_of(s.first, size);
    std::vector<uint8_t> fresh = from ? std::vector<uint8_t>(from, from + size) : std::vector<uint8_t>(size, 0);
    if (fresh != *old) buf_add_ref(blob, s.first, fresh.data(), static_cast<uint32_t>(size));
  }
}

// A 'T' argument back into its BLOB: the payload and the block copies the
// procedure may have changed.
void struct_back(FM_PROC_ARG& a, const ARG_BUF& b) {
  auto* blob = static_cast<BLOB_TYPE*>(a.data);
  if (!b.blocks || !buf_is_buffer(blob) || buf_data_size(blob) != b.size) return;
  payload_store(blob, b.bytes.data(), b.size, [&](uint32_t slot, size_t) { return b.blocks->block_at(slot); });
}

// The block copy of this call's 'T' arguments that holds [address,
// address + size): the only addresses a returned structure may point at
// that can be read (a module's own addresses do not fit 4 bytes).
const uint8_t* handed_block(const std::vector<ARG_BUF>& bufs, const FM_PROC_ARG* args, uint32_t address, size_t size) {
  if (address == 0) return nullptr;
  for (size_t k = 0; k < bufs.size(); ++k) {
    if (!bufs[k].blocks) continue;
    for (const auto& s : slots_within(static_cast<const BLOB_TYPE*>(args[k].data), bufs[k].size)) {
      const uint8_t* p = bufs[k].blocks->block_at(s.first);
      const auto begin = reinterpret_cast<std::uintptr_t>(p);
      if (p && address >= begin && address + uint64_t{size} <= begin + uint64_t{s.second})
        return p + (address - begin);
    }
  }
  return nullptr;
}

bool plain_arg(STOR_CONV& conv, const FM_PROC_ARG& a, char letter, ARG_BUF* b) {
  b->letter = letter;
  if (!a.field || !a.data || is_vector(a)) return false;
  switch (letter) {
    case '1': {
      const char at = attr_of(a);
      if (at != 'A' && at != 'M') return false;
      b->bytes.assign(8, 0);
      b->bytes[0] = text_length(a) > 0 ? static_cast<const uint8_t*>(a.data)[0] : 0;
      b->by_value = true;
      return true;
    }
    case '2': b->by_value = true; return number_arg(conv, a, STOR_SIGNED, 2, &b->bytes);
    case '4': b->by_value = true; return number_arg(conv, a, STOR_SIGNED, 4, &b->bytes);
    case '8': b->by_value = true; return number_arg(conv, a, STOR_FLOAT, 8, &b->bytes);
    case 'F': b->by_value = true; return number_arg(conv, a, STOR_FLOAT, 4, &b->bytes);
    case 'D': return number_arg(conv, a, STOR_FLOAT, 8, &b->bytes);
    case 'E': return number_arg(conv, a, STOR_FLOAT, 4, &b->bytes);
    case 'L': return number_arg(conv, a, STOR_SIGNED, 4, &b->bytes);
    case 'A': return text_arg(conv, a, true, &b->bytes);
    case 'V':
      if (attr_of(a) == 'O') {
        b->bytes.assign(STOR_BLOB_LEN, 0);
        TEMP_FIELD t(a.field, STOR_BLOB, STOR_BLOB_LEN);
        fld_to_storage(conv, &t.f, b->bytes.data(), a.data);
        return true;
      }
      return text_arg(conv, a, false, &b->bytes);
    case 'T': return struct_arg(a, true, b);
    default: return false;
  }
}

// A text the procedure left behind into an alpha, date or time value.
void text_back(STOR_CONV& conv, FM_PROC_ARG& a, const char* text, bool fill) {
  const char at = attr_of(a);
  const int32_t len = text_length(a);
  if (at == 'A' || at == 'M') {
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(len));
    auto* d = static_cast<char*>(a.data);
    std::memcpy(d, text, n);
    if (fill) std::memset(d + n, ' ', static_cast<size_t>(len) - n);
    else if (n < static_cast<size_t>(len)) d[n] = 0;
    return;
  }
  if (at == 'D' || at == 'T') {
    TEMP_FIELD t(a.field, at == 'D' ? STOR_STRING_DATE : STOR_STRING_TIME, static_cast<int32_t>(std::strlen(text)));
    fld_from_storage(conv, &t.f, text, a.data);
  }
}

void number_back(STOR_CONV& conv, FM_PROC_ARG& a, uint8_t storage, int32_t length, const void* bytes) {
  const char at = attr_of(a);
  if (at != 'N' && at != 'D' && at != 'T') return;
  TEMP_FIELD t(a.field, storage, length);
  fld_from_storage(conv, &t.f, bytes, a.data);
}

// Pointer-passed arguments back into their records.
void plain_arg_back(STOR_CONV& conv, FM_PROC_ARG& a, const ARG_BUF& b) {
  switch (b.letter) {
    case 'D': number_back(conv, a, STOR_FLOAT, 8, b.bytes.data()); break;
    case 'E': number_back(conv, a, STOR_FLOAT, 4, b.bytes.data()); break;
    case 'L': number_back(conv, a, STOR_SIGNED, 4, b.bytes.data()); break;
    case 'A': text_back(conv, a, reinterpret_cast<const char*>(b.bytes.data()), true); break;
    case 'V':
      if (attr_of(a) != 'O') text_back(conv, a, reinterpret_cast<const char*>(b.bytes.data()), false);
      break;
    case 'T': struct_back(a, b); break;
    default: break;
  }
}

void module_init(QUARN_BIND_TABLE* t) {
  void (*init)(void) = nullptr;
  {
    std::lock_guard<std::mutex> g(bind_lock());
    if (++t->use_count == 1) init = t->init;
    t->context_id = quarn_udf_context_id;
  }
  if (init) init();
}

void* module_find(UDF_CTX& ctx, const char* module, int kind) {
  for (const USER_MODULE& m : ctx.modules)
    if (m.kind == kind && strncasecmp(m.name, module, UDF_MODULE_ROOM) == 0) return m.handle;
  void* h = DRIVER_LOCATE(kind == UDF_BOUND ? DRIVER_USER : DRIVER_LIBRARY, module);
  if (!h) return nullptr;
  USER_MODULE m;
  m.handle = h;
  m.kind = kind;
  std::snprintf(m.name, sizeof m.name, "%s", module);
  ctx.modules.push_back(m);
  if (kind == UDF_BOUND) module_init(static_cast<QUARN_BIND_TABLE*>(h));
  return h;
}

int32_t call_plain(UDF_CTX& ctx, STOR_CONV& conv, void* module, const char* proc, int32_t count, FM_PROC_ARG* args,
                   int function_flag, UDF_RESULT* result) {
  void* fn = static_cast<plat::dynlib*>(module)->symbol(proc, false);
  if (!fn) return UDF_E_PROC;
  if (count < 1 || !args[0].field || !args[0].data) return UDF_E_COUNT;
  std::vector<uint8_t> letters_buf;
  if (!text_arg(conv, args[0], true, &letters_buf)) return UDF_E_LETTER;
  std::string letters(reinterpret_cast<const char*>(letters_buf.data()));
  for (char& c : letters) c = upper(c);
  const int32_t nl = static_cast<int32_t>(letters.size());
  FM_PROC_ARG* result_operand = nullptr;
  if (function_flag) {
    if (nl != count) return UDF_E_COUNT;
  } else if (nl == count - 1) {
    result_operand = &args[count - 1];
    --count;
  } else if (nl != count) {
    return UDF_E_COUNT;
  }
  if (nl < 1) return UDF_E_COUNT;
  const char rl = letters[static_cast<size_t>(nl - 1)];
  switch (rl) {
    case '0': case '1': case '2': case '4': case '8': case 'D': case 'E': case 'F': case 'L': case 'A': case 'V':
      break;
    case 'T':  // a structure returned into the operation's BLOB operand
      if (!result_operand || attr_of(*result_operand) != 'O' || !result_operand->data) return UDF_E_RESULT;
      break;
    default:
      return UDF_E_RESULT;
  }
  // The argument block's words bound the call as on the original stack.
  std::vector<ARG_BUF> bufs(static_cast<size_t>(count > 1 ? count - 1 : 0));
  int32_t offset = 0;
  for (int32_t i = 1; i < count; ++i) {
    const char l = letters[static_cast<size_t>(i - 1)];
    int32_t placed = 0;
    const int32_t next = udf_block_next(l, offset, &placed);
    if (next < 0) return UDF_E_LETTER;
    if (next > UDF_BLOCK_WORDS * 4) return UDF_E_COUNT;
    offset = next;
    if (!plain_arg(conv, args[i], l, &bufs[static_cast<size_t>(i - 1)])) return UDF_E_LETTER;
  }
  const std::string key = letters.substr(0, static_cast<size_t>(count - 1)) + rl;
  const CIF* cif = cif_for(key, false);
  if (!cif) return UDF_E_COUNT;
  std::vector<void*> values(bufs.size());
  for (size_t k = 0; k < bufs.size(); ++k) {
    ARG_BUF& b = bufs[k];
    if (b.by_value) {
      values[k] = b.bytes.data();
    } else {
      b.pointer = b.bytes.data();
      values[k] = &b.pointer;
    }
  }
  union {
    ffi_arg word;
    double d;
    float f;
    void* p;
    uint8_t raw[16];
  } ret;
  std::memset(&ret, 0, sizeof ret);
  {
    CONTEXT_SCOPE scope(ctx.context_id);
    ffi_call(const_cast<ffi_cif*>(&cif->cif), reinterpret_cast<void (*)()>(fn), &ret, values.empty() ? nullptr : values.data());
  }
  for (int32_t i = 1; i < count; ++i) plain_arg_back(conv, args[i], bufs[static_cast<size_t>(i - 1)]);
  UDF_RESULT r;
  r.letter = rl;
  switch (rl) {
    case '1': r.is_text = true; r.text.assign(1, static_cast<char>(static_cast<int8_t>(ret.word))); break;
    case '2': r.number = static_cast<int16_t>(ret.word); break;
    case '4': r.number = static_cast<int32_t>(ret.word); break;
    case '8': r.number = ret.d; break;
    case 'F': r.number = ret.f; break;
    case 'D': case 'E': case 'L':
      if (!ret.p) {
        r.is_null = true;
      } else if (rl == 'D') {
        double d;
        std::memcpy(&d, ret.p, 8);
        r.number = d;
      } else if (rl == 'E') {
        float f;
        std::memcpy(&f, ret.p, 4);
        r.number = f;
      } else {
        int32_t v;
        std::memcpy(&v, ret.p, 4);
        r.number = v;
      }
      break;
    case 'A': case 'V':
      r.is_text = true;
      if (ret.p) r.text = static_cast<const char*>(ret.p);
      else r.is_null = true;
      break;
    default: break;
  }
  if (result_operand && rl == 'T') {
    // The returned structure over the operand's payload; its address members
    // are followed only into the blocks this call handed over.
    auto* blob = static_cast<BLOB_TYPE*>(result_operand->data);
    if (ret.p && buf_is_buffer(blob)) {
      const int64_t n = buf_data_size(blob);
      std::vector<uint8_t> payload(static_cast<const uint8_t*>(ret.p), static_cast<const uint8_t*>(ret.p) + n);
      payload_store(blob, payload.data(), n, [&](uint32_t slot, size_t size) {
        uint32_t address;
        std::memcpy(&address, payload.data() + slot, sizeof address);
        return handed_block(bufs, args + 1, address, size);
      });
    }
  } else if (result_operand) {
    // The operation's result operand takes the result as a by-reference argument.
    if (r.is_text) {
      text_back(conv, *result_operand, r.text.c_str(), rl == 'A');
    } else if (rl != '0') {
      const double d = r.number;
      number_back(conv, *result_operand, STOR_FLOAT, 8, &d);
    }
  }
  if (result) *result = r;
  return UDF_OK;
}

int32_t call_bound(UDF_CTX& ctx, STOR_CONV& conv, QUARN_BIND_TABLE* table, const char* proc, int32_t count,
                   FM_PROC_ARG* args, int function_flag, UDF_RESULT* result) {
  const QUARN_UDF_PROC* entry = nullptr;
  for (uint16_t k = 0; table->procs && k < table->proc_count; ++k)
    if (table->procs[k].name && strcasecmp(table->procs[k].name, proc) == 0) {
      entry = &table->procs[k];
      break;
    }
  if (!entry || !entry->proc) return UDF_E_PROC;
  if (count != entry->arg_count || count > UDF_BLOCK_WORDS) return UDF_E_COUNT;
  const std::string letters = entry->letters ? entry->letters : "";
  if (static_cast<int32_t>(letters.size()) < count) return UDF_E_LETTER;
  char rl = '0';
  if (function_flag) {
    rl = static_cast<int32_t>(letters.size()) > count ? upper(letters[static_cast<size_t>(count)]) : 0;
    if (rl != 'A' && rl != 'B' && rl != 'D' && rl != 'L') return UDF_E_RESULT;
  }
  std::vector<ARG_BUF> bufs(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const char l = upper(letters[static_cast<size_t>(i)]);
    ARG_BUF& b = bufs[static_cast<size_t>(i)];
    b.letter = l;
    bool ok = args[i].field && args[i].data && !is_vector(args[i]);
    if (ok) {
      switch (l) {
        case 'A': ok = text_arg(conv, args[i], true, &b.bytes); break;
        case 'B': ok = text_arg(conv, args[i], false, &b.bytes); break;
        case 'D': ok = number_arg(conv, args[i], STOR_FLOAT, 8, &b.bytes); break;
        case 'L': ok = number_arg(conv, args[i], STOR_SIGNED, 4, &b.bytes); break;
        case 'T': ok = struct_arg(args[i], false, &b); break;
        default: ok = false; break;
      }
    }
    if (!ok) return UDF_E_LETTER;
    b.pointer = b.bytes.data();
  }
  const CIF* cif = cif_for(std::string(static_cast<size_t>(count), 'P') + 'P', true);
  if (!cif) return UDF_E_COUNT;
  std::vector<void*> values(static_cast<size_t>(count));
  for (size_t k = 0; k < bufs.size(); ++k) values[k] = &bufs[k].pointer;
  void* ret = nullptr;
  {
    CONTEXT_SCOPE scope(ctx.context_id);
    ffi_call(const_cast<ffi_cif*>(&cif->cif), reinterpret_cast<void (*)()>(entry->proc), &ret,
             values.empty() ? nullptr : values.data());
  }
  if (!function_flag) {
    for (int32_t i = 0; i < count; ++i) {
      const ARG_BUF& b = bufs[static_cast<size_t>(i)];
      if (b.letter == 'A' || b.letter == 'B')
        text_back(conv, args[i], reinterpret_cast<const char*>(b.bytes.data()), b.letter == 'A');
      else if (b.letter == 'D')
        number_back(conv, args[i], STOR_FLOAT, 8, b.bytes.data());
      else if (b.letter == 'L')
        number_back(conv, args[i], STOR_SIGNED, 4, b.bytes.data());
      else if (b.letter == 'T')
        struct_back(args[i], b);
    }
  }
  UDF_RESULT r;
  r.letter = rl;
  if (function_flag) {
    if (!ret) {
      r.is_null = true;
      r.is_text = rl == 'A' || rl == 'B';
    } else if (rl == 'A' || rl == 'B') {
      r.is_text = true;
      r.text = static_cast<const char*>(ret);
    } else if (rl == 'D') {
      double d;
      std::memcpy(&d, ret, 8);
      r.number = d;
    } else {
      int32_t v;
      std::memcpy(&v, ret, 4);
      r.number = v;
    }
  } else {
    r.number = static_cast<int32_t>(reinterpret_cast<intptr_t>(ret));
  }
  if (result) *result = r;
  return UDF_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) double quarn_udf_context_id(void) { return t_context_id; }

UDF_CTX::~UDF_CTX() {
  for (const USER_MODULE& m : modules) {
    if (m.kind != UDF_BOUND) continue;
    auto* t = static_cast<QUARN_BIND_TABLE*>(m.handle);
    void (*term)(void) = nullptr;
    {
      std::lock_guard<std::mutex> g(bind_lock());
      if (t->use_count == 1) term = t->term;
      if (t->use_count > 0) --t->use_count;
    }
    if (term) {
      CONTEXT_SCOPE scope(context_id);
      term();
    }
  }
}

int32_t udf_split_name(const char* name, char* module, char* procedure) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  if (!dot) return UDF_E_NAME;
  const size_t mlen = std::min<size_t>(static_cast<size_t>(dot - name), UDF_MODULE_ROOM - 1);
  std::memcpy(module, name, mlen);
  module[mlen] = 0;
  std::snprintf(procedure, UDF_PROC_ROOM, "%s", dot + 1);
  return UDF_OK;
}

int32_t udf_block_next(char letter, int32_t offset, int32_t* placed) {
  int32_t align = 4, advance = 4;
  switch (upper(letter)) {
    case '1': align = 1; advance = 1; break;
    case '2': align = 2; advance = 4; break;
    case '8': advance = 8; break;
    case '4': case 'F': case 'D': case 'E': case 'L': case 'A': case 'V': case 'T': break;
    default: return -1;
  }
  const int32_t at = (offset + align - 1) / align * align;
  if (placed) *placed = at;
  return at + advance;
}

int32_t udf_call(UDF_CTX& ctx, STOR_CONV& conv, int convention, const char* name, int32_t count, FM_PROC_ARG* args,
                 int function_flag, UDF_RESULT* result, int module_kind) {
  char module[UDF_MODULE_ROOM];
  char proc[UDF_PROC_ROOM];
  if (udf_split_name(name, module, proc) != UDF_OK) return UDF_E_NAME;
  if (convention == 1 || convention == 2) {
    // stdcall and fastcall are the one calling convention of this platform.
    static std::once_flag said;
    std::call_once(said, [] { flwmtr_info(nullptr, "User module calls: stdcall and fastcall use the platform's one calling convention"); });
  }
  if (count < 0 || count > UDF_BLOCK_WORDS + 1) return UDF_E_COUNT;
  void* handle = module_find(ctx, module, module_kind);
  if (!handle) return UDF_E_MODULE;
  // "ISERIES" of "QNEAC32" is a gateway's route, and no gateway of this
  // engine offers it; the module's other procedures are called as usual.
  if (strcasecmp(module, "QNEAC32") == 0 && strcasecmp(proc, "ISERIES") == 0) return UDF_E_PROC;
  if (module_kind == UDF_PLAIN) return call_plain(ctx, conv, handle, proc, count, args, function_flag, result);
  return call_bound(ctx, conv, static_cast<QUARN_BIND_TABLE*>(handle), proc, count, args, function_flag, result);
}
