// Input: keys and mouse events into the queues (injected by tests, or from
// the X11 back end), cursors, and the text code page of the calling thread.
#pragma once

#include "platform/w32/types.h"

namespace w32 {

inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
inline constexpr DWORD MOUSEEVENTF_MOVE = 0x0001;
inline constexpr DWORD MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr DWORD MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr DWORD MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr DWORD MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr DWORD MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr DWORD MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr DWORD MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr DWORD MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr int WHEEL_DELTA = 120;

// A key press or release as the keyboard would give it. scan 0 takes the
// scan code of the layout's table.
void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra);
// A mouse event; with MOUSEEVENTF_ABSOLUTE, dx and dy are screen pixels
// (not the 0..65535 range), otherwise a relative move.
void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extra);

// Standard cursors (LoadCursor with a null instance).
inline LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline LPCSTR IDC_IBEAM = MAKEINTRESOURCE(32513);
inline LPCSTR IDC_WAIT = MAKEINTRESOURCE(32514);
inline LPCSTR IDC_CROSS = MAKEINTRESOURCE(32515);
inline LPCSTR IDC_UPARROW = MAKEINTRESOURCE(32516);
inline LPCSTR IDC_SIZENWSE = MAKEINTRESOURCE(32642);
inline LPCSTR IDC_SIZENESW = MAKEINTRESOURCE(32643);
inline LPCSTR IDC_SIZEWE = MAKEINTRESOURCE(32644);
inline LPCSTR IDC_SIZENS = MAKEINTRESOURCE(32645);
inline LPCSTR IDC_SIZEALL = MAKEINTRESOURCE(32646);
inline LPCSTR IDC_NO = MAKEINTRESOURCE(32648);
inline LPCSTR IDC_HAND = MAKEINTRESOURCE(32649);
inline LPCSTR IDC_APPSTARTING = MAKEINTRESOURCE(32650);
inline LPCSTR IDC_HELP = MAKEINTRESOURCE(32651);

HCURSOR SetCursor(HCURSOR c);
HCURSOR GetCursor();
int ShowCursor(BOOL show);

// Code pages of the texts handed to the layer. The ANSI code page is the
// calling thread's (UTF-8, 65001, until set); drawing converts each call's
// text from it to UTF-8.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
UINT GetACP();
// Sets the calling thread's ANSI code page (1252, 1255, 932, 949 or 65001);
// FALSE for a code page the layer does not convert.
BOOL SetThreadACP(UINT cp);

}  // namespace w32
