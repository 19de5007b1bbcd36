#include "gui/frame/draw/color_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/res_library.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/dialog.h"
#include "platform/w32/dlg/commdlg.h"
#include "repository/const_file.h"

using namespace w32;

const SYS_COLOR_ROW SYS_COLORS[SYS_COLOR_ROWS] = {
    {32766, 0, 353},  {32767, 1, 354},  {32768, 2, 355},  {32769, 3, 356},  {32770, 4, 357},
    {32771, 5, 358},  {32772, 6, 359},  {32773, 7, 360},  {32774, 8, 361},  {32775, 9, 362},
    {32776, 10, 363}, {32777, 11, 364}, {32778, 12, 365}, {32779, 13, 366}, {32780, 14, 367},
    {32781, 15, 368}, {32782, 16, 369}, {32783, 17, 370}, {32784, 18, 371}, {32785, 19, 372},
    {32786, 20, 373}, {32787, 21, 374}, {32788, 22, 375}, {32789, 23, 376}, {32790, 24, 377},
    {32791, -1, 0},   {32792, -1, 0},   {32793, -1, 0},   {32794, -1, 0},
};

namespace {

const COLOR_TABLE& table_of(GUI_TABLES* owner) {
  static const COLOR_TABLE empty;
  const COLOR_TABLE* t = owner ? owner->colors() : nullptr;
  return t ? *t : empty;
}

// The first earlier entry (1-based) whose colour equals c, or 0.
template <typename GET>
int32_t link_of(const std::vector<COLOR_CACHE_ENTRY>& entries, size_t before, COLORREF c, GET get) {
  for (size_t j = 0; j < before; ++j)
    if (get(entries[j]) == c) return static_cast<int32_t>(j + 1);
  return 0;
}

}  // namespace

COLORREF colorref_of(int32_t value) {
  if (value < 0) return RGB(255, 255, 255);  // transparent: no colour of its own
  return static_cast<COLORREF>(value) & 0xFFFFFF;
}

HBRUSH solid_brush(HDC dc, COLORREF colour) {
  return CreateSolidBrush(dc ? GetNearestColor(dc, colour) : colour);
}

void COLOR_CACHE::build() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
  build_locked();
}

void COLOR_CACHE::build_locked() {
  const COLOR_TABLE& t = table_of(owner_);
  auto append = [&](int32_t index, COLORREF fg, COLORREF bg) {
    COLOR_CACHE_ENTRY e;
    e.index = index;
    e.fg = fg;
    e.bg = bg;
    e.fg_link = link_of(entries_, entries_.size(), fg, [](const COLOR_CACHE_ENTRY& x) { return x.fg; });
    e.bg_link = link_of(entries_, entries_.size(), bg, [](const COLOR_CACHE_ENTRY& x) { return x.bg; });
    entries_.push_back(std::move(e));
  };
  for (int32_t a = 1; a <= t.count(); ++a) append(a, colorref_of(t.fg(a)), colorref_of(t.bg_value(a)));
  table_count_ = static_cast<int32_t>(entries_.size());
  for (int32_t k = 0; k < SYS_COLOR_ROWS; ++k) {
    append(SYS_COLORS[k].index, colorref_of(t.fg(SYS_COLORS[k].index)), colorref_of(t.bg(SYS_COLORS[k].index)));
    sys_entry_[k] = static_cast<int32_t>(entries_.size()) - 1;
  }
  default_ = COLOR_CACHE_ENTRY{};
  default_.index = -1;
  default_.fg = colorref_of(t.fg(-1));
  default_.bg = colorref_of(t.bg(-1));
  default_.fg_link = link_of(entries_, entries_.size(), default_.fg, [](const COLOR_CACHE_ENTRY& x) { return x.fg; });
  default_.bg_link = link_of(entries_, entries_.size(), default_.bg, [](const COLOR_CACHE_ENTRY& x) { return x.bg; });
  built_ = true;
}

void COLOR_CACHE::release() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
}

void COLOR_CACHE::release_locked() {
  auto drop = [](COLOR_CACHE_ENTRY& e) {
    for (auto it = e.pens.rbegin(); it != e.pens.rend(); ++it)
      if (it->pen) DeleteObject(it->pen);
    e.pens.clear();
    if (e.brush) DeleteObject(e.brush);
    e.brush = nullptr;
  };
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) drop(*it);
  entries_.clear();
  drop(default_);
  table_count_ = 0;
  built_ = false;
}

void COLOR_CACHE::rebuild() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
  build_locked();
}

COLOR_CACHE_ENTRY& COLOR_CACHE::lookup(int32_t index) {
  if (owner_ && owner_->colours_stale.exchange(false)) {
    release_locked();
    build_locked();
  }
  if (!built_) build_locked();
  if (index >= 1 && index <= table_count_) return entries_[index - 1];
  if (index >= SYS_COLORS[0].index && index <= SYS_COLORS[SYS_COLOR_ROWS - 1].index)
    return entries_[sys_entry_[index - SYS_COLORS[0].index]];
  return default_;
}

HPEN COLOR_CACHE::pen(int32_t index, int32_t width, int32_t style) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  COLOR_CACHE_ENTRY* e = &lookup(index);
  if (e->fg_link) e = &entries_[e->fg_link - 1];
  for (auto it = e->pens.rbegin(); it != e->pens.rend(); ++it)
    if (it->width == width && it->style == style) return it->pen;
  PEN_ENTRY p;
  p.pen = CreatePen(style, width, e->fg);
  p.width = width;
  p.style = style;
  e->pens.push_back(p);
  return p.pen;
}

HBRUSH COLOR_CACHE::brush(HDC dc, int32_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  COLOR_CACHE_ENTRY* e = &lookup(index);
  if (e->bg_link) e = &entries_[e->bg_link - 1];
  if (!e->brush) e->brush = solid_brush(dc, e->bg);
  return e->brush;
}

COLORREF COLOR_CACHE::fg(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return lookup(index).fg;
}

COLORREF COLOR_CACHE::bg(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return lookup(index).bg;
}

// ---- the colour dialog ----

namespace {

// The item ids the hook adds to the system dialog.
constexpr int ID_SYS_COMBO = 1219;
constexpr int ID_TRANSPARENT = 1220;

struct colour_texts {
  std::string fg_label, bg_label;
  std::string names[SYS_COLOR_ROWS];
};

// The labels and names, fetched on the first call of the process.
const colour_texts& texts() {
  static const colour_texts t = [] {
    colour_texts x;
    x.fg_label = std::string(": ") + const_msg_str(351);
    x.bg_label = std::string(": ") + const_msg_str(352);
    for (int32_t k = 0; k < SYS_COLOR_ROWS; ++k)
      x.names[k] = SYS_COLORS[k].name_msg ? const_msg_str(SYS_COLORS[k].name_msg) : " ";
    return x;
  }();
  return t;
}

struct colour_call {
  COLOR_DLG* dlg;
  std::string title;
};

// Item texts from message numbers; an item keeps its template text where
// the constant file has none.
void texts_set(HWND dlg, const int (*pairs)[2], size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char* t = const_msg_str(pairs[i][1]);
    if (t && *t) SetDlgItemText(dlg, pairs[i][0], t);
  }
}

void show_sys_colour(HWND dlg, int sys) {
  const COLORREF c = GetSysColor(sys);
  SetDlgItemInt(dlg, COLOR_RED, GetRValue(c), FALSE);
  SetDlgItemInt(dlg, COLOR_GREEN, GetGValue(c), FALSE);
  SetDlgItemInt(dlg, COLOR_BLUE, GetBValue(c), FALSE);
}

UINT_PTR color_dialog_hook(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* call = reinterpret_cast<colour_call*>(GetWindowLongPtr(dlg, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* cc = reinterpret_cast<const CHOOSECOLOR*>(lp);
      call = reinterpret_cast<colour_call*>(cc->lCustData);
      SetWindowLongPtr(dlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(call));
      COLOR_DLG* d = call->dlg;
      SetWindowText(dlg, call->title.c_str());
      HWND combo = GetDlgItem(dlg, ID_SYS_COMBO);
      EnableWindow(combo, (d->mode & 4) != 0);
      SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));
      for (int32_t k = 0; k < SYS_COLOR_ROWS; ++k)
        if (SYS_COLORS[k].sys >= 0)
          SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts().names[k].c_str()));
      EnableWindow(GetDlgItem(dlg, ID_TRANSPARENT), (d->mode & 8) != 0);
      const bool sys_side = ((d->mode & 1) && (d->state & 2)) || ((d->mode & 2) && (d->state & 4));
      SendMessage(combo, CB_SETCURSEL, sys_side && d->colour < 0 ? -d->colour : 0, 0);
      const bool checked = (d->state & 1) && !(call->dlg->tables && call->dlg->tables->language() == 'J' && !(d->mode & 2));
      CheckDlgButton(dlg, ID_TRANSPARENT, checked ? BST_CHECKED : BST_UNCHECKED);
      static const int pairs[][2] = {{1221, 378}, {1222, 379}, {1220, 380}, {730, 381}, {731, 382},
                                     {723, 383},  {724, 384},  {725, 385},  {726, 386}, {727, 387},
                                     {728, 388},  {IDOK, 1691}, {IDCANCEL, 1692}};
      texts_set(dlg, pairs, sizeof pairs / sizeof pairs[0]);
      return TRUE;
    }
    case WM_COMMAND: {
      if (!call) return FALSE;
      COLOR_DLG* d = call->dlg;
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      const bool fg_side = (d->mode & 1) != 0;
      if (id == ID_SYS_COMBO && code == CBN_SELCHANGE) {
        const int k = static_cast<int>(SendMessage(GetDlgItem(dlg, ID_SYS_COMBO), CB_GETCURSEL, 0, 0));
        if (k >= 1) {
          d->colour = ~(k - 1);
          d->state |= fg_side ? 2 : 4;
          show_sys_colour(dlg, k - 1);
        } else {
          const COLOR_TABLE* t = d->tables ? d->tables->colors() : nullptr;
          if (fg_side && (d->state & 2)) d->colour = t ? t->fg(-1) : 0;
          if (!fg_side && (d->state & 4)) d->colour = t ? t->bg(-1) : 0;
          d->state &= fg_side ? ~2 : ~4;
        }
        return FALSE;
      }
      if (id == ID_TRANSPARENT) {
        if (IsDlgButtonChecked(dlg, ID_TRANSPARENT) == BST_CHECKED)
          d->state |= 1;
        else
          d->state &= ~1;
        return FALSE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int color_dialog(COLOR_DLG* d) {
  if (!d) return 0;
  colour_call call{d, {}};
  std::string title = d->title ? d->title : "";
  while (!title.empty() && title.back() == ' ') title.pop_back();
  call.title = title + ((d->mode & 1) ? texts().fg_label : texts().bg_label);
  d->title = call.title.c_str();
  static COLORREF custom[16] = {};
  CHOOSECOLOR cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = d->owner;
  cc.hInstance = reinterpret_cast<HWND>(res_library());
  cc.rgbResult = d->colour < 0 ? GetSysColor(~d->colour) : (static_cast<COLORREF>(d->colour) & 0xFFFFFF);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK | CC_ENABLETEMPLATE;
  cc.lCustData = reinterpret_cast<LPARAM>(&call);
  cc.lpfnHook = color_dialog_hook;
  const char lang = d->tables ? d->tables->language() : 0;
  cc.lpTemplateName = MAKEINTRESOURCE(lang == 'H' ? 105 : 104);
  const int ok = ChooseColor(&cc) ? 1 : 0;
  d->title = "";
  if (ok) {
    const bool sys = (d->mode & 1) ? (d->state & 2) != 0 : (d->state & 4) != 0;
    if (!sys) d->colour = static_cast<int32_t>(cc.rgbResult & 0xFFFFFF);
  }
  return ok;
}
