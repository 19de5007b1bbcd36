/*
 * Implements the trigger descriptor: its life cycle, comparison, emptiness test and packed byte
 * form. The kind letter decides which fields count for emptiness and which are packed. The
 * descriptor owns its name as an allocated string, and every replacement goes through code that
 * releases the old one. Unpacking works on a local cursor and a temporary, so a failed read
 * changes neither the object nor the caller's position.
 */
#include "rt/event/trigger.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/fixed_text.h"
#include "base/core/memory.h"

namespace {

// Marks a part as present in the packed form; a lower tag means the part is absent.
constexpr uint8_t REF_TAG = 16;

void put32(uint8_t*& p, int32_t v) {
  bytes::put_le32(p, static_cast<uint32_t>(v));
  p += 4;
}
// Does not check bounds, so the caller must have made sure that four bytes remain.
int32_t get32(const uint8_t*& p) {
  const int32_t v = bytes::get_le32s(p);
  p += 4;
  return v;
}

}  // namespace

// ---- the user-event reference ----------------------------------------------

bool TriggerClass::OBJ_REF::equal(const OBJ_REF& other) const {
  return task_level == other.task_level && comp.obj == other.comp.obj && comp.comp == other.comp.comp;
}

// Writes 14 bytes: a tag and the level, then a second tag and the two component numbers.
void TriggerClass::OBJ_REF::pack(uint8_t*& cursor) const {
  *cursor++ = REF_TAG;
  put32(cursor, task_level);
  *cursor++ = REF_TAG;
  put32(cursor, comp.obj);
  put32(cursor, comp.comp);
}

int TriggerClass::OBJ_REF::unpack(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* p = cursor;
  if (end - p < 1) return TRIG_UNPACK_TRUNCATED;
  const uint8_t tag = *p++;
  OBJ_REF r = *this;
  // A lower tag takes up one byte and leaves the reference's present values in place.
  if (tag >= REF_TAG) {
    // Five bytes are the level and the inner tag, which is read without a further check.
    if (end - p < 5) return TRIG_UNPACK_TRUNCATED;
    r.task_level = get32(p);
    const uint8_t comp_tag = *p++;
    if (comp_tag >= REF_TAG) {
      if (end - p < 8) return TRIG_UNPACK_TRUNCATED;
      r.comp.obj = get32(p);
      r.comp.comp = get32(p);
    } else {
      // The level is present but the component is not, so both of its numbers become -1.
      r.comp.obj = -1;
      r.comp.comp = -1;
    }
  }
  *this = r;
  cursor = p;
  return TRIG_UNPACK_OK;
}

// ---- the descriptor ----------------------------------------------------------

TriggerClass::TriggerClass(char kind_letter, int32_t key, int32_t secs, int32_t expr, uint16_t internal,
                           const OBJ_REF* ref, int32_t error, const FIELD_PAIR* field, const uint8_t* cls,
                           int32_t member, const char* name_text) {
  // Must come first: set_name looks at the old name pointer, and omitted parts keep the values set
  // here.
  init();
  kind = kind_letter;
  key_code = key;
  seconds = secs;
  expr_number = expr;
  internal_code = internal;
  if (ref) reference = *ref;
  error_code = error;
  if (field) {
    task_level = field->task_level;
    field_index = field->field_index;
  }
  if (cls) std::memcpy(class_id, cls, sizeof class_id);
  member_id = member;
  set_name(name_text);
}

TriggerClass::TriggerClass(const TriggerClass& other) {
  // assign releases the name it replaces, so the new object needs its starting values before it
  // can be assigned to.
  init();
  assign(other);
}

TriggerClass::~TriggerClass() {
  if (name) mem_release(name);
}

void TriggerClass::set_name(const char* text) {
  if (!text && !name) return;
  // The copy is made before the old name is released, so the text may point into the current name.
  char* copy = text ? str_ndup(static_cast<int32_t>(std::strlen(text)), text) : nullptr;
  mem_release(name);
  name = copy;
}

void TriggerClass::assign(const TriggerClass& other) {
  if (this == &other) return;
  kind = other.kind;
  key_code = other.key_code;
  seconds = other.seconds;
  expr_number = other.expr_number;
  internal_code = other.internal_code;
  reference = other.reference;
  timer_word = other.timer_word;
  error_code = other.error_code;
  task_level = other.task_level;
  field_index = other.field_index;
  std::memcpy(class_id, other.class_id, sizeof class_id);
  member_id = other.member_id;
  set_name(other.name);
}

void TriggerClass::release_name() {
  mem_release(name);
  name = nullptr;
}

void TriggerClass::destroy(int flags) {
  mem_release(name);
  // Cleared so that the destructor, run by the delete below, does not release the name again. With
  // bit 0 set the object must come from new and must not be used afterwards.
  name = nullptr;
  if (flags & 1) delete this;
}

// Compares all these fields whatever the kind, so a difference in one the kind does not use still
// counts. The name takes no part.
int TriggerClass::equal(const TriggerClass& o) const {
  return kind == o.kind && key_code == o.key_code && seconds == o.seconds && expr_number == o.expr_number &&
         internal_code == o.internal_code && reference.equal(o.reference) && timer_word == o.timer_word &&
         error_code == o.error_code && task_level == o.task_level && field_index == o.field_index &&
         std::memcmp(class_id, o.class_id, sizeof class_id) == 0 && member_id == o.member_id;
}

int TriggerClass::class_id_is_null() const {
  for (uint8_t b : class_id)
    if (b) return 0;
  return 1;
}

int TriggerClass::is_empty() const {
  switch (kind) {
    case 'E':
    case 'P':
      return expr_number == 0;
    case 'I':
      return internal_code == 0;
    case 'R':
      // Error code 65 counts as empty just like 0.
      return error_code == 0 || error_code == 65;
    case 'S':
      return key_code == 0;
    case 'T':
      return seconds == 0;
    case 'U':
      return reference.comp.obj == 0 && reference.comp.comp < 0 && reference.task_level == 0;
    case 'X':
      return has_no_field() && class_id_is_null() && !name && member_id == 0;
    default:
      return 1;
  }
}

// Must agree with what pack writes, byte for byte. Kind 'T' has tag, kind and two 32-bit words, 10
// in all; an 'X' with a five-letter name takes 33 + 5 = 38.
int32_t TriggerClass::packed_size() const {
  switch (kind) {
    case 'E':
    case 'P':
    case 'R':
    case 'S':
      return 6;
    case 'I':
      return 4;
    case 'T':
      return 10;
    case 'U':
      return 2 + OBJ_REF::PACKED_SIZE;
    case 'X':
      return 33 + name_length();
    default:
      return 2;
  }
}

// Performs no bounds check: the caller must provide packed_size() bytes at the cursor, which ends
// up just behind the last one written.
void TriggerClass::pack(uint8_t*& cursor) const {
  uint8_t* p = cursor;
  *p++ = PACK_TAG;
  *p++ = static_cast<uint8_t>(kind);
  switch (kind) {
    case 'E':
    case 'P':
      put32(p, expr_number);
      break;
    case 'I':
      bytes::put_le16(p, internal_code);
      p += 2;
      break;
    case 'R':
      put32(p, error_code);
      break;
    case 'S':
      put32(p, key_code);
      break;
    case 'T':
      put32(p, seconds);
      put32(p, timer_word);
      break;
    case 'U':
      reference.pack(p);
      break;
    case 'X': {
      put32(p, task_level);
      put32(p, field_index);
      std::memcpy(p, class_id, sizeof class_id);
      p += sizeof class_id;
      put32(p, member_id);
      const auto n = static_cast<std::size_t>(name_length());
      bytes::put_le16(p, static_cast<uint16_t>(n));
      p += 2;
      if (n) std::memcpy(p, name, n);
      p += n;
      *p++ = 0;
      break;
    }
    default:
      break;
  }
  cursor = p;
}

int TriggerClass::unpack(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* p = cursor;
  if (end - p < 1) return TRIG_UNPACK_TRUNCATED;
  const uint8_t tag = *p++;
  // A tag below 16 stands for no descriptor: one byte is consumed, the object stays as it is and
  // the result is still OK.
  if (tag < 16) {
    cursor = p;
    return TRIG_UNPACK_OK;
  }
  if (end - p < 1) return TRIG_UNPACK_TRUNCATED;
  // Starts as a copy, so fields the packed kind does not carry keep their present values.
  TriggerClass t(*this);
  t.kind = static_cast<char>(*p++);
  const auto need = [&](std::ptrdiff_t n) { return end - p >= n; };
  switch (t.kind) {
    case 'E':
    case 'P':
      if (!need(4)) return TRIG_UNPACK_TRUNCATED;
      t.expr_number = get32(p);
      break;
    case 'I':
      if (!need(2)) return TRIG_UNPACK_TRUNCATED;
      t.internal_code = bytes::get_le16(p);
      p += 2;
      break;
    case 'R':
      if (!need(4)) return TRIG_UNPACK_TRUNCATED;
      t.error_code = get32(p);
      break;
    case 'S':
      if (!need(4)) return TRIG_UNPACK_TRUNCATED;
      t.key_code = get32(p);
      break;
    case 'T':
      if (!need(8)) return TRIG_UNPACK_TRUNCATED;
      t.seconds = get32(p);
      t.timer_word = get32(p);
      break;
    case 'X': {
      // Covers the fixed part up to and including the name's length; the name itself can be
      // checked only once that length is known.
      if (!need(4 + 4 + CLASS_ID_SIZE + 4 + 2)) return TRIG_UNPACK_TRUNCATED;
      t.task_level = get32(p);
      t.field_index = get32(p);
      std::memcpy(t.class_id, p, sizeof t.class_id);
      p += sizeof t.class_id;
      t.member_id = get32(p);
      const uint16_t n = bytes::get_le16(p);
      p += 2;
      if (!need(static_cast<std::ptrdiff_t>(n) + 1)) return TRIG_UNPACK_BAD_NAME;
      // The zero must stand exactly at the stated length, so that strlen later agrees with it.
      // With length 3, "abc" and a zero pass, while a zero in second place is refused.
      if (p[n] != 0 || std::memchr(p, 0, n)) return TRIG_UNPACK_BAD_NAME;
      mem_release(t.name);
      // An empty name becomes null, which the emptiness test for kind 'X' relies on.
      t.name = n ? str_ndup(n, reinterpret_cast<const char*>(p)) : nullptr;
      p += n + 1;
      break;
    }
    default:
      break;
  }
  // Tag 16 carries no reference, so it is reset even for kind 'U'; from 17 on, a 'U' has its
  // reference packed behind the kind.
  if (tag < 17) {
    t.reference.reset();
  } else if (t.kind == 'U') {
    if (const int r = t.reference.unpack(p, end)) return r;
  }
  // Reached only when everything was read; the name is duplicated here, and the temporary releases
  // its own.
  assign(t);
  cursor = p;
  return TRIG_UNPACK_OK;
}

int32_t TriggerClass::name_length() const {
  if (!name) return 0;
  const std::size_t n = std::strlen(name);
  // Capped at 65535 because the packed form stores the length in 16 bits; a longer name is packed
  // cut off there.
  return static_cast<int32_t>(n > 0xFFFF ? 0xFFFF : n);
}
