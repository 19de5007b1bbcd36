// A small program driven by the GUI-test bridge: it loads the module by
// path as the engine does, hands every message to its handler, and draws
// what it was given: a black bar per character typed, a green background
// after Enter, a red square where it was clicked.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/w32/bridge/qnwruner.h"
#include "platform/w32/gdi.h"
#include "platform/w32/user.h"

using namespace w32;

namespace {

using handler_fn = LRESULT (*)(int, HWND, UINT, WPARAM, LPARAM, int, int, int, int);
handler_fn handler = nullptr;
std::string typed;
bool entered = false;
POINT clicked{-1, -1};

LRESULT app_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (handler) handler(2, h, m, wp, lp, 0, 0, 0, 0);
  switch (m) {
    case WM_CHAR:
      if (wp >= ' ') typed.push_back(static_cast<char>(wp));
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      if (wp == static_cast<WPARAM>(VK_RETURN)) entered = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      clicked = POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT all;
      GetClientRect(h, &all);
      HBRUSH bg = CreateSolidBrush(entered ? RGB(0, 160, 0) : RGB(255, 255, 255));
      FillRect(dc, &all, bg);
      DeleteObject(bg);
      HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
      for (size_t i = 0; i < typed.size(); ++i) {
        RECT r{10 + static_cast<int>(i) * 10, 10, 16 + static_cast<int>(i) * 10, 30};
        FillRect(dc, &r, black);
      }
      DeleteObject(black);
      if (clicked.x >= 0) {
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT r{clicked.x - 4, clicked.y - 4, clicked.x + 5, clicked.y + 5};
        FillRect(dc, &r, red);
        DeleteObject(red);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_TIMER:
      PostQuitMessage(5);  // the script never closed the window
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProc(h, m, wp, lp);
}

HWND first_child(HWND h) { return GetWindow(h, GW_CHILD); }
HWND next_child(HWND h) { return GetWindow(h, GW_HWNDNEXT); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] != '/') {
    fprintf(stderr, "usage: bridge_app /path/to/libqnwruner.so [time limit ms]\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "bridge_app: %s\n", dlerror());
    return 3;
  }
  auto up = reinterpret_cast<int (*)()>(dlsym(lib, "winruner_dll_already_up"));
  auto init = reinterpret_cast<int (*)(const QNWRUNER_ENTRIES*, intptr_t)>(dlsym(lib, "winruner_dll_init"));
  auto lang = reinterpret_cast<int (*)(int)>(dlsym(lib, "winruner_dll_init_language"));
  auto status = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "winruner_set_status_text"));
  handler = reinterpret_cast<handler_fn>(dlsym(lib, "winruner_handler"));
  if (!up || !init || !lang || !status || !handler) {
    fprintf(stderr, "bridge_app: winrunner dll was not found\n");
    return 3;
  }
  if (up()) {
    fprintf(stderr, "bridge_app: only one instance can run with the testing environment\n");
    return 4;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = app_proc;
  wc.lpszClassName = "BridgeApp";
  RegisterClass(&wc);
  HWND h = CreateWindowEx(0, "BridgeApp", "Bridge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                          nullptr, nullptr, nullptr);
  SetForegroundWindow(h);
  SetFocus(h);
  UpdateWindow(h);
  SetTimer(h, 1, argc == 3 ? static_cast<UINT>(atoi(argv[2])) : 20000u, nullptr);
  QNWRUNER_ENTRIES e{{reinterpret_cast<void*>(&first_child), reinterpret_cast<void*>(&next_child),
                      reinterpret_cast<void*>(&WindowFromPoint), nullptr, nullptr, nullptr}};
  lang(0);
  init(&e, 0);
  status("Ready");
  MSG m;
  int code = 0;
  while (GetMessage(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  code = static_cast<int>(m.wParam);
  return code;
}
