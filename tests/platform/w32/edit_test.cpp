#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/w32/clipboard.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    parent = CreateWindowEx(0, "Traced", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    SetForegroundWindow(parent);
    testkit::run_until_idle();
    testkit::set_message_hook([this](HWND h, UINT m, WPARAM wp, LPARAM) {
      if (h == parent && m == WM_COMMAND) {
        std::lock_guard<std::mutex> g(mx);
        codes.push_back(HIWORD(wp));
      }
    });
  }
  void TearDown() override {
    testkit::set_message_hook(nullptr);
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND make(DWORD style, const char* text = "", int h = 24) {
    HWND e = CreateWindowEx(WS_EX_CLIENTEDGE, "Edit", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, 300, h,
                            parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    testkit::run_until_idle();
    return e;
  }
  std::vector<UINT> take() {
    std::lock_guard<std::mutex> g(mx);
    std::vector<UINT> out = codes;
    codes.clear();
    return out;
  }
  std::string text(HWND e) {
    char buf[256];
    GetWindowText(e, buf, sizeof buf);
    return buf;
  }
  std::pair<DWORD, DWORD> sel(HWND e) {
    DWORD a = 0, b = 0;
    SendMessage(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
  void type(const char* s) {
    testkit::type_text(s);
    testkit::run_until_idle();
  }
  void press(int vk, bool shift = false) {
    if (shift) testkit::key(VK_SHIFT, true);
    testkit::key_press(vk);
    if (shift) testkit::key(VK_SHIFT, false);
    testkit::run_until_idle();
  }
  std::mutex mx;
  std::vector<UINT> codes;
  HWND parent = nullptr;
};

TEST_F(Edits, TypingNotifiesUpdateThenChangeForEachCharacter) {
  HWND e = make(ES_AUTOHSCROLL);
  take();
  SetFocus(e);
  EXPECT_EQ(take(), (std::vector<UINT>{EN_SETFOCUS}));
  type("ab");
  EXPECT_EQ(take(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE}));
  EXPECT_EQ(text(e), "ab");
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{2, 2}));
  EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
  SetFocus(parent);
  EXPECT_EQ(take(), (std::vector<UINT>{EN_KILLFOCUS}));
  // Setting the text notifies too, clears the modify flag and the undo.
  SetWindowText(e, "new");
  EXPECT_EQ(take(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
  EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
  EXPECT_FALSE(SendMessage(e, EM_CANUNDO, 0, 0));
}

TEST_F(Edits, CaretKeysSelectionAndReplacement) {
  HWND e = make(ES_AUTOHSCROLL, "hello world");
  SetFocus(e);
  press(VK_END);
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{11, 11}));
  for (int i = 0; i < 5; ++i) press(VK_LEFT, true);
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{6, 11}));
  type("there");
  EXPECT_EQ(text(e), "hello there");
  press(VK_HOME);
  press(VK_DELETE);
  EXPECT_EQ(text(e), "ello there");
  press(VK_END);
  press(VK_BACK);
  EXPECT_EQ(text(e), "ello ther");
  SendMessage(e, EM_SETSEL, 0, 4);
  SendMessage(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("Hi"));
  EXPECT_EQ(text(e), "Hi ther");
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{2, 2}));
  SendMessage(e, EM_SETSEL, 0, -1);
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{0, 7}));
  SendMessage(e, EM_SETSEL, static_cast<WPARAM>(-1), 0);  // no selection, the caret stays
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{7, 7}));
  // One level of undo, which undoes itself.
  EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
  SendMessage(e, WM_UNDO, 0, 0);
  EXPECT_EQ(text(e), "ello ther");
  SendMessage(e, WM_UNDO, 0, 0);
  EXPECT_EQ(text(e), "Hi ther");
  SendMessage(e, EM_SETSEL, 0, 3);
  SendMessage(e, WM_CLEAR, 0, 0);
  EXPECT_EQ(text(e), "ther");
}

TEST_F(Edits, LimitNumberReadOnlyAndPassword) {
  HWND e = make(0);
  SendMessage(e, EM_LIMITTEXT, 3, 0);
  EXPECT_EQ(SendMessage(e, EM_GETLIMITTEXT, 0, 0), 3);
  SetFocus(e);
  take();
  type("abcd");
  EXPECT_EQ(text(e), "abc");
  std::vector<UINT> c = take();
  EXPECT_EQ(std::count(c.begin(), c.end(), EN_CHANGE), 3);
  EXPECT_EQ(c.back(), EN_MAXTEXT);
  HWND num = make(ES_NUMBER);
  SetFocus(num);
  type("4x2");
  EXPECT_EQ(text(num), "42");
  EXPECT_EQ(testkit::beeps().size(), 1u);
  HWND ro = make(ES_READONLY, "fixed");
  SetFocus(ro);
  type("zz");
  press(VK_DELETE);
  EXPECT_EQ(text(ro), "fixed");
  SendMessage(ro, EM_SETREADONLY, FALSE, 0);
  type("!");
  EXPECT_EQ(text(ro), "!fixed");
  HWND pw = make(ES_PASSWORD);
  SetFocus(pw);
  type("secret");
  EXPECT_EQ(text(pw), "secret");
  EXPECT_EQ(SendMessage(pw, EM_GETPASSWORDCHAR, 0, 0), '*');
  EXPECT_EQ(SendMessage(pw, WM_GETDLGCODE, 0, 0), DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS);
}

TEST_F(Edits, MultiLineLinesAndKeys) {
  HWND e = make(ES_MULTILINE | ES_WANTRETURN, "", 120);
  SetWindowText(e, "one\r\ntwo\r\nthree");
  EXPECT_TRUE(take().empty());  // a multi-line edit does not notify WM_SETTEXT
  EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 1, 0), 5);
  EXPECT_EQ(SendMessage(e, EM_LINEINDEX, 3, 0), -1);
  EXPECT_EQ(SendMessage(e, EM_LINELENGTH, 6, 0), 3);
  EXPECT_EQ(SendMessage(e, EM_LINEFROMCHAR, 11, 0), 2);
  char buf[16];
  memset(buf, '#', sizeof buf);
  WORD size = 4;
  memcpy(buf, &size, sizeof size);
  EXPECT_EQ(SendMessage(e, EM_GETLINE, 2, reinterpret_cast<LPARAM>(buf)), 4);  // cut to the buffer
  EXPECT_EQ(std::string(buf, 5), "thre#");
  SetFocus(e);
  SendMessage(e, EM_SETSEL, 2, 2);  // "on|e"
  press(VK_DOWN);
  EXPECT_EQ(sel(e).first, 7u);  // "tw|o": the same place one line down
  press(VK_END);
  EXPECT_EQ(sel(e).first, 8u);
  press(VK_RIGHT);  // over the line break whole
  EXPECT_EQ(sel(e).first, 10u);
  press(VK_RETURN);
  EXPECT_EQ(text(e), "one\r\ntwo\r\n\r\nthree");
  EXPECT_EQ(SendMessage(e, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 12);
  press(VK_BACK);  // takes the break whole
  EXPECT_EQ(text(e), "one\r\ntwo\r\nthree");
  // A single-line edit keeps one line.
  HWND one = make(0);
  SendMessage(one, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("a\r\nb"));
  EXPECT_EQ(text(one), "a");
}

TEST_F(Edits, AFocusedSelectionIsDrawnHighlighted) {
  HWND e = make(0, "select me");
  SetFocus(e);
  SendMessage(e, EM_SETSEL, 0, 6);
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  RECT wr;
  GetWindowRect(parent, &wr);
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  uint32_t want = (static_cast<uint32_t>(GetRValue(hl)) << 16) | (GetGValue(hl) << 8) | GetBValue(hl);
  auto count_hl = [&](int x0, int x1) {
    int n = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = x0; x < x1; ++x) {
        POINT p{x, y};
        ClientToScreen(e, &p);
        if ((px[static_cast<size_t>((p.y - wr.top) * w + (p.x - wr.left))] & 0xFFFFFF) == want) ++n;
      }
    return n;
  };
  EXPECT_GT(count_hl(2, 20), 50);   // under "select"
  EXPECT_EQ(count_hl(120, 200), 0);  // past the text
  SetFocus(parent);
  testkit::run_until_idle();
  px = testkit::snapshot(parent, &w, &h);
  EXPECT_EQ(count_hl(2, 20), 0);  // hidden without the focus
}

TEST_F(Edits, GoldenFocusedEditWithASelection) {
  HWND e = make(0, "select me, not me");
  SetFocus(e);
  SendMessage(e, EM_SETSEL, 7, 0);  // backwards: the caret at the start
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(e, &w, &h);
  EXPECT_EQ(golden_mismatch("edit_selection", px, w, h), 0) << "see " << QUARN_TEST_BINARY_DIR << "/edit_selection.png";
}

std::string clipboard_text() {
  std::string t = "(none)";
  if (!OpenClipboard(nullptr)) return "(busy)";
  if (HGLOBAL g = GetClipboardData(CF_TEXT)) {
    const char* p = static_cast<const char*>(GlobalLock(g));
    t.assign(p, strnlen(p, GlobalSize(g)));
    GlobalUnlock(g);
  }
  CloseClipboard();
  return t;
}

void set_clipboard(const std::string& t) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GHND, t.size() + 1);
  memcpy(GlobalLock(g), t.c_str(), t.size() + 1);
  GlobalUnlock(g);
  SetClipboardData(CF_TEXT, g);
  CloseClipboard();
}

TEST_F(Edits, CopyCutPasteAndAPasswordThatNeverLeaves) {
  HWND e = make(0, "copy this");
  SetFocus(e);
  SendMessage(e, EM_SETSEL, 0, 4);
  testkit::key(VK_CONTROL, true);
  testkit::key_press('C');
  testkit::key(VK_CONTROL, false);
  testkit::run_until_idle();
  EXPECT_EQ(clipboard_text(), "copy");
  SendMessage(e, EM_SETSEL, 5, 9);
  SendMessage(e, WM_CUT, 0, 0);
  EXPECT_EQ(text(e), "copy ");
  EXPECT_EQ(clipboard_text(), "this");
  SendMessage(e, EM_SETSEL, 0, 0);
  testkit::key(VK_CONTROL, true);
  testkit::key_press('V');
  testkit::key(VK_CONTROL, false);
  testkit::run_until_idle();
  EXPECT_EQ(text(e), "thiscopy ");
  // Ctrl+C and Ctrl+X typed into a password leave the clipboard as it was.
  set_clipboard("before");
  HWND pw = make(ES_PASSWORD, "hunter2");
  SetFocus(pw);
  SendMessage(pw, EM_SETSEL, 0, -1);
  for (char k : {'C', 'X'}) {
    testkit::key(VK_CONTROL, true);
    testkit::key_press(k);
    testkit::key(VK_CONTROL, false);
    testkit::run_until_idle();
  }
  SendMessage(pw, WM_COPY, 0, 0);
  EXPECT_EQ(clipboard_text(), "before");
  EXPECT_EQ(text(pw), "hunter2");
}

// The context menu's items when it opened ("-" a grayed one) and the
// choice the driver makes.
struct menu_seen {
  std::vector<std::string> items;
  int opened = 0;
};
void drive_menu(menu_seen* seen, UINT choice) {
  testkit::set_modal_driver([seen, choice](const testkit::modal_info& m) -> int {
    if (m.kind != "TrackPopupMenu") return 0;
    ++seen->opened;
    return static_cast<int>(choice);
  });
}

TEST_F(Edits, TheContextMenuOffersWhatTheEditCanDo) {
  HWND e = make(0, "hello world");
  set_clipboard("pasted");
  menu_seen seen;
  HMENU shown = nullptr;
  testkit::set_message_hook([&](HWND h, UINT m, WPARAM wp, LPARAM) {
    if (h == e && m == WM_INITMENUPOPUP) {
      shown = reinterpret_cast<HMENU>(wp);
      seen.items.clear();
      for (int i = 0; i < GetMenuItemCount(shown); ++i) {
        char buf[32] = {};
        GetMenuString(shown, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
        UINT st = GetMenuState(shown, static_cast<UINT>(i), MF_BYPOSITION);
        if (st & MF_SEPARATOR) continue;
        seen.items.push_back((st & MF_GRAYED ? "-" : "") + std::string(buf));
      }
    }
  });
  auto right_click = [&](HWND w) {
    POINT p{20, 10};
    ClientToScreen(w, &p);
    testkit::click(p.x, p.y, true);
    testkit::run_until_idle();
  };
  // "hello" selected: cut and copy and delete; paste with text on the
  // clipboard; no undo yet.
  SetFocus(e);
  SendMessage(e, EM_SETSEL, 0, 5);
  drive_menu(&seen, WM_CUT);
  right_click(e);
  EXPECT_EQ(seen.opened, 1);
  EXPECT_EQ(seen.items,
            (std::vector<std::string>{"-&Undo", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All"}));
  EXPECT_EQ(text(e), " world");
  EXPECT_EQ(clipboard_text(), "hello");
  // Shift+F10 opens it below the caret; now Undo is there, and Select All
  // chosen selects everything.
  drive_menu(&seen, EM_SETSEL);
  testkit::key(VK_SHIFT, true);
  testkit::key_press(VK_F10);
  testkit::key(VK_SHIFT, false);
  testkit::run_until_idle();
  EXPECT_EQ(seen.opened, 2);
  EXPECT_EQ(seen.items,
            (std::vector<std::string>{"&Undo", "-Cu&t", "-&Copy", "&Paste", "-&Delete", "Select &All"}));
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{0, 6}));
  // Undo from the menu brings "hello" back.
  drive_menu(&seen, WM_UNDO);
  right_click(e);
  EXPECT_EQ(text(e), "hello world");
  // A password is never cut or copied; a read-only edit only copies.
  HWND pw = CreateWindowEx(0, "Edit", "secret", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 60, 300, 24, parent,
                           reinterpret_cast<HMENU>(11), nullptr, nullptr);
  HWND ro = CreateWindowEx(0, "Edit", "fixed", WS_CHILD | WS_VISIBLE | ES_READONLY, 10, 100, 300, 24, parent,
                           reinterpret_cast<HMENU>(12), nullptr, nullptr);
  testkit::run_until_idle();
  e = pw;
  SetFocus(pw);
  SendMessage(pw, EM_SETSEL, 0, -1);
  drive_menu(&seen, WM_COPY);
  set_clipboard("before");
  right_click(pw);
  EXPECT_EQ(seen.items,
            (std::vector<std::string>{"-&Undo", "-Cu&t", "-&Copy", "&Paste", "&Delete", "-Select &All"}));
  EXPECT_EQ(clipboard_text(), "before");  // even when asked
  e = ro;
  SetFocus(ro);
  SendMessage(ro, EM_SETSEL, 0, 2);
  drive_menu(&seen, 0);  // dismissed
  right_click(ro);
  EXPECT_EQ(seen.items,
            (std::vector<std::string>{"-&Undo", "-Cu&t", "&Copy", "-&Paste", "-&Delete", "Select &All"}));
  EXPECT_EQ(text(ro), "fixed");
  testkit::set_modal_driver(nullptr);
  testkit::set_message_hook(nullptr);
  // Another child's right click asks its parent, in screen coordinates.
  HWND label = CreateWindowEx(0, "Static", "label", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 140, 100, 20, parent,
                              nullptr, nullptr, nullptr);
  testkit::run_until_idle();
  std::vector<std::pair<HWND, LPARAM>> asked;
  testkit::set_message_hook([&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (h == parent && m == WM_CONTEXTMENU) asked.emplace_back(reinterpret_cast<HWND>(wp), lp);
  });
  right_click(label);
  testkit::set_message_hook(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, label);
  POINT at{20, 10};
  ClientToScreen(label, &at);
  EXPECT_EQ(GET_X_LPARAM(asked[0].second), at.x);
  EXPECT_EQ(GET_Y_LPARAM(asked[0].second), at.y);
}

TEST(Clipboard, AReaderSeesTheOldOrTheNewTextNeverAMix) {
  const std::string a(4000, 'a'), b(4000, 'b');
  set_clipboard(a);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string t = clipboard_text();
      if (t == "(busy)") continue;
      ++reads;
      if (t != a && t != b) ++mixed;
    }
  });
  // At least 300 changes, and on until the reader has read 50 times (at
  // most 10 s on a loaded machine).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 300 || (reads < 50 && std::chrono::steady_clock::now() < until); ++i) {
    std::this_thread::yield();
    while (!OpenClipboard(nullptr)) std::this_thread::yield();
    EmptyClipboard();
    const std::string& t = (i % 2) ? a : b;
    // Written in two halves while the clipboard is held.
    HGLOBAL g = GlobalAlloc(GHND, t.size() + 1);
    char* p = static_cast<char*>(GlobalLock(g));
    memcpy(p, t.data(), t.size() / 2);
    std::this_thread::yield();
    memcpy(p + t.size() / 2, t.data() + t.size() / 2, t.size() - t.size() / 2);
    GlobalUnlock(g);
    SetClipboardData(CF_TEXT, g);
    CloseClipboard();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(RegisterClipboardFormat("Quarn rows"), RegisterClipboardFormat("quarn ROWS"));
  EXPECT_GE(RegisterClipboardFormat("Quarn rows"), 0xC000u);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
}

// The caret's client x at a position (the edit has the focus).
int caret_at(HWND e, DWORD pos) {
  SendMessage(e, EM_SETSEL, pos, pos);
  POINT p{};
  GetCaretPos(&p);
  return p.x;
}

TEST_F(Edits, RightToLeftReadingLaysTheLineFromTheRight) {
  // "abc!" read right to left shows "!abc": the sign takes the paragraph's
  // direction and stands left of the Latin run; WS_EX_RIGHT puts the line
  // at the right edge. The same text read left to right stays in order.
  HWND rtl = CreateWindowEx(WS_EX_RTLREADING | WS_EX_RIGHT, "Edit", "abc!", WS_CHILD | WS_VISIBLE, 10, 10, 300, 24,
                            parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  HWND ltr = CreateWindowEx(0, "Edit", "abc!", WS_CHILD | WS_VISIBLE, 10, 50, 300, 24, parent,
                            reinterpret_cast<HMENU>(8), nullptr, nullptr);
  testkit::run_until_idle();
  SetFocus(rtl);
  int r[5];
  for (DWORD i = 0; i <= 4; ++i) r[i] = caret_at(rtl, i);
  EXPECT_LT(r[4], r[0]);  // the end: left of "!", at the line's left
  EXPECT_LT(r[0], r[1]);
  EXPECT_LT(r[1], r[2]);
  EXPECT_LT(r[2], r[3]);
  EXPECT_GE(r[3], 300 - 4);  // after "c": the right edge
  EXPECT_LE(r[3], 300);
  SetFocus(ltr);
  int l[5];
  for (DWORD i = 0; i <= 4; ++i) l[i] = caret_at(ltr, i);
  EXPECT_EQ(l[0], 2);
  for (int i = 0; i < 4; ++i) EXPECT_LT(l[i], l[i + 1]);
  // The caret stands where the characters are drawn: the sign's selection
  // lies left of the letters' in the right-to-left edit.
  SetFocus(rtl);
  SendMessage(rtl, EM_SETSEL, 3, 4);
  auto sign = highlight_span(rtl);
  SendMessage(rtl, EM_SETSEL, 0, 3);
  auto letters = highlight_span(rtl);
  ASSERT_GE(sign.first, 0);
  ASSERT_GE(letters.first, 0);
  EXPECT_LT(sign.second, letters.first);
  EXPECT_GE(sign.first, r[4] - 1);
  EXPECT_LE(letters.second, r[3] + 1);
  // A press at the line's left puts the caret at the end; at its right edge,
  // after "c".
  POINT p{r[4] + 1, 10};
  ClientToScreen(rtl, &p);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_EQ(sel(rtl), (std::pair<DWORD, DWORD>{4, 4}));
  p = POINT{r[3] - 1, 10};
  ClientToScreen(rtl, &p);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_EQ(sel(rtl), (std::pair<DWORD, DWORD>{3, 3}));
}

TEST_F(Edits, HebrewRunsRightToLeftInsideALeftToRightLine) {
  // Alef, bet (UTF-8, the thread's code page) then " x": the Hebrew run is
  // drawn right to left at the line's left, the Latin after it.
  const std::string text = "\xD7\x90\xD7\x91 x";
  HWND e = make(0, text.c_str());
  SetFocus(e);
  int start = caret_at(e, 0), after_alef = caret_at(e, 2), after_bet = caret_at(e, 4), end = caret_at(e, 6);
  EXPECT_GT(start, after_alef);  // alef at the run's right
  EXPECT_GT(after_alef, after_bet);
  EXPECT_EQ(after_bet, 2);  // bet at the line's left
  EXPECT_GT(end, start);    // " x" to the right of the run
  // Arrows walk the text in logical order whatever its direction.
  SendMessage(e, EM_SETSEL, 0, 0);
  press(VK_RIGHT);
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{2, 2}));
}

TEST_F(Edits, DoubleClickSelectsTheWordAndItsSpaces) {
  HWND e = make(0, "hello world  again");
  SetFocus(e);
  int x_w = caret_at(e, 8);  // inside "world"
  int x_a = caret_at(e, 15);  // inside "again"
  SendMessage(e, EM_SETSEL, 0, 0);
  testkit::run_until_idle();
  take();
  std::vector<UINT> seen;
  testkit::set_message_hook([&](HWND h, UINT m, WPARAM, LPARAM) {
    if (h == e && (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK)) seen.push_back(m);
  });
  auto dbl = [&](HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    testkit::click(p.x, p.y);
    testkit::click(p.x, p.y);
    testkit::run_until_idle();
  };
  dbl(e, x_w, 10);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{6, 13}));  // "world  "
  dbl(e, x_a, 10);
  EXPECT_EQ(sel(e), (std::pair<DWORD, DWORD>{13, 18}));  // the last word
  testkit::set_message_hook(nullptr);
  // A selection is no change: no notification.
  EXPECT_TRUE(take().empty());
  // Typing replaces the word chosen.
  type("X");
  EXPECT_EQ(text(e), "hello world  X");
  // Multi-line: the word on the line under the pointer.
  HWND m = CreateWindowEx(0, "Edit", "one two\r\nthree four", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 60, 300, 80,
                          parent, reinterpret_cast<HMENU>(9), nullptr, nullptr);
  testkit::run_until_idle();
  SetFocus(m);
  SendMessage(m, EM_SETSEL, 16, 16);  // inside "four"
  POINT c{};
  GetCaretPos(&c);
  dbl(m, c.x, c.y + 3);
  EXPECT_EQ(sel(m), (std::pair<DWORD, DWORD>{15, 19}));
  // A password is one word: all of it, its spaces telling nothing.
  HWND pw = CreateWindowEx(0, "Edit", "two words", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 150, 300, 24, parent,
                           reinterpret_cast<HMENU>(10), nullptr, nullptr);
  testkit::run_until_idle();
  SetFocus(pw);
  dbl(pw, caret_at(pw, 1), 10);
  EXPECT_EQ(sel(pw), (std::pair<DWORD, DWORD>{0, 9}));
}

}  // namespace
