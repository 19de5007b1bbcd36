// Windows, classes, message queues, timers and input, under the window
// system's names and numeric values.
//
// Every thread gets its own message queue on first use. A window belongs to
// the thread that made it; a message sent to it from another thread is queued
// there and the sender waits, answering messages sent to itself meanwhile.
// Nothing outside the process can post to these windows.
#pragma once

#include "platform/w32/types.h"

namespace w32 {

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
// The values have gaps (0x0004 has no name here), so messages cannot be walked by counting up.
// Compare against the names.
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_CHILDACTIVATE = 0x0022;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
// In the window system's order WM_NCCREATE reaches a new window before WM_CREATE, and WM_NCDESTROY
// follows WM_DESTROY, although both numbers are higher. State attached to a window is therefore
// best released in WM_NCDESTROY, the last message.
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
// The non-client mouse messages sit 0x0160 below their client twins: 0x00A1 + 0x0160 = 0x0201,
// WM_LBUTTONDOWN. They lie outside WM_MOUSEFIRST to WM_MOUSELAST, so a filter on that range misses
// them.
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
// A range bound, not a message of its own. It equals WM_KEYDOWN, so a switch with a case for both
// does not compile.
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
// Upper bound for a keyboard filter in GetMessage or PeekMessage. It lies above WM_SYSCHAR
// (0x0106) and below WM_COMMAND (0x0111), so the range takes in key and character messages but no
// commands.
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
// Lower bound of the client mouse range, equal to WM_MOUSEMOVE. A filter that should skip plain
// movement has to start at WM_LBUTTONDOWN instead.
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
// Down, up and double-click take three numbers per button, so adding 3 moves to the next button:
// WM_LBUTTONUP 0x0202, WM_RBUTTONUP 0x0205, WM_MBUTTONUP 0x0208.
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Equal to WM_MOUSEWHEEL, the highest message in the range. Adding a mouse message above 0x020A
// means raising this bound too, or range filters will skip it.
inline constexpr UINT WM_MOUSELAST = 0x020A;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_MDICREATE = 0x0220;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_MDIDESTROY = 0x0221;
inline constexpr UINT WM_MDIACTIVATE = 0x0222;
inline constexpr UINT WM_MDIRESTORE = 0x0223;
inline constexpr UINT WM_MDINEXT = 0x0224;
inline constexpr UINT WM_MDIMAXIMIZE = 0x0225;
inline constexpr UINT WM_MDITILE = 0x0226;
inline constexpr UINT WM_MDICASCADE = 0x0227;
inline constexpr UINT WM_MDIGETACTIVE = 0x0229;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// By convention WM_USER up to 0x7FFF is private to a window class and WM_APP upwards belongs to
// the application. Numbers from WM_USER can mean different things to two classes, so they should
// not be sent to a window of unknown class.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
// Two bits, WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000). A plain & test also succeeds for a
// window with just a border; compare (style & WS_CAPTION) == WS_CAPTION.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. The meaning depends on the
// window: group and tab stop for controls in a dialog, caption buttons for a framed window.
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Comes to 0x00CF0000. WS_OVERLAPPED is zero and adds nothing, so it cannot be tested for with &;
// an overlapped window is one with neither WS_POPUP nor WS_CHILD.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Comes to 0x80880000. It has WS_BORDER without WS_DLGFRAME, so there is no caption; WS_CAPTION
// must be added for the system menu to have a title bar to appear in.
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
// Extended styles are a separate word, passed as ex_style and read with GWL_EXSTYLE. Their bits
// reuse the numbers of ordinary styles: WS_EX_CONTROLPARENT equals WS_TABSTOP (0x00010000), and
// the compiler accepts one in place of the other.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_MDICHILD = 0x00000040;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_RIGHT = 0x00001000;
inline constexpr DWORD WS_EX_RTLREADING = 0x00002000;
inline constexpr DWORD WS_EX_LEFTSCROLLBAR = 0x00004000;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// Window words.
inline constexpr int GWLP_WNDPROC = -4;
// The GWL_ and GWLP_ spellings name the same slot. The system's own words have negative indices,
// which leaves zero and up for byte offsets into the extra bytes reserved by the window's class.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;
// Class indices are a separate set from the window indices above and overlap them: -8 is also
// GWLP_HWNDPARENT, -12 GWLP_ID and -20 GWL_EXSTYLE. They belong with GetClassLongPtr and
// SetClassLongPtr only.
inline constexpr int GCLP_MENUNAME = -8;
inline constexpr int GCLP_HBRBACKGROUND = -10;
inline constexpr int GCLP_HCURSOR = -12;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_WNDPROC = -24;
inline constexpr int GCL_CBWNDEXTRA = -18;
inline constexpr int GCL_CBCLSEXTRA = -20;
inline constexpr int GCL_STYLE = -26;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
// Show commands are plain choices, not flags, and some have two names: 1 is SW_SHOWNORMAL and
// SW_NORMAL, 3 is SW_SHOWMAXIMIZED and SW_MAXIMIZE. Joining two with | gives a different command.
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// Several of these flags switch a default off, so passing 0 asks to move, size, reorder and
// activate at once. To change only the z-order without activating, pass SWP_NOMOVE | SWP_NOSIZE |
// SWP_NOACTIVATE (0x0013).
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// The same value as no window at all, so a null "after" in SetWindowPos asks for the top. Pass
// SWP_NOZORDER to leave the order alone.
inline const HWND HWND_TOP = nullptr;
// Markers made from integers, not windows, and not to be dereferenced. They are const rather than
// constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(-3);
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
// The cast turns 0x80000000 into the lowest int, -2147483648. Being far outside real coordinates,
// it leaves 0 and small negative positions usable as ordinary values.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
// WM_ACTIVATE carries this in the low word of wParam; the high word tells whether the window is
// minimized. Mask with 0xFFFF before comparing, or a minimized window being deactivated looks
// active.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;
// Answers to WM_MOUSEACTIVATE. The "eat" forms also discard the click that caused the message.
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;
inline constexpr UINT WPF_SETMINPOSITION = 0x0001;
inline constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;

// GetWindow and GetAncestor.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
// GA_ values have their own numbering: GA_PARENT is 1, as is GW_HWNDLAST. Passing one to the other
// function compiles but asks a different question.
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

// Queues.
inline constexpr UINT PM_NOREMOVE = 0x0000;
// PM_NOREMOVE is zero, so test for this bit instead. A loop that peeks without it finds the same
// message again on the next pass.
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
// The masks build up: QS_MOUSE is 0x0006, QS_INPUT adds the keyboard for 0x0007, and QS_ALLINPUT
// reaches 0x007F. A new QS_ bit must be added to QS_ALLINPUT by hand.
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
inline constexpr DWORD QS_ALLINPUT = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_SENDMESSAGE;

// Painting.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
// The first three requests have an opposite three bits higher: 0x0001 and 0x0008, 0x0002 and
// 0x0010, 0x0004 and 0x0020. Giving neither of a pair leaves that part of the window's state as it
// was, which is different from giving the opposite.
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// Hit-test codes.
inline constexpr LRESULT HTERROR = -2;
// Negative codes depend on LRESULT being signed; storing a hit test in an unsigned type breaks
// comparisons with HTERROR and HTTRANSPARENT.
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTMENU = 5;
inline constexpr LRESULT HTHSCROLL = 6;
inline constexpr LRESULT HTVSCROLL = 7;
inline constexpr LRESULT HTMINBUTTON = 8;
inline constexpr LRESULT HTMAXBUTTON = 9;
// HTLEFT to HTBOTTOMRIGHT (10 to 17) run without a gap, so one range test finds a sizing edge or
// corner. HTBORDER is 18 and falls outside, as suits a border that cannot be dragged.
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;
inline constexpr LRESULT HTCLOSE = 20;

// System commands.
inline constexpr WPARAM SC_SIZE = 0xF000;
// The low four bits are zero in these commands because the system uses them itself in
// WM_SYSCOMMAND. Mask wParam with 0xFFF0 before comparing: 0xF012 & 0xFFF0 gives 0xF010, SC_MOVE.
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr WPARAM SC_NEXTWINDOW = 0xF040;
inline constexpr WPARAM SC_PREVWINDOW = 0xF050;
inline constexpr WPARAM SC_MOUSEMENU = 0xF090;

// Mouse-key flags in wParam.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// MK_ values are bits to combine, VK_ values are key codes, and the numbers collide: MK_SHIFT is
// 4, as is VK_MBUTTON. There is no bit for Alt; a mouse handler asks GetKeyState(VK_MENU).
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
// Combined with TME_HOVER or TME_LEAVE to cancel that request, so it is a modifier and not a third
// kind of tracking.
inline constexpr DWORD TME_CANCEL = 0x80000000;
// All bits set, which marks "use the system's hover time" rather than a length in milliseconds.
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

// Virtual keys.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_CANCEL = 0x03;
// The mouse button codes are not consecutive: VK_CANCEL takes 3, between the right button and the
// middle one.
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_CLEAR = 0x0C;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
// The Alt key, despite the name; VK_LMENU and VK_RMENU are its left and right halves.
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_SNAPSHOT = 0x2C;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
// The keypad digits run from here to 0x69, so digit 7 is VK_NUMPAD0 + 7 = 0x67. Letters and
// main-row digits have no constants because their codes are the ASCII values of 'A' to 'Z' and '0'
// to '9'.
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
// Function key n is VK_F1 + n - 1, for example F10 = 0x70 + 9 = 0x79. F7 to F9 have no names here
// but keep their places at 0x76 to 0x78.
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
// Left and right come in pairs in the order of VK_SHIFT, VK_CONTROL, VK_MENU. The left code is
// 0xA0 + 2 * (vk - 0x10), so VK_CONTROL (0x11) gives 0xA2, and the right code is one more.
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
// The numbered OEM keys produce different characters on different layouts, while plus, comma,
// minus and period keep theirs. Code after a particular character should go by WM_CHAR rather than
// by VK_OEM_1 and its like.
inline constexpr int VK_OEM_1 = 0xBA;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;
inline constexpr int VK_OEM_2 = 0xBF;
inline constexpr int VK_OEM_3 = 0xC0;
inline constexpr int VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC;
inline constexpr int VK_OEM_6 = 0xDD;
inline constexpr int VK_OEM_7 = 0xDE;
inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;
inline constexpr UINT MAPVK_VK_TO_CHAR = 2;
inline constexpr UINT KLF_ACTIVATE = 0x00000001;

// Window classes.
ATOM RegisterClass(const WNDCLASS* wc);
ATOM RegisterClassEx(const WNDCLASSEX* wc);
BOOL UnregisterClass(LPCSTR name, HINSTANCE inst);
BOOL GetClassInfo(HINSTANCE inst, LPCSTR name, WNDCLASS* out);
BOOL GetClassInfoEx(HINSTANCE inst, LPCSTR name, WNDCLASSEX* out);
int GetClassName(HWND h, LPSTR buf, int size);
ULONG_PTR GetClassLongPtr(HWND h, int index);
// Changes the class, so it concerns its other windows too. To replace the procedure of one window,
// use SetWindowLongPtr with GWLP_WNDPROC.
ULONG_PTR SetClassLongPtr(HWND h, int index, LONG_PTR value);

// Windows.
HWND CreateWindowEx(DWORD ex_style, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int w, int h,
                    HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
// Here h is the height, whereas in the functions below h is the window. For a WS_CHILD window the
// menu argument carries the child's id cast to HMENU, the number GetDlgItem looks for.
inline HWND CreateWindow(LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                         HMENU menu, HINSTANCE inst, LPVOID param) {
  // The leading 0 means no extended styles; a window that needs a WS_EX_ bit from the start has to
  // be made with CreateWindowEx.
  return CreateWindowEx(0, cls, name, style, x, y, w, h, parent, menu, inst, param);
}
BOOL DestroyWindow(HWND h);
BOOL IsWindow(HWND h);
HWND GetDesktopWindow();
LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Used when subclassing: keep the procedure that SetWindowLongPtr returned for GWLP_WNDPROC and
// pass it as prev for messages not handled. Calling DefWindowProc there instead would lose the
// behaviour of the window's class.
LRESULT CallWindowProc(WNDPROC prev, HWND h, UINT msg, WPARAM wp, LPARAM lp);
LONG_PTR GetWindowLongPtr(HWND h, int index);
// Returns the previous value, so a result of 0 may simply mean that the slot held 0.
LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value);
// For styles, ids and other small values. Pointers and procedures go through the Ptr form, since
// LONG need not be wide enough for them.
LONG GetWindowLong(HWND h, int index);
LONG SetWindowLong(HWND h, int index, LONG value);
WORD GetWindowWord(HWND h, int index);
WORD SetWindowWord(HWND h, int index, WORD value);
// The size counts the terminating null, while GetWindowTextLength does not. For a title of 5
// characters the buffer needs 5 + 1 = 6.
int GetWindowText(HWND h, LPSTR buf, int size);
int GetWindowTextLength(HWND h);
BOOL SetWindowText(HWND h, LPCSTR text);
HWND GetParent(HWND h);
HWND SetParent(HWND child, HWND parent);
HWND GetAncestor(HWND h, UINT flags);
HWND GetWindow(HWND h, UINT cmd);
HWND GetTopWindow(HWND h);
BOOL IsChild(HWND parent, HWND h);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp);
BOOL EnumWindows(WNDENUMPROC fn, LPARAM lp);
BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC fn, LPARAM lp);
HWND FindWindow(LPCSTR cls, LPCSTR name);
// Pass the last match as "after" to go on with the search behind it; null starts at the first
// child.
HWND FindWindowEx(HWND parent, HWND after, LPCSTR cls, LPCSTR name);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND h);
// The thread id is the return value and the process id goes out through pid. The thread is what
// decides whether a sent message runs directly or waits in another queue.
DWORD GetWindowThreadProcessId(HWND h, DWORD* pid);
BOOL SetProp(HWND h, LPCSTR name, void* data);
void* GetProp(HWND h, LPCSTR name);
// Hands the stored pointer back so that the caller can release what it points to. SetProp receives
// only the pointer, with no size and no way to free it.
void* RemoveProp(HWND h, LPCSTR name);

// Geometry and showing.
BOOL GetWindowRect(HWND h, RECT* r);
BOOL GetClientRect(HWND h, RECT* r);
BOOL ClientToScreen(HWND h, POINT* p);
BOOL ScreenToClient(HWND h, POINT* p);
// A RECT can be converted as two points with a count of 2. A null window stands for the screen.
int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count);
// Takes a width and a height, not a right and bottom edge. The height is called cy because h is
// already the window.
BOOL MoveWindow(HWND h, int x, int y, int w, int cy, BOOL repaint);
BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL BringWindowToTop(HWND h);
BOOL ShowWindow(HWND h, int cmd);
BOOL IsWindowVisible(HWND h);
BOOL IsIconic(HWND h);
BOOL IsZoomed(HWND h);
BOOL GetWindowPlacement(HWND h, WINDOWPLACEMENT* wp);
BOOL SetWindowPlacement(HWND h, const WINDOWPLACEMENT* wp);
// Works in place: the wanted client rectangle goes in and the window rectangle comes out. Starting
// from 0, 0 the left and top usually turn negative, so take the size as right - left and bottom -
// top.
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD ex_style);
// Has no ex_style, so edges such as WS_EX_CLIENTEDGE are not in its reckoning; use
// AdjustWindowRectEx for windows that have them.
BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL menu);
HWND WindowFromPoint(POINT pt);
// Expects the point in the parent's client coordinates, unlike WindowFromPoint, which takes screen
// coordinates.
HWND ChildWindowFromPoint(HWND parent, POINT pt);

// MDI: the MDICLIENT class, frame and child default procedures.
inline constexpr UINT MDITILE_VERTICAL = 0x0000;
inline constexpr UINT MDITILE_HORIZONTAL = 0x0001;
inline constexpr UINT MDITILE_SKIPDISABLED = 0x0002;

// Passed through the param of CreateWindowEx when the MDICLIENT window is made.
struct CLIENTCREATESTRUCT {
  HMENU hWindowMenu;
  // Children are numbered upwards from here, so with 5000 the third gets 5002. Keep the range
  // clear of the frame's own command ids, since both arrive as WM_COMMAND.
  UINT idFirstChild;
};

// Travels in the lParam of WM_MDICREATE, sent to the client window. CreateMDIWindow takes the same
// values as separate arguments.
struct MDICREATESTRUCT {
  LPCSTR szClass;
  LPCSTR szTitle;
  HINSTANCE hOwner;
  int x;
  int y;
  int cx;
  int cy;
  DWORD style;
  LPARAM lParam;
};

// The extra client argument means this does not have the shape of a WNDPROC and cannot be
// registered as one. The frame's own procedure calls it where another window would call
// DefWindowProc.
LRESULT DefFrameProc(HWND frame, HWND client, UINT msg, WPARAM wp, LPARAM lp);
LRESULT DefMDIChildProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
HWND CreateMDIWindow(LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int cx, int cy, HWND client,
                     HINSTANCE inst, LPARAM lp);
// Ctrl+F4 closes and Ctrl+F6 activates the next child of the client.
BOOL TranslateMDISysAccel(HWND client, MSG* msg);

// Enabling, activation and focus.
BOOL EnableWindow(HWND h, BOOL enable);
BOOL IsWindowEnabled(HWND h);
HWND SetActiveWindow(HWND h);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND h);
HWND GetForegroundWindow();
// Returns the window that had the focus before, as SetCapture does for the capture, so a caller
// can put it back afterwards.
HWND SetFocus(HWND h);
HWND GetFocus();
HWND SetCapture(HWND h);
HWND GetCapture();
BOOL ReleaseCapture();

// Messages.
LRESULT SendMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Returns without waiting for the message to be handled. A pointer to a local variable in wp or lp
// may be dead by the time the message is read; use SendMessage for that.
BOOL PostMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// The message has no window, so DispatchMessage has no procedure to give it to. The thread's own
// loop must recognise it before dispatching.
BOOL PostThreadMessage(DWORD thread, UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int code);
// Returns 0 for WM_QUIT, which ends the usual loop, and may return -1 on error, which a bare while
// test takes for true. With min and max both 0 there is no filtering by number.
BOOL GetMessage(MSG* msg, HWND h, UINT min, UINT max);
BOOL PeekMessage(MSG* msg, HWND h, UINT min, UINT max, UINT remove);
// Belongs between GetMessage and DispatchMessage. It turns key-down messages into WM_CHAR; without
// it a window gets keys but no text.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
BOOL WaitMessage();
DWORD GetQueueStatus(UINT flags);
BOOL InSendMessage();
// Lets the waiting sender go on while the handler is still running. Useful before a handler does
// something slow or modal, because the sending thread would otherwise stay blocked until it
// returns.
BOOL ReplyMessage(LRESULT result);
// The number is found at run time, so it cannot be a case label; compare it with if.
UINT RegisterWindowMessage(LPCSTR name);
DWORD GetMessageTime();
DWORD GetMessagePos();
DWORD GetCurrentThreadId();
// Milliseconds in a DWORD, which wraps after about 49.7 days. Measure by unsigned subtraction:
// from 0xFFFFFFF0 to 0x00000010 gives 0x20, or 32 ms. Comparing two readings with < fails across
// the wrap.
DWORD GetTickCount();

// Timers.
UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse_ms, TIMERPROC fn);
// A timer is named by window and id together. One made without a window is stopped with the id
// that SetTimer returned, not the one passed in.
BOOL KillTimer(HWND h, UINT_PTR id);

// Painting (the device contexts are in gdi.h).
BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase);
BOOL ValidateRect(HWND h, const RECT* r);
BOOL InvalidateRgn(HWND h, HRGN rgn, BOOL erase);
BOOL GetUpdateRect(HWND h, RECT* r, BOOL erase);
// Sends WM_PAINT at once if something is invalid, instead of leaving it until the queue is
// otherwise empty.
BOOL UpdateWindow(HWND h);
BOOL RedrawWindow(HWND h, const RECT* r, HRGN rgn, UINT flags);

// Input state.
short GetKeyState(int vk);
// The state at this moment, whereas GetKeyState goes by the messages the thread has taken from its
// queue. In both the top bit means pressed, so a result below 0 is a key held down.
short GetAsyncKeyState(int vk);
// The buffer must hold 256 bytes, one per virtual key; the signature has no size to check it
// against.
BOOL GetKeyboardState(BYTE* keys);
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);
UINT GetDoubleClickTime();
// Good for one notice: after WM_MOUSELEAVE or WM_MOUSEHOVER has arrived, the request must be made
// again.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* t);
HKL LoadKeyboardLayout(LPCSTR id, UINT flags);
HKL GetKeyboardLayout(DWORD thread);
HKL ActivateKeyboardLayout(HKL layout, UINT flags);
// The low byte is the virtual key and the high byte the shift state, so 'A' on a US layout gives
// 0x0141: Shift with key 0x41. A character with no key gives -1.
short VkKeyScan(char ch);
short VkKeyScanEx(char ch, HKL layout);
UINT MapVirtualKey(UINT code, UINT map_type);
UINT MapVirtualKeyEx(UINT code, UINT map_type, HKL layout);

// One caret per thread.
BOOL CreateCaret(HWND h, HBITMAP bmp, int w, int cy);
BOOL DestroyCaret();
BOOL ShowCaret(HWND h);
// Hiding adds up: after two calls to HideCaret it takes two to ShowCaret before the caret is seen
// again.
BOOL HideCaret(HWND h);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* p);
UINT GetCaretBlinkTime();

// Standard scroll bars of the non-client area.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
// Scroll codes, a second family starting again at 0: SB_LINEUP equals SB_HORZ. The up and left
// names share values because WM_VSCROLL or WM_HSCROLL already tells the direction.
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINELEFT = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_LINERIGHT = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGELEFT = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_PAGERIGHT = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_ENDSCROLL = 8;
inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
inline constexpr UINT SIF_TRACKPOS = 0x0010;
// Comes to 0x0017. SIF_DISABLENOSCROLL is left out because it is an instruction for setting, not a
// field to copy.
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// Set cbSize to the size of the struct before use, and fMask to the SIF_ bits of the fields that
// count; the others are ignored.
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  // Inclusive, so with a page the last position is nMax - nPage + 1: a range of 0 to 99 with a
  // page of 10 stops at 90. For n lines, use a range of 0 to n - 1.
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};

// The position after clamping to the range less the page.
int SetScrollInfo(HWND h, int bar, const SCROLLINFO* si, BOOL redraw);
BOOL GetScrollInfo(HWND h, int bar, SCROLLINFO* si);
int SetScrollPos(HWND h, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND h, int bar);
BOOL SetScrollRange(HWND h, int bar, int min, int max, BOOL redraw);
BOOL GetScrollRange(HWND h, int bar, int* min, int* max);
BOOL ShowScrollBar(HWND h, int bar, BOOL show);

// Menus.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
// MF_BYCOMMAND is zero, so leaving this flag out makes the item argument an id and not a position.
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
// With this flag the id_or_popup argument of AppendMenu is an HMENU cast to an integer, which is
// why that parameter is UINT_PTR and not UINT.
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_FTYPE = 0x0100;
inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_OWNERDRAW = 0x0100;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_ENABLED = 0x0000;
// Equals MF_GRAYED | MF_DISABLED, and MFS_DISABLED has the same value. The two states cannot be
// told apart through MENUITEMINFO constants.
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_HILITE = 0x0080;
inline constexpr UINT MFS_DEFAULT = 0x1000;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODA_DRAWENTIRE = 1;
// Drawing states have their own numbering: ODS_SELECTED is 1, like MF_GRAYED, and ODS_GRAYED is 2,
// like MF_DISABLED. Menu flags must be translated, not copied, into itemState.
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr WPARAM MSGF_MENU = 2;

// One struct for both reading and writing an item, with the MIIM_ bits in fMask choosing the
// fields that take part. That is why dwTypeData is not const: GetMenuItemInfo writes into it.
struct MENUITEMINFO {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPSTR dwTypeData;
  // When reading text, the room in dwTypeData on entry and the length of the text on return, so it
  // must be set again before the struct is reused.
  UINT cch;
  HBITMAP hbmpItem;
};

// The owner fills in itemWidth and itemHeight while handling WM_MEASUREITEM; the other fields tell
// it which item is meant.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  // For a menu (CtlType of ODT_MENU) this holds the menu handle cast to HWND, so it must not be
  // passed to window functions.
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU m);  // with its submenus
BOOL IsMenu(HMENU m);
BOOL AppendMenu(HMENU m, UINT flags, UINT_PTR id_or_popup, LPCSTR text);
BOOL InsertMenuItem(HMENU m, UINT item, BOOL by_position, const MENUITEMINFO* mii);
BOOL GetMenuItemInfo(HMENU m, UINT item, BOOL by_position, MENUITEMINFO* mii);
BOOL SetMenuItemInfo(HMENU m, UINT item, BOOL by_position, const MENUITEMINFO* mii);
BOOL RemoveMenu(HMENU m, UINT item, UINT flags);
// Destroys a submenu attached to the item, whereas RemoveMenu only detaches it and leaves the
// caller to destroy it.
BOOL DeleteMenu(HMENU m, UINT item, UINT flags);
// The previous state (MF_GRAYED/MF_DISABLED, MF_CHECKED), or -1 when there
// is no such item.
DWORD EnableMenuItem(HMENU m, UINT item, UINT flags);
// The result is unsigned, so the -1 for a missing item arrives as 0xFFFFFFFF. A test for less than
// 0 does not catch it; compare with static_cast<DWORD>(-1).
DWORD CheckMenuItem(HMENU m, UINT item, UINT flags);
UINT GetMenuState(HMENU m, UINT item, UINT flags);
int GetMenuItemCount(HMENU m);
UINT GetMenuItemID(HMENU m, int pos);
HMENU GetSubMenu(HMENU m, int pos);
int GetMenuString(HMENU m, UINT item, LPSTR out, int size, UINT flags);
// The menu replaced is not destroyed. Fetch it with GetMenu first and destroy it, or keep it for
// later.
BOOL SetMenu(HWND h, HMENU m);
HMENU GetMenu(HWND h);
BOOL DrawMenuBar(HWND h);
// The window's own copy of the system menu (made on first use); revert
// drops the copy and returns null.
HMENU GetSystemMenu(HWND h, BOOL revert);
// A modal popup at screen x, y. With TPM_RETURNCMD it returns the chosen
// id (0 for none); otherwise it posts WM_COMMAND to the owner and returns
// whether something was chosen.
BOOL TrackPopupMenu(HMENU m, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// Message boxes.
inline constexpr UINT MB_OK = 0x00000000;
// The button sets are numbers in the lowest four bits, not flags: MB_OKCANCEL | MB_YESNO is 1 | 4
// = 5, which is MB_RETRYCANCEL. Use one of them, then add an icon and a default button.
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONSTOP = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
// Icons are numbered in the second hex digit, so this is 0x10 | 0x20 and contains the bits of both
// MB_ICONHAND and MB_ICONQUESTION. Mask with 0xF0 and compare.
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_RIGHT = 0x00080000;
inline constexpr UINT MB_RTLREADING = 0x00100000;
inline constexpr int IDOK = 1;
// The answers start at 1, which keeps 0 free for failure. Test for the button wanted: IDNO and
// IDCANCEL are non-zero and so count as true.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr DWORD ERROR_NESTED_MODAL = 1668;  // our code: a modal loop past the depth limit
inline constexpr DWORD ERROR_NO_MODAL_ANSWER = 1669;  // our code: nobody can answer the loop

// A modal box over its owner (disabled meanwhile). Returns the button's
// id, or 0 when the box cannot be shown or answered.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxEx(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language);
// Sounds are recorded (test support), not played.
BOOL MessageBeep(UINT type);
BOOL Beep(DWORD frequency, DWORD duration_ms);

// Rectangles.
BOOL SetRect(RECT* r, int l, int t, int rt, int b);
BOOL SetRectEmpty(RECT* r);
BOOL CopyRect(RECT* d, const RECT* s);
// Empty means no width or no height, so a rectangle whose right edge is left of its left edge
// counts as empty too.
BOOL IsRectEmpty(const RECT* r);
BOOL EqualRect(const RECT* a, const RECT* b);
// Moves both sides, so the width grows by 2 * dx: 10 to 20 with dx of 2 becomes 8 to 22. Negative
// values shrink the rectangle.
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL OffsetRect(RECT* r, int dx, int dy);
// Rectangles that only touch do not intersect: 0 to 10 and 10 to 20 share an edge but no point,
// and the result is FALSE with an empty rectangle.
BOOL IntersectRect(RECT* d, const RECT* a, const RECT* b);
// Gives the smallest rectangle around both, which may cover area in neither. An empty one is
// ignored.
BOOL UnionRect(RECT* d, const RECT* a, const RECT* b);
// The left and top edges are inside, the right and bottom outside. In 0, 0, 10, 10 the point 9, 9
// is in and 10, 10 is not, so neighbouring rectangles do not both claim a point.
BOOL PtInRect(const RECT* r, POINT p);

}  // namespace w32
