// Forms and display items: lifetime and copying, the stored image, the
// preparation before display, the layout cache, navigation, right-to-left
// mirroring, the default button and the transfer of table column widths.
#include "props/forms/dsp.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/core/byte_codec.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "props/forms/forms_services.h"
#include "props/props_services.h"

namespace {

// Relaxed ordering is enough here because the flag guards no other data. image_size, write_image
// and the short read_image each load it anew, so it must not change between sizing a buffer and
// writing or reading the image.
std::atomic<bool> g_keep_windows{false};

// Linear search over a short literal list; an empty list gives false.
bool one_of(int32_t t, std::initializer_list<int32_t> types) {
  for (int32_t x : types)
    if (t == x) return true;
  return false;
}

// Shorthand for reading one word property straight from a list, for values that are looked up by
// id on a table, tree or other father item.
int32_t word_of(PROP_LIST* list, int32_t id) { return pacc_get<PACC::WORD>(list, id, false); }

// Fixed part of a form image and of an item image (without the window id).
constexpr std::size_t FORM_HEAD = 18;
// Three 32-bit words (id, seq, parent) and the flag byte make 13. The form's 18 are one 16-bit
// word and four 32-bit ones. Both constants must change together with the offsets in write_image
// and read_image, and with the item count check that divides by this size.
constexpr std::size_t ITEM_HEAD = 13;

}  // namespace

void dsp_keep_windows_set(bool on) { g_keep_windows.store(on, std::memory_order_relaxed); }
bool dsp_keep_windows() { return g_keep_windows.load(std::memory_order_relaxed); }

// Several model types fall onto one window type, so 16 and 61 both give WCT_TABLE, and a type not
// listed gives WCT_NONE. The is_table and is_column tests go through this mapping, so they work
// from the list alone, before the record has been filled.
uint8_t dit_window_ctrl_type(int32_t t) {
  if (one_of(t, {24, 54, 67})) return WCT_PUSH_BUTTON;
  if (one_of(t, {16, 30, 41, 61})) return WCT_TABLE;
  if (one_of(t, {17, 31, 42})) return WCT_COLUMN;
  if (t == MODEL_CTRL_GUI0_TREE) return WCT_TREE;
  return WCT_NONE;
}

// ---- DIT ----

DIT::DIT() : rec_(new DIT_REC), props_(new PROP_LIST(MODEL_TYPE_NONE, false, PROP_MODE_DEFAULT)) {
  props_->SetIsItem(true);
}

// Deleting null does nothing, so an item of a shared form must be detached first; otherwise the
// record and list it borrowed would be freed here while their owner still uses them.
DIT::~DIT() {
  delete rec_;
  delete props_;
}

// The self test comes first because the record and list are overwritten in place. A source without
// a record yields a default record, and an item that was detached gets a new record and list of
// its own before the copy.
void DIT::copy_from(const DIT& source) {
  if (&source == this) return;
  if (!rec_) rec_ = new DIT_REC;
  *rec_ = source.rec_ ? *source.rec_ : DIT_REC{};
  ctrl_ = source.ctrl_;
  rect_ = source.rect_;
  attr_ = source.attr_;
  if (!props_) props_ = new PROP_LIST;
  props_->CopyFrom(source.props_);
}

void DIT::fill_record() {
  if (!rec_ || !props_) return;
  static const int32_t layout[] = {PROP_TYPE_LEFT, PROP_TYPE_TOP, PROP_TYPE_WIDTH, PROP_TYPE_HEIGHT,
                                   PROP_TYPE_ATTRIBUTE};
  // The five properties are made own before they are read below, so the rectangle and attribute
  // put into the record come from entries this list holds itself.
  props_->MakeOwn(3, layout, static_cast<int32_t>(sizeof layout / sizeof layout[0]));
  props_->GetRect(&rec_->rect);
  const uint8_t a = props_->PropExists(PROP_TYPE_ATTRIBUTE) ? get_attribute() : 0;
  // An attribute of 0, or none at all, is stored as a blank, which is the record's mark for no
  // attribute.
  rec_->attribute = a ? static_cast<char>(a) : ' ';
  rec_->ctrl_type = window_ctrl_type();
  // Has to come last, since the cache is taken from the record just filled. It also sets the
  // control id to 0, so an id given earlier with set_ctrl is lost.
  refresh_cache();
}

void DIT::refresh_cache() {
  if (rec_) {
    rect_ = rec_->rect;
    attr_ = rec_->attribute;
  } else {
    rect_ = PROP_RECT{};
    attr_ = ' ';
  }
  ctrl_ = 0;
}

void DIT::set_placement(void* placement, bool take) {
  // Does nothing when the list lacks the property: the entry is not created, and with take set the
  // caller's pointer is then not handed over.
  if (has_prop(PROP_TYPE_PLACEMENT)) props_->PropById(PROP_TYPE_PLACEMENT, false)->SetObj(placement, take, props_);
}

void DIT::set_hebrew_inherited(bool inherit) {
  if (has_prop(PROP_TYPE_HEBREW)) props_->PropById(PROP_TYPE_HEBREW, false)->SetInherited(inherit, props_);
}

void DIT::get_rect(PROP_RECT* out) const {
  if (props_) props_->GetRect(out);
  else *out = PROP_RECT{};
}

PROP_FLD_REF* DIT::data_level() { return has_prop(PROP_TYPE_DATA) ? props_->data_value() : nullptr; }
// Gives 0 both for a missing value and for a stored field of 0; callers that must tell them apart
// test data_level for null.
int32_t DIT::data_field() {
  const PROP_FLD_REF* r = data_level();
  return r ? r->field : 0;
}
int32_t DIT::node_id_field() {
  const PROP_FLD_REF* r =
      has_prop(PROP_TYPE_NODE_ID) ? pacc_get<PACC::PAIR>(props_, PROP_TYPE_NODE_ID, false) : nullptr;
  return r ? r->field : 0;
}
uint8_t DIT::layer() { return pacc_get<PACC::BYTE>(props_, PROP_TYPE_LAYER, false); }

bool DIT::is_table() const { return dit_window_ctrl_type(model_type()) == WCT_TABLE; }
bool DIT::is_column() const { return dit_window_ctrl_type(model_type()) == WCT_COLUMN; }
bool DIT::is_tree() const { return model_type() == MODEL_CTRL_GUI0_TREE; }
bool DIT::is_combo_box() const { return props_ && props_->is_combo_box(); }
bool DIT::is_radio() const { return props_ && props_->is_radio(); }
bool DIT::is_listbox() const { return props_ && props_->is_listbox(); }
bool DIT::is_checkbox() const { return props_ && props_->is_checkbox(); }
bool DIT::is_tab() const { return props_ && props_->is_tab(); }
bool DIT::is_selection() const { return props_ && props_->is_selection(); }
bool DIT::is_push_button() const { return props_ && props_->is_push_button(); }
bool DIT::is_edit() const { return props_ && props_->is_edit(); }
bool DIT::is_rich_edit() const { return props_ && props_->IsRichEdit(); }
bool DIT::is_line() const { return props_ && props_->is_line(); }
bool DIT::is_rich_static() { return props_ && props_->is_rich_static(); }
// This kind also depends on the record's flag byte, which is taken as 0 when the item has no
// record.
bool DIT::is_multiline_edit() { return props_ && props_->is_multiline_ctrl(rec_ ? rec_->flags : 0); }
bool DIT::is_multiline_plain_edit() { return props_ && props_->is_multiline_plain_edit(); }
bool DIT::is_gui1() const { return props_ && props_->IsGui1Ctrl(); }
bool DIT::is_browser() const { return props_ && props_->IsBrowserCtrl(); }
bool DIT::is_html_html() const { return props_ && props_->IsHtmlHtml(); }
bool DIT::is_gui_ctrl() const { return props_ && props_->IsGuiCtrl(); }
bool DIT::is_text_ctrl() const { return props_ && props_->IsTextCtrl(); }
bool DIT::is_html_ctrl() const { return props_ && props_->IsHtmlCtrl(); }
bool DIT::is_activex() const { return props_ && props_->IsActiveX(); }
bool DIT::is_html_static_table() const { return props_ && props_->IsHtmlStaticTable(); }
bool DIT::is_html_static_row() const { return model_type() == MODEL_CTRL_HTML_STATIC_ROW; }
bool DIT::is_html_static_cell() const { return model_type() == MODEL_CTRL_HTML_STATIC_CELL; }
bool DIT::is_html_sound() const { return props_ && props_->IsHtmlSound(); }

// ---- DSP: lifetime ----

DSP::DSP() { init(MODEL_TYPE_NONE); }

// The other members start from their defaults in the class, so copy_from finds no header and no
// list and makes both new.
DSP::DSP(const DSP& other, bool with_items) {
  items_ = new VEC_TMPL<DIT>;
  copy_from(other, with_items);
}

// clear leaves the saved placements alone, so they are freed separately.
DSP::~DSP() {
  clear();
  free_saved();
}

// Also used to reset a form already in use: everything owned is freed before the new parts are
// made. In the constructor the same calls meet only null pointers and a zero count.
void DSP::init(int32_t model_type) {
  clear();
  free_saved();
  shared_ = false;
  window_ = hor_fac_ = ver_fac_ = 0;
  uom_ = 0;
  rect_ = PROP_RECT{};
  title_h_ = row_h_ = 0;
  table_ = tree_ = nullptr;
  items_ = new VEC_TMPL<DIT>;
  hdr_ = new DSP_HDR;
  props_ = new PROP_LIST(model_type, false, PROP_MODE_DEFAULT);
}

void DSP::free_saved() {
  for (int32_t i = 0; i < saved_count_; ++i) delete saved_[i];
  delete[] saved_;
  saved_ = nullptr;
  saved_count_ = 0;
}

// The array grows by exactly one slot per call; the existing placements keep their addresses,
// because only the pointers move. Nothing checks for an identity saved before, so a second call
// with the same one adds another entry.
void DSP::save_rect(int32_t identity, const PROP_RECT& rect) {
  DIT_SAVED_RECT** grown = new DIT_SAVED_RECT*[static_cast<std::size_t>(saved_count_) + 1];
  for (int32_t i = 0; i < saved_count_; ++i) grown[i] = saved_[i];
  grown[saved_count_] = new DIT_SAVED_RECT(identity, rect);
  delete[] saved_;
  saved_ = grown;
  ++saved_count_;
}

void DSP::clear() {
  if (shared_) {
    // A shared form borrows the records and lists of its items as well as its own header and list.
    // Detaching the items and nulling the two pointers keeps the deletes below from freeing what
    // belongs to another form; only the item vector is this form's own.
    for (int32_t i = 0; i < dit_count(); ++i) items_->at(i)->detach();
    shared_ = false;
    hdr_ = nullptr;
    props_ = nullptr;
  }
  delete items_;
  delete hdr_;
  delete props_;
  items_ = nullptr;
  hdr_ = nullptr;
  props_ = nullptr;
  // Both pointed into the vector just deleted.
  table_ = tree_ = nullptr;
}

void DSP::copy_from(const DSP& other, bool with_items) {
  if (&other == this) return;
  const DSP_HDR source = other.hdr_ ? *other.hdr_ : DSP_HDR{};
  if (!hdr_) hdr_ = new DSP_HDR;
  *hdr_ = source;
  // The spare word is left out of the copy on purpose; same_as_copy_of expects it to be 0 as well.
  hdr_->spare = 0;
  copy_layout(other, with_items);
  if (!props_) props_ = new PROP_LIST;
  props_->CopyFrom(other.props_);
}

void DSP::copy_layout(const DSP& other, bool with_items) {
  if (&other == this) return;
  window_ = other.window_;
  hor_fac_ = other.hor_fac_;
  ver_fac_ = other.ver_fac_;
  uom_ = other.uom_;
  rect_ = other.rect_;
  title_h_ = other.title_h_;
  row_h_ = other.row_h_;
  // These pointers, and the saved placements, refer to items about to be replaced. The new
  // pointers are found again from the copied items and never taken from other, whose pointers lead
  // into its own vector.
  table_ = tree_ = nullptr;
  free_saved();
  if (shared_) {
    for (int32_t i = 0; i < dit_count(); ++i) items_->at(i)->detach();
    shared_ = false;
  }
  delete items_;
  items_ = new VEC_TMPL<DIT>;
  if (!with_items || other.dit_count() == 0) return;
  const uint32_t n = static_cast<uint32_t>(other.dit_count());
  // Makes n fresh items in one step; each already has a record and list from its constructor,
  // which copy_from then fills.
  items_->splice(0, 0, n);
  for (uint32_t i = 0; i < n; ++i) {
    DIT* d = items_->at(i);
    d->copy_from(*other.items_->at(i));
    // Recognised by the copied record's type rather than by model type, so a form whose records
    // were never filled gets no table or tree here. With several tables the last one stays,
    // whereas find_table returns the first.
    if (d->rec_ && d->rec_->ctrl_type == WCT_TABLE) table_ = d;
    if (d->rec_ && d->rec_->ctrl_type == WCT_TREE) tree_ = d;
  }
}

bool DSP::same_as_copy_of(const DSP& other, bool with_items) const {
  // What copy_from and copy_layout make of a form, part by part.
  if (&other == this || shared_ || saved_count_ != 0 || !hdr_ || !items_) return false;
  DSP_HDR want = other.hdr_ ? *other.hdr_ : DSP_HDR{};
  want.spare = 0;
  const DSP_HDR& h = *hdr_;
  if (h.hor_fac != want.hor_fac || h.ver_fac != want.ver_fac || h.uom != want.uom ||
      std::memcmp(&h.rect, &want.rect, sizeof h.rect) != 0 || h.form_number != want.form_number ||
      h.form_class != want.form_class || h.seq != want.seq || h.last_id != want.last_id || h.spare != 0)
    return false;
  if (window_ != other.window_ || hor_fac_ != other.hor_fac_ || ver_fac_ != other.ver_fac_ || uom_ != other.uom_ ||
      std::memcmp(&rect_, &other.rect_, sizeof rect_) != 0 || title_h_ != other.title_h_ || row_h_ != other.row_h_)
    return false;
  const int32_t n = with_items ? other.dit_count() : 0;
  if (dit_count() != n) return false;
  // Found by the same rule as in copy_layout, the last of each type by record, so that the
  // pointers of a true copy compare equal. Any change to that rule must be made in both places.
  const DIT* table = nullptr;
  const DIT* tree = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const DIT& d = *items_->at(static_cast<uint32_t>(i));
    const DIT& o = *other.items_->at(static_cast<uint32_t>(i));
    // An item of other without a record is compared as a default record, since that is what
    // DIT::copy_from would have produced.
    const DIT_REC want_rec = o.rec_ ? *o.rec_ : DIT_REC{};
    if (!d.rec_ || !d.props_) return false;
    const DIT_REC& r = *d.rec_;
    if (std::memcmp(&r.rect, &want_rec.rect, sizeof r.rect) != 0 || r.attribute != want_rec.attribute ||
        r.id != want_rec.id || r.parent != want_rec.parent || r.seq != want_rec.seq || r.flags != want_rec.flags ||
        r.ctrl_type != want_rec.ctrl_type || r.pic_flags != want_rec.pic_flags)
      return false;
    if (d.ctrl_ != o.ctrl_ || std::memcmp(&d.rect_, &o.rect_, sizeof d.rect_) != 0 || d.attr_ != o.attr_) return false;
    if (!d.props_->SameAsCopyOf(o.props_)) return false;
    if (r.ctrl_type == WCT_TABLE) table = &d;
    if (r.ctrl_type == WCT_TREE) tree = &d;
  }
  if (table_ != table || tree_ != tree) return false;
  return props_ && props_->SameAsCopyOf(other.props_);
}

// ---- stored image ----

int32_t DSP::image_size() const {
  // Four bytes more for the form and for each item when the switch is on. A form with two items
  // thus takes 18 + 2 * 13 = 44 bytes without it and 56 with it, each plus the packed lists.
  const bool keep = dsp_keep_windows();
  int64_t size = static_cast<int64_t>(FORM_HEAD) + (keep ? 4 : 0) + (props_ ? props_->PackSize() : 0);
  for (int32_t i = 0; i < dit_count(); ++i) {
    const DIT* d = items_->at(i);
    size += static_cast<int64_t>(ITEM_HEAD) + (keep ? 4 : 0) + (d->props_ ? d->props_->PackSize() : 0);
  }
  return static_cast<int32_t>(size);
}

// Nothing here checks the room at cursor: the caller provides image_size() bytes, taken with the
// same switch setting and the form unchanged in between. A missing header or record is written as
// its defaults.
void DSP::write_image(uint8_t*& cursor) const {
  const bool keep = dsp_keep_windows();
  const DSP_HDR h = hdr_ ? *hdr_ : DSP_HDR{};
  uint8_t* p = cursor;
  // Offsets within the fixed part are class 0, number 2, seq 6, last id 10 and item count 14.
  // Factors, unit and rectangle are not written from the header, as prepare derives them from the
  // property list.
  bytes::put_le16(p, h.form_class);
  bytes::put_le32(p + 2, static_cast<uint32_t>(h.form_number));
  bytes::put_le32(p + 6, static_cast<uint32_t>(h.seq));
  bytes::put_le32(p + 10, static_cast<uint32_t>(h.last_id));
  bytes::put_le32(p + 14, static_cast<uint32_t>(dit_count()));
  p += FORM_HEAD;
  if (keep) {
    bytes::put_le32(p, static_cast<uint32_t>(window_));
    p += 4;
  }
  if (props_) {
    props_->Pack(p);
    p += props_->PackSize();
  }
  for (int32_t i = 0; i < dit_count(); ++i) {
    const DIT* d = items_->at(i);
    const DIT_REC r = d->rec_ ? *d->rec_ : DIT_REC{};
    bytes::put_le32(p, static_cast<uint32_t>(r.id));
    bytes::put_le32(p + 4, static_cast<uint32_t>(r.seq));
    bytes::put_le32(p + 8, static_cast<uint32_t>(r.parent));
    p[12] = r.flags;
    p += ITEM_HEAD;
    if (keep) {
      bytes::put_le32(p, static_cast<uint32_t>(d->ctrl_));
      p += 4;
    }
    if (d->props_) {
      d->props_->Pack(p);
      p += d->props_->PackSize();
    }
  }
  cursor = p;
}

namespace {

// Coordinates of a form beyond this are taken for damage: read ones are
// clamped to it, so that mirroring and placement stay within 32 bits.
constexpr int32_t COORD_MAX = 1 << 28;

// COORD_MAX is 268435456, so a stored left of 2000000000 becomes 268435456 while ordinary values
// pass unchanged.
int32_t coord_clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -COORD_MAX, COORD_MAX)); }
// A computed coordinate within 32 bits.
int32_t coord_sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The list's own placement words clamped.
void coords_clamp(PROP_LIST* list) {
  if (!list) return;
  for (const int32_t id : {PROP_TYPE_LEFT, PROP_TYPE_TOP, PROP_TYPE_WIDTH, PROP_TYPE_HEIGHT}) {
    if (!list->PropExists(id)) continue;
    PROP_ENTRY* e = list->PropById(id, false);
    // Inherited values are left as they are; setting one would turn a value from the model into
    // one of the list's own.
    if (!e || e->IsInherited()) continue;
    const int32_t v = static_cast<int32_t>(e->GetWord());
    // Written only when it changes, so an undamaged list is not touched.
    if (v != coord_clamp(v)) e->SetInt(coord_clamp(v), list);
  }
}

}  // namespace

DSP_IMAGE_RESULT DSP::read_image(const uint8_t*& cursor, std::size_t len) {
  return read_image(cursor, len, dsp_keep_windows());
}

// The explicit keep is for an image whose format is known to the caller whatever the switch says
// now. A wrong value shifts every later read by four bytes, since the image itself does not record
// which form it has.
DSP_IMAGE_RESULT DSP::read_image(const uint8_t*& cursor, std::size_t len, bool keep) {
  const std::size_t window_bytes = keep ? 4 : 0;
  if (!hdr_) hdr_ = new DSP_HDR;
  if (!props_) props_ = new PROP_LIST;
  if (!items_) items_ = new VEC_TMPL<DIT>;
  if (items_->count() != 0) items_->splice(0, items_->count(), 0);
  table_ = tree_ = nullptr;

  const uint8_t* p = cursor;
  const uint8_t* const end = cursor + len;
  auto left = [&] { return static_cast<std::size_t>(end - p); };
  // Every failure goes through here, so no half-read form remains. The caller's cursor is still
  // where it was, because it is advanced only after the last item.
  auto fail = [&](DSP_IMAGE_RESULT why) {
    if (items_->count() != 0) items_->splice(0, items_->count(), 0);
    *hdr_ = DSP_HDR{};
    props_->destroy();
    window_ = 0;
    return why;
  };
  if (!cursor || left() < FORM_HEAD + window_bytes) return fail(DSP_IMAGE_SHORT);
  hdr_->form_class = bytes::get_le16(p);
  hdr_->form_number = bytes::get_le32s(p + 2);
  hdr_->seq = bytes::get_le32s(p + 6);
  hdr_->last_id = bytes::get_le32s(p + 10);
  const uint32_t n = bytes::get_le32(p + 14);
  p += FORM_HEAD;
  if (keep) {
    window_ = bytes::get_le32s(p);
    p += 4;
  }
  const int32_t used = props_->Unpack(p, left());
  // The length reported by Unpack is checked before p moves; past the end, the unsigned result of
  // left() would wrap to a huge number and defeat the later checks.
  if (used <= 0 || static_cast<std::size_t>(used) > left()) return fail(DSP_IMAGE_BAD_LIST);
  p += used;
  coords_clamp(props_);
  // Every item takes at least its fixed part and a list of a few bytes.
  if (n > left() / (ITEM_HEAD + window_bytes + 1)) return fail(DSP_IMAGE_BAD_COUNT);
  if (n != 0) items_->splice(0, 0, n);
  for (uint32_t i = 0; i < n; ++i) {
    DIT* d = items_->at(i);
    if (left() < ITEM_HEAD + window_bytes) return fail(DSP_IMAGE_SHORT);
    d->rec_->id = bytes::get_le32s(p);
    d->rec_->seq = bytes::get_le32s(p + 4);
    d->rec_->parent = bytes::get_le32s(p + 8);
    d->rec_->flags = p[12];
    p += ITEM_HEAD;
    if (keep) {
      d->ctrl_ = bytes::get_le32s(p);
      p += 4;
    }
    const int32_t item_used = d->props_->Unpack(p, left());
    if (item_used <= 0 || static_cast<std::size_t>(item_used) > left()) return fail(DSP_IMAGE_BAD_LIST);
    p += item_used;
    coords_clamp(d->props_);
    d->props_->SetIsItem(true);
    // The type is not in the image. It follows from the model type, which is known only once the
    // list has been unpacked.
    d->rec_->ctrl_type = d->window_ctrl_type();
  }
  cursor = p;
  return DSP_IMAGE_OK;
}

// ---- preparation and cache ----

void DSP::prepare(bool with_items) {
  if (!props_) return;
  static const int32_t layout[] = {PROP_TYPE_VER_FAC, PROP_TYPE_HOR_FAC, PROP_TYPE_UOM,   PROP_TYPE_LEFT,
                                   PROP_TYPE_TOP,     PROP_TYPE_WIDTH,   PROP_TYPE_HEIGHT};
  // Made own first, so that the header values below are read from the form's own entries. Then the
  // header is filled, and last the layout cache, which copies from the header.
  props_->MakeOwn(3, layout, static_cast<int32_t>(sizeof layout / sizeof layout[0]));
  if (!hdr_) hdr_ = new DSP_HDR;
  hdr_->hor_fac = get_hor_fac();
  hdr_->ver_fac = get_ver_fac();
  hdr_->uom = static_cast<int16_t>(props_->GetUom());
  props_->GetRect(&hdr_->rect);
  if (with_items)
    for (int32_t i = 0; i < dit_count(); ++i) items_->at(i)->fill_record();
  refresh_layout();
}

void DSP::refresh_layout() {
  // The window id is dropped along with the measures, even one that read_image has just restored;
  // a caller that needs it sets it again afterwards.
  window_ = 0;
  title_h_ = row_h_ = 0;
  table_ = tree_ = nullptr;
  free_saved();
  if (hdr_) {
    hor_fac_ = hdr_->hor_fac;
    ver_fac_ = hdr_->ver_fac;
    uom_ = hdr_->uom;
    rect_ = hdr_->rect;
  }
  table_ = find_table();
  // A tree is looked for only when there is no table, so after this call at most one of the two is
  // set and the title and row heights belong to that one.
  if (!table_) tree_ = find_tree();
  if (DIT* src = table_ ? table_ : tree_) {
    title_h_ = word_of(src->props_, PROP_TYPE_TITLE_HEIGHT);
    row_h_ = word_of(src->props_, PROP_TYPE_ROW_HEIGHT);
  }
}

void DSP::ready_items() {
  refresh_layout();
  // The items of a dialog keep their caches untouched; placement_test likewise reads a dialog's
  // rectangles from the lists.
  if (props_ && props_->IsDialog()) return;
  for (int32_t i = 0; i < dit_count(); ++i) items_->at(i)->refresh_cache();
}

// Nothing marks a reference as given back, so a second call would release the same definitions
// again.
void DSP::release_sources(const std::function<bool(DIT*)>& borrowed) {
  const FORMS_SERVICES& s = forms_services();
  for (int32_t i = 0; i < dit_count(); ++i) {
    DIT* d = items_->at(i);
    if (!d->has_prop(PROP_TYPE_SOURCE_TABLE)) continue;
    const COMP_REF* ref = d->source_table();
    if (!ref || ref->obj == 0) continue;
    if (borrowed && borrowed(d)) continue;
    s.source_release(ref);
  }
}

int32_t DSP::visit_objects(int op, PROP_EXPR_FIXUP* ctx, bool with_items) {
  int32_t n = props_ ? props_->ForEachOwn(op, ctx) : 0;
  if (with_items)
    for (int32_t i = 0; i < dit_count(); ++i)
      n += items_->at(i)->for_each_own_prop(op, ctx);
  return n;
}

// ---- navigation ----

DIT* DSP::dit_by_id(int32_t identity, int32_t* position) {
  // With duplicate identities the first item in the vector wins.
  for (int32_t i = 0; i < dit_count(); ++i)
    if (items_->at(i)->ctrl_id() == identity) {
      if (position) *position = i + 1;
      return items_->at(i);
    }
  if (position) *position = 0;
  return nullptr;
}

// Compares identities, not addresses, so an item of another copy of the form finds its counterpart
// here. The result is 1-based: the item at index 0 gives 1.
int32_t DSP::dit_index(const DIT* item) const {
  if (!item) return 0;
  for (int32_t i = 0; i < dit_count(); ++i)
    if (items_->at(i)->ctrl_id() == item->ctrl_id()) return i + 1;
  return 0;
}

DIT* DSP::find_table() {
  for (int32_t i = 0; i < dit_count(); ++i)
    if (items_->at(i)->is_table()) return items_->at(i);
  return nullptr;
}

DIT* DSP::find_tree() {
  for (int32_t i = 0; i < dit_count(); ++i)
    if (items_->at(i)->is_tree()) return items_->at(i);
  return nullptr;
}

// Without a father the cached table is meant, so the cache must be set; with no table either, the
// answer is 0.
int DSP::dit_is_son(const DIT* item, const DIT* father) {
  if (!father) father = table_;
  if (!item || !father || !item->rec_ || !father->rec_) return 0;
  return item->rec_->parent == father->rec_->id ? 1 : 0;
}

int DSP::placement_test(DIT* item, DIT* father, bool title) {
  if (!father) father = table_;
  if (!dit_is_son(item, father) || item->is_column()) return 0;
  PROP_RECT it, fa;
  int64_t t;
  // A dialog is measured from the property lists, any other form from the cached rectangles, which
  // must have been refreshed before.
  if (props_ && props_->IsDialog()) {
    item->get_rect(&it);
    father->get_rect(&fa);
    t = word_of(father->props_, PROP_TYPE_TITLE_HEIGHT);
  } else {
    it = item->rect_;
    fa = father->rect_;
    t = title_h_;
  }
  // Widened to 64 bits so that adding a width or height to a large coordinate cannot overflow.
  const int64_t top = fa.top, left = fa.left;
  const bool in_left = left <= it.left && it.left <= left + fa.width;
  // Only the item's top left corner counts, and both limits are inclusive. For a father at top 10
  // with height 100 and title height 20, the title spans 10 to 30 and the body 30 to 110, so an
  // item at 30 passes both tests.
  const bool in_top = title ? (top <= it.top && it.top <= top + t) : (top + t <= it.top && it.top <= top + fa.height);
  return in_left && in_top ? 1 : 0;
}

int DSP::dit_inside_father(DIT* item, DIT* father) { return placement_test(item, father, false); }
int DSP::dit_in_title(DIT* item, DIT* father) { return placement_test(item, father, true); }

DIT* DSP::column_at_layer(uint8_t layer) {
  for (int32_t i = 0; i < dit_count(); ++i) {
    DIT* d = items_->at(i);
    if (d->is_column() && d->layer() == layer) return d;
  }
  return nullptr;
}

// ---- other operations ----

void DSP::mirror() {
  // Taken from the cached table, so the layout must have been refreshed; without one there are no
  // sons and only positions change.
  const int32_t k = table_ ? pacc_get<PACC::BYTE>(table_->props_, PROP_TYPE_COLUMNS, false) : 0;
  const int32_t form_width = get_width();
  const bool hebrew = local_language_letter() == 'H';
  int32_t m = 0;
  for (int32_t i = 0; i < dit_count(); ++i) {
    DIT* d = items_->at(i);
    const bool son = dit_is_son(d, nullptr) != 0;
    // Reverses the column order: with 5 columns layer 2 becomes 4 and layer 3 stays. Columns and
    // the controls in them get the same formula, so a control remains with its column.
    if (son) d->set_layer(static_cast<uint8_t>(k - d->layer() + 1));
    if (d->is_column()) continue;
    const int32_t w = d->is_activex() ? 0 : d->get_width();
    // In a form 400 wide, an item at 50 with width 100 moves to 250, keeping its distance from the
    // opposite edge. One at 380 with width 60 would land at -40.
    const int32_t left = coord_sat(static_cast<int64_t>(form_width) - d->get_left() - w);
    d->set_left(left);
    if (left < m) m = left;
    if (table_ && son && hebrew) table_->set_hebrew_inherited(true);
  }
  // m is the smallest negative left, or 0. With -40 every item except the columns moves right by
  // 40, so the leftmost ends at 0 and the distances between them stay.
  if (m < 0)
    for (int32_t i = 0; i < dit_count(); ++i) {
      DIT* d = items_->at(i);
      if (!d->is_column()) d->set_left(coord_sat(static_cast<int64_t>(d->get_left()) - m));
    }
}

void DSP::default_button(DIT** out, bool check_state) {
  *out = nullptr;
  if (!has_prop(PROP_TYPE_DEFAULT_BUTTON)) return;
  const char* wanted = pacc_get<PACC::TEXT>(props_, PROP_TYPE_DEFAULT_BUTTON, false);
  if (!wanted || !*wanted) return;
  const PROPS_SERVICES& s = props_services();
  // An entry without an expression number counts as true; only an expression that evaluates to 0
  // rules the button out.
  auto state_true = [&](DIT* d, int32_t id) {
    PROP_ENTRY* e = d->props_->PropById(id, true);
    const int32_t expr = e->GetAux();
    if (expr == 0) return true;
    return s.eval_logical(expr, 1) != 0;
  };
  for (int32_t i = 0; i < dit_count(); ++i) {
    DIT* d = items_->at(i);
    // Relies on the record's type, which prepare and read_image set; a button whose record was not
    // filled is passed over.
    if (!d->rec_ || d->rec_->ctrl_type != WCT_PUSH_BUTTON) continue;
    const char* name = d->get_name();
    if (!text_same_nocase(name ? name : "", wanted)) continue;
    // A button that fails does not end the search, so a later one with the same name can still be
    // chosen.
    if (check_state && (!state_true(d, PROP_TYPE_ENABLED) || !state_true(d, PROP_TYPE_VISIBLE))) continue;
    *out = d;
    return;
  }
}

void DSP::apply_column_widths() {
  const FORMS_WINDOW_SERVICES& s = forms_window_services();
  if (!table_ || !s.win_ctrl_prop_get) return;
  WIN_CTRL_PROP pending{199, 0, 0, 0};
  s.win_ctrl_prop_get(window_, table_->ctrl_, 1, &pending);
  // A zero here means nothing is pending, and the loop over the columns is skipped.
  if (pending.value == 0) return;
  const int32_t columns = pacc_get<PACC::BYTE>(table_->props_, PROP_TYPE_COLUMNS, false);
  for (int32_t i = 1; i <= columns; ++i) {
    WIN_CTRL_PROP read[2] = {{178, i, 0, 0}, {162, i, 0, 0}};
    s.win_ctrl_prop_get(window_, table_->ctrl_, 2, read);
    // Both values of a column are fetched in one call. When the first is 0 the column is left
    // alone; otherwise the second is written back under 161 and 178 is set to 0, the value that
    // makes this loop skip a column.
    if (read[0].value == 0) continue;
    const WIN_CTRL_PROP set[2] = {{161, i, read[1].value, 0}, {178, i, 0, 0}};
    if (s.win_ctrl_prop_set) s.win_ctrl_prop_set(window_, table_->ctrl_, 2, set);
  }
}

void DSP::get_rect(PROP_RECT* out) const {
  if (props_) props_->GetRect(out);
  else *out = PROP_RECT{};
}

void DSP::set_rect(const PROP_RECT& rect) {
  if (props_) props_->SetRect(&rect);
}
