/*
 * Drives a tree view under a traced parent window and checks its structure, expansion, caret, hit
 * testing, label editing and drawing. The parent's answer, installed by the fixture, logs each
 * notification in notes() except those for drawing and text, and then returns what the function in
 * answer() says, or 0. A test can thus refuse a change or supply text by setting answer(), and
 * check order and causes by reading notes(). Both are shared by all tests, so SetUp resets them,
 * and within a test the log is emptied before a step whose notifications are counted. Input and
 * painting take effect only once the loop has run until idle.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

// action and item are filled in for the selection, expansion and deletion notifications; for
// others they stay 0 and null.
struct note {
  UINT code;
  UINT action;
  HTREEITEM item;
};
std::vector<note>& notes() {
  static std::vector<note> v;
  return v;
}
// The parent's answer to a notification; 0 unless set.
std::function<LRESULT(NMHDR*)>& answer() {
  static std::function<LRESULT(NMHDR*)> f;
  return f;
}

// A COLORREF keeps red in its low byte while snapshots keep it in the high one: RGB(255, 0, 0) is
// 0x0000FF and comes out as 0xFF0000.
uint32_t rgb(COLORREF c) { return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// One image of w by h for each colour, side by side. The caller deletes the bitmap.
HBITMAP solid_strip(int w, int h, const std::vector<uint32_t>& colours) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w * static_cast<int>(colours.size());
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* out = static_cast<uint32_t*>(bits);
  int W = bi.bmiHeader.biWidth;
  // x / w picks the colour: with w = 12, column 30 belongs to colour 2.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < W; ++x) out[y * W + x] = 0xFF000000u | colours[static_cast<size_t>(x / w)];
  return b;
}

class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    notes().clear();
    answer() = nullptr;
    // trace_answer holds a plain function pointer, so this lambda cannot capture anything and
    // reaches its state through notes() and answer().
    trace_answer() = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
      if (m != WM_NOTIFY) return 0;
      auto* n = reinterpret_cast<NMHDR*>(lp);
      note x{n->code, 0, nullptr};
      if (n->code == TVN_SELCHANGINGA || n->code == TVN_SELCHANGEDA || n->code == TVN_ITEMEXPANDINGA ||
          n->code == TVN_ITEMEXPANDEDA || n->code == TVN_DELETEITEMA) {
        auto* tv = reinterpret_cast<NMTREEVIEW*>(lp);
        x.action = tv->action;
        // A deletion describes its item in itemOld; the other four name the item they are about in
        // itemNew.
        x.item = n->code == TVN_DELETEITEMA ? tv->itemOld.hItem : tv->itemNew.hItem;
      }
      // Drawing and text requests come as often as the tree happens to paint, which would make
      // exact comparisons of the log unstable. They still reach answer().
      if (n->code != NM_CUSTOMDRAW && n->code != TVN_GETDISPINFOA) notes().push_back(x);
      *handled = true;
      // 0 lets the tree go on; for the notifications that ask, a nonzero result refuses.
      return answer() ? answer()(n) : 0;
    };
    parent = CreateWindowEx(0, "Traced", "form", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 320, nullptr, nullptr,
                            nullptr, nullptr);
    // Keyboard input goes to the foreground window. The tree itself has no focus yet, which is why
    // the first click in a test reports NM_SETFOCUS.
    SetForegroundWindow(parent);
    tree = CreateWindowEx(0, WC_TREEVIEW, "TreeView",
                          WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS |
                              TVS_SHOWSELALWAYS,
                          10, 10, 300, 250, parent, reinterpret_cast<HMENU>(40), nullptr, nullptr);
    testkit::run_until_idle();
  }
  void TearDown() override {
    // Destroying the tree may still notify the parent, so the answers are removed only afterwards.
    DestroyWindow(parent);
    testkit::run_until_idle();
    trace_answer() = nullptr;
    answer() = nullptr;
  }
  // Gives the new item's handle, or null when the tree refuses the insertion.
  HTREEITEM add(HTREEITEM parent_item, const char* text, HTREEITEM after = TVI_LAST, LPARAM data = 0) {
    TVINSERTSTRUCT in{};
    in.hParent = parent_item;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT | TVIF_PARAM;
    in.item.pszText = const_cast<char*>(text);
    in.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
  }
  // from stays null for codes that need no starting item, such as TVGN_ROOT and TVGN_CARET.
  HTREEITEM next(UINT code, HTREEITEM from = nullptr) {
    return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  }
  // Gives "(none)" when the tree does not know the handle, so a deleted item can be told from one
  // with an empty label. Text beyond the 64-byte buffer is cut.
  std::string text(HTREEITEM it) {
    char buf[64] = {};
    TVITEM t{};
    t.mask = TVIF_TEXT;
    t.hItem = it;
    t.pszText = buf;
    t.cchTextMax = sizeof buf;
    return SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&t)) ? buf : "(none)";
  }
  // TVM_GETITEMRECT reads the item's handle from the first bytes of the very rectangle it then
  // fills. TRUE asks for the label alone instead of the whole row; the result is in the tree's
  // client coordinates.
  RECT label_rect(HTREEITEM it) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = it;
    SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // Returns the logged codes and empties the log, so a bare call serves to discard what the
  // preparation caused.
  std::vector<UINT> codes() {
    std::vector<UINT> c;
    for (auto& n : notes()) c.push_back(n.code);
    notes().clear();
    return c;
  }
  // Takes client coordinates of the tree. For a double click both clicks are queued before the
  // loop runs, so no other work comes between them.
  void click(int x, int y, bool dbl = false) {
    POINT p{x, y};
    ClientToScreen(tree, &p);
    testkit::click(p.x, p.y);
    if (dbl) testkit::click(p.x, p.y);
    testkit::run_until_idle();
  }
  HWND parent = nullptr, tree = nullptr;
};

TEST_F(Trees, InsertionPlacesAndTheWalk) {
  std::vector<std::string> words{"pear", "Apple", "fig", "banana", "apple"};
  for (auto& w : words) add(TVI_ROOT, w.c_str(), TVI_SORT);
  // The model: a stable insertion after every item that is not greater, case blind.
  std::vector<std::string> model;
  for (auto& w : words) {
    // Equal words do not count as greater, so a later one goes behind: "apple" follows "Apple",
    // and the result is Apple, apple, banana, fig, pear.
    auto at = std::find_if(model.begin(), model.end(), [&](const std::string& m) { return strcasecmp(m.c_str(), w.c_str()) > 0; });
    model.insert(at, w);
  }
  std::vector<std::string> got;
  for (HTREEITEM it = next(TVGN_ROOT); it; it = next(TVGN_NEXT, it)) got.push_back(text(it));
  EXPECT_EQ(got, model);
  HTREEITEM first = next(TVGN_ROOT);
  // TVI_FIRST and an explicit predecessor place the item without regard to the sorted order around
  // it.
  HTREEITEM top = add(TVI_ROOT, "zz-first", TVI_FIRST);
  EXPECT_EQ(next(TVGN_ROOT), top);
  HTREEITEM after = add(TVI_ROOT, "after-top", top);
  EXPECT_EQ(next(TVGN_NEXT, top), after);
  EXPECT_EQ(next(TVGN_NEXT, after), first);
  EXPECT_EQ(next(TVGN_PREVIOUS, after), top);
  HTREEITEM kid = add(first, "kid", TVI_LAST, 42);
  EXPECT_EQ(next(TVGN_CHILD, first), kid);
  EXPECT_EQ(next(TVGN_PARENT, kid), first);
  EXPECT_EQ(next(TVGN_PARENT, first), nullptr);
  // Five words, two more roots and the kid.
  EXPECT_EQ(SendMessage(tree, TVM_GETCOUNT, 0, 0), 8);
  TVITEM t{};
  t.mask = TVIF_PARAM | TVIF_CHILDREN;
  t.hItem = first;
  EXPECT_TRUE(SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&t)));
  EXPECT_EQ(t.cChildren, 1);
  // Hidden under a collapsed parent, the kid is not in the shown walk.
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, first), next(TVGN_NEXT, first));
  // A bad parent inserts nothing; deleting goes deepest first.
  EXPECT_EQ(add(reinterpret_cast<HTREEITEM>(0x1234), "x"), nullptr);
  notes().clear();
  EXPECT_TRUE(SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(first)));
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[0].item, kid);
  EXPECT_EQ(notes()[1].item, first);
  // The handle is stale now, so the tree has to check it before use; both this call and text()
  // rely on that.
  EXPECT_FALSE(SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(first)));  // gone
  EXPECT_EQ(text(first), "(none)");
  // Deleting TVI_ROOT empties the whole tree.
  SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  EXPECT_EQ(SendMessage(tree, TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(Trees, ExpansionNotifiesOnceByMessageAndAlwaysForTheUser) {
  HTREEITEM a = add(TVI_ROOT, "a");
  HTREEITEM a1 = add(a, "a1");
  add(a, "a2");
  HTREEITEM b = add(TVI_ROOT, "b");
  notes().clear();
  // The first expansion by message notifies and marks the item as expanded once; later messages
  // stay quiet as long as the mark is set.
  EXPECT_TRUE(SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), a1);
  SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  EXPECT_TRUE(codes().empty());  // expanded once: quiet
  // The reset takes the mark away, so the next expansion asks the parent again. The children are
  // kept here: no deletion is reported, and a1 is still found further down.
  SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(a));
  EXPECT_TRUE(codes().empty());
  // Refused by the parent: stays collapsed.
  answer() = [](NMHDR* n) -> LRESULT { return n->code == TVN_ITEMEXPANDINGA ? 1 : 0; };
  // Only the question is logged. As nothing was expanded, no TVN_ITEMEXPANDEDA follows.
  EXPECT_FALSE(SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGA}));
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), b);
  answer() = nullptr;
  // No children: nothing to expand.
  EXPECT_FALSE(SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b)));
  // A click on the button toggles and notifies even when expanded once.
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  // The expansion before this one notified and set the mark again, so the coming click starts from
  // a collapsed item that has been expanded once.
  SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
  codes();
  int ih = static_cast<int>(SendMessage(tree, TVM_GETITEMHEIGHT, 0, 0));
  int indent = static_cast<int>(SendMessage(tree, TVM_GETINDENT, 0, 0));
  // The middle of the first row's button column; TVS_LINESATROOT gives root items such a column as
  // well.
  click(indent / 2, ih / 2);
  // The click brings the focus first, and NM_CLICK is told only after the toggle.
  EXPECT_EQ(codes(), (std::vector<UINT>{NM_SETFOCUS, TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA, NM_CLICK}));
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), a1);
  // Collapsing the caret's parent brings the caret up to it.
  SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1));
  codes();
  // The item is marked as expanded once, so the collapse itself is silent and the two notes are
  // those of the caret.
  SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
  std::vector<note> n = notes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].code, TVN_SELCHANGINGA);
  // Neither mouse nor keyboard moved the caret, so the cause is unknown.
  EXPECT_EQ(n[0].action, TVC_UNKNOWN);
  EXPECT_EQ(n[1].item, a);
  EXPECT_EQ(next(TVGN_CARET), a);
}

TEST_F(Trees, ClicksAndKeysMoveTheCaretWithTheirCauses) {
  HTREEITEM a = add(TVI_ROOT, "alpha");
  HTREEITEM a1 = add(a, "alpha one");
  HTREEITEM b = add(TVI_ROOT, "beta");
  HTREEITEM c = add(TVI_ROOT, "gamma");
  testkit::run_until_idle();
  RECT lb = label_rect(b);
  click(lb.left + 5, (lb.top + lb.bottom) / 2);
  // The log is copied and then cleared, so that the next step is counted from zero.
  std::vector<note> n = notes();
  notes().clear();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].code, NM_SETFOCUS);
  EXPECT_EQ(n[1].code, NM_CLICK);  // told before the caret moves
  EXPECT_EQ(n[2].code, TVN_SELCHANGINGA);
  EXPECT_EQ(n[2].action, TVC_BYMOUSE);
  EXPECT_EQ(n[2].item, b);
  EXPECT_EQ(n[3].code, TVN_SELCHANGEDA);
  EXPECT_EQ(next(TVGN_CARET), b);
  // Keys: each tells TVN_KEYDOWN, then moves by keyboard.
  testkit::key_press(VK_DOWN);
  testkit::run_until_idle();
  n = notes();
  notes().clear();
  // TVN_KEYDOWN, then the changing and changed pair.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].code, TVN_KEYDOWN);
  EXPECT_EQ(n[1].action, TVC_BYKEYBOARD);
  EXPECT_EQ(next(TVGN_CARET), c);
  testkit::key_press(VK_HOME);
  testkit::key_press(VK_RIGHT);  // expands
  testkit::key_press(VK_RIGHT);  // to the first child
  testkit::run_until_idle();
  EXPECT_EQ(next(TVGN_CARET), a1);
  testkit::key_press(VK_LEFT);  // to the parent
  testkit::key_press(VK_LEFT);  // collapses
  testkit::run_until_idle();
  EXPECT_EQ(next(TVGN_CARET), a);
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), b);
  // A refused change keeps the caret.
  answer() = [](NMHDR* h) -> LRESULT { return h->code == TVN_SELCHANGINGA ? 1 : 0; };
  // VK_END would go to the last item, but the parent refuses, and the same refusal makes
  // TVM_SELECTITEM below return FALSE.
  testkit::key_press(VK_END);
  testkit::run_until_idle();
  EXPECT_EQ(next(TVGN_CARET), a);
  EXPECT_FALSE(SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(c)));
  answer() = nullptr;
  // Selecting a hidden item opens its parents.
  EXPECT_TRUE(SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1)));
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), a1);
  // A letter finds the next shown item it starts.
  testkit::type_text("g");
  testkit::run_until_idle();
  EXPECT_EQ(next(TVGN_CARET), c);
  // A double click on an item toggles it.
  RECT la = label_rect(a);
  // The selection of a1 had opened alpha, so this double click closes it and beta is next again.
  click(la.left + 3, (la.top + la.bottom) / 2, true);
  EXPECT_EQ(next(TVGN_NEXTVISIBLE, a), b);
}

TEST_F(Trees, HitTestingNamesThePartsOfARow) {
  HIMAGELIST states = ImageList_Create(12, 12, ILC_COLOR32, 2, 2);
  // State image 0 means none, so the first colour is only a filler and state 1 shows the green
  // one.
  HBITMAP sb = solid_strip(12, 12, {0x000000, 0x00FF00, 0xFF0000});
  ImageList_Add(states, sb, nullptr);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 2);
  HBITMAP ib = solid_strip(16, 16, {0x0000FF, 0xFFFF00});
  ImageList_Add(images, ib, nullptr);
  SendMessage(tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(states));
  SendMessage(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  HTREEITEM a = add(TVI_ROOT, "root");
  HTREEITEM a1 = add(a, "leaf");
  TVITEM t{};
  t.mask = TVIF_STATE;
  t.hItem = a;
  // The state image's index is kept in bits of the item state. The mask limits the change to those
  // bits, so expansion and selection stay as they are.
  t.state = INDEXTOSTATEIMAGEMASK(1);
  t.stateMask = TVIS_STATEIMAGEMASK;
  SendMessage(tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&t));
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  int ih = static_cast<int>(SendMessage(tree, TVM_GETITEMHEIGHT, 0, 0));
  EXPECT_GE(ih, 16);
  int in = static_cast<int>(SendMessage(tree, TVM_GETINDENT, 0, 0));
  RECT la = label_rect(a);
  EXPECT_EQ(la.left, in + 12 + 16 + 3);  // button column, state image, image and its gap
  RECT client;
  GetClientRect(tree, &client);
  // Row 0 is a at level 0 and row 1 is a1 at level 1, so points on a1 have y = ih + ih / 2. Each x
  // is a small step into the part it names, added to the widths of the parts before it. The last
  // three points lie outside the client area.
  struct row {
    int x, y;
    UINT flags;
    HTREEITEM item;
  } rows[] = {
      {in / 2, ih / 2, TVHT_ONITEMBUTTON, a},
      {in + 4, ih / 2, TVHT_ONITEMSTATEICON, a},
      {in + 12 + 4, ih / 2, TVHT_ONITEMICON, a},
      {la.left + 2, ih / 2, TVHT_ONITEMLABEL, a},
      {la.right + 5, ih / 2, TVHT_ONITEMRIGHT, a},
      {in / 2, ih + ih / 2, TVHT_ONITEMINDENT, a1},
      {2 * in + 4, ih + ih / 2, TVHT_ONITEMICON, a1},  // no state image: the icon comes first
      {20, 3 * ih, TVHT_NOWHERE, nullptr},
      {20, -1, TVHT_ABOVE, nullptr},
      {20, client.bottom + 2, TVHT_BELOW, nullptr},
      {client.right + 1, 5, TVHT_TORIGHT, nullptr},
  };
  for (const row& r : rows) {
    TVHITTESTINFO ht{{r.x, r.y}, 0, nullptr};
    HTREEITEM got = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
    EXPECT_EQ(ht.flags, r.flags) << r.x << "," << r.y;
    EXPECT_EQ(got, r.item) << r.x << "," << r.y;
  }
  // The pixels: the state image, the item images, the button's box, the
  // caret's label in the highlight colour.
  SetFocus(tree);
  // The label takes the highlight colour because a1 is the caret item and the tree has the focus.
  SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1));
  add(TVI_ROOT, "second");
  add(a, "third");
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  RECT pw;
  GetWindowRect(parent, &pw);
  // Reads a pixel by the tree's client coordinates. The snapshot begins at the corner of the
  // parent's window, frame and caption included, so the point goes through screen coordinates
  // first.
  auto at = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(tree, &p);
    return px[static_cast<size_t>((p.y - pw.top) * w + (p.x - pw.left))] & 0xFFFFFF;
  };
  // Images are centred in the row: a row height of 18, for instance, puts the 12 high state image
  // at 3 and the 16 high image at 1.
  int top0 = (ih - 12) / 2, img0 = (ih - 16) / 2;
  EXPECT_EQ(at(in + 6, top0 + 6), 0x00FF00u);              // state image 1
  EXPECT_EQ(at(in + 12 + 8, img0 + 8), 0x0000FFu);         // image 0
  // add() sets no image index, so both items use image 0. Without a state image the leaf's icon
  // begins right at 2 * in.
  EXPECT_EQ(at(2 * in + 8, ih + img0 + 8), 0x0000FFu);     // the leaf's image 0 (selected image 0 too)
  RECT l1 = label_rect(a1);
  EXPECT_EQ(at(l1.right - 2, l1.top + 2), rgb(GetSysColor(COLOR_HIGHLIGHT)));
  // The box is centred in the button column, with its left side 4 pixels from the middle.
  EXPECT_EQ(at(in / 2 - 4, ih / 2), rgb(GetSysColor(COLOR_BTNSHADOW)));  // the box's left side
  EXPECT_EQ(at(in / 2, ih / 2), rgb(GetSysColor(COLOR_WINDOWTEXT)));     // its minus: expanded
  // A plus would have its upright stroke here, 2 pixels above the middle.
  EXPECT_EQ(at(in / 2, ih / 2 - 2), rgb(GetSysColor(COLOR_WINDOW)));     // no plus stroke
  ImageList_Destroy(states);
  ImageList_Destroy(images);
  DeleteObject(sb);
  DeleteObject(ib);
}

TEST_F(Trees, CallbacksAndCustomDrawing) {
  // Static, so that the lambda uses it without a capture and a paint after the test body has ended
  // still finds it alive.
  static std::vector<int> levels;
  levels.clear();
  answer() = [](NMHDR* n) -> LRESULT {
    if (n->code == TVN_GETDISPINFOA) {
      auto* di = reinterpret_cast<NMTVDISPINFO*>(n);
      // lParam tells the items apart: 1 is the root and gets "called", 2 is its child and gets
      // "back". The text is written into the buffer the tree provides.
      if (di->item.mask & TVIF_TEXT) strcpy(di->item.pszText, di->item.lParam == 1 ? "called" : "back");
      return 0;
    }
    if (n->code == NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(n);
      // Without this result the tree would send no item stages, and levels would stay empty.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        levels.push_back(cd->iLevel);
        // The tree reads the colour back from the structure after the call, so setting it is
        // enough for default drawing in red.
        cd->clrText = RGB(255, 0, 0);
        return CDRF_DODEFAULT;
      }
    }
    return 0;
  };
  TVINSERTSTRUCT in{};
  in.hParent = TVI_ROOT;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_PARAM;
  in.item.pszText = LPSTR_TEXTCALLBACK;
  in.item.lParam = 1;
  auto a = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
  in.hParent = a;
  in.item.lParam = 2;
  SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in));
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  TVITEM t{};
  t.mask = TVIF_TEXT;
  t.hItem = a;
  EXPECT_TRUE(SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&t)));
  // For a callback item the tree returns the marker itself and does not ask the parent, so no text
  // buffer is needed in t.
  EXPECT_EQ(t.pszText, LPSTR_TEXTCALLBACK);
  // The loop has not run since the insertions, so all that is pending is handled in one paint:
  // level 0 for the root, then 1 for its child. A second paint would repeat the levels and fail
  // the comparison.
  InvalidateRect(tree, nullptr, TRUE);
  testkit::run_until_idle();
  EXPECT_EQ(levels, (std::vector<int>{0, 1}));
  // The label fits the text given back, and that text is drawn in red.
  RECT la = label_rect(a);
  HDC dc = GetDC(tree);
  // The text has to be measured in the font the label is drawn with, or the widths would not
  // agree. The old font goes back before the DC is released.
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32(dc, "called", 6, &sz);
  SelectObject(dc, old);
  ReleaseDC(tree, dc);
  // The label is 4 pixels wider than its text.
  EXPECT_EQ(la.right - la.left, sz.cx + 4);
  int w = 0, h = 0;
  // The tree has no border, so label_rect's client coordinates index its snapshot directly.
  std::vector<uint32_t> px = testkit::snapshot(tree, &w, &h);
  int red = 0;
  for (int y = la.top; y < la.bottom; ++y)
    for (int x = la.left; x < la.right; ++x) {
      uint32_t p = px[static_cast<size_t>(y * w + x)] & 0xFFFFFF;
      // Accepts red that is strong, with little green and blue, so smoothed glyph edges may count
      // or not; hence only a lower bound on the number.
      if ((p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) ++red;
    }
  EXPECT_GT(red, 5);
}

TEST_F(Trees, LabelEditingAsksTheParentTwice) {
  HTREEITEM a = add(TVI_ROOT, "old name");
  static std::string ended;
  static bool was_null = false;
  ended.clear();
  answer() = [](NMHDR* n) -> LRESULT {
    if (n->code == TVN_ENDLABELEDITA) {
      auto* di = reinterpret_cast<NMTVDISPINFO*>(n);
      // A null text means the edit was cancelled, while an empty string would be a real, empty
      // answer. The two are recorded separately for that reason.
      was_null = di->item.pszText == nullptr;
      ended = di->item.pszText ? di->item.pszText : "";
      // TRUE accepts the text, and only then does the tree change the label.
      return TRUE;
    }
    return 0;
  };
  HWND e = reinterpret_cast<HWND>(SendMessage(tree, TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(a)));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(tree, TVM_GETEDITCONTROL, 0, 0)), e);
  EXPECT_EQ(GetFocus(), e);
  // The typed text replaces the old label, so the edit must start with all of it selected;
  // otherwise "old name" would remain in the result.
  testkit::type_text("new");
  testkit::key_press(VK_RETURN);
  testkit::run_until_idle();
  EXPECT_EQ(ended, "new");
  EXPECT_EQ(text(a), "new");
  EXPECT_FALSE(IsWindow(e));
  // Escape: the parent hears of no text and the label stays.
  SendMessage(tree, TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(a));
  testkit::type_text("other");
  testkit::key_press(VK_ESCAPE);
  testkit::run_until_idle();
  // The first edit ended with text and left was_null false, so true can only come from the
  // cancelled one.
  EXPECT_TRUE(was_null);
  EXPECT_EQ(text(a), "new");
  // Refused at the start: no edit.
  answer() = [](NMHDR* n) -> LRESULT { return n->code == TVN_BEGINLABELEDITA ? 1 : 0; };
  // A nonzero answer to TVN_BEGINLABELEDITA stops the edit, and the message returns no window.
  EXPECT_EQ(SendMessage(tree, TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(a)), 0);
}

TEST_F(Trees, GoldenExpandedNodesWithStateImages) {
  HIMAGELIST states = ImageList_Create(12, 12, ILC_COLOR32, 2, 2);
  // The first colour again stands for state 0 and is never drawn; states 1 and 2 are green and
  // red.
  HBITMAP sb = solid_strip(12, 12, {0x000000, 0x20A020, 0xC02020});
  ImageList_Add(states, sb, nullptr);
  SendMessage(tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(states));
  HTREEITEM forms = add(TVI_ROOT, "Forms");
  HTREEITEM orders = add(forms, "Orders");
  add(orders, "Lines");
  add(forms, "Customers");
  HTREEITEM reports = add(TVI_ROOT, "Reports");
  add(reports, "Monthly");
  // Sets only the state image bits. Items it is not called for, such as "Lines", show no state
  // image.
  auto state = [&](HTREEITEM it, int image) {
    TVITEM t{};
    t.mask = TVIF_STATE;
    t.hItem = it;
    t.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(image));
    t.stateMask = TVIS_STATEIMAGEMASK;
    SendMessage(tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&t));
  };
  state(forms, 1);
  state(orders, 2);
  state(reports, 1);
  // "Reports" is left collapsed, so the picture holds both an open and a closed button.
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(forms));
  SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(orders));
  SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(orders));
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(tree, &w, &h);
  // The four shown levels and rows fit in the upper left 200 by 120 part, which is all that is
  // compared.
  EXPECT_EQ(golden_mismatch("tree_expanded", crop(px, w, 0, 0, 200, 120), 200, 120), 0)
      << "see " << QUARN_TEST_BINARY_DIR << "/tree_expanded.png";
  // The tree lives on until TearDown, so it lets go of the list before the list is destroyed.
  SendMessage(tree, TVM_SETIMAGELIST, TVSIL_STATE, 0);
  ImageList_Destroy(states);
  DeleteObject(sb);
}

}  // namespace
