// The SQL range of a view's main cursor from its token stream.
#include "rt/view/sql_range.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/core/byte_codec.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

// Turns a compiled token stream into an SQL condition whose parameter values travel beside the
// text. The token loop appends text and column names as they come, and for a parameter writes a
// mark byte and adds one entry to each of the per-parameter vectors, so the n-th mark belongs to
// index n. A further condition can then be ANDed on, and binding comes last, because it converts
// the values to stored form and leaves raw pointers into the range's own text and vectors. The
// destructor releases the field records copied along the way.
SQL_RANGE::~SQL_RANGE() {
  for (FLD_DEF& f : fields) fld_def_free(&f);
}

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The parameter's value reads as a number: optional sign, digits, at most
// one point, blanks around.
bool reads_as_number(const FLD_DEF* f, const uint8_t* v, int32_t n) {
  if (f->attribute == 'N') return true;
  if (f->attribute != 'A') return false;
  int32_t i = 0;
  while (i < n && v[i] == ' ') ++i;
  if (i < n && (v[i] == '-' || v[i] == '+')) ++i;
  int digits = 0, points = 0;
  // Stops at the first blank or NUL, and what follows must be padding: "-12.5 " passes, "1 2"
  // fails because i stays on the 2, and "1.2.3" fails at its second point.
  for (; i < n && v[i] != ' ' && v[i] != 0; ++i) {
    if (std::isdigit(v[i]))
      ++digits;
    else if (v[i] == '.' && points++ == 0)
      continue;
    else
      return false;
  }
  while (i < n && (v[i] == ' ' || v[i] == 0)) ++i;
  return digits > 0 && i == n;
}

// A null parameter after "=" (not "<=" or ">=") gives 1, after "<>" 2,
// else 0; *back is where the operator starts in the text written so far.
int null_test(const std::string& text, std::size_t* back) {
  // Blanks before the parameter are skipped: for "a <> " e becomes 4 and *back 2, the place of the
  // "<".
  std::size_t e = text.size();
  while (e > 0 && text[e - 1] == ' ') --e;
  if (e == 0) return 0;
  if (text[e - 1] == '=') {
    if (e >= 2 && (text[e - 2] == '<' || text[e - 2] == '>' || text[e - 2] == '!')) return 0;
    *back = e - 1;
    return 1;
  }
  if (e >= 2 && text[e - 1] == '>' && text[e - 2] == '<') {
    *back = e - 2;
    return 2;
  }
  return 0;
}

}  // namespace

SQL_RANGE* sql_range_from_tokens(const uint8_t* s, int32_t length, SQL_RANGE_FIELDS& src) {
  if (!s || length <= 0) return nullptr;
  auto* r = new SQL_RANGE;
  int32_t at = 0;
  bool ok = true;
  while (at < length && ok) {
    const uint8_t type = s[at];
    if (type == SQL_TOK_TEXT) {
      // The three header bytes are checked first, so the length itself is not read from beyond the
      // stream.
      if (at + 3 > length || at + 3 + be16(s + at + 1) > length) { ok = false; break; }
      const int32_t n = be16(s + at + 1);
      r->text.append(reinterpret_cast<const char*>(s + at + 3), static_cast<std::size_t>(n));
      at += 3 + n;
    } else if (type == SQL_TOK_COLUMN) {
      if (at + 3 > length) { ok = false; break; }
      const int32_t f = be16(s + at + 1);
      if (f < 1) { ok = false; break; }
      r->text += src.column(f - 1);
      at += 3;
    } else if (type == SQL_TOK_PARAM) {
      if (at + 6 > length) { ok = false; break; }
      const uint8_t flags = s[at + 1];
      const int32_t level = be16(s + at + 2);
      const int32_t f = be16(s + at + 4);
      at += 6;
      const FLD_DEF* def = nullptr;
      const uint8_t* value = nullptr;
      int is_null = 0;
      int32_t source_dbms = -1;
      if (f < 1 || !src.param(level, f - 1, &def, &value, &is_null, &source_dbms) || !def) { ok = false; break; }
      std::size_t back = 0;
      const int kind = is_null ? null_test(r->text, &back) : 0;
      // "a = " is cut back to "a " and goes on with " IS NULL ". Neither a mark nor a slot is
      // added, which keeps the two in step. After other operators a null stays a parameter.
      if (kind) {
        // The comparison with null becomes a null test; no parameter.
        r->text.resize(back);
        r->text += kind == 1 ? " IS NULL " : " IS NOT NULL ";
        continue;
      }
      const int32_t size = fld_def_value_size(def);
      SQL_RANGE_SLOT p;
      // An offset rather than a pointer, since the buffer may move as later values are appended.
      p.offset = static_cast<int32_t>(r->buffer.size());
      p.length = size;
      r->slots.push_back(p);
      r->nulls.push_back(is_null ? 1 : 0);
      r->buffer.resize(r->buffer.size() + static_cast<std::size_t>(size), 0);
      // A null parameter keeps its zero bytes, so its slot has the full size and counts as blank
      // in the test at the end.
      if (!is_null && value) std::memcpy(r->buffer.data() + p.offset, value, static_cast<std::size_t>(size));
      r->no_quote.push_back((flags & 1) && !is_null && value && reads_as_number(def, value, size) ? 1 : 0);
      r->fields.emplace_back();
      FLD_DEF& pf = r->fields.back();
      fld_def_copy(&pf, def);
      const int32_t main = src.main_dbms();
      // A virtual field's -1 differs from every real main DBMS, so it is picked anew too, unless
      // the environment keeps a storage already set.
      if (main >= 0 && source_dbms != main && !(src.keep_storage() && pf.storage)) {
        // Stored as the main DBMS stores such a field (a number of DBMS 16
        // starts from a string number).
        const int32_t start = main == 16 && pf.attribute == 'N' ? STOR_STRING_NUMBER : 0;
        if (PROP_ENTRY* e = pf.props ? pf.props->PropById(PROP_TYPE_STORAGE, false) : nullptr) e->SetInt(start, pf.props);
        dbms_fld_storage_pick(main, &pf);
      }
      r->text += SQL_PARAM_MARK;
    } else {
      ok = false;
    }
  }
  if (!ok) {
    delete r;
    return nullptr;
  }
  // Nothing but placeholders and blanks over blank values: no range.
  bool empty_text = true;
  // An empty text over an empty buffer passes both tests as well and gives no range.
  for (char c : r->text)
    if (c != SQL_PARAM_MARK && c != ' ') empty_text = false;
  bool blank_values = true;
  for (uint8_t b : r->buffer)
    if (b != ' ' && b != 0) blank_values = false;
  if (empty_text && blank_values) {
    delete r;
    return nullptr;
  }
  return r;
}

void sql_range_cond_add(SQL_RANGE* r, const std::string& cond) {
  r->cond_flag = 1;
  // The parentheses keep an OR inside either condition from mixing with the AND.
  if (r->text.empty())
    r->text = cond;
  else
    r->text = "(" + r->text + ") AND (" + cond + ")";
}

void sql_range_bind(SQL_RANGE* r) {
  const std::size_t n = r->slots.size();
  // Sized in full before any pointer is taken. A later change to the text or these vectors can
  // leave cond pointing at old memory, so conditions are added before this call.
  r->stored.assign(n, {});
  r->cond_fields.assign(n, nullptr);
  r->cond_values.assign(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    const FLD_DEF* f = &r->fields[i];
    r->cond_fields[i] = f;
    if (r->nulls[i]) continue;
    const int32_t len = fld_def_stored_len(f);
    // At least one byte, so that the pointer of a value without length is not null and is not
    // taken for a null parameter.
    r->stored[i].assign(static_cast<std::size_t>(len > 0 ? len : 1), 0);
    fld_to_storage(stor_conv_thread(), f, r->stored[i].data(), r->value(static_cast<int32_t>(i)));
    r->cond_values[i] = r->stored[i].data();
  }
  r->cond.text = r->text.c_str();
  r->cond.count = static_cast<int32_t>(n);
  r->cond.fields = r->cond_fields.data();
  r->cond.values = r->cond_values.data();
}
