// Menus: items, states, the menu bar of a window, and TrackPopupMenu's
// modal loop (keys, mouse, mnemonics, or the modal driver of the tests).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// One menu entry. An entry with a non-null sub opens a popup, and lookups by command pass over it
// and search inside the submenu instead.
struct item {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  // Caller data. AppendMenu stores its text pointer here for an owner-drawn item, and it is handed
  // back in WM_MEASUREITEM and WM_DRAWITEM.
  ULONG_PTR data = 0;
  std::string text;
  RECT rc{};  // within the popup's client area while it is shown
};

struct menu {
  bool popup = false;
  std::vector<item> items;
};

struct menu_tables {
  std::unordered_map<uintptr_t, std::unique_ptr<menu>> menus;
  // Handles are plain numbers that only go up, by 4 each time: the first menu is 0x50000000, the
  // second 0x50000004. A destroyed menu's number is not handed out again, so an old handle simply
  // isn't found.
  uintptr_t next = 0x50000000;
};

// Built on first use and never deleted, so the table still exists while static objects are
// destroyed at exit.
menu_tables& MT() {
  static auto* t = new menu_tables;
  return *t;
}

// Takes no lock itself. The pointer stays good only while the caller holds detail::lock(), because
// DestroyMenu erases the menu under that lock. Null or unknown handles give nullptr.
menu* menu_of(HMENU h) {
  auto it = MT().menus.find(reinterpret_cast<uintptr_t>(h));
  return it == MT().menus.end() ? nullptr : it->second.get();
}

HMENU make(bool popup) {
  detail::guard g(detail::lock());
  auto m = std::make_unique<menu>();
  m->popup = popup;
  uintptr_t v = MT().next;
  MT().next += 4;
  MT().menus.emplace(v, std::move(m));
  return reinterpret_cast<HMENU>(v);
}

// The item by command (searching submenus too) or by position.
item* find_item(HMENU h, UINT key, bool by_pos, HMENU* owner_menu = nullptr) {
  menu* m = menu_of(h);
  if (!m) return nullptr;
  if (by_pos) {
    // key is unsigned, so this one test also turns away a position of -1 that was cast to UINT.
    if (key >= m->items.size()) return nullptr;
    if (owner_menu) *owner_menu = h;
    return &m->items[key];
  }
  for (item& it : m->items) {
    if (!it.sub && it.id == key && !(it.type & MFT_SEPARATOR)) {
      if (owner_menu) *owner_menu = h;
      return &it;
    }
    if (it.sub)
      if (item* deeper = find_item(it.sub, key, false, owner_menu)) return deeper;
  }
  return nullptr;
}

// Tests whether an item can be highlighted or chosen. An item with a submenu passes, so it can be
// highlighted, but choose() turns it away.
bool selectable(const item& it) { return !(it.type & MFT_SEPARATOR) && !(it.state & MFS_GRAYED); }

}  // namespace

HMENU CreateMenu() { return make(false); }
HMENU CreatePopupMenu() { return make(true); }

BOOL IsMenu(HMENU h) {
  detail::guard g(detail::lock());
  return menu_of(h) != nullptr;
}

// Destroys the whole tree. The handles of the submenus are collected under the lock and the
// recursion runs after it is released.
BOOL DestroyMenu(HMENU h) {
  std::vector<HMENU> subs;
  {
    detail::guard g(detail::lock());
    menu* m = menu_of(h);
    if (!m) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    for (item& it : m->items)
      if (it.sub) subs.push_back(it.sub);
    // The menu leaves the table before its submenus are visited, so a menu that is reached again
    // through its own tree is no longer found and the recursion ends.
    MT().menus.erase(reinterpret_cast<uintptr_t>(h));
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

// The new item is filled in completely before the vector is touched, so a failing call leaves the
// menu as it was.
BOOL InsertMenuItem(HMENU h, UINT at, BOOL by_pos, const MENUITEMINFO* mii) {
  if (!mii || mii->cbSize != sizeof(MENUITEMINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  detail::guard g(detail::lock());
  menu* m = menu_of(h);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  item it;
  // This has to come before the text is read: whether dwTypeData is a string under MIIM_TYPE
  // depends on the type set here. For separators and owner-drawn items it is not read as one.
  if (mii->fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = mii->fType;
  if (mii->fMask & MIIM_STATE) it.state = mii->fState;
  if (mii->fMask & MIIM_ID) it.id = mii->wID;
  if (mii->fMask & MIIM_SUBMENU) {
    if (mii->hSubMenu && !menu_of(mii->hSubMenu)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    it.sub = mii->hSubMenu;
  }
  if (mii->fMask & MIIM_DATA) it.data = mii->dwItemData;
  if (((mii->fMask & MIIM_STRING) || ((mii->fMask & MIIM_TYPE) && !(it.type & (MFT_SEPARATOR | MFT_OWNERDRAW)))) &&
      mii->dwTypeData)
    it.text = mii->dwTypeData;
  // The default is the end of the list. By command, it remains so if no item has the id; with
  // duplicates the loop runs on and the last match decides.
  size_t pos = m->items.size();
  if (by_pos) {
    // Positions past the end are clamped, so 0xFFFFFFFF on a menu of 3 items inserts at 3, the
    // end. AppendMenu relies on this.
    pos = std::min<size_t>(at, m->items.size());
  } else {
    for (size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].id == at) pos = i;
  }
  m->items.insert(m->items.begin() + static_cast<long>(pos), it);
  return TRUE;
}

// Translates the older flag style into a MENUITEMINFO and lets InsertMenuItem do the checking and
// the work.
BOOL AppendMenu(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
  MENUITEMINFO mii{};
  mii.cbSize = sizeof mii;
  mii.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
  mii.fType = flags & (MF_SEPARATOR | MF_OWNERDRAW);
  mii.fState = (flags & (MF_GRAYED | MF_DISABLED)) | (flags & MF_CHECKED ? MFS_CHECKED : 0);
  if (flags & MF_POPUP) {
    mii.fMask |= MIIM_SUBMENU;
    // With MF_POPUP the id argument carries the submenu's handle. MIIM_ID is still in the mask, so
    // the item's own id becomes 0.
    mii.hSubMenu = reinterpret_cast<HMENU>(id);
  } else {
    mii.wID = static_cast<UINT>(id);
  }
  if (flags & MF_OWNERDRAW) {
    mii.fMask |= MIIM_DATA;
    // For an owner-drawn item the text argument is an opaque value for the owner; it is kept as a
    // pointer and not read as a string.
    mii.dwItemData = reinterpret_cast<ULONG_PTR>(text);
  } else if (!(flags & MF_SEPARATOR) && text) {
    mii.fMask |= MIIM_STRING;
    mii.dwTypeData = const_cast<LPSTR>(text);
  }
  return InsertMenuItem(h, 0xFFFFFFFF, TRUE, &mii);
}

// Fills in only the fields that fMask asks for. cch goes in as the buffer size and comes out as
// the full length of the text, without the terminator.
BOOL GetMenuItemInfo(HMENU h, UINT key, BOOL by_pos, MENUITEMINFO* mii) {
  if (!mii || mii->cbSize != sizeof(MENUITEMINFO)) return FALSE;
  detail::guard g(detail::lock());
  item* it = find_item(h, key, by_pos);
  if (!it) return FALSE;
  if (mii->fMask & (MIIM_FTYPE | MIIM_TYPE)) mii->fType = it->type;
  if (mii->fMask & MIIM_STATE) mii->fState = it->state;
  if (mii->fMask & MIIM_ID) mii->wID = it->id;
  if (mii->fMask & MIIM_SUBMENU) mii->hSubMenu = it->sub;
  if (mii->fMask & MIIM_DATA) mii->dwItemData = it->data;
  if (mii->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (mii->dwTypeData && mii->cch > 0) {
      // One byte is kept for the terminator. With cch 4 and the text "Save", n is 3, the buffer
      // gets "Sav" and cch is then set to 4, which tells the caller the text was cut.
      size_t n = std::min<size_t>(it->text.size(), mii->cch - 1);
      memcpy(mii->dwTypeData, it->text.data(), n);
      mii->dwTypeData[n] = 0;
    }
    mii->cch = static_cast<UINT>(it->text.size());
  }
  return TRUE;
}

BOOL SetMenuItemInfo(HMENU h, UINT key, BOOL by_pos, const MENUITEMINFO* mii) {
  if (!mii || mii->cbSize != sizeof(MENUITEMINFO)) return FALSE;
  detail::guard g(detail::lock());
  item* it = find_item(h, key, by_pos);
  if (!it) return FALSE;
  if (mii->fMask & (MIIM_FTYPE | MIIM_TYPE)) it->type = mii->fType;
  if (mii->fMask & MIIM_STATE) it->state = mii->fState;
  if (mii->fMask & MIIM_ID) it->id = mii->wID;
  if (mii->fMask & MIIM_SUBMENU) it->sub = mii->hSubMenu;
  if (mii->fMask & MIIM_DATA) it->data = mii->dwItemData;
  if ((mii->fMask & (MIIM_STRING | MIIM_TYPE)) && mii->dwTypeData) it->text = mii->dwTypeData;
  return TRUE;
}

// Takes the item out but leaves its submenu alive, so the caller can still use or destroy it.
// DeleteMenu is the variant that destroys it too.
BOOL RemoveMenu(HMENU h, UINT key, UINT flags) {
  detail::guard g(detail::lock());
  HMENU owner = nullptr;
  item* it = find_item(h, key, flags & MF_BYPOSITION, &owner);
  if (!it) return FALSE;
  menu* m = menu_of(owner);
  // The item must be erased from the menu that holds it, which for a search by command may be a
  // submenu of h. The pointer difference gives its index in that vector.
  m->items.erase(m->items.begin() + (it - m->items.data()));
  return TRUE;
}

// Notes the submenu first, because the item that names it is gone after RemoveMenu. Each step
// takes the lock for itself, and DestroyMenu runs last, when no item of this menu refers to the
// submenu any more.
BOOL DeleteMenu(HMENU h, UINT key, UINT flags) {
  HMENU sub = nullptr;
  {
    detail::guard g(detail::lock());
    item* it = find_item(h, key, flags & MF_BYPOSITION);
    if (!it) return FALSE;
    sub = it->sub;
  }
  if (!RemoveMenu(h, key, flags)) return FALSE;
  if (sub) DestroyMenu(sub);
  return TRUE;
}

// Returns the previous grayed and disabled bits, or -1 if there is no such item. MF_ENABLED is
// zero, so enabling is simply the absence of both other flags.
DWORD EnableMenuItem(HMENU h, UINT key, UINT flags) {
  detail::guard g(detail::lock());
  item* it = find_item(h, key, flags & MF_BYPOSITION);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->state & MFS_GRAYED;
  it->state = (it->state & ~MFS_GRAYED) | (flags & (MF_GRAYED | MF_DISABLED) ? (flags & (MF_GRAYED | MF_DISABLED)) : 0);
  return old;
}

// Replaces only the check bit and returns its previous value, or -1 if there is no such item. The
// grayed bits stay as they are.
DWORD CheckMenuItem(HMENU h, UINT key, UINT flags) {
  detail::guard g(detail::lock());
  item* it = find_item(h, key, flags & MF_BYPOSITION);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->state & MFS_CHECKED;
  it->state = (it->state & ~MFS_CHECKED) | (flags & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU h, UINT key, UINT flags) {
  detail::guard g(detail::lock());
  item* it = find_item(h, key, flags & MF_BYPOSITION);
  if (!it) return static_cast<UINT>(-1);
  UINT s = it->state | it->type;
  // For an item with a submenu, the number of entries is packed in from bit 8 upwards: 5 entries
  // add 0x500 to the state and MF_POPUP.
  if (it->sub) s |= MF_POPUP | (static_cast<UINT>(menu_of(it->sub)->items.size()) << 8);
  return s;
}

int GetMenuItemCount(HMENU h) {
  detail::guard g(detail::lock());
  menu* m = menu_of(h);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// -1 stands both for a position that doesn't exist and for an item that opens a submenu.
UINT GetMenuItemID(HMENU h, int pos) {
  detail::guard g(detail::lock());
  item* it = pos >= 0 ? find_item(h, static_cast<UINT>(pos), true) : nullptr;
  if (!it) return static_cast<UINT>(-1);
  return it->sub ? static_cast<UINT>(-1) : it->id;
}

HMENU GetSubMenu(HMENU h, int pos) {
  detail::guard g(detail::lock());
  item* it = pos >= 0 ? find_item(h, static_cast<UINT>(pos), true) : nullptr;
  return it ? it->sub : nullptr;
}

// Without a buffer it returns the full text length; with one, the number of characters copied. For
// "Save" and a size of 4 that is 3, with "Sav" in the buffer.
int GetMenuString(HMENU h, UINT key, LPSTR out, int size, UINT flags) {
  detail::guard g(detail::lock());
  item* it = find_item(h, key, flags & MF_BYPOSITION);
  if (!it) return 0;
  if (!out || size <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min<size_t>(it->text.size(), static_cast<size_t>(size - 1));
  memcpy(out, it->text.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}

// Attaches a menu to a window, or detaches it when m is null. The menu that was there before is
// not destroyed; it stays with whoever holds its handle.
BOOL SetMenu(HWND h, HMENU m) {
  {
    detail::guard g(detail::lock());
    detail::wnd* w = detail::find(h);
    if (!w || (w->style & WS_CHILD)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (m && !menu_of(m)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    // A window that isn't a child keeps its menu handle in the id field, which is why child
    // windows are refused above.
    w->id = reinterpret_cast<LONG_PTR>(m);
  }
  // Done after the lock is released. SWP_FRAMECHANGED makes the window work out its frame again,
  // since the client area depends on whether there is a menu bar.
  return SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

HMENU GetMenu(HWND h) {
  detail::guard g(detail::lock());
  detail::wnd* w = detail::find(h);
  return w ? w->menu_bar() : nullptr;
}

BOOL DrawMenuBar(HWND h) {
  if (!GetMenu(h)) return FALSE;
  return RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
}

// ---- the popup loop ----

namespace {

constexpr UINT WM_MENU_CHOOSE = WM_USER + 0x0100;  // the driver's answer, inside the loop

// State of one open popup. It lives on the stack of track(), and the popup window reaches it
// through GWLP_USERDATA.
struct popup_state {
  HMENU menu;
  HWND owner;
  std::vector<item> items;  // a copy, laid out
  // Index of the highlighted row, -1 for none.
  int sel = -1;
  // Id of the chosen item. 0 means nothing was chosen, so an item with id 0 looks the same as a
  // cancelled menu.
  UINT chosen = 0;
  bool done = false;
  HFONT font;
  int move = 0;       // Left (-1) or Right (+1) pressed in a popup the bar opened
  bool bar = false;   // the bar opened the popup
};

// Null while the window is being created and again just before it is destroyed; CALLBACK_popup
// then leaves painting to DefWindowProc.
popup_state* popup_of(HWND h) { return reinterpret_cast<popup_state*>(GetWindowLongPtr(h, GWLP_USERDATA)); }

// Paints the rows from the laid-out copy in popup_state and keeps the popup from becoming active.
// Input isn't handled here: track() takes keys and clicks from the queue before they are
// dispatched.
LRESULT CALLBACK_popup(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  popup_state* s = popup_of(h);
  if (m == WM_PAINT && s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT all;
    GetClientRect(h, &all);
    FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
    HGDIOBJ old = SelectObject(dc, s->font);
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < s->items.size(); ++i) {
      const item& it = s->items[i];
      RECT r = it.rc;
      if (it.type & MFT_SEPARATOR) {
        // A two pixel band around the middle of the row: for a row from 10 to 18 it runs from 13
        // to 15.
        RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        continue;
      }
      bool hot = static_cast<int>(i) == s->sel;
      if (it.type & MFT_OWNERDRAW) {
        // For menus the hwndItem field carries the menu handle, hence the cast. The owner paints
        // the whole row, highlight included, so none of the drawing below applies.
        DRAWITEMSTRUCT dis{ODT_MENU, 0, it.id, ODA_DRAWENTIRE,
                           (hot ? ODS_SELECTED : 0u) | ((it.state & MFS_GRAYED) ? ODS_GRAYED : 0u) |
                               ((it.state & MFS_CHECKED) ? ODS_CHECKED : 0u),
                           reinterpret_cast<HWND>(s->menu), dc, r, it.data};
        SendMessage(s->owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
        continue;
      }
      if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor((it.state & MFS_GRAYED) ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      if (it.state & MFS_CHECKED) {
        RECT c{r.left + 4, r.top, r.left + 16, r.bottom};
        DrawText(dc, "v", -1, &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      // The 18 pixels on the left leave room for the check mark, which is drawn between 4 and 16.
      // Together with the 8 on the right they are part of the width that track() adds to each
      // label.
      RECT t{r.left + 18, r.top, r.right - 8, r.bottom};
      std::string label = it.text, accel;
      // Text after a tab is the shortcut, drawn at the right edge: "&Close\tAlt+F4" gives the
      // label "&Close" and the shortcut "Alt+F4". The shortcut is drawn with DT_NOPREFIX so that
      // an ampersand in it stays visible.
      if (size_t tab = label.find('\t'); tab != std::string::npos) {
        accel = label.substr(tab + 1);
        label.erase(tab);
      }
      DrawText(dc, label.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      if (!accel.empty()) DrawText(dc, accel.c_str(), -1, &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      if (it.sub) DrawText(dc, ">", -1, &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // The font has to be out of the DC before track() deletes it.
    SelectObject(dc, old);
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProc(h, m, wp, lp);
}

const char* popup_class() {
  static bool done = false;
  if (!done) {
    WNDCLASS wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = CALLBACK_popup;
    wc.lpszClassName = "#32768";
    RegisterClass(&wc);
    done = true;
  }
  return "#32768";
}

// Moves the highlight to row i, which must be a valid index, and tells the owner. Nothing is sent
// if the row is already highlighted, so mouse moves within one row stay quiet.
void select(popup_state* s, HWND popup, int i) {
  if (i == s->sel) return;
  s->sel = i;
  const item& it = s->items[static_cast<size_t>(i)];
  UINT flags = (it.state & (MFS_GRAYED | MFS_CHECKED)) | MF_HILITE | (it.sub ? MF_POPUP : 0);
  // The owner gets the position for an item that opens a submenu and the command id for the
  // others.
  SendMessage(s->owner, WM_MENUSELECT, MAKEWPARAM(it.sub ? static_cast<unsigned>(i) : it.id, flags),
              reinterpret_cast<LPARAM>(s->menu));
  InvalidateRect(popup, nullptr, FALSE);
}

// Moves the highlight to the next selectable row in direction dir, wrapping at the ends. If no row
// is selectable, nothing changes.
void step(popup_state* s, HWND popup, int dir) {
  int n = static_cast<int>(s->items.size());
  for (int k = 1; k <= n; ++k) {
    // Adding n * 2 keeps the sum positive, as % would keep a minus sign. With 3 rows and no
    // selection, Down starts from -1 and gives (-1 + 1 + 6) % 3 = 0; Up starts from 0 and gives (0
    // - 1 + 6) % 3 = 2.
    int i = ((s->sel < 0 ? (dir > 0 ? -1 : 0) : s->sel) + dir * k + n * 2) % n;
    if (selectable(s->items[static_cast<size_t>(i)])) {
      select(s, popup, i);
      return;
    }
  }
}

// Accepts row i as the answer and ends the loop. An index out of range (Return with no selection
// passes -1), a separator, a grayed item or one with a submenu is ignored and the menu stays open.
void choose(popup_state* s, int i) {
  if (i < 0 || i >= static_cast<int>(s->items.size())) return;
  const item& it = s->items[static_cast<size_t>(i)];
  if (!selectable(it) || it.sub) return;
  s->chosen = it.id;
  s->done = true;
}

}  // namespace

namespace {

// How a popup is opened: by TrackPopupMenu, by the menu bar (whose loop
// sends the enter and exit messages itself), or as a window's system menu.
struct track_opts {
  HMENU bar = nullptr;
  std::string bar_text;
  bool system = false;
  int* move = nullptr;  // set to -1 or +1 when Left or Right leaves a bar popup
};

// The popup loop.
BOOL track(HMENU hm, UINT flags, int x, int y, HWND owner, const track_opts& o) {
  HMENU bar = o.bar;
  const std::string kind = o.system ? "SystemMenu" : bar ? "MenuBar" : "TrackPopupMenu";
  if (!IsMenu(hm)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!bar) SendMessage(owner, WM_ENTERMENULOOP, TRUE, 0);
  if (o.system) SendMessage(owner, WM_INITMENU, reinterpret_cast<WPARAM>(hm), 0);
  // Sent before the items are copied, so changes the owner makes in its handler show up in the
  // popup. Changes made later do not.
  SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hm), MAKELPARAM(0, o.system ? TRUE : FALSE));
  popup_state st{hm, owner, {}, -1, 0, false, nullptr};
  st.bar = bar != nullptr;
  const std::string& bar_text = o.bar_text;
  {
    detail::guard g(detail::lock());
    menu* m = menu_of(hm);
    if (m) st.items = m->items;
  }
  LOGFONT lf{};
  lf.lfHeight = -11;
  strcpy(lf.lfFaceName, "MS Shell Dlg");
  st.font = CreateFontIndirect(&lf);
  // Layout: one row per item, as wide as the widest label.
  HDC sdc = GetDC(nullptr);
  HGDIOBJ of = SelectObject(sdc, st.font);
  int width = 80, y0 = 2;
  for (item& it : st.items) {
    int h = GetSystemMetrics(SM_CYMENU) - 1;
    int w = 0;
    if (it.type & MFT_SEPARATOR) {
      h = 8;
    } else if (it.type & MFT_OWNERDRAW) {
      // The default row height is filled in beforehand, so an owner that sets only the width still
      // gets a normal row.
      MEASUREITEMSTRUCT mis{ODT_MENU, 0, it.id, 0, static_cast<UINT>(h), it.data};
      SendMessage(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
      w = static_cast<int>(mis.itemWidth);
      h = static_cast<int>(mis.itemHeight);
    } else {
      RECT r{0, 0, 0, 0};
      DrawText(sdc, it.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
      w = r.right + 18 + 8 + 16;
    }
    width = std::max(width, w);
    it.rc = RECT{2, y0, 0, y0 + h};
    y0 += h;
  }
  // A second pass, because the widest label is known only after all rows are measured. The
  // highlight then spans the full width on each row.
  for (item& it : st.items) it.rc.right = 2 + width;
  SelectObject(sdc, of);
  ReleaseDC(nullptr, sdc);
  // The extra pixels are the margin and the border. A menu with a single separator has width 80
  // and y0 = 2 + 8 = 10, which makes a window of 86 by 14.
  int W = width + 4 + 2, H = y0 + 2 + 2;
  if (flags & TPM_RIGHTALIGN) x -= W;
  else if (flags & TPM_CENTERALIGN) x -= W / 2;
  if (flags & TPM_BOTTOMALIGN) y -= H;
  else if (flags & TPM_VCENTERALIGN) y -= H / 2;
  HWND popup = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, popup_class(), "", WS_POPUP | WS_BORDER, x, y, W, H,
                              owner, nullptr, nullptr, nullptr);
  // From here on the window can paint itself, so it must come before ShowWindow and UpdateWindow.
  SetWindowLongPtr(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&st));
  ShowWindow(popup, SW_SHOWNA);
  UpdateWindow(popup);
  if (bar) step(&st, popup, 1);  // the bar opens its popup on the first item
  // A positive answer is the id of the item to choose, a negative one means the driver has no
  // answer, and 0 leaves the menu to the messages in the queue.
  int driven = detail::modal_answer(kind, popup, bar_text, "", flags);
  if (driven > 0) PostMessage(popup, WM_MENU_CHOOSE, static_cast<WPARAM>(driven), 0);
  if (driven < 0) {
    detail::modal_unanswered(kind);
    SetLastError(ERROR_NO_MODAL_ANSWER);
    st.done = true;
  }
  bool idle_sent = false;
  while (!st.done && IsWindow(popup) && IsWindow(owner)) {
    MSG m;
    // PeekMessage doesn't wait, so the loop can't hang on an empty queue. The first time the queue
    // is empty the owner gets WM_ENTERIDLE and may post input; if it is still empty right after
    // that, the menu closes as unanswered.
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!idle_sent) {
        idle_sent = true;
        SendMessage(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(popup));
        continue;
      }
      // Nothing left to answer the menu: the driver neither named an
      // item nor pressed the keys that close it.
      detail::modal_unanswered(kind);
      SetLastError(ERROR_NO_MODAL_ANSWER);
      break;
    }
    idle_sent = false;
    switch (m.message) {
      case WM_MENU_CHOOSE:
        for (size_t i = 0; i < st.items.size(); ++i)
          if (st.items[i].id == m.wParam && !st.items[i].sub) choose(&st, static_cast<int>(i));
        // Still open means that no item has the id, or that the item is grayed or a separator.
        // Both are reported and end the loop.
        if (!st.done) {
          detail::modal_unanswered(kind + ": no item " + std::to_string(m.wParam));
          st.done = true;
        }
        break;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        if (m.wParam == static_cast<WPARAM>(VK_DOWN)) step(&st, popup, 1);
        else if (m.wParam == static_cast<WPARAM>(VK_UP)) step(&st, popup, -1);
        else if (m.wParam == static_cast<WPARAM>(VK_RETURN)) choose(&st, st.sel);
        else if (st.bar && (m.wParam == static_cast<WPARAM>(VK_LEFT) || m.wParam == static_cast<WPARAM>(VK_RIGHT))) {
          st.move = m.wParam == static_cast<WPARAM>(VK_LEFT) ? -1 : 1;
          st.done = true;
        }
        else if (m.wParam == static_cast<WPARAM>(VK_ESCAPE) || m.wParam == static_cast<WPARAM>(VK_MENU)) st.done = true;
        else TranslateMessage(&m);
        break;
      case WM_CHAR:
      case WM_SYSCHAR:
        for (size_t i = 0; i < st.items.size(); ++i) {
          // The mnemonic is the character after the first ampersand, compared without regard to
          // case: "Ma&ximize" answers to x and X. An ampersand at the very end has no character
          // after it and is skipped.
          size_t amp = st.items[i].text.find('&');
          if (amp != std::string::npos && amp + 1 < st.items[i].text.size() &&
              toupper(static_cast<unsigned char>(st.items[i].text[amp + 1])) == toupper(static_cast<int>(m.wParam & 0xFF)))
            choose(&st, static_cast<int>(i));
        }
        break;
      case WM_MOUSEMOVE:
      case WM_LBUTTONUP:
      case WM_LBUTTONDOWN:
      case WM_NCLBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        // The message's screen position is used instead of lParam, which is relative to whichever
        // window received the message.
        POINT p = m.pt;
        ScreenToClient(popup, &p);
        int hit = -1;
        for (size_t i = 0; i < st.items.size(); ++i)
          if (PtInRect(&st.items[i].rc, p)) hit = static_cast<int>(i);
        if (m.message == WM_MOUSEMOVE) {
          if (hit >= 0 && selectable(st.items[static_cast<size_t>(hit)])) select(&st, popup, hit);
        } else if (m.message == WM_LBUTTONUP) {
          if (hit >= 0) choose(&st, hit);
        } else if (m.hwnd != popup) {
          st.done = true;  // a click elsewhere closes the menu
        }
        break;
      }
      case WM_QUIT:
        // The loop has taken WM_QUIT out of the queue, so it is posted again for the caller's
        // message loop to end on.
        PostQuitMessage(static_cast<int>(m.wParam));
        st.done = true;
        break;
      default:
        DispatchMessage(&m);
    }
  }
  if (o.move) *o.move = st.move;
  // Tells the owner that the menu is closed. It is left out when the bar moves on to another
  // popup, as the menu as a whole is then still in use.
  if (!bar || !st.move) SendMessage(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  if (!bar) SendMessage(owner, WM_EXITMENULOOP, TRUE, 0);
  if (IsWindow(popup)) {
    // st goes out of scope when this function returns, so the window must lose its pointer before
    // messages sent during destruction can reach it.
    SetWindowLongPtr(popup, GWLP_USERDATA, 0);
    DestroyWindow(popup);
  }
  DeleteObject(st.font);
  // With TPM_RETURNCMD the result is the id itself and no WM_COMMAND follows. Otherwise the
  // command is posted, not sent, so the owner handles it after this loop, and that of the bar, has
  // finished.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(st.chosen);
  if (st.chosen && !(flags & TPM_NONOTIFY)) PostMessage(owner, WM_COMMAND, MAKEWPARAM(st.chosen, 0), 0);
  return st.chosen ? TRUE : FALSE;
}

}  // namespace

// The two unnamed parameters are ignored. The default options mean no bar and no system menu.
BOOL TrackPopupMenu(HMENU hm, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return track(hm, flags, x, y, owner, track_opts{});
}

namespace {

struct bar_item {
  int x = 0;
  std::string text;
  HMENU sub = nullptr;
};

// The bar's items side by side, each its label's width plus a margin.
std::vector<bar_item> bar_layout(HMENU bar) {
  std::vector<bar_item> out;
  int n = GetMenuItemCount(bar);
  LOGFONT lf{};
  lf.lfHeight = -11;
  strcpy(lf.lfFaceName, "MS Shell Dlg");
  HFONT font = CreateFontIndirect(&lf);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  int x = 0;
  for (int i = 0; i < n; ++i) {
    // Labels longer than 255 characters are cut to fit.
    char buf[256];
    GetMenuString(bar, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
    bar_item it{x, buf, GetSubMenu(bar, i)};
    RECT r{0, 0, 0, 0};
    DrawText(dc, it.text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    x += r.right + 12;
    out.push_back(std::move(it));
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return out;
}

// Finds the item whose mnemonic is ch, ignoring case. Only items with a submenu count, so bar_loop
// can open the result straight away. -1 if there is none.
int mnemonic_index(const std::vector<bar_item>& items, int ch) {
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& t = items[i].text;
    size_t amp = t.find('&');
    if (amp != std::string::npos && amp + 1 < t.size() && items[i].sub &&
        toupper(static_cast<unsigned char>(t[amp + 1])) == toupper(ch & 0xFF))
      return static_cast<int>(i);
  }
  return -1;
}

// The next item with a popup from `from` in direction dir, wrapping.
int neighbour(const std::vector<bar_item>& items, int from, int dir) {
  int n = static_cast<int>(items.size());
  for (int k = 1; k <= n; ++k) {
    // Adding n after the first % makes a negative remainder positive: with 3 items, going left
    // from 0 gives (-1 + 3) % 3 = 2.
    int i = ((from + dir * k) % n + n) % n;
    if (items[static_cast<size_t>(i)].sub) return i;
  }
  // No item has a popup, so the position stays where it was.
  return from;
}

// With `at` a popup of the bar is open; Left and Right move to the
// neighbouring popup. Without, the bar is selected (F10) and waits for a key.
void bar_loop(HWND h, HMENU bar, const std::vector<bar_item>& items, int at, bool open) {
  SendMessage(h, WM_ENTERMENULOOP, FALSE, 0);
  SendMessage(h, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  POINT origin{0, 0};
  // The client area's top left corner in screen coordinates: popups hang from its top edge, each
  // shifted by its item's x.
  ClientToScreen(h, &origin);
  for (;;) {
    if (open) {
      int move = 0;
      const bar_item& it = items[static_cast<size_t>(at)];
      track_opts o;
      o.bar = bar;
      o.bar_text = it.text;
      o.move = &move;
      track(it.sub, TPM_LEFTALIGN | TPM_TOPALIGN, origin.x + it.x, origin.y, h, o);
      // No direction means the popup was closed by a choice, Escape or a click, and that ends the
      // bar as well. The window may also have been destroyed by a handler in the meantime.
      if (!move || !IsWindow(h)) break;
      at = neighbour(items, at, move);
      continue;
    }
    // The bar is selected and no popup is open: the next key decides.
    SendMessage(h, WM_MENUSELECT, MAKEWPARAM(static_cast<unsigned>(at), MF_POPUP | MF_HILITE),
                reinterpret_cast<LPARAM>(bar));
    MSG m;
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      detail::modal_unanswered("MenuBar");
      SetLastError(ERROR_NO_MODAL_ANSWER);
      SendMessage(h, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
      break;
    }
    bool leave = false;
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      WPARAM k = m.wParam;
      if (k == static_cast<WPARAM>(VK_LEFT) || k == static_cast<WPARAM>(VK_RIGHT))
        at = neighbour(items, at, k == static_cast<WPARAM>(VK_LEFT) ? -1 : 1);
      else if (k == static_cast<WPARAM>(VK_DOWN) || k == static_cast<WPARAM>(VK_UP) || k == static_cast<WPARAM>(VK_RETURN))
        open = items[static_cast<size_t>(at)].sub != nullptr;
      else if (k == static_cast<WPARAM>(VK_ESCAPE) || k == static_cast<WPARAM>(VK_F10) || k == static_cast<WPARAM>(VK_MENU))
        leave = true;
      else
        TranslateMessage(&m);
    } else if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
      int i = mnemonic_index(items, static_cast<int>(m.wParam));
      if (i >= 0) {
        at = i;
        open = true;
      } else {
        MessageBeep(0);
      }
    } else if (m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN || m.message == WM_RBUTTONDOWN) {
      // The click only closes the bar; it is not passed on to the window under it.
      leave = true;
    } else if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      leave = true;
    } else if (m.message != WM_KEYUP && m.message != WM_SYSKEYUP) {
      DispatchMessage(&m);
    }
    if (leave || !IsWindow(h)) {
      SendMessage(h, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
      break;
    }
  }
  if (IsWindow(h)) SendMessage(h, WM_EXITMENULOOP, FALSE, 0);
}

// System menus by window. They are made on the first GetSystemMenu call and stay until they are
// reverted or the window's entry is dropped.
struct sys_tables {
  std::map<HWND, HMENU> menus;
};

sys_tables& ST() {
  static auto* t = new sys_tables;
  return *t;
}

// The ids are the SC_ commands, so system_menu can pass the chosen one straight on as
// WM_SYSCOMMAND. An MDI child gets other shortcut texts and an additional entry for the next
// window.
HMENU make_system_menu(bool mdi_child) {
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenu(m, MF_STRING, SC_MOVE, "&Move");
  AppendMenu(m, MF_STRING, SC_SIZE, "&Size");
  AppendMenu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  AppendMenu(m, MF_STRING, SC_CLOSE, mdi_child ? "&Close\tCtrl+F4" : "&Close\tAlt+F4");
  if (mdi_child) {
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, SC_NEXTWINDOW, "Nex&t\tCtrl+F6");
  }
  return m;
}

}  // namespace

// Entry from the keyboard: ch is the mnemonic typed, or 0 to select the bar without opening
// anything. Without a bar, or with an empty one, nothing happens.
void detail::key_menu(HWND h, int ch) {
  HMENU bar = GetMenu(h);
  std::vector<bar_item> items = bar ? bar_layout(bar) : std::vector<bar_item>{};
  if (items.empty()) return;
  if (ch == 0) {  // F10 or Alt alone: the bar is selected on its first item
    // Starting from the last item makes the search begin at index 0: with 3 items, (2 + 1) % 3 =
    // 0. Items without a popup are passed over.
    int first = neighbour(items, static_cast<int>(items.size()) - 1, 1);
    bar_loop(h, bar, items, first, false);
    return;
  }
  int found = mnemonic_index(items, ch);
  if (found < 0) {
    MessageBeep(0);
    return;
  }
  bar_loop(h, bar, items, found, true);
}

// Returns the window's own menu, so changes made by the caller last until a call with revert set.
// That call destroys the menu and returns null; the next plain call builds a fresh one.
HMENU GetSystemMenu(HWND h, BOOL revert) {
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  bool mdi = GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_MDICHILD;
  std::map<HWND, HMENU>& menus = ST().menus;
  HMENU old = nullptr;
  {
    detail::guard g(detail::lock());
    auto it = menus.find(h);
    if (it != menus.end()) old = it->second;
    if (revert && old) menus.erase(it);
  }
  if (revert) {
    if (old) DestroyMenu(old);
    return nullptr;
  }
  if (old) return old;
  HMENU m = make_system_menu(mdi);
  detail::guard g(detail::lock());
  menus[h] = m;
  return m;
}

// Forgets and destroys the window's system menu, if one was ever made. The entry is removed under
// the lock and the menu destroyed after it is released.
void detail::drop_system_menu(HWND h) {
  HMENU m = nullptr;
  {
    guard g(lock());
    auto it = ST().menus.find(h);
    if (it == ST().menus.end()) return;
    m = it->second;
    ST().menus.erase(it);
  }
  DestroyMenu(m);
}

void detail::system_menu(HWND h) {
  HMENU m = GetSystemMenu(h, FALSE);
  if (!m) return;
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
  bool zoomed = style & WS_MAXIMIZE, iconic = style & WS_MINIMIZE;
  auto enable = [&](UINT id, bool on) { EnableMenuItem(m, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  // The items are set to match the window's state before track() copies them. A maximized window,
  // for example, offers Restore but not Move, Size or Maximize. Close is not touched here.
  enable(SC_RESTORE, zoomed || iconic);
  enable(SC_MOVE, !zoomed);
  enable(SC_SIZE, (style & WS_THICKFRAME) && !zoomed && !iconic);
  enable(SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !iconic);
  enable(SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !zoomed);
  RECT wr;
  GetWindowRect(h, &wr);
  int frame = GetSystemMetrics(SM_CXFRAME);
  track_opts o;
  o.system = true;
  // TPM_RETURNCMD makes track() return the id instead of posting WM_COMMAND, so the choice can go
  // out as WM_SYSCOMMAND. The popup opens just below the caption, inside the left frame.
  UINT id = static_cast<UINT>(track(m, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, wr.left + frame,
                                    wr.top + frame + GetSystemMetrics(SM_CYCAPTION), h, o));
  // A handler may have destroyed the window while the menu was open, so it is checked once more.
  if (id && IsWindow(h)) SendMessage(h, WM_SYSCOMMAND, id, 0);
}

}  // namespace w32
