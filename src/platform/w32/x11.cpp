// The X11 back end: one X window per visible top-level window, placed at
// its screen position and painted from its surface by the display's own
// thread; key and mouse events become keybd_event and mouse_event input.
#include <X11/Xatom.h>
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
#include <functional>
#include <map>
#include <memory>
#include <string>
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
  // Cairo's row length in bytes, so the pixel buffer holds stride times h bytes.
  int w = 0, h = 0, stride = 0;
  std::vector<unsigned char> bytes;
  // Cleared once the pixels are copied out for painting; the bytes stay, so a later Expose can
  // draw them again without a new present.
  bool dirty = false;
};

// What the X server was last told about a window; sync compares it with the wanted state and sends
// requests only for differences.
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
  std::vector<std::function<void()>> tasks;  // run by the display thread
  // The CLIPBOARD selection: a window of ours that owns it while the
  // process's clipboard holds text, and asks for it when another does.
  Window sel_win = 0;
  Atom a_clipboard = 0, a_targets = 0, a_utf8 = 0, a_text = 0, a_prop = 0;
  bool owning = false;
  std::string owned;                  // UTF-8
  // One fetch runs at a time: fetching bars a second caller, fetched says an answer came, and
  // fetch_ok says it held text in a type that could be read.
  bool fetching = false, fetched = false, fetch_ok = false;
  std::string fetch_text;
};

// Allocated on first use and never deleted, so process exit does not destroy a joinable
// std::thread, which would terminate the program, nor the mutex under a running display thread.
x11_state& X() {
  static auto* s = new x11_state;
  return *s;
}

// Returns 0 for a keysym with no counterpart, and on_event then drops the key. Both letter cases
// give one code: XK_c is 'A' + 2, 'C', and so is XK_C.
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
    // Left and right Control share one code; on_event tells them apart by setting the extended
    // flag for the right one.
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

// Converts for requestors that ask for XA_STRING. A character beyond U+00FF becomes one question
// mark, whatever its length in bytes.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins five bits of the lead byte with six of the next: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      unsigned v = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += v < 0x100 ? static_cast<char>(v) : '?';
      i += 2;
    } else {
      // Takes a longer sequence as a whole by skipping its continuation bytes, so E2 82 AC yields
      // a single '?'. A two-byte lead at the very end of the string also lands here.
      out += '?';
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// Latin-1 values stay below 0x100, so two UTF-8 bytes are enough: 0xE9 becomes 0xC0 | 3 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
std::string utf8_of_latin1(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i]);
    } else {
      out += static_cast<char>(0xC0 | (p[i] >> 6));
      out += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return out;
}

// Another client asks for the selection we own: the targets, or the text.
void answer_request(x11_state& s, const XSelectionRequestEvent& r) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.display = r.display;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  // Property 0 means refusal. A branch below replaces it only after writing the data, and the
  // notification goes out either way, so the requestor is not left waiting.
  n.property = 0;
  Atom prop = r.property ? r.property : r.target;  // old clients name no property
  std::string text;
  bool own;
  {
    // The text is copied under the lock so that the X calls below run without it.
    std::lock_guard<std::mutex> g(s.mx);
    own = s.owning && r.selection == s.a_clipboard;
    text = s.owned;
  }
  // Text that does not fit one request is refused (no incremental transfer).
  bool fits = text.size() + 256 < static_cast<size_t>(XMaxRequestSize(s.dpy)) * 4;
  // The size test above works in bytes: XMaxRequestSize counts four-byte units, and 256 bytes are
  // held back for the request's own fields. With a limit of 65535 units, or 262140 bytes, text of
  // up to 261883 bytes passes. The target list does not depend on the text and skips the test.
  if (own && r.target == s.a_targets) {
    Atom targets[4] = {s.a_targets, s.a_utf8, s.a_text, XA_STRING};
    // For format 32 Xlib expects an array of C longs, not of 32-bit integers; Atom is an unsigned
    // long, so the array can be passed as it is.
    XChangeProperty(s.dpy, r.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(targets), 4);
    n.property = prop;
  } else if (own && fits && (r.target == s.a_utf8 || r.target == s.a_text)) {
    XChangeProperty(s.dpy, r.requestor, prop, s.a_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    n.property = prop;
  } else if (own && fits && r.target == XA_STRING) {
    // The Latin-1 form is never longer than the UTF-8 one, so the size test made on the UTF-8 text
    // covers it too.
    std::string l1 = latin1_of(text);
    XChangeProperty(s.dpy, r.requestor, prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(l1.data()), static_cast<int>(l1.size()));
    n.property = prop;
  }
  XEvent ev{};
  ev.xselection = n;
  // With an event mask of 0 the event goes to the client that created the requestor window.
  XSendEvent(s.dpy, r.requestor, False, 0, &ev);
}

// Our request's answer: the text in our property, as UTF-8.
void take_answer(x11_state& s, const XSelectionEvent& n) {
  std::string text;
  bool ok = false;
  // No property means the owner refused. The result is still recorded as fetched, with ok false,
  // so the waiting caller returns at once instead of running out its time.
  if (n.property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The True argument deletes the property once it has been read to the end, which leaves it
    // clear for the next fetch.
    if (XGetWindowProperty(s.dpy, s.sel_win, s.a_prop, 0, 0x7FFFFFF, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        format == 8 && data) {
      // Other types, such as the INCR marker of an incremental transfer, leave ok false and the
      // fetch fails.
      if (type == s.a_utf8) {
        text.assign(reinterpret_cast<char*>(data), count);
        ok = true;
      } else if (type == XA_STRING) {
        text = utf8_of_latin1(data, count);
        ok = true;
      }
    }
    if (data) XFree(data);
  }
  std::lock_guard<std::mutex> g(s.mx);
  s.fetch_text = std::move(text);
  s.fetch_ok = ok;
  s.fetched = true;
  s.fetching = false;
}

// Called by run without s.mx held. The branches lock it themselves, and since std::mutex is not
// recursive, a caller holding it would deadlock.
void on_event(x11_state& s, XEvent& e) {
  switch (e.type) {
    case SelectionRequest:
      answer_request(s, e.xselectionrequest);
      return;
    case SelectionClear:
      // Another client has taken the selection, so the stored text is no longer ours to serve.
      if (e.xselectionclear.window == s.sel_win) {
        std::lock_guard<std::mutex> g(s.mx);
        s.owning = false;
        s.owned.clear();
      }
      return;
    case SelectionNotify:
      if (e.xselection.requestor == s.sel_win) {
        take_answer(s, e.xselection);
        s.cv.notify_all();
      }
      return;
    case KeyPress:
    case KeyRelease: {
      // Index 0 is the unshifted keysym: Shift with the 1 key gives XK_1, not XK_exclam, and Shift
      // itself arrives as its own key event.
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
      // The pointer is moved first so that the button event takes effect at the place where X
      // reported it.
      mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y, 0, 0);
      DWORD f = 0, data = 0;
      switch (e.xbutton.button) {
        case Button1: f = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP; break;
        case Button2: f = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP; break;
        case Button3: f = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP; break;
        // X reports a wheel notch as a press and release of button 4 or 5. Only the press sets f,
        // so one notch gives one wheel event; down is -120, passed as 0xFFFFFF88.
        case Button4: if (down) f = MOUSEEVENTF_WHEEL, data = 120; break;
        case Button5: if (down) f = MOUSEEVENTF_WHEEL, data = static_cast<DWORD>(-120); break;
      }
      if (f) mouse_event(f | MOUSEEVENTF_ABSOLUTE, x, y, data, 0);
      return;
    }
    case Expose: {
      // Only marks the kept pixels as dirty; the sync that follows in the same pass draws them.
      // With no pixels yet there is nothing to repeat, and the window keeps its background.
      std::lock_guard<std::mutex> g(s.mx);
      for (auto& [h, sh] : s.windows)
        if (sh.xw == e.xexpose.window) s.stage[h].dirty = !s.stage[h].bytes.empty();
      return;
    }
  }
}

void paint_window(x11_state& s, Window xw, const staged& px) {
  // The image surface wraps the staged bytes without copying them, so px must outlive img. The
  // cast only satisfies cairo's signature: the image is a source here and is not drawn on.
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
    // The window tree is copied under the layer's lock, which is released before any X call, so
    // other threads do not wait on the X server. This lock and s.mx are not held together here.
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
  // Windows that still exist move from s.windows into next, so whatever remains in the old map
  // afterwards belongs to windows that are gone.
  std::map<HWND, shown> next;
  for (const top& t : tops) {
    shown sh;
    auto it = s.windows.find(t.h);
    if (it != s.windows.end()) {
      sh = it->second;
      s.windows.erase(it);
    }
    // X rejects a window of zero width or height, so an empty rectangle still gets one pixel each
    // way.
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
      // A new X window shows only its background, so pixels staged before it existed are marked
      // for drawing.
      std::lock_guard<std::mutex> g(s.mx);
      s.stage[t.h].dirty = !s.stage[t.h].bytes.empty();
    } else if (!EqualRect(&sh.rc, &t.rc)) {
      XMoveResizeWindow(s.dpy, sh.xw, t.rc.left, t.rc.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
      sh.rc = t.rc;
    }
    // Mapping comes before the focus request because X refuses focus to a window that is not
    // viewable. Override-redirect windows are mapped without a window manager stepping in, and so
    // must be given the focus here.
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
    // Staged pixels whose handle has no X window are dropped, which also frees the memory of
    // destroyed windows.
    for (auto it = s.stage.begin(); it != s.stage.end();) {
      auto w = s.windows.find(it->first);
      if (w == s.windows.end()) {
        it = s.stage.erase(it);
        continue;
      }
      // Pixels for a hidden window stay dirty until it is mapped. Copying them and clearing the
      // flag under one lock means a present that comes later sets the flag again and is drawn in
      // the next pass.
      if (it->second.dirty && w->second.mapped) {
        todo.emplace_back(w->second.xw, it->second);
        it->second.dirty = false;
      }
      ++it;
    }
  }
  for (auto& [xw, px] : todo) paint_window(s, xw, px);
  // Waits until the server has processed all requests, so a pass counted in done has really
  // reached the display.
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
      // Read before the work starts. If asked is 5 here and becomes 6 during the pass, done is set
      // to 5, and the caller waiting for 6 gets the next full pass.
      asked = s.asked;
    }
    pollfd p{fd, POLLIN, 0};
    // The 10 ms limit lets the loop notice window changes, staged pixels, tasks and stop, none of
    // which make the X connection readable.
    poll(&p, 1, 10);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> g(s.mx);
      // Swapped out so the tasks run unlocked: the wrapper made by on_display takes s.mx itself.
      tasks.swap(s.tasks);
    }
    for (auto& t : tasks) t();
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
  // Done on this thread before it ends; close_display_backend joins it and only then closes the
  // connection.
  for (auto& [h, sh] : s.windows) XDestroyWindow(s.dpy, sh.xw);
  s.windows.clear();
  XSync(s.dpy, False);
}

}  // namespace

// Null, empty and "Headless" in any letter case turn the back end off and succeed. An unknown name
// also turns it off, but fails with ERROR_INVALID_PARAMETER.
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
  // A running back end is kept as it is; DISPLAY is not compared with the connection in use.
  if (s.on) return TRUE;
  Display* d = XOpenDisplay(name);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s.dpy = d;
  s.stop = false;
  // Never mapped; it exists only to own the selection and to receive converted text in its
  // property.
  s.sel_win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  s.a_clipboard = XInternAtom(d, "CLIPBOARD", False);
  s.a_targets = XInternAtom(d, "TARGETS", False);
  s.a_utf8 = XInternAtom(d, "UTF8_STRING", False);
  s.a_text = XInternAtom(d, "TEXT", False);
  s.a_prop = XInternAtom(d, "QUARN_CLIPBOARD", False);
  s.owning = false;
  s.owned.clear();
  // The connection, window and atoms are set before the thread starts, so it sees them without
  // locking. The on flag comes last because other threads take it as leave to use the state.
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
    // The lock must be released before the join, since the display thread needs it to see stop.
    s.stop = true;
  }
  s.thread.join();
  // Tasks not yet run are discarded; a caller waiting for one gets false when its time runs out.
  s.tasks.clear();
  if (s.sel_win) XDestroyWindow(s.dpy, s.sel_win);
  s.sel_win = 0;
  s.owning = false;
  XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  s.stage.clear();
  s.on = false;
}

// Stages the whole top-level window even when h is a child, because only top-level windows have X
// windows.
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
    // Finishes cairo's pending drawing, as the pixel memory is read directly below.
    cairo_surface_flush(w->surface);
    px.w = cairo_image_surface_get_width(w->surface);
    px.h = cairo_image_surface_get_height(w->surface);
    px.stride = cairo_image_surface_get_stride(w->surface);
    const unsigned char* data = cairo_image_surface_get_data(w->surface);
    px.bytes.assign(data, data + static_cast<size_t>(px.stride) * static_cast<size_t>(px.h));
  }
  px.dirty = true;
  std::lock_guard<std::mutex> g(s.mx);
  // Replaces any earlier frame not yet drawn, so quick repeated presents cost one painting of the
  // newest pixels.
  s.stage[root] = std::move(px);
}

bool detail::display_settle(int timeout_ms) {
  x11_state& s = X();
  // With no display there is nothing to wait for, so this counts as settled.
  if (!s.on) return true;
  std::unique_lock<std::mutex> g(s.mx);
  uint64_t want = ++s.asked;
  // Done once a pass that began after this request has ended.
  return s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return s.done >= want; });
}

namespace {

// Runs a task on the display thread and waits for it; false when the back
// end is off or the wait ran out.
bool on_display(std::function<void(x11_state&)> fn, int timeout_ms) {
  x11_state& s = X();
  if (!s.on) return false;
  // Shared, not on the stack: after a timeout the task may still run when this call has returned.
  // For the same reason callers must capture by value. All Xlib calls on the running connection go
  // through the display thread, and a call made from that thread would wait for itself until the
  // timeout.
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> g(s.mx);
    s.tasks.push_back([&s, fn, done] {
      fn(s);
      // The flag is set under the mutex, so the waiter cannot miss the change between its test and
      // its sleep.
      std::lock_guard<std::mutex> g2(s.mx);
      *done = true;
      s.cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> g(s.mx);
  return s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return *done; });
}

}  // namespace

// A null pointer gives the selection up, while an empty string still claims it, with empty text.
void detail::x11_clipboard_own(const std::string* utf8) {
  std::string text = utf8 ? *utf8 : std::string();
  bool own = utf8 != nullptr;
  on_display(
      [text, own](x11_state& s) {
        {
          std::lock_guard<std::mutex> g(s.mx);
          s.owned = text;
          s.owning = own;
        }
        if (own) {
          XSetSelectionOwner(s.dpy, s.a_clipboard, s.sel_win, CurrentTime);
          // X reports no error when it ignores a claim, so ownership is confirmed by asking back.
          if (XGetSelectionOwner(s.dpy, s.a_clipboard) != s.sel_win) {
            std::lock_guard<std::mutex> g(s.mx);
            s.owning = false;
          }
        } else if (XGetSelectionOwner(s.dpy, s.a_clipboard) == s.sel_win) {
          // Released only while still ours; otherwise this would take the selection from the
          // client that holds it now.
          XSetSelectionOwner(s.dpy, s.a_clipboard, 0, CurrentTime);
        }
        XFlush(s.dpy);
      },
      1000);
}

// Returns 1 when another client owns the selection, 0 when nobody or this process does or the
// query timed out, and -1 when the back end is off.
int detail::x11_clipboard_foreign() {
  auto answer = std::make_shared<int>(0);
  if (!on_display(
          [answer](x11_state& s) {
            Window o = XGetSelectionOwner(s.dpy, s.a_clipboard);
            *answer = (o != 0 && o != s.sel_win) ? 1 : 0;
          },
          1000))
    return X().on ? 0 : -1;
  return *answer;
}

bool detail::x11_clipboard_fetch(std::string* utf8, int timeout_ms) {
  x11_state& s = X();
  {
    std::lock_guard<std::mutex> g(s.mx);
    if (!s.on || s.fetching) return false;
    s.fetching = true;
    s.fetched = false;
  }
  if (!on_display(
          [](x11_state& st) {
            // Clears what a late answer to an earlier fetch may have left in the property.
            XDeleteProperty(st.dpy, st.sel_win, st.a_prop);
            XConvertSelection(st.dpy, st.a_clipboard, st.a_utf8, st.a_prop, st.sel_win, CurrentTime);
            XFlush(st.dpy);
          },
          timeout_ms)) {
    std::lock_guard<std::mutex> g(s.mx);
    s.fetching = false;
    return false;
  }
  std::unique_lock<std::mutex> g(s.mx);
  // The answer arrives as a SelectionNotify in a later event pass, where take_answer fills the
  // fields. This wait has its own timeout_ms on top of the one for the task, so the call can take
  // up to about twice that time.
  bool got = s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return s.fetched; });
  s.fetching = false;
  // On failure the caller's string is left untouched.
  if (!got || !s.fetch_ok) return false;
  *utf8 = s.fetch_text;
  return true;
}

}  // namespace w32
