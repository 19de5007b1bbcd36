// The tree view ("SysTreeView32"): items under items, inserted first, last,
// after a sibling or sorted; expansion with TVN_ITEMEXPANDING/ED (a first
// TVM_EXPAND notifies, later ones only after TVE_COLLAPSERESET), the caret
// with TVN_SELCHANGING/ED, callbacks through TVN_GETDISPINFO, state and
// normal images, hit testing, custom drawing, label editing, keys and clicks.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/input.h"

namespace w32 {

// One node of a tree. Its own address serves as the HTREEITEM handed to the program, so a node
// must not move once inserted. Ownership lies with the `items` map in tv_state; `parent` and
// `kids` are plain links, and the order of `kids` is the order shown.
struct TREEITEM {
  std::string text;
  bool text_cb = false;
  int image = 0, sel_image = 0;
  UINT state = 0;
  // The setting wins over `kids`: 1 with no kids still counts as having children, which lets a
  // program fill an item when it is first opened, and 0 hides the button even when kids exist.
  int children = -2;  // -2: by the items under it; -1: asked; 0 or 1: as set
  LPARAM param = 0;
  TREEITEM* parent = nullptr;
  std::vector<TREEITEM*> kids;
};

namespace {

constexpr int DEFAULT_INDENT = 19;

// The state of one tree window. `root` is a hidden node that is not in `items`, so item_of rejects
// it, and its null parent ends every upward walk. `caret`, `drop` and `editing` are bare pointers
// to nodes owned by `items` and must be reset before their node is erased.
struct tv_state {
  std::map<HTREEITEM, std::unique_ptr<TREEITEM>> items;
  TREEITEM root;
  HTREEITEM caret = nullptr, drop = nullptr;
  // Counts rows in the list built by visible(), not pixels, so it has to be clamped again whenever
  // rows disappear.
  int top = 0;  // the first row shown
  int indent = DEFAULT_INDENT;
  int item_h = 0;  // 0: from the font and images
  HIMAGELIST normal = nullptr, state_list = nullptr;
  // CLR_NONE stands for the system colour, which is looked up at each use, so a change of system
  // colours is picked up at the next paint.
  COLORREF bk = CLR_NONE, fg = CLR_NONE;
  HFONT font = nullptr;
  bool focus = false;
  HWND edit = nullptr;
  HTREEITEM editing = nullptr;
};

tv_state* state_of(HWND h) { return detail::states_of<tv_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// Checks a handle by looking its address up and does not dereference it, so a deleted handle, null
// or TVI_ROOT gives null instead of a crash. Handles from messages go through here before use.
TREEITEM* item_of(tv_state* s, HTREEITEM i) { return s->items.count(i) ? i : nullptr; }

// Sends WM_NOTIFY synchronously, so the parent may change the tree or even destroy this window
// before it returns. Code that goes on using `h` or an item afterwards has to check them again.
// Without a parent the answer is 0, which reads as "go on" or "no custom drawing".
LRESULT notify(HWND h, NMHDR* n, UINT code) {
  n->hwndFrom = h;
  n->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  n->code = code;
  HWND p = GetParent(h);
  return p ? SendMessage(p, WM_NOTIFY, n->idFrom, reinterpret_cast<LPARAM>(n)) : 0;
}

// Fills in the handle, state and param but no text; a caller that passes text adds TVIF_TEXT
// itself. A null item gives an all-zero record, which is how "no old item" or "no new item" is
// told.
TVITEM brief(TREEITEM* it) {
  TVITEM t{};
  if (!it) return t;
  t.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  t.hItem = it;
  t.state = it->state;
  t.stateMask = 0xFFFF;
  t.lParam = it->param;
  return t;
}

LRESULT notify_tv(HWND h, UINT code, UINT action, TREEITEM* old_item, TREEITEM* new_item) {
  NMTREEVIEW nm{};
  nm.action = action;
  nm.itemOld = brief(old_item);
  nm.itemNew = brief(new_item);
  return notify(h, &nm.hdr, code);
}

// Counts the links up to the hidden root: a top-level item gives 0, its child 1, and the root
// itself -1.
int depth(TREEITEM* it) {
  int d = -1;
  for (TREEITEM* p = it; p && p->parent; p = p->parent) ++d;
  return d;
}

// Decides whether an item can open. With -1 the parent is asked anew on every call, and
// `cChildren` starts at zero, so an unanswered question means no children.
bool has_kids(HWND h, tv_state* s, TREEITEM* it) {
  if (it->children == -2) return !it->kids.empty();
  if (it->children == -1) {
    NMTVDISPINFO di{};
    di.item = brief(it);
    di.item.mask = TVIF_CHILDREN | TVIF_HANDLE | TVIF_PARAM;
    notify(h, &di.hdr, TVN_GETDISPINFOA);
    (void)s;
    return di.item.cChildren != 0;
  }
  return it->children != 0;
}

// Walks depth first, each item before its kids. The subtree of a collapsed item is left out even
// where items inside it still carry TVIS_EXPANDED, so reopening it brings back the earlier shape.
void visible_under(TREEITEM* p, std::vector<TREEITEM*>* out) {
  for (TREEITEM* k : p->kids) {
    out->push_back(k);
    if (k->state & TVIS_EXPANDED) visible_under(k, out);
  }
}
// Builds the row list afresh on each call; an index in it is a row number. The pointers are good
// only until an item is deleted, so take a new list after a notification that may change the tree.
std::vector<TREEITEM*> visible(tv_state* s) {
  std::vector<TREEITEM*> v;
  visible_under(&s->root, &v);
  return v;
}
// Gives -1 for an item under a collapsed ancestor as well as for one not in the tree.
int row_of(tv_state* s, TREEITEM* it) {
  std::vector<TREEITEM*> v = visible(s);
  auto f = std::find(v.begin(), v.end(), it);
  return f == v.end() ? -1 : static_cast<int>(f - v.begin());
}

// A set height wins; otherwise it is the font height plus 3, raised to the tallest image. A 13
// pixel font gives 16, and 32 pixel icons raise that to 32. The result is at least 1, which the
// divisions in rows_shown and hit_test rely on.
int item_height(HWND h, tv_state* s) {
  if (s->item_h > 0) return s->item_h;
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  int ih = static_cast<int>(tm.tmHeight) + 3;
  int cx, cy;
  if (s->normal && ImageList_GetIconSize(s->normal, &cx, &cy)) ih = std::max(ih, cy);
  if (s->state_list && ImageList_GetIconSize(s->state_list, &cx, &cy)) ih = std::max(ih, cy);
  return ih;
}

// Counts whole rows only: 100 pixels at 16 a row give 6, and the cut-off seventh is not counted.
int rows_shown(HWND h, tv_state* s) {
  RECT rc;
  GetClientRect(h, &rc);
  return std::max(0, static_cast<int>(rc.bottom) / item_height(h, s));
}

// The text and images to show, asking the parent for those given as callbacks.
struct shown {
  std::string text;
  int image, sel_image;
  UINT state;
};
// Answers from the parent are used for this call and not stored in the item, so a callback item is
// asked again each time it is measured or drawn.
shown display_of(HWND h, TREEITEM* it) {
  shown d{it->text, it->image, it->sel_image, it->state};
  UINT ask = 0;
  if (it->text_cb) ask |= TVIF_TEXT;
  if (it->image == I_IMAGECALLBACK) ask |= TVIF_IMAGE;
  if (it->sel_image == I_IMAGECALLBACK) ask |= TVIF_SELECTEDIMAGE;
  // An item without callbacks costs no message.
  if (!ask) return d;
  char buf[260] = {};
  NMTVDISPINFO di{};
  di.item = brief(it);
  di.item.mask = ask | TVIF_HANDLE | TVIF_PARAM;
  // The parent may fill this buffer or point `pszText` at a string of its own; both are read back
  // below, at most 259 characters, and a null pointer gives empty text.
  di.item.pszText = buf;
  di.item.cchTextMax = sizeof buf;
  // An unanswered image stays at -1, which paint() skips.
  di.item.iImage = di.item.iSelectedImage = -1;
  notify(h, &di.hdr, TVN_GETDISPINFOA);
  if (ask & TVIF_TEXT) d.text = di.item.pszText ? std::string(di.item.pszText, strnlen(di.item.pszText, sizeof buf - 1)) : "";
  if (ask & TVIF_IMAGE) d.image = di.item.iImage;
  if (ask & TVIF_SELECTEDIMAGE) d.sel_image = di.item.iSelectedImage;
  // The parent can override state bits for display by adding TVIF_STATE to the mask; just the bits
  // in its `stateMask` are replaced.
  if (di.item.mask & TVIF_STATE) d.state = (d.state & ~di.item.stateMask) | (di.item.state & di.item.stateMask);
  return d;
}

int text_width(HWND h, tv_state* s, const std::string& t) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32(dc, t.c_str(), static_cast<int>(t.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return sz.cx;
}

// Where the parts of a row lie (client x), and the row's top.
struct layout {
  int y = 0;
  int button_l = 0;  // the column holding the button and lines
  int state_l = 0, image_l = 0, label_l = 0, label_r = 0;
  bool button = false;
};
// Top-level items get a button column of their own only when TVS_LINESATROOT comes with lines or
// buttons to put there.
bool root_lines(HWND h) { return (style_of(h) & TVS_LINESATROOT) && (style_of(h) & (TVS_HASLINES | TVS_HASBUTTONS)); }

// Works out one row in client pixels. With an indent of 19 and root lines, a top-level item has
// its button column at 0 and its state image at 19; with a 16 pixel image and no state image the
// label starts at 19 + 16 + 3 = 38. Measuring may send TVN_GETDISPINFO for callback text or
// children.
layout layout_of(HWND h, tv_state* s, TREEITEM* it, int row) {
  layout L;
  L.y = (row - s->top) * item_height(h, s);
  int lvl = depth(it) + (root_lines(h) ? 1 : 0);
  int x = lvl * s->indent;
  L.button_l = x - s->indent;
  // Without root lines a top-level item has its column at -19, off the window, so it gets no
  // button. That test comes before has_kids, which may have to ask the parent.
  L.button = (style_of(h) & TVS_HASBUTTONS) && L.button_l >= 0 && has_kids(h, s, it);
  int cx, cy;
  L.state_l = x;
  // Bits 12 to 15 of the state hold the state image index; 0 means none and takes no room.
  if (s->state_list && ((it->state & TVIS_STATEIMAGEMASK) >> 12) && ImageList_GetIconSize(s->state_list, &cx, &cy)) x += cx;
  L.image_l = x;
  if (s->normal && ImageList_GetIconSize(s->normal, &cx, &cy)) x += cx + 3;
  L.label_l = x;
  L.label_r = x + text_width(h, s, display_of(h, it).text) + 4;
  return L;
}

void ensure_visible(HWND h, tv_state* s, TREEITEM* it);

void redraw(HWND h) { InvalidateRect(h, nullptr, TRUE); }

// Changes the caret; false when the parent refused.
bool select_caret(HWND h, tv_state* s, TREEITEM* it, UINT action) {
  if (it == s->caret) return true;
  if (notify_tv(h, TVN_SELCHANGINGA, action, s->caret, it)) return false;
  if (!IsWindow(h)) return false;
  // Read after the notification, because the handler may itself have moved the caret.
  TREEITEM* old = s->caret;
  if (old && item_of(s, old)) old->state &= ~TVIS_SELECTED;
  s->caret = it;
  if (it) {
    it->state |= TVIS_SELECTED;
    ensure_visible(h, s, it);
  }
  redraw(h);
  // ensure_visible may have sent notifications of its own, so the old item is looked up again
  // before it is reported.
  notify_tv(h, TVN_SELCHANGEDA, action, old && item_of(s, old) ? old : nullptr, it);
  return true;
}

// Expands or collapses; `user`: by the user (always notifies).
bool expand(HWND h, tv_state* s, TREEITEM* it, UINT code, bool user) {
  UINT how = code & 3;
  // Toggle is resolved to a plain expand or collapse first, so the tests below and the
  // notifications see just those two.
  bool open = it->state & TVIS_EXPANDED;
  if (how == TVE_TOGGLE) how = open ? TVE_COLLAPSE : TVE_EXPAND;
  if (how == TVE_EXPAND && !has_kids(h, s, it)) return false;
  // Nothing to change, so nothing is told. Collapse with reset on an item already closed still
  // clears TVIS_EXPANDEDONCE, so the next expansion notifies again.
  if ((how == TVE_EXPAND) == open) {
    if ((code & TVE_COLLAPSERESET) && !open) it->state &= ~TVIS_EXPANDEDONCE;
    return true;
  }
  // By message, the first expansion notifies and sets TVIS_EXPANDEDONCE; collapsing and expanding
  // after that are silent until a reset. Keys and clicks pass `user` and are told each time.
  bool tell = user || !(it->state & TVIS_EXPANDEDONCE);
  if (tell && notify_tv(h, TVN_ITEMEXPANDINGA, how, nullptr, it)) return false;
  // A handler often inserts the children during TVN_ITEMEXPANDING, but it may also delete the item
  // or close the window.
  if (!IsWindow(h) || !item_of(s, it)) return false;
  if (how == TVE_EXPAND) {
    it->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    it->state &= ~TVIS_EXPANDED;
    if (code & TVE_COLLAPSERESET) {
      it->state &= ~TVIS_EXPANDEDONCE;
    }
    // A caret inside moves up to the collapsed item.
    for (TREEITEM* p = s->caret ? s->caret->parent : nullptr; p; p = p->parent)
      if (p == it) {
        select_caret(h, s, it, TVC_UNKNOWN);
        break;
      }
  }
  int n = static_cast<int>(visible(s).size());
  // Closing an item can leave `top` past the end: with `top` at 30 and 10 rows left it becomes 9.
  // The inner max keeps the upper bound at 0 for an empty tree, as clamp needs bounds in order.
  s->top = std::clamp(s->top, 0, std::max(0, n - 1));
  redraw(h);
  if (tell) notify_tv(h, TVN_ITEMEXPANDEDA, how, nullptr, it);
  return true;
}

// Opens closed ancestors from the nearest outwards, then scrolls by the least amount. With 10
// whole rows and `top` at 0, row 12 sets `top` to 3, so that it becomes the last row. Scrolling
// alone does not invalidate the window.
void ensure_visible(HWND h, tv_state* s, TREEITEM* it) {
  for (TREEITEM* p = it->parent; p && p != &s->root; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) expand(h, s, p, TVE_EXPAND, false);
  int r = row_of(s, it);
  // An ancestor may have refused to open; the item then has no row and the view stays where it is.
  if (r < 0) return;
  // A window lower than one row still counts as one; with 0 the last line would scroll to the row
  // after the item.
  int n = std::max(1, rows_shown(h, s));
  if (r < s->top) s->top = r;
  if (r >= s->top + n) s->top = r - n + 1;
}

// Makes a node, links it under its parent and returns its address as the handle, or null when the
// parent handle is unknown. A null parent means the top level, and a null `hInsertAfter` appends.
HTREEITEM insert(HWND h, tv_state* s, const TVINSERTSTRUCT* in) {
  if (!in) return nullptr;
  TREEITEM* parent = (!in->hParent || in->hParent == TVI_ROOT) ? &s->root : item_of(s, in->hParent);
  if (!parent) return nullptr;
  auto it = std::make_unique<TREEITEM>();
  const TVITEM& t = in->item;
  if (t.mask & TVIF_TEXT) {
    if (t.pszText == LPSTR_TEXTCALLBACK) it->text_cb = true;
    else if (t.pszText) it->text = t.pszText;
  }
  if (t.mask & TVIF_IMAGE) it->image = t.iImage;
  if (t.mask & TVIF_SELECTEDIMAGE) it->sel_image = t.iSelectedImage;
  // A new item cannot claim the selection, which belongs to select_caret, nor pass as opened
  // before, which would silence its first expansion.
  if (t.mask & TVIF_STATE) it->state = t.state & t.stateMask & ~(TVIS_SELECTED | TVIS_EXPANDEDONCE);
  if (t.mask & TVIF_PARAM) it->param = t.lParam;
  if (t.mask & TVIF_CHILDREN) it->children = t.cChildren == I_CHILDRENCALLBACK ? -1 : (t.cChildren ? 1 : 0);
  it->parent = parent;
  auto& kids = parent->kids;
  size_t at = kids.size();
  HTREEITEM after = in->hInsertAfter;
  if (after == TVI_FIRST) {
    at = 0;
  } else if (after == TVI_SORT) {
    // Skips all siblings that sort before or equal to the new text, ignoring case, so equals keep
    // the order of insertion: "b" into "a", "B", "c" lands at 2. This relies on the siblings being
    // sorted already; callback items compare as empty text.
    at = 0;
    while (at < kids.size() && strcasecmp(kids[at]->text.c_str(), it->text.c_str()) <= 0) ++at;
  } else if (after && after != TVI_LAST) {
    auto f = std::find(kids.begin(), kids.end(), after);
    if (f != kids.end()) at = static_cast<size_t>(f - kids.begin()) + 1;  // an unknown sibling: last
  }
  // The bare pointer is kept because `it` is empty once ownership has moved into the map.
  TREEITEM* raw = it.get();
  kids.insert(kids.begin() + static_cast<long>(at), raw);
  s->items.emplace(raw, std::move(it));
  if (IsWindowVisible(h)) redraw(h);
  return raw;
}

// Deletes a subtree from the leaves up, so TVN_DELETEITEM reaches the parent while the item and
// its param still exist and the program can free what the param points to. The caret is not
// handled here; callers move or clear it first.
void delete_item(HWND h, tv_state* s, TREEITEM* it) {
  while (!it->kids.empty()) delete_item(h, s, it->kids.back());
  notify_tv(h, TVN_DELETEITEMA, 0, it, nullptr);
  auto& sib = it->parent->kids;
  // The item leaves its parent's list before it is destroyed, which also makes the loops over
  // `kids.back()` come to an end.
  sib.erase(std::remove(sib.begin(), sib.end(), it), sib.end());
  if (s->drop == it) s->drop = nullptr;
  if (s->editing == it && s->edit) {
    DestroyWindow(s->edit);
    s->edit = nullptr;
    s->editing = nullptr;
  }
  s->items.erase(it);
}

// Deletes one item with all below it, or the whole tree for null or TVI_ROOT. Clearing the whole
// tree drops the caret without a selection notification.
bool remove(HWND h, tv_state* s, HTREEITEM which) {
  if (!which || which == TVI_ROOT) {
    s->caret = nullptr;
    while (!s->root.kids.empty()) delete_item(h, s, s->root.kids.back());
    s->top = 0;
    redraw(h);
    return true;
  }
  TREEITEM* it = item_of(s, which);
  if (!it) return false;
  // A caret within goes to the next sibling, the previous one or the parent.
  bool caret_in = false;
  // The walk includes the caret itself, so deleting the caret item or any ancestor of it counts.
  for (TREEITEM* p = s->caret; p; p = p->parent) caret_in |= p == it;
  if (caret_in) {
    auto& sib = it->parent->kids;
    auto f = std::find(sib.begin(), sib.end(), it);
    // With siblings A, B, C: deleting B picks C, deleting C picks B. An only child picks its
    // parent, and an only top-level item leaves no caret.
    TREEITEM* next = (f + 1 != sib.end()) ? *(f + 1) : (f != sib.begin() ? *(f - 1) : (it->parent != &s->root ? it->parent : nullptr));
    TREEITEM* old = s->caret;
    s->caret = nullptr;  // the old caret is about to go
    if (next) {
      // The answer is ignored, since the old caret is going and cannot be kept.
      notify_tv(h, TVN_SELCHANGINGA, TVC_UNKNOWN, old, next);
      next->state |= TVIS_SELECTED;
      s->caret = next;
    }
    delete_item(h, s, it);
    // Sent after the deletion, when the old item no longer exists, so it is reported as null.
    if (next) notify_tv(h, TVN_SELCHANGEDA, TVC_UNKNOWN, nullptr, next);
  } else {
    delete_item(h, s, it);
  }
  int n = static_cast<int>(visible(s).size());
  s->top = std::clamp(s->top, 0, std::max(0, n - 1));
  redraw(h);
  return true;
}

// The codes in the first switch need no starting item and ignore `from`; the others return null
// for an unknown one. The hidden root is not handed out: the parent of a top-level item is null.
HTREEITEM next_item(HWND h, tv_state* s, UINT code, HTREEITEM from) {
  std::vector<TREEITEM*> v;
  switch (code) {
    case TVGN_ROOT: return s->root.kids.empty() ? nullptr : s->root.kids.front();
    case TVGN_CARET: return s->caret;
    case TVGN_DROPHILITE: return s->drop;
    case TVGN_FIRSTVISIBLE:
      v = visible(s);
      return s->top < static_cast<int>(v.size()) ? v[static_cast<size_t>(s->top)] : nullptr;
    // Means the last row of the expanded tree, which may lie below the window's lower edge.
    case TVGN_LASTVISIBLE:
      v = visible(s);
      return v.empty() ? nullptr : v.back();
  }
  TREEITEM* it = item_of(s, from);
  if (!it) return nullptr;
  switch (code) {
    case TVGN_PARENT: return it->parent == &s->root ? nullptr : it->parent;
    case TVGN_CHILD: return it->kids.empty() ? nullptr : it->kids.front();
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      auto& sib = it->parent->kids;
      auto f = std::find(sib.begin(), sib.end(), it);
      if (code == TVGN_NEXT) return f + 1 == sib.end() ? nullptr : *(f + 1);
      return f == sib.begin() ? nullptr : *(f - 1);
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      v = visible(s);
      auto f = std::find(v.begin(), v.end(), it);
      // An item inside a collapsed one has no visible neighbours.
      if (f == v.end()) return nullptr;
      if (code == TVGN_NEXTVISIBLE) return f + 1 == v.end() ? nullptr : *(f + 1);
      return f == v.begin() ? nullptr : *(f - 1);
    }
  }
  (void)h;
  return nullptr;
}

// Fills in `flags` and `hItem` for a client point. Outside the window the side flags may combine,
// such as left and above, and there is no item.
void hit_test(HWND h, tv_state* s, TVHITTESTINFO* ht) {
  RECT rc;
  GetClientRect(h, &rc);
  ht->hItem = nullptr;
  ht->flags = 0;
  POINT p = ht->pt;
  if (p.x < 0) ht->flags |= TVHT_TOLEFT;
  if (p.x >= rc.right) ht->flags |= TVHT_TORIGHT;
  if (p.y < 0) ht->flags |= TVHT_ABOVE;
  if (p.y >= rc.bottom) ht->flags |= TVHT_BELOW;
  if (ht->flags) return;
  // With `top` at 5 and rows of 16, y = 40 falls on row 5 + 2 = 7.
  int row = s->top + p.y / item_height(h, s);
  std::vector<TREEITEM*> v = visible(s);
  if (row >= static_cast<int>(v.size())) {
    ht->flags = TVHT_NOWHERE;
    return;
  }
  TREEITEM* it = v[static_cast<size_t>(row)];
  layout L = layout_of(h, s, it, row);
  ht->hItem = it;
  // The button is tested first because its column lies within the indent. The rest go left to
  // right, so each test needs just its right edge, and a part of no width can't match.
  if (L.button && p.x >= L.button_l && p.x < L.button_l + s->indent) ht->flags = TVHT_ONITEMBUTTON;
  else if (p.x < L.state_l) ht->flags = TVHT_ONITEMINDENT;
  else if (p.x < L.image_l) ht->flags = TVHT_ONITEMSTATEICON;
  else if (p.x < L.label_l) ht->flags = TVHT_ONITEMICON;
  else if (p.x < L.label_r) ht->flags = TVHT_ONITEMLABEL;
  else ht->flags = TVHT_ONITEMRIGHT;
}

COLORREF text_colour(tv_state* s) { return s->fg == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : s->fg; }
COLORREF back_colour(tv_state* s) { return s->bk == CLR_NONE ? GetSysColor(COLOR_WINDOW) : s->bk; }

// Draws the background, then each row from `top` until one starts below the window: lines, button,
// images, then the label. The parent can step in through NM_CUSTOMDRAW before and after the whole
// paint and, if it asks, around each item.
void paint(HWND h, tv_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  HBRUSH bg = CreateSolidBrush(back_colour(s));
  FillRect(dc, &rc, bg);
  DeleteObject(bg);
  HGDIOBJ old_font = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  NMTVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = rc;
  // This answer decides whether items are announced and whether a final CDDS_POSTPAINT is sent.
  LRESULT want = notify(h, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  int ih = item_height(h, s);
  std::vector<TREEITEM*> v = visible(s);
  DWORD st = style_of(h);
  HPEN dots = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNSHADOW));
  for (int row = s->top; row < static_cast<int>(v.size()); ++row) {
    TREEITEM* it = v[static_cast<size_t>(row)];
    layout L = layout_of(h, s, it, row);
    if (L.y >= rc.bottom) break;
    shown d = display_of(h, it);
    bool sel = d.state & TVIS_SELECTED;
    // A selection without the focus is drawn only under TVS_SHOWSELALWAYS, and then in button
    // colours rather than highlight colours.
    bool lit = sel && (s->focus || (st & TVS_SHOWSELALWAYS));
    int mid = L.y + ih / 2;
    if ((st & TVS_HASLINES) && L.button_l >= 0) {
      // Lines: from the parent's column down to this row, and across.
      HGDIOBJ op = SelectObject(dc, dots);
      int cx = L.button_l + s->indent / 2;
      // For the last sibling the vertical line stops at the middle of the row and forms a corner;
      // for others it runs on to the next row.
      bool last = it->parent->kids.back() == it;
      MoveToEx(dc, cx, L.y, nullptr);
      LineTo(dc, cx, last ? mid : L.y + ih);
      MoveToEx(dc, cx, mid, nullptr);
      LineTo(dc, L.state_l, mid);
      // The ancestors' columns that go on below.
      for (TREEITEM* a = it->parent; a && a->parent; a = a->parent) {
        // An ancestor that is the last of its siblings has nothing further down to connect to, so
        // its column stays empty.
        if (a->parent->kids.back() == a) continue;
        // The same middle of the button column that layout_of leads to: indent 19 with root lines
        // puts a top-level ancestor's line at 19 - 19 + 9 = 9. Without root lines it is -10, and
        // the line is skipped.
        int ax = (depth(a) + (root_lines(h) ? 1 : 0)) * s->indent - s->indent + s->indent / 2;
        if (ax < 0) continue;
        MoveToEx(dc, ax, L.y, nullptr);
        LineTo(dc, ax, L.y + ih);
      }
      SelectObject(dc, op);
    }
    if (L.button) {
      int cx = L.button_l + s->indent / 2;
      // A 9 by 9 box around the middle, as the right and bottom edges of a RECT are exclusive.
      // LineTo also leaves out its end point, so each stroke inside is 5 pixels long and centred.
      RECT b{cx - 4, mid - 4, cx + 5, mid + 5};
      FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));
      FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ op = SelectObject(dc, pen);
      MoveToEx(dc, cx - 2, mid, nullptr);
      LineTo(dc, cx + 3, mid);
      // The second stroke turns the minus into a plus for a closed item.
      if (!(it->state & TVIS_EXPANDED)) {
        MoveToEx(dc, cx, mid - 2, nullptr);
        LineTo(dc, cx, mid + 3);
      }
      // The pen has to be out of the DC before it is deleted.
      SelectObject(dc, op);
      DeleteObject(pen);
    }
    int cx = 0, cy = 0;
    UINT si = (it->state & TVIS_STATEIMAGEMASK) >> 12;
    if (s->state_list && si && ImageList_GetIconSize(s->state_list, &cx, &cy))
      ImageList_Draw(s->state_list, static_cast<int>(si), dc, L.state_l, L.y + (ih - cy) / 2, ILD_NORMAL);
    if (s->normal && ImageList_GetIconSize(s->normal, &cx, &cy)) {
      int img = sel ? d.sel_image : d.image;
      if (img >= 0) ImageList_Draw(s->normal, img, dc, L.image_l, L.y + (ih - cy) / 2, ILD_TRANSPARENT);
    }
    COLORREF fg = lit ? GetSysColor(s->focus ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT) : text_colour(s);
    COLORREF bk = lit ? GetSysColor(s->focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : back_colour(s);
    RECT label{L.label_l, L.y, L.label_r, L.y + ih};
    LRESULT item_want = CDRF_DODEFAULT;
    if (want & CDRF_NOTIFYITEMDRAW) {
      NMTVCUSTOMDRAW ic{};
      ic.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      ic.nmcd.hdc = dc;
      ic.nmcd.rc = (st & TVS_FULLROWSELECT) ? RECT{0, L.y, rc.right, L.y + ih} : label;
      ic.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(it);
      ic.nmcd.uItemState = (sel ? CDIS_SELECTED : 0u) | (sel && s->focus ? CDIS_FOCUS : 0u);
      ic.nmcd.lItemlParam = it->param;
      ic.clrText = fg;
      ic.clrTextBk = bk;
      ic.iLevel = depth(it);
      item_want = notify(h, &ic.nmcd.hdr, NM_CUSTOMDRAW);
      // Skips the label, its background, the focus frame and the item's post-paint call; lines,
      // button and images are already drawn by now.
      if (item_want & CDRF_SKIPDEFAULT) continue;
      // The handler may have changed the colours in the structure, so they are taken back from it.
      fg = ic.clrText;
      bk = ic.clrTextBk;
    }
    // The whole window already has the normal background, so a fill is needed only for another
    // colour.
    if (bk != back_colour(s)) {
      HBRUSH b = CreateSolidBrush(bk);
      RECT fill = (st & TVS_FULLROWSELECT) ? RECT{0, L.y, rc.right, L.y + ih} : label;
      FillRect(dc, &fill, b);
      DeleteObject(b);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, fg);
    RECT tr{label.left + 2, label.top, label.right, label.bottom};
    DrawText(dc, d.text.c_str(), -1, &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (sel && s->focus) DrawFocusRect(dc, &label);
    if (item_want & CDRF_NOTIFYPOSTPAINT) {
      NMTVCUSTOMDRAW pc{};
      pc.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
      pc.nmcd.hdc = dc;
      pc.nmcd.rc = label;
      pc.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(it);
      pc.nmcd.lItemlParam = it->param;
      pc.iLevel = depth(it);
      notify(h, &pc.nmcd.hdr, NM_CUSTOMDRAW);
    }
  }
  DeleteObject(dots);
  // The font belongs to the program or the system, so it is put back and not deleted.
  SelectObject(dc, old_font);
  if (want & CDRF_NOTIFYPOSTPAINT) {
    NMTVCUSTOMDRAW pc{};
    pc.nmcd.dwDrawStage = CDDS_POSTPAINT;
    pc.nmcd.hdc = dc;
    pc.nmcd.rc = rc;
    notify(h, &pc.nmcd.hdr, NM_CUSTOMDRAW);
  }
  EndPaint(h, &ps);
}

// Label editing: an edit over the label; Enter keeps, Escape drops.
WNDPROC edit_proc = nullptr;
void end_edit(HWND h, tv_state* s, bool cancel);

// Stands in front of the edit's own procedure. It acts only while the tree still names this window
// as its edit; once end_edit has cleared that, later messages, including those of destruction,
// pass straight through.
LRESULT label_edit_sub(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = GetParent(e);
  tv_state* s = state_of(h);
  if (s && s->edit == e) {
    // Keeps a dialog from taking Enter and Escape for its default and cancel buttons.
    if (msg == WM_GETDLGCODE) return CallWindowProc(edit_proc, e, msg, wp, lp) | DLGC_WANTALLKEYS;
    if (msg == WM_KEYDOWN && (wp == static_cast<WPARAM>(VK_RETURN) || wp == static_cast<WPARAM>(VK_ESCAPE))) {
      end_edit(h, s, wp == static_cast<WPARAM>(VK_ESCAPE));
      return 0;
    }
    // The same two keys can also arrive as characters, which the edit should not see.
    if (msg == WM_CHAR && (wp == '\r' || wp == 27)) return 0;
    if (msg == WM_KILLFOCUS) {
      // The edit handles the loss of focus first, because end_edit destroys it. The state is then
      // fetched anew, as that call may have changed it. Leaving the edit counts as keeping the
      // text.
      LRESULT r = CallWindowProc(edit_proc, e, msg, wp, lp);
      if (state_of(h) && state_of(h)->edit == e) end_edit(h, s, false);
      return r;
    }
  }
  return CallWindowProc(edit_proc, e, msg, wp, lp);
}

// Ends a running edit, brings the item into view and makes it the caret before asking the parent;
// a refused caret change or a non-zero answer to TVN_BEGINLABELEDIT means no edit.
HWND begin_edit(HWND h, tv_state* s, TREEITEM* it) {
  if (!it) return nullptr;
  if (s->edit) end_edit(h, s, false);
  ensure_visible(h, s, it);
  if (!select_caret(h, s, it, TVC_UNKNOWN)) return nullptr;
  NMTVDISPINFO di{};
  di.item = brief(it);
  di.item.mask |= TVIF_TEXT;
  std::string t = display_of(h, it).text;
  di.item.pszText = t.data();
  if (notify(h, &di.hdr, TVN_BEGINLABELEDITA)) return nullptr;
  if (!IsWindow(h) || !item_of(s, it)) return nullptr;
  // The row is worked out after the notification, since the handler may have changed the tree.
  int r = row_of(s, it);
  layout L = layout_of(h, s, it, r);
  RECT rc;
  GetClientRect(h, &rc);
  int ih = item_height(h, s);
  HWND e = CreateWindowEx(0, "Edit", t.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, L.label_l, L.y,
                          std::max(40, static_cast<int>(rc.right) - L.label_l), ih, h, nullptr, nullptr, nullptr);
  if (!e) return nullptr;
  // Has to be read before the next line replaces it; otherwise label_edit_sub would end up calling
  // itself.
  if (!edit_proc) edit_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(e, GWLP_WNDPROC));
  SetWindowLongPtr(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(label_edit_sub));
  SendMessage(e, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
  SendMessage(e, EM_SETSEL, 0, -1);
  // Set before the focus moves, so that label_edit_sub treats a loss of focus right away as the
  // end of this edit.
  s->edit = e;
  s->editing = it;
  SetFocus(e);
  return e;
}

// Closes the label edit and offers its text to the parent; null text tells of a cancel. Calling it
// with no edit open does nothing.
void end_edit(HWND h, tv_state* s, bool cancel) {
  HWND e = s->edit;
  TREEITEM* it = s->editing;
  if (!e) return;
  // Cleared before anything is sent: SetFocus and DestroyWindow below make the edit lose the
  // focus, and label_edit_sub would otherwise come back here a second time.
  s->edit = nullptr;
  s->editing = nullptr;
  char buf[260] = {};
  GetWindowText(e, buf, sizeof buf);
  if (it && item_of(s, it)) {
    NMTVDISPINFO di{};
    di.item = brief(it);
    di.item.mask |= TVIF_TEXT;
    di.item.pszText = cancel ? nullptr : buf;
    di.item.cchTextMax = sizeof buf;
    // A non-zero answer keeps the new text (a callback item keeps its own).
    if (notify(h, &di.hdr, TVN_ENDLABELEDITA) && !cancel && item_of(s, it) && !it->text_cb) it->text = buf;
  }
  // Done only if the edit still has the focus, so a window the user has just moved to keeps it.
  if (GetFocus() == e) SetFocus(h);
  DestroyWindow(e);
  redraw(h);
}

// Reorders the links and leaves the nodes in place, so handles stay valid. With a callback the
// program compares the two params; otherwise texts are compared without case, callback items as
// empty. Equal items keep their order.
void sort_kids(TREEITEM* p, bool recurse, const TVSORTCB* cb) {
  std::stable_sort(p->kids.begin(), p->kids.end(), [&](TREEITEM* a, TREEITEM* b) {
    if (cb) return cb->lpfnCompare(a->param, b->param, cb->lParam) < 0;
    return strcasecmp(a->text.c_str(), b->text.c_str()) < 0;
  });
  if (recurse)
    for (TREEITEM* k : p->kids) sort_kids(k, true, cb);
}

// Tells the parent of the key first, then acts on it whatever the answer. The rows are listed
// afterwards, since the handler may have changed the tree.
void key(HWND h, tv_state* s, int vk) {
  NMTVKEYDOWN kd{};
  kd.wVKey = static_cast<WORD>(vk);
  notify(h, &kd.hdr, TVN_KEYDOWN);
  if (!IsWindow(h)) return;
  std::vector<TREEITEM*> v = visible(s);
  if (v.empty()) return;
  int r = s->caret ? row_of(s, s->caret) : -1;
  // Clamps the target, so moving past either end stops at the first or last row. Without a caret
  // `r` is -1, and Down lands on row 0.
  auto go = [&](int row) {
    row = std::clamp(row, 0, static_cast<int>(v.size()) - 1);
    select_caret(h, s, v[static_cast<size_t>(row)], TVC_BYKEYBOARD);
  };
  int page = std::max(1, rows_shown(h, s));
  switch (vk) {
    case VK_UP: go(r < 0 ? 0 : r - 1); break;
    case VK_DOWN: go(r + 1); break;
    case VK_HOME: go(0); break;
    case VK_END: go(static_cast<int>(v.size()) - 1); break;
    // Pages overlap by one row: with 10 whole rows shown, Page Down from row 3 goes to row 12.
    case VK_PRIOR: go(r - page + 1); break;
    case VK_NEXT: go(r + page - 1); break;
    // Left closes an open item first and moves to the parent on the next press; Right opens first
    // and then steps to the first child.
    case VK_LEFT:
      if (!s->caret) break;
      if (s->caret->state & TVIS_EXPANDED) expand(h, s, s->caret, TVE_COLLAPSE, true);
      else if (s->caret->parent != &s->root) select_caret(h, s, s->caret->parent, TVC_BYKEYBOARD);
      break;
    case VK_RIGHT:
      if (!s->caret) break;
      if (!(s->caret->state & TVIS_EXPANDED)) expand(h, s, s->caret, TVE_EXPAND, true);
      else if (!s->caret->kids.empty()) select_caret(h, s, s->caret->kids.front(), TVC_BYKEYBOARD);
      break;
    case VK_ADD:
      if (s->caret) expand(h, s, s->caret, TVE_EXPAND, true);
      break;
    case VK_SUBTRACT:
      if (s->caret) expand(h, s, s->caret, TVE_COLLAPSE, true);
      break;
    case VK_RETURN: {
      NMHDR n{};
      notify(h, &n, NM_RETURN);
      break;
    }
  }
}

// Handles the window's messages. State exists from WM_NCCREATE to WM_NCDESTROY, and messages
// outside that span get the default handling.
LRESULT tree_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    detail::states_of<tv_state>().put(h, std::make_unique<tv_state>());
    return DefWindowProc(h, msg, wp, lp);
  }
  tv_state* s = state_of(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      if (s->edit) {
        DestroyWindow(s->edit);
        s->edit = nullptr;
      }
      // Items go here rather than with the state in WM_NCDESTROY, so that each still gets its
      // TVN_DELETEITEM. The caret is cleared first because delete_item leaves it alone.
      s->caret = nullptr;
      while (!s->root.kids.empty()) delete_item(h, s, s->root.kids.back());
      return 0;
    case WM_NCDESTROY: {
      detail::states_of<tv_state>().drop(h);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case TVM_INSERTITEM:
      return reinterpret_cast<LRESULT>(insert(h, s, reinterpret_cast<const TVINSERTSTRUCT*>(lp)));
    case TVM_DELETEITEM:
      return remove(h, s, reinterpret_cast<HTREEITEM>(lp)) ? TRUE : FALSE;
    case TVM_EXPAND: {
      TREEITEM* it = item_of(s, reinterpret_cast<HTREEITEM>(lp));
      return it && expand(h, s, it, static_cast<UINT>(wp), false) ? TRUE : FALSE;
    }
    case TVM_GETITEMRECT: {
      RECT* r = reinterpret_cast<RECT*>(lp);
      if (!r) return FALSE;
      // The caller passes the handle in the first bytes of the rectangle that receives the answer,
      // so it has to be read before the result is written.
      TREEITEM* it = item_of(s, *reinterpret_cast<HTREEITEM*>(lp));
      int row = it ? row_of(s, it) : -1;
      // An item under a collapsed one has no rectangle. One that is merely scrolled away does,
      // with coordinates outside the window.
      if (row < 0) return FALSE;
      layout L = layout_of(h, s, it, row);
      RECT rc;
      GetClientRect(h, &rc);
      int ih = item_height(h, s);
      *r = wp ? RECT{L.label_l, L.y, L.label_r, L.y + ih} : RECT{0, L.y, rc.right, L.y + ih};
      return TRUE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case TVM_GETINDENT:
      return s->indent;
    case TVM_SETINDENT:
      s->indent = std::max(1, static_cast<int>(wp));
      redraw(h);
      return 0;
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wp == TVSIL_STATE ? s->state_list : s->normal);
    case TVM_SETIMAGELIST: {
      HIMAGELIST* slot = wp == TVSIL_STATE ? &s->state_list : wp == TVSIL_NORMAL ? &s->normal : nullptr;
      if (!slot) return 0;
      HIMAGELIST old = *slot;
      *slot = reinterpret_cast<HIMAGELIST>(lp);
      redraw(h);
      // The previous list goes back to the caller; the tree does not destroy image lists.
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
      return reinterpret_cast<LRESULT>(next_item(h, s, static_cast<UINT>(wp), reinterpret_cast<HTREEITEM>(lp)));
    case TVM_SELECTITEM: {
      HTREEITEM target = reinterpret_cast<HTREEITEM>(lp);
      TREEITEM* it = item_of(s, target);
      // Null is a valid target that clears the caret or the drop highlight; an unknown handle
      // fails.
      if (target && !it) return FALSE;
      switch (wp & 0xFF) {
        case TVGN_CARET: return select_caret(h, s, it, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE:
          s->drop = it;
          redraw(h);
          return TRUE;
        case TVGN_FIRSTVISIBLE: {
          if (!it) return FALSE;
          ensure_visible(h, s, it);
          // Puts the item on the first row, where ensure_visible alone would scroll just far
          // enough. The max covers an item that stayed hidden, whose row is -1.
          s->top = std::max(0, row_of(s, it));
          redraw(h);
          return TRUE;
        }
      }
      return FALSE;
    }
    case TVM_GETITEM: {
      auto* t = reinterpret_cast<TVITEM*>(lp);
      TREEITEM* it = t ? item_of(s, t->hItem) : nullptr;
      if (!it) return FALSE;
      if (t->mask & TVIF_TEXT) {
        if (it->text_cb) {
          // Gives back the callback marker itself; the parent is not asked for the text here.
          t->pszText = LPSTR_TEXTCALLBACK;
        } else if (t->pszText && t->cchTextMax > 0) {
          // One place is kept for the terminator: "folder" into a buffer of 5 gives "fold".
          size_t n = std::min(it->text.size(), static_cast<size_t>(t->cchTextMax) - 1);
          memcpy(t->pszText, it->text.data(), n);
          t->pszText[n] = 0;
        }
      }
      if (t->mask & TVIF_IMAGE) t->iImage = it->image;
      if (t->mask & TVIF_SELECTEDIMAGE) t->iSelectedImage = it->sel_image;
      if (t->mask & TVIF_STATE) t->state = it->state & t->stateMask;
      if (t->mask & TVIF_PARAM) t->lParam = it->param;
      if (t->mask & TVIF_CHILDREN)
        t->cChildren = it->children == -2 ? (it->kids.empty() ? 0 : 1) : it->children == -1 ? I_CHILDRENCALLBACK : it->children;
      return TRUE;
    }
    case TVM_SETITEM: {
      auto* t = reinterpret_cast<const TVITEM*>(lp);
      TREEITEM* it = t ? item_of(s, t->hItem) : nullptr;
      if (!it) return FALSE;
      if (t->mask & TVIF_TEXT) {
        // Real text ends the callback, and null text with TVIF_TEXT set empties the label.
        it->text_cb = t->pszText == LPSTR_TEXTCALLBACK;
        it->text = (!it->text_cb && t->pszText) ? t->pszText : "";
      }
      if (t->mask & TVIF_IMAGE) it->image = t->iImage;
      if (t->mask & TVIF_SELECTEDIMAGE) it->sel_image = t->iSelectedImage;
      if (t->mask & TVIF_STATE) {
        // The caret and the expansion keep to their own messages.
        UINT m = t->stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED);
        it->state = (it->state & ~m) | (t->state & m);
      }
      if (t->mask & TVIF_PARAM) it->param = t->lParam;
      if (t->mask & TVIF_CHILDREN) it->children = t->cChildren == I_CHILDRENCALLBACK ? -1 : (t->cChildren ? 1 : 0);
      redraw(h);
      return TRUE;
    }
    case TVM_EDITLABEL:
      if (!(style_of(h) & TVS_EDITLABELS)) return 0;
      return reinterpret_cast<LRESULT>(begin_edit(h, s, item_of(s, reinterpret_cast<HTREEITEM>(lp))));
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(s->edit);
    case TVM_ENDEDITLABELNOW:
      if (!s->edit) return FALSE;
      end_edit(h, s, wp != 0);
      return TRUE;
    case TVM_GETVISIBLECOUNT:
      return rows_shown(h, s);
    case TVM_HITTEST: {
      auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
      if (!ht) return 0;
      hit_test(h, s, ht);
      return reinterpret_cast<LRESULT>(ht->hItem);
    }
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB: {
      const TVSORTCB* cb = msg == TVM_SORTCHILDRENCB ? reinterpret_cast<const TVSORTCB*>(lp) : nullptr;
      // Sorting by callback needs a compare function, so without one the order is left alone.
      if (msg == TVM_SORTCHILDRENCB && (!cb || !cb->lpfnCompare)) return FALSE;
      HTREEITEM p = cb ? cb->hParent : reinterpret_cast<HTREEITEM>(lp);
      TREEITEM* it = (!p || p == TVI_ROOT) ? &s->root : item_of(s, p);
      if (!it) return FALSE;
      sort_kids(it, wp != 0, cb);
      redraw(h);
      return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
      TREEITEM* it = item_of(s, reinterpret_cast<HTREEITEM>(lp));
      if (!it) return FALSE;
      ensure_visible(h, s, it);
      redraw(h);
      return TRUE;
    }
    case TVM_SETITEMHEIGHT: {
      // Taken before the change, as the message returns the previous height.
      int old = item_height(h, s);
      // The cast to short turns a low word of 0xFFFF into -1, which brings back the automatic
      // height. A height of 0 becomes 1.
      int v = static_cast<int>(static_cast<short>(LOWORD(wp)));
      s->item_h = v == -1 ? 0 : std::max(1, v);
      redraw(h);
      return old;
    }
    case TVM_GETITEMHEIGHT:
      return item_height(h, s);
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR: {
      COLORREF& slot = msg == TVM_SETBKCOLOR ? s->bk : s->fg;
      COLORREF old = slot;
      // -1 goes back to the system colour, and the getters report that state as -1 too.
      slot = static_cast<COLORREF>(lp) == static_cast<COLORREF>(-1) ? CLR_NONE : static_cast<COLORREF>(lp);
      redraw(h);
      return old == CLR_NONE ? -1 : static_cast<LRESULT>(old);
    }
    case TVM_GETBKCOLOR:
      return s->bk == CLR_NONE ? -1 : static_cast<LRESULT>(s->bk);
    case TVM_GETTEXTCOLOR:
      return s->fg == CLR_NONE ? -1 : static_cast<LRESULT>(s->fg);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      // Taking the focus ends an open label edit through its WM_KILLFOCUS, before the click is
      // looked up.
      if (GetFocus() != h) SetFocus(h);
      TVHITTESTINFO ht{{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, 0, nullptr};
      hit_test(h, s, &ht);
      NMHDR n{};
      // A right click is reported but does not move the caret.
      if (msg == WM_RBUTTONDOWN) {
        notify(h, &n, NM_RCLICK);
        return 0;
      }
      if (msg == WM_LBUTTONDBLCLK) {
        // A non-zero answer from the parent stops the double click from opening or closing the
        // item.
        if (!notify(h, &n, NM_DBLCLK) && ht.hItem && (ht.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) && IsWindow(h))
          expand(h, s, ht.hItem, TVE_TOGGLE, true);
        return 0;
      }
      if (ht.hItem && (ht.flags & TVHT_ONITEMBUTTON)) {
        // On the button the item opens or closes first and NM_CLICK follows; the caret is not
        // moved to the clicked item unless it was inside the part being closed.
        expand(h, s, ht.hItem, TVE_TOGGLE, true);
        if (IsWindow(h)) notify(h, &n, NM_CLICK);
        return 0;
      }
      // The click is told first; the caret moves after.
      if (notify(h, &n, NM_CLICK) || !IsWindow(h)) return 0;
      // With TVS_FULLROWSELECT the indent and the space right of the label select too.
      bool on = ht.flags & (TVHT_ONITEM | ((style_of(h) & TVS_FULLROWSELECT) ? TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT : 0u));
      if (ht.hItem && on) select_caret(h, s, ht.hItem, TVC_BYMOUSE);
      return 0;
    }
    case WM_KEYDOWN:
      key(h, s, static_cast<int>(wp));
      return 0;
    case WM_CHAR: {
      // A letter moves the caret to the next shown item starting with it.
      char c = static_cast<char>(wp & 0xFF);
      // Leaves out space and control characters such as Enter, which are not searched for.
      if (static_cast<unsigned char>(c) <= ' ') return 0;
      std::vector<TREEITEM*> v = visible(s);
      int n = static_cast<int>(v.size());
      int r = s->caret ? row_of(s, s->caret) : -1;
      for (int k = 1; k <= n; ++k) {
        // Starts after the caret and wraps: with 5 rows and the caret on 3, the order is 4, 0, 1,
        // 2, 3. Without a caret `r` is -1 and the search starts at row 0. An empty tree does not
        // enter the loop, so there is no division by zero.
        TREEITEM* it = v[static_cast<size_t>((r + k + n) % n)];
        // Uses the text as shown, so callback items can be found as well.
        const shown d = display_of(h, it);
        if (!d.text.empty() && tolower(static_cast<unsigned char>(d.text[0])) == tolower(static_cast<unsigned char>(c))) {
          select_caret(h, s, it, TVC_BYKEYBOARD);
          break;
        }
      }
      return 0;
    }
    case WM_SETFOCUS: {
      s->focus = true;
      redraw(h);
      NMHDR n{};
      notify(h, &n, NM_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      s->focus = false;
      redraw(h);
      NMHDR n{};
      notify(h, &n, NM_KILLFOCUS);
      return 0;
    }
    case WM_SETFONT:
      // The font stays the program's; the tree uses it but does not delete it.
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) redraw(h);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_treeview_class() {
  // CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK, on which opening by double click
  // depends.
  register_control(WC_TREEVIEW, tree_proc, CS_DBLCLKS);
}

}  // namespace w32
