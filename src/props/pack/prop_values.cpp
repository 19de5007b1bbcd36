// Composite property values: packed sizes, packing, unpacking and release.
#include "props/pack/prop_values.h"

#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"

// ---- cursors ----

void PACK_WRITER::u16(uint16_t v) {
  // The writer has no end pointer and checks nothing, so a pack function that writes more than its
  // size function counted runs past the buffer.
  bytes::put_le16(p, v);
  p += 2;
}

void PACK_WRITER::u32(uint32_t v) {
  bytes::put_le32(p, v);
  p += 4;
}

// A null source still advances by n, zero-filled, so a fixed-width part keeps its place and the
// size computed beforehand stays right.
void PACK_WRITER::bytes(const void* src, std::size_t n) {
  if (n == 0) return;
  if (src)
    std::memcpy(p, src, n);
  else
    std::memset(p, 0, n);
  p += n;
}

void PACK_WRITER::text(const char* s) {
  const std::size_t n = s ? std::strlen(s) : 0;
  // Texts longer than a 16-bit length are cut to what the length can say.
  const std::size_t m = n > 0xFFFF ? 0xFFFF : n;
  // "ab" becomes 02 00 61 62 00, five bytes; null and the empty text both become 00 00 00, so a
  // null text comes back as an empty one.
  u16(static_cast<uint16_t>(m));
  bytes(s, m);
  u8(0);
}

// Must apply the same cut as PACK_WRITER::text: a text of 70000 bytes counts as 65535 + 3 = 65538.
int32_t pack_text_size(const char* s) {
  const std::size_t n = s ? std::strlen(s) : 0;
  return static_cast<int32_t>(n > 0xFFFF ? 0xFFFF : n) + 3;
}

// The failure is sticky: once ok is false even a one-byte read fails, so callers can read a run of
// members and test ok once at the end. The cursor does not move on a failed check.
bool PACK_READER::need(std::size_t n) {
  if (ok && static_cast<std::size_t>(end - p) >= n) return true;
  ok = false;
  return false;
}

uint8_t PACK_READER::u8() { return need(1) ? *p++ : 0; }

uint16_t PACK_READER::u16() {
  if (!need(2)) return 0;
  const uint16_t v = bytes::get_le16(p);
  p += 2;
  return v;
}

uint32_t PACK_READER::u32() {
  if (!need(4)) return 0;
  const uint32_t v = bytes::get_le32(p);
  p += 4;
  return v;
}

bool PACK_READER::bytes(void* dst, std::size_t n) {
  if (!need(n)) {
    // The destination is cleared on failure so that the caller's record holds zeros there, not
    // leftovers.
    if (dst && n) std::memset(dst, 0, n);
    return false;
  }
  if (n) std::memcpy(dst, p, n);
  p += n;
  return true;
}

bool PACK_READER::skip(std::size_t n) {
  if (!need(n)) return false;
  p += n;
  return true;
}

char* PACK_READER::text() {
  const uint16_t n = u16();
  // The extra byte is the packed NUL. If the length itself could not be read, n is 0 and ok is
  // already false, so this check fails too and the result is null, not an empty text.
  if (!need(static_cast<std::size_t>(n) + 1)) return nullptr;
  // The packed NUL is skipped without being looked at; the copy gets its terminator from the
  // zero-filled block.
  char* t = prop_text_dup_n(reinterpret_cast<const char*>(p), n);
  p += static_cast<std::size_t>(n) + 1;
  return t;
}

char* prop_text_dup_n(const char* bytes, std::size_t n) {
  // One byte more than the text, left zero by the allocation, is the terminator. The n bytes are
  // copied as they are, including a NUL among them.
  char* t = static_cast<char*>(mem_zalloc(static_cast<int32_t>(n + 1)));
  if (n) std::memcpy(t, bytes, n);
  return t;
}

char* prop_text_dup(const char* s) { return s ? prop_text_dup_n(s, std::strlen(s)) : nullptr; }

// The most items a count can promise when each takes at least min bytes.
static bool count_fits(PACK_READER& r, int32_t count, std::size_t min) {
  // Dividing the bytes left avoids the overflow that count * min could have. With 60 bytes left
  // and min 26 the limit is 2, so a count of 3 fails before an array is allocated for it. Each
  // caller's min is the packed size of an item whose texts and lists are empty.
  if (count < 0 || static_cast<std::size_t>(count) > r.left() / min) {
    r.ok = false;
    return false;
  }
  return true;
}

// ---- component references ----

void comp_ref_pack(PACK_WRITER& w, const COMP_REF* ref) {
  // A null reference is written in full as object 0 and COMP_OWN, so the size is 9 bytes in either
  // case.
  w.u8(COMP_REF_PACK_VERSION);
  w.u32(static_cast<uint32_t>(ref ? ref->obj : 0));
  w.u32(static_cast<uint32_t>(ref ? ref->comp : COMP_OWN));
}

bool comp_ref_unpack(PACK_READER& r, COMP_REF* ref) {
  const uint8_t version = r.u8();
  ref->obj = r.s32();
  ref->comp = r.s32();
  // Both numbers are read before the version is judged, so the cursor ends behind the nine bytes
  // whichever version was stored. A version byte that could not be read counts as 0 and also gives
  // (-1, -1).
  if (version <= 15) ref->obj = ref->comp = -1;
  return r.ok;
}

// ---- object references ----

OBJ_REF OBJ_REF::make() {
  OBJ_REF r{};
  r.kind = 'M';
  r.comp = {0, COMP_OWN};
  r.number = 1000;
  return r;
}

void OBJ_REF::CopyConstruct(const OBJ_REF* source) { *this = source ? *source : make(); }

// An 'M' reference passes with any negative component index as long as its object is 0; a kind
// other than 'M' and 'V' is not a default.
bool OBJ_REF::IsDefault() const {
  if (kind == 'M') return comp_ref_is_empty(comp) && number == 1000;
  if (kind == 'V') return fld.field == 0;
  return false;
}

OBJ_REF* obj_ref_new() {
  OBJ_REF* r = prop_new_rec<OBJ_REF>();
  *r = OBJ_REF::make();
  return r;
}

// A null source gives a new default reference, not null.
OBJ_REF* obj_ref_dup(const OBJ_REF* src) {
  OBJ_REF* r = prop_new_rec<OBJ_REF>();
  r->CopyConstruct(src);
  return r;
}

namespace {
// Bits of the leading byte of a packed object reference; they tell the reader which optional parts
// follow, in the order of the bits.
enum : uint8_t { OR_PRESENT = 0x01, OR_COMP = 0x02, OR_NUMBER = 0x04, OR_FIELD = 0x08, OR_WORD = 0x10 };

// Chooses the parts worth storing: those that differ from what OBJ_REF::make() gives the reader
// anyway. Size and pack functions both rely on it, so a new part needs a bit here, a term in the
// size, and a write and a read at the same position.
uint8_t obj_ref_parts(const OBJ_REF* ref) {
  if (!ref) return 0;
  uint8_t f = OR_PRESENT;
  if (ref->kind == 'M') {
    // The exact opposite of comp_ref_is_empty.
    if (ref->comp.obj != 0 || ref->comp.comp >= 0) f |= OR_COMP;
    if (ref->number != 1000) f |= OR_NUMBER;
  } else if (ref->kind == 'V') {
    if (ref->fld.field > 0) f |= OR_FIELD;
    if (ref->word != 0) f |= OR_WORD;
  }
  return f;
}
}  // namespace

int32_t obj_ref_pack_size(const OBJ_REF* ref) {
  const uint8_t f = obj_ref_parts(ref);
  if (!f) return 1;
  // The 2 is the part byte and the kind. An 'M' reference with an empty component and number 7
  // takes 2 + 2 = 4 bytes; a 'V' reference with field and word takes 2 + 8 + 2 = 12.
  return 2 + (f & OR_COMP ? 9 : 0) + (f & OR_NUMBER ? 2 : 0) + (f & OR_FIELD ? 8 : 0) + (f & OR_WORD ? 2 : 0);
}

void obj_ref_pack(PACK_WRITER& w, const OBJ_REF* ref) {
  const uint8_t f = obj_ref_parts(ref);
  w.u8(f);
  if (!f) return;
  w.u8(static_cast<uint8_t>(ref->kind));
  if (f & OR_COMP) comp_ref_pack(w, &ref->comp);
  // The number travels in 16 bits and is sign-extended by the reader, as is the word below.
  if (f & OR_NUMBER) w.u16(static_cast<uint16_t>(ref->number));
  if (f & OR_FIELD) {
    w.u32(static_cast<uint32_t>(ref->fld.level));
    w.u32(static_cast<uint32_t>(ref->fld.field));
  }
  if (f & OR_WORD) w.u16(static_cast<uint16_t>(ref->word));
}

// Starting from the default is what makes leaving parts out work: an 'M' reference packed without
// OR_NUMBER comes back with number 1000. A leading 0, written for null, leaves the plain default.
bool obj_ref_unpack(PACK_READER& r, OBJ_REF* ref) {
  *ref = OBJ_REF::make();
  const uint8_t f = r.u8();
  if (!f) return r.ok;
  ref->kind = static_cast<char>(r.u8());
  if (f & OR_COMP) comp_ref_unpack(r, &ref->comp);
  if (f & OR_NUMBER) ref->number = static_cast<int16_t>(r.u16());
  if (f & OR_FIELD) {
    ref->fld.level = r.s32();
    ref->fld.field = r.s32();
  }
  if (f & OR_WORD) ref->word = static_cast<int16_t>(r.u16());
  return r.ok;
}

// ---- parameters ----

int32_t params_pack_size(const PROP_PARAMS* p) {
  // Four bytes for the count, then per item 23 fixed bytes (five 32-bit numbers and three single
  // bytes) plus the name. One item with a five-letter name gives 4 + 8 + 23 = 35.
  int32_t n = 4;
  if (p)
    for (int32_t i = 0; i < p->count; ++i) n += pack_text_size(p->items[i].name) + 23;
  return n;
}

void params_pack(PACK_WRITER& w, const PROP_PARAMS* p) {
  const int32_t count = p ? p->count : 0;
  w.u32(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const PROP_PARAM& it = p->items[i];
    w.u32(static_cast<uint32_t>(it.item));
    w.u32(static_cast<uint32_t>(it.fld.level));
    w.u32(static_cast<uint32_t>(it.fld.field));
    w.u32(static_cast<uint32_t>(it.expr));
    w.text(it.name);
    w.u8(it.name_len);
    w.u8(it.flag);
    w.u32(static_cast<uint32_t>(it.number));
    w.u8(it.flag2);
  }
}

bool params_unpack(PACK_READER& r, PROP_PARAMS* p) {
  // The old content is released first, so the target must be zero-filled or hold a valid list, not
  // raw memory.
  params_clear(p);
  int32_t count = r.s32();
  if (count < 1) return r.ok;
  // 26 is the 23 fixed bytes plus 3 for an empty name.
  if (!count_fits(r, count, 26)) return false;
  p->items = prop_new_array<PROP_PARAM>(count);
  for (int32_t i = 0; i < count && r.ok; ++i) {
    PROP_PARAM& it = p->items[i];
    // The count grows before the item is read, so if the data ends inside this item params_clear
    // still reaches its name.
    p->count = i + 1;
    it.item = r.s32();
    it.fld.level = r.s32();
    it.fld.field = r.s32();
    it.expr = r.s32();
    it.name = r.text();
    it.name_len = r.u8();
    it.flag = r.u8();
    it.number = r.s32();
    it.flag2 = r.u8();
  }
  return r.ok;
}

void params_clear(PROP_PARAMS* p) {
  if (!p) return;
  for (int32_t i = 0; i < p->count; ++i) mem_release(p->items[i].name);
  mem_release(p->items);
  p->items = nullptr;
  p->count = 0;
}

// For a list that is a memory block of its own; one embedded in a link or in context variables is
// emptied with params_clear instead.
void params_free(PROP_PARAMS* p) {
  params_clear(p);
  mem_release(p);
}

// ---- hyperlinks ----

namespace {
// Decides whether a kind 1 link carries its three expression numbers. The size and pack functions
// must agree on it, or the computed size is wrong by 12 bytes.
bool link_has_exprs(const PROP_LINK& l) { return l.expr1 > 0 || l.expr2 > 0 || l.expr3 > 0; }
}  // namespace

int32_t links_pack_size(const PROP_LINKS* l) {
  int32_t n = 4;
  if (!l) return n;
  for (int32_t i = 0; i < l->count; ++i) {
    const PROP_LINK& it = l->items[i];
    switch (it.kind) {
      case 1:
        // A kind 1 link with empty texts, no parameters and no expressions takes 1 + 3 + 3 + 4 + 3
        // = 14 bytes.
        n += 1 + pack_text_size(it.text1) + pack_text_size(it.text2) + params_pack_size(&it.params) +
             pack_text_size(it.text3) + (link_has_exprs(it) ? 12 : 0);
        break;
      case 2:
        // The 5 is a marker byte and the expression number; otherwise the marker is followed by
        // text 1.
        n += 1 + (it.expr4 > 0 ? 5 : 1 + pack_text_size(it.text1)) + pack_text_size(it.text3) +
             (it.expr3 > 0 ? 4 : 0);
        break;
      case 3:
        n += 1 + pack_text_size(it.text1);
        break;
      default:
        n += 1;
    }
  }
  return n;
}

void links_pack(PACK_WRITER& w, const PROP_LINKS* l) {
  const int32_t count = l ? l->count : 0;
  w.u32(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const PROP_LINK& it = l->items[i];
    // The place of the kind byte is kept because it may be rewritten once the link's expressions
    // are known: kind 1 with expressions is stored as 4, and kind 2 with expr3 as 5. The link in
    // memory keeps kind 1 or 2.
    uint8_t* kind_at = w.p;
    w.u8(it.kind);
    switch (it.kind) {
      case 1:
        w.text(it.text1);
        w.text(it.text2);
        params_pack(w, &it.params);
        w.text(it.text3);
        if (link_has_exprs(it)) {
          w.u32(static_cast<uint32_t>(it.expr1));
          w.u32(static_cast<uint32_t>(it.expr2));
          w.u32(static_cast<uint32_t>(it.expr3));
          *kind_at = 4;
        }
        break;
      case 2:
        // A positive expr4 takes the place of text1, which is then not stored at all.
        if (it.expr4 > 0) {
          w.u8(0);
          w.u32(static_cast<uint32_t>(it.expr4));
        } else {
          w.u8(1);
          w.text(it.text1);
        }
        w.text(it.text3);
        if (it.expr3 > 0) {
          w.u32(static_cast<uint32_t>(it.expr3));
          *kind_at = 5;
        }
        break;
      case 3:
        w.text(it.text1);
        break;
      default:
        break;
    }
  }
}

bool links_unpack(PACK_READER& r, PROP_LINKS* l) {
  links_clear(l);
  const int32_t count = r.s32();
  if (count < 1) return r.ok;
  // The least a link can take is one byte, since a kind without a layout of its own consists of
  // the kind byte alone.
  if (!count_fits(r, count, 1)) return false;
  l->items = prop_new_array<PROP_LINK>(count);
  for (int32_t i = 0; i < count && r.ok; ++i) {
    PROP_LINK& it = l->items[i];
    // Counted before its parts are read, so links_clear releases whatever a broken link already
    // holds.
    l->count = i + 1;
    const uint8_t kind = r.u8();
    switch (kind) {
      case 1:
      case 4:
        // The stored kinds 1 and 4 differ just in the trailing expressions, so both become kind 1
        // here; packing again derives the stored kind anew.
        it.kind = 1;
        it.text1 = r.text();
        it.text2 = r.text();
        params_unpack(r, &it.params);
        it.text3 = r.text();
        if (kind == 4) {
          it.expr1 = r.s32();
          it.expr2 = r.s32();
          it.expr3 = r.s32();
        }
        break;
      case 2:
      case 5:
        it.kind = 2;
        // Marker 0 announces the expression, any other value the text.
        if (r.u8() != 0)
          it.text1 = r.text();
        else
          it.expr4 = r.s32();
        it.text3 = r.text();
        if (kind == 5) it.expr3 = r.s32();
        break;
      case 3:
        it.kind = 3;
        it.text1 = r.text();
        break;
      default:
        // An unknown kind is kept with empty members and nothing more is consumed, matching the
        // single byte that links_pack writes for it.
        it.kind = kind;
        break;
    }
  }
  return r.ok;
}

// Each link owns three texts and a parameter list, so these go before the array that holds the
// pointers to them.
void links_clear(PROP_LINKS* l) {
  if (!l) return;
  for (int32_t i = 0; i < l->count; ++i) {
    PROP_LINK& it = l->items[i];
    mem_release(it.text1);
    mem_release(it.text2);
    mem_release(it.text3);
    params_clear(&it.params);
  }
  mem_release(l->items);
  l->items = nullptr;
  l->count = 0;
}

void links_free(PROP_LINKS* l) {
  links_clear(l);
  mem_release(l);
}

// ---- context variables ----

int32_t ctx_vars_pack_size(const PROP_CTX_VARS* c) { return c ? params_pack_size(&c->params) + 12 : 1; }

// The 12 in the size function is the presence byte, two expression numbers and three flags. A
// record that is present but all zero is still written in full, 16 bytes with its empty parameter
// list; just null shrinks to one byte.
void ctx_vars_pack(PACK_WRITER& w, const PROP_CTX_VARS* c) {
  if (!c) {
    w.u8(0);
    return;
  }
  w.u8(1);
  w.u32(static_cast<uint32_t>(c->expr_a));
  w.u32(static_cast<uint32_t>(c->expr_b));
  w.bytes(c->flags, 3);
  params_pack(w, &c->params);
}

bool ctx_vars_unpack(PACK_READER& r, PROP_CTX_VARS* c) {
  // The parameters must go before the reset below, which would otherwise overwrite the only
  // pointer to them. The target therefore has to be initialised on entry.
  params_clear(&c->params);
  *c = PROP_CTX_VARS{};
  if (r.u8() != 1) return r.ok;
  c->expr_a = r.s32();
  c->expr_b = r.s32();
  r.bytes(c->flags, 3);
  params_unpack(r, &c->params);
  return r.ok;
}

bool ctx_vars_is_empty(const PROP_CTX_VARS* c) {
  return !c || (c->expr_a == 0 && c->expr_b == 0 && c->params.count == 0 && c->flags[0] == 0 && c->flags[1] == 0 &&
                c->flags[2] == 0);
}

void ctx_vars_free(PROP_CTX_VARS* c) {
  if (!c) return;
  params_clear(&c->params);
  mem_release(c);
}

// ---- merge tags and fields ----

int32_t merge_tags_pack_size(const PROP_MERGE_TAGS* m) {
  int32_t n = 4;
  if (m)
    for (int32_t i = 0; i < m->count; ++i)
      n += pack_text_size(m->items[i].name) + pack_text_size(m->items[i].text2) + 24;
  return n;
}

// Each tag has six 32-bit numbers, the 24 of the size function, and two texts. The stored order is
// expr_b, expr_c, expr_a, which is not the member order of the record; the reader follows it step
// by step.
void merge_tags_pack(PACK_WRITER& w, const PROP_MERGE_TAGS* m) {
  const int32_t count = m ? m->count : 0;
  w.u32(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const PROP_MERGE_TAG& it = m->items[i];
    w.u32(static_cast<uint32_t>(it.item));
    w.text(it.name);
    w.u32(static_cast<uint32_t>(it.fld.level));
    w.u32(static_cast<uint32_t>(it.fld.field));
    w.u32(static_cast<uint32_t>(it.expr_b));
    w.u32(static_cast<uint32_t>(it.expr_c));
    w.u32(static_cast<uint32_t>(it.expr_a));
    w.text(it.text2);
  }
}

// Unlike params_unpack and links_unpack this does not clear the target, so it must be given an
// empty one, or the old items lose their owner.
bool merge_tags_unpack(PACK_READER& r, PROP_MERGE_TAGS* m) {
  const int32_t count = r.s32();
  if (count < 1) return r.ok;
  // 24 fixed bytes and two empty texts of 3.
  if (!count_fits(r, count, 30)) return false;
  m->items = prop_new_array<PROP_MERGE_TAG>(count);
  for (int32_t i = 0; i < count && r.ok; ++i) {
    PROP_MERGE_TAG& it = m->items[i];
    m->count = i + 1;
    it.item = r.s32();
    it.name = r.text();
    it.fld.level = r.s32();
    it.fld.field = r.s32();
    it.expr_b = r.s32();
    it.expr_c = r.s32();
    it.expr_a = r.s32();
    it.text2 = r.text();
  }
  return r.ok;
}

void merge_tags_free(PROP_MERGE_TAGS* m) {
  if (!m) return;
  for (int32_t i = 0; i < m->count; ++i) {
    mem_release(m->items[i].name);
    mem_release(m->items[i].text2);
  }
  mem_release(m->items);
  mem_release(m);
}

int32_t merge_fields_pack_size(const PROP_MERGE_FIELDS* m) {
  // The three counts stand together at the front, so an empty value takes 12 bytes.
  int32_t n = 12;
  if (!m) return n;
  for (int32_t i = 0; i < m->field_count; ++i) n += pack_text_size(m->fields[i].name) + 16;
  n += 20 * m->raw_count;
  // 78 is the group number (4), two names of 31 bytes and three expression numbers (12).
  for (int32_t i = 0; i < m->group_count; ++i) n += links_pack_size(&m->groups[i].links) + 78;
  return n;
}

void merge_fields_pack(PACK_WRITER& w, const PROP_MERGE_FIELDS* m) {
  const int32_t nf = m ? m->field_count : 0, nr = m ? m->raw_count : 0, ng = m ? m->group_count : 0;
  w.u32(static_cast<uint32_t>(nf));
  w.u32(static_cast<uint32_t>(nr));
  w.u32(static_cast<uint32_t>(ng));
  for (int32_t i = 0; i < nf; ++i) {
    const PROP_MERGE_FIELD& f = m->fields[i];
    w.u32(static_cast<uint32_t>(f.item));
    w.text(f.name);
    w.u32(static_cast<uint32_t>(f.expr));
    w.u32(static_cast<uint32_t>(f.n1));
    w.u32(static_cast<uint32_t>(f.n2));
  }
  for (int32_t i = 0; i < nr; ++i)
    for (int32_t k = 0; k < 5; ++k) w.u32(static_cast<uint32_t>(m->raws[i].w[k]));
  for (int32_t i = 0; i < ng; ++i) {
    const PROP_MERGE_GROUP& g = m->groups[i];
    // The whole room is stored, not a packed text, so a group's size does not depend on how long
    // its names are.
    w.bytes(g.name, MERGE_NAME_ROOM);
    w.u32(static_cast<uint32_t>(g.group));
    links_pack(w, &g.links);
    w.bytes(g.name2, MERGE_NAME_ROOM);
    for (int32_t k = 0; k < 3; ++k) w.u32(static_cast<uint32_t>(g.expr[k]));
  }
}

bool merge_fields_unpack(PACK_READER& r, PROP_MERGE_FIELDS* m) {
  // The three reads happen in this order, because each initialiser is finished before the next one
  // starts.
  int32_t nf = r.s32(), nr = r.s32(), ng = r.s32();
  if (nf < 0) nf = 0;
  if (nr < 0) nr = 0;
  if (ng < 0) ng = 0;
  // The minimums are 16 + 3 for a field with an empty name, five words for a raw record, and 78 +
  // 4 for a group with no links. Each count is measured against all the bytes left, not their sum,
  // so the loops below still watch ok.
  if (!count_fits(r, nf, 19) || !count_fits(r, nr, 20) || !count_fits(r, ng, 82)) return false;
  m->fields = prop_new_array<PROP_MERGE_FIELD>(nf);
  for (int32_t i = 0; i < nf && r.ok; ++i) {
    PROP_MERGE_FIELD& f = m->fields[i];
    m->field_count = i + 1;
    f.item = r.s32();
    f.name = r.text();
    f.expr = r.s32();
    f.n1 = r.s32();
    f.n2 = r.s32();
  }
  if (!r.ok) return false;
  if (nr > 0) {
    m->raws = prop_new_array<PROP_MERGE_RAW>(nr);
    // Raw records own nothing, so the full count can be set at once; words past the end of the
    // data read as zero.
    m->raw_count = nr;
    for (int32_t i = 0; i < nr; ++i)
      for (int32_t k = 0; k < 5; ++k) m->raws[i].w[k] = r.s32();
  }
  if (!r.ok) return false;
  m->groups = prop_new_array<PROP_MERGE_GROUP>(ng);
  for (int32_t i = 0; i < ng && r.ok; ++i) {
    PROP_MERGE_GROUP& g = m->groups[i];
    m->group_count = i + 1;
    r.bytes(g.name, MERGE_NAME_ROOM);
    // Forces a terminator whatever the data holds, which limits a name to 30 characters.
    g.name[MERGE_NAME_ROOM - 1] = 0;
    g.group = r.s32();
    links_unpack(r, &g.links);
    r.bytes(g.name2, MERGE_NAME_ROOM);
    g.name2[MERGE_NAME_ROOM - 1] = 0;
    for (int32_t k = 0; k < 3; ++k) g.expr[k] = r.s32();
  }
  return r.ok;
}

void merge_fields_free(PROP_MERGE_FIELDS* m) {
  if (!m) return;
  for (int32_t i = 0; i < m->field_count; ++i) mem_release(m->fields[i].name);
  // The link lists are embedded in the groups, so they are emptied here and their records go with
  // the group array.
  for (int32_t i = 0; i < m->group_count; ++i) links_clear(&m->groups[i].links);
  mem_release(m->fields);
  mem_release(m->raws);
  mem_release(m->groups);
  mem_release(m);
}

// The flag must match the real type of the list: the pointer is cast on its word alone.
void merge_list_free(void* list, bool fields) {
  if (fields)
    merge_fields_free(static_cast<PROP_MERGE_FIELDS*>(list));
  else
    merge_tags_free(static_cast<PROP_MERGE_TAGS*>(list));
}

// ---- typed values ----

int32_t typed_value_pack_size(const PROP_VALUE* v) {
  // Null takes the same single byte as a kind without content. The 21 for a number is the kind
  // byte plus NUM_SIZE bytes, so it is tied to that constant being 20.
  if (!v) return 1;
  switch (v->kind) {
    case PROP_VALUE_TEXT:
      return pack_text_size(v->value.text) + 1;
    case PROP_VALUE_NUMBER:
      return 21;
    case PROP_VALUE_LOGICAL:
      return 2;
    default:
      return 1;
  }
}

void typed_value_pack(PACK_WRITER& w, const PROP_VALUE* v) {
  if (!v) {
    w.u8(0);
    return;
  }
  w.u8(static_cast<uint8_t>(v->kind));
  switch (v->kind) {
    case PROP_VALUE_TEXT:
      w.text(v->value.text);
      break;
    case PROP_VALUE_NUMBER:
      w.bytes(v->value.number.b, NUM_SIZE);
      break;
    case PROP_VALUE_LOGICAL:
      w.u8(v->value.truth ? 1 : 0);
      break;
    default:
      break;
  }
}

bool typed_value_unpack(PACK_READER& r, PROP_VALUE* v) {
  // The old kind decides whether there is a text to release, so the value must be initialised on
  // entry.
  if (v->kind == PROP_VALUE_TEXT) mem_release(v->value.text);
  std::memset(v, 0, sizeof *v);
  v->kind = r.u8();
  switch (v->kind) {
    case PROP_VALUE_TEXT:
      v->value.text = r.text();
      // A text that could not be read turns the value into none, so no text value is left with a
      // null pointer.
      if (!v->value.text) v->kind = PROP_VALUE_NONE;
      break;
    case PROP_VALUE_NUMBER:
      r.bytes(v->value.number.b, NUM_SIZE);
      break;
    case PROP_VALUE_LOGICAL:
      // Just the byte 1 means true; a 2 reads as false.
      v->value.truth = r.u8() == 1 ? 1 : 0;
      break;
    default:
      break;
  }
  return r.ok;
}

int32_t typed_value_word(const PROP_VALUE* v) {
  if (!v) return 0;
  switch (v->kind) {
    case PROP_VALUE_TEXT:
      return v->value.text ? 1 : 0;
    case PROP_VALUE_NUMBER:
      // The leading bytes of the number's own encoding taken as a little-endian word, not its
      // numeric value.
      return static_cast<int32_t>(bytes::get_le32(v->value.number.b));
    case PROP_VALUE_LOGICAL:
      return v->value.truth;
    default:
      return 0;
  }
}

void prop_typed_value_number_text(const PROP_VALUE* v, char* buf) {
  if (!buf) return;
  // Twelve bytes are exactly enough for the longest result, -2147483648 with its sign and NUL.
  std::snprintf(buf, 12, "%d", static_cast<int>(typed_value_word(v)));
}

// ---- physical field description ----

int32_t fld_phys_pack_size(const PROP_FLD_PHYS* f) {
  if (!f) return 1;
  // 13 is the presence byte, four flag bytes, two 16-bit numbers and one 32-bit number. With six
  // empty texts the record takes 18 + 13 = 31 bytes.
  return pack_text_size(f->text1) + pack_text_size(f->text2) + pack_text_size(f->text3) + pack_text_size(f->text4) +
         pack_text_size(f->text5) + pack_text_size(f->text6) + 13;
}

void fld_phys_pack(PACK_WRITER& w, const PROP_FLD_PHYS* f) {
  if (!f) {
    w.u8(0);
    return;
  }
  w.u8(1);
  // The flags are 32-bit in memory but one byte when packed, so values from 0 to 255 survive. The
  // order of the writes is the format and differs from the member order: text6, for example, comes
  // last.
  w.u8(static_cast<uint8_t>(f->flag1));
  w.u8(static_cast<uint8_t>(f->flag2));
  w.u8(static_cast<uint8_t>(f->flag3));
  w.text(f->text1);
  w.u16(static_cast<uint16_t>(f->num1));
  w.u8(static_cast<uint8_t>(f->flag4));
  w.u32(static_cast<uint32_t>(f->num2));
  w.u16(static_cast<uint16_t>(f->num3));
  w.text(f->text2);
  w.text(f->text3);
  w.text(f->text4);
  w.text(f->text5);
  w.text(f->text6);
}

bool fld_phys_unpack(PACK_READER& r, PROP_FLD_PHYS* f) {
  // Any presence byte but 1 leaves the record as it was. The texts below are assigned without
  // releasing earlier ones, so the record must be fresh.
  if (r.u8() != 1) return r.ok;
  f->flag1 = r.u8();
  f->flag2 = r.u8();
  f->flag3 = r.u8();
  f->text1 = r.text();
  f->num1 = static_cast<int16_t>(r.u16());
  f->flag4 = r.u8();
  f->num2 = r.s32();
  f->num3 = static_cast<int16_t>(r.u16());
  f->text2 = r.text();
  f->text3 = r.text();
  f->text4 = r.text();
  f->text5 = r.text();
  f->text6 = r.text();
  return r.ok;
}

void fld_phys_free(PROP_FLD_PHYS* f) {
  if (!f) return;
  for (char* t : {f->text1, f->text2, f->text3, f->text4, f->text5, f->text6}) mem_release(t);
  mem_release(f);
}

// ---- byte block, type library, COM class ----

int32_t bytes_pack_size(const PROP_BYTES* b) { return (b ? b->count : 0) + 4; }

void bytes_pack(PACK_WRITER& w, const PROP_BYTES* b) {
  const int32_t n = b ? b->count : 0;
  w.u32(static_cast<uint32_t>(n));
  if (n > 0) w.bytes(b->data, static_cast<std::size_t>(n));
}

bool bytes_unpack(PACK_READER& r, PROP_BYTES* b) {
  const int32_t n = r.s32();
  if (n < 1) return r.ok;
  // Checked before allocating; once it passes, the read below has all its n bytes.
  if (!count_fits(r, n, 1)) return false;
  b->data = static_cast<uint8_t*>(mem_zalloc(n));
  b->count = n;
  r.bytes(b->data, static_cast<std::size_t>(n));
  return r.ok;
}

void bytes_free(PROP_BYTES* b) {
  if (!b) return;
  mem_release(b->data);
  mem_release(b);
}

int guid_is_null(const uint8_t* guid) {
  if (!guid) return 1;
  for (int i = 0; i < GUID_SIZE; ++i)
    if (guid[i]) return 0;
  return 1;
}

bool typelib_is_empty(const PROP_TYPELIB* t) {
  // The number takes no part in this test: a record with nothing else set counts as empty and is
  // packed as a single 0.
  return !t || (guid_is_null(t->guid) && t->major == 0 && t->minor == 0 && (!t->name || !t->name[0]));
}

int32_t typelib_pack_size(const PROP_TYPELIB* t) { return typelib_is_empty(t) ? 1 : pack_text_size(t->name) + 25; }

void typelib_pack(PACK_WRITER& w, const PROP_TYPELIB* t) {
  if (typelib_is_empty(t)) {
    w.u8(0);
    return;
  }
  // Tag 2 marks the layout that ends with the number. The 25 in the size function is this tag, the
  // 16-byte identifier, two 16-bit versions and the 32-bit number.
  w.u8(2);
  w.text(t->name);
  w.bytes(t->guid, GUID_SIZE);
  w.u16(t->major);
  w.u16(t->minor);
  w.u32(static_cast<uint32_t>(t->number));
}

bool typelib_unpack(PACK_READER& r, PROP_TYPELIB* t) {
  const uint8_t tag = r.u8();
  if (tag != 1 && tag != 2) return r.ok;
  t->name = r.text();
  r.bytes(t->guid, GUID_SIZE);
  t->major = r.u16();
  t->minor = r.u16();
  // Tag 1 is the same layout without the number, which then keeps the value it had in the record.
  if (tag == 2) t->number = r.s32();
  return r.ok;
}

void typelib_free(PROP_TYPELIB* t) {
  if (!t) return;
  mem_release(t->name);
  mem_release(t);
}

int32_t com_class_pack_size(const PROP_COM_CLASS* c) {
  // Without an identifier the class counts as none, even if it has a text or flag. The 18 is the
  // presence byte, the identifier and the flag.
  return !c || guid_is_null(c->guid) ? 1 : pack_text_size(c->text) + 18;
}

void com_class_pack(PACK_WRITER& w, const PROP_COM_CLASS* c) {
  if (!c || guid_is_null(c->guid)) {
    w.u8(0);
    return;
  }
  w.u8(1);
  w.bytes(c->guid, GUID_SIZE);
  w.u8(c->flag);
  w.text(c->text);
}

bool com_class_unpack(PACK_READER& r, PROP_COM_CLASS* c) {
  // A presence byte other than 1 leaves the record untouched, so a zero-filled one stays an empty
  // class.
  if (r.u8() != 1) return r.ok;
  r.bytes(c->guid, GUID_SIZE);
  c->flag = r.u8();
  c->text = r.text();
  return r.ok;
}

void com_class_free(PROP_COM_CLASS* c) {
  if (!c) return;
  mem_release(c->text);
  mem_release(c);
}

// ---- counted text ----

PROP_COUNTED_TEXT* counted_text_new(const char* bytes, int32_t length) {
  PROP_COUNTED_TEXT* c = prop_new_rec<PROP_COUNTED_TEXT>();
  if (!bytes || length <= 0) {
    // Length stays 0, but the pointer refers to a real block, so an empty text has the same
    // ownership as a filled one.
    c->bytes = static_cast<char*>(mem_zalloc(1));
    return c;
  }
  c->length = length;
  // No room for a terminator: readers must go by length, and a NUL inside the bytes is kept as
  // content.
  c->bytes = static_cast<char*>(mem_zalloc(length));
  std::memcpy(c->bytes, bytes, static_cast<std::size_t>(length));
  return c;
}

void counted_text_free(PROP_COUNTED_TEXT* c) {
  if (!c) return;
  mem_release(c->bytes);
  mem_release(c);
}
