// What the SQL gateways share: the column form of each storage type, the
// quoting of identifiers and text literals, the statement texts built from
// a cursor's fields and key, the texts of the expression slots, and the
// record locks the gateway keeps between the contexts of the process.
//
// Header-only: each gateway module carries its own copy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/gw_abi.h"

namespace sqlgw {

// How a stored field lies in a column.
enum class COL : uint8_t { TEXT, INT, REAL, BLOB };

inline COL col_kind(const FLD_DEF* f) {
  switch (f->storage) {
    case STOR_STRING: case STOR_ZSTRING:
      return COL::TEXT;
    case STOR_SIGNED: case STOR_UNSIGNED: case STOR_INT_LOGICAL: case STOR_INT_DATE: case STOR_INT_DATE_1901:
    case STOR_INT_TIME:
      return f->length == 1 || f->length == 2 || f->length == 4 || f->length == 8 ? COL::INT : COL::BLOB;
    case STOR_FLOAT:
      return f->length == 4 || f->length == 8 ? COL::REAL : COL::BLOB;
    default:
      return COL::BLOB;
  }
}

// The stored length of a field (the type's extra bytes included).
inline int32_t stored_len(const FLD_DEF* f) {
  const uint8_t extra[31] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0};
  return f->length + (f->storage < 31 ? extra[f->storage] : 0);
}

inline int64_t int_get(const uint8_t* p, int32_t len, bool is_signed) {
  switch (len) {
    case 1: return is_signed ? static_cast<int64_t>(static_cast<int8_t>(p[0])) : static_cast<int64_t>(p[0]);
    case 2: { const uint16_t v = bytes::get_le16(p); return is_signed ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<int64_t>(v); }
    case 4: { const uint32_t v = bytes::get_le32(p); return is_signed ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v); }
    default: return static_cast<int64_t>(bytes::get_le64(p));
  }
}
inline void int_put(uint8_t* p, int32_t len, int64_t v) {
  switch (len) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: bytes::put_le16(p, static_cast<uint16_t>(v)); break;
    case 4: bytes::put_le32(p, static_cast<uint32_t>(v)); break;
    default: bytes::put_le64(p, static_cast<uint64_t>(v)); break;
  }
}
inline bool int_signed(const FLD_DEF* f) { return f->storage != STOR_UNSIGNED; }

inline double real_get(const uint8_t* p, int32_t len) {
  if (len == 4) {
    const uint32_t u = bytes::get_le32(p);
    float x;
    std::memcpy(&x, &u, 4);
    return x;
  }
  const uint64_t u = bytes::get_le64(p);
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}
inline void real_put(uint8_t* p, int32_t len, double v) {
  if (len == 4) {
    const float x = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &x, 4);
    bytes::put_le32(p, u);
    return;
  }
  uint64_t u;
  std::memcpy(&u, &v, 8);
  bytes::put_le64(p, u);
}
// The text of a stored text field without its trailing blanks or zeros.
inline int32_t text_len(const FLD_DEF* f, const uint8_t* p) {
  int32_t n = f->length;
  if (f->storage == STOR_ZSTRING) {
    const void* z = std::memchr(p, 0, static_cast<std::size_t>(n));
    if (z) n = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p);
  }
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}
inline void text_put(const FLD_DEF* f, uint8_t* p, const void* text, int32_t n) {
  const int32_t room = stored_len(f);
  if (n > f->length) n = f->length;
  std::memcpy(p, text, static_cast<std::size_t>(n));
  std::memset(p + n, f->storage == STOR_ZSTRING ? 0 : ' ', static_cast<std::size_t>(room - n));
}

// An identifier in double quotes, inner quotes doubled.
inline std::string quote_id(const char* name) {
  std::string s = "\"";
  for (const char* c = name; *c; ++c) {
    if (*c == '"') s.push_back('"');
    s.push_back(*c);
  }
  s.push_back('"');
  return s;
}
// A text literal in single quotes, inner quotes doubled; NUL bytes end it.
inline std::string quote_text(const char* text, std::size_t n) {
  std::string s = "'";
  for (std::size_t i = 0; i < n && text[i]; ++i) {
    if (text[i] == '\'') s.push_back('\'');
    s.push_back(text[i]);
  }
  s.push_back('\'');
  return s;
}

// The column name of a field: its name, or F + its 1-based position.
inline std::string column_name(const DSRC_DEF* def, int32_t pos) {
  const FLD_DEF* f = def->fields + pos;
  if (f->name[0]) return f->name;
  return "F" + std::to_string(pos + 1);
}

inline const char* col_type_name(COL k, bool pg) {
  switch (k) {
    case COL::TEXT: return "TEXT";
    case COL::INT: return pg ? "BIGINT" : "INTEGER";
    case COL::REAL: return pg ? "DOUBLE PRECISION" : "REAL";
    default: return pg ? "BYTEA" : "BLOB";
  }
}

// The columns of a key: (position, descending) per segment.
inline std::vector<std::pair<int32_t, bool>> key_columns(const DSRC_DEF* def, int32_t key) {
  std::vector<std::pair<int32_t, bool>> out;
  if (!def->keys || key < 0 || key >= def->key_count) return out;
  const KEY_DEF& k = def->keys[key];
  for (int32_t i = 0; i < k.seg_count; ++i) {
    const int32_t si = k.first_seg + i;
    if (!def->segs || si < 0 || si >= def->seg_count) continue;
    const KEY_SEG& s = def->segs[si];
    if (s.field >= 0 && s.field < def->field_count) out.emplace_back(s.field, (s.flags & SEG_DESCENDING) != 0);
  }
  return out;
}
// Key flag of a unique key.
inline constexpr uint32_t KEY_UNIQUE = 0x1;

// CREATE TABLE and its indexes for a definition (row ids kept by the DBMS).
inline std::vector<std::string> create_texts(const DSRC_DEF* def, const std::string& table, bool pg) {
  std::vector<std::string> out;
  std::string s = "CREATE TABLE " + quote_id(table.c_str()) + " (";
  if (pg) s += "\"qn_rowid\" BIGSERIAL PRIMARY KEY";
  for (int32_t i = 0; i < def->field_count; ++i) {
    if (pg || i) s += ", ";
    s += quote_id(column_name(def, i).c_str()) + " " + col_type_name(col_kind(def->fields + i), pg);
  }
  s += ")";
  out.push_back(s);
  for (int32_t k = 0; k < def->key_count; ++k) {
    const auto cols = key_columns(def, k);
    if (cols.empty()) continue;
    std::string ix = std::string("CREATE ") + ((def->keys[k].flags & KEY_UNIQUE) ? "UNIQUE " : "") + "INDEX " +
                     quote_id((table + "_k" + std::to_string(k + 1)).c_str()) + " ON " + quote_id(table.c_str()) +
                     " (";
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (c) ix += ", ";
      ix += quote_id(column_name(def, cols[c].first).c_str());
      if (cols[c].second) ix += " DESC";
    }
    out.push_back(ix + ")");
  }
  return out;
}

// ---- record locks between the contexts of the process ----

class ROW_LOCKS {
 public:
  // 1 when the row is locked by another owner; else takes it (0).
  int take(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    if (it != locks_.end()) return it->second == owner ? 0 : 1;
    locks_[{table, row}] = owner;
    return 0;
  }
  // 1 when another owner holds the row.
  int held_by_other(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    return it != locks_.end() && it->second != owner ? 1 : 0;
  }
  void release(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    if (it != locks_.end() && it->second == owner) locks_.erase(it);
  }
  void release_all(const void* owner, const std::string* table = nullptr) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = locks_.begin(); it != locks_.end();)
      if (it->second == owner && (!table || std::get<0>(it->first) == *table))
        it = locks_.erase(it);
      else
        ++it;
  }

 private:
  std::mutex m_;
  std::map<std::tuple<std::string, int64_t>, const void*> locks_;
};

// The row id a position holds (its first 8 bytes) and back.
inline int64_t pos_row(const VAL_BUF* p) {
  if (!p || p->size < 8) return 0;
  return static_cast<int64_t>(bytes::get_le64(p->data()));
}
inline void pos_set(VAL_BUF* p, int64_t row) {
  if (!p || p->size < 8) return;
  std::memset(p->data(), 0, p->size);
  bytes::put_le64(p->data(), static_cast<uint64_t>(row));
  p->is_null = 0;
}

// ---- expression texts ----

// The function text of a delegated operator for a dialect, "%1".."%3"
// standing for the operands; null when the dialect has none.
inline const char* op_template(int32_t opcode, bool pg) {
  switch (opcode) {
    case 19: return "(%1 % %2)";
    case 33: return "LENGTH(%1)";
    case 34: return "(%1 || %2)";
    case 35: return "SUBSTR(%1, %2, %3)";
    case 39: return pg ? "STRPOS(%2, %1)" : "INSTR(%2, %1)";
    case 40: return "TRIM(%1)";
    case 41: return "LTRIM(%1)";
    case 42: return "RTRIM(%1)";
    case 71: return "ABS(%1)";
    case 86: return "UPPER(%1)";
    case 87: return "LOWER(%1)";
    case 275: return "(%1 LIKE %2)";
    default: return nullptr;
  }
}
// Expands a template with the operands; false when an operand is missing.
inline bool op_expand(const char* t, int32_t argc, char** args, std::string* out) {
  out->clear();
  for (const char* c = t; *c; ++c) {
    if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
      const int i = c[1] - '1';
      if (i >= argc || !args[i]) return false;
      *out += args[i];
      ++c;
    } else {
      out->push_back(*c);
    }
  }
  return true;
}

// ---- the expression slots (32 to 35), one dialect each ----

inline constexpr int32_t EXPR_NOT_SUPPORTED = 42;
inline constexpr int32_t EXPR_BAD_FIELD = 2;
inline constexpr int32_t EXPR_TEXT_ROOM = 1024;  // the callers' output room (FM_SQL_TEXT_ROOM)

inline int32_t text_out(const std::string& s, char* out) {
  if (s.size() >= static_cast<std::size_t>(EXPR_TEXT_ROOM)) return EXPR_NOT_SUPPORTED;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

// The literal of a stored value of the call block's one field.
template <bool PG>
int32_t expr_literal(DB_GATEWAY*, FM_OPEN_FILE* call, const void* value, char* out) {
  const FLD_DEF* f = call && call->def && call->def->field_count > 0 ? call->def->fields : nullptr;
  if (!f) return EXPR_BAD_FIELD;
  const uint8_t* p = static_cast<const uint8_t*>(value);
  std::string s;
  switch (col_kind(f)) {
    case COL::TEXT: s = quote_text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(text_len(f, p))); break;
    case COL::INT: s = std::to_string(int_get(p, f->length, int_signed(f))); break;
    case COL::REAL: {
      char b[64];
      std::snprintf(b, sizeof b, "%.17g", real_get(p, f->length));
      s = b;
      break;
    }
    case COL::BLOB: {
      static const char hex[] = "0123456789ABCDEF";
      s = PG ? "'\\x" : "X'";
      for (int32_t i = 0; i < stored_len(f); ++i) {
        s.push_back(hex[p[i] >> 4]);
        s.push_back(hex[p[i] & 15]);
      }
      s += PG ? "'::bytea" : "'";
      break;
    }
  }
  return text_out(s, out);
}

template <bool PG>
int32_t expr_op_len(DB_GATEWAY*, FM_OPEN_FILE*, int32_t opcode, int32_t* sum, int32_t argc, char** args) {
  const char* t = op_template(opcode, PG);
  std::string text;
  if (!t || !op_expand(t, argc, args, &text)) return EXPR_NOT_SUPPORTED;
  *sum = static_cast<int32_t>(text.size());
  return 0;
}

template <bool PG>
int32_t expr_op_text(DB_GATEWAY*, int32_t opcode, char* out, char** args) {
  const char* t = op_template(opcode, PG);
  std::string text;
  if (!t || !op_expand(t, 3, args, &text)) return EXPR_NOT_SUPPORTED;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

inline int32_t expr_column(DB_GATEWAY*, FM_OPEN_FILE* call, int32_t field, char* out) {
  if (!call || !call->def || field < 0 || field >= call->def->field_count) return EXPR_BAD_FIELD;
  return text_out(quote_id(column_name(call->def, field).c_str()), out);
}

// The expression slots of a slot table.
template <bool PG>
void expr_slots_set(DB_GATEWAY_A& s) {
  using LIT = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, const void*, char*);
  using LEN = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t, int32_t*, int32_t, char**);
  using TXT = int32_t (*)(DB_GATEWAY*, int32_t, char*, char**);
  using COLF = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t, char*);
  s.where_text[0] = reinterpret_cast<void*>(static_cast<LIT>(expr_literal<PG>));
  s.where_text[1] = reinterpret_cast<void*>(static_cast<LEN>(expr_op_len<PG>));
  s.where_text[2] = reinterpret_cast<void*>(static_cast<TXT>(expr_op_text<PG>));
  s.where_text[3] = reinterpret_cast<void*>(static_cast<COLF>(expr_column));
}

// ---- the entry record ----

// Storage limits and preferences of the SQL gateways: every type up to
// 255 bytes; texts, integers and floats first.
struct STORAGE_TABLES {
  uint8_t limits[60];
  uint8_t prefs[32] = {STOR_STRING, STOR_SIGNED, STOR_FLOAT, STOR_UNSIGNED, STOR_ZSTRING, STOR_INT_LOGICAL,
                       STOR_INT_DATE, STOR_INT_TIME, 0};
  STORAGE_TABLES() {
    for (int i = 0; i < 30; ++i) {
      limits[2 * i] = 255;
      limits[2 * i + 1] = 0;
    }
  }
};

inline DBMS_ENTRY entry_make(const char* name, const char* version, const DBMS_OPS* ops, const STORAGE_TABLES& st,
                             int32_t max_fields, int32_t max_segments) {
  DBMS_ENTRY e{};
  e.name = name;
  e.version = version;
  e.version_min = 9000;
  e.version_max = 9500;
  e.capabilities = DBMS_CAP_OPEN_IN_TRANS;
  e.max_fields = max_fields;
  e.max_keys = 64;
  e.max_segments = max_segments;
  e.max_key_segments = max_segments;
  e.max_alpha_length = 255;
  e.storage_limits = st.limits;
  e.storage_prefs = st.prefs;
  e.ops_a = ops;
  e.log_path = "";
  e.option_text1 = "";
  e.option_text2 = "";
  e.no_log = 'N';
  e.default_location = "";
  return e;
}

}  // namespace sqlgw
