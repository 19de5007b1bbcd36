/*
 * Turns the font numbers of a context's font table into GDI fonts, which are made on first request
 * and kept until the next release. Entries that differ at most in style share one list of fonts
 * through their link, and every list is searched by style and device key. A stale mark on the
 * owner is honoured at the next lookup, which rebuilds the cache and hands the registered users
 * new fonts. The second half runs the common font dialog with a hook that adds a rotation angle in
 * steps of 45 degrees.
 */
#include "gui/frame/draw/font_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text/local_lib.h"
#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/res_library.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/dialog.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/user.h"
#include "repository/const_file.h"

using namespace w32;

namespace {

// Without an owner or a table a static empty table stands in, so the build code needs no null
// checks.
const FONT_TABLE& table_of(GUI_TABLES* owner) {
  static const FONT_TABLE empty;
  const FONT_TABLE* t = owner ? owner->fonts() : nullptr;
  return t ? *t : empty;
}

// Style is left out on purpose: each made font records its own style, so a plain and a bold entry
// of one face and size can share a list.
bool same_font(const FONT_CACHE_ENTRY& a, const FONT_CACHE_ENTRY& b) {
  return std::strcmp(a.templ.lfFaceName, b.templ.lfFaceName) == 0 && a.templ.lfCharSet == b.templ.lfCharSet &&
         a.templ.lfEscapement == b.templ.lfEscapement && a.size == b.size;
}

// The search runs from the front, so a hit is the first of its group and has no link itself. With
// entries 1, 2 and 3 equal, both 2 and 3 link to 1, and following one link is enough.
int32_t link_of(const std::vector<FONT_CACHE_ENTRY>& entries, size_t before, const FONT_CACHE_ENTRY& e) {
  for (size_t j = 0; j < before; ++j)
    if (same_font(entries[j], e)) return static_cast<int32_t>(j + 1);
  return 0;
}

}  // namespace

void logfont_set_style(LOGFONT* lf, int32_t style) {
  lf->lfWeight = (style & FONT_STYLE_BOLD) ? 700 : 400;
  lf->lfItalic = (style & FONT_STYLE_ITALIC) ? 1 : 0;
  lf->lfUnderline = (style & FONT_STYLE_UNDERLINE) ? 1 : 0;
  lf->lfStrikeOut = (style & FONT_STYLE_STRIKE) ? 1 : 0;
}

void logfont_init(LOGFONT* lf, const char* face, int32_t style, int32_t size, int32_t charset, int32_t escapement) {
  *lf = LOGFONT{};
  std::snprintf(lf->lfFaceName, sizeof lf->lfFaceName, "%s", face ? face : "");
  logfont_set_style(lf, style);
  // The size in points stands here only until get_hfont writes the pixel height for the current
  // device.
  lf->lfHeight = size;
  lf->lfCharSet = static_cast<BYTE>(charset);
  lf->lfEscapement = escapement;
  // GDI's default graphics mode expects orientation and escapement to be equal; both count tenths
  // of a degree.
  lf->lfOrientation = escapement;
}

void FONT_TBL::build() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
  build_locked();
}

void FONT_TBL::build_locked() {
  const FONT_TABLE& t = table_of(owner_);
  for (int32_t a = 1; a <= t.count(); ++a) {
    FONT_CACHE_ENTRY e;
    e.number = a;
    e.size = t.size(a);
    e.style = t.style(a);
    logfont_init(&e.templ, t.face(a), e.style, e.size, t.charset(a), t.escapement(a));
    // The link is worked out before the entry is appended, so it is compared with earlier entries
    // only.
    e.link = link_of(entries_, entries_.size(), e);
    entries_.push_back(std::move(e));
  }
  default_ = FONT_CACHE_ENTRY{};
  default_.number = static_cast<int32_t>(entries_.size());
  default_.size = t.size(-1);
  default_.style = t.style(-1);
  logfont_init(&default_.templ, t.face(-1), default_.style, default_.size, t.charset(-1), t.escapement(-1));
  // The default entry may share the list of a table entry, but no table entry links to the
  // default.
  default_.link = link_of(entries_, entries_.size(), default_);
}

void FONT_TBL::release() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
}

// Fonts are stored only in the entry at the end of a link, so linked entries have empty lists and
// each font is deleted once. Handles given out earlier are invalid afterwards.
void FONT_TBL::release_locked() {
  auto drop = [](FONT_CACHE_ENTRY& e) {
    for (auto it = e.made.rbegin(); it != e.made.rend(); ++it)
      if (it->font) DeleteObject(it->font);
    e.made.clear();
  };
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) drop(*it);
  entries_.clear();
  drop(default_);
}

void FONT_TBL::rebuild() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  release_locked();
  build_locked();
  // Callbacks run under the lock while this loop walks the list itself, so they must not add or
  // remove users.
  for (const FONT_USER& u : users_) {
    HFONT f = get_hfont(u.index, FONT_OWN_STYLE);
    if (u.callback)
      u.callback(f, u.data);
    else
      SendMessage(static_cast<HWND>(u.data), WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  }
}

HFONT FONT_TBL::get_hfont(int32_t index, int32_t style) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The exchange clears the mark before rebuild runs. Rebuild calls back into this method for its
  // users and would otherwise start again without end; the same nesting is why the lock is
  // recursive.
  if (owner_ && owner_->fonts_stale.exchange(false)) rebuild();
  FONT_CACHE_ENTRY* e = index >= 1 && index <= static_cast<int32_t>(entries_.size()) ? &entries_[index - 1] : &default_;
  // The entry's own style must be read before the link is followed. If entry 2 is the bold form of
  // plain entry 1, it takes bold from entry 2 and then searches or extends the list of entry 1.
  if (style == FONT_OWN_STYLE) style = e->style;
  if (e->link) e = &entries_[e->link - 1];
  for (auto it = e->made.rbegin(); it != e->made.rend(); ++it)
    if (it->style == style && it->key == key_) return it->font;
  FONT_MADE m;
  m.style = style;
  m.key = key_;
  logfont_set_style(&e->templ, style);
  // A negative height asks GDI for the character height without internal leading. 10 points at 96
  // dpi give 960 / 72, rounded to 13, so -13.
  e->templ.lfHeight = -MulDiv(e->size, key_.dpi_y, 72);
  m.font = CreateFontIndirect(&e->templ);
  e->made.push_back(m);
  return m.font;
}

// The pointer is valid until the next release or rebuild. Weight, style bits and height are those
// of the last font made from the shared entry.
const LOGFONT* FONT_TBL::logfont(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (owner_ && owner_->fonts_stale.exchange(false)) rebuild();
  if (index < 1 || index > static_cast<int32_t>(entries_.size())) return nullptr;
  FONT_CACHE_ENTRY* e = &entries_[index - 1];
  if (e->link) e = &entries_[e->link - 1];
  return &e->templ;
}

int32_t FONT_TBL::add_user(int32_t index, FONT_USER_FN callback, void* data) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  FONT_USER u;
  u.id = ++last_id_;
  u.index = index;
  u.callback = callback;
  u.data = data;
  users_.push_back(u);
  return u.id;
}

void FONT_TBL::remove_user(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (it->id == id) {
      users_.erase(it);
      return;
    }
}

// ---- the font dialog ----

namespace {

constexpr int ID_FACE = 1136;
constexpr int ID_STYLE = 1137;
constexpr int ID_SIZE = 1138;
constexpr int ID_ANGLE_TEXT = 1226;
constexpr int ID_ANGLE = 1227;
// Posted rather than sent, so that angle_check runs after the dialog has dealt with the selection
// itself.
constexpr UINT WM_ANGLE_CHECK = WM_USER + 4;

// Lives on the stack of font_dialog, which is enough because ChooseFont returns only when the
// dialog is closed.
struct font_call {
  FONT_DLG* dlg;
};

// An empty message leaves the text of the template in place.
void texts_set(HWND dlg, const int (*pairs)[2], size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char* t = const_msg_str(pairs[i][1]);
    if (t && *t) SetDlgItemText(dlg, pairs[i][0], t);
  }
}

// Enables the angle items only for a TrueType face (the font the dialog
// shows, made on a display DC).
void angle_check(HWND dlg, FONT_DLG* d) {
  if (!(d->flags & 8)) return;
  LOGFONT lf{};
  SendMessage(dlg, WM_CHOOSEFONT_GETLOGFONT, 0, reinterpret_cast<LPARAM>(&lf));
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  HFONT f = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // The font has to leave the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  const BOOL tt = (tm.tmPitchAndFamily & TMPF_TRUETYPE) ? TRUE : FALSE;
  EnableWindow(GetDlgItem(dlg, ID_ANGLE_TEXT), tt);
  EnableWindow(GetDlgItem(dlg, ID_ANGLE), tt);
}

// A non-zero return keeps the dialog from handling a message itself. The window's user data is
// null until WM_INITDIALOG stores the call record, hence the null checks in the other cases.
UINT_PTR font_dialog_hook(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* call = reinterpret_cast<font_call*>(GetWindowLongPtr(dlg, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* cf = reinterpret_cast<const CHOOSEFONT*>(lp);
      call = reinterpret_cast<font_call*>(cf->lCustData);
      SetWindowLongPtr(dlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(call));
      FONT_DLG* d = call->dlg;
      if (d->title && *d->title) SetWindowText(dlg, d->title);
      PostMessage(dlg, WM_ANGLE_CHECK, 0, 0);
      HWND ud = GetDlgItem(dlg, ID_ANGLE);
      SendMessage(ud, UDM_SETRANGE32, 0, 315);
      SendMessage(ud, UDM_SETPOS32, 0, d->angle);
      SetDlgItemInt(dlg, ID_ANGLE_TEXT, static_cast<UINT>(d->angle), FALSE);
      static const int pairs[][2] = {{1088, 269}, {1089, 270}, {1090, 271}, {1073, 280}, {1072, 281},
                                     {1040, 282}, {1041, 283}, {IDOK, 284}, {IDCANCEL, 285}, {1026, 286},
                                     {1038, 287}, {1095, 272}, {1094, 288}};
      texts_set(dlg, pairs, sizeof pairs / sizeof pairs[0]);
      EnableWindow(GetDlgItem(dlg, 1040), (d->flags & 2) != 0);
      EnableWindow(GetDlgItem(dlg, 1094), (d->flags & 4) != 0);
      EnableWindow(GetDlgItem(dlg, ID_ANGLE_TEXT), (d->flags & 8) != 0);
      EnableWindow(ud, (d->flags & 8) != 0);
      EnableWindow(GetDlgItem(dlg, 1041), (d->flags & 16) != 0);
      return TRUE;
    }
    case WM_COMMAND: {
      if (!call) return FALSE;
      FONT_DLG* d = call->dlg;
      const int id = LOWORD(wp);
      // A new face, style or size starts again at angle 0. FALSE lets the dialog handle the change
      // as well.
      if ((id == ID_FACE || id == ID_STYLE || id == ID_SIZE) && HIWORD(wp) == CBN_SELCHANGE) {
        d->angle = 0;
        SendMessage(GetDlgItem(dlg, ID_ANGLE), UDM_SETPOS32, 0, 0);
        SetDlgItemInt(dlg, ID_ANGLE_TEXT, 0, FALSE);
        PostMessage(dlg, WM_ANGLE_CHECK, 0, 0);
        return FALSE;
      }
      if (id == IDOK) {
        d->angle = static_cast<int32_t>(SendMessage(GetDlgItem(dlg, ID_ANGLE), UDM_GETPOS32, 0, 0));
        char buf[32] = {};
        GetDlgItemText(dlg, ID_SIZE, buf, sizeof buf);
        char* end = nullptr;
        // Text without a leading number counts as size 0, which passes only with flag 32; "12x" is
        // read as 12.
        const long v = std::strtol(buf, &end, 10);
        const long minimum = (d->flags & 32) ? 0 : 1;
        const bool empty = end == buf;
        const long size = empty ? 0 : v;
        // TRUE withholds the OK button from the dialog, which stays open for another try.
        if (size < minimum || size > 999) {
          static const std::string text = const_msg_str(265);
          static const std::string caption = const_msg_str(266);
          MessageBox(dlg, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
          return TRUE;
        }
        return FALSE;
      }
      return FALSE;
    }
    case WM_VSCROLL: {
      if (!call || LOWORD(wp) != SB_THUMBPOSITION || reinterpret_cast<HWND>(lp) != GetDlgItem(dlg, ID_ANGLE))
        return FALSE;
      FONT_DLG* d = call->dlg;
      // Only the direction of the control's move counts: with 90 stored, position 91 gives 135 and
      // position 89 gives 45.
      const int pos = static_cast<short>(HIWORD(wp));
      if (pos < d->angle)
        d->angle -= 45;
      else if (pos > d->angle)
        d->angle = (d->angle + 45) % 360;
      SendMessage(GetDlgItem(dlg, ID_ANGLE), UDM_SETPOS32, 0, d->angle);
      SetDlgItemInt(dlg, ID_ANGLE_TEXT, static_cast<UINT>(d->angle), FALSE);
      return TRUE;
    }
    case WM_ANGLE_CHECK:
      if (call) angle_check(dlg, call->dlg);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int font_dialog(FONT_DLG* d) {
  if (!d) return 0;
  const int32_t dpi = d->tables && d->tables->font.device_key().dpi_y > 0 ? d->tables->font.device_key().dpi_y : 96;
  d->font.lfHeight = -MulDiv(d->size, dpi, 72);
  font_call call{d};
  CHOOSEFONT cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = d->owner;
  cf.lpLogFont = &d->font;
  cf.Flags = CF_SCREENFONTS | CF_ENABLEHOOK | CF_ENABLETEMPLATE | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS;
  if (d->flags & 1) cf.Flags |= CF_NOSTYLESEL;
  using need_fn = int32_t (*)();
  // The library entry is optional; simulated fonts are excluded only when it exists and returns 0.
  if (auto need = reinterpret_cast<need_fn>(local_entry(LOCAL_NEED_SIMULATION)); need && need() == 0)
    cf.Flags |= CF_NOSIMULATIONS;
  const char lang = d->tables ? d->tables->language() : 0;
  cf.hInstance = res_library();
  cf.lpTemplateName = MAKEINTRESOURCE(lang == 'H' ? 109 : 108);
  cf.lCustData = reinterpret_cast<LPARAM>(&call);
  cf.lpfnHook = font_dialog_hook;
  const int r = ChooseFont(&cf) ? 1 : 0;
  if (cf.Flags & CF_NOSIZESEL) d->font.lfHeight = 0;
  if (cf.Flags & CF_NOSTYLESEL)
    d->flags &= ~1;
  else
    d->flags |= 1;
  // Reverses the conversion made before the call: at 96 dpi, 12 points went in as -16 and -16
  // comes back as 12.
  d->size = -MulDiv(d->font.lfHeight, 72, dpi);
  return r;
}
