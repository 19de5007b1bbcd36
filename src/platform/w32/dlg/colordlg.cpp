// The colour dialog: 48 basic and 16 custom swatches, the red, green and
// blue values of the full dialog, a sample of the current colour; adding to
// the custom colours, which go back to the caller's array on OK.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"

namespace w32 {

namespace {

// Runs a modal colour picker over a working copy of the caller's colours. ChooseColor checks the
// request, fills a color_data on its own stack and passes its address to the dialog, built by
// color_template or taken from the caller's template. color_proc stores that address in the
// dialog's DWLP_USER slot at WM_INITDIALOG, and later messages edit the shared record through it.
// Owner-drawn swatches take their colours from this table or the record by control id. The
// caller's structure receives the results only after OK.
const COLORREF basic[48] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),   RGB(128, 255, 255),
    RGB(0, 128, 255),   RGB(255, 128, 192), RGB(255, 128, 255), RGB(255, 0, 0),     RGB(255, 255, 0),
    RGB(128, 255, 0),   RGB(0, 255, 64),    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192),
    RGB(255, 0, 255),   RGB(128, 64, 64),   RGB(255, 128, 64),  RGB(0, 255, 0),     RGB(0, 128, 128),
    RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),   RGB(128, 0, 0),
    RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),    RGB(0, 0, 255),     RGB(0, 0, 160),
    RGB(128, 0, 128),   RGB(128, 0, 255),   RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),
    RGB(0, 64, 64),     RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),
    RGB(0, 0, 0),       RGB(128, 128, 0),   RGB(128, 128, 64),  RGB(128, 128, 128), RGB(64, 128, 128),
    RGB(192, 192, 192), RGB(64, 0, 64),     RGB(255, 255, 255)};

struct color_data {
  CHOOSECOLOR* cc = nullptr;
  COLORREF current = 0;
  COLORREF custom[16] = {};
  // Slot that COLOR_ADD overwrites next, kept within 0 to 15 because it indexes custom.
  int next_custom = 0;
  bool quiet = false;  // the dialog itself sets the values
};

// Yields null until WM_INITDIALOG has stored the pointer; color_proc leaves such early messages
// unhandled.
color_data* data_of(HWND dlg) { return reinterpret_cast<color_data*>(GetWindowLongPtr(dlg, DWLP_USER)); }

void show_values(HWND dlg, color_data* d) {
  // Setting the fields raises EN_CHANGE, which color_proc ignores while this is set, so current is
  // not rebuilt from fields that are only being refreshed.
  d->quiet = true;
  SetDlgItemInt(dlg, COLOR_RED, GetRValue(d->current), FALSE);
  SetDlgItemInt(dlg, COLOR_GREEN, GetGValue(d->current), FALSE);
  SetDlgItemInt(dlg, COLOR_BLUE, GetBValue(d->current), FALSE);
  d->quiet = false;
  if (HWND s = GetDlgItem(dlg, COLOR_CURRENT)) InvalidateRect(s, nullptr, TRUE);
}

// Reveals the controls the built-in template creates without WS_VISIBLE, then disables COLOR_MIX
// since nothing is left to open. Each lookup is tested because a caller's template may omit a
// control.
void full_open(HWND dlg) {
  for (int id : {COLOR_RED, COLOR_GREEN, COLOR_BLUE, COLOR_ADD})
    if (HWND c = GetDlgItem(dlg, id)) ShowWindow(c, SW_SHOW);
  if (HWND m = GetDlgItem(dlg, COLOR_MIX)) EnableWindow(m, FALSE);
}

void draw_swatch(const DRAWITEMSTRUCT* dis, COLORREF c, bool chosen) {
  RECT r = dis->rcItem;
  // BF_ADJUST shrinks r to the inside of the sunken edge, so the fill below does not paint over
  // the border.
  DrawEdge(dis->hDC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dis->hDC, &r, b);
  DeleteObject(b);
  if (chosen || (dis->itemState & ODS_FOCUS)) {
    // Starts again from the full item rectangle, because r has been shrunk.
    RECT f = dis->rcItem;
    DrawFocusRect(dis->hDC, &f);
  }
}

INT_PTR color_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // At WM_INITDIALOG the slot is not filled yet, so the record comes from lParam, the value given
  // to the DialogBox call.
  color_data* d = msg == WM_INITDIALOG ? reinterpret_cast<color_data*>(lp) : data_of(dlg);
  if (!d) return FALSE;
  CHOOSECOLOR* cc = d->cc;
  bool hooked = (cc->Flags & CC_ENABLEHOOK) && cc->lpfnHook;
  // A nonzero answer from the hook skips the handling below, including the EndDialog for OK and
  // Cancel. WM_INITDIALOG is held back because its lParam is the private record, not the
  // CHOOSECOLOR a hook expects.
  if (hooked && msg != WM_INITDIALOG && cc->lpfnHook(dlg, msg, wp, lp)) return TRUE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      for (int id : {COLOR_RED, COLOR_GREEN, COLOR_BLUE}) SendDlgItemMessage(dlg, id, EM_LIMITTEXT, 3, 0);
      show_values(dlg, d);
      if (cc->Flags & CC_FULLOPEN) full_open(dlg);
      // Comes after full_open, so with both flags set the fields are shown and the button stays
      // disabled.
      if ((cc->Flags & CC_PREVENTFULLOPEN) && GetDlgItem(dlg, COLOR_MIX)) EnableWindow(GetDlgItem(dlg, COLOR_MIX), FALSE);
      // The hook runs last, when the fields already hold their starting values, and gets the
      // caller's structure as lParam.
      if (hooked) cc->lpfnHook(dlg, WM_INITDIALOG, wp, reinterpret_cast<LPARAM>(cc));
      return TRUE;
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      int id = static_cast<int>(dis->CtlID);
      // The id gives the index: 813 draws basic[13]. The chosen frame compares whole COLORREF
      // values, so current must keep its high byte clear.
      if (id >= COLOR_BASIC_FIRST && id < COLOR_BASIC_FIRST + 48)
        draw_swatch(dis, basic[id - COLOR_BASIC_FIRST], basic[id - COLOR_BASIC_FIRST] == d->current);
      else if (id >= COLOR_CUSTOM_FIRST && id < COLOR_CUSTOM_FIRST + 16)
        draw_swatch(dis, d->custom[id - COLOR_CUSTOM_FIRST], false);
      else if (id == COLOR_CURRENT)
        draw_swatch(dis, d->current, false);
      else
        return FALSE;
      // A dialog procedure's TRUE only says the message was handled; the message's own result
      // travels in DWLP_MSGRESULT.
      SetWindowLongPtr(dlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id >= COLOR_BASIC_FIRST && id < COLOR_BASIC_FIRST + 48) {
        d->current = basic[id - COLOR_BASIC_FIRST];
        show_values(dlg, d);
        InvalidateRect(dlg, nullptr, FALSE);
        return TRUE;
      }
      if (id >= COLOR_CUSTOM_FIRST && id < COLOR_CUSTOM_FIRST + 16) {
        d->current = d->custom[id - COLOR_CUSTOM_FIRST];
        // Picking a custom swatch also aims the next add at it: after a click on slot 5, adds fill
        // 5, then 6.
        d->next_custom = id - COLOR_CUSTOM_FIRST;
        show_values(dlg, d);
        return TRUE;
      }
      if ((id == COLOR_RED || id == COLOR_GREEN || id == COLOR_BLUE) && code == EN_CHANGE && !d->quiet) {
        BOOL ok = FALSE;
        // Three digits allow up to 999, so the value is clamped before the cast to BYTE; 300
        // becomes 255 instead of wrapping to 44.
        UINT v = std::min(255u, GetDlgItemInt(dlg, id, &ok, FALSE));
        BYTE r = GetRValue(d->current), g = GetGValue(d->current), b = GetBValue(d->current);
        if (id == COLOR_RED) r = static_cast<BYTE>(v);
        if (id == COLOR_GREEN) g = static_cast<BYTE>(v);
        if (id == COLOR_BLUE) b = static_cast<BYTE>(v);
        d->current = RGB(r, g, b);
        if (HWND s = GetDlgItem(dlg, COLOR_CURRENT)) InvalidateRect(s, nullptr, TRUE);
        return TRUE;
      }
      if (id == COLOR_MIX) {
        full_open(dlg);
        return TRUE;
      }
      if (id == COLOR_ADD) {
        d->custom[d->next_custom] = d->current;
        if (HWND s = GetDlgItem(dlg, COLOR_CUSTOM_FIRST + d->next_custom)) InvalidateRect(s, nullptr, TRUE);
        // Wraps from slot 15 to 0, so a seventeenth add in a row replaces the first.
        d->next_custom = (d->next_custom + 1) % 16;
        return TRUE;
      }
      if (id == IDOK || id == IDCANCEL) {
        // Both results are non-negative, which lets ChooseColor tell a cancel (0) from a dialog
        // that could not run (-1).
        EndDialog(dlg, id == IDOK ? 1 : 0);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

dialog_template color_template() {
  dialog_template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = "Color";
  t.cx = 300;
  t.cy = 190;
  auto add = [&](const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy) {
    detail::add_item(t, text, id, cls, style, x, y, cx, cy);
  };
  add("&Basic colors:", -1, "Static", WS_VISIBLE | SS_LEFT, 4, 4, 140, 8);
  // Eight swatches a row, 18 units apart across and 14 down: k = 13 is column 5, row 1, at x 94, y
  // 28. The tab order follows the order of these calls.
  for (int k = 0; k < 48; ++k)
    add("", COLOR_BASIC_FIRST + k, "Button", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 4 + (k % 8) * 18, 14 + (k / 8) * 14, 14,
        11);
  add("&Custom colors:", -1, "Static", WS_VISIBLE | SS_LEFT, 4, 102, 140, 8);
  for (int k = 0; k < 16; ++k)
    add("", COLOR_CUSTOM_FIRST + k, "Button", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 4 + (k % 8) * 18, 112 + (k / 8) * 14,
        14, 11);
  add("&Define Custom Colors >>", COLOR_MIX, "Button", WS_VISIBLE | WS_TABSTOP, 4, 146, 140, 14);
  add("OK", IDOK, "Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 4, 166, 44, 14);
  add("Cancel", IDCANCEL, "Button", WS_VISIBLE | WS_TABSTOP, 52, 166, 44, 14);
  // Disabled because it only shows the current colour and takes no clicks; it is still painted
  // through WM_DRAWITEM.
  add("", COLOR_CURRENT, "Button", WS_VISIBLE | BS_OWNERDRAW | WS_DISABLED, 160, 14, 60, 40);
  add("&Red:", -1, "Static", WS_VISIBLE | SS_RIGHT, 160, 62, 40, 8);
  // Left without WS_VISIBLE, like the other two values and COLOR_ADD, until full_open shows it.
  add("", COLOR_RED, "Edit", WS_BORDER | WS_TABSTOP | ES_NUMBER, 204, 60, 30, 12);
  add("&Green:", -1, "Static", WS_VISIBLE | SS_RIGHT, 160, 78, 40, 8);
  add("", COLOR_GREEN, "Edit", WS_BORDER | WS_TABSTOP | ES_NUMBER, 204, 76, 30, 12);
  add("Bl&ue:", -1, "Static", WS_VISIBLE | SS_RIGHT, 160, 94, 40, 8);
  add("", COLOR_BLUE, "Edit", WS_BORDER | WS_TABSTOP | ES_NUMBER, 204, 92, 30, 12);
  add("&Add to Custom Colors", COLOR_ADD, "Button", WS_TABSTOP, 160, 112, 120, 14);
  return t;
}

}  // namespace

// Returns TRUE only for OK. FALSE covers both cancel and failure; the error code, cleared first,
// stays 0 for a cancel.
BOOL ChooseColor(CHOOSECOLOR* cc) {
  detail::commdlg_error() = 0;
  if (!cc || cc->lStructSize < sizeof(CHOOSECOLOR)) {
    detail::commdlg_error() = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!cc->lpCustColors) {
    detail::commdlg_error() = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook) {
    detail::commdlg_error() = CDERR_NOHOOK;
    return FALSE;
  }
  color_data d;
  d.cc = cc;
  // The mask clears the high byte so that comparisons with the basic table can match. Without
  // CC_RGBINIT the dialog starts at black.
  d.current = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : 0;
  // Adds change this copy, so a cancel leaves the caller's 16 colours as they were.
  std::copy(cc->lpCustColors, cc->lpCustColors + 16, d.custom);
  INT_PTR r;
  if (cc->Flags & CC_ENABLETEMPLATE) {
    // The caller's template stands for the whole dialog, with the same ids.
    r = DialogBoxParam(reinterpret_cast<HINSTANCE>(cc->hInstance), cc->lpTemplateName, cc->hwndOwner, color_proc,
                       reinterpret_cast<LPARAM>(&d));
  } else {
    dialog_template t = color_template();
    r = DialogBoxIndirectParam(nullptr, &t, cc->hwndOwner, color_proc, reinterpret_cast<LPARAM>(&d));
  }
  if (r < 0) {
    // A negative result is blamed on the template when the caller supplied one, otherwise on the
    // dialog itself.
    detail::commdlg_error() = (cc->Flags & CC_ENABLETEMPLATE) ? CDERR_NOTEMPLATE : CDERR_DIALOGFAILURE;
    return FALSE;
  }
  if (r == 0) return FALSE;
  cc->rgbResult = d.current;
  std::copy(d.custom, d.custom + 16, cc->lpCustColors);
  return TRUE;
}

}  // namespace w32
