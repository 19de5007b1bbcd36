// The folder dialog (SHBrowseForFolder): a tree of the real folders below
// the permitted roots (or the caller's root), filled as folders open; links
// are neither listed nor entered, dot folders stay hidden. The callback
// hears BFFM_INITIALIZED and BFFM_SELCHANGED and may send
// BFFM_SETSELECTION, BFFM_SETSTATUSTEXT and BFFM_ENABLEOK.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"

// SHBrowseForFolder collects the top folders, runs a modal tree dialog over a folder_data on its
// own stack and hands back the last selected path as a new ITEMIDLIST. The tree grows on demand:
// add inserts one item and only asks whether it has subfolders, and fill adds the children when
// the item is first expanded or when select_path passes through it. The paths map ties tree items
// to folders, and folder_proc, fill and select_path all work from it. Selection changes reported
// by the tree keep chosen up to date.
struct w32::ITEMIDLIST {
  std::string path;
};

namespace w32 {

namespace {

struct folder_data {
  BROWSEINFO* bi = nullptr;
  std::vector<std::string> tops;
  std::map<HTREEITEM, std::string> paths;
  std::map<HTREEITEM, bool> filled;
  std::string chosen;
  bool ready = false;  // BFFM_INITIALIZED told
  bool told = false;   // a selection told since
};

bool real_dir(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Does not normalise, unlike the join of the file dialog: dir must already be normalised and name
// a plain entry. The case of "/" keeps "//x" from arising, which select_path could not match.
std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.empty() || n[0] == '.') continue;
      if (real_dir(join(dir, n))) out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string name_of(const std::string& path) {
  if (path == "/") return "/";
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

HTREEITEM add(HWND tree, folder_data* d, HTREEITEM parent, const std::string& path, const std::string& text) {
  TVINSERTSTRUCT in{};
  in.hParent = parent;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_CHILDREN;
  in.item.pszText = const_cast<char*>(text.c_str());
  // The folder is read one level ahead so that an item without subfolders gets no expand button;
  // the children themselves are added later by fill.
  in.item.cChildren = subfolders(path).empty() ? 0 : 1;
  auto it = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
  if (it) d->paths[it] = path;
  return it;
}

void fill(HWND tree, folder_data* d, HTREEITEM it) {
  // An item is filled once, so opening it again adds no second set of children.
  if (d->filled[it]) return;
  d->filled[it] = true;
  const std::string dir = d->paths[it];
  for (const std::string& n : subfolders(dir)) add(tree, d, it, join(dir, n), n);
}

int callback(folder_data* d, HWND dlg, UINT msg, LPARAM lp) {
  return d->bi->lpfn ? d->bi->lpfn(dlg, msg, lp, d->bi->lParam) : 0;
}

// Opens the tree along a permitted path and selects its folder.
bool select_path(HWND dlg, folder_data* d, const std::string& raw) {
  std::string path = detail::normal_path(raw);
  if (!detail::path_permitted(path) || !real_dir(path)) return false;
  HWND tree = GetDlgItem(dlg, BFF_TREE);
  // The top whose folder holds the path, then down one name at a time.
  HTREEITEM at = nullptr;
  for (auto& [item, p] : d->paths) {
    bool top = !SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item));
    if (!top) continue;
    if (path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && (p == "/" || path[p.size()] == '/'))) {
      at = item;
      break;
    }
  }
  if (!at) return false;
  // Each turn goes one name deeper. For "/data/a/b" under "/data", from is 6 and end 7, so next is
  // "/data/a"; then end is npos and next is the whole path. fill has to come first, as the
  // children do not exist before their parent is filled.
  while (d->paths[at] != path) {
    fill(tree, d, at);
    std::string here = d->paths[at];
    size_t from = here == "/" ? 1 : here.size() + 1;
    size_t end = path.find('/', from);
    std::string next = path.substr(0, end);
    HTREEITEM child = nullptr;
    // The parent is compared too, because nested tops such as "/data" and "/data/a" can put the
    // same path into the tree twice.
    for (auto& [item, p] : d->paths)
      if (p == next && reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT,
                                                               reinterpret_cast<LPARAM>(item))) == at)
        child = item;
    if (!child) return false;  // a link or hidden folder on the way
    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(at));
    at = child;
  }
  // Selecting makes the tree send TVN_SELCHANGEDA, and its handler sets chosen and tells the
  // callback.
  SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(at));
  return true;
}

INT_PTR folder_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = msg == WM_INITDIALOG ? reinterpret_cast<folder_data*>(lp)
                                 : reinterpret_cast<folder_data*>(GetWindowLongPtr(dlg, DWLP_USER));
  if (!d) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      if (d->bi->lpszTitle) SetDlgItemText(dlg, BFF_TITLE, d->bi->lpszTitle);
      if (!(d->bi->ulFlags & BIF_STATUSTEXT)) ShowWindow(GetDlgItem(dlg, BFF_STATUS), SW_HIDE);
      HWND tree = GetDlgItem(dlg, BFF_TREE);
      for (const std::string& t : d->tops) {
        HTREEITEM it = add(tree, d, TVI_ROOT, t, t == "/" ? "/" : t);
        if (d->tops.size() == 1) {
          fill(tree, d, it);
          SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(it));
        }
      }
      // ready is still false, so this selection only sets chosen and the callback hears nothing of
      // it yet.
      if (HTREEITEM first = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)))
        SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
      // The first selection is told after BFFM_INITIALIZED, unless the
      // callback made its own then.
      d->ready = true;
      d->told = false;
      callback(d, dlg, BFFM_INITIALIZED, 0);
      if (!d->told && !d->chosen.empty()) {
        ITEMIDLIST now{d->chosen};
        callback(d, dlg, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&now));
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (n->idFrom != static_cast<UINT_PTR>(BFF_TREE)) return FALSE;
      auto* tv = reinterpret_cast<NMTREEVIEW*>(lp);
      // The children are added before the item opens, and a result of FALSE lets the opening go
      // on; TRUE would forbid it.
      if (n->code == TVN_ITEMEXPANDINGA) {
        fill(n->hwndFrom, d, tv->itemNew.hItem);
        SetWindowLongPtr(dlg, DWLP_MSGRESULT, FALSE);
        return TRUE;
      }
      if (n->code == TVN_SELCHANGEDA) {
        auto it = d->paths.find(tv->itemNew.hItem);
        if (it == d->paths.end()) return FALSE;
        d->chosen = it->second;
        if (!d->ready) return TRUE;
        d->told = true;
        // This list lives on the stack for the length of the call; a callback that wants the path
        // later must copy it.
        ITEMIDLIST now{d->chosen};
        callback(d, dlg, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&now));
        return TRUE;
      }
      return FALSE;
    }
    case BFFM_SETSELECTION:
      // wp tells what lp is: nonzero a path string, zero an ITEMIDLIST. A path that cannot be
      // reached leaves the selection as it was, and the answer is TRUE in either case.
      if (wp) select_path(dlg, d, lp ? reinterpret_cast<const char*>(lp) : "");
      else if (lp) select_path(dlg, d, reinterpret_cast<const ITEMIDLIST*>(lp)->path);
      return TRUE;
    case BFFM_SETSTATUSTEXT:
      SetDlgItemText(dlg, BFF_STATUS, lp ? reinterpret_cast<const char*>(lp) : "");
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(dlg, IDOK), lp != 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        if (!d->chosen.empty()) EndDialog(dlg, 1);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

dialog_template folder_template() {
  dialog_template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = "Browse for Folder";
  t.cx = 220;
  t.cy = 200;
  auto item = [&](const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy) {
    detail::add_item(t, text, id, cls, style, x, y, cx, cy);
  };
  item("", BFF_TITLE, "Static", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 8, 6, 204, 16);
  item("", BFF_STATUS, "Static", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 8, 24, 204, 10);
  item("", BFF_TREE, WC_TREEVIEW, WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                                      TVS_LINESATROOT | TVS_SHOWSELALWAYS,
       8, 36, 204, 136);
  item("OK", IDOK, "Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 106, 178, 50, 14);
  item("Cancel", IDCANCEL, "Button", WS_VISIBLE | WS_TABSTOP, 162, 178, 50, 14);
  return t;
}

}  // namespace

// Null stands alike for a cancelled dialog, a failed one and a root that cannot be used. The list
// returned belongs to the caller, who frees it with ILFree.
LPITEMIDLIST SHBrowseForFolder(BROWSEINFO* bi) {
  if (!bi) return nullptr;
  folder_data d;
  d.bi = bi;
  if (bi->pidlRoot) {
    if (!detail::path_permitted(bi->pidlRoot->path) || !real_dir(bi->pidlRoot->path)) return nullptr;
    d.tops.push_back(detail::normal_path(bi->pidlRoot->path));
  } else {
    // Roots that do not exist or are links are left out. If none stays, no dialog opens.
    for (const std::string& r : detail::file_dialog_roots())
      if (real_dir(r)) d.tops.push_back(r);
  }
  if (d.tops.empty()) return nullptr;
  dialog_template t = folder_template();
  INT_PTR r = DialogBoxIndirectParam(nullptr, &t, bi->hwndOwner, folder_proc, reinterpret_cast<LPARAM>(&d));
  if (r <= 0 || d.chosen.empty()) return nullptr;
  if (bi->pszDisplayName) {
    std::string n = name_of(d.chosen);
    // The name is cut to MAX_PATH - 1 characters plus a zero, so the caller's buffer must hold
    // MAX_PATH.
    size_t k = std::min<size_t>(n.size(), MAX_PATH - 1);
    memcpy(bi->pszDisplayName, n.data(), k);
    bi->pszDisplayName[k] = 0;
  }
  return new ITEMIDLIST{d.chosen};
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, LPSTR path) {
  if (!pidl || !path) return FALSE;
  // A path needs one more byte for its zero, so MAX_PATH - 1 characters still fit and MAX_PATH do
  // not; the caller then gets an empty string.
  if (pidl->path.size() >= static_cast<size_t>(MAX_PATH)) {
    path[0] = 0;
    return FALSE;
  }
  memcpy(path, pidl->path.c_str(), pidl->path.size() + 1);
  return TRUE;
}

// The path is normalised before the tests, so the list holds no "..". Null comes back for a path
// outside the roots or one that is not a real folder.
LPITEMIDLIST ILCreateFromPath(LPCSTR path) {
  if (!path) return nullptr;
  std::string p = detail::normal_path(path);
  if (!detail::path_permitted(p) || !real_dir(p)) return nullptr;
  return new ITEMIDLIST{p};
}

void ILFree(LPITEMIDLIST pidl) { delete pidl; }

}  // namespace w32
