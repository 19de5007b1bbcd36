// Typed getters and setters of single properties. Getters read the value
// resolved through the model; setters store into the list's own entry.
#include "props/list/prop_list.h"

namespace {

// Typed access to single properties by id. Getters go through get, which resolves an inherited
// entry along the model chain and then reads the value or the expression number from the entry
// found. Setters go through set_word and touch only this list's entry, while the inheritance
// queries look at the entry's state without resolving it. An id the type lacks yields the zeroed
// empty entry, not null, so getters can dereference the result directly.
PROP_ENTRY* get(PROP_LIST* l, int32_t id) { return l->PropById(id, true); }

// The existence check matters: for a missing property PropById would return the shared empty
// entry, and the store would land there. Such a call does nothing. Resolving is off because an
// inherited entry would otherwise lead to the model's own entry and change the model.
void set_word(PROP_LIST* l, int32_t id, int32_t v) {
  if (l->PropExists(id)) l->PropById(id, false)->SetInt(v, l);
}

}  // namespace

int32_t PROP_LIST::GetMinBox() { return static_cast<int32_t>(get(this, PROP_TYPE_MINBOX)->GetWord()); }
int32_t PROP_LIST::GetMaxBox() { return static_cast<int32_t>(get(this, PROP_TYPE_MAXBOX)->GetWord()); }
// Reads without field following, so a bound field's alignment and the Hebrew adjustment made in
// Resolve do not show up here.
uint16_t PROP_LIST::GetHorizontalAlignment() { return get(this, PROP_TYPE_HORIZONTAL_ALIGNMENT)->GetShort(); }
uint16_t PROP_LIST::GetVerticalAlignment() { return get(this, PROP_TYPE_VERTICAL_ALIGNMENT)->GetShort(); }
// False also when the type has no such property: the slot is then out of range, which is traced
// and answered with 0.
bool PROP_LIST::IsModelInherited() const { return IsInherited(PROP_TYPE_MODEL); }
uint16_t PROP_LIST::GetSliderStyle() { return get(this, PROP_TYPE_SLIDER_STYLE)->GetShort(); }
int32_t PROP_LIST::GetHebrew() { return static_cast<int32_t>(get(this, PROP_TYPE_HEBREW)->GetWord()); }
int32_t PROP_LIST::GetComboAsEditTk() { return static_cast<int32_t>(get(this, PROP_TYPE_COMBO_AS_EDIT_TK)->GetWord()); }
int32_t PROP_LIST::GetDisplayField() { return static_cast<int32_t>(get(this, PROP_TYPE_DISPLAY_FIELD)->GetWord()); }
void PROP_LIST::SetDisplayField(int32_t v) { set_word(this, PROP_TYPE_DISPLAY_FIELD, v); }
int32_t PROP_LIST::GetLinkField() { return static_cast<int32_t>(get(this, PROP_TYPE_LINK_FIELD)->GetWord()); }
void PROP_LIST::SetLinkField(int32_t v) { set_word(this, PROP_TYPE_LINK_FIELD, v); }
int32_t PROP_LIST::GetIndex() { return static_cast<int32_t>(get(this, PROP_TYPE_INDEX)->GetWord()); }
void PROP_LIST::SetIndex(int32_t v) { set_word(this, PROP_TYPE_INDEX, v); }
bool PROP_LIST::IsTextbaseModelInherited() const { return IsInherited(PROP_TYPE_MODEL_TEXTBASE); }
// The pointer comes from the resolved entry, so for an inherited property it refers to the model's
// value; changing it through this pointer would affect the model.
COMP_REF* PROP_LIST::GetPrgtskNum() { return static_cast<COMP_REF*>(get(this, PROP_TYPE_PRGTSK_NUM)->GetValue()); }
int32_t PROP_LIST::GetPrgtskNumExpr() { return get(this, PROP_TYPE_PRGTSK_NUM)->GetAux(); }
// This property has no follow bit, so the answer rests on the entry's own inherited state alone.
bool PROP_LIST::IsPrgtskNumInherited() const { return IsInherited(PROP_TYPE_PRGTSK_NUM); }
int32_t PROP_LIST::GetOleContainOcx() { return static_cast<int32_t>(get(this, PROP_TYPE_OLE_CONTAIN_OCX)->GetWord()); }
int32_t PROP_LIST::GetEditComboAsEditTk() {
  return static_cast<int32_t>(get(this, PROP_TYPE_EDIT_COMBO_AS_EDIT_TK)->GetWord());
}
bool PROP_LIST::IsFieldRangeCntInherited() const { return IsInherited(PROP_TYPE_FIELD_RANGE_CNT); }
int32_t PROP_LIST::GetPushAcceptActCharTk() {
  return static_cast<int32_t>(get(this, PROP_TYPE_PUSH_ACCEPT_ACT_CHAR_TK)->GetWord());
}
int32_t PROP_LIST::GetSort() { return static_cast<int32_t>(get(this, PROP_TYPE_SORT)->GetWord()); }
// The expression number comes from the same resolved entry as the value, so an inherited property
// also takes its model's expression.
int32_t PROP_LIST::GetShowButtonsExpr() { return get(this, PROP_TYPE_SHOW_BUTTONS)->GetAux(); }
int32_t PROP_LIST::GetShowLinesExpr() { return get(this, PROP_TYPE_SHOW_LINES)->GetAux(); }
int32_t PROP_LIST::GetSingleExpand() { return static_cast<int32_t>(get(this, PROP_TYPE_SINGLE_EXPAND)->GetWord()); }
int32_t PROP_LIST::GetSingleExpandExpr() { return get(this, PROP_TYPE_SINGLE_EXPAND)->GetAux(); }
int32_t PROP_LIST::GetShowFullRowExpr() { return get(this, PROP_TYPE_SHOW_FULL_ROW)->GetAux(); }
int32_t PROP_LIST::GetTrackSelection() { return static_cast<int32_t>(get(this, PROP_TYPE_TRACK_SELECTION)->GetWord()); }
int32_t PROP_LIST::GetTrackSelectionExpr() { return get(this, PROP_TYPE_TRACK_SELECTION)->GetAux(); }
int32_t PROP_LIST::GetHebrewTemp() { return static_cast<int32_t>(get(this, PROP_TYPE_HEBREW_TEMP)->GetWord()); }
int32_t PROP_LIST::GetLinesAtRoot() { return static_cast<int32_t>(get(this, PROP_TYPE_LINES_AT_ROOT)->GetWord()); }
int32_t PROP_LIST::GetLinesAtRootExpr() { return get(this, PROP_TYPE_LINES_AT_ROOT)->GetAux(); }
int32_t PROP_LIST::GetScroll() { return static_cast<int32_t>(get(this, PROP_TYPE_SCROLL)->GetWord()); }
// With inheritance over two models, the number is that of the first entry in the chain that is not
// inherited.
int32_t PROP_LIST::GetScrollExpr() { return get(this, PROP_TYPE_SCROLL)->GetAux(); }
