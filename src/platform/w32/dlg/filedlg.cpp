// The open and save file dialogs: a dialog of the dialog manager listing
// the real folders and the files that match the chosen filter, below the
// permitted roots. Nothing is run and no link is followed: only real
// folders are entered, and a chosen path is checked after resolving it.
// A hook sees the dialog's messages first (old style), or runs the
// template's child dialog and hears CDN_ notifications (OFN_EXPLORER).
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"

namespace w32 {

// Both entry points go through run, which checks the caller's structure, builds a dlg_data on its
// own stack, shows a modal dialog from a template made in memory and copies the outcome into the
// caller's buffers. Meanwhile file_proc turns messages into calls of fill, enter and ok; ok leaves
// the accepted path in dlg_data, and run reads it once the dialog has ended with 1. The error code
// is kept per thread, while the root list is shared by all threads under one mutex.
DWORD& detail::commdlg_error() {
  static thread_local DWORD e = 0;
  return e;
}

namespace {

// Guards the list behind roots(). The mutex is not recursive, so code that holds it must not call
// permitted, which locks it again; normal takes no lock and may be called under it.
std::mutex& roots_mx() {
  static std::mutex m;
  return m;
}
// Never deleted, so the list can still be read while other statics are destroyed at exit. It must
// not be left empty, because run takes front() without a test.
std::vector<std::string>& roots() {
  static auto* r = new std::vector<std::string>{"/"};
  return *r;
}

// "." and ".." resolved by the text alone (links are not followed).
std::string normal(const std::string& path) {
  // Example: "/a/./b//../c" pushes a and b, drops b at "..", pushes c and gives "/a/c". A ".."
  // with nothing left to drop is ignored, so "/../x" is "/x". The result begins with a slash even
  // for relative input, and ok relies on finding one.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string p = path.substr(i, j - i);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Both sides are normalised before they are compared. The character after the matched prefix must
// be a slash: with the root "/data", "/data/x" passes and "/database" does not.
bool permitted(const std::string& path) {
  std::string p = normal(path);
  std::lock_guard<std::mutex> g(roots_mx());
  for (const std::string& r0 : roots()) {
    std::string r = normal(r0);
    if (r == "/" || p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/')) return true;
  }
  return false;
}

bool real_dir(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return normal(name);
  return normal(dir + "/" + name);
}

struct file_filter {
  std::string text;
  std::vector<std::string> patterns;
};

// Reads pairs of zero-ended strings, label then patterns, up to an empty string. For example,
// "Text\0*.txt;*.log\0\0" gives one filter named "Text" with the patterns "*.txt" and "*.log". A
// label with no patterns after it ends the list and is dropped; null gives no filters.
std::vector<file_filter> filters_of(LPCSTR f) {
  std::vector<file_filter> out;
  while (f && *f) {
    file_filter x;
    x.text = f;
    f += x.text.size() + 1;
    if (!*f) break;
    std::string pats = f;
    f += pats.size() + 1;
    size_t i = 0;
    while (i <= pats.size()) {
      size_t j = pats.find(';', i);
      if (j == std::string::npos) j = pats.size();
      std::string p = pats.substr(i, j - i);
      // fnmatch would ask for a real dot in "*.*", and names without one would vanish from the
      // list, so it becomes "*".
      if (!p.empty()) x.patterns.push_back(p == "*.*" ? "*" : p);
      i = j + 1;
    }
    out.push_back(x);
  }
  return out;
}

// Lives in run for as long as the modal dialog does, and is reached through DWLP_USER. filter
// counts from zero, unlike the caller's nFilterIndex, and must be a valid index whenever filters
// is not empty. names stays empty for a single file, and run picks the layout of the result by
// that.
struct dlg_data {
  OPENFILENAME* ofn = nullptr;
  bool save = false;
  std::string dir;
  std::vector<file_filter> filters;
  int filter = 0;
  HWND child = nullptr;  // the template's part (explorer style)
  std::string chosen;    // the path, or for several files the folder then the names
  std::vector<std::string> names;
};

bool explorer_hook(const OPENFILENAME* o) { return (o->Flags & OFN_EXPLORER) && (o->Flags & OFN_ENABLEHOOK) && o->lpfnHook; }
bool old_hook(const OPENFILENAME* o) { return !(o->Flags & OFN_EXPLORER) && (o->Flags & OFN_ENABLEHOOK) && o->lpfnHook; }

dlg_data* data_of(HWND dlg) { return reinterpret_cast<dlg_data*>(GetWindowLongPtr(dlg, DWLP_USER)); }

// A dialog procedure hands back its answer in DWLP_MSGRESULT, not as the return value of
// SendMessage, so the slot is cleared first to keep an older answer from being read. Without a
// child the answer is 0, which ok takes as consent.
LRESULT tell_child(HWND dlg, dlg_data* d, UINT code) {
  if (!d->child) return 0;
  OFNOTIFY n{};
  n.hdr.hwndFrom = dlg;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = d->ofn;
  SetWindowLongPtr(d->child, DWLP_MSGRESULT, 0);
  SendMessage(d->child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return GetWindowLongPtr(d->child, DWLP_MSGRESULT);
}

bool matches(const dlg_data* d, const std::string& name) {
  if (d->filters.empty()) return true;
  for (const std::string& p : d->filters[static_cast<size_t>(d->filter)].patterns)
    if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

void fill(HWND dlg, dlg_data* d) {
  SendDlgItemMessage(dlg, lst1, LB_RESETCONTENT, 0, 0);
  SendDlgItemMessage(dlg, lst2, LB_RESETCONTENT, 0, 0);
  SetDlgItemText(dlg, stc1, d->dir.c_str());
  if (d->dir != "/" && permitted(normal(d->dir + "/.."))) SendDlgItemMessage(dlg, lst2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(".."));
  if (DIR* dp = opendir(d->dir.c_str())) {
    while (dirent* e = readdir(dp)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || n[0] == '.') continue;
      std::string full = join(d->dir, n);
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) SendDlgItemMessage(dlg, lst2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
      else if (S_ISREG(st.st_mode) && matches(d, n))
        SendDlgItemMessage(dlg, lst1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
    }
    closedir(dp);
  }
}

void enter(HWND dlg, dlg_data* d, const std::string& dir) {
  std::string n = normal(dir);
  // Tested before d->dir changes, so a refused folder leaves the dialog as it was. The child hears
  // CDN_FOLDERCHANGE last, and if it then asks for CDM_GETFOLDERPATH it gets the new folder.
  if (!real_dir(n) || !permitted(n)) {
    MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  d->dir = n;
  fill(dlg, d);
  tell_child(dlg, d, CDN_FOLDERCHANGE);
}

std::string item_text(HWND dlg, int id) {
  char buf[1024] = {};
  GetDlgItemText(dlg, id, buf, sizeof buf);
  return buf;
}

// The names typed: one, or several in quotes when several may be chosen.
std::vector<std::string> typed_names(const std::string& t, bool multi) {
  std::vector<std::string> out;
  // With several names allowed, "a b.txt" "c.txt" gives two names; text outside the quotes, an
  // empty pair and a last quote without a partner are ignored. Otherwise the whole text is one
  // name with the blanks at its ends removed, and any quotes stay part of it.
  if (multi && t.find('"') != std::string::npos) {
    size_t i = 0;
    while ((i = t.find('"', i)) != std::string::npos) {
      size_t j = t.find('"', i + 1);
      if (j == std::string::npos) break;
      if (j > i + 1) out.push_back(t.substr(i + 1, j - i - 1));
      i = j + 1;
    }
    return out;
  }
  size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
  if (a != std::string::npos) out.push_back(t.substr(a, b - a + 1));
  return out;
}

std::string d_caption(HWND dlg) {
  char buf[128] = {};
  GetWindowText(dlg, buf, sizeof buf);
  return buf;
}

bool refuse(HWND dlg, const std::string& text) {
  MessageBox(dlg, text.c_str(), d_caption(dlg).c_str(), MB_OK | MB_ICONEXCLAMATION);
  return false;
}

// The OK button: a folder is entered, a pattern becomes the filter, a name
// is checked as the flags say and ends the dialog.
bool ok(HWND dlg, dlg_data* d) {
  OPENFILENAME* o = d->ofn;
  std::vector<std::string> names = typed_names(item_text(dlg, edt1), (o->Flags & OFN_ALLOWMULTISELECT) != 0);
  if (names.empty()) return false;
  if (names.size() == 1) {
    const std::string& n = names[0];
    if (n.find_first_of("*?") != std::string::npos) {
      // The typed pattern is slipped in at the current index, where matches looks, for this one
      // fill and then taken out. Without the removal the filters would no longer line up with the
      // entries of the combo box.
      file_filter f{n, {n}};
      d->filters.insert(d->filters.begin() + d->filter, f);
      fill(dlg, d);
      d->filters.erase(d->filters.begin() + d->filter);
      return false;
    }
    std::string full = join(d->dir, n);
    if (real_dir(full)) {
      enter(dlg, d, full);
      SetDlgItemText(dlg, edt1, "");
      return false;
    }
  }
  std::vector<std::string> fulls;
  for (std::string n : names) {
    std::string full = join(d->dir, n);
    size_t slash = full.rfind('/');
    std::string base = full.substr(slash + 1);
    if (base.empty()) return refuse(dlg, "The file name is not valid.");
    // The default extension is added only to a name without a dot that does not exist as typed:
    // with "txt", "notes" becomes "notes.txt", but an existing "notes" stays.
    if (o->lpstrDefExt && *o->lpstrDefExt && base.find('.') == std::string::npos && !exists(full))
      full += std::string(".") + o->lpstrDefExt;
    std::string folder = full.substr(0, slash ? slash : 1);
    // This test stands outside the OFN_NOVALIDATE block, so no flag turns it off. That flag skips
    // the tests below together, the question about overwriting included.
    if (!permitted(full)) return refuse(dlg, full + "\nThis folder cannot be used.");
    if (!(o->Flags & OFN_NOVALIDATE)) {
      if ((o->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !real_dir(folder))
        return refuse(dlg, folder + "\nThe path does not exist.");
      if ((o->Flags & OFN_FILEMUSTEXIST) && !exists(full))
        return refuse(dlg, full + "\nFile not found.\nCheck the file name and try again.");
      if (exists(full) && real_dir(full)) return refuse(dlg, full + "\nThe file name is not valid.");
      if (d->save && (o->Flags & OFN_OVERWRITEPROMPT) && exists(full) &&
          MessageBox(dlg, (full + " already exists.\nDo you want to replace it?").c_str(), d_caption(dlg).c_str(),
                     MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return false;
    }
    fulls.push_back(full);
  }
  d->chosen = fulls[0];
  d->names.clear();
  if (fulls.size() > 1) {
    d->chosen = d->dir;
    for (auto& f : fulls) d->names.push_back(f.substr(f.rfind('/') + 1));
  }
  if (tell_child(dlg, d, CDN_FILEOK)) return false;  // the hook refused
  return true;
}

INT_PTR file_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  dlg_data* d = msg == WM_INITDIALOG ? reinterpret_cast<dlg_data*>(lp) : data_of(dlg);
  if (!d) return FALSE;
  OPENFILENAME* o = d->ofn;
  // A nonzero answer from the hook ends the handling here. WM_INITDIALOG is left out because the
  // hook gets it later, once the controls are filled, and with the OPENFILENAME in lParam instead
  // of the dlg_data.
  if (old_hook(o) && msg != WM_INITDIALOG) {
    if (o->lpfnHook(dlg, msg, wp, lp)) return TRUE;
  }
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      if (o->lpstrTitle) SetWindowText(dlg, o->lpstrTitle);
      for (const file_filter& f : d->filters) SendDlgItemMessage(dlg, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.text.c_str()));
      SendDlgItemMessage(dlg, cmb1, CB_SETCURSEL, static_cast<WPARAM>(d->filter), 0);
      if (o->Flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(dlg, chx1), SW_HIDE);
      CheckDlgButton(dlg, chx1, (o->Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
      if (o->lpstrFile && *o->lpstrFile) {
        std::string f = o->lpstrFile;
        SetDlgItemText(dlg, edt1, f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1).c_str());
      }
      fill(dlg, d);
      if (explorer_hook(o) || (o->Flags & OFN_ENABLETEMPLATE)) {
        // The template's part: a child dialog below the dialog's own controls.
        DLGPROC hook = explorer_hook(o) ? reinterpret_cast<DLGPROC>(o->lpfnHook) : nullptr;
        HWND c;
        if (o->Flags & OFN_ENABLETEMPLATE) {
          c = CreateDialogParam(o->hInstance, o->lpTemplateName, dlg, hook, reinterpret_cast<LPARAM>(o));
        } else {
          dialog_template empty;  // a hook without a template: an empty part
          empty.style = DS_CONTROL | WS_CHILD;
          c = CreateDialogIndirectParam(nullptr, &empty, dlg, hook, reinterpret_cast<LPARAM>(o));
        }
        if (!c && (o->Flags & OFN_ENABLETEMPLATE)) {
          detail::commdlg_error() = CDERR_NOTEMPLATE;
          EndDialog(dlg, -2);
          return TRUE;
        }
        if (c) {
          // The child goes at the bottom of the client area, and the window then grows by the
          // child's height: a client height of 300 and a child of 80 put the child at 300 and add
          // 80. The client area must be measured before the growth.
          RECT dr, cr;
          GetClientRect(dlg, &dr);
          GetWindowRect(c, &cr);
          SetWindowPos(c, nullptr, 0, dr.bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          RECT wr;
          GetWindowRect(dlg, &wr);
          SetWindowPos(dlg, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top + (cr.bottom - cr.top),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
          ShowWindow(c, SW_SHOW);
          d->child = c;
        }
      }
      if (old_hook(o)) o->lpfnHook(dlg, WM_INITDIALOG, wp, reinterpret_cast<LPARAM>(o));
      tell_child(dlg, d, CDN_INITDONE);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id == IDOK) {
        if (ok(dlg, d)) EndDialog(dlg, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      if (id == lst1 && code == LBN_SELCHANGE) {
        LRESULT i = SendDlgItemMessage(dlg, lst1, LB_GETCURSEL, 0, 0);
        char buf[512] = {};
        if (i >= 0 && SendDlgItemMessage(dlg, lst1, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf)) >= 0)
          SetDlgItemText(dlg, edt1, buf);
        tell_child(dlg, d, CDN_SELCHANGE);
        return TRUE;
      }
      if (id == lst1 && code == LBN_DBLCLK) {
        if (ok(dlg, d)) EndDialog(dlg, 1);
        return TRUE;
      }
      if (id == lst2 && code == LBN_DBLCLK) {
        LRESULT i = SendDlgItemMessage(dlg, lst2, LB_GETCURSEL, 0, 0);
        char buf[512] = {};
        if (i >= 0 && SendDlgItemMessage(dlg, lst2, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf)) >= 0)
          enter(dlg, d, join(d->dir, buf));
        return TRUE;
      }
      if (id == cmb1 && code == CBN_SELCHANGE) {
        LRESULT i = SendDlgItemMessage(dlg, cmb1, CB_GETCURSEL, 0, 0);
        // The index of the combo box serves as the index into filters, so the box must keep the
        // order of insertion; file_template must not give it CBS_SORT.
        if (i >= 0 && i < static_cast<LRESULT>(d->filters.size())) d->filter = static_cast<int>(i);
        fill(dlg, d);
        tell_child(dlg, d, CDN_TYPECHANGE);
        return TRUE;
      }
      return FALSE;
    }
    case CDM_GETFILEPATH:
    case CDM_GETFOLDERPATH:
    case CDM_GETSPEC: {
      std::string name = item_text(dlg, edt1);
      std::string t = msg == CDM_GETFOLDERPATH ? d->dir : msg == CDM_GETSPEC ? name : join(d->dir, name);
      // At most wp - 1 characters and a zero are written, yet the result is the full length plus
      // one, so a caller can see that text was cut: "/a/b.txt" with wp 5 writes "/a/b" and reports
      // 9.
      if (char* out = reinterpret_cast<char*>(lp); out && wp > 0) {
        size_t n = std::min(t.size(), static_cast<size_t>(wp) - 1);
        memcpy(out, t.data(), n);
        out[n] = 0;
      }
      SetWindowLongPtr(dlg, DWLP_MSGRESULT, static_cast<LONG_PTR>(t.size() + 1));
      return TRUE;
    }
  }
  return FALSE;
}

dialog_template file_template(bool save, bool multi) {
  dialog_template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 280;
  t.cy = 150;
  t.caption = save ? "Save As" : "Open";
  auto add = [&](const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy) {
    detail::add_item(t, text, id, cls, style | WS_VISIBLE, x, y, cx, cy);
  };
  add("File &name:", stc3, "Static", SS_LEFT, 6, 6, 90, 9);
  add("", edt1, "Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 120, 12);
  add("", lst1, "ListBox", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | (multi ? LBS_EXTENDEDSEL : 0u),
      6, 32, 120, 80);
  add("&Folders:", -1, "Static", SS_LEFT, 134, 6, 90, 9);
  add("", stc1, "Static", SS_LEFT | SS_NOPREFIX, 134, 16, 90, 9);
  add("", lst2, "ListBox", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 134, 32, 90, 80);
  add("List files of &type:", stc2, "Static", SS_LEFT, 6, 116, 90, 9);
  add("", cmb1, "ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 6, 126, 120, 60);
  add("&Read only", chx1, "Button", WS_TABSTOP | BS_AUTOCHECKBOX, 134, 126, 90, 12);
  add(save ? "&Save" : "&Open", IDOK, "Button", WS_TABSTOP | BS_DEFPUSHBUTTON, 230, 16, 44, 14);
  add("Cancel", IDCANCEL, "Button", WS_TABSTOP | BS_PUSHBUTTON, 230, 34, 44, 14);
  return t;
}

BOOL run(OPENFILENAME* o, bool save) {
  detail::commdlg_error() = 0;
  if (!o || o->lStructSize < sizeof(OPENFILENAME) - 2 * sizeof(void*)) {
    detail::commdlg_error() = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!o->lpstrFile || o->nMaxFile == 0) {
    detail::commdlg_error() = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((o->Flags & OFN_ENABLEHOOK) && !o->lpfnHook) {
    detail::commdlg_error() = CDERR_NOHOOK;
    return FALSE;
  }
  dlg_data d;
  d.ofn = o;
  d.save = save;
  d.filters = filters_of(o->lpstrFilter);
  // nFilterIndex counts from one: with three filters, 2 becomes index 1, 0 becomes 0 and 9 becomes
  // 2.
  if (!d.filters.empty()) d.filter = std::clamp(static_cast<int>(o->nFilterIndex) - 1, 0, static_cast<int>(d.filters.size()) - 1);
  char cwd[4096] = {};
  std::string start = o->lpstrInitialDir && *o->lpstrInitialDir ? o->lpstrInitialDir : (getcwd(cwd, sizeof cwd) ? cwd : "/");
  std::string file = o->lpstrFile;
  // An absolute path in lpstrFile outranks lpstrInitialDir, which outranks the current folder. For
  // "/x.txt" the slash is at 0, and max keeps one character, so the start is "/".
  if (!file.empty() && file[0] == '/' && file.rfind('/') != std::string::npos) start = file.substr(0, std::max<size_t>(1, file.rfind('/')));
  d.dir = normal(start);
  if (!real_dir(d.dir) || !permitted(d.dir)) {
    // Locked only here, after permitted has run and released the mutex; taking it before the test
    // would lock it twice in one thread.
    std::lock_guard<std::mutex> g(roots_mx());
    d.dir = normal(roots().front());
  }
  dialog_template t = file_template(save, (o->Flags & OFN_ALLOWMULTISELECT) != 0);
  INT_PTR r = DialogBoxIndirectParam(nullptr, &t, o->hwndOwner, file_proc, reinterpret_cast<LPARAM>(&d));
  if (r == -2) return FALSE;  // the template was refused
  if (r < 0) {
    detail::commdlg_error() = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  if (r == 0) return FALSE;  // cancelled: no error
  // The result: the path, or the folder and the names, each ending in a zero.
  std::string out = d.chosen;
  out.push_back('\0');
  for (const std::string& n : d.names) {
    out += n;
    out.push_back('\0');
  }
  // The list of names ends in a second zero: folder "/a" with x and y gives "/a\0x\0y\0\0", 8
  // characters, while the single file "/a/x" gives 5.
  if (!d.names.empty()) out.push_back('\0');
  if (out.size() > o->nMaxFile) {
    detail::commdlg_error() = FNERR_BUFFERTOOSMALL;
    if (o->nMaxFile >= 2) {
      // The needed size, zeros included, goes into the first two bytes, low byte first: 300 is
      // stored as 0x2C, 0x01. Only its lower 16 bits fit.
      o->lpstrFile[0] = static_cast<char>(out.size() & 0xFF);
      o->lpstrFile[1] = static_cast<char>((out.size() >> 8) & 0xFF);
    }
    return FALSE;
  }
  memcpy(o->lpstrFile, out.data(), out.size());
  // For "/a/x.txt" the slash is at 2, so the name starts at 3 and the extension at 5. For several
  // files the length of the folder takes the place of the slash: "/a" gives 3, the first name
  // after the zero.
  size_t slash = d.names.empty() ? d.chosen.rfind('/') : d.chosen.size();
  o->nFileOffset = static_cast<WORD>(slash + 1);
  size_t dot = d.names.empty() ? d.chosen.rfind('.') : std::string::npos;
  o->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > slash ? dot + 1 : 0);
  if (o->lpstrFileTitle && o->nMaxFileTitle > 0 && d.names.empty()) {
    std::string title = d.chosen.substr(slash + 1);
    size_t n = std::min(title.size(), static_cast<size_t>(o->nMaxFileTitle) - 1);
    memcpy(o->lpstrFileTitle, title.data(), n);
    o->lpstrFileTitle[n] = 0;
  }
  o->nFilterIndex = static_cast<DWORD>(d.filter + 1);
  if (o->lpstrDefExt && o->nFileExtension && strcasecmp(d.chosen.c_str() + o->nFileExtension, o->lpstrDefExt) != 0)
    o->Flags |= OFN_EXTENSIONDIFFERENT;
  if (!(o->Flags & OFN_NOCHANGEDIR) && chdir(d.names.empty() ? d.chosen.substr(0, std::max<size_t>(1, slash)).c_str() : d.dir.c_str()) != 0) {
    // The current folder stays where it was.
  }
  return TRUE;
}

}  // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) { return run(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return run(ofn, true); }
// The code belongs to the calling thread and is cleared at the start of each dialog, so after a
// FALSE a 0 here means cancelled and not failed.
DWORD CommDlgExtendedError() { return detail::commdlg_error(); }

// Entries that are empty or relative are dropped, and if none is left the list goes back to "/".
// An open dialog meets the new roots at its next check, as permitted reads the list each time.
void set_file_dialog_roots(const std::vector<std::string>& r) {
  std::lock_guard<std::mutex> g(roots_mx());
  roots().clear();
  for (const std::string& x : r)
    if (!x.empty() && x[0] == '/') roots().push_back(normal(x));
  if (roots().empty()) roots().push_back("/");
}

void detail::add_item(dialog_template& t, const char* text, int id, const char* cls, DWORD style, int x, int y, int cx,
                      int cy) {
  dialog_item i;
  i.text = text;
  i.id = id;
  i.cls = cls;
  i.style = style;
  i.x = static_cast<short>(x);
  i.y = static_cast<short>(y);
  i.cx = static_cast<short>(cx);
  i.cy = static_cast<short>(cy);
  t.items.push_back(i);
}

std::vector<std::string> detail::file_dialog_roots() {
  std::lock_guard<std::mutex> g(roots_mx());
  return roots();
}
bool detail::path_permitted(const std::string& path) { return permitted(path); }
std::string detail::normal_path(const std::string& path) { return normal(path); }

}  // namespace w32
