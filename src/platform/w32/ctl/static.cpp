// The STATIC class: texts, icons, bitmaps, rectangles, frames and etched
// lines; clicks reach the parent only with SS_NOTIFY.
#include <cstring>
#include <string>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Window words of the class: the image and the font.
constexpr int W_IMAGE = 0;
// The second of the two words register_control gives by default; a third would need the count
// passed in register_static_class.
constexpr int W_FONT = static_cast<int>(sizeof(LONG_PTR));

// The type is a number in the style's low bits, not a set of flags, so it is compared with ==
// after masking.
DWORD type_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & SS_TYPEMASK; }

void notify(HWND h, UINT code) {
  if (!(GetWindowLongPtr(h, GWL_STYLE) & SS_NOTIFY)) return;
  if (HWND p = GetParent(h))
    SendMessage(p, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

// Hands back the handle it replaces, null if there was none, and deletes nothing. What becomes of
// the old image, including one loaded in WM_CREATE, is up to whoever sent the message.
HANDLE set_image(HWND h, HANDLE img) {
  HANDLE old = reinterpret_cast<HANDLE>(SetWindowLongPtr(h, W_IMAGE, reinterpret_cast<LONG_PTR>(img)));
  InvalidateRect(h, nullptr, TRUE);
  return old;
}

// Paints background and content in one go, since static_proc answers WM_ERASEBKGND without
// erasing. The parent is asked for the background brush first; with no parent or a null answer the
// button face colour serves. That brush is borrowed and so isn't deleted.
void paint(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
  DWORD t = style & SS_TYPEMASK;
  HWND parent = GetParent(h);
  HBRUSH bg = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(h)))
                     : nullptr;
  if (!bg) bg = GetSysColorBrush(COLOR_BTNFACE);
  // The names of the types are only nominal: the colours come from the system's scheme, so a
  // "black" rectangle has the window frame's colour. A frame gets the background inside, a
  // rectangle the colour throughout.
  auto solid = [&](int color, bool frame) {
    if (frame) {
      FillRect(dc, &rc, bg);
      FrameRect(dc, &rc, GetSysColorBrush(color));
    } else {
      FillRect(dc, &rc, GetSysColorBrush(color));
    }
  };
  switch (t) {
    case SS_BLACKRECT: solid(COLOR_WINDOWFRAME, false); break;
    case SS_GRAYRECT: solid(COLOR_BTNSHADOW, false); break;
    case SS_WHITERECT: solid(COLOR_WINDOW, false); break;
    case SS_BLACKFRAME: solid(COLOR_WINDOWFRAME, true); break;
    case SS_GRAYFRAME: solid(COLOR_BTNSHADOW, true); break;
    case SS_WHITEFRAME: solid(COLOR_WINDOW, true); break;
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME: {
      FillRect(dc, &rc, bg);
      RECT e = rc;
      // The line types draw just one side of the etched edge, the top or the left, at the
      // control's border rather than its middle.
      DrawEdge(dc, &e, EDGE_ETCHED, t == SS_ETCHEDHORZ ? BF_TOP : t == SS_ETCHEDVERT ? BF_LEFT : BF_RECT);
      break;
    }
    case SS_ICON:
    case SS_BITMAP: {
      FillRect(dc, &rc, bg);
      HANDLE img = reinterpret_cast<HANDLE>(GetWindowLongPtr(h, W_IMAGE));
      if (!img) break;
      if (t == SS_ICON) {
        int x = 0, y = 0;
        if (style & SS_CENTERIMAGE) {
          // Centring takes an icon to be 32 by 32: in a control of 100 by 60 it lands at 34, 14.
          // In a smaller control the offset is negative and the icon is cut on both sides.
          x = (rc.right - 32) / 2;
          y = (rc.bottom - 32) / 2;
        }
        DrawIcon(dc, x, y, static_cast<HICON>(img));
      } else {
        // Zeroed, so that a handle GetObject can't describe gives a size of 0 by 0 and nothing is
        // copied.
        BITMAP bm{};
        GetObject(img, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, img);
        int x = (style & SS_CENTERIMAGE) ? (rc.right - bm.bmWidth) / 2 : 0;
        int y = (style & SS_CENTERIMAGE) ? (rc.bottom - bm.bmHeight) / 2 : 0;
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // A bitmap can be selected into only one memory DC at a time, so it is taken out again
        // before the DC goes, ready for the next paint or for its owner.
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      break;
    }
    case SS_OWNERDRAW: {
      // Nothing is filled before this: the parent draws the whole control, background included,
      // and learns from the state whether to draw it disabled.
      DRAWITEMSTRUCT dis{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                         IsWindowEnabled(h) ? 0u : ODS_DISABLED, h, dc, rc, 0};
      if (parent) SendMessage(parent, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&dis));
      break;
    }
    default: {
      FillRect(dc, &rc, bg);
      HFONT font = reinterpret_cast<HFONT>(GetWindowLongPtr(h, W_FONT));
      HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      int n = GetWindowTextLength(h);
      // One byte more than the text for the terminator GetWindowText writes; the resize below
      // takes it off again.
      std::string text(static_cast<size_t>(n) + 1, '\0');
      GetWindowText(h, text.data(), n + 1);
      text.resize(static_cast<size_t>(n));
      UINT f = (t == SS_CENTER) ? DT_CENTER : (t == SS_RIGHT) ? DT_RIGHT : DT_LEFT;
      // These two types don't wrap; the others break at words and expand tabs. Types without a
      // case of their own arrive here too and come out left-aligned.
      if (t == SS_SIMPLE || t == SS_LEFTNOWORDWRAP) f = DT_LEFT | DT_SINGLELINE;
      else f |= DT_WORDBREAK | DT_EXPANDTABS;
      if (style & SS_NOPREFIX) f |= DT_NOPREFIX;
      if (style & SS_ENDELLIPSIS) f |= DT_END_ELLIPSIS | DT_SINGLELINE;
      // DT_VCENTER only works on a single line, so a text with SS_CENTERIMAGE is no longer
      // wrapped, whatever its type set above.
      if (style & SS_CENTERIMAGE) f |= DT_VCENTER | DT_SINGLELINE;
      DrawText(dc, text.c_str(), n, &rc, f);
      SelectObject(dc, old);
    }
  }
  // Drawn last, over whatever the type has painted, so the fill can't cover it.
  if (style & SS_SUNKEN) {
    RECT e = rc;
    DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
  }
  EndPaint(h, &ps);
}

LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD t = type_of(h);
  LRESULT handled;
  // Comes before the switch: it takes WM_SETTEXT, the font messages and WM_ERASEBKGND for every
  // type, so a case for one of these below would never run.
  if (detail::text_and_font(h, msg, wp, lp, W_FONT, &handled)) return handled;
  switch (msg) {
    case WM_CREATE: {
      // An icon's or a bitmap's text names its resource in the instance.
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
      // An empty name loads nothing, and a failed load stores null; in both cases paint shows just
      // the background until an image is set.
      if ((t == SS_ICON || t == SS_BITMAP) && cs && cs->lpszName && cs->lpszName[0]) {
        HANDLE img = t == SS_ICON ? static_cast<HANDLE>(LoadIcon(cs->hInstance, cs->lpszName))
                                  : static_cast<HANDLE>(LoadBitmap(cs->hInstance, cs->lpszName));
        SetWindowLongPtr(h, W_IMAGE, reinterpret_cast<LONG_PTR>(img));
      }
      return 0;
    }
    case WM_NCHITTEST:
      // Without SS_NOTIFY the mouse passes through to the parent.
      if (!(GetWindowLongPtr(h, GWL_STYLE) & SS_NOTIFY)) return HTTRANSPARENT;
      return HTCLIENT;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      notify(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      notify(h, STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      notify(h, wp ? STN_ENABLE : STN_DISABLE);
      // The text's colour depends on whether the window is enabled, so the change has to be
      // redrawn, with or without SS_NOTIFY.
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case STM_SETICON:
      return t == SS_ICON ? reinterpret_cast<LRESULT>(set_image(h, reinterpret_cast<HANDLE>(wp))) : 0;
    case STM_GETICON:
      return t == SS_ICON ? GetWindowLongPtr(h, W_IMAGE) : 0;
    case STM_SETIMAGE:
      // The kind of image must match the control's type: an icon sent to a bitmap control is
      // refused and the image kept. The 0 returned then looks the same as "no earlier image".
      if ((wp == IMAGE_ICON && t == SS_ICON) || (wp == IMAGE_BITMAP && t == SS_BITMAP))
        return reinterpret_cast<LRESULT>(set_image(h, reinterpret_cast<HANDLE>(lp)));
      return 0;
    case STM_GETIMAGE:
      if ((wp == IMAGE_ICON && t == SS_ICON) || (wp == IMAGE_BITMAP && t == SS_BITMAP)) return GetWindowLongPtr(h, W_IMAGE);
      return 0;
    case WM_PAINT:
      paint(h);
      return 0;
  }
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

void detail::register_static_class() {
  register_control("Static", static_proc, CS_DBLCLKS | CS_PARENTDC);
}

}  // namespace w32
