// Message boxes: a modal window of text, icon and buttons over a disabled
// owner, answered by a click, Enter, Esc or a button's letter, or by the
// modal driver of the tests. Beeps are recorded.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/w32/dialog.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

// Each thread counts its own nesting. The reference lets MessageBoxEx raise and lower the count in
// place.
int& detail::modal_depth() {
  thread_local int depth = 0;
  return depth;
}

namespace {

constexpr int MAX_MODAL_DEPTH = detail::MAX_MODAL_DEPTH;

struct button {
  int id;
  const char* label;  // with its '&' letter
  RECT rc;
};

// Lives on the stack of MessageBoxEx and is reached from the window through GWLP_USERDATA, so the
// window must lose the pointer before that function returns.
struct box_state {
  std::string text;
  UINT type = 0;
  std::vector<button> buttons;
  int def = 0;       // index of the default button
  int answer = 0;    // 0 while open
  RECT text_rc{};
  HICON icon = nullptr;
  HFONT font = nullptr;
};

// The low four bits of the type pick the set, and an unknown value falls back to a single OK. The
// result is never empty, which the default index and its modulo steps rely on. OK and Cancel have
// no '&', so no letter answers them.
std::vector<button> buttons_of(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, "OK", {}}, {IDCANCEL, "Cancel", {}}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort", {}}, {IDRETRY, "&Retry", {}}, {IDIGNORE, "&Ignore", {}}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes", {}}, {IDNO, "&No", {}}, {IDCANCEL, "Cancel", {}}};
    case MB_YESNO: return {{IDYES, "&Yes", {}}, {IDNO, "&No", {}}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry", {}}, {IDCANCEL, "Cancel", {}}};
  }
  return {{IDOK, "OK", {}}};
}

// Null until MessageBoxEx has stored the pointer and again once it has cleared it, so callers
// check it.
box_state* state_of(HWND h) { return reinterpret_cast<box_state*>(GetWindowLongPtr(h, GWLP_USERDATA)); }

bool has_button(box_state* s, int id) {
  return std::any_of(s->buttons.begin(), s->buttons.end(), [&](const button& b) { return b.id == id; });
}

// Only records the id; the loop in MessageBoxEx sees it and closes the box. An id without a button
// is dropped, and so is 0, which the key handling passes for "no answer".
void answer(HWND h, int id) {
  box_state* s = state_of(h);
  if (!s || !has_button(s, id)) return;
  s->answer = id;
}

LRESULT CALLBACK_box(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  box_state* s = state_of(h);
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (!dc || !s) break;
      RECT all;
      GetClientRect(h, &all);
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      HGDIOBJ old = SelectObject(dc, s->font);
      SetBkMode(dc, TRANSPARENT);
      if (s->icon) DrawIcon(dc, 12, 12, s->icon);
      RECT t = s->text_rc;
      DrawText(dc, s->text.c_str(), -1, &t, DT_WORDBREAK | DT_NOPREFIX | ((s->type & MB_RIGHT) ? DT_RIGHT : DT_LEFT) |
                                              ((s->type & MB_RTLREADING) ? DT_RTLREADING : 0));
      for (size_t i = 0; i < s->buttons.size(); ++i) {
        RECT b = s->buttons[i].rc;
        // The default button gives its outer pixel to a black outline and draws its edge inside:
        // 75 by 23 becomes 73 by 21.
        if (static_cast<int>(i) == s->def) {
          FrameRect(dc, &b, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
          InflateRect(&b, -1, -1);
        }
        RECT e = b;
        DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
        DrawText(dc, s->buttons[i].label, -1, &b, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
      // The font leaves the DC before the DC is released, as MessageBoxEx deletes it later.
      SelectObject(dc, old);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONUP:
      if (s)
        for (const button& b : s->buttons)
          if (PtInRect(&b.rc, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) answer(h, b.id);
      return 0;
    case WM_COMMAND:
      answer(h, LOWORD(wp));
      return 0;
    case WM_KEYDOWN:
      if (!s) return 0;
      if (wp == static_cast<WPARAM>(VK_RETURN) || wp == static_cast<WPARAM>(VK_SPACE)) answer(h, s->buttons[static_cast<size_t>(s->def)].id);
      // Esc means Cancel where there is one, or OK when it is the sole button. A Yes/No box gets 0
      // here, so Esc leaves it open.
      if (wp == static_cast<WPARAM>(VK_ESCAPE)) answer(h, has_button(s, IDCANCEL) ? IDCANCEL : (s->buttons.size() == 1 ? IDOK : 0));
      if (wp == static_cast<WPARAM>(VK_TAB) || wp == static_cast<WPARAM>(VK_RIGHT)) {
        s->def = (s->def + 1) % static_cast<int>(s->buttons.size());
        InvalidateRect(h, nullptr, FALSE);
      }
      if (wp == static_cast<WPARAM>(VK_LEFT)) {
        // Adding the size first keeps the left operand from going negative: with three buttons, 0
        // goes to (0 + 3 - 1) % 3 = 2.
        s->def = (s->def + static_cast<int>(s->buttons.size()) - 1) % static_cast<int>(s->buttons.size());
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      if (s)
        for (const button& b : s->buttons) {
          const char* amp = strchr(b.label, '&');
          // The letter after '&' matches in either case, so y and Y both press "&Yes". The cast
          // matters because toupper takes only unsigned char values or EOF.
          if (amp && toupper(static_cast<unsigned char>(amp[1])) == toupper(static_cast<int>(wp & 0xFF))) answer(h, b.id);
        }
      return 0;
    case WM_CLOSE:
      if (s) answer(h, has_button(s, IDCANCEL) ? IDCANCEL : (s->buttons.size() == 1 ? IDOK : 0));
      return 0;
  }
  return DefWindowProc(h, m, wp, lp);
}

// A box is a window of the dialog class; its own procedure answers the
// messages it draws and takes input by.
INT_PTR box_dlgproc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT:
    case WM_LBUTTONUP:
    case WM_COMMAND:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_CLOSE:
      CALLBACK_box(h, m, wp, lp);
      return TRUE;
  }
  return FALSE;
}

const char* box_class() {
  detail::system_classes();
  return "#32770";
}

// Bits 4 to 7 choose the icon. Null means none, and the text then starts at the left margin.
LPCSTR icon_of(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
  }
  return nullptr;
}

}  // namespace

// Returns the id of the pressed button, or 0 if the box could not open, got no answer or was ended
// by WM_QUIT. The last parameter is unused.
int MessageBoxEx(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::string cap = caption ? caption : "Error";
  // Checked before the font and window are made, so this return has nothing to release.
  if (detail::modal_depth() >= MAX_MODAL_DEPTH) {
    detail::modal_unanswered("MessageBox: too deep: " + cap);
    SetLastError(ERROR_NESTED_MODAL);
    return 0;
  }
  if (type & 0xF0) MessageBeep(type & 0xF0);
  box_state st;
  st.text = text ? text : "";
  st.type = type;
  st.buttons = buttons_of(type);
  // Bits 8 to 11 hold the default's index, cut to the last button: MB_DEFBUTTON3 on a Yes/No box
  // gives min(2, 1) = 1, which is No.
  st.def = std::min<int>(static_cast<int>((type >> 8) & 0x0F), static_cast<int>(st.buttons.size()) - 1);
  LOGFONT lf{};
  lf.lfHeight = -11;
  strcpy(lf.lfFaceName, "MS Shell Dlg");
  st.font = CreateFontIndirect(&lf);
  if (LPCSTR ic = icon_of(type)) st.icon = LoadIcon(nullptr, ic);
  // Layout: the text wraps at 400 pixels, buttons of 75 by 23 below it.
  HDC sdc = GetDC(nullptr);
  // Measured in the font the box paints with, or the wrapped lines would not fit the rectangle.
  HGDIOBJ old = SelectObject(sdc, st.font);
  RECT tr{0, 0, 400, 0};
  DrawText(sdc, st.text.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(sdc, old);
  ReleaseDC(nullptr, sdc);
  // With an icon the text starts at 12 + 32 + 12 = 56.
  int left = st.icon ? 12 + 32 + 12 : 12;
  int text_h = std::max<int>(tr.bottom, st.icon ? 32 : 0);
  st.text_rc = RECT{left, 12, left + tr.right, 12 + text_h};
  int nb = static_cast<int>(st.buttons.size());
  // Three buttons take 3 * 75 + 2 * 6 = 237 pixels, so such a box has a client area at least 261
  // wide.
  int row = nb * 75 + (nb - 1) * 6;
  int cw = std::max<int>(left + tr.right + 12, row + 24);
  int ch = 12 + text_h + 12 + 23 + 12;
  int x0 = (cw - row) / 2;
  for (int i = 0; i < nb; ++i)
    st.buttons[static_cast<size_t>(i)].rc = RECT{x0 + i * 81, ch - 12 - 23, x0 + i * 81 + 75, ch - 12};
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;
  RECT wr{0, 0, cw, ch};
  // Grows the client size to the window size. The style must match the one given to
  // CreateWindowEx, or the buttons would miss their computed places.
  AdjustWindowRectEx(&wr, style, FALSE, WS_EX_DLGMODALFRAME);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(GetAncestor(owner, GA_ROOT), &area);
  int x = area.left + ((area.right - area.left) - w) / 2, y = area.top + ((area.bottom - area.top) - h) / 2;
  HWND box = CreateWindowEx(WS_EX_DLGMODALFRAME | ((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0), box_class(), cap.c_str(),
                            style, x, y, w, h, owner, nullptr, nullptr, nullptr);
  if (!box) {
    DeleteObject(st.font);
    return 0;
  }
  // The state goes in before the procedure that reads it, and both before ShowWindow, so the first
  // paint finds them.
  SetWindowLongPtr(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&st));
  SetWindowLongPtr(box, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&box_dlgproc));
  HWND root_owner = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Only an owner that was enabled is enabled again afterwards. A nested box thus leaves its owner
  // disabled for the outer one.
  bool reenable = root_owner && IsWindowEnabled(root_owner);
  if (reenable) EnableWindow(root_owner, FALSE);
  ShowWindow(box, SW_SHOW);
  UpdateWindow(box);
  ++detail::modal_depth();
  // Asked once the box is shown and counted, so the driver meets it as a user would. A negative
  // answer skips the loop and the result stays 0.
  int driven = detail::modal_answer("MessageBox", box, st.text, cap, type);
  if (driven >= 0) {
    // The driver's answer comes as the button's command would.
    PostMessage(box, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(driven), 0), reinterpret_cast<LPARAM>(box));
  } else {
    detail::modal_unanswered("MessageBox: " + cap);
    SetLastError(ERROR_NO_MODAL_ANSWER);
  }
  bool quit = false;
  int quit_code = 0;
  while (driven >= 0 && st.answer == 0 && IsWindow(box)) {
    MSG m;
    // The queue is empty only after the posted command has been dispatched, so a driver's id
    // without a button can be told apart here from one still on its way.
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // The driver's command was refused (no such button): nothing else
      // will answer.
      if (driven >= 0 && !has_button(&st, driven)) {
        detail::modal_unanswered("MessageBox: no button " + std::to_string(driven) + ": " + cap);
        break;
      }
      WaitMessage();
      continue;
    }
    // The quit is kept and posted again after the clean-up, so that the caller's own loop ends
    // too.
    if (m.message == WM_QUIT) {
      quit = true;
      quit_code = static_cast<int>(m.wParam);
      break;
    }
    // Input for other windows of the thread is swallowed while the box is up.
    if (detail::input_elsewhere(m, box)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  --detail::modal_depth();
  int result = st.answer;
  // The owner is enabled before the box is destroyed, since a disabled window cannot take the
  // activation back.
  if (reenable) EnableWindow(root_owner, TRUE);
  if (IsWindow(box)) {
    // Messages sent during destruction then find no state.
    SetWindowLongPtr(box, GWLP_USERDATA, 0);
    DestroyWindow(box);
  }
  if (root_owner && IsWindow(root_owner)) SetActiveWindow(root_owner);
  DeleteObject(st.font);
  if (quit) PostQuitMessage(quit_code);
  return result;
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxEx(owner, text, caption, type, 0);
}

// Records the call as text instead of making a sound: MB_ICONHAND gives "MessageBeep(16)".
BOOL MessageBeep(UINT type) {
  detail::beep_recorded("MessageBeep(" + std::to_string(type) + ")");
  return TRUE;
}

BOOL Beep(DWORD frequency, DWORD duration) {
  // 37 and 32767 themselves are accepted; a refused call is not recorded.
  if (frequency < 37 || frequency > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::beep_recorded("Beep(" + std::to_string(frequency) + ", " + std::to_string(duration) + ")");
  return TRUE;
}

}  // namespace w32
