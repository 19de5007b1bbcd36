// MDI: the MDICLIENT class (children created, destroyed, activated,
// cascaded, tiled and maximised inside it), DefFrameProc and
// DefMDIChildProc.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/gdi.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Keeps one record per MDI client window in a map shared by all threads, and runs the child
// windows from it. Requests reach mdiclient_proc as messages; the default procedures for frames
// and children, CreateMDIWindow and TranslateMDISysAccel feed into it or call activate_child
// directly. Functions take a copy with state_of, work on the windows, and write single fields back
// through update. The lock therefore covers map access only and is free whenever a window call
// re-enters this code. A copy can be out of date after such a call.
struct client_state {
  HMENU window_menu = nullptr;
  UINT first_id = 0;
  HWND active = nullptr;
  std::vector<HWND> children;  // creation order; child k has id first_id + k
  int cascade = 0;             // the next default position's step
  bool separator = false;      // a separator was added to the window menu
};

// Not recursive: code holding it must not call state_of or update, nor send a message that could
// lead back to them.
std::mutex& mdi_lock() {
  static std::mutex m;
  return m;
}

// Allocated once and not deleted, so the map outlives static destruction. Callers hold mdi_lock.
std::map<HWND, client_state>& clients() {
  static auto* m = new std::map<HWND, client_state>;
  return *m;
}

// A copy of the client's state (none for a window that is no MDI client).
bool state_of(HWND client, client_state* out) {
  std::lock_guard<std::mutex> g(mdi_lock());
  auto it = clients().find(client);
  if (it == clients().end()) return false;
  *out = it->second;
  return true;
}

// Runs f on the live record with the lock held, so f may only touch fields. Does nothing when the
// client's record is already gone, which can happen if a handler destroyed the client in between.
template <class F>
void update(HWND client, F f) {
  std::lock_guard<std::mutex> g(mdi_lock());
  auto it = clients().find(client);
  if (it != clients().end()) f(it->second);
}

// Needs both the MDI child style and a parent with a record. The children list is not consulted,
// so a child not yet recorded by create_child can still resolve to its client.
HWND client_of(HWND child) {
  if (!(GetWindowLongPtr(child, GWL_EXSTYLE) & WS_EX_MDICHILD)) return nullptr;
  HWND p = GetParent(child);
  client_state st;
  return state_of(p, &st) ? p : nullptr;
}

int step() { return GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME); }

// The window menu lists the children after a separator, the active one
// checked.
void rebuild_window_menu(HWND client) {
  client_state st;
  if (!state_of(client, &st) || !st.window_menu || !IsMenu(st.window_menu)) return;
  // Runs one id past the current list, because destroy_child has already shrunk it. With first_id
  // 100 and three children cut to two, ids 100, 101 and 102 are deleted, so the last old entry
  // goes too.
  for (UINT id = st.first_id; id < st.first_id + st.children.size() + 1; ++id)
    DeleteMenu(st.window_menu, id, MF_BYCOMMAND);
  bool sep = st.separator;
  // The separator has no id of its own to delete by. With the child entries gone it is taken to be
  // the last item, so items appended to this menu afterwards would break that.
  if (sep && st.children.empty()) {
    int n = GetMenuItemCount(st.window_menu);
    if (n > 0) DeleteMenu(st.window_menu, static_cast<UINT>(n - 1), MF_BYPOSITION);
    sep = false;
  }
  if (!sep && !st.children.empty()) {
    AppendMenu(st.window_menu, MF_SEPARATOR, 0, nullptr);
    sep = true;
  }
  // Only the first nine children get an entry, with the digits 1 to 9 as mnemonics; later children
  // keep their ids but are not listed.
  for (size_t k = 0; k < st.children.size() && k < 9; ++k) {
    char title[256];
    GetWindowText(st.children[k], title, sizeof title);
    std::string label = "&";
    label += std::to_string(k + 1);
    label += ' ';
    label += title;
    UINT id = st.first_id + static_cast<UINT>(k);
    AppendMenu(st.window_menu, MF_STRING | (st.children[k] == st.active ? MF_CHECKED : 0), id, label.c_str());
  }
  update(client, [&](client_state& s) { s.separator = sep; });
}

// The rectangle that puts a child's client area over the whole client.
RECT maximised_rect(HWND client, HWND child) {
  RECT r;
  GetClientRect(client, &r);
  // Grows the client area by the child's frame and caption, so the origin is usually negative and
  // the frame lies outside the view. With a 4 pixel frame and a 20 pixel caption, 800 by 600
  // becomes -4, -24, 804, 604.
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtr(child, GWL_STYLE)) & ~(WS_MAXIMIZE | WS_MINIMIZE),
                     FALSE, static_cast<DWORD>(GetWindowLongPtr(child, GWL_EXSTYLE)));
  return r;
}

// Deactivates the old child, then raises and activates the new one. A null child only deactivates;
// one that is already active or not in the list changes nothing.
void activate_child(HWND client, HWND child) {
  client_state st;
  if (!state_of(client, &st)) return;
  HWND old = st.active;
  if (old == child) return;
  if (child && std::find(st.children.begin(), st.children.end(), child) == st.children.end()) return;
  // Stored before any message goes out: SetFocus below leads back here through DefMDIChildProc,
  // and the early return for an unchanged child ends that loop.
  update(client, [&](client_state& s) { s.active = child; });
  // Read before the deactivation messages, since their handlers may restore or destroy the old
  // window.
  bool was_max = old && IsWindow(old) && IsZoomed(old);
  if (old && IsWindow(old)) {
    SendMessage(old, WM_NCACTIVATE, FALSE, 0);
    SendMessage(old, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(child));
  }
  if (child) {
    // A maximised child hands its state to the one taking its place.
    if (was_max) ShowWindow(child, SW_SHOWMAXIMIZED);
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (was_max && IsWindow(old)) ShowWindow(old, SW_RESTORE);
    SendMessage(child, WM_NCACTIVATE, TRUE, 0);
    SendMessage(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(child));
    HWND root = GetAncestor(client, GA_ROOT);
    // Focus moves only if the client's top-level window is active, so a background frame does not
    // pull the keyboard to itself.
    if (GetActiveWindow() == root) SetFocus(child);
  }
  rebuild_window_menu(client);
}

HWND create_child(HWND client, const MDICREATESTRUCT* mcs) {
  if (!mcs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  client_state st;
  if (!state_of(client, &st)) return nullptr;
  RECT cr;
  GetClientRect(client, &cr);
  int x = mcs->x, y = mcs->y, cx = mcs->cx, cy = mcs->cy;
  if (x == CW_USEDEFAULT) {
    // Cascade: each new child a caption and a frame below and right of the
    // last, back to the corner when it would leave the client area.
    int k = st.cascade;
    // w and h serve only the wrap test. In an 800 by 600 client with a step of 24, the default
    // size is 600 by 450; k = 15 gives 360 + 225 = 585 and fits, k = 16 gives 609 and starts again
    // at 0.
    int w = cx == CW_USEDEFAULT ? cr.right * 3 / 4 : cx;
    int h = cy == CW_USEDEFAULT ? cr.bottom * 3 / 4 : cy;
    if (k > 0 && (k * step() + std::min(w, h) / 2 > std::min(cr.right, cr.bottom))) k = 0;
    // A default x decides both coordinates; the caller's y is ignored.
    x = y = k * step();
    update(client, [&](client_state& s) { s.cascade = k + 1; });
  }
  if (cx == CW_USEDEFAULT) {
    cx = cr.right * 3 / 4;
    cy = cr.bottom * 3 / 4;
  }
  // From the caller's style only the scroll bar and disabled bits are taken over; the maximise and
  // minimise bits are applied below through ShowWindow.
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_CAPTION | WS_THICKFRAME |
                WS_MINIMIZEBOX | WS_MAXIMIZEBOX | (mcs->style & (WS_HSCROLL | WS_VSCROLL | WS_DISABLED));
  // The next consecutive id, passed in the menu parameter as for other child windows. With
  // first_id 100 and two children it is 102.
  UINT id = st.first_id + static_cast<UINT>(st.children.size());
  HWND h = CreateWindowEx(WS_EX_MDICHILD | WS_EX_WINDOWEDGE, mcs->szClass, mcs->szTitle, style, x, y, cx, cy, client,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), mcs->hOwner,
                          const_cast<MDICREATESTRUCT*>(mcs));
  if (!h) return nullptr;
  // Must come before activate_child, which ignores windows missing from the list.
  update(client, [&](client_state& s) { s.children.push_back(h); });
  // st was copied before creation, so st.active is still the previous child; if that one is
  // maximised, the new child opens maximised too.
  bool max_now = (mcs->style & WS_MAXIMIZE) || (st.active && IsZoomed(st.active));
  ShowWindow(h, max_now ? SW_SHOWMAXIMIZED : (mcs->style & WS_MINIMIZE) ? SW_SHOWMINNOACTIVE : SW_SHOW);
  if (IsWindow(h)) activate_child(client, h);
  return IsWindow(h) ? h : nullptr;
}

// Hands activation on while the child still exists to receive its messages, then destroys it and
// closes the gap in the list, the ids and the menu. A window not in the list is ignored.
void destroy_child(HWND client, HWND child) {
  client_state st;
  if (!state_of(client, &st)) return;
  auto it = std::find(st.children.begin(), st.children.end(), child);
  if (it == st.children.end()) return;
  if (st.active == child) {
    // The next child in z-order takes over.
    HWND next = nullptr;
    for (HWND c = GetWindow(client, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (c != child && std::find(st.children.begin(), st.children.end(), c) != st.children.end()) {
        next = c;
        break;
      }
    if (next) {
      activate_child(client, next);
    } else {
      // With no successor, only the deactivating half of activate_child is played out, with a null
      // window as the one taking over.
      SendMessage(child, WM_NCACTIVATE, FALSE, 0);
      SendMessage(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
      update(client, [&](client_state& s) { s.active = nullptr; });
    }
  }
  DestroyWindow(child);
  update(client, [&](client_state& s) { s.children.erase(std::remove(s.children.begin(), s.children.end(), child), s.children.end()); });
  // The children keep consecutive ids from the first.
  if (state_of(client, &st)) {
    // DefFrameProc finds a child by id minus first_id, so ids must match list positions. If 101 is
    // destroyed out of 100, 101 and 102, the last child becomes 101.
    for (size_t k = 0; k < st.children.size(); ++k)
      SetWindowLongPtr(st.children[k], GWLP_ID, static_cast<LONG_PTR>(st.first_id + k));
  }
  rebuild_window_menu(client);
  // Destroying the focused child can leave no focus at all. The client takes it and passes it on
  // to the active child, if there is one, in its WM_SETFOCUS case.
  if (GetFocus() == nullptr && IsWindow(client)) {
    HWND root = GetAncestor(client, GA_ROOT);
    if (GetActiveWindow() == root) SetFocus(client);
  }
}

// Maximised children are included, so cascade and tile restore them before placing them.
std::vector<HWND> arranged(HWND client) {
  client_state st;
  std::vector<HWND> out;
  if (!state_of(client, &st)) return out;
  // Top of the z-order first, as the client holds them.
  for (HWND c = GetWindow(client, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (std::find(st.children.begin(), st.children.end(), c) != st.children.end() && IsWindowVisible(c) &&
        !IsIconic(c))
      out.push_back(c);
  return out;
}

BOOL cascade(HWND client) {
  std::vector<HWND> kids = arranged(client);
  if (kids.empty()) return FALSE;
  RECT cr;
  GetClientRect(client, &cr);
  int n = static_cast<int>(kids.size());
  // Leaves room for the offsets of all windows: at width 800, step 24 and three children, each is
  // 752 wide and the last runs from 48 to 800. The minimum tracking size is the lower limit.
  int w = std::max(GetSystemMetrics(SM_CXMINTRACK), cr.right - (n - 1) * step());
  int h = std::max(GetSystemMetrics(SM_CYMINTRACK), cr.bottom - (n - 1) * step());
  // The bottom of the z-order at the corner, the top one last.
  for (int k = 0; k < n; ++k) {
    HWND c = kids[static_cast<size_t>(n - 1 - k)];
    if (IsZoomed(c)) ShowWindow(c, SW_RESTORE);
    // Raising each window in turn, from the lowest up, keeps their relative z-order.
    SetWindowPos(c, HWND_TOP, k * step(), k * step(), w, h, SWP_NOACTIVATE);
  }
  // The next child with a default position continues one step after the last window placed here.
  update(client, [&](client_state& s) { s.cascade = n; });
  return TRUE;
}

// MDITILE_HORIZONTAL stacks full-width rows; without it the children stand side by side as
// full-height columns.
BOOL tile(HWND client, UINT how) {
  std::vector<HWND> kids = arranged(client);
  if (kids.empty()) return FALSE;
  RECT cr;
  GetClientRect(client, &cr);
  int n = static_cast<int>(kids.size());
  for (int k = 0; k < n; ++k) {
    HWND c = kids[static_cast<size_t>(k)];
    if (IsZoomed(c)) ShowWindow(c, SW_RESTORE);
    if (how & MDITILE_HORIZONTAL) {
      // Each edge is computed from the whole height, so neighbours share it and no rounding gap is
      // left: 100 pixels over three rows gives edges 0, 33, 66, 100.
      int top = cr.bottom * k / n, bottom = cr.bottom * (k + 1) / n;
      SetWindowPos(c, nullptr, 0, top, cr.right, bottom - top, SWP_NOACTIVATE | SWP_NOZORDER);
    } else {
      int left = cr.right * k / n, right = cr.right * (k + 1) / n;
      SetWindowPos(c, nullptr, left, 0, right - left, cr.bottom, SWP_NOACTIVATE | SWP_NOZORDER);
    }
  }
  return TRUE;
}

LRESULT mdiclient_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
      auto* ccs = cs ? static_cast<CLIENTCREATESTRUCT*>(cs->lpCreateParams) : nullptr;
      client_state st;
      // Without creation data the client still gets a record, but has no window menu and numbers
      // its children from 0.
      if (ccs) {
        st.window_menu = ccs->hWindowMenu;
        st.first_id = ccs->idFirstChild;
      }
      std::lock_guard<std::mutex> g(mdi_lock());
      clients()[h] = st;
      return 0;
    }
    case WM_MDICREATE:
      return reinterpret_cast<LRESULT>(create_child(h, reinterpret_cast<const MDICREATESTRUCT*>(lp)));
    case WM_MDIDESTROY:
      destroy_child(h, reinterpret_cast<HWND>(wp));
      return 0;
    case WM_MDIACTIVATE:
      activate_child(h, reinterpret_cast<HWND>(wp));
      return 0;
    case WM_MDIGETACTIVE: {
      client_state st;
      if (!state_of(h, &st)) return 0;
      if (lp) *reinterpret_cast<BOOL*>(lp) = st.active && IsZoomed(st.active);
      return reinterpret_cast<LRESULT>(st.active);
    }
    case WM_MDINEXT: {
      client_state st;
      if (!state_of(h, &st) || st.children.size() < 2) return 0;
      HWND cur = wp ? reinterpret_cast<HWND>(wp) : st.active;
      if (!cur) return 0;
      std::vector<HWND> z;
      for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (std::find(st.children.begin(), st.children.end(), c) != st.children.end()) z.push_back(c);
      if (z.size() < 2) return 0;
      if (lp == 0) {
        // Next: the one below comes up, the current one goes to the bottom.
        auto it = std::find(z.begin(), z.end(), cur);
        // From z-order A, B, C with A current, B comes up and A goes to the bottom, giving B, C,
        // A, so repeated calls visit every child. The bottom child wraps to the front.
        HWND next = (it == z.end() || it + 1 == z.end()) ? z.front() : *(it + 1);
        activate_child(h, next);
        SetWindowPos(cur, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      } else {
        // The reverse step: the bottom child comes up, turning B, C, A back into A, B, C.
        activate_child(h, z.back());
      }
      return 0;
    }
    case WM_MDIMAXIMIZE:
      ShowWindow(reinterpret_cast<HWND>(wp), SW_MAXIMIZE);
      return 0;
    case WM_MDIRESTORE:
      ShowWindow(reinterpret_cast<HWND>(wp), SW_RESTORE);
      return 0;
    case WM_MDICASCADE:
      return cascade(h);
    case WM_MDITILE:
      return tile(h, static_cast<UINT>(wp));
    case WM_SETFOCUS: {
      client_state st;
      if (state_of(h, &st) && st.active && IsWindow(st.active)) SetFocus(st.active);
      return 0;
    }
    case WM_SIZE: {
      client_state st;
      if (state_of(h, &st) && st.active && IsZoomed(st.active)) {
        // A maximised child does not follow the client's size by itself, so it is fitted again
        // here.
        RECT r = maximised_rect(h, st.active);
        SetWindowPos(st.active, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_NCDESTROY: {
      {
        // The inner block releases the lock before DefWindowProc runs.
        std::lock_guard<std::mutex> g(mdi_lock());
        clients().erase(h);
      }
      return DefWindowProc(h, msg, wp, lp);
    }
  }
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

void detail::register_mdi_class() {
  WNDCLASS wc{};
  wc.lpfnWndProc = mdiclient_proc;
  // A class background may be a system colour index plus one, which keeps index 0 distinct from a
  // null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_APPWORKSPACE + 1));
  wc.lpszClassName = "MDICLIENT";
  wc.style = CS_GLOBALCLASS;
  RegisterClass(&wc);
}

// Default handling for a child's window procedure. A window without an MDI client as parent gets
// plain DefWindowProc.
LRESULT DefMDIChildProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  HWND client = client_of(h);
  if (!client) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_CHILDACTIVATE:
    case WM_SETFOCUS: {
      client_state st;
      if (state_of(client, &st) && st.active != h) activate_child(client, h);
      return 0;
    }
    case WM_MOUSEACTIVATE: {
      client_state st;
      if (state_of(client, &st) && st.active != h) activate_child(client, h);
      return DefWindowProc(h, msg, wp, lp);
    }
    case WM_CLOSE:
      // Closing goes through the client because destroy_child does the bookkeeping for the list,
      // ids and menu.
      SendMessage(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(h), 0);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
      if (!mmi) return 0;
      RECT r = maximised_rect(client, h);
      mmi->ptMaxPosition = POINT{r.left, r.top};
      mmi->ptMaxSize = POINT{r.right - r.left, r.bottom - r.top};
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system and must be masked off before
      // comparing.
      switch (wp & 0xFFF0) {
        case SC_NEXTWINDOW: SendMessage(client, WM_MDINEXT, reinterpret_cast<WPARAM>(h), 0); return 0;
        case SC_PREVWINDOW: SendMessage(client, WM_MDINEXT, reinterpret_cast<WPARAM>(h), 1); return 0;
        case SC_MAXIMIZE: {
          LRESULT r = DefWindowProc(h, msg, wp, lp);
          client_state st;
          if (state_of(client, &st) && st.active != h) activate_child(client, h);
          return r;
        }
      }
      return DefWindowProc(h, msg, wp, lp);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProc(h, msg, wp, lp);
      // Rebuilt after the default handling has stored the text, since the menu labels are read
      // back with GetWindowText.
      rebuild_window_menu(client);
      return r;
    }
  }
  return DefWindowProc(h, msg, wp, lp);
}

// Default handling for the frame's window procedure. Without a valid client the MDI parts are
// skipped, yet WM_SIZE and WM_SETFOCUS still return 0.
LRESULT DefFrameProc(HWND frame, HWND client, UINT msg, WPARAM wp, LPARAM lp) {
  client_state st;
  bool mdi = client && state_of(client, &st);
  switch (msg) {
    case WM_COMMAND: {
      UINT id = LOWORD(wp);
      // A child chosen from the window menu.
      if (mdi && lp == 0 && id >= st.first_id && id < st.first_id + st.children.size()) {
        SendMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(st.children[id - st.first_id]), 0);
        return 0;
      }
      break;
    }
    case WM_SIZE:
      // The client fills the frame's whole client area; a frame with other bars in it has to lay
      // out WM_SIZE itself.
      if (mdi) MoveWindow(client, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (mdi) SetFocus(client);
      return 0;
    case WM_SYSCHAR:
      if (mdi && wp == '-' && st.active) {
        SendMessage(st.active, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return 0;
      }
      break;
  }
  return DefWindowProc(frame, msg, wp, lp);
}

HWND CreateMDIWindow(LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int cx, int cy, HWND client,
                     HINSTANCE inst, LPARAM lp) {
  MDICREATESTRUCT mcs{cls, title, inst, x, y, cx, cy, style, lp};
  // SendMessage returns only after the child is created, so the structure can live on the stack.
  return reinterpret_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
}

// Meant for the message loop: TRUE means the key was used up and the message needs no further
// dispatch.
BOOL TranslateMDISysAccel(HWND client, MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  // GetKeyState is negative while a key is down, so this requires Ctrl and refuses Alt.
  if (GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0) return FALSE;
  client_state st;
  if (!state_of(client, &st) || !st.active) return FALSE;
  WPARAM cmd = 0;
  if (msg->wParam == static_cast<WPARAM>(VK_F4)) cmd = SC_CLOSE;
  else if (msg->wParam == static_cast<WPARAM>(VK_F6)) cmd = GetKeyState(VK_SHIFT) < 0 ? SC_PREVWINDOW : SC_NEXTWINDOW;
  if (!cmd) return FALSE;
  // Sent to the child, whose DefMDIChildProc turns the next and previous commands into WM_MDINEXT
  // for the client; a close command arrives there as WM_CLOSE by way of DefWindowProc.
  SendMessage(st.active, WM_SYSCOMMAND, cmd, 0);
  return TRUE;
}

}  // namespace w32
