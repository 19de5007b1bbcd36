// Forms (DSP) and their display items (DIT): the definition objects of one
// window layout, a task form or a built-in dialog of the constant file.
//
// A form owns its header record, its vector of items and its property list;
// an item owns its runtime record and its property list. All definition data
// lives in the lists; the records hold identities, parent links, counters and
// values cached for fast layout. The stored image of a form and its items is
// a packed little-endian byte sequence (write_image / read_image); a reader
// checks every count and length against the bytes it is given and refuses a
// damaged image.
//
// A form belongs to the thread of the context that owns it and takes no
// locks; the built-in dialogs are only read once the constant file is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/core/containers.h"
#include "props/forms/accessor_kinds.h"
#include "props/forms/accessor_tables.h"
#include "props/list/prop_list.h"

// Window control types of the runtime record.
enum : uint8_t { WCT_NONE = 0, WCT_PUSH_BUTTON = 2, WCT_TABLE = 8, WCT_COLUMN = 15, WCT_TREE = 18 };

// The runtime record of a display item: the fields the forms layer reads and
// writes (the screens keep the rest of their record themselves).
struct DIT_REC {
  PROP_RECT rect{};       // top, left, height, width
  char attribute = ' ';   // the item's attribute letter; blank for none
  int32_t id = 0;         // identity, unique within the form
  int32_t parent = 0;     // parent identity; 0 = none
  int32_t seq = 0;        // sequence number
  uint8_t flags = 0;      // the record's flag byte (stored in the image)
  uint8_t ctrl_type = 0;  // window control type (WCT_*)
  uint8_t pic_flags = 0;  // the edit controls' picture flags (pic_field_flags); not stored
};

// A placement an item had before a column resize moved it.
struct DIT_SAVED_RECT {
  PROP_RECT rect;
  int32_t id;
  DIT_SAVED_RECT(int32_t identity, const PROP_RECT& r) : rect(r), id(identity) {}
};

// The form's header record. A new header is all zeros.
struct DSP_HDR {
  int32_t hor_fac = 0;
  int32_t ver_fac = 0;
  int16_t uom = 0;
  PROP_RECT rect{};
  int32_t form_number = 0;  // number of the form within its task
  uint16_t form_class = 0;  // class number (0 none); window property 52
  int32_t seq = 0;          // last sequence number issued to an item
  int32_t last_id = 0;      // last identity issued; never issued twice
  int32_t spare = 0;
};

// The window control type of a control model type (push button, table,
// column, tree; WCT_NONE for the others).
uint8_t dit_window_ctrl_type(int32_t model_type);

class DSP;

class DIT {
 public:
  // An item of model type 0: a zeroed runtime record, a list of mode 1000
  // carrying the item flag, a cleared cache.
  DIT();
  ~DIT();
  DIT(const DIT&) = delete;
  DIT& operator=(const DIT&) = delete;

  DIT_REC* rec() { return rec_; }
  const DIT_REC* rec() const { return rec_; }
  PROP_LIST* props() { return props_; }
  const PROP_LIST* props() const { return props_; }
  int32_t ctrl() const { return ctrl_; }
  void set_ctrl(int32_t id) { ctrl_ = id; }
  const PROP_RECT& cached_rect() const { return rect_; }
  char cached_attribute() const { return attr_; }

  int32_t ctrl_id() const { return rec_ ? rec_->id : 0; }
  bool has_parent() const { return rec_ && rec_->parent != 0; }
  int32_t model_type() const { return props_ ? props_->ModelType() : MODEL_TYPE_NONE; }

  // Replaces this item by a deep copy of source (record, cache, list).
  void copy_from(const DIT& source);
  // Makes the item's layout-relevant inherited properties own and copies
  // rectangle, attribute and window control type from the list into the
  // record, then refreshes the cache.
  void fill_record();
  // Cache from the record (rectangle and attribute), control id 0; with no
  // record a blank attribute and a zero rectangle.
  void refresh_cache();
  // Takes a record and a list borrowed from another form's item (its own
  // are freed); the form must be marked shared.
  void attach(DIT_REC* rec, PROP_LIST* props) {
    delete rec_;
    delete props_;
    rec_ = rec;
    props_ = props;
  }
  // Detaches record and list without freeing them (shared forms).
  void detach() {
    rec_ = nullptr;
    props_ = nullptr;
  }

  // ---- typed accessors (accessor_tables.h) ----
  DIT_READERS(PACC_DECL_READER)
  DIT_READERS_FOLLOW(PACC_DECL_READER)
  DIT_LENGTHS(PACC_DECL_LENGTH)
  DIT_WRITERS(PACC_DECL_WRITER)
  DIT_INHERITED(PACC_DECL_INHERITED)
  // The placement object: take stores the pointer, else a copy; null frees
  // the old value.
  void set_placement(void* placement, bool take);
  // With true the HEBREW entry becomes inherited (its own value dropped),
  // with false own.
  void set_hebrew_inherited(bool inherit);

  // The placement rectangle (top, left, height, width) from the list.
  void get_rect(PROP_RECT* out) const;
  // Words of the PROP_TYPE_DATA value: level (null without one) and field.
  PROP_FLD_REF* data_level();
  int32_t data_field();
  // The field index of PROP_TYPE_NODE_ID (trees); 0 when absent.
  int32_t node_id_field();
  bool has_prop(int32_t id) const { return props_ && props_->PropExists(id); }
  uint8_t window_ctrl_type() const { return dit_window_ctrl_type(model_type()); }
  uint8_t layer();

  // ---- control kinds ----
  bool is_table() const;
  bool is_column() const;
  bool is_tree() const;
  bool is_combo_box() const;
  bool is_radio() const;
  bool is_listbox() const;
  bool is_checkbox() const;
  bool is_tab() const;
  bool is_selection() const;
  bool is_push_button() const;
  bool is_edit() const;
  bool is_rich_edit() const;
  bool is_line() const;
  bool is_rich_static();
  bool is_multiline_edit();
  bool is_multiline_plain_edit();
  bool is_gui1() const;
  bool is_browser() const;
  bool is_html_html() const;
  bool is_gui_ctrl() const;
  bool is_text_ctrl() const;
  bool is_html_ctrl() const;
  bool is_activex() const;
  bool is_html_static_table() const;
  bool is_html_static_row() const;
  bool is_html_static_cell() const;
  bool is_html_sound() const;
  // An edit, radio, tab, list box or combo box: a control that holds a value.
  bool is_value_ctrl() const;

  // ---- walks of the own entries (none without a list) ----
  int32_t for_each_own_prop(int op, PROP_EXPR_FIXUP* ctx);
  int32_t for_each_own_prop2(PROP_FLD_FIXUP* ctx, int op);

  // ---- tagged records (kind 49) ----
  // The tagged record exchange carries nothing: export writes nothing and
  // gives 0; import reads nothing, gives 0 and makes the adjustments of an
  // item read from a tagged record (flag byte 0, right-to-left off outside
  // Hebrew mode and the new toolkit, a rich static's 3-D style 4 made 3, a
  // tree's single expand off, a layer without a parent 0).
  int32_t export_tagged() const;
  int32_t import_tagged();
  // Adjustments after the item was converted from a stored control
  // definition: text-mode statics and lines take plain styles and widths,
  // an RTF text of a plain control becomes its plain text.
  void convert_fixups();

 private:
  friend class DSP;
  DIT_REC* rec_;
  int32_t ctrl_ = 0;
  PROP_RECT rect_{};
  char attr_ = ' ';
  PROP_LIST* props_;
};

// The process-wide keep-windows switch of form images (the task swap file
// turns it on while it saves tasks).
void dsp_keep_windows_set(bool on);
bool dsp_keep_windows();

// The result of reading a form image.
enum DSP_IMAGE_RESULT : int { DSP_IMAGE_OK = 0, DSP_IMAGE_SHORT = 1, DSP_IMAGE_BAD_LIST = 2, DSP_IMAGE_BAD_COUNT = 3 };

class DSP {
 public:
  // A form of model type 0.
  DSP();
  // An empty form, then copy_from(other, with_items).
  DSP(const DSP& other, bool with_items);
  ~DSP();
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  // Clears the layout cache, makes a new empty item vector, a zeroed header
  // and a new list of the model type.
  void init(int32_t model_type);
  // Header (all but the spare word), layout cache and list copied from other;
  // with items, the items too.
  void copy_from(const DSP& other, bool with_items);
  void copy_layout(const DSP& other, bool with_items);
  // This form holds exactly what DSP(other, with_items) would be: the same
  // header, layout cache, items and lists (PROP_LIST::SameAsCopyOf), no
  // saved placements, not shared.
  bool same_as_copy_of(const DSP& other, bool with_items) const;
  // Frees items, header and list (a shared form only detaches its items).
  void clear();

  DSP_HDR* header() { return hdr_; }
  const DSP_HDR* header() const { return hdr_; }
  PROP_LIST* props() { return props_; }
  const PROP_LIST* props() const { return props_; }
  VEC_TMPL<DIT>* items() { return items_; }
  int32_t dit_count() const { return items_ ? static_cast<int32_t>(items_->count()) : 0; }
  // Item at a 0-based position (throws VEC_TMPL<DIT>::ILLEGAL_BOUNDERY outside).
  DIT* item(int32_t index) { return items_->at(index); }
  bool shared() const { return shared_; }
  void set_shared(bool on) { shared_ = on; }
  int32_t window() const { return window_; }
  void set_window(int32_t w) { window_ = w; }

  // Layout cache.
  int32_t cached_hor_fac() const { return hor_fac_; }
  int32_t cached_ver_fac() const { return ver_fac_; }
  int16_t cached_uom() const { return uom_; }
  const PROP_RECT& cached_rect() const { return rect_; }
  int32_t title_height() const { return title_h_; }
  int32_t row_height() const { return row_h_; }
  DIT* table_dit() { return table_; }
  DIT* tree_dit() { return tree_; }
  int32_t saved_count() const { return saved_count_; }
  DIT_SAVED_RECT* saved_rect(int32_t i) { return i >= 0 && i < saved_count_ ? saved_[i] : nullptr; }
  // Appends a saved placement (the screens fill them at run time).
  void save_rect(int32_t identity, const PROP_RECT& rect);

  // ---- stored image ----
  int32_t image_size() const;
  // Writes image_size() bytes at cursor and advances it.
  void write_image(uint8_t*& cursor) const;
  // Reads a form from at most len bytes into this empty form and advances
  // cursor by the bytes read; a damaged image leaves the form empty. The
  // image holds the window words when keep_windows is set (without it, as
  // the process-wide switch dsp_keep_windows says).
  DSP_IMAGE_RESULT read_image(const uint8_t*& cursor, std::size_t len);
  DSP_IMAGE_RESULT read_image(const uint8_t*& cursor, std::size_t len, bool keep_windows);

  // ---- preparation and cache ----
  void prepare(bool with_items);
  void refresh_layout();
  void ready_items();
  // Gives back the data-file definitions the items' source tables hold;
  // an item for which borrowed answers true holds its field's, not its own,
  // and is passed over.
  void release_sources(const std::function<bool(DIT*)>& borrowed = {});
  int32_t visit_objects(int op, PROP_EXPR_FIXUP* ctx, bool with_items);

  // ---- navigation (positions 1-based, 0 = none) ----
  DIT* dit_by_id(int32_t identity, int32_t* position);
  int32_t dit_index(const DIT* item) const;
  DIT* find_table();
  DIT* find_tree();
  int dit_is_son(const DIT* item, const DIT* father);
  int dit_inside_father(DIT* item, DIT* father);
  int dit_in_title(DIT* item, DIT* father);
  DIT* column_at_layer(uint8_t layer);

  // ---- other operations ----
  void mirror();
  // The default push button (through *out; null when none); with
  // check_state its ENABLED and VISIBLE expressions must be true.
  void default_button(DIT** out, bool check_state);
  void apply_column_widths();
  void get_rect(PROP_RECT* out) const;
  void set_rect(const PROP_RECT& rect);
  // Sets the window properties of the form's kind on its window, opening
  // one when win is 0; returns the window id.
  int32_t apply_window_props(int32_t win);

  // ---- typed accessors (accessor_tables.h) ----
  DSP_READERS(PACC_DECL_READER)
  DSP_READERS_FOLLOW(PACC_DECL_READER)
  DSP_LENGTHS(PACC_DECL_LENGTH)
  DSP_WRITERS(PACC_DECL_WRITER)
  bool has_prop(int32_t id) const { return props_ && props_->PropExists(id); }
  bool is_browser_form() const { return props_ && props_->ModelType() == MODEL_FORM_BROWSER; }
  bool is_webonline_response() const { return props_ && props_->is_webonline_response(); }

 private:
  int placement_test(DIT* item, DIT* father, bool title);
  void free_saved();

  DSP_HDR* hdr_ = nullptr;
  bool shared_ = false;
  VEC_TMPL<DIT>* items_ = nullptr;
  int32_t window_ = 0;
  int32_t hor_fac_ = 0;
  int32_t ver_fac_ = 0;
  int16_t uom_ = 0;
  PROP_RECT rect_{};
  int32_t title_h_ = 0;
  int32_t row_h_ = 0;
  DIT* table_ = nullptr;
  DIT* tree_ = nullptr;
  DIT_SAVED_RECT** saved_ = nullptr;
  int32_t saved_count_ = 0;
  PROP_LIST* props_ = nullptr;
};
