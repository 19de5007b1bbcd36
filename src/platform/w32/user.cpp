// Classes, windows, geometry, showing, activation and focus.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "platform/w32/gdi.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {
namespace detail {

// One mutex covers the window tables. It is allocated once and not freed, so it outlives static
// destructors. std::mutex is not recursive: code that holds a guard must release it before calling
// a function that locks again, such as IsWindow or ShowWindow.
std::mutex& lock() {
  static auto* m = new std::mutex;
  return *m;
}

namespace {

// State shared by the windows of all threads. The public functions reach it with lock() held; the
// helpers that take a guard, or return a raw wnd pointer, expect the same of their caller.
struct tables {
  // Owns the windows, keyed by handle value. A wnd pointer survives insertions because the object
  // sits behind a unique_ptr, but it dies when free_window erases the entry.
  std::unordered_map<uintptr_t, std::unique_ptr<wnd>> wnds;
  uintptr_t next_handle = 0x20000;
  std::vector<std::unique_ptr<wnd_class>> classes;
  ATOM next_atom = 0xC000;
  // Null until desktop() first runs, after which it keeps the same handle.
  HWND desk = nullptr;
  HWND foreground = nullptr;
  // Counts the overlapped windows placed by default, so CreateWindowEx can stagger them.
  int cascade = 0;
};

tables& T() {
  static auto* t = new tables;
  return *t;
}

// One value per thread, written directly by the code below. Successful calls leave the former
// value in place.
thread_local DWORD last_error = 0;

// Class names compare without regard to case, so "Edit" and "EDIT" name the same class.
bool same_name(const std::string& a, LPCSTR b) { return strcasecmp(a.c_str(), b) == 0; }

// The counter only moves up, by 4 each time. A stale handle therefore fails in find instead of
// reaching a younger window, which the many repeated lookups after a message rely on.
HWND new_handle() {
  uintptr_t v = T().next_handle;
  T().next_handle += 4;
  return reinterpret_cast<HWND>(v);
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// Callers run this before they take the lock, because RegisterClassEx locks the same mutex and
// would deadlock under it. call_once also makes a second thread wait until the first has finished
// registering.
void system_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_mdi_class();
    register_dialog_class();
    register_button_class();
    register_static_class();
    register_scrollbar_class();
    register_edit_class();
    register_listbox_class();
    register_combobox_class();
    register_statusbar_class();
    register_treeview_class();
    register_tooltip_class();
    register_updown_class();
    register_richedit_class();
    register_toolbar_class();
    register_rebar_class();
  });
}

// Gives null for a null, unknown or destroyed handle and leaves the last error alone. Message
// handlers can destroy windows, so a wnd pointer held across a send has to be fetched again
// through here.
wnd* find(HWND h) {
  auto it = T().wnds.find(reinterpret_cast<uintptr_t>(h));
  return it == T().wnds.end() ? nullptr : it->second.get();
}

wnd* checked(HWND h) {
  wnd* w = find(h);
  if (!w) last_error = ERROR_INVALID_WINDOW_HANDLE;
  return w;
}

// Lets a call through only when the window belongs to the given queue. A dead handle and a window
// of another thread set different errors.
wnd* owned(HWND h, queue* q) {
  wnd* w = checked(h);
  if (w && w->q != q) {
    last_error = ERROR_WINDOW_OF_OTHER_THREAD;
    return nullptr;
  }
  return w;
}

// Creates the root window on first use. It is given neither a class nor a queue, so code that
// reads cls or q from an arbitrary window must allow for null. Its client and window rectangles
// both cover the whole screen.
HWND desktop() {
  tables& t = T();
  if (!t.desk) {
    auto w = std::make_unique<wnd>();
    w->h = new_handle();
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    w->wr = RECT{0, 0, SCREEN_W, SCREEN_H};
    w->cr = w->wr;
    w->created = true;
    t.desk = w->h;
    t.wnds.emplace(reinterpret_cast<uintptr_t>(w->h), std::move(w));
  }
  return t.desk;
}

// Accepts either an atom packed into the pointer or a text. The integer test has to come before
// the comparison by name, since an atom points at no string.
wnd_class* find_class(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : T().classes) {
    if (IS_INTRESOURCE(name)) {
      if (c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))) return c.get();
    } else if (same_name(c->name, name)) {
      return c.get();
    }
  }
  return nullptr;
}

// Climbs while the window carries WS_CHILD and stops just below the desktop. A top-level window is
// its own root, an unknown handle gives null, and owners are not followed.
HWND root_of(HWND h) {
  wnd* w = find(h);
  while (w && (w->style & WS_CHILD)) {
    wnd* p = find(w->parent);
    if (!p || p->h == T().desk) break;
    w = p;
  }
  return w ? w->h : nullptr;
}

// Screen position of the client area. Both wr and cr are kept relative to the parent's client
// area, so the offsets add up: a parent with its client at (100, 50) and a child with cr at (10,
// 20) give (110, 70).
POINT client_origin(wnd* w) {
  if (!w || w->h == T().desk) return POINT{0, 0};
  POINT p = client_origin(find(w->parent));
  return POINT{p.x + w->cr.left, p.y + w->cr.top};
}

// Only the last step uses the outer rectangle. The ancestors still contribute their client
// origins, because wr is measured from the parent's client area.
POINT window_origin(wnd* w) {
  if (!w || w->h == T().desk) return POINT{0, 0};
  POINT p = client_origin(find(w->parent));
  return POINT{p.x + w->wr.left, p.y + w->wr.top};
}

// The window and each ancestor below the desktop must have WS_VISIBLE. A null window or a broken
// parent link ends with w null and counts as not visible.
bool visible_chain(wnd* w) {
  while (w && w->h != T().desk) {
    if (!(w->style & WS_VISIBLE)) return false;
    w = find(w->parent);
  }
  return w != nullptr;
}

namespace {

// Returns a copy in z-order, top first. activate sends messages while walking it, and those can
// change the desktop's own list.
std::vector<HWND> thread_top_levels(queue* q) {
  std::vector<HWND> out;
  wnd* d = find(desktop());
  for (HWND c : d->children) {
    wnd* w = find(c);
    if (w && w->q == q) out.push_back(c);
  }
  return out;
}

// Fills in the defaults and then lets the window procedure change them. A maximised window
// overhangs the work area by its frame: with a frame 4 wide it starts at -4 and is SCREEN_W + 8
// wide, so its borders fall outside. For a child the parent's client area replaces the screen. The
// window may be gone on return.
LRESULT send_minmax(guard& g, wnd* w, MINMAXINFO* mmi) {
  RECT in{};
  nc_metrics(w->style, w->ex, w->menu_bar() != nullptr, &in);
  int fx = in.left, fy = in.bottom;
  mmi->ptMaxSize = POINT{SCREEN_W + 2 * fx, SCREEN_H + 2 * fy};
  mmi->ptMaxPosition = POINT{-fx, -fy};
  mmi->ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi->ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  if (w->style & WS_CHILD) {
    wnd* p = find(w->parent);
    if (p) mmi->ptMaxSize = POINT{width(p->cr) + 2 * fx, height(p->cr) + 2 * fy};
  }
  return send(g, w->h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(mmi));
}

// Index 0 of children is the top. Both parent and h must exist, as the lookup of h is used
// unchecked. The handle is removed before the new index is worked out, so that index refers to the
// list without it.
void place_in_zorder(wnd* parent, HWND h, HWND after) {
  auto& v = parent->children;
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
  wnd* w = find(h);
  bool top_level = parent->h == T().desk;
  // Among top-level windows these two values also set or clear the topmost bit, and must do so
  // before band() reads it. For a child they only mean the top.
  if (after == HWND_TOPMOST && top_level) w->ex |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST && top_level) w->ex &= ~WS_EX_TOPMOST;
  // The first index a non-topmost window may take.
  auto band = [&]() {
    size_t i = 0;
    // With two topmost windows in front, a normal top-level window gets index 2 at the earliest.
    // Topmost windows and children may take index 0.
    if (top_level && !(w->ex & WS_EX_TOPMOST))
      while (i < v.size() && find(v[i]) && (find(v[i])->ex & WS_EX_TOPMOST)) ++i;
    return i;
  };
  size_t at;
  if (after == HWND_BOTTOM) {
    at = v.size();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    at = band();
  } else {
    auto it = std::find(v.begin(), v.end(), after);
    // Goes directly below the named window, or to the top of its band when that window is not a
    // sibling. The max that follows stops a normal window from landing between topmost ones when
    // the named window is itself topmost.
    at = it == v.end() ? band() : static_cast<size_t>(it - v.begin()) + 1;
    at = std::max(at, band());
  }
  at = std::min(at, v.size());
  v.insert(v.begin() + static_cast<long>(at), h);
  if (!top_level) return;
  // Owned windows stay above their owner.
  std::vector<HWND> owned;
  std::function<void(HWND)> collect = [&](HWND o) {
    for (HWND c : v)
      if (find(c) && find(c)->owner == o && c != h) {
        owned.push_back(c);
      }
  };
  collect(h);
  // The vector grows while it is walked, which picks up windows owned by owned windows. The index
  // loop is required, because push_back would invalidate iterators.
  for (size_t i = 0; i < owned.size(); ++i) collect(owned[i]);
  if (owned.empty()) return;
  std::vector<HWND> order;  // keep their present relative order
  for (HWND c : v)
    if (std::find(owned.begin(), owned.end(), c) != owned.end()) order.push_back(c);
  for (HWND c : order) v.erase(std::remove(v.begin(), v.end(), c), v.end());
  // In front of h in the list means above it on screen. The position is searched again because the
  // erasing above may have shifted it.
  auto pos = std::find(v.begin(), v.end(), h);
  v.insert(pos, order.begin(), order.end());
}

// The window to activate when the active one goes away.
HWND next_to_activate(HWND leaving) {
  wnd* w = find(leaving);
  if (!w) return nullptr;
  // A visible, enabled owner comes first, so closing a dialog returns to the window it belongs to.
  // Otherwise the topmost usable window of the same thread is taken, or null when there is none.
  wnd* o = find(w->owner);
  if (o && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->h;
  for (HWND c : find(desktop())->children) {
    wnd* x = find(c);
    if (!x || c == leaving || x->q != w->q || x->destroying) continue;
    // Windows owned by the leaving one are no candidates, since destroy takes them down with it.
    if (x->owner == leaving) continue;
    if ((x->style & WS_VISIBLE) && !(x->style & WS_DISABLED)) return c;
  }
  return nullptr;
}

// True for the window itself and for its descendants through WS_CHILD links. An owned popup is not
// within its owner.
bool within(HWND anc, HWND h) {
  wnd* w = find(h);
  while (w) {
    if (w->h == anc) return true;
    if (!(w->style & WS_CHILD)) return false;
    w = find(w->parent);
  }
  return false;
}

}  // namespace

// Tells the old window first, then records the new one, then notifies the new one. While the old
// window handles its messages q->active still names it. Any of these handlers can destroy a window
// or activate another, hence the tests between the steps.
void activate(guard& g, HWND h, WPARAM how) {
  queue* q = current_queue();
  HWND old = q->active;
  if (old == h) return;
  if (old && find(old)) {
    send(g, old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(h));
    if (wnd* ow = find(old))
      send(g, old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, (ow->style & WS_MINIMIZE) ? 1 : 0), reinterpret_cast<LPARAM>(h));
  }
  q->active = h;
  // True only when activation passes between "no window" and "some window" of this thread. A
  // switch between two of its windows sends no WM_ACTIVATEAPP.
  if ((old == nullptr) != (h == nullptr)) {
    for (HWND t : thread_top_levels(q))
      if (find(t)) send(g, t, WM_ACTIVATEAPP, h ? TRUE : FALSE, 0);
  }
  // A handler above may have activated something else; in that case the nested call has done its
  // own work and this one must not overwrite the foreground window.
  if (h && find(h) && q->active == h) {
    T().foreground = h;
    wnd* w = find(h);
    send(g, h, WM_NCACTIVATE, TRUE, 0);
    if (find(h) && q->active == h)
      send(g, h, WM_ACTIVATE, MAKEWPARAM(static_cast<unsigned>(how), (w = find(h)) && (w->style & WS_MINIMIZE) ? 1 : 0),
           reinterpret_cast<LPARAM>(old));
  } else if (!h) {
    if (T().foreground == old) T().foreground = nullptr;
    // With no active window left, the thread gives up its keyboard focus too.
    if (q->focus) set_focus(g, nullptr);
  }
}

// Changes the focus without activating anything; SetFocus adds that step. The queue is updated
// before WM_KILLFOCUS, so a handler asking for the focus sees the new window. If that handler
// moves the focus again, the test below drops the stale WM_SETFOCUS.
void set_focus(guard& g, HWND h) {
  queue* q = current_queue();
  HWND old = q->focus;
  if (old == h) return;
  q->focus = h;
  if (old && find(old)) send(g, old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h && q->focus == h && find(h)) send(g, h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

void release_capture(guard& g) {
  queue* q = current_queue();
  HWND old = q->capture;
  if (!old) return;
  // Cleared before the message, so a handler of WM_CAPTURECHANGED that releases the capture again
  // finds nothing to release and the calls do not recurse.
  q->capture = nullptr;
  if (find(old)) send(g, old, WM_CAPTURECHANGED, 0, 0);
}

// Focus, capture and activation leave a window that is hidden or destroyed.
void forget_window(guard& g, HWND h) {
  wnd* w = find(h);
  if (!w) return;
  queue* q = w->q;
  // The helpers below act on the queue of the calling thread, so a window of another thread is
  // left as it is.
  if (q != current_queue()) return;
  if (q->capture && within(h, q->capture)) release_capture(g);
  if (!(w->style & WS_CHILD) && q->active == h) {
    activate(g, next_to_activate(h), WA_ACTIVE);
  }
  // Tested after activate, whose handlers may already have moved the focus. A child passes the
  // focus to its parent; for a top-level window it becomes null.
  if (q->focus && within(h, q->focus)) {
    wnd* cw = find(h);
    HWND to = nullptr;
    if (cw && (cw->style & WS_CHILD)) to = cw->parent;
    if (to && !find(to)) to = nullptr;
    set_focus(g, to);
  }
}

namespace {

// Moves, sizes, reorders, shows or hides a window with the messages the
// window system sends for each.
bool set_pos(guard& g, HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  // Order matters here: the procedure may edit the request, the new client area is computed, the
  // state is stored, and only then do activation, painting and the final notice follow. After each
  // message w is looked up again, and false is returned if the window has gone.
  wnd* w = find(h);
  if (!w || h == T().desk) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  bool vis = w->style & WS_VISIBLE;
  // Showing a visible window or hiding a hidden one is dropped here, so from now on either flag
  // means a real change.
  if ((flags & SWP_SHOWWINDOW) && vis) flags &= ~SWP_SHOWWINDOW;
  if ((flags & SWP_HIDEWINDOW) && !vis) flags &= ~SWP_HIDEWINDOW;
  WINDOWPOS wp{h, after, x, y, cx, cy, flags};
  if (flags & SWP_NOMOVE) {
    // Fills in the present position, and below it the size, so the handler of WM_WINDOWPOSCHANGING
    // sees true values even where the caller passed zeros.
    wp.x = w->wr.left;
    wp.y = w->wr.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = width(w->wr);
    wp.cy = height(w->wr);
  }
  if (!(flags & SWP_NOSENDCHANGING)) {
    send(g, h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!(w = find(h))) return false;
  }
  // The handler may have edited the flags, so the copy is used from here on. Its size is clamped
  // next, as a negative one would turn the rectangle inside out.
  flags = wp.flags;
  wp.cx = std::max(0, wp.cx);
  wp.cy = std::max(0, wp.cy);
  RECT old_wr = w->wr, old_cr = w->cr;
  RECT nr{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
  bool size_changed = width(nr) != width(old_wr) || height(nr) != height(old_wr);
  bool moved = nr.left != old_wr.left || nr.top != old_wr.top;
  // When only the position changes, the client area moves by the same distance: a window going
  // from 100 to 150 with its client at 104 gets 104 + 150 - 100 = 154. Its size is carried over
  // unchanged.
  RECT ncr{old_cr.left + nr.left - old_wr.left, old_cr.top + nr.top - old_wr.top, 0, 0};
  ncr.right = ncr.left + width(old_cr);
  ncr.bottom = ncr.top + height(old_cr);
  if (size_changed || (flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS p{};
    p.rgrc[0] = nr;
    p.rgrc[1] = old_wr;
    p.rgrc[2] = old_cr;
    p.lppos = &wp;
    send(g, h, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
    if (!(w = find(h))) return false;
    // The procedure has turned the proposed window rectangle into the client rectangle, in the
    // same coordinates.
    ncr = p.rgrc[0];
  }
  bool client_sized = width(ncr) != width(old_cr) || height(ncr) != height(old_cr);
  bool client_moved = ncr.left != old_cr.left || ncr.top != old_cr.top;
  w->wr = nr;
  w->cr = ncr;
  wnd* parent = find(w->parent);
  if (!(flags & SWP_NOZORDER) && parent) place_in_zorder(parent, h, wp.hwndInsertAfter);
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  // Runs after the new size is stored, so the surface of a top-level window is checked against
  // current geometry. Children are not given one here.
  if (!(w->style & WS_CHILD)) ensure_surface(w);
  bool now_vis = w->style & WS_VISIBLE;
  // A top-level window is activated unless the caller says otherwise.
  if (!(flags & SWP_NOACTIVATE) && !(w->style & WS_CHILD) && now_vis && !(w->style & WS_DISABLED) &&
      w->q == current_queue()) {
    activate(g, h, WA_ACTIVE);
    if (!(w = find(h))) return false;
  }
  bool redrawn = false;
  if (!(flags & SWP_NOREDRAW)) {
    if (now_vis && ((flags & SWP_SHOWWINDOW) || size_changed || (flags & SWP_FRAMECHANGED))) {
      redrawn = true;
      invalidate(w, region(RECT{0, 0, width(w->cr), height(w->cr)}), true, true, true);
    }
    if (parent && (w->style & WS_CHILD) && parent->h != T().desk &&
        ((flags & SWP_HIDEWINDOW) || ((moved || size_changed) && now_vis))) {
      // The parent must repaint what the child no longer covers. A child moved from 0..100 to
      // 50..150 exposes 0..50; a hidden one is not subtracted and exposes all of its old
      // rectangle. No conversion is needed, as wr is already in the parent's client coordinates.
      region exposed(old_wr);
      if (now_vis) exposed.subtract(region(nr));
      invalidate(parent, exposed, true, false, false);
    }
  }
  // What this call made visible gets its frame and background at once.
  if (redrawn && visible_chain(w)) {
    if (w->nc_pending) {
      // The flag is cleared before the message goes out, so work requested by the handler itself
      // is not lost.
      w->nc_pending = false;
      send(g, h, WM_NCPAINT, 1, 0);
      if (!(w = find(h))) return false;
    }
    if (w->erase_pending) {
      // The lock is released because the device context calls and SendMessage are public entry
      // points, and the window procedure may call back into this layer.
      g.unlock();
      LRESULT r = 0;
      HDC dc = GetDCEx(h, nullptr, DCX_CACHE);
      // An exception from the procedure must leave the guard locked again, as the callers up the
      // stack expect, and must give back the device context first.
      try {
        r = SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
      } catch (...) {
        ReleaseDC(h, dc);
        g.lock();
        throw;
      }
      ReleaseDC(h, dc);
      g.lock();
      if (!(w = find(h))) return false;
      // A zero result means the procedure did not erase, and the request stays pending.
      if (r) w->erase_pending = false;
    }
  }
  WINDOWPOS done = wp;
  done.flags = flags;
  // The final notice reports what really happened: a call that names the same size carries
  // SWP_NOSIZE, unless the client area changed size on its own.
  if (!size_changed && !client_sized) done.flags |= SWP_NOSIZE;
  if (!moved && !client_moved) done.flags |= SWP_NOMOVE;
  send(g, h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
  // Comes last, when the visible bit is already off, so the search for a new active window works
  // on the final state.
  if (flags & SWP_HIDEWINDOW) forget_window(g, h);
  return true;
}

// Returns whether the window was visible before, not whether the call worked. Each branch sends
// WM_SHOWWINDOW only when the visibility changes, and leaves the real work to set_pos.
bool show(guard& g, HWND h, int cmd) {
  wnd* w = checked(h);
  if (!w) return false;
  bool was = w->style & WS_VISIBLE;
  bool child = w->style & WS_CHILD;
  // Children are not activated by being shown.
  UINT noact = child ? SWP_NOACTIVATE : 0;
  switch (cmd) {
    case SW_HIDE:
      if (!was) return false;
      send(g, h, WM_SHOWWINDOW, FALSE, 0);
      if (find(h)) set_pos(g, h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return was;
    case SW_MAXIMIZE: {
      if (!(w->style & WS_MAXIMIZE)) {
        // The normal rectangle is saved only from the normal state. A minimised window's wr is its
        // parked position, and saving that would lose the place to restore to.
        if (!(w->style & WS_MINIMIZE)) w->normal = w->wr;
        MINMAXINFO mmi{};
        send_minmax(g, w, &mmi);
        if (!(w = find(h))) return false;
        w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
        w->max_pos = mmi.ptMaxPosition;
        if (!was) send(g, h, WM_SHOWWINDOW, TRUE, 0);
        if (!find(h)) return false;
        set_pos(g, h, HWND_TOP, mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxSize.x, mmi.ptMaxSize.y,
                SWP_SHOWWINDOW | SWP_FRAMECHANGED | noact);
      } else if (!was) {
        send(g, h, WM_SHOWWINDOW, TRUE, 0);
        if (find(h)) set_pos(g, h, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | noact);
      }
      return was;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!(w->style & WS_MINIMIZE)) {
        if (!(w->style & WS_MAXIMIZE)) w->normal = w->wr;
        // Remembers that SW_RESTORE should go back to the maximised state. A maximised window also
        // keeps the normal rectangle it saved earlier.
        w->restore_max = w->style & WS_MAXIMIZE;
        w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
        if (!was) send(g, h, WM_SHOWWINDOW, TRUE, 0);
        if (!(w = find(h))) return false;
        int cw = GetSystemMetrics(SM_CXMINIMIZED), ch = GetSystemMetrics(SM_CYMINIMIZED);
        // Top-level windows are parked far off the screen. A child goes to the lower left of its
        // parent instead: a client height of 300 and a minimised height of 24 give y = 276.
        POINT at{-32000, -32000};
        if (child) {
          wnd* p = find(w->parent);
          at = POINT{0, p ? height(p->cr) - ch : 0};
        }
        w->min_pos = at;
        UINT act = (cmd == SW_SHOWMINNOACTIVE || cmd == SW_MINIMIZE) ? SWP_NOACTIVATE : noact;
        set_pos(g, h, HWND_TOP, at.x, at.y, cw, ch, SWP_SHOWWINDOW | SWP_FRAMECHANGED | act);
        // SW_MINIMIZE passes activation to another window, or to none. This has to follow set_pos,
        // so that the window already counts as minimised.
        if (cmd == SW_MINIMIZE && find(h) && current_queue()->active == h) activate(g, next_to_activate(h), WA_ACTIVE);
      }
      return was;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      // Only SW_RESTORE returns to the maximised state; SW_SHOWNORMAL goes on to the normal
      // rectangle. The maximise branch finds WS_MINIMIZE still set and so leaves the saved
      // rectangle alone.
      if (cmd == SW_RESTORE && (w->style & WS_MINIMIZE) && w->restore_max) {
        w->restore_max = false;
        return show(g, h, SW_MAXIMIZE);
      }
      if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
        w->restore_max = false;
        // The bits are cleared before the messages, and the rectangle is copied next because a
        // handler could change or destroy the window.
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        RECT n = w->normal;
        if (!was) send(g, h, WM_SHOWWINDOW, TRUE, 0);
        if (find(h)) set_pos(g, h, HWND_TOP, n.left, n.top, width(n), height(n), SWP_SHOWWINDOW | SWP_FRAMECHANGED | noact);
        return was;
      }
      [[fallthrough]];
    default: {
      // Already visible and in the normal state, so at most activation is left to do; neither
      // position nor z-order changes.
      if (was) {
        if (cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && !child) activate(g, h, WA_ACTIVE);
        return was;
      }
      send(g, h, WM_SHOWWINDOW, TRUE, 0);
      if (!find(h)) return false;
      UINT act = (cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE) ? SWP_NOACTIVATE : noact;
      // A top-level window comes to the top when shown, even without activation. A child keeps its
      // place among its siblings.
      set_pos(g, h, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | act | (child ? SWP_NOZORDER : 0));
      return was;
    }
  }
}

void free_window(guard& g, HWND h);

// WM_DESTROY goes to the parent before its children. The list of children is copied, since a
// handler may destroy some of them; those are skipped by the lookup on entry.
void send_destroy(guard& g, HWND h) {
  if (!find(h)) return;
  send(g, h, WM_DESTROY, 0, 0);
  wnd* w = find(h);
  if (!w) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) send_destroy(g, c);
}

// The reverse order of send_destroy: children get WM_NCDESTROY and are freed before their parent,
// so this is the last message each window receives.
void send_ncdestroy(guard& g, HWND h) {
  wnd* w = find(h);
  if (!w) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) send_ncdestroy(g, c);
  if (!find(h)) return;
  send(g, h, WM_NCDESTROY, 0, 0);
  free_window(g, h);
}

// Marks the whole subtree before any destroy message. A handler that destroys the same window
// again then returns early from destroy, and next_to_activate passes over marked windows.
void mark_destroying(wnd* w) {
  w->destroying = true;
  for (HWND c : w->children)
    if (wnd* x = find(c)) mark_destroying(x);
}

// Removes the references other records hold to the window, then the record itself. It sends no
// messages. Children still present are freed first, and each removes itself from this list, hence
// the copy.
void free_window(guard& g, HWND h) {
  (void)g;
  wnd* w = find(h);
  if (!w) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) free_window(g, c);
  if (!(w = find(h))) return;
  queue* q = w->q;
  if (q) {
    // Timers and posted messages for the window are dropped, as nothing could receive them any
    // more.
    std::erase_if(q->timers, [&](const timer& t) { return t.hwnd == h; });
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == h; });
    // Input for the window stays in the queue for no window, so the key and
    // button state still follows it when it is read (a key released after its
    // window went would otherwise stay down).
    for (MSG& m : q->input)
      if (m.hwnd == h) m.hwnd = nullptr;
    if (q->active == h) q->active = nullptr;
    if (q->focus == h) q->focus = nullptr;
    if (q->capture == h) q->capture = nullptr;
    caret_forget(q, h);
  }
  if (T().foreground == h) T().foreground = nullptr;
  // Windows of other threads may be owned by this one too, so the whole table is searched.
  for (auto& [k, other] : T().wnds)
    if (other->owner == h) other->owner = nullptr;
  if (wnd* p = find(w->parent)) std::erase(p->children, h);
  // UnregisterClass refuses while this count is above zero, so it has to match the increment in
  // CreateWindowEx.
  if (w->cls) w->cls->windows--;
  drop_surface(w);
  // This deletes the object; w must not be used after it.
  T().wnds.erase(reinterpret_cast<uintptr_t>(h));
}

// The sequence is owned windows, notice to the parent, hiding, giving up focus and activation,
// then the destroy messages and the release. Handlers run throughout, and if one of them finishes
// the job early the result is still true.
bool destroy(guard& g, HWND h) {
  wnd* w = find(h);
  if (!w || h == T().desk) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if (w->q != current_queue()) {
    last_error = 5;  // access denied: only the window's own thread destroys it
    return false;
  }
  if (w->destroying) return true;
  // Owned windows go first.
  std::vector<HWND> owned;
  for (auto& [k, other] : T().wnds)
    if (other->owner == h) owned.push_back(other->h);
  // The table has no fixed order. Sorting by handle means the oldest window goes first, because
  // handles rise with creation.
  std::sort(owned.begin(), owned.end());
  // An owned window of another thread is refused by the thread test above. It survives and merely
  // loses its owner in free_window.
  for (HWND o : owned) destroy(g, o);
  if (!(w = find(h))) return true;
  if (w->style & WS_CHILD && !(w->ex & WS_EX_NOPARENTNOTIFY)) {
    HWND p = w->parent;
    LPARAM hl = reinterpret_cast<LPARAM>(h);
    WPARAM wpn = MAKEWPARAM(WM_DESTROY, static_cast<unsigned>(w->id));
    send(g, p, WM_PARENTNOTIFY, wpn, hl);
    if (!(w = find(h))) return true;
  }
  if (w->style & WS_VISIBLE) {
    // Hiding while the window is still whole lets the parent repaint the uncovered area and moves
    // activation on.
    set_pos(g, h, nullptr, 0, 0, 0, 0,
            SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!(w = find(h))) return true;
  }
  // Needed besides the hiding above, as a window that was never visible can still hold the focus
  // or the capture.
  forget_window(g, h);
  if (!(w = find(h))) return true;
  mark_destroying(w);
  send_destroy(g, h);
  send_ncdestroy(g, h);
  return true;
}

}  // namespace
}  // namespace detail

using namespace detail;

DWORD GetLastError() { return detail::last_error; }
void SetLastError(DWORD code) { detail::last_error = code; }

// ---- classes --------------------------------------------------------------

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
  guard g(lock());
  // Checks the whole request before anything is stored. The upper bound on the extra bytes limits
  // what each class and each window allocates.
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 || wc->cbClsExtra < 0 ||
      wc->cbWndExtra > 40000 || wc->cbClsExtra > 40000) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  // Names clash regardless of case and of the instance, and the built-in classes share the same
  // list.
  if (find_class(wc->lpszClassName)) {
    last_error = ERROR_CLASS_ALREADY_EXISTS;
    return 0;
  }
  auto c = std::make_unique<wnd_class>();
  c->atom = T().next_atom++;
  c->wc = *wc;
  // An integer name that matches an existing atom was reported as a duplicate above; any other
  // integer is refused here, so stored classes have a text name.
  if (IS_INTRESOURCE(wc->lpszClassName)) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  c->name = wc->lpszClassName;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menu_name = wc->lpszMenuName;
  // The stored record points at its own copies, so the caller's strings may go away after the
  // call. The pointers stay valid because the class object lives on the heap and only its
  // unique_ptr moves into the vector. An integer menu name is left as it came.
  c->wc.lpszClassName = c->name.c_str();
  if (!c->menu_name.empty()) c->wc.lpszMenuName = c->menu_name.c_str();
  c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  ATOM a = c->atom;
  T().classes.push_back(std::move(c));
  return a;
}

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEX x{sizeof(WNDCLASSEX), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
               wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
               wc->lpszClassName, nullptr};
  return RegisterClassEx(&x);
}

// The instance is ignored. Refused while windows of the class exist, since each of them holds a
// raw pointer to the class.
BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
  guard g(lock());
  wnd_class* c = find_class(name);
  if (!c) {
    last_error = ERROR_CLASS_DOES_NOT_EXIST;
    return FALSE;
  }
  if (c->windows > 0) {
    last_error = ERROR_CLASS_HAS_WINDOWS;
    return FALSE;
  }
  std::erase_if(T().classes, [&](const std::unique_ptr<wnd_class>& p) { return p.get() == c; });
  return TRUE;
}

// Returns the atom as its true value. The name pointers copied out belong to the class record and
// last only as long as it stays registered.
BOOL GetClassInfoEx(HINSTANCE, LPCSTR name, WNDCLASSEX* out) {
  system_classes();
  guard g(lock());
  wnd_class* c = find_class(name);
  if (!c || !out) {
    last_error = ERROR_CLASS_DOES_NOT_EXIST;
    return FALSE;
  }
  *out = c->wc;
  out->cbSize = sizeof(WNDCLASSEX);
  return c->atom;
}

BOOL GetClassInfo(HINSTANCE inst, LPCSTR name, WNDCLASS* out) {
  WNDCLASSEX x{};
  BOOL r = GetClassInfoEx(inst, name, &x);
  if (!r || !out) return r;
  *out = WNDCLASS{x.style, x.lpfnWndProc, x.cbClsExtra, x.cbWndExtra, x.hInstance, x.hIcon,
                  x.hCursor, x.hbrBackground, x.lpszMenuName, x.lpszClassName};
  return r;
}

int GetClassName(HWND h, LPSTR buf, int size) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !buf || size <= 0) {
    last_error = w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  std::string n = w->cls ? w->cls->name : "#32769";
  // The size includes the terminator and longer names are cut: a 6-letter name with size 4 copies
  // 3 letters and returns 3. The desktop has no class and reports a fixed name.
  size_t k = std::min(n.size(), static_cast<size_t>(size - 1));
  memcpy(buf, n.data(), k);
  buf[k] = 0;
  return static_cast<int>(k);
}

ULONG_PTR GetClassLongPtr(HWND h, int index) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !w->cls) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  wnd_class* c = w->cls;
  // Indexes from zero up are byte offsets into the extra bytes, and the value must fit completely:
  // with 16 extra bytes and 8-byte values, 8 is accepted and 9 is not. memcpy is used because the
  // offset need not be aligned.
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c->extra.size()) {
      last_error = ERROR_INVALID_INDEX;
      return 0;
    }
    ULONG_PTR v;
    memcpy(&v, c->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c->wc.hbrBackground);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c->wc.hCursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c->wc.hIcon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c->wc.lpfnWndProc);
    case GCLP_MENUNAME: return reinterpret_cast<ULONG_PTR>(c->wc.lpszMenuName);
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c->wc.cbWndExtra);
    case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c->wc.cbClsExtra);
    case GCL_STYLE: return c->wc.style;
  }
  last_error = ERROR_INVALID_INDEX;
  return 0;
}

// Returns the replaced value, so a zero can mean either failure or an old value of zero. The menu
// name and the two extra sizes can be read but not set; they end in ERROR_INVALID_INDEX.
ULONG_PTR SetClassLongPtr(HWND h, int index, LONG_PTR value) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !w->cls) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  wnd_class* c = w->cls;
  ULONG_PTR old = 0;
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c->extra.size()) {
      last_error = ERROR_INVALID_INDEX;
      return 0;
    }
    memcpy(&old, c->extra.data() + index, sizeof old);
    memcpy(c->extra.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(c->wc.hbrBackground);
      c->wc.hbrBackground = reinterpret_cast<HBRUSH>(value);
      return old;
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(c->wc.hCursor);
      c->wc.hCursor = reinterpret_cast<HCURSOR>(value);
      return old;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(c->wc.hIcon);
      c->wc.hIcon = reinterpret_cast<HICON>(value);
      return old;
    case GCLP_WNDPROC:
      old = reinterpret_cast<ULONG_PTR>(c->wc.lpfnWndProc);
      // Affects windows created from now on. Existing ones keep the procedure that CreateWindowEx
      // copied into them.
      c->wc.lpfnWndProc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GCL_STYLE:
      old = c->wc.style;
      c->wc.style = static_cast<UINT>(value);
      return old;
  }
  last_error = ERROR_INVALID_INDEX;
  return 0;
}

// ---- creation and destruction ---------------------------------------------

HWND CreateWindowEx(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                    HWND parent_arg, HMENU menu, HINSTANCE inst, LPVOID param) {
  // Must come before the guard; see system_classes.
  system_classes();
  guard g(lock());
  queue* q = current_queue();
  wnd_class* c = find_class(cls);
  if (!c) {
    last_error = ERROR_CANNOT_FIND_WND_CLASS;
    return nullptr;
  }
  HWND parent = nullptr, owner = nullptr;
  // Handled as a window without a parent: it hangs from the desktop like a top-level window, but
  // creation will not show it.
  bool message_only = parent_arg == HWND_MESSAGE;
  if (message_only) parent_arg = nullptr;
  if (style & WS_CHILD) {
    wnd* p = find(parent_arg);
    if (!p) {
      last_error = parent_arg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TLW_WITH_WSCHILD;
      return nullptr;
    }
    parent = parent_arg;
  } else {
    if (parent_arg) {
      if (!find(parent_arg)) {
        last_error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
      }
      // For a window that is not a child the argument names an owner, not a parent. A child given
      // here stands for its top-level window, so owners set at creation are top-level.
      owner = root_of(parent_arg);
    }
    parent = desktop();
    // Neither child nor popup means an overlapped window, and that gets a caption whether or not
    // it was asked for.
    if (!(style & WS_POPUP)) {
      style |= WS_CAPTION | WS_CLIPSIBLINGS;
      ex |= WS_EX_WINDOWEDGE;
    }
  }
  if (message_only) style &= ~WS_VISIBLE;
  // The window is built hidden and shown at the very end through show(), so the creation messages
  // come before those of showing and activation.
  bool show_after = style & WS_VISIBLE;
  style &= ~WS_VISIBLE;
  bool overlapped = !(style & (WS_CHILD | WS_POPUP));
  // A default x decides y as well, whatever the caller passed. Overlapped windows step diagonally
  // and start over after eight: the third is placed at two steps, the ninth back at zero.
  if (x == CW_USEDEFAULT) {
    if (overlapped) {
      int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
      x = y = (T().cascade++ % 8) * step;
    } else {
      x = y = 0;
    }
  }
  // A default width decides the height too: three quarters of the screen for an overlapped window,
  // zero for the rest.
  if (cx == CW_USEDEFAULT) {
    if (overlapped) {
      cx = SCREEN_W * 3 / 4;
      cy = SCREEN_H * 3 / 4;
    } else {
      cx = cy = 0;
    }
  }
  cx = std::max(0, cx);
  cy = std::max(0, cy);
  auto w = std::make_unique<wnd>();
  HWND h = new_handle();
  w->h = h;
  w->cls = c;
  w->proc = c->wc.lpfnWndProc;
  w->style = style;
  w->ex = ex;
  w->parent = parent;
  w->owner = owner;
  w->wr = RECT{x, y, x + cx, y + cy};
  // Until WM_NCCALCSIZE has been answered the client area equals the whole window.
  w->cr = w->wr;
  w->id = reinterpret_cast<LONG_PTR>(menu);
  w->inst = inst;
  w->extra.assign(static_cast<size_t>(c->wc.cbWndExtra), 0);
  w->q = q;
  c->windows++;
  wnd* pw = find(parent);
  // The window has to be in the table before place_in_zorder, which looks it up by handle. pw
  // stays valid across the insertion because the map stores pointers to the objects.
  T().wnds.emplace(reinterpret_cast<uintptr_t>(h), std::move(w));
  place_in_zorder(pw, h, (ex & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP);
  if (!(style & WS_CHILD)) ensure_surface(find(h));
  CREATESTRUCT cs{param, inst, menu, parent_arg, cy, cx, y, x, static_cast<LONG>(style), name, cls, ex};
  // The size limits are asked for before WM_NCCREATE, so the procedure already receives messages
  // at this point and must cope with having no data of its own yet.
  if (overlapped || (style & WS_THICKFRAME)) {
    MINMAXINFO mmi{};
    send_minmax(g, find(h), &mmi);
    wnd* ww = find(h);
    if (!ww) return nullptr;
    if (style & WS_THICKFRAME || overlapped) {
      // The upper bound is raised to at least the lower one, since std::clamp requires that order:
      // a minimum of 100 with a maximum of 50 yields 100.
      int ncx = std::clamp(cx, static_cast<int>(mmi.ptMinTrackSize.x), static_cast<int>(std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x)));
      int ncy = std::clamp(cy, static_cast<int>(mmi.ptMinTrackSize.y), static_cast<int>(std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y)));
      if (ncx != cx || ncy != cy) {
        ww->wr.right = ww->wr.left + ncx;
        ww->wr.bottom = ww->wr.top + ncy;
        ww->cr = ww->wr;
        cs.cx = ncx;
        cs.cy = ncy;
        ensure_surface(ww);
      }
    }
  }
  LRESULT r = send(g, h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs));
  if (!find(h)) return nullptr;
  // A refused WM_NCCREATE leads to WM_NCDESTROY alone. WM_DESTROY is left out because WM_CREATE
  // was never sent.
  if (!r) {
    mark_destroying(find(h));
    send_ncdestroy(g, h);
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  RECT calc = find(h)->wr;
  send(g, h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
  wnd* ww = find(h);
  if (!ww) return nullptr;
  ww->cr = calc;
  r = send(g, h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  if (!find(h)) return nullptr;
  // Here the window was fully built, so it goes through the normal destroy sequence. The error is
  // set afterwards, as destroy may write its own.
  if (r == -1) {
    destroy(g, h);
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  ww = find(h);
  ww->created = true;
  RECT crc = ww->cr;
  // Reports the client size, and the next message the client origin relative to the parent. Both
  // come from one copy taken before the handlers run.
  send(g, h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<unsigned>(width(crc)), static_cast<unsigned>(height(crc))));
  if (!find(h)) return nullptr;
  send(g, h, WM_MOVE, 0, MAKELPARAM(static_cast<unsigned>(crc.left), static_cast<unsigned>(crc.top)));
  if (!(ww = find(h))) return nullptr;
  if ((style & WS_CHILD) && !(ex & WS_EX_NOPARENTNOTIFY)) {
    send(g, parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<unsigned>(reinterpret_cast<uintptr_t>(menu))),
         reinterpret_cast<LPARAM>(h));
    if (!(ww = find(h))) return nullptr;
  }
  if (show_after) {
    int cmd = SW_SHOW;
    if (style & WS_MAXIMIZE) {
      // The bit is cleared first because show() does nothing for a window that already counts as
      // maximised. Cleared, it saves the normal rectangle and computes the large one. The
      // minimised case works the same way.
      ww->style &= ~WS_MAXIMIZE;
      cmd = SW_SHOWMAXIMIZED;
    } else if (style & WS_MINIMIZE) {
      ww->style &= ~WS_MINIMIZE;
      cmd = SW_SHOWMINIMIZED;
    }
    show(g, h, cmd);
    if (!find(h)) return nullptr;
  }
  return h;
}

BOOL DestroyWindow(HWND h) {
  guard g(lock());
  return destroy(g, h) ? TRUE : FALSE;
}

BOOL IsWindow(HWND h) {
  guard g(lock());
  return find(h) != nullptr;
}

HWND GetDesktopWindow() {
  guard g(lock());
  return desktop();
}

// Takes no lock, since the procedure may call back into this layer. A null procedure gives 0.
LRESULT CallWindowProc(WNDPROC prev, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (!prev) return 0;
  return prev(h, msg, wp, lp);
}

// ---- window words ---------------------------------------------------------

namespace {

// The negative test comes first, because the cast to size_t would turn a negative index into a
// huge one.
bool extra_ok(wnd* w, int index, size_t size) {
  if (index < 0 || static_cast<size_t>(index) + size > w->extra.size()) {
    last_error = ERROR_INVALID_INDEX;
    return false;
  }
  return true;
}

}  // namespace

LONG_PTR GetWindowLongPtr(HWND h, int index) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return 0;
  if (index >= 0) {
    if (!extra_ok(w, index, sizeof(LONG_PTR))) return 0;
    LONG_PTR v;
    memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->inst);
    case GWLP_HWNDPARENT:
      // Children report their parent, other windows their owner, under the same index.
      return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    // The detour through the signed LONG extends the top bit: a style of 0x80000000 comes back as
    // a negative number, matching what GetWindowLong returns.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex));
    case GWLP_USERDATA: return w->userdata;
  }
  last_error = ERROR_INVALID_INDEX;
  return 0;
}

LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || h == T().desk) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  LONG_PTR old = 0;
  if (index >= 0) {
    if (!extra_ok(w, index, sizeof(LONG_PTR))) return 0;
    memcpy(&old, w->extra.data() + index, sizeof old);
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    // A null procedure is refused, as later messages would have nothing to call. The old one is
    // returned so that a subclass can pass messages on through CallWindowProc.
    case GWLP_WNDPROC:
      if (!value) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->inst);
      w->inst = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      // A child's parent is changed with SetParent, which also moves it between the lists of
      // children.
      if (w->style & WS_CHILD) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->owner);
      w->owner = value ? root_of(reinterpret_cast<HWND>(value)) : nullptr;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWLP_USERDATA:
      old = w->userdata;
      w->userdata = value;
      return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      struct STYLESTRUCT {
        DWORD styleOld;
        DWORD styleNew;
      } ss{index == GWL_STYLE ? w->style : w->ex, static_cast<DWORD>(value)};
      old = static_cast<LONG_PTR>(static_cast<LONG>(ss.styleOld));
      send(g, h, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
      if (!(w = find(h))) return 0;
      if (index == GWL_STYLE) {
        // The visible bit is ShowWindow's; the child bit does not move.
        DWORD keep = WS_VISIBLE | WS_CHILD;
        w->style = (ss.styleNew & ~keep) | (w->style & keep);
      } else {
        w->ex = ss.styleNew;
      }
      send(g, h, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
      return old;
    }
  }
  last_error = ERROR_INVALID_INDEX;
  return 0;
}

namespace {

// A value of the window's extra bytes; Set returns the value it replaced.
template <class V>
V extra_get(HWND h, int index) {
  // The size of V sets both the bounds test and the number of bytes copied, so the 16-bit and
  // 32-bit calls can address the extra bytes more finely than the pointer-sized ones.
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return 0;
  if (!extra_ok(w, index, sizeof(V))) return 0;
  V v;
  memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

template <class V>
V extra_set(HWND h, int index, V value) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return 0;
  if (!extra_ok(w, index, sizeof(V))) return 0;
  V old;
  memcpy(&old, w->extra.data() + index, sizeof old);
  memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

}  // namespace

LONG GetWindowLong(HWND h, int index) {
  // Negative indexes share the pointer-sized code and are cut to 32 bits, so a procedure or user
  // pointer needs GetWindowLongPtr on a 64-bit platform. Other indexes read exactly four bytes.
  if (index < 0) return static_cast<LONG>(GetWindowLongPtr(h, index));
  return extra_get<LONG>(h, index);
}

LONG SetWindowLong(HWND h, int index, LONG value) {
  if (index < 0) return static_cast<LONG>(SetWindowLongPtr(h, index, value));
  return extra_set<LONG>(h, index, value);
}

WORD GetWindowWord(HWND h, int index) { return extra_get<WORD>(h, index); }

WORD SetWindowWord(HWND h, int index, WORD value) { return extra_set<WORD>(h, index, value); }

int GetWindowText(HWND h, LPSTR buf, int size) {
  if (!buf || size <= 0) return 0;
  // Emptied first, so the caller has a valid string even if the handle is bad or the procedure
  // writes nothing. The text itself comes through a message, which lets a window supply its own.
  buf[0] = 0;
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessage(h, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLength(HWND h) { return static_cast<int>(SendMessage(h, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetWindowText(HWND h, LPCSTR text) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// ---- the tree -------------------------------------------------------------

HWND GetParent(HWND h) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  // An overlapped window reports no parent even if it has an owner; GetWindow with GW_OWNER tells
  // that.
  return nullptr;
}

HWND SetParent(HWND child, HWND parent) {
  guard g(lock());
  wnd* w = find(child);
  if (!w || child == T().desk) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  HWND np = parent ? parent : desktop();
  wnd* p = find(np);
  // The new parent may be neither the window itself nor one of its descendants, since that would
  // close the tree into a loop and the upward walks would not end.
  if (!p || within(child, np)) {
    last_error = p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  HWND old = w->parent;
  bool vis = w->style & WS_VISIBLE;
  if (wnd* op = find(old)) {
    std::erase(op->children, child);
    // Uncovers the old place in the old parent, before the parent link changes.
    if (vis && op->h != T().desk) invalidate(op, region(w->wr), true, false, false);
  }
  if (np == T().desk && (w->style & WS_CHILD)) {
    // A window moved to the desktop becomes a top-level window of its own.
    ensure_surface(w);
  }
  // The rectangles are not converted, so the window keeps the same offset inside its new parent.
  // The style bits do not change either; the caller adjusts WS_CHILD.
  w->parent = np;
  place_in_zorder(p, child, HWND_TOP);
  if (!(w->style & WS_CHILD) || np != T().desk) {
    // Under any parent other than the desktop the window gives up a surface of its own.
    if (np != T().desk) drop_surface(w);
  }
  if (vis) invalidate(w, region(RECT{0, 0, width(w->cr), height(w->cr)}), true, true, true);
  return old;
}

HWND GetAncestor(HWND h, UINT flags) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || h == T().desk) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent;
    case GA_ROOT: return root_of(h);
    // Climbs from the root through the owners to the one that has none. GA_ROOT stops at the first
    // top-level window.
    case GA_ROOTOWNER: {
      HWND r = root_of(h);
      while (find(r) && find(r)->owner) r = find(r)->owner;
      return r;
    }
  }
  return nullptr;
}

HWND GetWindow(HWND h, UINT cmd) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return nullptr;
  // These two do not depend on siblings and are answered before the parent is needed, so they also
  // work for the desktop.
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  wnd* p = find(w->parent);
  if (!p) return nullptr;
  auto& v = p->children;
  auto it = std::find(v.begin(), v.end(), h);
  switch (cmd) {
    case GW_HWNDFIRST: return v.front();
    case GW_HWNDLAST: return v.back();
    // Next means lower in the z-order, as the list starts at the top. Both ends give null without
    // setting an error.
    case GW_HWNDNEXT: return (it == v.end() || it + 1 == v.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == v.begin() || it == v.end()) ? nullptr : *(it - 1);
  }
  last_error = ERROR_INVALID_PARAMETER;
  return nullptr;
}

HWND GetTopWindow(HWND h) { return GetWindow(h ? h : GetDesktopWindow(), GW_CHILD); }

// Follows WS_CHILD links only, so neither ownership nor the desktop above a top-level window
// counts. A window is not its own child.
BOOL IsChild(HWND parent, HWND h) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !find(parent) || parent == h) return FALSE;
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = find(w->parent);
  }
  return FALSE;
}

namespace {

// Lists each window directly before its own descendants, siblings from top to bottom.
void collect_children(HWND h, std::vector<HWND>& out) {
  wnd* w = find(h);
  if (!w) return;
  for (HWND c : w->children) {
    out.push_back(c);
    collect_children(c, out);
  }
}

}  // namespace

// Works on a copy of the list and calls back without the lock, so the callback may create or
// destroy windows. Those that went meanwhile are skipped, and as handles are not reused the test
// cannot hit a different window. A callback returning 0 stops the walk and makes the result FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
  std::vector<HWND> all;
  {
    guard g(lock());
    collect_children(parent ? parent : desktop(), all);
  }
  for (HWND c : all)
    if (IsWindow(c) && !fn(c, lp)) return FALSE;
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC fn, LPARAM lp) {
  std::vector<HWND> all;
  {
    guard g(lock());
    all = find(desktop())->children;
  }
  for (HWND c : all)
    if (IsWindow(c) && !fn(c, lp)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD thread, WNDENUMPROC fn, LPARAM lp) {
  std::vector<HWND> all;
  {
    guard g(lock());
    for (HWND c : find(desktop())->children)
      if (find(c)->q && find(c)->q->tid == thread) all.push_back(c);
  }
  for (HWND c : all)
    if (IsWindow(c) && !fn(c, lp)) return FALSE;
  return TRUE;
}

// A null class or name matches anything. The name must match exactly, including case, and only
// direct children are searched. With after given, the search starts behind it; if it is no child
// of this parent, nothing is found.
HWND FindWindowEx(HWND parent, HWND after, LPCSTR cls, LPCSTR name) {
  guard g(lock());
  wnd* p = find(parent ? parent : desktop());
  if (!p) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  wnd_class* c = cls ? find_class(cls) : nullptr;
  if (cls && !c) return nullptr;
  bool started = after == nullptr;
  for (HWND ch : p->children) {
    if (!started) {
      started = ch == after;
      continue;
    }
    wnd* w = find(ch);
    if (c && w->cls != c) continue;
    if (name && w->text != name) continue;
    return ch;
  }
  return nullptr;
}

HWND FindWindow(LPCSTR cls, LPCSTR name) { return FindWindowEx(nullptr, nullptr, cls, name); }

// Looks at direct children only; among equal ids the one highest in the z-order wins.
HWND GetDlgItem(HWND dlg, int id) {
  guard g(lock());
  wnd* p = checked(dlg);
  if (!p) return nullptr;
  for (HWND c : p->children)
    if (find(c)->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND h) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !(w->style & WS_CHILD)) return 0;
  return static_cast<int>(w->id);
}

DWORD GetWindowThreadProcessId(HWND h, DWORD* pid) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return 0;
  // The table holds windows of this process alone, so the id is our own. The desktop belongs to no
  // queue and yields thread 0.
  if (pid) *pid = static_cast<DWORD>(getpid());
  return w->q ? w->q->tid : 0;
}

BOOL SetProp(HWND h, LPCSTR name, void* data) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !name || IS_INTRESOURCE(name)) return FALSE;
  // Replaces an earlier value of the same name. The pointer is stored as given and is not freed by
  // RemoveProp, so the caller remains responsible for what it points to.
  w->props[name] = data;
  return TRUE;
}

void* GetProp(HWND h, LPCSTR name) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !name || IS_INTRESOURCE(name)) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

void* RemoveProp(HWND h, LPCSTR name) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !name || IS_INTRESOURCE(name)) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  void* v = it->second;
  w->props.erase(it);
  return v;
}

// ---- geometry -------------------------------------------------------------

BOOL GetWindowRect(HWND h, RECT* r) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !r) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  // The size is taken from wr and the position from the screen, because wr itself is relative to
  // the parent.
  POINT o = window_origin(w);
  *r = RECT{o.x, o.y, o.x + width(w->wr), o.y + height(w->wr)};
  return TRUE;
}

BOOL GetClientRect(HWND h, RECT* r) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !r) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  *r = RECT{0, 0, width(w->cr), height(w->cr)};
  return TRUE;
}

BOOL ClientToScreen(HWND h, POINT* p) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !p) return FALSE;
  POINT o = client_origin(w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND h, POINT* p) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !p) return FALSE;
  POINT o = client_origin(w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

// A null window stands for the screen. The shift is the difference of the two client origins: from
// (110, 70) to (10, 20) adds (100, 50), so (5, 5) becomes (105, 55). A result of 0 can mean
// failure or simply no shift.
int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count) {
  guard g(lock());
  wnd* a = from ? find(from) : find(desktop());
  wnd* b = to ? find(to) : find(desktop());
  if (!a || !b) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  POINT oa = client_origin(a), ob = client_origin(b);
  int dx = oa.x - ob.x, dy = oa.y - ob.y;
  for (UINT i = 0; i < count; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  return MAKELPARAM(static_cast<unsigned>(dx), static_cast<unsigned>(dy));
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) {
  guard g(lock());
  return set_pos(g, h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return FALSE;
  // The window to insert after is checked only if the z-order is going to change; with
  // SWP_NOZORDER it may be anything.
  if (after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST && after != HWND_NOTOPMOST &&
      !(flags & SWP_NOZORDER) && !find(after)) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  return set_pos(g, h, after, x, y, cx, cy, flags);
}

// Without SWP_NOACTIVATE this also activates a top-level window of the calling thread.
BOOL BringWindowToTop(HWND h) {
  return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL ShowWindow(HWND h, int cmd) {
  guard g(lock());
  return show(g, h, cmd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
  guard g(lock());
  return visible_chain(find(h));
}

BOOL IsIconic(HWND h) {
  guard g(lock());
  wnd* w = find(h);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND h) {
  guard g(lock());
  wnd* w = find(h);
  return w && (w->style & WS_MAXIMIZE);
}

BOOL GetWindowPlacement(HWND h, WINDOWPLACEMENT* wp) {
  guard g(lock());
  wnd* w = find(h);
  if (!w || !wp) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  wp->length = sizeof(WINDOWPLACEMENT);
  wp->flags = ((w->style & WS_MINIMIZE) && w->restore_max) ? WPF_RESTORETOMAXIMIZED : 0;
  if (w->style & WS_MINIMIZE)
    wp->showCmd = SW_SHOWMINIMIZED;
  else if (w->style & WS_MAXIMIZE)
    wp->showCmd = SW_SHOWMAXIMIZED;
  else
    wp->showCmd = (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
  wp->ptMinPosition = w->min_pos;
  wp->ptMaxPosition = w->max_pos;
  // For a minimised or maximised window the saved rectangle is reported, as wr then holds the
  // parked or enlarged one.
  wp->rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normal : w->wr;
  return TRUE;
}

BOOL SetWindowPlacement(HWND h, const WINDOWPLACEMENT* wp) {
  if (!wp) return FALSE;
  {
    guard g(lock());
    wnd* w = checked(h);
    if (!w) return FALSE;
    w->normal = wp->rcNormalPosition;
    if (wp->flags & WPF_SETMINPOSITION) w->min_pos = wp->ptMinPosition;
    w->max_pos = wp->ptMaxPosition;
    bool to_max = wp->flags & WPF_RESTORETOMAXIMIZED;
    if (wp->showCmd == SW_SHOWMINIMIZED || wp->showCmd == SW_MINIMIZE || wp->showCmd == SW_SHOWMINNOACTIVE) {
      if (to_max && !(w->style & WS_MINIMIZE)) {
        // Minimised with a restore that maximises: maximise first, so the
        // normal rectangle stays the one given.
        g.unlock();
        ShowWindow(h, SW_MAXIMIZE);
        g.lock();
        if (!(w = find(h))) return FALSE;
        // Maximising saved the rectangle the window had at that moment, so the requested one is
        // written again.
        w->normal = wp->rcNormalPosition;
      } else if (w->style & WS_MINIMIZE) {
        w->restore_max = to_max;
      }
    }
    // In the normal state the rectangle takes effect at once. Otherwise it waits in w->normal
    // until the window is restored.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
      RECT n = wp->rcNormalPosition;
      set_pos(g, h, nullptr, n.left, n.top, width(n), height(n), SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // Called after the scope has released the guard, since ShowWindow takes the lock itself.
  ShowWindow(h, static_cast<int>(wp->showCmd));
  return TRUE;
}

// Grows a client rectangle to the window that holds it. With insets of 4, 23, 4 and 4, the
// rectangle 0, 0, 100, 50 becomes -4, -23, 104, 54.
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD ex) {
  if (!r) return FALSE;
  RECT in{};
  nc_metrics(style, ex, menu, &in);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

namespace {

// The deepest visible, enabled-or-not window under a screen point, children
// before their parent, top of the z-order first.
HWND child_at(wnd* p, POINT screen) {
  POINT o = client_origin(p);
  for (HWND c : p->children) {
    wnd* w = find(c);
    if (!w || !(w->style & WS_VISIBLE) || (w->ex & WS_EX_TRANSPARENT)) continue;
    int x = screen.x - o.x, y = screen.y - o.y;
    if (x >= w->wr.left && x < w->wr.right && y >= w->wr.top && y < w->wr.bottom) {
      // A disabled window is returned itself and its children are not searched. Right and bottom
      // edges are exclusive, so adjoining windows do not both claim a point.
      if (w->style & WS_DISABLED) return c;
      HWND deeper = child_at(w, screen);
      return deeper ? deeper : c;
    }
  }
  return nullptr;
}

}  // namespace

HWND WindowFromPoint(POINT pt) {
  HWND h;
  {
    guard g(lock());
    h = child_at(find(desktop()), pt);
  }
  // A window answering HTTRANSPARENT passes the point to the one beneath it.
  while (h) {
    DWORD pid = 0;
    // Only windows of the calling thread are asked. One of another thread is accepted as found.
    if (GetWindowThreadProcessId(h, &pid) != GetCurrentThreadId()) break;
    // Sent with no lock held, which is why the window is looked up again afterwards.
    LRESULT ht = SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(static_cast<unsigned>(pt.x), static_cast<unsigned>(pt.y)));
    if (ht != HTTRANSPARENT) break;
    guard g(lock());
    wnd* w = find(h);
    if (!w) return nullptr;
    wnd* p = find(w->parent);
    HWND next = nullptr;
    if (p) {
      POINT o = client_origin(p);
      bool past = false;
      for (HWND c : p->children) {
        if (c == h) {
          past = true;
          continue;
        }
        wnd* x = find(c);
        // Only siblings behind the one that declined are considered. Without one under the point,
        // the parent is asked next, but never the desktop.
        if (!past || !(x->style & WS_VISIBLE)) continue;
        if (pt.x - o.x >= x->wr.left && pt.x - o.x < x->wr.right && pt.y - o.y >= x->wr.top && pt.y - o.y < x->wr.bottom) {
          next = c;
          break;
        }
      }
      if (!next && p->h != T().desk) next = p->h;
    }
    h = next;
  }
  return h;
}

// The point is in the parent's client coordinates. Unlike WindowFromPoint this looks at direct
// children only, includes hidden and disabled ones, and sends no message. Outside the client area
// the result is null; inside but on no child it is the parent.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  guard g(lock());
  wnd* p = find(parent);
  if (!p) return nullptr;
  if (pt.x < 0 || pt.y < 0 || pt.x >= width(p->cr) || pt.y >= height(p->cr)) return nullptr;
  for (HWND c : p->children) {
    wnd* w = find(c);
    if (pt.x >= w->wr.left && pt.x < w->wr.right && pt.y >= w->wr.top && pt.y < w->wr.bottom) return c;
  }
  return parent;
}

// ---- enabling, activation, focus, capture ---------------------------------

BOOL EnableWindow(HWND h, BOOL enable) {
  guard g(lock());
  wnd* w = checked(h);
  if (!w) return FALSE;
  // The result is the former state, not success: TRUE means the window was disabled before.
  BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  if (enable && was_disabled) {
    w->style &= ~WS_DISABLED;
    send(g, h, WM_ENABLE, TRUE, 0);
  } else if (!enable && !was_disabled) {
    // Sent while the window is still enabled, so it can end a drag or menu in progress before
    // input stops.
    send(g, h, WM_CANCELMODE, 0, 0);
    if (!(w = find(h))) return FALSE;
    w->style |= WS_DISABLED;
    queue* q = w->q;
    if (q == current_queue()) {
      // A disabled window, or a child inside it, may not keep the keyboard or the mouse. Only the
      // calling thread's queue is touched.
      if (q->focus && within(h, q->focus)) set_focus(g, nullptr);
      if (q->capture && within(h, q->capture)) release_capture(g);
    }
    if (find(h)) send(g, h, WM_ENABLE, FALSE, 0);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND h) {
  guard g(lock());
  wnd* w = find(h);
  return w && !(w->style & WS_DISABLED);
}

HWND SetActiveWindow(HWND h) {
  guard g(lock());
  queue* q = current_queue();
  HWND old = q->active;
  if (h) {
    if (!owned(h, q)) return nullptr;
    // A child stands for its top-level window, since only those become active.
    h = root_of(h);
    if (h == old) return old;
    wnd* p = find(desktop());
    // Raised first, if not already in front, and without activation, so that the single activate
    // call below sends the activation messages once.
    if (!p->children.empty() && p->children.front() != h)
      set_pos(g, h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  activate(g, h, WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() {
  guard g(lock());
  return current_queue()->active;
}

BOOL SetForegroundWindow(HWND h) {
  if (!IsWindow(h)) return FALSE;
  SetActiveWindow(h);
  return TRUE;
}

HWND GetForegroundWindow() {
  guard g(lock());
  return T().foreground;
}

HWND SetFocus(HWND h) {
  guard g(lock());
  queue* q = current_queue();
  HWND old = q->focus;
  if (h) {
    if (!owned(h, q)) return nullptr;
    HWND root = root_of(h);
    // Activation comes before the focus change, because its handlers may set the focus themselves;
    // set_focus then has the last word. They may also destroy the window.
    if (root != q->active) {
      activate(g, root, WA_ACTIVE);
      if (!find(h)) return nullptr;
    }
  }
  set_focus(g, h);
  return old;
}

HWND GetFocus() {
  guard g(lock());
  return current_queue()->focus;
}

HWND SetCapture(HWND h) {
  guard g(lock());
  queue* q = current_queue();
  HWND old = q->capture;
  wnd* w = find(h);
  // Null is refused as well; giving up the capture is the job of ReleaseCapture.
  if (!w || w->q != q) {
    last_error = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  if (old == h) return old;
  q->capture = h;
  // The old window is told after the change and learns who took over. Capturing again for the same
  // window sends nothing.
  if (old && find(old)) send(g, old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
}

HWND GetCapture() {
  guard g(lock());
  return current_queue()->capture;
}

BOOL ReleaseCapture() {
  guard g(lock());
  release_capture(g);
  return TRUE;
}

// ---- rectangles -----------------------------------------------------------

BOOL SetRect(RECT* r, int l, int t, int rt, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rt, b};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
// A null rectangle counts as empty, and so does one whose edges are reversed.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(RECT* d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // Computed in a local first, so d may be the same rectangle as a or b. Ranges that merely touch
  // give nothing: 0..10 and 10..20 meet in 10..10, which is empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}
BOOL UnionRect(RECT* d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // An empty rectangle adds nothing, wherever it lies; otherwise one at the origin would stretch
  // the result to reach it.
  if (IsRectEmpty(a)) {
    *d = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    return !IsRectEmpty(d);
  }
  if (IsRectEmpty(b)) {
    *d = *a;
    return TRUE;
  }
  *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  return TRUE;
}
// Left and top edges belong to the rectangle, right and bottom do not: for 0..10, 0 is inside and
// 10 is outside.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

}  // namespace w32

namespace w32::detail {

// Takes no lock of its own, unlike GetForegroundWindow, so code that already holds it can call
// this.
HWND foreground_window() { return T().foreground; }

// Drops the windows of a queue without sending any message. The handles are gathered first,
// because erasing during the walk over the table would break it.
void forget_thread_windows(queue* q) {
  std::vector<HWND> mine;
  for (auto& [k, w] : T().wnds)
    if (w->q == q) mine.push_back(w->h);
  for (HWND h : mine) {
    wnd* w = find(h);
    if (!w) continue;
    if (wnd* p = find(w->parent)) std::erase(p->children, h);
    for (HWND c : w->children)
      if (wnd* cw = find(c)) cw->parent = desktop();
    if (w->cls) w->cls->windows--;
    drop_surface(w);
    for (auto& [k2, other] : T().wnds)
      if (other->owner == h) other->owner = nullptr;
    T().wnds.erase(reinterpret_cast<uintptr_t>(h));
  }
  // Children of other threads left without a parent hang from the desktop.
  wnd* d = find(desktop());
  // Only the parent link was set above. This pass adds the missing entries to the desktop's list,
  // once all windows of the queue are gone, so no dead handle gets in.
  for (auto& [k, w] : T().wnds)
    if (w->parent == d->h && std::find(d->children.begin(), d->children.end(), w->h) == d->children.end())
      d->children.push_back(w->h);
  if (std::find(mine.begin(), mine.end(), T().foreground) != mine.end()) T().foreground = nullptr;
}

}  // namespace w32::detail
