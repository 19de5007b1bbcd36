// The font dialog: the faces the layer draws (fixed pitch only when asked),
// regular, italic, bold and bold italic, the size in points (a list, typed,
// or stepped by its up-down, within the limits when asked), strikeout,
// underline and a colour with CF_EFFECTS, and a sample in the chosen font.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// The order is a code: bit 0 of the index means italic and bit 1 means bold, so index 3 is "Bold
// Italic". current() decodes the selected index this way and init() builds it the same way, so
// reordering the names would change the font produced.
const char* const styles[4] = {"Regular", "Italic", "Bold", "Bold Italic"};
const int sizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
struct named_colour {
  const char* name;
  COLORREF c;
};
// The index ties each entry to its row in the colour list, which is filled in this order and is
// not sorted. IDOK reads the chosen colour back by that index, and the two loops over it use a
// literal 16.
const named_colour colours[16] = {
    {"Black", RGB(0, 0, 0)},        {"Maroon", RGB(128, 0, 0)},   {"Green", RGB(0, 128, 0)},
    {"Olive", RGB(128, 128, 0)},    {"Navy", RGB(0, 0, 128)},     {"Purple", RGB(128, 0, 128)},
    {"Teal", RGB(0, 128, 128)},     {"Gray", RGB(128, 128, 128)}, {"Silver", RGB(192, 192, 192)},
    {"Red", RGB(255, 0, 0)},        {"Lime", RGB(0, 255, 0)},     {"Yellow", RGB(255, 255, 0)},
    {"Blue", RGB(0, 0, 255)},       {"Fuchsia", RGB(255, 0, 255)}, {"Aqua", RGB(0, 255, 255)},
    {"White", RGB(255, 255, 255)}};

// One of these lives on ChooseFont's stack for the length of the modal dialog. The window keeps a
// bare pointer to it in DWLP_USER.
struct font_data {
  CHOOSEFONT* cf = nullptr;
  // Owned here: the font now set on the sample control, or null before the first valid one. It is
  // deleted when replaced, on WM_DESTROY or at the end of ChooseFont.
  HFONT sample = nullptr;
};

font_data* data_of(HWND dlg) { return reinterpret_cast<font_data*>(GetWindowLongPtr(dlg, DWLP_USER)); }

// The caller's own context decides the resolution when there is one, and it is not released here.
// Otherwise the screen's context is borrowed and given back. A result of zero or less becomes 96,
// so the point and pixel conversions never divide by zero.
int pixels_per_inch(const CHOOSEFONT* cf) {
  HDC dc = cf->hDC ? cf->hDC : GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  if (!cf->hDC) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

std::string text_of(HWND dlg, int id) {
  char buf[LF_FACESIZE * 2] = {};
  GetDlgItemText(dlg, id, buf, sizeof buf);
  return buf;
}

// The font the controls describe; false (and the reason) when the size is
// no number or outside the limits.
bool current(HWND dlg, font_data* d, LOGFONT* lf, int* points, std::string* why) {
  // Both the live sample and the final OK go through here, so they agree on what is valid. A null
  // why means the caller wants no message. On false, lf may be partly filled and points is
  // untouched, so neither may be used.
  CHOOSEFONT* cf = d->cf;
  *lf = LOGFONT{};
  std::string face = text_of(dlg, cmb1);
  snprintf(lf->lfFaceName, LF_FACESIZE, "%s", face.c_str());
  LRESULT st = SendDlgItemMessage(dlg, cmb2, CB_GETCURSEL, 0, 0);
  // With no style selected the index is negative and counts as Regular. Without this, the bit
  // tests below would see every bit set and give bold italic.
  if (st < 0) st = 0;
  lf->lfWeight = (st & 2) ? FW_BOLD : FW_NORMAL;
  lf->lfItalic = (st & 1) ? 1 : 0;
  std::string size = text_of(dlg, cmb3);
  char* end = nullptr;
  long p = strtol(size.c_str(), &end, 10);
  // The whole text must parse: "12" passes, while "12pt" and "10.5" stop strtol early and leave
  // *end non-zero. The upper bound also keeps the cast to int and the height calculation in range.
  if (size.empty() || *end || p <= 0 || p > 1638) {
    if (why) *why = "Size must be a number.";
    return false;
  }
  if ((cf->Flags & CF_LIMITSIZE) && (p < cf->nSizeMin || p > cf->nSizeMax)) {
    if (why) *why = "Size must be between " + std::to_string(cf->nSizeMin) + " and " + std::to_string(cf->nSizeMax) + " points.";
    return false;
  }
  *points = static_cast<int>(p);
  // A negative height asks for the character height rather than the cell height. For example, 10
  // points at 96 pixels per inch is 10 * 96 / 72 = 13.3, giving -13.
  lf->lfHeight = -MulDiv(*points, pixels_per_inch(cf), 72);
  if (cf->Flags & CF_EFFECTS) {
    lf->lfStrikeOut = IsDlgButtonChecked(dlg, chx1) == BST_CHECKED;
    lf->lfUnderline = IsDlgButtonChecked(dlg, chx2) == BST_CHECKED;
  }
  // The structure was zeroed first, so a face that is not in the list, or is not fixed pitch,
  // keeps the default pitch.
  lf->lfCharSet = ANSI_CHARSET;
  for (auto& [name, fixed] : detail::font_faces())
    if (name == face && fixed) lf->lfPitchAndFamily = FIXED_PITCH;
  return true;
}

void update_sample(HWND dlg, font_data* d) {
  LOGFONT lf;
  int points = 0;
  // While a size is half typed or out of range the previous sample simply stays. Typing therefore
  // raises no message box; that waits for OK.
  if (!current(dlg, d, &lf, &points, nullptr)) return;
  HFONT f = CreateFontIndirect(&lf);
  // The control gets the new font before the old one is deleted, because WM_SETFONT does not hand
  // over ownership and the control would otherwise be left drawing with a deleted handle.
  SendDlgItemMessage(dlg, stc5, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  if (d->sample) DeleteObject(d->sample);
  d->sample = f;
}

// Fills the lists first, then selects the starting values, then draws the sample from the
// controls. Messages to a control that a caller's template leaves out have no effect.
void init(HWND dlg, font_data* d) {
  CHOOSEFONT* cf = d->cf;
  bool fixed_only = cf->Flags & CF_FIXEDPITCHONLY;
  for (auto& [name, fixed] : detail::font_faces())
    if (!fixed_only || fixed) SendDlgItemMessage(dlg, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  for (const char* s : styles) SendDlgItemMessage(dlg, cmb2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  for (int s : sizes) {
    // The list leaves out what current() would refuse, so under CF_LIMITSIZE a listed size is an
    // acceptable one. With limits 10 to 14 the list holds 10, 11, 12 and 14.
    if ((cf->Flags & CF_LIMITSIZE) && (s < cf->nSizeMin || s > cf->nSizeMax)) continue;
    SendDlgItemMessage(dlg, cmb3, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(s).c_str()));
  }
  for (const named_colour& c : colours) SendDlgItemMessage(dlg, cmb4, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.name));
  HWND ud = GetDlgItem(dlg, FONT_SIZE_UPDOWN);
  if (ud) {
    // The buddy is set by hand because the up-down has no auto-buddy style. Its range follows the
    // same limits as the typed size, 1 to 1638 when the caller sets none.
    SendMessage(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dlg, cmb3)), 0);
    SendMessage(ud, UDM_SETRANGE32, (cf->Flags & CF_LIMITSIZE) ? cf->nSizeMin : 1, (cf->Flags & CF_LIMITSIZE) ? cf->nSizeMax : 1638);
  }
  // The starting font: the caller's with CF_INITTOLOGFONTSTRUCT, else the first face, regular, 10 points.
  std::string face = "MS Sans Serif";
  int style = 0, points = 10;
  if ((cf->Flags & CF_INITTOLOGFONTSTRUCT) && cf->lpLogFont) {
    const LOGFONT& lf = *cf->lpLogFont;
    // The length is bounded because a face name that fills the whole array may have no terminator.
    if (lf.lfFaceName[0]) face = std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    style = (lf.lfWeight >= FW_BOLD ? 2 : 0) | (lf.lfItalic ? 1 : 0);
    // The inverse of the conversion in current(): -13 at 96 pixels per inch is 13 * 72 / 96 =
    // 9.75, which MulDiv rounds to 10. The sign is dropped, a tiny height still gives 1 point, and
    // a height of 0 keeps the default 10.
    if (lf.lfHeight) points = std::max(1, MulDiv(std::abs(static_cast<int>(lf.lfHeight)), 72, pixels_per_inch(cf)));
    CheckDlgButton(dlg, chx1, lf.lfStrikeOut ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dlg, chx2, lf.lfUnderline ? BST_CHECKED : BST_UNCHECKED);
  }
  // CB_SELECTSTRING matches on a prefix, so the exact search first confirms that the face itself
  // is listed. If it is not, the first item is taken. With CF_NOFACESEL nothing is selected.
  if (!(cf->Flags & CF_NOFACESEL) &&
      SendDlgItemMessage(dlg, cmb1, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(face.c_str())) >= 0)
    SendDlgItemMessage(dlg, cmb1, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(face.c_str()));
  else if (!(cf->Flags & CF_NOFACESEL))
    SendDlgItemMessage(dlg, cmb1, CB_SETCURSEL, 0, 0);
  if (!(cf->Flags & CF_NOSTYLESEL)) SendDlgItemMessage(dlg, cmb2, CB_SETCURSEL, static_cast<WPARAM>(style), 0);
  if (!(cf->Flags & CF_NOSIZESEL)) {
    SetDlgItemInt(dlg, cmb3, static_cast<UINT>(points), FALSE);
    if (ud) SendMessage(ud, UDM_SETPOS32, 0, points);
  }
  // The mask drops the high byte of the COLORREF before comparing. A colour outside the sixteen
  // selects nothing, and OK then leaves the caller's rgbColors as it was.
  for (int i = 0; i < 16; ++i)
    if (colours[i].c == (cf->rgbColors & 0xFFFFFF)) SendDlgItemMessage(dlg, cmb4, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  if (!(cf->Flags & CF_EFFECTS))
    for (int id : {chx1, chx2, cmb4})
      if (HWND c = GetDlgItem(dlg, id)) ShowWindow(c, SW_HIDE);
  // This comes last because it reads the controls set above. With CF_NOSIZESEL the size is still
  // empty, so no sample font is made until one is entered.
  update_sample(dlg, d);
}

INT_PTR font_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_INITDIALOG carries the pointer in lp; every later message finds it in DWLP_USER. Messages
  // that arrive before WM_INITDIALOG find null there and are left to default handling.
  font_data* d = msg == WM_INITDIALOG ? reinterpret_cast<font_data*>(lp) : data_of(dlg);
  if (!d) return FALSE;
  CHOOSEFONT* cf = d->cf;
  bool hooked = (cf->Flags & CF_ENABLEHOOK) && cf->lpfnHook;
  // The caller's hook sees each message first, and a non-zero result ends the handling here.
  if (hooked && msg != WM_INITDIALOG && cf->lpfnHook(dlg, msg, wp, lp)) return TRUE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      init(dlg, d);
      // The hook runs after init() so that it can change the finished controls, and it receives
      // the CHOOSEFONT rather than the internal pointer. Its result is not used.
      if (hooked) cf->lpfnHook(dlg, WM_INITDIALOG, wp, reinterpret_cast<LPARAM>(cf));
      return TRUE;
    // Lets a hook or another window ask for the font as it stands. When the size is not valid the
    // caller's LOGFONT is left untouched, and the answer is TRUE either way.
    case WM_CHOOSEFONT_GETLOGFONT: {
      LOGFONT lf;
      int points = 0;
      if (lp && current(dlg, d, &lf, &points, nullptr)) *reinterpret_cast<LOGFONT*>(lp) = lf;
      return TRUE;
    }
    case WM_VSCROLL:
      update_sample(dlg, d);  // the size's up-down stepped
      return TRUE;
    case WM_DESTROY:
      if (d->sample) {
        // The control lets go of the font before it is deleted. Clearing the field afterwards
        // keeps ChooseFont from deleting it a second time.
        SendDlgItemMessage(dlg, stc5, WM_SETFONT, 0, FALSE);
        DeleteObject(d->sample);
        d->sample = nullptr;
      }
      return FALSE;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if ((id == cmb1 || id == cmb2 || id == cmb3) && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
        if (id == cmb3 && code == CBN_SELCHANGE) {
          // The list's choice reaches the edit only after the notification.
          LRESULT i = SendDlgItemMessage(dlg, cmb3, CB_GETCURSEL, 0, 0);
          char buf[16] = {};
          if (i >= 0) SendDlgItemMessage(dlg, cmb3, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
          // The selected text is put into the edit by hand because update_sample() reads the size
          // from there. Without it the sample would show the size chosen before.
          SetDlgItemText(dlg, cmb3, buf);
        }
        update_sample(dlg, d);
        return TRUE;
      }
      if (id == chx1 || id == chx2) {
        update_sample(dlg, d);
        return TRUE;
      }
      if (id == IDOK) {
        LOGFONT lf;
        int points = 0;
        std::string why;
        // A refused size keeps the dialog open with the reason shown, and nothing has been written
        // to the caller's structures yet.
        if (!current(dlg, d, &lf, &points, &why)) {
          MessageBox(dlg, why.c_str(), "Font", MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        if (cf->lpLogFont) *cf->lpLogFont = lf;
        // iPointSize is in tenths of a point, so 12 points is stored as 120.
        cf->iPointSize = points * 10;
        if (cf->Flags & CF_EFFECTS) {
          LRESULT c = SendDlgItemMessage(dlg, cmb4, CB_GETCURSEL, 0, 0);
          if (c >= 0 && c < 16) cf->rgbColors = colours[c].c;
        }
        // REGULAR_FONTTYPE is set when the font is neither bold nor italic; bold italic sets both
        // of the other two bits.
        cf->nFontType = static_cast<WORD>(SCREEN_FONTTYPE | (lf.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : 0) |
                                          (lf.lfItalic ? ITALIC_FONTTYPE : 0) |
                                          (lf.lfWeight < FW_BOLD && !lf.lfItalic ? REGULAR_FONTTYPE : 0));
        EndDialog(dlg, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Positions and sizes are in dialog units. Each label comes right before the control it names,
// because a static's mnemonic moves the focus to the next control that can take it.
dialog_template font_template() {
  dialog_template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = "Font";
  t.cx = 264;
  t.cy = 160;
  auto add = [&](const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy) {
    detail::add_item(t, text, id, cls, style | WS_VISIBLE, x, y, cx, cy);
  };
  add("&Font:", -1, "Static", SS_LEFT, 6, 4, 90, 9);
  add("", cmb1, "ComboBox", WS_TABSTOP | CBS_SIMPLE | CBS_SORT | WS_VSCROLL, 6, 14, 94, 70);
  add("Font st&yle:", -1, "Static", SS_LEFT, 106, 4, 60, 9);
  add("", cmb2, "ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, 106, 14, 64, 60);
  add("&Size:", -1, "Static", SS_LEFT, 176, 4, 30, 9);
  add("", cmb3, "ComboBox", WS_TABSTOP | CBS_DROPDOWN, 176, 14, 30, 80);
  add("", FONT_SIZE_UPDOWN, "msctls_updown32", UDS_SETBUDDYINT | UDS_NOTHOUSANDS, 207, 14, 9, 12);
  add("Effects", -1, "Button", BS_GROUPBOX, 6, 88, 94, 60);
  add("Stri&keout", chx1, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 100, 80, 10);
  add("&Underline", chx2, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 112, 80, 10);
  add("", cmb4, "ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, 12, 126, 80, 80);
  add("AaBbYyZz", stc5, "Static", SS_CENTER | SS_SUNKEN, 106, 96, 110, 40);
  add("OK", IDOK, "Button", WS_TABSTOP | BS_DEFPUSHBUTTON, 218, 14, 40, 14);
  add("Cancel", IDCANCEL, "Button", WS_TABSTOP, 218, 32, 40, 14);
  return t;
}

}  // namespace

BOOL ChooseFont(CHOOSEFONT* cf) {
  // Cleared first, so that FALSE with an error of 0 tells the caller that the user cancelled
  // rather than that something failed.
  detail::commdlg_error() = 0;
  if (!cf || cf->lStructSize < sizeof(CHOOSEFONT)) {
    detail::commdlg_error() = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!cf->lpLogFont) {
    detail::commdlg_error() = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((cf->Flags & CF_ENABLEHOOK) && !cf->lpfnHook) {
    detail::commdlg_error() = CDERR_NOHOOK;
    return FALSE;
  }
  font_data d;
  d.cf = cf;
  INT_PTR r;
  if (cf->Flags & CF_ENABLETEMPLATE) {
    r = DialogBoxParam(cf->hInstance, cf->lpTemplateName, cf->hwndOwner, font_proc, reinterpret_cast<LPARAM>(&d));
  } else {
    dialog_template t = font_template();
    r = DialogBoxIndirectParam(nullptr, &t, cf->hwndOwner, font_proc, reinterpret_cast<LPARAM>(&d));
  }
  // Covers a hook that swallowed WM_DESTROY, in which case font_proc did not get to free the
  // sample.
  if (d.sample) DeleteObject(d.sample);
  if (r < 0) {
    detail::commdlg_error() = (cf->Flags & CF_ENABLETEMPLATE) ? CDERR_NOTEMPLATE : CDERR_DIALOGFAILURE;
    return FALSE;
  }
  // OK ends the dialog with 1 and Cancel with 0. A hook that ends it with some other positive
  // value also yields FALSE.
  return r == 1;
}

}  // namespace w32
