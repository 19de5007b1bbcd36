// One walk over each accessor table: every row reaches its property at its
// width on a receiver whose type carries the property, reads the empty entry
// (and writes nothing) on one whose type lacks it, and its width fits the
// property's value kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "props/forms/dsp.h"

namespace {

// The receiver types a table's rows are tried on.
enum RECEIVER { R_ITEM, R_FORM, R_LIST };

int32_t carrier(RECEIVER r, int32_t id) {
  const int32_t lo = r == R_ITEM ? 14 : r == R_FORM ? 6 : 0;
  const int32_t hi = r == R_ITEM ? 82 : r == R_FORM ? 13 : 82;
  for (int32_t t = lo; t <= hi; ++t)
    if (model_has_prop(t, id)) return t;
  return -1;
}
int32_t non_carrier(RECEIVER r, int32_t id) {
  const int32_t lo = r == R_ITEM ? 14 : r == R_FORM ? 6 : 1;
  const int32_t hi = r == R_ITEM ? 82 : r == R_FORM ? 13 : 82;
  for (int32_t t = lo; t <= hi; ++t)
    if (!model_has_prop(t, id)) return t;
  return -1;
}

// Whether a width may read a value kind.
bool width_fits(PACC k, int32_t id) {
  const uint8_t kind = prop_value_kind(id);
  switch (k) {
    case PACC::WORD: return kind == PVK_LONG || kind == PVK_SIZE || kind == PVK_COUNT || kind == PVK_YESNO;
    case PACC::SHORT:
      return kind == PVK_CHOICE || kind == PVK_SHORT || kind == PVK_USHORT || kind == PVK_ACTION;
    case PACC::BYTE: return kind == PVK_CHAR || kind == PVK_BYTE;
    case PACC::TEXT: return kind == PVK_TEXT;
    case PACC::CLASS_TEXT: return kind == PVK_COM_CLASS;
    case PACC::AUX: return kind != PVK_NONE;
    case PACC::COMP: return kind == PVK_COMP_REF;
    case PACC::MODEL: return kind == PVK_OBJ_REF;
    case PACC::PAIR: return kind == PVK_FLD_REF;
    case PACC::LIST: return kind == PVK_PROP_LIST;
    case PACC::OBJ: return kind >= PVK_CLASS_ID && kind != PVK_FLD_REF && kind != PVK_PROP_LIST;
    case PACC::MERGE: return kind == PVK_MERGE_TAGS;
  }
  return false;
}

// Stores a probe value at full width into the own entry and gives what a
// reader of width k must return, as a number (texts: 1 when equal).
uint64_t probe_store(PROP_ENTRY* e, PROP_LIST* l, PACC k, int32_t id) {
  e->SetInherited(false, l);
  switch (k) {
    case PACC::WORD: e->SetInt(0x1234ABCD, l); return 0x1234ABCD;
    case PACC::SHORT: e->SetShort(0xABCD, l); return 0xABCD;
    case PACC::BYTE: e->SetChar(0xCD, l); return 0xCD;
    case PACC::TEXT: e->SetStr("probe", l); return 1;
    case PACC::AUX: e->SetAux(77, l); return 77;
    case PACC::CLASS_TEXT: {
      PROP_COM_CLASS c{};
      c.guid[0] = 1;
      c.text = prop_text_dup("probe");
      e->SetObj(&c, false, l);
      mem_release(c.text);
      return 1;
    }
    default: return reinterpret_cast<uintptr_t>(l->PropById(id, true)->GetValue());  // pointers: the value read
  }
}
template <class T>
uint64_t as_number(T v) {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
  else return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
}
uint64_t as_number(const char* v) { return v && std::strcmp(v, "probe") == 0 ? 1 : 0; }

struct SUBJECT {
  DIT item;
  DSP form;
  PROP_LIST list;
  PROP_LIST* props(RECEIVER r) { return r == R_ITEM ? item.props() : r == R_FORM ? form.props() : &list; }
  void retype(RECEIVER r, int32_t t) { props(r)->SetModelType(t, false, PROP_MODE_DEFAULT); }
};

template <class GET>
void check_reader(RECEIVER r, const char* name, int32_t id, PACC k, GET get) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(width_fits(k, id)) << "width does not fit the value kind of " << PROP_TYPE_NAMES[id];
  const int32_t t = carrier(r, id);
  ASSERT_GE(t, 0) << "no receiver type carries " << PROP_TYPE_NAMES[id];
  SUBJECT s;
  s.retype(r, t);
  PROP_LIST* l = s.props(r);
  const uint64_t want = probe_store(l->PropById(id, false), l, k, id);
  EXPECT_EQ(as_number(get(s)), want);
  const int32_t other = non_carrier(r, id);
  if (other >= 0) {
    SUBJECT lacking;
    lacking.retype(r, other);
    EXPECT_EQ(as_number(get(lacking)), 0u) << "type " << other << " lacks the property";
  }
}

template <class SET>
void check_writer(RECEIVER r, const char* name, int32_t id, PACC k, SET set) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(width_fits(k, id));
  const int32_t t = carrier(r, id);
  ASSERT_GE(t, 0);
  SUBJECT s;
  s.retype(r, t);
  set(s);
  PROP_ENTRY* e = s.props(r)->PropById(id, false);
  EXPECT_FALSE(e->IsInherited());
  switch (k) {
    case PACC::WORD: EXPECT_EQ(e->GetWord(), 0x1234ABCDu); break;
    case PACC::SHORT: EXPECT_EQ(e->GetShort(), 0xABCD); break;
    case PACC::BYTE: EXPECT_EQ(e->GetChar(), 0xCD); break;
    case PACC::TEXT: EXPECT_STREQ(e->GetStr(), "probe"); break;
    case PACC::AUX: EXPECT_EQ(e->GetAux(), 77); break;
    default: break;
  }
  const int32_t other = non_carrier(r, id);
  if (other >= 0) {
    SUBJECT lacking, untouched;
    lacking.retype(r, other);
    untouched.retype(r, other);
    set(lacking);
    EXPECT_TRUE(lacking.props(r)->Equals(untouched.props(r)));
  }
}

// The values a writer of each width is given.
template <PACC K>
pacc_t<K> probe() {
  if constexpr (K == PACC::WORD) return 0x1234ABCD;
  else if constexpr (K == PACC::SHORT) return 0xABCD;
  else if constexpr (K == PACC::BYTE) return 0xCD;
  else if constexpr (K == PACC::TEXT) return "probe";
  else return 77;
}

template <class LEN>
void check_length(RECEIVER r, const char* name, int32_t id, LEN len) {
  SCOPED_TRACE(name);
  ASSERT_EQ(prop_value_kind(id), PVK_TEXT);
  const int32_t t = carrier(r, id);
  ASSERT_GE(t, 0);
  SUBJECT s;
  s.retype(r, t);
  s.props(r)->PropById(id, false)->SetStr("abcde", s.props(r));
  EXPECT_EQ(len(s), 5);
  const int32_t other = non_carrier(r, id);
  if (other >= 0) {
    SUBJECT lacking;
    lacking.retype(r, other);
    EXPECT_EQ(len(lacking), 0);
  }
}

template <class INH>
void check_inherited(RECEIVER r, const char* name, int32_t id, INH inherited) {
  SCOPED_TRACE(name);
  const int32_t t = carrier(r, id);
  ASSERT_GE(t, 0);
  SUBJECT s;
  s.retype(r, t);
  PROP_ENTRY* e = s.props(r)->PropById(id, false);
  e->SetInherited(true, s.props(r));
  EXPECT_TRUE(inherited(s));
  e->SetInherited(false, s.props(r));
  EXPECT_FALSE(inherited(s));
}

}  // namespace

#define ROW_ITEM_READER(name, id, k) \
  check_reader(R_ITEM, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { return s.item.name(); });
#define ROW_FORM_READER(name, id, k) \
  check_reader(R_FORM, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { return s.form.name(); });
#define ROW_LIST_READER(name, id, k) \
  check_reader(R_LIST, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { return s.list.name(); });
#define ROW_ITEM_WRITER(name, id, k, off) \
  check_writer(R_ITEM, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { s.item.name(probe<PACC::k>()); });
#define ROW_FORM_WRITER(name, id, k, off) \
  check_writer(R_FORM, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { s.form.name(probe<PACC::k>()); });
#define ROW_LIST_WRITER(name, id, k, off) \
  check_writer(R_LIST, #name, PROP_TYPE_##id, PACC::k, [](SUBJECT& s) { s.list.name(probe<PACC::k>()); });
#define ROW_ITEM_LENGTH(name, id, f) check_length(R_ITEM, #name, PROP_TYPE_##id, [](SUBJECT& s) { return s.item.name(); });
#define ROW_FORM_LENGTH(name, id, f) check_length(R_FORM, #name, PROP_TYPE_##id, [](SUBJECT& s) { return s.form.name(); });
#define ROW_LIST_LENGTH(name, id, f) check_length(R_LIST, #name, PROP_TYPE_##id, [](SUBJECT& s) { return s.list.name(); });
#define ROW_ITEM_INHERITED(name, id) \
  check_inherited(R_ITEM, #name, PROP_TYPE_##id, [](SUBJECT& s) { return s.item.name(); });
#define ROW_LIST_INHERITED(name, id) \
  check_inherited(R_LIST, #name, PROP_TYPE_##id, [](SUBJECT& s) { return s.list.name(); });

TEST(Accessors, DisplayItemTables) {
  DIT_READERS(ROW_ITEM_READER)
  DIT_READERS_FOLLOW(ROW_ITEM_READER)
  DIT_WRITERS(ROW_ITEM_WRITER)
  DIT_LENGTHS(ROW_ITEM_LENGTH)
  DIT_INHERITED(ROW_ITEM_INHERITED)
}

TEST(Accessors, FormTables) {
  DSP_READERS(ROW_FORM_READER)
  DSP_READERS_FOLLOW(ROW_FORM_READER)
  DSP_WRITERS(ROW_FORM_WRITER)
  DSP_LENGTHS(ROW_FORM_LENGTH)
}

TEST(Accessors, ListTables) {
  LIST_READERS(ROW_LIST_READER)
  LIST_READERS_FOLLOW(ROW_LIST_READER)
  LIST_WRITERS(ROW_LIST_WRITER)
  LIST_LENGTHS(ROW_LIST_LENGTH)
  LIST_INHERITED(ROW_LIST_INHERITED)
}
