// PROP_ENTRY and PROP_LIST: the property list of a form, display item, help
// entry, model or field definition, and of the display models nested in a
// field's list.
//
// A list belongs to one model type and holds one entry per property the
// type carries, in ascending id order (slot k holds the type's k+1-th
// smallest id). An entry is in one of three states:
//  - own: positive id, value held;
//  - inherited: negative id, no value; lookups with resolve read the same
//    slot of the list's model list (the application model named by the
//    list's PROP_TYPE_MODEL, a field's nested display model, or the built-in
//    default list of the type);
//  - following: own and empty, its group's bit set in the list's
//    inheritance mask; lookups with follow read the bound field's property.
//
// Lookups never fail and never allocate: an unknown id or slot gives the
// calling thread's empty entry, cleared. A followed value is handed out
// through the empty entry too, borrowed: copy it before the thread's next
// lookup. Setters that are given the list ignore writes to the empty entry.
//
// A list is used by the thread that owns its object and takes no lock; the
// built-in default lists are only read once built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "props/forms/accessor_kinds.h"
#include "props/forms/accessor_tables.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_defs.h"

class PROP_LIST;
class PICTURE;
struct FLD_DEF;
struct TriggerClass;

inline constexpr int32_t PROP_MODE_DEFAULT = 1000;  // no definition object

// List flags.
enum : uint8_t {
  PLF_DIALOG = 0x01,   // built-in dialog of the constant file (never follows a field)
  PLF_DEFAULT = 0x02,  // built-in default-values list: values by model type
  PLF_MODEL = 0x04,    // list of a MODEL
  PLF_ITEM = 0x08,     // list of a display item: bound field in its own PROP_TYPE_DATA
  PLF_MIRROR = 0x10,   // the owner record (FLD_DEF) mirrors the values
};

// The kinds whose value word is an owned pointer.
inline bool prop_kind_is_pointer(uint8_t k) {
  return k == PVK_OBJ_REF || k == PVK_TEXT || k == PVK_COUNTED_TEXT || k >= PVK_CLASS_ID;
}

// Per-slot mark bits.
enum : uint8_t { PMK_VALUE = 0x01, PMK_EXPR = 0x02, PMK_THIRD = 0x04 };

struct PROP_ENTRY {
  int32_t id;        // property id; negated when inherited; 0 in an empty entry
  int32_t aux;       // expression number (0 none), or a counted text's length
  uintptr_t value;   // a number in the low 8, 16 or 32 bits, or an owned pointer

  int32_t Id() const { return id < 0 ? -id : id; }
  bool IsInherited() const { return id < 0; }
  uint8_t Kind() const { return prop_value_kind(Id()); }

  // ---- readers ----
  void* GetValue() const { return reinterpret_cast<void*>(value); }
  uint32_t GetWord() const { return static_cast<uint32_t>(value); }
  uint16_t GetShort() const { return static_cast<uint16_t>(value); }
  uint8_t GetChar() const { return static_cast<uint8_t>(value); }
  const char* GetStr() const { return static_cast<const char*>(GetValue()); }
  OBJ_REF* GetRef() const { return static_cast<OBJ_REF*>(GetValue()); }
  PROP_LIST* GetList() const { return static_cast<PROP_LIST*>(GetValue()); }
  void* GetObj() const { return GetValue(); }
  int32_t GetAux() const { return aux; }
  // The 16-byte class identifier of PROP_TYPE_OLE_CLASS and
  // PROP_TYPE_ACTIVEX_CLASS; the record of PROP_TYPE_ACTIVEX_DEFAULT.
  const uint8_t* GetClassId() const { return static_cast<const uint8_t*>(GetValue()); }
  void* GetActiveXDefault() const { return GetValue(); }

  // ---- state ----
  // Unless keep: releases the old value and zeroes the auxiliary word. Then
  // -id when inherited, else id with Clear.
  void Init(int32_t new_id, bool inherited, bool keep);
  // Value and auxiliary word 0 without release; a text kind gets a new
  // empty text, a counted text a new empty one.
  void Clear();
  // Releases the value by kind (0: the kind of the id; id 0 is left alone);
  // value word 0; the auxiliary word too when asked.
  void FreeValue(bool zero_aux, uint8_t kind = 0);
  // Inherit: the own value released, id negated. Own: id positive, value 0
  // until set. PROP_TYPE_MODEL never changes. A list with the mirror flag
  // updates its owner record.
  void SetInherited(bool inherit, PROP_LIST* list);

  // ---- setters: nothing on the empty entry when a list is given; the entry
  // becomes own; a mirroring list updates its owner record ----
  void SetShort(uint16_t v, PROP_LIST* list);  // low 16 bits, the rest kept
  void SetInt(int32_t v, PROP_LIST* list);     // 32 bits
  void SetChar(uint8_t v, PROP_LIST* list);    // low 8 bits, the rest kept
  void SetAux(int32_t v, PROP_LIST* list);
  // A copy of the text (null or empty: a new empty text); the text already
  // held is kept as it is.
  void SetStr(const char* text, PROP_LIST* list);
  // Kind 1. Null releases the value (auxiliary kept); adopt stores the
  // pointer itself; otherwise a copy unless ref is the one held. A mirroring
  // list re-synchronises its whole owner record.
  void SetRef(OBJ_REF* ref, bool adopt, PROP_LIST* list);
  // Object kinds: null releases the value (auxiliary kept); take stores the
  // pointer as given; otherwise a deep copy unless obj is the value held.
  void SetObj(void* obj, bool take, PROP_LIST* list);
  // Kind 11: a counted copy of length bytes (null or 0: an empty one).
  void SetCountedText(const char* bytes, int32_t length, PROP_LIST* list);

  // ---- value text and choices ----
  // The display text of the value, NUL-terminated in buf (len bytes).
  void ValueText(const PROP_LIST* list, char* buf, int32_t len) const;
  // From a text, or with expr the entry's expression number (at most the
  // current task's expression count). 1 when something was set.
  int SetFromText(bool expr, const char* text);
  int32_t ChoiceNumber() const;
  void SetChoiceNumber(int32_t n);

  // ---- copy and compare ----
  // Id, auxiliary word and a deep copy of source's value (nothing from
  // itself; without a source the value is released and the id kept).
  void CopyValue(const PROP_ENTRY* source);
  // Same stored id, auxiliary word (unless ignored) and value.
  bool SameValue(const PROP_ENTRY* other, bool ignore_aux) const;

  // ---- packed form ----
  // Bytes of the id, the auxiliary word when written for type (-1: never)
  // and the value.
  int32_t PackSize(int32_t model_type) const;
  // The auxiliary word when with_aux, then the value (not the id).
  void Pack(PACK_WRITER& w, bool with_aux) const;
  // The mirror of Pack into this entry (old value released first), by the
  // kind of its id; false when the bytes run out or hold a bad value.
  bool Unpack(PACK_READER& r, bool with_aux, int depth = 0);
};

// The calling thread's empty entry.
PROP_ENTRY* prop_empty_entry();
// The diagnostic hook of failed slot lookups: does nothing.
void prop_trace(int level, const char* text, int32_t model_type, int32_t id);
// Copies the source's value into the destination (deep, by kind).
inline void prop_value_copy(PROP_ENTRY* dst, const PROP_ENTRY* src) { dst->CopyValue(src); }
// Replaces the value record *member by a copy of rec (all zero for none).
void prop_value_rec_set(PROP_VALUE** member, const PROP_VALUE* rec);
// Replaces the text *member by a copy of text (an empty text for none).
void prop_text_replace(char** member, const char* text);

// Rectangle of forms and items: top, left, height, width.
struct PROP_RECT {
  int32_t top;
  int32_t left;
  int32_t height;
  int32_t width;
};
struct PROP_SIZE {
  int32_t height;
  int32_t width;
};

// Contexts of the reference walks (refs/prop_fixups.h).
struct PROP_EXPR_FIXUP;
struct PROP_FLD_FIXUP;

class PROP_LIST {
 public:
  explicit PROP_LIST(int32_t type = MODEL_TYPE_NONE, bool is_default = false, int32_t mode = PROP_MODE_DEFAULT);
  ~PROP_LIST();
  PROP_LIST(const PROP_LIST&) = delete;
  PROP_LIST& operator=(const PROP_LIST&) = delete;

  // ---- the record ----
  int32_t ModelType() const { return type_; }
  int32_t Count() const { return count_; }
  PROP_ENTRY* Entry(int32_t slot) { return entries_ + slot; }
  const PROP_ENTRY* Entry(int32_t slot) const { return entries_ + slot; }
  PROP_LIST* AsPropList() { return this; }
  uint8_t Flags() const { return flags_; }
  uint16_t Mask() const { return mask_; }
  void SetMask(uint16_t mask) { mask_ = mask; }
  FLD_DEF* Owner() const { return owner_; }
  void SetOwner(FLD_DEF* owner) { owner_ = owner; }

  void SetFlag(uint8_t bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  void SetIsDialog(bool on) { SetFlag(PLF_DIALOG, on); }
  void SetIsDefault(bool on) { SetFlag(PLF_DEFAULT, on); }
  void SetIsModel(bool on) { SetFlag(PLF_MODEL, on); }
  void SetIsItem(bool on) { SetFlag(PLF_ITEM, on); }
  void SetMirrorsOwner(bool on) { SetFlag(PLF_MIRROR, on); }
  bool IsDialog() const { return flags_ & PLF_DIALOG; }
  bool IsDefault() const { return flags_ & PLF_DEFAULT; }
  bool IsModel() const { return flags_ & PLF_MODEL; }
  bool IsItem() const { return flags_ & PLF_ITEM; }
  bool MirrorsOwner() const { return flags_ & PLF_MIRROR; }

  // Re-creates the entries for a type: inheritable entries inherit unless
  // the list is a default list or mode is not 1000; a default list gets its
  // type's defaults, another mode the definition object's. keep_values
  // copies the old own entries whose ids the type carries.
  void SetModelType(int32_t type, bool keep_values, int32_t mode);
  // Releases every value, the entries and the marks; an empty list of type 0.
  void destroy();

  // ---- lookup ----
  bool PropExists(int32_t id) const { return model_has_prop(type_, id); }
  // The entry of id; with resolve an inherited entry's model value.
  PROP_ENTRY* PropById(int32_t id, bool resolve = false, int unused = 0);
  PROP_ENTRY* PropByIdFull(int32_t id, bool resolve, bool follow, bool test);
  PROP_ENTRY* EntryByIdx(int32_t slot, bool resolve);
  // The full lookup: resolve through the model list, follow the bound field
  // (the pair given, or an item's own PROP_TYPE_DATA), and in test mode
  // answer whether the property follows (the empty entry) or not (null).
  PROP_ENTRY* PropByIdx(int32_t slot, bool resolve, int32_t id, bool follow, const PROP_FLD_REF* pair,
                        bool test);
  // The entry is inherited or follows the bound field.
  bool IsInherited(int32_t id) const;

  // ---- inheritance ----
  // The list's PROP_TYPE_MODEL reference (its first entry), or null.
  OBJ_REF* ModelRef() const;
  // Stores a reference in PROP_TYPE_MODEL (nothing when the type lacks it).
  void SetModelRef(OBJ_REF* ref, bool take);
  // The list inherited values come from (field_mode false; never null), or
  // the bound field's own list (field_mode true; null when not found).
  // ref: the reference to use instead of the list's own.
  PROP_LIST* ModelList(bool field_mode, const OBJ_REF* ref = nullptr) const;
  // The list has an inheritance mask: not a dialog's, a control type that
  // carries PROP_TYPE_DATA.
  bool HasMask() const;
  // Model types 14..69, 78, 79 and 82.
  bool IsControlType() const;
  bool CanFollowField(int32_t id) const;
  // Sets or clears the id's group bit; unless mask_only the entry is made
  // own and cleared (on) or inherited (off).
  void SetFollow(int32_t id, bool on, bool mask_only);
  // The field property that currently supplies id, or 0.
  int32_t FieldSourceOf(int32_t id, const PROP_FLD_REF* pair, bool force) const;
  bool IsFieldFollowing(int32_t id);
  // Own entries whose value equals the inherited one become inherited;
  // returns the entry count.
  int32_t ReinheritEqual();
  // Gives entries own copies of the values they take from the model or the
  // field: mode 1 every inherited or following entry, mode 2 (display items
  // only) every following entry, mode 3 the given ids.
  void MakeOwn(int mode, const int32_t* ids, int32_t count);
  void OwnFromModel(int32_t slot);
  // Refreshes the owner record's member of id (mirrored ids only), from
  // entry as it stands, or from the resolved lookup without one.
  void SyncOwner(int32_t id, const PROP_ENTRY* entry);

  // ---- copy, compare, marks ----
  // This list becomes what unpacking source's packed form gives (built
  // entry by entry), with source's flags and mask.
  void CopyFrom(const PROP_LIST* source);
  // This list holds exactly what CopyFrom(source) would make of it (no
  // marks, no owner record). Values that only their packed form compares
  // (nested lists, triggers, links and the like) never count as the same.
  // A yes keeps the entry words of both lists: while this list and a source
  // still hold those words, a later call compares only the slots whose
  // values are pointers (the other slots' answer follows from the words).
  bool SameAsCopyOf(const PROP_LIST* source) const;
  // A list of type holding a copy of entry.
  void InitWithEntry(int32_t type, const PROP_ENTRY* entry);
  bool Equals(const PROP_LIST* other) const;
  void AllocMarks();
  void MarkSlot(int32_t id, bool value, bool expr);
  void MarkSlot4(int32_t id, bool on);
  int IsMarked(int32_t id) const;

  // ---- walks of the numbered references inside values ----
  int32_t ForEachOwn(int op, PROP_EXPR_FIXUP* ctx);
  int32_t ForEachOwnFieldRef(int op, PROP_FLD_FIXUP* ctx);

  // ---- object references ----
  int32_t RemapRefs(int32_t from_app, int32_t to_app, bool own_program, bool refs, bool triggers);
  void RefsToOwn(int tag, bool nested);
  void RefsToOwnKeepComp();
  // The list's own model reference into the main application's stored
  // numbering, while the application table holds an application other
  // than the main one; with the main one alone it is left as it is.
  void ModelRefToOwn();
  void ClearSourceTables(bool clear);
  void ClearSourceTable(bool clear);
  // The stored-to-run-time relocation of the list's component references
  // (the model reference and the reference-holding entries).
  void RelocateRefs(int32_t from_app, int32_t to_app, int32_t mode, bool sw1, bool sw2);

  // ---- packed form ----
  int32_t PackSize() const;
  // Writes PackSize() bytes at buffer (null writes nothing).
  void Pack(uint8_t* buffer) const;
  // Rebuilds the list from len bytes: the bytes read, 0 for a null buffer,
  // -1 for a damaged list (the list is then a fresh list of its last type).
  int32_t Unpack(const uint8_t* buffer, std::size_t len, int depth = 0);

  // ---- names and text ----
  int SetTypeByName();
  void PropDisplayText(const PROP_ENTRY* entry, char* buf, int32_t len, int32_t request_word,
                       int32_t request_value, bool no_marker);

  // ---- style words and placement ----
  int32_t FormStyle();
  int32_t CtrlStyle();
  int32_t CtrlStyleTk();
  int32_t CtrlStyleExtra();
  int32_t AlignStyle();
  int32_t TreeStyle();
  int32_t TreeRtlStyle();
  void GetRect(PROP_RECT* rect);
  void GetSize(PROP_SIZE* size);
  void SetRect(const PROP_RECT* rect);
  void SetSize(const PROP_SIZE* size);
  bool is_browser_form() const { return type_ == MODEL_FORM_BROWSER; }
  bool is_webonline_response() const { return type_ == MODEL_WEBONLINE_RESPONSE; }

  // ---- typed getters and setters ----
  int32_t GetMinBox();
  int32_t GetMaxBox();
  uint16_t GetHorizontalAlignment();
  uint16_t GetVerticalAlignment();
  bool IsModelInherited() const;
  uint16_t GetSliderStyle();
  int32_t GetHebrew();
  int32_t GetComboAsEditTk();
  int32_t GetDisplayField();
  void SetDisplayField(int32_t v);
  int32_t GetLinkField();
  void SetLinkField(int32_t v);
  int32_t GetIndex();
  void SetIndex(int32_t v);
  bool IsTextbaseModelInherited() const;
  COMP_REF* GetPrgtskNum();
  int32_t GetPrgtskNumExpr();
  bool IsPrgtskNumInherited() const;
  int32_t GetOleContainOcx();
  int32_t GetEditComboAsEditTk();
  bool IsFieldRangeCntInherited() const;
  int32_t GetPushAcceptActCharTk();
  int32_t GetSort();
  int32_t GetShowButtonsExpr();
  int32_t GetShowLinesExpr();
  int32_t GetSingleExpand();
  int32_t GetSingleExpandExpr();
  int32_t GetShowFullRowExpr();
  int32_t GetTrackSelection();
  int32_t GetTrackSelectionExpr();
  int32_t GetHebrewTemp();
  int32_t GetLinesAtRoot();
  int32_t GetLinesAtRootExpr();
  int32_t GetScroll();
  int32_t GetScrollExpr();

  // ---- typed accessors of the tables (forms/accessor_tables.h) ----
  LIST_READERS(PACC_DECL_READER)
  LIST_READERS_FOLLOW(PACC_DECL_READER)
  LIST_LENGTHS(PACC_DECL_LENGTH)
  LIST_WRITERS(PACC_DECL_WRITER)
  LIST_INHERITED(PACC_DECL_INHERITED)
  // PROP_TYPE_DEFAULT_VALUE: take stores the object as given, else a deep
  // copy; null frees the old value.
  void SetDefaultValue(void* value, bool take);

  // ---- model-type tests ----
  bool is_combo_box() const;
  bool is_radio() const;
  bool is_listbox() const;
  bool is_checkbox() const;
  bool is_tab() const;
  bool is_selection() const;
  bool is_slider() const;
  bool is_push_button() const;
  bool is_image() const;
  bool is_ole2() const;
  bool is_edit() const;
  bool IsRichEdit() const;
  bool is_line() const;
  // A static control (47, 36, 78, 29, 15) with PROP_TYPE_ENABLE_RICH set.
  bool is_rich_static();
  // An edit or rich edit with PROP_TYPE_MULTILINE set and bit 0x20 of the
  // item's control flags clear.
  bool is_multiline_ctrl(uint8_t ctrl_flags);
  // An edit with PROP_TYPE_MULTILINE set.
  bool is_multiline_plain_edit();
  bool IsGuiCtrl() const;
  bool IsGui1Ctrl() const;
  bool IsTextCtrl() const;
  bool IsHtmlCtrl() const;
  bool IsBrowserCtrl() const;
  bool IsActiveX() const;
  bool IsHtmlHotspot() const;
  bool IsHtmlHtml() const;
  bool IsHtmlStaticTable() const;
  bool IsHtmlSound() const;

 private:
  friend struct PROP_ENTRY;
  PROP_ENTRY* Resolve(int32_t slot, bool resolve, int32_t id, bool follow, const PROP_FLD_REF* pair, bool test,
                      int depth);
  void AdjustHebrewAlign(PROP_ENTRY* entry);
  void free_entries(PROP_ENTRY* entries, int32_t count, uint8_t* marks);
  // The slot as a fresh list of the type holds it (the entries zeroed).
  void fresh_entry(int32_t slot, bool may_inherit);
  // This list, emptied, becomes what unpacking source's packed form gives;
  // false when a value does not come back (the list is then as it was made).
  bool copy_entries(const PROP_LIST& source);
  bool same_entries_as_copy(const PROP_LIST& source) const;
  // The entry words of this list, then of its source, when SameAsCopyOf
  // last said yes; null before, after a no, and once the list is destroyed.
  struct COPY_WORDS;
  void forget_copy_words() const;

  int32_t type_ = MODEL_TYPE_NONE;
  uint16_t count_ = 0;
  PROP_ENTRY* entries_ = nullptr;
  uint8_t* marks_ = nullptr;   // one mark byte per entry, or null
  uint8_t flags_ = 0;
  uint16_t mask_ = 0;          // inheritance mask: groups that follow the bound field
  FLD_DEF* owner_ = nullptr;   // the record that mirrors the values
  mutable COPY_WORDS* copy_words_ = nullptr;
};

// Readers of a field's or model's own list: PROP_TYPE_MODEL,
// PROP_TYPE_ATTRIBUTE and PROP_TYPE_LENGTH resolved (null list: empty).
OBJ_REF* def_model_ref(PROP_LIST* list);
uint8_t def_attribute(PROP_LIST* list);
int32_t def_length(PROP_LIST* list);

// The inheritance mask bit of a property (0 for those that cannot follow).
uint16_t prop_follow_bit(int32_t id);
// 1 when the slot's entry is inherited, or can follow, has a field source
// and its bit is set; 0 for a slot outside the list.
int PropInheritedByIdx(const PROP_LIST* list, int32_t slot, int tag);
// Whether the slot's property is sent to browser clients.
int PropToClientByIdx(const PROP_LIST* list, int32_t slot, int tag);
// The type of a PROP_TYPE_MODEL number: 1000 type 0, 1001..1007 MODEL_FIELD.
int32_t model_number_type(int32_t number);
