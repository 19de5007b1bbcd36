// The print and print set-up dialogs: the printers of the CUPS server (or
// the one PDF printer), the page range, copies and collation, printing to a
// file; the set-up's paper size and orientation. OK gives the caller a
// DEVMODE and a DEVNAMES of the choice and, with PD_RETURNDC, a printer
// context made from them.
#include <cups/cups.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"

namespace w32 {

namespace {

constexpr int CUPS_TIMEOUT_MS = 2000;
constexpr int PRINTER_DPI = 600;

struct paper {
  short id;
  const char* name;
};
// A row's position is its index in the paper list, which fill() loads in this order and take()
// reads back. The first row is what the list shows for a paper size not found here.
const paper papers[] = {{DMPAPER_LETTER, "Letter"},   {DMPAPER_LEGAL, "Legal"},       {DMPAPER_A4, "A4"},
                        {DMPAPER_A3, "A3"},           {DMPAPER_A5, "A5"},             {DMPAPER_B4, "B4"},
                        {DMPAPER_B5, "B5"},           {DMPAPER_EXECUTIVE, "Executive"}, {DMPAPER_TABLOID, "Tabloid"},
                        {DMPAPER_LEDGER, "Ledger"},   {DMPAPER_STATEMENT, "Statement"}, {DMPAPER_FOLIO, "Folio"},
                        {DMPAPER_QUARTO, "Quarto"},   {DMPAPER_NOTE, "Note"},         {DMPAPER_ENV_9, "Envelope #9"}};

// What the dialog works on, filled from the caller's blocks.
struct print_data {
  // A working copy on PrintDlg's stack. The dialog changes this and not the caller's blocks, so
  // Cancel leaves the caller's settings as they were. The pd pointer is borrowed.
  PRINTDLG* pd = nullptr;
  bool setup = false;
  // Non-empty once filled from printer_list(), with the default printer at index 0. The printer
  // list in the dialog uses the same indexes.
  std::vector<printer_entry> printers;
  DEVMODE dm{};
  int copies = 1;
  bool collate = false;
  bool to_file = false;
  DWORD range = PD_ALLPAGES;
  WORD from = 0, to = 0;
};

// The starting settings when the caller gave no usable DEVMODE: Letter, portrait, one copy,
// single-sided.
DEVMODE default_devmode(const std::string& device) {
  DEVMODE dm{};
  // The copy stops one short of the array, and the zeroed structure supplies the terminator, so a
  // long name is cut rather than left open.
  strncpy(dm.dmDeviceName, device.c_str(), CCHDEVICENAME - 1);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmSize = sizeof(DEVMODE);
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLLATE |
                DM_COLOR | DM_DUPLEX;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dmPaperSize = DMPAPER_LETTER;
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmPrintQuality = PRINTER_DPI;
  dm.dmYResolution = PRINTER_DPI;
  dm.dmColor = DMCOLOR_COLOR;
  dm.dmDuplex = DMDUP_SIMPLEX;
  dm.dmCollate = DMCOLLATE_FALSE;
  strcpy(dm.dmFormName, "Letter");
  return dm;
}

// The new block belongs to whoever receives the handle. If the allocation fails the lock fails
// too, the copy is skipped and null is returned.
HGLOBAL devmode_block(const DEVMODE& dm) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof(DEVMODE));
  if (void* p = GlobalLock(g)) {
    memcpy(p, &dm, sizeof dm);
    GlobalUnlock(g);
  }
  return g;
}

// The output port is "FILE:" when printing to a file: the caller's document
// start then names the file.
HGLOBAL devnames_block(const std::string& device, bool is_default, bool to_file) {
  const std::string driver = "WINSPOOL", output = to_file ? "FILE:" : device == PDF_PRINTER ? "PDF:" : "CUPS:";
  // The final 3 is for the terminators of the three strings. With an 8-byte header, "WINSPOOL", a
  // device "Office" and "CUPS:", the strings start at 8, 17 and 24 and the block needs 8 + 8 + 6 +
  // 5 + 3 = 30 bytes.
  size_t size = sizeof(DEVNAMES) + driver.size() + device.size() + output.size() + 3;
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* p = static_cast<char*>(GlobalLock(g));
  if (!p) return g;
  DEVNAMES dn{};
  size_t at = sizeof(DEVNAMES);
  dn.wDriverOffset = static_cast<WORD>(at);
  memcpy(p + at, driver.c_str(), driver.size() + 1);
  at += driver.size() + 1;
  dn.wDeviceOffset = static_cast<WORD>(at);
  memcpy(p + at, device.c_str(), device.size() + 1);
  at += device.size() + 1;
  dn.wOutputOffset = static_cast<WORD>(at);
  memcpy(p + at, output.c_str(), output.size() + 1);
  dn.wDefault = is_default ? DN_DEFAULTPRN : 0;
  // The header goes in last because the offsets are known only once the strings have been laid out
  // behind it.
  memcpy(p, &dn, sizeof dn);
  GlobalUnlock(g);
  return g;
}

// The device named by a DEVNAMES block, or empty.
std::string device_of(HGLOBAL names) {
  if (!names) return {};
  size_t n = GlobalSize(names);
  const auto* p = static_cast<const char*>(GlobalLock(names));
  std::string out;
  // The block comes from the caller, so its offset is checked against the real size and the name
  // is read no further than the block's end. A short block or an offset outside it gives an empty
  // name, which PrintDlg takes as no printer named.
  if (p && n > sizeof(DEVNAMES)) {
    DEVNAMES dn;
    memcpy(&dn, p, sizeof dn);
    if (dn.wDeviceOffset >= sizeof(DEVNAMES) && dn.wDeviceOffset < n)
      out.assign(p + dn.wDeviceOffset, strnlen(p + dn.wDeviceOffset, n - dn.wDeviceOffset));
  }
  GlobalUnlock(names);
  return out;
}

// An exact, case-sensitive match on the name as printer_list() stored it, or -1 when there is
// none.
int printer_index(const print_data& d, const std::string& name) {
  for (size_t i = 0; i < d.printers.size(); ++i)
    if (d.printers[i].name == name) return static_cast<int>(i);
  return -1;
}

// Picks the hook that belongs to the dialog being shown. Zero means that there is no hook or that
// it did not handle the message, and print_proc then carries on.
UINT_PTR call_hook(print_data* d, HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  PRINTDLG* pd = d->pd;
  if (d->setup) {
    if ((pd->Flags & PD_ENABLESETUPHOOK) && pd->lpfnSetupHook) return pd->lpfnSetupHook(dlg, msg, wp, lp);
  } else if ((pd->Flags & PD_ENABLEPRINTHOOK) && pd->lpfnPrintHook) {
    return pd->lpfnPrintHook(dlg, msg, wp, lp);
  }
  return 0;
}

void fill(HWND dlg, print_data* d) {
  // Controls are looked up before use here because a caller's template may leave some out.
  if (HWND c = GetDlgItem(dlg, cmb4)) {
    for (const printer_entry& p : d->printers) SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name.c_str()));
    int at = printer_index(*d, d->dm.dmDeviceName);
    // A name that is not listed gives -1, which becomes index 0, the default printer.
    SendMessage(c, CB_SETCURSEL, static_cast<WPARAM>(std::max(at, 0)), 0);
  }
  if (d->setup) {
    if (HWND c = GetDlgItem(dlg, cmb2)) {
      int chosen = 0;
      for (size_t i = 0; i < std::size(papers); ++i) {
        SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(papers[i].name));
        if (papers[i].id == d->dm.dmPaperSize) chosen = static_cast<int>(i);
      }
      SendMessage(c, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
    }
    // The identifiers are shared: rad1 and rad2 are the orientation in the set-up dialog, but all
    // pages and the selection in the print dialog. That is why the set-up branch returns before
    // the code below.
    CheckRadioButton(dlg, rad1, rad2, d->dm.dmOrientation == DMORIENT_LANDSCAPE ? rad2 : rad1);
    return;
  }
  DWORD f = d->pd->Flags;
  // When both flags are set the page range wins over the selection, and with neither it is all
  // pages.
  CheckRadioButton(dlg, rad1, rad3, (f & PD_PAGENUMS) ? rad3 : (f & PD_SELECTION) ? rad2 : rad1);
  if (f & PD_NOSELECTION) EnableWindow(GetDlgItem(dlg, rad2), FALSE);
  if (f & PD_NOPAGENUMS)
    for (int id : {rad3, edt1, edt2}) EnableWindow(GetDlgItem(dlg, id), FALSE);
  // A page number of 0 counts as not given and leaves the box blank.
  if (d->from) SetDlgItemInt(dlg, edt1, d->from, FALSE);
  if (d->to) SetDlgItemInt(dlg, edt2, d->to, FALSE);
  SetDlgItemInt(dlg, edt3, static_cast<UINT>(d->copies), FALSE);
  CheckDlgButton(dlg, chx2, d->collate ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dlg, chx1, d->to_file ? BST_CHECKED : BST_UNCHECKED);
  if (HWND c = GetDlgItem(dlg, chx1)) {
    if (f & PD_HIDEPRINTTOFILE) ShowWindow(c, SW_HIDE);
    if (f & PD_DISABLEPRINTTOFILE) EnableWindow(c, FALSE);
  }
}

// The dialog's values into the data; false (with a box) when one is wrong.
bool take(HWND dlg, print_data* d) {
  if (HWND c = GetDlgItem(dlg, cmb4)) {
    LRESULT i = SendMessage(c, CB_GETCURSEL, 0, 0);
    // A different printer replaces just the name; paper, orientation and the other settings carry
    // over. Clearing the array first removes what is left of a longer old name.
    if (i >= 0 && static_cast<size_t>(i) < d->printers.size()) {
      memset(d->dm.dmDeviceName, 0, sizeof d->dm.dmDeviceName);
      strncpy(d->dm.dmDeviceName, d->printers[static_cast<size_t>(i)].name.c_str(), CCHDEVICENAME - 1);
    }
  }
  if (d->setup) {
    if (HWND c = GetDlgItem(dlg, cmb2)) {
      LRESULT i = SendMessage(c, CB_GETCURSEL, 0, 0);
      if (i >= 0 && static_cast<size_t>(i) < std::size(papers)) {
        d->dm.dmPaperSize = papers[i].id;
        memset(d->dm.dmFormName, 0, sizeof d->dm.dmFormName);
        strncpy(d->dm.dmFormName, papers[i].name, CCHFORMNAME - 1);
        // The field bits tell a reader of the DEVMODE which members count, so they are set along
        // with the values.
        d->dm.dmFields |= DM_PAPERSIZE | DM_FORMNAME;
      }
    }
    if (GetDlgItem(dlg, rad1)) {
      d->dm.dmOrientation = IsDlgButtonChecked(dlg, rad2) == BST_CHECKED ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      d->dm.dmFields |= DM_ORIENTATION;
    }
    return true;
  }
  PRINTDLG* pd = d->pd;
  // A template without the copies box keeps the starting count and is not refused for a number it
  // cannot show.
  if (GetDlgItem(dlg, edt3)) {
    BOOL ok = FALSE;
    UINT n = GetDlgItemInt(dlg, edt3, &ok, FALSE);
    if (!ok || n < 1 || n > 9999) {
      MessageBox(dlg, "Enter a number of copies from 1 to 9999.", "Print", MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
    d->copies = static_cast<int>(n);
  }
  d->collate = IsDlgButtonChecked(dlg, chx2) == BST_CHECKED;
  d->to_file = IsDlgButtonChecked(dlg, chx1) == BST_CHECKED;
  d->range = IsDlgButtonChecked(dlg, rad3) == BST_CHECKED   ? PD_PAGENUMS
             : IsDlgButtonChecked(dlg, rad2) == BST_CHECKED ? PD_SELECTION
                                                            : PD_ALLPAGES;
  if (d->range == PD_PAGENUMS) {
    BOOL ok1 = FALSE, ok2 = FALSE;
    UINT a = GetDlgItemInt(dlg, edt1, &ok1, FALSE), b = GetDlgItemInt(dlg, edt2, &ok2, FALSE);
    // An empty second box means a single page: 3 and blank is read as 3 to 3.
    if (!ok2) b = a;
    // Both ends must lie within the caller's limits and be in order. With limits 1 to 10, the
    // range 3 to 7 passes, while 3 to 12 and 7 to 3 are refused.
    if (!ok1 || a < pd->nMinPage || b > pd->nMaxPage || a > b) {
      std::string t = "Enter a page range from " + std::to_string(pd->nMinPage) + " to " + std::to_string(pd->nMaxPage) +
                      ".";
      MessageBox(dlg, t.c_str(), "Print", MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
    d->from = static_cast<WORD>(a);
    d->to = static_cast<WORD>(b);
  }
  return true;
}

INT_PTR print_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = msg == WM_INITDIALOG ? reinterpret_cast<print_data*>(lp)
                                 : reinterpret_cast<print_data*>(GetWindowLongPtr(dlg, DWLP_USER));
  if (!d) return FALSE;
  // The hook comes first for every message but WM_INITDIALOG, where it is called after fill() so
  // that it can alter the finished controls. There it gets the PRINTDLG in lp.
  if (msg != WM_INITDIALOG && call_hook(d, dlg, msg, wp, lp)) return TRUE;
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      // Four digits are enough for the 9999 that take() allows.
      SendDlgItemMessage(dlg, edt3, EM_LIMITTEXT, 4, 0);
      fill(dlg, d);
      call_hook(d, dlg, WM_INITDIALOG, wp, reinterpret_cast<LPARAM>(d->pd));
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      // Typing a page number selects the page range button. The focus test tells the user's typing
      // from a change made by code, such as fill() setting the starting pages.
      if ((id == edt1 || id == edt2) && code == EN_CHANGE && !d->setup && GetFocus() == GetDlgItem(dlg, id))
        CheckRadioButton(dlg, rad1, rad3, rad3);
      if (id == IDOK) {
        if (take(dlg, d)) EndDialog(dlg, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// Both dialogs share the printer list at the top. The set-up layout then adds paper and
// orientation and returns early; the rest belongs to the print dialog. The identifiers must match
// those that fill() and take() use.
dialog_template print_template(bool setup) {
  dialog_template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = setup ? "Print Setup" : "Print";
  t.cx = 260;
  t.cy = setup ? 120 : 150;
  auto add = [&](const char* text, int id, const char* cls, DWORD style, int x, int y, int cx, int cy) {
    detail::add_item(t, text, id, cls, style, x, y, cx, cy);
  };
  add("&Name:", -1, "Static", WS_VISIBLE | SS_LEFT, 8, 10, 30, 8);
  add("", cmb4, "ComboBox", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 40, 8, 150, 80);
  if (setup) {
    add("Si&ze:", -1, "Static", WS_VISIBLE | SS_LEFT, 8, 32, 30, 8);
    add("", cmb2, "ComboBox", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 40, 30, 150, 80);
    add("Orientation", -1, "Button", WS_VISIBLE | BS_GROUPBOX, 8, 50, 120, 40);
    // WS_GROUP starts the set of radio buttons here, so that choosing one clears the others that
    // follow it.
    add("P&ortrait", rad1, "Button", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 16, 62, 100, 10);
    add("L&andscape", rad2, "Button", WS_VISIBLE | BS_AUTORADIOBUTTON, 16, 76, 100, 10);
    add("OK", IDOK, "Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 200, 8, 50, 14);
    add("Cancel", IDCANCEL, "Button", WS_VISIBLE | WS_TABSTOP, 200, 26, 50, 14);
    return t;
  }
  add("Print to fi&le", chx1, "Button", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 40, 24, 100, 10);
  add("Print range", -1, "Button", WS_VISIBLE | BS_GROUPBOX, 8, 40, 130, 70);
  add("&All", rad1, "Button", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 16, 52, 100, 10);
  add("S&election", rad2, "Button", WS_VISIBLE | BS_AUTORADIOBUTTON, 16, 66, 100, 10);
  add("Pa&ges", rad3, "Button", WS_VISIBLE | BS_AUTORADIOBUTTON, 16, 80, 40, 10);
  add("&from:", -1, "Static", WS_VISIBLE | SS_LEFT, 16, 94, 20, 8);
  add("", edt1, "Edit", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER, 38, 92, 30, 12);
  add("&to:", -1, "Static", WS_VISIBLE | SS_LEFT, 72, 94, 14, 8);
  add("", edt2, "Edit", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER, 88, 92, 30, 12);
  add("Copies", -1, "Button", WS_VISIBLE | BS_GROUPBOX, 146, 40, 104, 70);
  add("Number of &copies:", -1, "Static", WS_VISIBLE | SS_LEFT, 152, 54, 64, 8);
  add("", edt3, "Edit", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER, 218, 52, 26, 12);
  add("C&ollate", chx2, "Button", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 152, 74, 80, 10);
  add("OK", IDOK, "Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 146, 126, 50, 14);
  add("Cancel", IDCANCEL, "Button", WS_VISIBLE | WS_TABSTOP, 200, 126, 50, 14);
  return t;
}

// Takes the handle by reference and clears it, so the caller's structure does not keep a freed
// handle. Null is allowed.
void free_block(HGLOBAL& g) {
  if (g) GlobalFree(g);
  g = nullptr;
}

}  // namespace

// The result has at least one entry and the first is marked as the default. PrintDlg relies on
// both when it falls back to index 0.
std::vector<printer_entry> printer_list() {
  std::vector<printer_entry> out;
  // Asked of the server directly, bounded in time: no server, no wait.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CUPS_TIMEOUT_MS,
                              nullptr);
  if (http) {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(http, &dests);
    for (int i = 0; i < n; ++i) {
      // CUPS lists saved instances of a queue under the same name, so they are skipped and the
      // queue does not appear twice.
      if (dests[i].instance) continue;
      printer_entry e;
      // Names are cut to what dmDeviceName can hold. printer_index() compares them with a name
      // read back from there, so an uncut long name would no longer match itself.
      e.name.assign(dests[i].name, strnlen(dests[i].name, CCHDEVICENAME - 1));
      e.is_default = dests[i].is_default != 0;
      out.push_back(e);
    }
    cupsFreeDests(n, dests);
    httpClose(http);
  }
  // With no server, or a server without printers, the PDF printer stands in as the default.
  if (out.empty()) out.push_back(printer_entry{PDF_PRINTER, true});
  // Brings the default to the front; being stable, the sort keeps the others in the order CUPS
  // gave.
  std::stable_sort(out.begin(), out.end(),
                   [](const printer_entry& a, const printer_entry& b) { return a.is_default && !b.is_default; });
  if (!out[0].is_default) out[0].is_default = true;  // the first stands for the default
  return out;
}

BOOL PrintDlg(PRINTDLG* pd) {
  detail::commdlg_error() = 0;
  // The size must match exactly here, whereas ChooseFont also accepts a larger structure.
  if (!pd || pd->lStructSize != sizeof(PRINTDLG)) {
    detail::commdlg_error() = CDERR_STRUCTSIZE;
    return FALSE;
  }
  bool setup = pd->Flags & PD_PRINTSETUP;
  if ((!setup && (pd->Flags & PD_ENABLEPRINTHOOK) && !pd->lpfnPrintHook) ||
      (setup && (pd->Flags & PD_ENABLESETUPHOOK) && !pd->lpfnSetupHook)) {
    detail::commdlg_error() = CDERR_NOHOOK;
    return FALSE;
  }
  // Asking for the default printer requires both handles to be null, since the answer is returned
  // in newly made blocks.
  if ((pd->Flags & PD_RETURNDEFAULT) && (pd->hDevMode || pd->hDevNames)) {
    detail::commdlg_error() = PDERR_RETDEFFAILURE;
    return FALSE;
  }
  print_data d;
  d.pd = pd;
  d.setup = setup;
  d.printers = printer_list();
  // The starting printer: the caller's DEVNAMES, else its DEVMODE, else the
  // default; the caller's DEVMODE gives the starting settings.
  std::string want = device_of(pd->hDevNames);
  DEVMODE given{};
  bool has_given = false;
  // A block smaller than the structure is ignored as if none had been given. Otherwise it is
  // copied out, because the caller's block is freed before the new one is made.
  if (pd->hDevMode && GlobalSize(pd->hDevMode) >= sizeof(DEVMODE)) {
    if (const void* p = GlobalLock(pd->hDevMode)) {
      memcpy(&given, p, sizeof given);
      has_given = true;
      // The names come from the caller and may fill their arrays, so a terminator is forced before
      // they are read as strings.
      given.dmDeviceName[CCHDEVICENAME - 1] = 0;
      given.dmFormName[CCHFORMNAME - 1] = 0;
    }
    GlobalUnlock(pd->hDevMode);
  }
  if (want.empty() && has_given) want = given.dmDeviceName;
  int at = want.empty() ? 0 : printer_index(d, want);
  if (at < 0) {
    if (pd->Flags & PD_RETURNDEFAULT) {
      detail::commdlg_error() = PDERR_PRINTERNOTFOUND;
      return FALSE;
    }
    at = 0;  // a printer gone: the dialog offers the default
    // The settings belonged to the missing printer, so they are dropped with it and the defaults
    // for the offered one apply.
    has_given = false;
  }
  d.dm = default_devmode(d.printers[static_cast<size_t>(at)].name);
  // The caller's settings are kept, but under the printer settled on above, since its DEVNAMES may
  // name another device than its DEVMODE. The size fields are reset because just the plain
  // structure was copied, without any driver data behind it.
  if (has_given) {
    std::string name = d.dm.dmDeviceName;
    d.dm = given;
    memset(d.dm.dmDeviceName, 0, sizeof d.dm.dmDeviceName);
    strncpy(d.dm.dmDeviceName, name.c_str(), CCHDEVICENAME - 1);
    d.dm.dmSize = sizeof(DEVMODE);
    d.dm.dmDriverExtra = 0;
    d.dm.dmSpecVersion = DM_SPECVERSION;
  }
  bool devmode_copies = pd->Flags & PD_USEDEVMODECOPIESANDCOLLATE;
  // Copies and collation from the caller's device mode when it asks for
  // them there and gave one, else from its own fields.
  bool from_dm = devmode_copies && has_given;
  // A count of 0 in the caller's nCopies becomes 1. A count in the DEVMODE is used if its field
  // bit is set and it is positive; if not, nCopies decides.
  d.copies = from_dm && (d.dm.dmFields & DM_COPIES) && d.dm.dmCopies > 0 ? d.dm.dmCopies
                                                                        : std::max<int>(1, pd->nCopies);
  d.collate = from_dm && (d.dm.dmFields & DM_COLLATE) ? d.dm.dmCollate == DMCOLLATE_TRUE
                                                      : (pd->Flags & PD_COLLATE) != 0;
  d.to_file = pd->Flags & PD_PRINTTOFILE;
  d.from = pd->nFromPage;
  d.to = pd->nToPage;
  // With PD_RETURNDEFAULT no dialog is shown, and the blocks below are made from the default
  // printer's settings.
  if (!(pd->Flags & PD_RETURNDEFAULT)) {
    INT_PTR r;
    bool own_template = setup ? (pd->Flags & PD_ENABLESETUPTEMPLATE) : (pd->Flags & PD_ENABLEPRINTTEMPLATE);
    if (own_template) {
      r = DialogBoxParam(pd->hInstance, setup ? pd->lpSetupTemplateName : pd->lpPrintTemplateName, pd->hwndOwner,
                         print_proc, reinterpret_cast<LPARAM>(&d));
    } else {
      dialog_template t = print_template(setup);
      r = DialogBoxIndirectParam(nullptr, &t, pd->hwndOwner, print_proc, reinterpret_cast<LPARAM>(&d));
    }
    if (r < 0) {
      detail::commdlg_error() = own_template ? CDERR_NOTEMPLATE : CDERR_DIALOGFAILURE;
      return FALSE;
    }
    // Cancel leaves before the caller's blocks are touched, so its old handles stay valid, and the
    // error stays 0.
    if (r == 0) return FALSE;
  }
  // The choice into the caller's blocks.
  d.dm.dmFields |= DM_COPIES | DM_COLLATE;
  // The count goes in one place and the other is set to 1, so that copies are not multiplied.
  // Three copies give dmCopies 3 and nCopies 1 with the flag, and dmCopies 1 and nCopies 3 without
  // it. Collation moves the same way.
  if (devmode_copies) {
    d.dm.dmCopies = static_cast<short>(d.copies);
    d.dm.dmCollate = d.collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
    pd->nCopies = 1;
  } else {
    d.dm.dmCopies = 1;
    d.dm.dmCollate = DMCOLLATE_FALSE;
    pd->nCopies = static_cast<WORD>(d.copies);
  }
  std::string device = d.dm.dmDeviceName;
  int chosen = std::max(0, printer_index(d, device));
  // The old blocks are freed only now, when the choice is settled and everything needed from them
  // has been copied. Handles the caller saved elsewhere are no longer valid, and the two new ones
  // are its own to free.
  free_block(pd->hDevMode);
  free_block(pd->hDevNames);
  pd->hDevMode = devmode_block(d.dm);
  pd->hDevNames = devnames_block(device, d.printers[static_cast<size_t>(chosen)].is_default, !setup && d.to_file);
  if (!setup && !(pd->Flags & PD_RETURNDEFAULT)) {
    // The old answers are cleared before the new ones are set, or a range flag from an earlier
    // call would survive. PD_ALLPAGES has no bit of its own: it is the absence of the other two.
    pd->Flags &= ~(PD_PAGENUMS | PD_SELECTION | PD_COLLATE | PD_PRINTTOFILE);
    pd->Flags |= d.range;
    // When collation is returned in the DEVMODE, the flag stays clear so that it is reported in
    // one place.
    if (d.collate && !devmode_copies) pd->Flags |= PD_COLLATE;
    if (d.to_file) pd->Flags |= PD_PRINTTOFILE;
    if (d.range == PD_PAGENUMS) {
      pd->nFromPage = d.from;
      pd->nToPage = d.to;
    }
  }
  pd->hDC = nullptr;
  if (pd->Flags & (PD_RETURNDC | PD_RETURNIC)) {
    // The context is made from the returned settings. If this fails the call returns FALSE, but
    // hDevMode and hDevNames already hold the new blocks.
    pd->hDC = CreateDC("WINSPOOL", device.c_str(), nullptr, &d.dm);
    if (!pd->hDC) {
      detail::commdlg_error() = PDERR_CREATEICFAILURE;
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace w32
