// Values as text: the display text of an entry's value, values set from
// text, choice numbers, re-typing a list by name, and the text under which
// a property of a list is shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hooks/const_access.h"
#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"

namespace {

// Constant-file texts.
constexpr int TEXT_YES_NO = 235;      // "yes,no" choice list
constexpr int TEXT_NOT_SHOWN = 722;   // a value without a text of its own
constexpr int TEXT_FROM_FIELD = 720;  // marker: the value comes from the bound field
constexpr int TEXT_NO_NUMBER = 923;   // a referenced object whose number cannot be shown
constexpr int CONST_TEXT_ROOM = 255;

// The service's return value is taken as the text's length, so the text is terminated here at that
// length. A negative answer becomes an empty text, and a text longer than the caller's buffer is
// cut to len - 1 bytes.
void const_text(int number, char* buf, int32_t len) {
  if (len <= 0) return;
  char t[CONST_TEXT_ROOM + 1];
  int n = const_text_get(number, t, CONST_TEXT_ROOM);
  if (n < 0) n = 0;
  t[n] = 0;
  std::snprintf(buf, static_cast<std::size_t>(len), "%s", t);
}

// Choice numbers count from 1. The buffer is blanked first so that a service that writes nothing
// leaves an empty text, and the last byte is forced to NUL in case the text fills the whole
// buffer.
void choice_item(int32_t text, int32_t count, int32_t n, char* buf, int32_t len) {
  if (len <= 0) return;
  buf[0] = 0;
  props_services().choice_item_text(text, count, n, buf, len);
  buf[len - 1] = 0;
}

// The letter sets of the three properties that store a code letter.
const char* letter_set(int32_t id) {
  // A letter's position in its set gives its choice number, so reordering a set renumbers the
  // choices shown for stored values.
  switch (id) {
    case PROP_TYPE_FORM_MODE: return "NHFPG";
    case PROP_TYPE_SELECT_MODE: return "BAP";
    case PROP_TYPE_ATTRIBUTE: return "ANBDTMO";
    default: return nullptr;
  }
}

// The row of a nested list's model type in the model-list choice table.
constexpr int32_t MODEL_LIST_CHOICES[5][12] = {
    {0, 18, 24, 27, 14, 19, 21, 25, 26, 20, 23, 28},
    {0, 32, 33, 35},
    {0, 62, 67, 63, 60, 65, 66, 64, 78},
    {0, 37},
    {0, 43, 54, 44, 39, 48, 51, 45, 53, 58},
};

// The result is the first index into MODEL_LIST_CHOICES, or -1 for a property without such a
// table. Element 0 of each table row is a placeholder that keeps choice numbers starting at 1.
int model_list_column(int32_t id) {
  switch (id) {
    case PROP_TYPE_MODEL_GUI_INT:
    case PROP_TYPE_MODEL_GUI_INT_TBL: return 0;
    case PROP_TYPE_MODEL_GUI_NI:
    case PROP_TYPE_MODEL_GUI_NI_TBL: return 1;
    case PROP_TYPE_MODEL_BROWSER:
    case PROP_TYPE_MODEL_BROWSER_TBL: return 2;
    case PROP_TYPE_MODEL_TEXTBASE: return 3;
    case PROP_TYPE_MODEL_HTML: return 4;
    default: return -1;
  }
}

// The name reader of a model type name (a hook of the foundation that this
// system leaves inactive): answers 0 and leaves the buffer blank.
int type_name_read(char*, int) { return 0; }

// The referenced object's number for the program and help editors.
void editor_kind_text(const PROP_ENTRY* entry, char* buf, int32_t len) {
  // The value is read as a COMP_REF whatever the entry's kind, so this may be called only for
  // properties whose editor is the program or help one.
  const auto* ref = static_cast<const COMP_REF*>(entry->GetValue());
  if (ref && ref->obj > 0)
    std::snprintf(buf, static_cast<std::size_t>(len), "%d", static_cast<int>(ref->obj));
  else
    const_text(TEXT_NO_NUMBER, buf, len);
}

}  // namespace

// The format follows the kind of the property id, and the list is not consulted. Kinds without a
// case, and most null pointers, leave the text empty.
void PROP_ENTRY::ValueText(const PROP_LIST*, char* buf, int32_t len) const {
  if (!buf || len <= 0) return;
  buf[0] = 0;
  const std::size_t room = static_cast<std::size_t>(len);
  const PROP_DEF& def = prop_def(Id());
  const void* p = GetValue();
  switch (Kind()) {
    case PVK_CHOICE:
    case PVK_USHORT:
      if (def.choice_text)
        choice_item(def.choice_text, def.choice_count, GetShort(), buf, len);
      else
        std::snprintf(buf, room, "%u", static_cast<unsigned>(GetShort()));
      break;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
      std::snprintf(buf, room, "%d", static_cast<int>(static_cast<int32_t>(GetWord())));
      break;
    case PVK_SHORT:
      // The low 16 bits are read as signed here: 0xFFFF shows as -1, where an unsigned kind
      // without choice texts shows 65535.
      std::snprintf(buf, room, "%d", static_cast<int>(static_cast<int16_t>(GetShort())));
      break;
    case PVK_CHAR:
    case PVK_BYTE:
      std::snprintf(buf, room, "%c", static_cast<char>(GetChar()));
      break;
    case PVK_TEXT:
      if (p) std::snprintf(buf, room, "%s", static_cast<const char*>(p));
      break;
    case PVK_COUNTED_TEXT:
      if (const auto* c = static_cast<const PROP_COUNTED_TEXT*>(p)) {
        // The copy goes by the stored length and not by a terminator. With length 10 and an 8-byte
        // buffer, 7 bytes are copied and the NUL goes to index 7.
        const std::size_t n = c->length < len - 1 ? static_cast<std::size_t>(c->length) : room - 1;
        std::memcpy(buf, c->bytes, n);
        buf[n] = 0;
      }
      break;
    case PVK_YESNO:
      choice_item(TEXT_YES_NO, 2, GetWord() ? 1 : 2, buf, len);
      break;
    case PVK_ACTION:
    case PVK_NONE:
    case PVK_OBJ_REF:
      const_text(TEXT_NOT_SHOWN, buf, len);
      break;
    case PVK_CLASS_ID:
      if (p) props_com_services().class_name(static_cast<const uint8_t*>(p), buf, len);
      break;
    case PVK_CTX_VARS:
      std::snprintf(buf, room, "%d", p ? static_cast<int>(static_cast<const PROP_CTX_VARS*>(p)->params.count) : 0);
      break;
    case PVK_MERGE_TAGS:
      std::snprintf(buf, room, "%d", p ? static_cast<int>(static_cast<const PROP_MERGE_TAGS*>(p)->count) : 0);
      break;
    case PVK_MERGE_FIELDS:
      std::snprintf(buf, room, "%d",
                    p ? static_cast<int>(static_cast<const PROP_MERGE_FIELDS*>(p)->field_count) : 0);
      break;
    case PVK_PARAMS:
      std::snprintf(buf, room, "%d", p ? static_cast<int>(static_cast<const PROP_PARAMS*>(p)->count) : 0);
      break;
    case PVK_DECIMAL:
      if (p) {
        NUM_CTX num;
        char t[64];
        // The number may come padded with blanks, so both ends are trimmed. The bound from < n
        // makes an all-blank result an empty text.
        int n = num.to_text_auto(*static_cast<const NUM_TYPE*>(p), t, 40);
        while (n > 0 && t[n - 1] == ' ') --n;
        int from = 0;
        while (from < n && t[from] == ' ') ++from;
        t[n] = 0;
        std::snprintf(buf, room, "%s", t + from);
      }
      break;
    case PVK_PLACEMENT: {
      const auto* b = static_cast<const uint8_t*>(p);
      // The two middle bytes are shown swapped: bytes 1, 2, 3, 4 give {1,3,2,4}. A missing record
      // shows four zeros.
      std::snprintf(buf, room, "{%d,%d,%d,%d}", b ? b[0] : 0, b ? b[2] : 0, b ? b[1] : 0, b ? b[3] : 0);
      break;
    }
    case PVK_TYPELIB:
      if (const auto* t = static_cast<const PROP_TYPELIB*>(p))
        if (t->name) std::snprintf(buf, room, "%s", t->name);
      break;
    case PVK_COM_CLASS:
      if (const auto* c = static_cast<const PROP_COM_CLASS*>(p)) {
        // The record's own text wins; the class name is looked up from the identifier only when
        // that text is null or empty.
        if (c->text && *c->text)
          std::snprintf(buf, room, "%s", c->text);
        else props_com_services().class_name(c->guid, buf, len);
      }
      break;
    default:
      break;
  }
  // Some branches let a service fill the buffer, so termination is enforced once more for all of
  // them.
  buf[len - 1] = 0;
}

// The setters are called without a list, so they neither skip the empty entry nor update a
// mirrored owner record. The caller must pass a real entry and synchronise the owner itself.
int PROP_ENTRY::SetFromText(bool expr, const char* text) {
  if (!text) return 0;
  if (expr) {
    const long n = std::strtol(text, nullptr, 10);
    const int32_t count = props_services().task_expr_count();
    // The comparison is made on the long value before it is narrowed, so a number too large for 32
    // bits is refused and the entry stays unchanged.
    if (n > count) return 0;
    aux = static_cast<int32_t>(n);
    SetInherited(false, nullptr);
    return 1;
  }
  const int32_t number = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  switch (Kind()) {
    case PVK_OBJ_REF:
      return 1;
    case PVK_CHOICE:
    case PVK_USHORT:
    case PVK_ACTION:
    case PVK_SHORT:
      // Only the low 16 bits survive: the text 70000 stores 4464.
      SetShort(static_cast<uint16_t>(number), nullptr);
      return 1;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_YESNO:
    case PVK_COUNT:
      SetInt(number, nullptr);
      return 1;
    case PVK_CHAR:
    case PVK_BYTE:
      // Only the first byte of the text counts; an empty text stores 0.
      SetChar(static_cast<uint8_t>(text[0]), nullptr);
      return 1;
    case PVK_TEXT:
      SetStr(text, nullptr);
      return 1;
    case PVK_COUNTED_TEXT:
      SetCountedText(text, static_cast<int32_t>(std::strlen(text)), nullptr);
      return 1;
    default:
      return 0;
  }
}

// Choices count from 1, and 0 means that no choice matches. Plain kinds return their low 16 bits
// as they are.
int32_t PROP_ENTRY::ChoiceNumber() const {
  const int32_t pid = Id();
  switch (Kind()) {
    case PVK_YESNO:
      return GetWord() ? 1 : 2;
    case PVK_PROP_LIST: {
      const PROP_LIST* l = GetList();
      const int col = model_list_column(pid);
      if (!l || col < 0) return 0;
      // The search starts at 1 to skip the placeholder. A browser model list of type 63 gives
      // choice 3.
      for (int row = 1; row < 12; ++row)
        if (MODEL_LIST_CHOICES[col][row] == l->ModelType()) return row;
      return 0;
    }
    case PVK_TYPED_VALUE: {
      const auto* v = static_cast<const PROP_VALUE*>(GetValue());
      if (!v) return 0;
      if ((pid == PROP_TYPE_NULL_VALUE || pid == PROP_TYPE_DEFAULT_VALUE) && typed_value_word(v) != 0) return 2;
      return 0;
    }
    default:
      if (const char* set = letter_set(pid)) {
        // A zero code must be excluded first, because strchr would find the set's terminator and
        // "NHFPG" would yield 6. The code 'F' gives 3.
        const char c = static_cast<char>(GetShort());
        const char* at = c ? std::strchr(set, c) : nullptr;
        return at ? static_cast<int32_t>(at - set) + 1 : 0;
      }
      return GetShort();
  }
}

// Writes the value word directly: an inherited entry stays marked as inherited and no owner record
// is updated. It must not be used on kinds that hold a pointer, since the low 16 bits are
// overwritten.
void PROP_ENTRY::SetChoiceNumber(int32_t n) {
  if (Kind() == PVK_YESNO)
    value = n == 1 ? 1 : 0;
  else
    value = (value & ~static_cast<uintptr_t>(0xFFFF)) | static_cast<uint16_t>(n);
}

int PROP_LIST::SetTypeByName() {
  constexpr int ROOM = 30, COMPARED = 24, PREFIX = 6;
  char buf[ROOM];
  // Both names are compared as blank-padded fields without a terminator, so the unused part must
  // hold spaces.
  std::memset(buf, ' ', ROOM);
  if (type_name_read(buf, ROOM) != 0) return -1;
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    char name[ROOM];
    std::memset(name, ' ', ROOM);
    // The first 6 characters of each table name are skipped, so every name must be at least that
    // long. The copy is capped at the size of the local field.
    const char* n = MODEL_TYPE_NAMES[t] + PREFIX;
    const std::size_t len = strnlen(n, ROOM);
    std::memcpy(name, n, len);
    if (std::memcmp(buf, name, COMPARED) == 0) {
      SetModelType(t, true, PROP_MODE_DEFAULT);
      return 0;
    }
  }
  return -1;
}

// Model references are shown by their own service, without a marker. For other properties a field
// marker may come first, and the value text then goes into the room left after it.
void PROP_LIST::PropDisplayText(const PROP_ENTRY* entry, char* buf, int32_t len, int32_t request_word,
                                int32_t request_value, bool no_marker) {
  if (!buf || len <= 0) return;
  buf[0] = 0;
  if (!entry) return;
  const PROPS_SERVICES& s = props_services();
  const int32_t id = entry->Id();
  if (id == PROP_TYPE_MODEL || id == PROP_TYPE_CELL_MODEL) {
    s.obj_ref_text(this, entry->GetRef(), buf, len);
    buf[len - 1] = 0;
    return;
  }
  const char language = local_language_letter();
  int32_t at = 0;
  if (IsFieldFollowing(id)) {
    // Outside display items the marker stands in place of the value; with no_marker the text stays
    // empty.
    if (!IsItem()) {
      if (!no_marker) {
        char t[CONST_TEXT_ROOM + 1];
        const_text(TEXT_FROM_FIELD, t, sizeof t);
        std::snprintf(buf, static_cast<std::size_t>(len), "[%s]", t);
      }
      return;
    }
    // The binding is read from the item's own slot without resolving inheritance. A missing slot
    // or a field number of 0 or less gives no marker, and the value is still shown.
    const int16_t ds = model_prop_slot(type_, PROP_TYPE_DATA);
    const auto* d = ds >= 0 ? static_cast<const PROP_FLD_REF*>(entries_[ds].GetValue()) : nullptr;
    if (d && d->field > 0 && !no_marker) {
      char letters[64] = "";
      s.column_letters(d->level, d->field, letters, sizeof letters);
      letters[sizeof letters - 1] = 0;
      std::snprintf(buf, static_cast<std::size_t>(len), language == 'H' ? "\375[\375%s\375]\375 " : "[%s] ", letters);
      // The length is measured in the buffer because snprintf reports the untruncated length. This
      // keeps at below len, so at least one byte of room remains.
      at = static_cast<int32_t>(std::strlen(buf));
    }
  }
  char* out = buf + at;
  const int32_t room = len - at;
  if (room > 0) {
    const MODEL_PROP_DEF* rec = model_prop_def(type_, id);
    const uint8_t editor = rec ? rec->editor : static_cast<uint8_t>(PED_FREE);
    if (editor == PED_PROGRAM || editor == PED_HELP) {
      editor_kind_text(entry, out, room);
    } else {
      const PROPS_WINDOW_SERVICES& w = props_window_services();
      // The window service gets the first chance to write the text. An answer of 1, also assumed
      // when no service is set, asks for the generic text; after another answer its output stands.
      const int generic = w.ctrl_prop_text ? w.ctrl_prop_text(id, this, request_word, request_value, out, room) : 1;
      if (generic == 1) entry->ValueText(this, out, room);
    }
  }
  buf[len - 1] = 0;
  // Only a text that is exactly this date picture is reversed, giving ####/##/##; one preceded by
  // a field marker does not match. The match also ensures the length is not 0 before 1 is
  // subtracted.
  if (language == 'H' && std::strcmp(buf, "##/##/####") == 0) {
    for (std::size_t i = 0, j = std::strlen(buf) - 1; i < j; ++i, --j) {
      const char c = buf[i];
      buf[i] = buf[j];
      buf[j] = c;
    }
  }
}
