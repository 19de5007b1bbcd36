// Style words and placement from the properties of a list. Every value is
// read through the lookup with inheritance and the bound field.
#include "props/style/prop_style.h"

#include <atomic>

#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"

int32_t align_h_style(int32_t choice) {
  switch (choice) {
    case 1: return 0x1;
    case 2: return 0x4;
    case 3: return 0x2;
    default: return 0;
  }
}

int32_t align_v_style(int32_t choice) {
  switch (choice) {
    case 1: return 0x8;
    case 2: return 0x10;
    case 3: return 0x20;
    default: return 0;
  }
}

int32_t tab_side_style(int32_t choice) {
  switch (choice) {
    case 1: return 0x100;
    case 2: return 0x800;
    case 3: return 0x200;
    case 4: return 0x400;
    default: return 0;
  }
}

int32_t follow_text_style(int32_t choice) { return choice >= 1 && choice <= 5 ? 0x8 << (choice - 1) : 0; }

namespace {

// The value word of the slot, resolved and followed.
uint32_t slot_value(PROP_LIST* list, int32_t slot) {
  return list->PropByIdx(slot, true, list->Entry(slot)->Id(), true, nullptr, false)->GetWord();
}

uint32_t id_value(PROP_LIST* list, int32_t id) {
  return list->PropExists(id) ? list->PropByIdFull(id, true, true, false)->GetWord() : 0;
}

}  // namespace

int32_t PROP_LIST::FormStyle() {
  uint32_t w = 0;
  for (int32_t s = 0; s < count_; ++s) {
    const int32_t id = entries_[s].Id();
    switch (id) {
      case PROP_TYPE_TITLE_BAR:
      case PROP_TYPE_SYSTEM_MENU:
      case PROP_TYPE_MINBOX:
      case PROP_TYPE_MAXBOX:
      case PROP_TYPE_CHILD_WIN:
      case PROP_TYPE_BORDER_STYLE:
        break;
      default:
        continue;
    }
    const uint32_t v = slot_value(this, s);
    switch (id) {
      case PROP_TYPE_TITLE_BAR: if (v) w |= 0x1; break;
      case PROP_TYPE_SYSTEM_MENU: if (v) w |= 0x100; break;
      case PROP_TYPE_MINBOX: if (v) w |= 0x200; break;
      case PROP_TYPE_MAXBOX: if (v) w |= 0x400; break;
      case PROP_TYPE_CHILD_WIN: if (v) w |= 0x8000; break;
      case PROP_TYPE_BORDER_STYLE:
        if ((v & 0xFFFF) == 1) w |= 0x20;
        if ((v & 0xFFFF) == 2) w |= 0x40;
        break;
      default: break;
    }
  }
  switch (type_) {
    case MODEL_FORM_TEXT: w |= 0x2000000; break;
    case MODEL_FORM_HTML: w |= 0x40000000; break;
    case MODEL_FORM_BROWSER: w |= 0x10; break;
    case MODEL_FORM_FRAMESET: w |= 0x8; break;
    case MODEL_FORM_MERGE: w |= 0x800; break;
    case MODEL_WEBONLINE_RESPONSE: w |= 0x80; break;
    default: break;
  }
  return static_cast<int32_t>(w);
}

int32_t PROP_LIST::CtrlStyle() {
  uint32_t w = 0;
  for (int32_t s = 0; s < count_; ++s) {
    const int32_t id = entries_[s].Id();
    switch (id) {
      case PROP_TYPE_STYLE_3D: case PROP_TYPE_BORDER_STYLE: case PROP_TYPE_LINE_STYLE:
      case PROP_TYPE_SLIDER_STYLE: case PROP_TYPE_IMAGE_STYLE: case PROP_TYPE_HEBREW:
      case PROP_TYPE_HEBREW_TEMP: case PROP_TYPE_MULTILINE: case PROP_TYPE_MULTILINE_HORIZONTAL_SCROLL:
      case PROP_TYPE_MULTILINE_VERTICAL_SCROLL: case PROP_TYPE_PASSWORD:
        break;
      default:
        continue;
    }
    const uint32_t v = slot_value(this, s);
    const uint32_t c = v & 0xFFFF;
    switch (id) {
      case PROP_TYPE_STYLE_3D:
        if (c == 2) w |= 0x1;
        if (c == 3) w |= 0x2;
        if (c == 4) w |= 0x10000;
        break;
      case PROP_TYPE_BORDER_STYLE:
        if (c == 1) w |= 0x4;
        if (c == 2) w |= 0x8;
        break;
      case PROP_TYPE_LINE_STYLE:
        if (c >= 2 && c <= 5) w |= 0x10u << (c - 2);
        break;
      case PROP_TYPE_SLIDER_STYLE: if (c == 1) w |= 0x4000; break;
      case PROP_TYPE_IMAGE_STYLE:
        if (c >= 2 && c <= 4) w |= 0x80000u << (c - 2);
        break;
      case PROP_TYPE_HEBREW:
      case PROP_TYPE_HEBREW_TEMP: if (v) w |= 0x400000; break;
      case PROP_TYPE_MULTILINE: if (v) w |= 0x8000000; break;
      case PROP_TYPE_MULTILINE_HORIZONTAL_SCROLL: if (v) w |= 0x10000000; break;
      case PROP_TYPE_MULTILINE_VERTICAL_SCROLL: if (v) w |= 0x20000000; break;
      case PROP_TYPE_PASSWORD: if (v) w |= 0x80000000u; break;
      default: break;
    }
  }
  switch (type_) {
    case MODEL_CTRL_GUI0_RICH_EDIT:
    case MODEL_CTRL_GUI1_RICH_EDIT:
    case MODEL_CTRL_HTML_RICH_EDIT: w |= 0x20000000; break;
    case MODEL_CTRL_GUI0_RADIO:
    case MODEL_CTRL_HTML_RADIO:
    case MODEL_CTRL_BROWSER_RADIO: w |= 0x100; break;
    case MODEL_CTRL_GUI0_COMBOBOX:
    case MODEL_CTRL_HTML_COMBOBOX:
    case MODEL_CTRL_BROWSER_COMBOBOX: w |= 0x200; break;
    case MODEL_CTRL_GUI0_TAB: w |= 0x400; break;
    case MODEL_CTRL_GUI0_LISTBOX:
    case MODEL_CTRL_HTML_LISTBOX:
    case MODEL_CTRL_BROWSER_LISTBOX: w |= 0x8000; break;
    case MODEL_CTRL_HTML_HOTSPOT: w |= 0x20; break;
    default: break;
  }
  return static_cast<int32_t>(w);
}

int32_t PROP_LIST::CtrlStyleTk() {
  uint32_t w = 0;
  if (id_value(this, PROP_TYPE_COMBO_AS_EDIT_TK) || id_value(this, PROP_TYPE_PUSH_ACCEPT_ACT_CHAR_TK))
    w |= 0x10000000;
  if (id_value(this, PROP_TYPE_EDIT_COMBO_AS_EDIT_TK)) w |= 0x800000;
  if (type_ == MODEL_CTRL_HTML_HOTSPOT) w |= 0x8000000;
  return static_cast<int32_t>(w);
}

int32_t PROP_LIST::CtrlStyleExtra() {
  uint32_t w = 0;
  if (id_value(this, PROP_TYPE_SORT)) w |= 0x4000000;
  if (id_value(this, PROP_TYPE_OLE_CONTAIN_OCX)) w |= 0x20000;
  if (type_ == MODEL_CTRL_HTML_SOUND) w |= 0x200;
  return static_cast<int32_t>(w);
}

int32_t PROP_LIST::AlignStyle() {
  int32_t w = 0;
  if (PropExists(PROP_TYPE_HORIZONTAL_ALIGNMENT))
    w |= align_h_style(static_cast<uint16_t>(id_value(this, PROP_TYPE_HORIZONTAL_ALIGNMENT)));
  if (PropExists(PROP_TYPE_VERTICAL_ALIGNMENT))
    w |= align_v_style(static_cast<uint16_t>(id_value(this, PROP_TYPE_VERTICAL_ALIGNMENT)));
  return w;
}

namespace {

std::atomic<bool> g_tree_no_expr{false};

}  // namespace

void tree_style_no_expr_set(bool on) { g_tree_no_expr.store(on, std::memory_order_relaxed); }
bool tree_style_no_expr() { return g_tree_no_expr.load(std::memory_order_relaxed); }

namespace {

// A tree property: computed by its expression (as a logical, default 0)
// when the list is not a built-in dialog's and expressions are on, else
// the stored value.
bool tree_value(PROP_LIST* list, int32_t id) {
  if (!list->PropExists(id)) return false;
  const PROP_ENTRY* e = list->PropByIdFull(id, true, true, false);
  const PROPS_SERVICES& s = props_services();
  const int32_t expr = e->GetAux();
  const uint32_t stored = e->GetWord();
  if (!list->IsDialog() && !tree_style_no_expr() && expr > 0) return s.eval_logical(expr, 0) != 0;
  return stored != 0;
}

}  // namespace

int32_t PROP_LIST::TreeStyle() {
  if (type_ != MODEL_CTRL_GUI0_TREE) return 0;
  int32_t w = 0;
  if (tree_value(this, PROP_TYPE_SHOW_BUTTONS)) w |= 0x1;
  if (tree_value(this, PROP_TYPE_SHOW_LINES)) w |= 0x2;
  if (tree_value(this, PROP_TYPE_LINES_AT_ROOT)) w |= 0x4;
  if (tree_value(this, PROP_TYPE_TRACK_SELECTION)) w |= 0x200;
  if (tree_value(this, PROP_TYPE_SINGLE_EXPAND)) w |= 0x400;
  if (tree_value(this, PROP_TYPE_SHOW_FULL_ROW)) w |= 0x1000;
  if (!tree_value(this, PROP_TYPE_SCROLL)) w |= 0x2000;
  return w;
}

int32_t PROP_LIST::TreeRtlStyle() {
  if (type_ != MODEL_CTRL_GUI0_TREE || local_language_letter() != 'H') return 0;
  if (!id_value(this, PROP_TYPE_HEBREW)) return 0;
  return tree_value(this, PROP_TYPE_SCROLL) ? 0x7000 : 0x3000;
}

// ---- placement ----

namespace {

int32_t rect_value(PROP_LIST* list, int32_t id) { return static_cast<int32_t>(list->PropById(id, true)->GetWord()); }

void rect_set(PROP_LIST* list, int32_t id, int32_t v) {
  if (!list->PropExists(id) || rect_value(list, id) == v) return;
  list->PropById(id, false)->SetInt(v, list);
}

}  // namespace

void PROP_LIST::GetRect(PROP_RECT* rect) {
  rect->top = rect_value(this, PROP_TYPE_TOP);
  rect->left = rect_value(this, PROP_TYPE_LEFT);
  rect->height = rect_value(this, PROP_TYPE_HEIGHT);
  rect->width = rect_value(this, PROP_TYPE_WIDTH);
}

void PROP_LIST::GetSize(PROP_SIZE* size) {
  size->height = rect_value(this, PROP_TYPE_HEIGHT);
  size->width = rect_value(this, PROP_TYPE_WIDTH);
}

void PROP_LIST::SetRect(const PROP_RECT* rect) {
  rect_set(this, PROP_TYPE_LEFT, rect->left);
  rect_set(this, PROP_TYPE_TOP, rect->top);
  rect_set(this, PROP_TYPE_WIDTH, rect->width);
  rect_set(this, PROP_TYPE_HEIGHT, rect->height);
}

void PROP_LIST::SetSize(const PROP_SIZE* size) {
  rect_set(this, PROP_TYPE_WIDTH, size->width);
  rect_set(this, PROP_TYPE_HEIGHT, size->height);
}
