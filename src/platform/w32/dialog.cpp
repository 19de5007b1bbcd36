// The dialog manager: templates, the dialog class and DefDlgProc, modal and
// modeless dialogs, IsDialogMessage and the item calls.
#include "platform/w32/dialog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/resource.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// ---- template text ---------------------------------------------------------

const std::map<std::string, DWORD>& style_names() {
  // Names shared by the STYLE, EXSTYLE and CONTROL statements. Entries with value 0, such as
  // BS_PUSHBUTTON, set no bit but still make a valid list. An entry may hold several bits, and NOT
  // takes them all away.
  static const std::map<std::string, DWORD> names = {
      {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_BORDER", WS_BORDER},
      {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_CAPTION", WS_CAPTION}, {"WS_VSCROLL", WS_VSCROLL},
      {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME},
      {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP}, {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
      {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX}, {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
      {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY},
      {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
      {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_STATICEDGE", WS_EX_STATICEDGE}, {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
      {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL}, {"DS_3DLOOK", DS_3DLOOK},
      {"DS_FIXEDSYS", DS_FIXEDSYS}, {"DS_NOFAILCREATE", DS_NOFAILCREATE}, {"DS_LOCALEDIT", DS_LOCALEDIT},
      {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG},
      {"DS_SETFOREGROUND", DS_SETFOREGROUND}, {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER},
      {"DS_CENTERMOUSE", DS_CENTERMOUSE}, {"DS_CONTEXTHELP", DS_CONTEXTHELP}, {"DS_SHELLFONT", DS_SHELLFONT},
      // Control styles by class (the classes read them).
      {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2}, {"BS_AUTOCHECKBOX", 0x3},
      {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7},
      {"BS_AUTORADIOBUTTON", 0x9}, {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20}, {"SS_LEFT", 0x0},
      {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3}, {"SS_BLACKRECT", 0x4}, {"SS_GRAYRECT", 0x5},
      {"SS_WHITERECT", 0x6}, {"SS_BLACKFRAME", 0x7}, {"SS_GRAYFRAME", 0x8}, {"SS_WHITEFRAME", 0x9},
      {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_BITMAP", 0xE}, {"SS_ETCHEDFRAME", 0x12},
      {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_SUNKEN", 0x1000}, {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1},
      {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4}, {"ES_UPPERCASE", 0x8}, {"ES_LOWERCASE", 0x10},
      {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100},
      {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000}, {"ES_NUMBER", 0x2000}, {"LBS_NOTIFY", 0x1},
      {"LBS_SORT", 0x2}, {"LBS_NOREDRAW", 0x4}, {"LBS_MULTIPLESEL", 0x8}, {"LBS_OWNERDRAWFIXED", 0x10},
      {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40}, {"LBS_USETABSTOPS", 0x80},
      {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_EXTENDEDSEL", 0x800}, {"LBS_STANDARD", 0xA00003},
      {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3}, {"CBS_OWNERDRAWFIXED", 0x10},
      {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_SORT", 0x100},
      {"CBS_HASSTRINGS", 0x200}, {"CBS_NOINTEGRALHEIGHT", 0x400}, {"SBS_HORZ", 0x0}, {"SBS_VERT", 0x1},
  };
  return names;
}

// The reader over one line: words, quoted texts, numbers and flag lists.
struct line_reader {
  // A reference, so the line must outlive its reader. The calls share the cursor i and leave it
  // where they stopped, also when they fail; a caller that wants to look ahead saves i and puts it
  // back.
  const std::string& s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool end() {
    blanks();
    return i >= s.size();
  }
  bool word(std::string* out) {
    blanks();
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '"') ++i;
    *out = s.substr(b, i - b);
    // A quote ends a word as a blank does, so a keyword may touch the text after it. At the end of
    // the line or right before a quote the word is empty and the call fails.
    return !out->empty();
  }
  bool quoted(std::string* out) {
    blanks();
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out->clear();
    while (i < s.size()) {
      if (s[i] == '"') {
        // A doubled quote stands for one quote inside the text: "a""b" in the template reads as
        // a"b.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          out->push_back('"');
          i += 2;
          continue;
        }
        ++i;
        return true;
      }
      out->push_back(s[i++]);
    }
    return false;  // unterminated
  }
  bool number(long lo, long hi, long* v) {
    std::string w;
    if (!word(&w)) return false;
    char* e = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal, so 010 is 8. The whole
    // word must be used up and the value must lie from lo to hi.
    long n = strtol(w.c_str(), &e, 0);
    if (errno || *e || n < lo || n > hi) return false;
    *v = n;
    return true;
  }
  // FLAG|FLAG|0x10, with NOT FLAG taking one away ("A|NOT B" or "A NOT B").
  bool flags(DWORD* v, bool* visible_off = nullptr) {
    std::string w;
    if (!word(&w)) return false;
    DWORD f = 0;
    bool negate = false, any = false;
    for (;;) {
      std::stringstream parts(w);
      std::string p;
      while (std::getline(parts, p, '|')) {
        if (p.empty()) continue;
        // NOT applies to the next flag alone, which may stand in the same word or the next one;
        // two in a row are refused.
        if (p == "NOT") {
          if (negate) return false;
          negate = true;
          continue;
        }
        DWORD bit;
        auto it = style_names().find(p);
        if (it != style_names().end()) {
          bit = it->second;
        } else {
          char* e = nullptr;
          errno = 0;
          unsigned long n = strtoul(p.c_str(), &e, 0);
          // strtoul accepts a minus sign and wraps the value round, so a leading '-' is refused
          // separately.
          if (errno || *e || n > 0xFFFFFFFFul || p[0] == '-') return false;
          bit = static_cast<DWORD>(n);
        }
        any = true;
        if (negate) {
          f &= ~bit;
          // The list starts from 0, so clearing WS_VISIBLE leaves no trace in the result. The
          // caller learns through visible_off that it was named, and can then leave out its own
          // default.
          if (visible_off && (bit & WS_VISIBLE)) *visible_off = true;
          negate = false;
        } else {
          f |= bit;
        }
      }
      // The list goes on past a blank after "NOT", a trailing '|', or
      // before a word that is "NOT".
      size_t save = i;
      std::string next;
      bool more = negate || w.back() == '|';
      // Looks one word ahead and puts the cursor back either way. In "A NOT B 10 20" the list goes
      // on at NOT and takes B; the 10 then ends it and is still there for number() to read.
      if (!more && word(&next) && (next == "NOT" || next[0] == '|')) more = true, i = save;
      if (!more) {
        i = save;
        break;
      }
      if (!word(&w)) return false;
    }
    // Refuses a NOT with no flag after it and a list made of nothing but '|'.
    if (negate || !any) return false;
    *v = f;
    return true;
  }
};

// ---- dialog state ----------------------------------------------------------

struct dlg_state {
  bool modal = false;
  // Set by EndDialog; run_modal tests it before each message and leaves its loop, and the window
  // is destroyed after that.
  bool ended = false;
  INT_PTR result = 0;
  // The control that gets the focus back when the dialog is activated or is itself given the
  // focus. It may have been destroyed since, so it is checked with IsWindow before use.
  HWND saved_focus = nullptr;
  int def_id = 0;  // 0: IDOK
  HFONT font = nullptr;
  // True for a font created from the template, which WM_NCDESTROY must delete; the stock font is
  // not the dialog's to delete.
  bool own_font = false;
  int base_x = 0, base_y = 0;  // the font's dialog base units
};

// Access needs detail::lock(). The map is allocated once and not destroyed, so it can still be
// used while other statics are torn down at exit.
std::map<HWND, dlg_state>& dialogs() {
  static auto* m = new std::map<HWND, dlg_state>;
  return *m;
}

// Runs f on the dialog's state under the layer's lock.
template <class F>
bool with_state(HWND h, F f) {
  // The lock is held while f runs, so f should just copy or set fields. Sending messages or moving
  // the focus runs window procedures and is done by the callers after this returns. False means h
  // has no dialog state, and f was not run.
  detail::guard g(detail::lock());
  auto it = dialogs().find(h);
  if (it == dialogs().end()) return false;
  f(it->second);
  return true;
}

void base_units(HFONT font, int* bx, int* by) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SIZE sz{};
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The horizontal unit is the average width of the 52 letters, rounded; the vertical one is the
  // font's height. A total of 338 pixels gives 338 / 26 = 13, then (13 + 1) / 2 = 7. Neither goes
  // below 1.
  GetTextExtentPoint32(dc, letters, 52, &sz);
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  *bx = std::max(1, static_cast<int>((sz.cx / 26 + 1) / 2));
  *by = std::max(1, static_cast<int>(tm.tmHeight));
}

RECT map_rect(int bx, int by, int x, int y, int cx, int cy) {
  // Maps the far edges rather than the sizes, so controls that touch in the template also touch in
  // pixels. With bx 7, a control at x 2 of width 1 spans pixels 4 to 5, and a neighbour at x 3
  // starts at 5 too.
  return RECT{MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(x + cx, bx, 4), MulDiv(y + cy, by, 8)};
}

LRESULT dlg_code(HWND h, MSG* m) {
  return h ? SendMessage(h, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(m)) : 0;
}

bool tab_candidate(HWND h) {
  LONG_PTR s = GetWindowLongPtr(h, GWL_STYLE);
  // Looks at the control's own style bits, so it gives the same answer while the dialog is still
  // hidden.
  return (s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

std::vector<HWND> children_in_order(HWND dlg) {
  // Creation order is the z-order's bottom first for children made in turn;
  // the dialog keeps its controls in template order by placing each at the
  // bottom as it is made.
  std::vector<HWND> out;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

HWND first_tab(HWND dlg) {
  for (HWND c : children_in_order(dlg))
    if (tab_candidate(c)) return c;
  return nullptr;
}

void save_focus(HWND dlg) {
  HWND f = GetFocus();
  // A focus outside the dialog is not recorded, which keeps the last control known inside it.
  if (f && IsChild(dlg, f)) with_state(dlg, [&](dlg_state& s) { s.saved_focus = f; });
}

void focus_control(HWND dlg, HWND c) {
  if (!c) return;
  // Controls that take EM_SETSEL, such as edits, have their whole text selected, so typing
  // replaces it.
  if (dlg_code(c, nullptr) & DLGC_HASSETSEL) SendMessage(c, EM_SETSEL, 0, -1);
  SetFocus(c);
  with_state(dlg, [&](dlg_state& s) { s.saved_focus = c; });
}

void press(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  // A disabled button beeps and sends nothing. Where the dialog has no control with this id the
  // command still goes out, with a null handle, so Escape works without a Cancel button.
  if (c && !IsWindowEnabled(c)) {
    MessageBeep(0);
    return;
  }
  SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

int default_id(HWND dlg) {
  LRESULT r = SendMessage(dlg, DM_GETDEFID, 0, 0);
  // The high word tells an answer from none at all; without one the default is IDOK.
  return HIWORD(r) == DC_HASDEFID ? LOWORD(r) : IDOK;
}

// The text's mnemonic letter, or 0.
int mnemonic(const std::string& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] != '&') continue;
    // "&&" shows a plain ampersand and is skipped as a pair: "Save && &Quit" gives 'Q'. An '&' at
    // the very end has no letter after it and is ignored.
    if (t[i + 1] == '&') {
      ++i;
      continue;
    }
    return toupper(static_cast<unsigned char>(t[i + 1]));
  }
  return 0;
}

bool do_mnemonic(HWND dlg, int ch) {
  ch = toupper(ch & 0xFF);
  // Goes through the controls in template order and acts on the first visible, enabled one whose
  // letter matches; later ones with the same letter are not reached.
  std::vector<HWND> kids = children_in_order(dlg);
  for (size_t k = 0; k < kids.size(); ++k) {
    HWND c = kids[k];
    LONG_PTR s = GetWindowLongPtr(c, GWL_STYLE);
    if (!(s & WS_VISIBLE) || (s & WS_DISABLED)) continue;
    char buf[256];
    GetWindowText(c, buf, sizeof buf);
    if (mnemonic(buf) != ch) continue;
    LRESULT code = dlg_code(c, nullptr);
    if (code & DLGC_STATIC) {
      // A label gives the focus to the next control that takes it.
      for (size_t j = k + 1; j < kids.size(); ++j)
        if (tab_candidate(kids[j]) || (GetWindowLongPtr(kids[j], GWL_STYLE) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE) {
          // Another label right after this one is passed over.
          if (dlg_code(kids[j], nullptr) & DLGC_STATIC) continue;
          focus_control(dlg, kids[j]);
          return true;
        }
      // With no control left to take the focus, the key still counts as used.
      return true;
    }
    if (code & DLGC_BUTTON) {
      // A button is focused and clicked at once; other controls just get the focus.
      SetFocus(c);
      SendMessage(c, BM_CLICK, 0, 0);
    } else {
      focus_control(dlg, c);
    }
    return true;
  }
  return false;
}

HWND make_dialog(HINSTANCE pack, const dialog_template* t, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  detail::system_classes();
  HFONT font = nullptr;
  bool own_font = false;
  if ((t->style & DS_SETFONT) && t->font_points > 0) {
    LOGFONT lf{};
    // A negative height asks for the character height without the internal leading. At 96 dots per
    // inch 8 points become MulDiv(8, 96, 72) = 11, so -11.
    lf.lfHeight = -MulDiv(t->font_points, 96, 72);
    // lf was zeroed and the last byte is left out of the copy, so a long face name is cut and
    // still terminated.
    strncpy(lf.lfFaceName, t->font_face.c_str(), sizeof lf.lfFaceName - 1);
    font = CreateFontIndirect(&lf);
    own_font = true;
  } else {
    font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  int bx, by;
  // Needs the font settled first: positions and sizes in the template are in units of this font.
  base_units(font, &bx, &by);
  RECT cr = map_rect(bx, by, t->x, t->y, t->cx, t->cy);
  // The dialog stays hidden until its controls exist and WM_INITDIALOG has run; the visible bit is
  // looked up again in t->style at the end.
  DWORD style = t->style & ~WS_VISIBLE;
  DWORD ex = t->ex_style | ((t->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  if (style & DS_CONTROL) {
    // A dialog used as a control becomes a child without caption or menu, and WS_EX_CONTROLPARENT
    // marks it as a holder of further controls.
    style = (style & ~(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
    ex |= WS_EX_CONTROLPARENT;
  }
  RECT wr{0, 0, cr.right - cr.left, cr.bottom - cr.top};
  // The template gives the size of the client area, so the frame and caption are added around it.
  AdjustWindowRectEx(&wr, style, FALSE, ex);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  int x = cr.left, y = cr.top;
  // Centring replaces the template's position. In an area starting at 0 and 800 wide, a dialog 300
  // wide goes to (800 - 300) / 2 = 250.
  if (style & DS_CENTER) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(GetAncestor(owner, GA_ROOT), &area);
    x = area.left + ((area.right - area.left) - w) / 2;
    y = area.top + ((area.bottom - area.top) - h) / 2;
  } else if (owner && !(style & (DS_ABSALIGN | WS_CHILD))) {
    POINT o{0, 0};
    // Positions count from the owner's client area. With DS_ABSALIGN they are screen positions
    // already, and a child's are relative to its parent, so both skip this.
    ClientToScreen(owner, &o);
    x += o.x;
    y += o.y;
  }
  LPCSTR cls = t->cls.empty() ? "#32770" : t->cls.c_str();
  HWND dlg = CreateWindowEx(ex, cls, t->caption.c_str(), style, x, y, w, h, owner, nullptr, pack, nullptr);
  if (!dlg) {
    if (own_font) DeleteObject(font);
    return nullptr;
  }
  {
    detail::guard g(detail::lock());
    dlg_state& s = dialogs()[dlg];
    s.modal = modal;
    s.font = font;
    s.own_font = own_font;
    s.base_x = bx;
    s.base_y = by;
  }
  // Set after creation, so the procedure does not see the creation messages: DefDlgProc finds no
  // procedure until now. WM_SETFONT, when the template sets a font, comes before WM_INITDIALOG.
  SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (t->style & DS_SETFONT) SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const dialog_item& it : t->items) {
    RECT r = map_rect(bx, by, it.x, it.y, it.cx, it.cy);
    HWND c = CreateWindowEx(it.ex_style | WS_EX_NOPARENTNOTIFY, it.cls.c_str(), it.text.c_str(), it.style | WS_CHILD,
                            r.left, r.top, r.right - r.left, r.bottom - r.top, dlg,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(it.id)), pack, nullptr);
    // Creating a control runs window procedures, which may destroy the dialog; its state and font
    // are then gone through WM_NCDESTROY.
    if (!IsWindow(dlg)) return nullptr;
    if (!c) {
      if (t->style & DS_NOFAILCREATE) continue;
      // Saved because destroying the dialog may change the last error, and the caller should see
      // why the control failed.
      DWORD err = GetLastError();
      DestroyWindow(dlg);
      SetLastError(err);
      return nullptr;
    }
    // Template order is tab order: each control goes below the ones before.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND first = first_tab(dlg);
  LRESULT focus = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return nullptr;
  // A nonzero answer asks the manager to place the focus; zero says the procedure has done so
  // itself. The procedure may have destroyed first, so it is checked again.
  if (focus && first && IsWindow(first)) focus_control(dlg, first);
  // A modal dialog is shown even when its template lacks WS_VISIBLE.
  if ((t->style & WS_VISIBLE) || modal) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    UpdateWindow(dlg);
    // The focus asked for goes back once the dialog is active.
    HWND f = nullptr;
    with_state(dlg, [&](dlg_state& s) { f = s.saved_focus; });
    if (f && IsWindow(f) && GetFocus() != f) SetFocus(f);
  }
  return dlg;
}

INT_PTR run_modal(HINSTANCE pack, const dialog_template* t, const std::string& name, HWND owner, DLGPROC proc,
                  LPARAM param) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::string caption = t ? t->caption : "";
  if (detail::modal_depth() >= detail::MAX_MODAL_DEPTH) {
    detail::modal_unanswered("Dialog: too deep: " + caption);
    SetLastError(ERROR_NESTED_MODAL);
    return -1;
  }
  HWND root_owner = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Remembers whether this call is the one that disables the owner. An owner that was disabled
  // before, as by an outer dialog, stays disabled when this one ends.
  bool reenable = root_owner && IsWindowEnabled(root_owner);
  if (reenable) EnableWindow(root_owner, FALSE);
  HWND dlg = make_dialog(pack, t, owner, proc, param, true);
  if (!dlg) {
    if (reenable) EnableWindow(root_owner, TRUE);
    return -1;
  }
  ++detail::modal_depth();
  bool quit = false;
  int quit_code = 0;
  bool ended = false;
  // The procedure may have called EndDialog during WM_INITDIALOG; no answer is then asked for and
  // the loop stops at its first test.
  with_state(dlg, [&](dlg_state& s) { ended = s.ended; });
  int driven = ended ? 0 : detail::modal_answer("Dialog", dlg, name, caption, 0);
  bool failed = false;
  // A negative answer fails the dialog, 0 lets the loop run on the messages alone, and a positive
  // one is taken as a control id.
  if (driven < 0) {
    detail::modal_unanswered("Dialog: " + caption);
    SetLastError(ERROR_NO_MODAL_ANSWER);
    failed = true;
  } else if (driven > 0 && IsWindow(dlg)) {
    // The driver's answer is the control it names, pressed.
    PostMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(driven), BN_CLICKED),
                reinterpret_cast<LPARAM>(GetDlgItem(dlg, driven)));
  }
  bool idle_sent = false;
  while (!failed && IsWindow(dlg)) {
    with_state(dlg, [&](dlg_state& s) { ended = s.ended; });
    if (ended) break;
    MSG m;
    // Does not wait for messages. The first time the queue is empty, WM_ENTERIDLE gives the owner
    // a chance to post something; if the queue is still empty after that, the dialog fails. Any
    // message taken from the queue allows another WM_ENTERIDLE.
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!idle_sent) {
        idle_sent = true;
        SendMessage(owner ? owner : dlg, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dlg));
        continue;
      }
      // Nothing left that could end the dialog.
      detail::modal_unanswered("Dialog: " + caption);
      SetLastError(ERROR_NO_MODAL_ANSWER);
      failed = true;
      break;
    }
    idle_sent = false;
    if (m.message == WM_QUIT) {
      quit = true;
      quit_code = static_cast<int>(m.wParam);
      break;
    }
    // A message this call answers true for is dropped: neither handled nor dispatched.
    if (detail::input_elsewhere(m, dlg)) continue;
    if (!IsDialogMessage(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  --detail::modal_depth();
  INT_PTR result = failed ? -1 : 0;
  // Read before the window is destroyed, since WM_NCDESTROY erases the state. A dialog that was
  // destroyed without EndDialog has no state left, and the result stays 0.
  if (!failed) with_state(dlg, [&](dlg_state& s) { result = s.result; });
  // The owner must be enabled before the dialog goes away, or the system would find it disabled
  // when choosing the next window to activate and might pick another program's.
  if (reenable && IsWindow(root_owner)) EnableWindow(root_owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (root_owner && IsWindow(root_owner)) SetActiveWindow(root_owner);
  // The loop took WM_QUIT out of the queue, so it is posted again for the loop outside, with the
  // same exit code.
  if (quit) PostQuitMessage(quit_code);
  return result;
}

bool template_of(HINSTANCE pack, LPCSTR name, dialog_template* t, std::string* shown) {
  std::string path;
  if (!detail::pack_find(pack, detail::res_kind::dialog, name, &path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string err;
  // Refuses text over 1048576 bytes before parsing; both cases end in ERROR_BAD_FORMAT.
  if (text.size() > (1u << 20) || !parse_dialog_template(text, t, &err)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  *shown = IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name);
  return true;
}

}  // namespace

bool parse_dialog_template(const std::string& text, dialog_template* out, std::string* error) {
  // Filled in apart from *out, which is assigned at the end, so a template that fails to parse
  // leaves the caller's untouched.
  dialog_template t;
  bool have_dialog = false;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_reader r{line};
    // end() has moved the cursor past leading blanks, so an indented '#' starts a comment too.
    if (r.end() || line[r.i] == '#') continue;
    std::string kw;
    r.word(&kw);
    if (kw == "DIALOG") {
      long v[4];
      for (long& x : v)
        if (!r.number(SHRT_MIN, SHRT_MAX, &x)) return fail("DIALOG wants x y cx cy");
      t.x = static_cast<short>(v[0]);
      t.y = static_cast<short>(v[1]);
      t.cx = static_cast<short>(v[2]);
      t.cy = static_cast<short>(v[3]);
      if (t.cx < 0 || t.cy < 0) return fail("a negative size");
      have_dialog = true;
    } else if (kw == "STYLE") {
      if (!r.flags(&t.style)) return fail("bad STYLE");
    } else if (kw == "EXSTYLE") {
      if (!r.flags(&t.ex_style)) return fail("bad EXSTYLE");
    } else if (kw == "CAPTION") {
      if (!r.quoted(&t.caption)) return fail("CAPTION wants a quoted text");
    } else if (kw == "CLASS") {
      if (!r.quoted(&t.cls) || t.cls.empty()) return fail("CLASS wants a quoted name");
    } else if (kw == "FONT") {
      long pts;
      if (!r.number(1, 144, &pts) || !r.quoted(&t.font_face)) return fail("FONT wants points and a quoted face");
      t.font_points = static_cast<int>(pts);
      // Added to the bits already there, so a FONT line after STYLE keeps the styles read before
      // it.
      t.style |= DS_SETFONT;
    } else if (kw == "CONTROL") {
      dialog_item it;
      long id, v[4];
      bool hidden = false;
      if (!r.quoted(&it.text)) return fail("CONTROL wants a quoted text first");
      // -1 is the customary id of labels that are never looked up.
      if (!r.number(-1, 0xFFFF, &id)) return fail("bad control id");
      if (!r.word(&it.cls)) return fail("CONTROL wants a class");
      if (!r.flags(&it.style, &hidden)) return fail("bad control style");
      for (long& x : v)
        if (!r.number(SHRT_MIN, SHRT_MAX, &x)) return fail("CONTROL wants x y cx cy");
      // The extended style is optional: it is read when something follows the four numbers, and
      // nothing may come after it.
      if (!r.end() && !r.flags(&it.ex_style)) return fail("bad control extended style");
      if (!r.end()) return fail("text after the control");
      it.id = static_cast<int>(id);
      // Controls are visible unless the list says NOT WS_VISIBLE; the missing bit alone could not
      // tell that from a list that leaves visibility out.
      if (!hidden) it.style |= WS_VISIBLE;
      it.style |= WS_CHILD;
      it.x = static_cast<short>(v[0]);
      it.y = static_cast<short>(v[1]);
      it.cx = static_cast<short>(v[2]);
      it.cy = static_cast<short>(v[3]);
      if (it.cx < 0 || it.cy < 0) return fail("a negative size");
      if (t.items.size() >= 4096) return fail("too many controls");
      t.items.push_back(std::move(it));
      // The line's end has been checked above, so the common check below is skipped.
      continue;
    } else {
      return fail("unknown statement \"" + kw + "\"");
    }
    if (!r.end()) return fail("text after the statement");
  }
  if (!have_dialog) {
    if (error) *error = "no DIALOG statement";
    return false;
  }
  *out = std::move(t);
  return true;
}

void detail::register_dialog_class() {
  WNDCLASS wc{};
  wc.style = CS_SAVEBITS | CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = DefDlgProc;
  // Room for the dialog's own window slots, among them DWLP_DLGPROC and DWLP_MSGRESULT, which
  // DefDlgProc reads and writes.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  // A class brush may be given as a system colour number plus one, which keeps colour 0 apart from
  // no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = "#32770";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClass(&wc);
}

LRESULT DefDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(h, DWLP_DLGPROC));
  if (proc) {
    // Cleared for each message, so a procedure that returns TRUE without setting a result answers
    // 0. A message sent from inside the procedure clears it as well, so the result has to be set
    // after such calls.
    SetWindowLongPtr(h, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(h, msg, wp, lp);
    // The procedure may have destroyed the window, and its slots can then no longer be read.
    if (!IsWindow(h)) return r;
    if (r) {
      switch (msg) {
        // These answer with the procedure's own value.
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
          return r;
        default:
          return GetWindowLongPtr(h, DWLP_MSGRESULT);
      }
    }
    // The procedure's FALSE must reach make_dialog as 0, so that the focus it chose is left alone;
    // the TRUE below is for dialogs without a procedure.
    if (msg == WM_INITDIALOG) return 0;
  }
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE:
      // Closing counts as Cancel: the procedure gets WM_COMMAND with IDCANCEL and decides whether
      // to end the dialog.
      press(h, IDCANCEL);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        // Records the focused control before the focus leaves, for the activation that brings it
        // back.
        save_focus(h);
      } else {
        HWND f = nullptr;
        with_state(h, [&](dlg_state& s) { f = s.saved_focus; });
        if (!f || !IsWindow(f)) f = first_tab(h);
        if (f) SetFocus(f);
        else SetFocus(h);
      }
      return 0;
    case WM_SETFOCUS: {
      HWND f = nullptr;
      with_state(h, [&](dlg_state& s) { f = s.saved_focus; });
      // The dialog passes the focus on to the remembered control or, when that is gone, to the
      // first tab stop; with neither it keeps the focus.
      if (!f || !IsWindow(f)) f = first_tab(h);
      if (f) SetFocus(f);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // With lp nonzero, wp is the control itself; otherwise wp nonzero means the previous tab
      // stop and zero the next one.
      HWND to = lp ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(h, GetFocus(), wp != 0);
      if (to) focus_control(h, to);
      return 0;
    }
    case DM_GETDEFID: {
      int id = 0;
      with_state(h, [&](dlg_state& s) { id = s.def_id; });
      // With no id set by DM_SETDEFID, the first control that calls itself a default push button
      // is used. If there is none either the answer is 0, which default_id() turns into IDOK.
      if (!id) {
        for (HWND c : children_in_order(h))
          if (dlg_code(c, nullptr) & DLGC_DEFPUSHBUTTON) {
            id = GetDlgCtrlID(c);
            break;
          }
      }
      return id ? MAKELPARAM(static_cast<unsigned>(id), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID:
      with_state(h, [&](dlg_state& s) { s.def_id = static_cast<int>(wp); });
      return TRUE;
    case WM_GETFONT: {
      HFONT f = nullptr;
      with_state(h, [&](dlg_state& s) { f = s.font; });
      return reinterpret_cast<LRESULT>(f);
    }
    case WM_NCDESTROY: {
      HFONT f = nullptr;
      bool own = false;
      {
        detail::guard g(detail::lock());
        auto it = dialogs().find(h);
        if (it != dialogs().end()) {
          f = it->second.font;
          own = it->second.own_font;
          // The entry goes away under the lock and the font is deleted after it is released. The
          // controls that used the font are destroyed by the time a parent gets WM_NCDESTROY.
          dialogs().erase(it);
        }
      }
      if (own && f) DeleteObject(f);
      return DefWindowProc(h, msg, wp, lp);
    }
  }
  return DefWindowProc(h, msg, wp, lp);
}

BOOL IsDialogMessage(HWND dlg, MSG* m) {
  if (!m || !dlg || !IsWindow(dlg)) return FALSE;
  // TRUE means the message has been dealt with, dispatched where needed, and the caller must not
  // dispatch it again. Messages for windows outside the dialog are left to the caller.
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  if (m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN) {
    LRESULT code = dlg_code(m->hwnd, m);
    // The control claims this key for itself, so not even Tab, Enter or Escape is treated as a
    // dialog key.
    if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) {
      TranslateMessage(m);
      DispatchMessage(m);
      return TRUE;
    }
    int vk = static_cast<int>(m->wParam);
    switch (vk) {
      case VK_TAB:
        // Leaves the switch, not the function: the key is translated and dispatched to the control
        // below.
        if (code & DLGC_WANTTAB) break;
        if (HWND to = GetNextDlgTabItem(dlg, GetFocus(), GetKeyState(VK_SHIFT) < 0)) focus_control(dlg, to);
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (code & DLGC_WANTARROWS) break;
        // Left and up go back, right and down go forward, within the control's group and round its
        // ends.
        HWND to = GetNextDlgGroupItem(dlg, GetFocus(), vk == VK_LEFT || vk == VK_UP);
        if (to) {
          SetFocus(to);
          // Moving onto a radio button with an arrow also selects it.
          if (dlg_code(to, nullptr) & DLGC_RADIOBUTTON) SendMessage(to, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
      case VK_RETURN: {
        HWND f = GetFocus();
        LRESULT fc = dlg_code(f, nullptr);
        // A focused push button is the one Enter presses, even when another is the default; from
        // an edit, say, Enter goes to the default button.
        if (f && IsChild(dlg, f) && (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
          press(dlg, GetDlgCtrlID(f));
        else
          press(dlg, default_id(dlg));
        return TRUE;
      }
      case VK_ESCAPE:
        press(dlg, IDCANCEL);
        return TRUE;
    }
    TranslateMessage(m);
    DispatchMessage(m);
    return TRUE;
  }
  if (m->message == WM_SYSCHAR || m->message == WM_CHAR) {
    LRESULT code = dlg_code(m->hwnd, m);
    // A plain letter works as a mnemonic when the focused control does not take characters, as on
    // a button. WM_SYSCHAR, the letter with Alt, is tried whatever the control wants.
    bool wants = code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
    if (m->message == WM_SYSCHAR || !wants) {
      if (m->wParam > ' ' && do_mnemonic(dlg, static_cast<int>(m->wParam))) return TRUE;
      if (m->message == WM_SYSCHAR) {
        DispatchMessage(m);
        return TRUE;
      }
    }
  }
  DispatchMessage(m);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> kids = children_in_order(dlg);
  if (kids.empty()) return nullptr;
  int n = static_cast<int>(kids.size());
  int at = static_cast<int>(std::find(kids.begin(), kids.end(), ctl) - kids.begin());
  // For a control not in the list, the start is chosen so that the first step lands on the last
  // control going back and on the first going forward.
  if (at == n) at = previous ? 0 : n - 1;
  for (int k = 1; k <= n; ++k) {
    // Wraps at both ends; the added n keeps the index from going negative. With four controls,
    // going back from 0 gives (-1 % 4 + 4) % 4 = 3. k runs up to n, so the starting control is
    // tested last.
    HWND c = kids[static_cast<size_t>(((at + (previous ? -k : k)) % n + n) % n)];
    if (tab_candidate(c)) return c;
  }
  return ctl && IsChild(dlg, ctl) ? ctl : nullptr;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> kids = children_in_order(dlg);
  int n = static_cast<int>(kids.size());
  int at = static_cast<int>(std::find(kids.begin(), kids.end(), ctl) - kids.begin());
  if (at == n) return nullptr;
  // The group: from the last WS_GROUP at or before the control to the next one.
  int first = at;
  while (first > 0 && !(GetWindowLongPtr(kids[static_cast<size_t>(first)], GWL_STYLE) & WS_GROUP)) --first;
  int last = at + 1;
  while (last < n && !(GetWindowLongPtr(kids[static_cast<size_t>(last)], GWL_STYLE) & WS_GROUP)) ++last;
  // With seven controls and WS_GROUP on 2 and 5, control 4 has first 2 and last 5, so the group
  // holds 2, 3 and 4.
  int size = last - first;
  for (int k = 1; k < size; ++k) {
    // Wraps inside the group: going forward from 4 in a group of 2 to 4 gives 2 + (2 + 1) % 3 = 2.
    // Hidden and disabled members are passed over, and with no other candidate the control itself
    // is returned.
    int i = first + (((at - first) + (previous ? -k : k)) % size + size) % size;
    HWND c = kids[static_cast<size_t>(i)];
    LONG_PTR s = GetWindowLongPtr(c, GWL_STYLE);
    if ((s & WS_VISIBLE) && !(s & WS_DISABLED)) return c;
  }
  return ctl;
}

INT_PTR DialogBoxParam(HINSTANCE pack, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  dialog_template t;
  std::string shown;
  // -1 tells a dialog that could not be run; the last error was set on the way.
  if (!template_of(pack, name, &t, &shown)) return -1;
  return run_modal(pack, &t, shown, owner, proc, param);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE pack, const dialog_template* t, HWND owner, DLGPROC proc, LPARAM param) {
  return run_modal(pack, t, "", owner, proc, param);
}

HWND CreateDialogParam(HINSTANCE pack, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  dialog_template t;
  std::string shown;
  if (!template_of(pack, name, &t, &shown)) return nullptr;
  return make_dialog(pack, &t, owner, proc, param, false);
}

HWND CreateDialogIndirectParam(HINSTANCE pack, const dialog_template* t, HWND owner, DLGPROC proc, LPARAM param) {
  return make_dialog(pack, t, owner, proc, param, false);
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
  bool modal = false;
  // Marks the dialog and returns at once; the window lives on until run_modal leaves its loop, so
  // a procedure may go on using it after this call. A window without dialog state is refused.
  if (!with_state(dlg, [&](dlg_state& s) {
        s.ended = true;
        s.result = result;
        modal = s.modal;
      })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A modeless dialog is hidden; its owner destroys it.
  if (!modal) ShowWindow(dlg, SW_HIDE);
  // Wakes the modal loop.
  PostMessage(dlg, WM_NULL, 0, 0);
  return TRUE;
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessage(c, msg, wp, lp) : 0;
}

UINT GetDlgItemText(HWND dlg, int id, LPSTR buf, int size) {
  HWND c = GetDlgItem(dlg, id);
  if (!c || !buf || size <= 0) {
    // A missing control leaves an empty string in the buffer, provided there is room for one.
    if (buf && size > 0) buf[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(c, buf, size));
}

BOOL SetDlgItemText(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return FALSE;
  }
  return SetWindowText(c, text ? text : "");
}

UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL is_signed) {
  // Cleared first, so each early return below reports failure; a returned 0 can be told from an
  // error only through ok.
  if (ok) *ok = FALSE;
  char buf[64];
  HWND c = GetDlgItem(dlg, id);
  if (!c) return 0;
  int n = GetWindowText(c, buf, sizeof buf);
  // A text that fills the buffer may have been cut, and a cut number would read as a wrong one.
  if (n >= static_cast<int>(sizeof buf) - 1) return 0;
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  // Without is_signed a sign is no digit, so "-5" fails at the next test.
  if (is_signed && (*p == '-' || *p == '+')) neg = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
    // cannot overflow its 64 bits however long the text is.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 0;
  if (is_signed) {
    // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is not.
    if ((!neg && v > 0x7FFFFFFFull) || (neg && v > 0x80000000ull)) return 0;
    if (ok) *ok = TRUE;
    // Negative values travel as their 32-bit pattern: "-12" returns 0xFFFFFFF4, which the caller
    // casts back to int.
    return static_cast<UINT>(neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  }
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL is_signed) {
  // The same bits read two ways: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // otherwise.
  std::string s = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemText(dlg, id, s.c_str());
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return FALSE;
  }
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  // The ids must be given in ascending order. Ids without a control are passed over, and a check
  // outside the range clears the whole group.
  if (first > last) return FALSE;
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dlg, id)) SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

BOOL MapDialogRect(HWND dlg, RECT* r) {
  int bx = 0, by = 0;
  // Uses the units measured when the dialog was made, so the result matches the placing of its own
  // controls.
  if (!r || !with_state(dlg, [&](dlg_state& s) {
        bx = s.base_x;
        by = s.base_y;
      })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = map_rect(bx, by, r->left, r->top, r->right - r->left, r->bottom - r->top);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  int bx, by;
  // Units of the default GUI font, horizontal in the low word and vertical in the high word. A
  // dialog with a font of its own may have other units, which MapDialogRect uses.
  base_units(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), &bx, &by);
  return static_cast<LONG>(MAKELPARAM(static_cast<unsigned>(bx), static_cast<unsigned>(by)));
}

}  // namespace w32
