// The X11 back end: one X window per visible top-level window, placed at
// its screen position and painted from its surface by the display's own
// thread; key and mouse events become keybd_event and mouse_event input.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/w32/backend.h"
#include "platform/w32/input.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// The pixels a painting thread handed over, waiting for the display thread.
struct staged {
  int w = 0, h = 0, stride = 0;
  std::vector<unsigned char> bytes;
  bool dirty = false;
};

struct shown {
  Window xw = 0;
  RECT rc{};
  bool mapped = false;
};

struct x11_state {
  std::mutex mx;  // guards everything below but the display itself
  std::condition_variable cv;
  std::atomic<bool> on{false};
  bool stop = false;
  Display* dpy = nullptr;
  std::thread thread;
  std::map<HWND, staged> stage;
  std::map<HWND, shown> windows;  // the display thread's own
  uint64_t asked = 0, done = 0;   // settle requests and completed passes
};

x11_state& X() {
  static auto* s = new x11_state;
  return *s;
}

BYTE vk_of(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<BYTE>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<BYTE>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<BYTE>('0' + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F12) return static_cast<BYTE>(VK_F1 + (ks - XK_F1));
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<BYTE>(VK_NUMPAD0 + (ks - XK_KP_0));
  switch (ks) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_CONTROL;
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Meta_L: return VK_MENU;
    case XK_Alt_R: case XK_ISO_Level3_Shift: return VK_MENU;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_minus: return VK_OEM_MINUS;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_semicolon: return VK_OEM_1;
    case XK_apostrophe: return VK_OEM_7;
    case XK_bracketleft: return VK_OEM_4;
    case XK_bracketright: return VK_OEM_6;
    case XK_backslash: return VK_OEM_5;
    case XK_grave: return VK_OEM_3;
  }
  return 0;
}

void on_event(x11_state& s, XEvent& e) {
  switch (e.type) {
    case KeyPress:
    case KeyRelease: {
      KeySym ks = XLookupKeysym(&e.xkey, 0);
      BYTE vk = vk_of(ks);
      if (!vk) return;
      bool ext = vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_HOME || vk == VK_END ||
                 vk == VK_PRIOR || vk == VK_NEXT || vk == VK_INSERT || vk == VK_DELETE || ks == XK_Control_R ||
                 ks == XK_Alt_R;
      // Linux key codes are the PC scan codes plus 8.
      BYTE scan = e.xkey.keycode >= 8 ? static_cast<BYTE>(e.xkey.keycode - 8) : 0;
      keybd_event(vk, scan, (e.type == KeyRelease ? KEYEVENTF_KEYUP : 0) | (ext ? KEYEVENTF_EXTENDEDKEY : 0), 0);
      return;
    }
    case MotionNotify:
      mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, static_cast<DWORD>(e.xmotion.x_root),
                  static_cast<DWORD>(e.xmotion.y_root), 0, 0);
      return;
    case ButtonPress:
    case ButtonRelease: {
      bool down = e.type == ButtonPress;
      DWORD x = static_cast<DWORD>(e.xbutton.x_root), y = static_cast<DWORD>(e.xbutton.y_root);
      mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y, 0, 0);
      DWORD f = 0, data = 0;
      switch (e.xbutton.button) {
        case Button1: f = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP; break;
        case Button2: f = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP; break;
        case Button3: f = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP; break;
        case Button4: if (down) f = MOUSEEVENTF_WHEEL, data = 120; break;
        case Button5: if (down) f = MOUSEEVENTF_WHEEL, data = static_cast<DWORD>(-120); break;
      }
      if (f) mouse_event(f | MOUSEEVENTF_ABSOLUTE, x, y, data, 0);
      return;
    }
    case Expose: {
      std::lock_guard<std::mutex> g(s.mx);
      for (auto& [h, sh] : s.windows)
        if (sh.xw == e.xexpose.window) s.stage[h].dirty = !s.stage[h].bytes.empty();
      return;
    }
  }
}

void paint_window(x11_state& s, Window xw, const staged& px) {
  cairo_surface_t* img = cairo_image_surface_create_for_data(const_cast<unsigned char*>(px.bytes.data()),
                                                             CAIRO_FORMAT_RGB24, px.w, px.h, px.stride);
  cairo_surface_t* xs =
      cairo_xlib_surface_create(s.dpy, xw, DefaultVisual(s.dpy, DefaultScreen(s.dpy)), px.w, px.h);
  cairo_t* cr = cairo_create(xs);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(xs);
  cairo_surface_destroy(xs);
  cairo_surface_destroy(img);
}

// One pass: top-level windows placed, shown or hidden as they are; the
// staged pixels drawn.
void sync(x11_state& s) {
  struct top {
    HWND h;
    RECT rc;
    bool visible;
  };
  std::vector<top> tops;
  {
    detail::guard g(detail::lock());
    detail::wnd* d = detail::find(detail::desktop());
    for (HWND c : d->children) {
      detail::wnd* w = detail::find(c);
      if (!w || !w->surface) continue;
      RECT r = w->wr;
      tops.push_back(top{c, r, (w->style & WS_VISIBLE) != 0});
    }
  }
  Window root = DefaultRootWindow(s.dpy);
  std::map<HWND, shown> next;
  for (const top& t : tops) {
    shown sh;
    auto it = s.windows.find(t.h);
    if (it != s.windows.end()) {
      sh = it->second;
      s.windows.erase(it);
    }
    int w = std::max(1, static_cast<int>(t.rc.right - t.rc.left)), h = std::max(1, static_cast<int>(t.rc.bottom - t.rc.top));
    if (!sh.xw) {
      XSetWindowAttributes a{};
      a.override_redirect = True;  // placed where the layer says, not by a window manager
      a.background_pixel = WhitePixel(s.dpy, DefaultScreen(s.dpy));
      a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask;
      sh.xw = XCreateWindow(s.dpy, root, t.rc.left, t.rc.top, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
      sh.rc = t.rc;
      std::lock_guard<std::mutex> g(s.mx);
      s.stage[t.h].dirty = !s.stage[t.h].bytes.empty();
    } else if (!EqualRect(&sh.rc, &t.rc)) {
      XMoveResizeWindow(s.dpy, sh.xw, t.rc.left, t.rc.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
      sh.rc = t.rc;
    }
    if (t.visible != sh.mapped) {
      if (t.visible) {
        XMapRaised(s.dpy, sh.xw);
        XSetInputFocus(s.dpy, sh.xw, RevertToParent, CurrentTime);
      } else {
        XUnmapWindow(s.dpy, sh.xw);
      }
      sh.mapped = t.visible;
    }
    next[t.h] = sh;
  }
  for (auto& [h, sh] : s.windows) XDestroyWindow(s.dpy, sh.xw);  // windows that are gone
  s.windows = std::move(next);
  std::vector<std::pair<Window, staged>> todo;
  {
    std::lock_guard<std::mutex> g(s.mx);
    for (auto it = s.stage.begin(); it != s.stage.end();) {
      auto w = s.windows.find(it->first);
      if (w == s.windows.end()) {
        it = s.stage.erase(it);
        continue;
      }
      if (it->second.dirty && w->second.mapped) {
        todo.emplace_back(w->second.xw, it->second);
        it->second.dirty = false;
      }
      ++it;
    }
  }
  for (auto& [xw, px] : todo) paint_window(s, xw, px);
  XSync(s.dpy, False);
}

void run(x11_state* sp) {
  x11_state& s = *sp;
  int fd = ConnectionNumber(s.dpy);
  for (;;) {
    uint64_t asked;
    {
      std::lock_guard<std::mutex> g(s.mx);
      if (s.stop) break;
      asked = s.asked;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
    while (XPending(s.dpy)) {
      XEvent e;
      XNextEvent(s.dpy, &e);
      on_event(s, e);
    }
    sync(s);
    {
      std::lock_guard<std::mutex> g(s.mx);
      s.done = asked;
    }
    s.cv.notify_all();
  }
  for (auto& [h, sh] : s.windows) XDestroyWindow(s.dpy, sh.xw);
  s.windows.clear();
  XSync(s.dpy, False);
}

}  // namespace

BOOL set_display_backend(LPCSTR setting) {
  std::string v = setting ? setting : "";
  if (v.empty() || strcasecmp(v.c_str(), "Headless") == 0) {
    close_display_backend();
    return TRUE;
  }
  if (strcasecmp(v.c_str(), "X11") != 0) {
    close_display_backend();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* name = getenv("DISPLAY");
  if (!name || !*name) {
    close_display_backend();
    return TRUE;  // no display to open: headless
  }
  x11_state& s = X();
  if (s.on) return TRUE;
  Display* d = XOpenDisplay(name);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s.dpy = d;
  s.stop = false;
  s.thread = std::thread(run, &s);
  s.on = true;
  return TRUE;
}

LPCSTR display_backend() { return X().on ? "X11" : "Headless"; }

void close_display_backend() {
  x11_state& s = X();
  if (!s.on) return;
  {
    std::lock_guard<std::mutex> g(s.mx);
    s.stop = true;
  }
  s.thread.join();
  XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  s.stage.clear();
  s.on = false;
}

void detail::present(HWND h) {
  x11_state& s = X();
  if (!s.on) return;
  staged px;
  HWND root;
  {
    guard g(lock());
    root = root_of(h);
    wnd* w = find(root);
    if (!w || !w->surface || (w->style & WS_CHILD)) return;
    cairo_surface_flush(w->surface);
    px.w = cairo_image_surface_get_width(w->surface);
    px.h = cairo_image_surface_get_height(w->surface);
    px.stride = cairo_image_surface_get_stride(w->surface);
    const unsigned char* data = cairo_image_surface_get_data(w->surface);
    px.bytes.assign(data, data + static_cast<size_t>(px.stride) * static_cast<size_t>(px.h));
  }
  px.dirty = true;
  std::lock_guard<std::mutex> g(s.mx);
  s.stage[root] = std::move(px);
}

bool detail::display_settle(int timeout_ms) {
  x11_state& s = X();
  if (!s.on) return true;
  std::unique_lock<std::mutex> g(s.mx);
  uint64_t want = ++s.asked;
  // Done once a pass that began after this request has ended.
  return s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return s.done >= want; });
}

}  // namespace w32
