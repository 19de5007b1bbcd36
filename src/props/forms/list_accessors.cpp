// The typed accessors of property lists (tables in accessor_tables.h) and
// the model-type tests.
#include <initializer_list>

#include "props/list/prop_list.h"

// Defines the typed accessors of PROP_LIST from table macros, then sorts control types by number.
// The generated bodies pass the list itself to pacc_get, pacc_set, pacc_text_len and
// pacc_inherited. The type tests compare type_ with fixed numbers, and a few also read a flag
// property of the list, which is why those are not const. A new control type has to be added both
// to the lists of its role and to the range of its family.
#define PACC_DEF_READER(name, id, k) \
  pacc_t<PACC::k> PROP_LIST::name() { return pacc_get<PACC::k>(this, PROP_TYPE_##id, false); }
#define PACC_DEF_READER_F(name, id, k) \
  pacc_t<PACC::k> PROP_LIST::name() { return pacc_get<PACC::k>(this, PROP_TYPE_##id, true); }
#define PACC_DEF_LENGTH(name, id, f) \
  int32_t PROP_LIST::name() { return pacc_text_len(this, PROP_TYPE_##id, f); }
#define PACC_DEF_WRITER(name, id, k, off) \
  void PROP_LIST::name(pacc_t<PACC::k> v) { pacc_set<PACC::k>(this, PROP_TYPE_##id, v, off); }
#define PACC_DEF_INHERITED(name, id) \
  bool PROP_LIST::name() const { return pacc_inherited(this, PROP_TYPE_##id); }

LIST_READERS(PACC_DEF_READER)
LIST_READERS_FOLLOW(PACC_DEF_READER_F)
LIST_LENGTHS(PACC_DEF_LENGTH)
LIST_WRITERS(PACC_DEF_WRITER)
LIST_INHERITED(PACC_DEF_INHERITED)

void PROP_LIST::SetDefaultValue(void* value, bool take) {
  // A list without a default value property is left as it is; none is added.
  if (!PropExists(PROP_TYPE_DEFAULT_VALUE)) return;
  // With take the entry adopts the pointer and later frees it; without take it stores its own copy
  // and the caller keeps value.
  PropById(PROP_TYPE_DEFAULT_VALUE, false)->SetObj(value, take, this);
}

OBJ_REF* def_model_ref(PROP_LIST* list) { return pacc_get<PACC::MODEL>(list, PROP_TYPE_MODEL, false); }
uint8_t def_attribute(PROP_LIST* list) { return pacc_get<PACC::BYTE>(list, PROP_TYPE_ATTRIBUTE, false); }
int32_t def_length(PROP_LIST* list) { return pacc_get<PACC::WORD>(list, PROP_TYPE_LENGTH, false); }

namespace {

bool one_of(int32_t t, std::initializer_list<int32_t> types) {
  for (int32_t x : types)
    if (t == x) return true;
  return false;
}
// Both bounds belong to the range.
bool in_range(int32_t t, int32_t lo, int32_t hi) { return t >= lo && t <= hi; }
bool flag_on(PROP_LIST* l, int32_t id) { return l->PropById(id, true)->GetWord() != 0; }

}  // namespace

// Each number stands for the same role in another control family: by the range tests below, 25 is
// a GUI, 51 an HTML and 66 a browser control.
bool PROP_LIST::is_combo_box() const { return one_of(type_, {66, 51, 25}); }
bool PROP_LIST::is_radio() const { return one_of(type_, {60, 39, 14}); }
bool PROP_LIST::is_listbox() const { return one_of(type_, {21, 65, 48}); }
bool PROP_LIST::is_checkbox() const { return one_of(type_, {63, 44, 27}); }
bool PROP_LIST::is_tab() const { return type_ == MODEL_CTRL_GUI0_TAB; }
bool PROP_LIST::is_selection() const { return is_listbox() || is_tab() || is_combo_box() || is_radio(); }
bool PROP_LIST::is_slider() const { return type_ == MODEL_CTRL_GUI0_SLIDER; }
bool PROP_LIST::is_push_button() const { return one_of(type_, {67, 24, 54}); }
bool PROP_LIST::is_image() const { return one_of(type_, {45, 33, 20, 64}); }
bool PROP_LIST::is_ole2() const { return type_ == MODEL_CTRL_GUI0_OLE2; }
bool PROP_LIST::is_edit() const { return one_of(type_, {62, 43, 32, 18, 37}); }
bool PROP_LIST::IsRichEdit() const { return one_of(type_, {53, 35, 28}); }
bool PROP_LIST::is_line() const { return one_of(type_, {38, 34, 22, 40}); }
// The type is tested first, so the rich flag is read just for the five types listed.
bool PROP_LIST::is_rich_static() {
  return one_of(type_, {47, 36, 78, 29, 15}) && flag_on(this, PROP_TYPE_ENABLE_RICH);
}
// Bit 0x20 of ctrl_flags overrules the property: with it set the control counts as single-line
// even if its multiline flag is on.
bool PROP_LIST::is_multiline_ctrl(uint8_t ctrl_flags) {
  return (is_edit() || IsRichEdit()) && flag_on(this, PROP_TYPE_MULTILINE) && !(ctrl_flags & 0x20);
}
// Leaves out rich edits and looks at no control flags, so it can differ from is_multiline_ctrl for
// the same control.
bool PROP_LIST::is_multiline_plain_edit() { return is_edit() && flag_on(this, PROP_TYPE_MULTILINE); }
bool PROP_LIST::IsGuiCtrl() const { return in_range(type_, 14, 28) || type_ == 79 || type_ == 82; }
bool PROP_LIST::IsGui1Ctrl() const { return in_range(type_, 29, 35); }
bool PROP_LIST::IsTextCtrl() const { return in_range(type_, 36, 38); }
bool PROP_LIST::IsHtmlCtrl() const { return in_range(type_, 39, 58); }
bool PROP_LIST::IsBrowserCtrl() const { return in_range(type_, 60, 69) || type_ == 78; }
// Overlaps the family tests: 50 is also an HTML control and 82 also a GUI control, so callers
// can't treat these tests as exclusive.
bool PROP_LIST::IsActiveX() const { return type_ == 50 || type_ == 82; }
bool PROP_LIST::IsHtmlHotspot() const { return type_ == MODEL_CTRL_HTML_HOTSPOT; }
bool PROP_LIST::IsHtmlHtml() const { return type_ == MODEL_CTRL_HTML_HTML; }
bool PROP_LIST::IsHtmlStaticTable() const { return type_ == MODEL_CTRL_HTML_STATIC_TABLE; }
bool PROP_LIST::IsHtmlSound() const { return type_ == MODEL_CTRL_HTML_SOUND; }
