#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

HWND g_client = nullptr;

LRESULT frame_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  return DefFrameProc(h, g_client, m, wp, lp);
}

// Children record what they get, and answer through DefMDIChildProc.
std::vector<traced> child_log;
LRESULT child_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  child_log.push_back(traced{h, m, wp, lp});
  return DefMDIChildProc(h, m, wp, lp);
}

class Mdi : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool done = false;
    if (!done) {
      WNDCLASS wc{};
      wc.lpfnWndProc = frame_proc;
      wc.lpszClassName = "MdiFrame";
      RegisterClass(&wc);
      wc.lpfnWndProc = child_proc;
      wc.lpszClassName = "MdiDoc";
      RegisterClass(&wc);
      done = true;
    }
    testkit::clear_recorders();
    child_log.clear();
    frame = CreateWindowEx(0, "MdiFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                           nullptr, nullptr, nullptr);
    window_menu = CreatePopupMenu();
    AppendMenu(window_menu, MF_STRING, 50, "&Cascade");
    CLIENTCREATESTRUCT ccs{window_menu, 1000};
    RECT cr;
    GetClientRect(frame, &cr);
    client = CreateWindowEx(0, "MDICLIENT", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, cr.right,
                            cr.bottom, frame, reinterpret_cast<HMENU>(1), nullptr, &ccs);
    g_client = client;
    SetForegroundWindow(frame);
    testkit::run_until_idle();
  }
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    DestroyWindow(frame);
    DestroyMenu(window_menu);
    g_client = nullptr;
    testkit::run_until_idle();
  }
  HWND make(const char* title, int x = CW_USEDEFAULT, int cx = CW_USEDEFAULT) {
    MDICREATESTRUCT m{"MdiDoc", title, nullptr, x, x, cx, cx, 0, 0};
    return reinterpret_cast<HWND>(SendMessage(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&m)));
  }
  HWND active(BOOL* max = nullptr) {
    return reinterpret_cast<HWND>(SendMessage(client, WM_MDIGETACTIVE, 0, reinterpret_cast<LPARAM>(max)));
  }
  RECT in_client(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  HWND frame = nullptr, client = nullptr;
  HMENU window_menu = nullptr;
};

TEST_F(Mdi, TwoChildrenCascadeByACaptionAndAFrame) {
  ASSERT_NE(client, nullptr);
  HWND a = make("One"), b = make("Two");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetParent(a), client);
  EXPECT_TRUE(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_MDICHILD);
  RECT cr, ra = in_client(a), rb = in_client(b);
  GetClientRect(client, &cr);
  int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(ra.top, 0);
  EXPECT_EQ(rb.left, step);
  EXPECT_EQ(rb.top, step);
  EXPECT_EQ(ra.right - ra.left, cr.right * 3 / 4);
  EXPECT_EQ(rb.bottom - rb.top, cr.bottom * 3 / 4);
  // Ids follow the first one; the newest is active, on top, and has the focus.
  EXPECT_EQ(GetDlgCtrlID(a), 1000);
  EXPECT_EQ(GetDlgCtrlID(b), 1001);
  EXPECT_EQ(active(), b);
  EXPECT_EQ(GetWindow(client, GW_CHILD), b);
  EXPECT_EQ(GetFocus(), b);
  // The window menu lists both, the active one checked.
  EXPECT_EQ(GetMenuItemCount(window_menu), 4);
  char buf[64];
  GetMenuString(window_menu, 1001, buf, sizeof buf, MF_BYCOMMAND);
  EXPECT_STREQ(buf, "&2 Two");
  EXPECT_TRUE(GetMenuState(window_menu, 1001, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_FALSE(GetMenuState(window_menu, 1000, MF_BYCOMMAND) & MF_CHECKED);
}

TEST_F(Mdi, ActivationSendsTheOldAndNewChildToBoth) {
  HWND a = make("One"), b = make("Two");
  child_log.clear();
  SendMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_EQ(active(), a);
  EXPECT_EQ(GetWindow(client, GW_CHILD), a);
  EXPECT_EQ(GetFocus(), a);
  std::vector<std::pair<HWND, UINT>> seen;
  for (const traced& t : child_log)
    if (t.msg == WM_MDIACTIVATE || t.msg == WM_NCACTIVATE) {
      seen.emplace_back(t.hwnd, t.msg);
      if (t.msg == WM_MDIACTIVATE) {
        EXPECT_EQ(reinterpret_cast<HWND>(t.wp), b);
        EXPECT_EQ(reinterpret_cast<HWND>(t.lp), a);
      }
    }
  std::vector<std::pair<HWND, UINT>> want{{b, WM_NCACTIVATE}, {b, WM_MDIACTIVATE}, {a, WM_NCACTIVATE}, {a, WM_MDIACTIVATE}};
  EXPECT_EQ(seen, want);
  // The window menu's item activates too (through DefFrameProc).
  SendMessage(frame, WM_COMMAND, 1001, 0);
  EXPECT_EQ(active(), b);
  // Next moves the active one to the bottom.
  HWND c = make("Three");
  SendMessage(client, WM_MDINEXT, 0, 0);
  EXPECT_EQ(active(), b);
  HWND last = nullptr;
  for (HWND w = GetWindow(client, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) last = w;
  EXPECT_EQ(last, c);
}

TEST_F(Mdi, MaximiseFillsTheClientAndPassesToTheNextChild) {
  HWND a = make("One");
  SendMessage(client, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_TRUE(IsZoomed(a));
  BOOL max = FALSE;
  EXPECT_EQ(active(&max), a);
  EXPECT_TRUE(max);
  // The child's client area lies exactly over the MDI client's.
  RECT cc, mc;
  GetClientRect(client, &mc);
  GetClientRect(a, &cc);
  EXPECT_EQ(cc.right, mc.right);
  EXPECT_EQ(cc.bottom, mc.bottom);
  POINT o{0, 0};
  MapWindowPoints(a, client, &o, 1);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  // A child made meanwhile comes maximised and the other is restored.
  HWND b = make("Two");
  EXPECT_TRUE(IsZoomed(b));
  EXPECT_FALSE(IsZoomed(a));
  RECT ra = in_client(a);
  EXPECT_EQ(ra.right - ra.left, mc.right * 3 / 4);
  // Sizing the frame keeps the maximised child over the client.
  MoveWindow(frame, 0, 0, 700, 500, TRUE);
  GetClientRect(client, &mc);
  GetClientRect(b, &cc);
  EXPECT_EQ(cc.right, mc.right);
  EXPECT_EQ(cc.bottom, mc.bottom);
  SendMessage(client, WM_MDIRESTORE, reinterpret_cast<WPARAM>(b), 0);
  EXPECT_FALSE(IsZoomed(b));
}

TEST_F(Mdi, DestroyActivatesTheNextAndKeepsIdsConsecutive) {
  HWND a = make("One"), b = make("Two"), c = make("Three");
  SendMessage(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(c), 0);
  EXPECT_FALSE(IsWindow(c));
  EXPECT_EQ(active(), b);
  SendMessage(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(a), 0);
  EXPECT_EQ(GetDlgCtrlID(b), 1000);
  EXPECT_EQ(GetMenuItemCount(window_menu), 3);
  // WM_CLOSE through DefMDIChildProc destroys the child the same way.
  SendMessage(b, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(active(), nullptr);
  EXPECT_EQ(GetMenuItemCount(window_menu), 1);
}

TEST_F(Mdi, CtrlF6AndCtrlF4AreTheChildrensAccelerators) {
  HWND a = make("One"), b = make("Two");
  (void)a;
  testkit::key(VK_CONTROL, true);
  testkit::key_press(VK_F6);
  testkit::key(VK_CONTROL, false);
  MSG m;
  int used = 0;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (TranslateMDISysAccel(client, &m)) {
      ++used;
      continue;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  EXPECT_EQ(used, 1);
  EXPECT_EQ(active(), a);
  testkit::key(VK_CONTROL, true);
  testkit::key_press(VK_F4);
  testkit::key(VK_CONTROL, false);
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
    if (!TranslateMDISysAccel(client, &m)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(active(), b);
}

TEST_F(Mdi, CascadeAndTileArrangeTheChildren) {
  HWND a = make("One", 100, 50), b = make("Two", 200, 50);
  EXPECT_TRUE(SendMessage(client, WM_MDITILE, MDITILE_VERTICAL, 0));
  RECT cr, ra = in_client(a), rb = in_client(b);
  GetClientRect(client, &cr);
  // b is on top, so it takes the first column.
  EXPECT_EQ(rb.left, 0);
  EXPECT_EQ(rb.right, cr.right / 2);
  EXPECT_EQ(ra.left, cr.right / 2);
  EXPECT_EQ(ra.bottom, cr.bottom);
  EXPECT_TRUE(SendMessage(client, WM_MDICASCADE, 0, 0));
  int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  ra = in_client(a);
  rb = in_client(b);
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(rb.left, step);
  EXPECT_EQ(rb.right - rb.left, cr.right - step);
  EXPECT_EQ(GetWindow(client, GW_CHILD), b);
}

// ---- the system menu, the menu bar's keys, the placement -------------------

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    h = CreateWindowEx(0, "Traced", "win", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 400, 300, nullptr, nullptr,
                       nullptr, nullptr);
    SetForegroundWindow(h);
    SetFocus(h);
    testkit::run_until_idle();
  }
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    DestroyWindow(h);
    testkit::run_until_idle();
  }
  WPARAM last(UINT msg) {
    WPARAM v = 0;
    std::lock_guard<std::mutex> g(trace_mx());
    for (const traced& e : trace_log())
      if (e.hwnd == h && e.msg == msg) v = e.wp;
    return v;
  }
  HWND h = nullptr;
};

TEST_F(Frame, AltSpaceOpensTheSystemMenuWithItsStates) {
  HMENU sys = GetSystemMenu(h, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(GetSystemMenu(h, FALSE), sys);
  std::vector<testkit::modal_info> seen;
  UINT restore_state = 0, max_state = 0;
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    seen.push_back(m);
    restore_state = GetMenuState(sys, SC_RESTORE, MF_BYCOMMAND);
    max_state = GetMenuState(sys, SC_MAXIMIZE, MF_BYCOMMAND);
    return static_cast<int>(SC_MAXIMIZE);
  });
  trace_clear();
  testkit::key(VK_MENU, true);
  testkit::key_press(VK_SPACE);
  testkit::key(VK_MENU, false);
  testkit::run_until_idle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "SystemMenu");
  EXPECT_TRUE(restore_state & MF_GRAYED);
  EXPECT_FALSE(max_state & MF_GRAYED);
  EXPECT_TRUE(IsZoomed(h));
  // The popup's WM_INITMENUPOPUP says it is the system menu.
  LPARAM init = 0;
  {
    std::lock_guard<std::mutex> g(trace_mx());
    for (const traced& e : trace_log())
      if (e.hwnd == h && e.msg == WM_INITMENUPOPUP) init = e.lp;
  }
  EXPECT_EQ(HIWORD(init), TRUE);
  EXPECT_EQ(last(WM_SYSCOMMAND) & 0xFFF0, SC_MAXIMIZE);
  // Once maximised, Maximize is grayed and Restore is not; clicking the icon opens it too.
  testkit::set_modal_driver([&](const testkit::modal_info&) {
    restore_state = GetMenuState(sys, SC_RESTORE, MF_BYCOMMAND);
    max_state = GetMenuState(sys, SC_MAXIMIZE, MF_BYCOMMAND);
    return static_cast<int>(SC_RESTORE);
  });
  SendMessage(h, WM_NCLBUTTONDOWN, HTSYSMENU, 0);
  testkit::run_until_idle();
  EXPECT_FALSE(restore_state & MF_GRAYED);
  EXPECT_TRUE(max_state & MF_GRAYED);
  EXPECT_FALSE(IsZoomed(h));
  EXPECT_EQ(GetSystemMenu(h, TRUE), nullptr);
  EXPECT_FALSE(IsMenu(sys));
}

class Bar : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    bar = CreateMenu();
    HMENU file = CreatePopupMenu(), edit = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 201, "&Open");
    AppendMenu(file, MF_STRING, 202, "&Save");
    AppendMenu(edit, MF_STRING, 301, "&Undo");
    AppendMenu(edit, MF_STRING, 302, "&Copy");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenu(bar, MF_STRING, 99, "&Help");  // no popup: the keys pass over it
    AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "&Edit");
    SetMenu(h, bar);
    testkit::run_until_idle();
  }
  void TearDown() override {
    SetMenu(h, nullptr);
    DestroyMenu(bar);
    Frame::TearDown();
  }
  HMENU bar = nullptr;
};

struct bar_case {
  const char* what;
  bool f10;                // F10 rather than Alt+F
  std::vector<int> keys;   // pressed once the loop runs
  UINT chosen;             // 0: nothing
};

TEST_F(Bar, LeftRightAndF10MoveAlongTheBar) {
  const bar_case cases[] = {
      {"Alt+F, Right moves to Edit", false, {VK_RIGHT, VK_DOWN, VK_RETURN}, 302},
      {"Alt+F, Left wraps to Edit", false, {VK_LEFT, VK_RETURN}, 301},
      {"Alt+F, Right, Right comes back to File", false, {VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, 202},
      {"F10 selects File; Down opens it", true, {VK_DOWN, VK_RETURN}, 201},
      {"F10, Right, Down opens Edit", true, {VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}, 302},
      {"F10, Escape leaves", true, {VK_ESCAPE}, 0},
      {"F10 then a mnemonic opens it", true, {'E', VK_RETURN}, 301},
  };
  for (const bar_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> keys = c.keys;
    // The keys wait in the queue before the loop starts.
    if (c.f10) {
      testkit::key_press(VK_F10);
    } else {
      testkit::key(VK_MENU, true);
      testkit::key_press('F');
      testkit::key(VK_MENU, false);
    }
    for (int k : keys) testkit::key_press(k);
    testkit::set_modal_driver([](const testkit::modal_info&) { return 0; });
    trace_clear();
    testkit::run_until_idle();
    std::vector<UINT> t = trace_of(h);
    EXPECT_EQ(std::count(t.begin(), t.end(), WM_ENTERMENULOOP), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), WM_EXITMENULOOP), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), WM_INITMENU), 1);
    EXPECT_EQ(LOWORD(last(WM_COMMAND)), c.chosen);
    EXPECT_TRUE(testkit::unanswered_modals().empty());
    testkit::clear_recorders();
  }
}

TEST_F(Frame, PlacementKeepsTheNormalRectangleAndTheRestoreToMaximised) {
  WINDOWPLACEMENT wp{};
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_EQ(wp.rcNormalPosition.left, 40);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 330);
  ShowWindow(h, SW_MAXIMIZE);
  ShowWindow(h, SW_MINIMIZE);
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_EQ(wp.flags, WPF_RESTORETOMAXIMIZED);
  EXPECT_EQ(wp.rcNormalPosition.left, 40);
  EXPECT_EQ(wp.rcNormalPosition.right, 440);
  ShowWindow(h, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(h));
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(h));
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.right, 440);
  // Set back: minimised with a restore to maximised, the normal rectangle given.
  WINDOWPLACEMENT set{sizeof(WINDOWPLACEMENT), WPF_RESTORETOMAXIMIZED, SW_SHOWMINIMIZED, {-1, -1}, {-1, -1},
                      {10, 20, 310, 220}};
  ASSERT_TRUE(SetWindowPlacement(h, &set));
  EXPECT_TRUE(IsIconic(h));
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.flags, WPF_RESTORETOMAXIMIZED);
  EXPECT_EQ(wp.rcNormalPosition.left, 10);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 220);
  ShowWindow(h, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(h));
  ShowWindow(h, SW_RESTORE);
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
}

}  // namespace
