/*
 * Plays the user in the print and set-up dialogs and checks what PrintDlg writes back to the
 * caller. A test fills the fixture's pd, gives drive() a function that works the controls and
 * returns a button id, then calls PrintDlg and reads the flags, blocks and context. The same pd
 * often goes through several calls, so each call starts from the blocks of the one before, and the
 * order of steps within a test matters. CUPS_SERVER is set before main runs, which leaves the
 * built-in PDF printer as the only one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/clipboard.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/gdi.h"
#include "platform/w32/resource.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "print_blocks.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;
namespace fs = std::filesystem;

// No CUPS server answers on this port.
struct no_server {
  // The constructor of a namespace-scope object runs before main, hence before a test can make the
  // first CUPS call. The last argument replaces a value inherited from the environment.
  no_server() { setenv("CUPS_SERVER", "127.0.0.1:9", 1); }
} g_no_server;

// Returns a copy, so the block is unlocked again and still belongs to the caller. The size check
// catches a block that holds more or less than one plain DEVMODE.
DEVMODE devmode_of(HGLOBAL g) {
  DEVMODE dm{};
  EXPECT_EQ(GlobalSize(g), sizeof(DEVMODE));
  memcpy(&dm, GlobalLock(g), sizeof dm);
  GlobalUnlock(g);
  return dm;
}
UINT_PTR g_hook_init = 0;
// Proves that the LPARAM of WM_INITDIALOG is the caller's own PRINTDLG by fetching lCustData
// through it. Returning 0 leaves the messages to the dialog's own handling.
UINT_PTR hook(HWND, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) g_hook_init = reinterpret_cast<PRINTDLG*>(lp)->lCustData;
  return 0;
}

class PrintDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
    SetForegroundWindow(owner);
    testkit::run_until_idle();
    // pd has no initializer. Null handles tell PrintDlg that there are no earlier blocks, and tell
    // TearDown that there is nothing to free.
    memset(&pd, 0, sizeof pd);
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = owner;
  }
  // Frees whatever the last PrintDlg left in pd. A test that frees a handle itself must also set
  // it to null, or it would be freed twice here.
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
    if (pd.hDC) DeleteDC(pd.hDC);
    DestroyWindow(owner);
    testkit::run_until_idle();
  }
  // Installs fill as the user of the next dialogs; it stays in place until replaced or removed.
  // Message boxes raised meanwhile are not passed to fill: their text is kept in boxes and they
  // are answered with OK, so a refusal shows up as an entry there.
  void drive(std::function<int(HWND)> fill) {
    testkit::set_modal_driver([this, fill](const testkit::modal_info& m) -> int {
      if (m.kind == "MessageBox") {
        boxes.push_back(m.text);
        return IDOK;
      }
      return fill(m.hwnd);
    });
  }
  // Reads a combo box's items in list order. CB_GETLBTEXT is told no buffer size, so an item must
  // fit in 64 bytes with its terminator.
  static std::vector<std::string> combo_items(HWND dlg, int id) {
    std::vector<std::string> out;
    HWND c = GetDlgItem(dlg, id);
    LRESULT n = SendMessage(c, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      char buf[64] = {};
      SendMessage(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      out.push_back(buf);
    }
    return out;
  }
  PRINTDLG pd;
  HWND owner = nullptr;
  // Grows over all the dialogs of a test; clear it before counting the boxes of a later one.
  std::vector<std::string> boxes;
};

TEST_F(PrintDialogs, WithNoCupsServerTheOnePdfPrinterIsOffered) {
  std::vector<printer_entry> list = printer_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, PDF_PRINTER);
  EXPECT_TRUE(list[0].is_default);
}

TEST_F(PrintDialogs, TheEnginesFlagsGiveADevModeDevNamesAndContext) {
  // PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE.
  pd.Flags = 0x4010C;
  // With no device mode given, this count fills the copies field, which is why the driver sees 2
  // before it types 3.
  pd.nCopies = 2;
  pd.Flags |= PD_ENABLEPRINTHOOK;
  pd.lpfnPrintHook = hook;
  pd.lCustData = 42;
  std::vector<std::string> printers;
  bool pages_enabled = true, selection_enabled = true;
  UINT copies_shown = 0;
  drive([&](HWND dlg) {
    printers = combo_items(dlg, cmb4);
    pages_enabled = IsWindowEnabled(GetDlgItem(dlg, rad3));
    selection_enabled = IsWindowEnabled(GetDlgItem(dlg, rad2));
    copies_shown = GetDlgItemInt(dlg, edt3, nullptr, FALSE);
    SetDlgItemInt(dlg, edt3, 3, FALSE);
    CheckDlgButton(dlg, chx2, BST_CHECKED);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(g_hook_init, 42u);
  EXPECT_EQ(printers, (std::vector<std::string>{PDF_PRINTER}));
  EXPECT_FALSE(pages_enabled);
  EXPECT_FALSE(selection_enabled);
  EXPECT_EQ(copies_shown, 2u);
  // Copies and collation in the device mode; the caller's count is 1.
  DEVMODE dm = devmode_of(pd.hDevMode);
  // Pins the size of the structure that callers share as raw bytes; a field added or widened by
  // mistake fails here.
  EXPECT_EQ(sizeof(DEVMODE), 156u);
  EXPECT_STREQ(dm.dmDeviceName, PDF_PRINTER);
  EXPECT_EQ(dm.dmSize, sizeof(DEVMODE));
  EXPECT_EQ(dm.dmSpecVersion, DM_SPECVERSION);
  EXPECT_TRUE(dm.dmFields & DM_COPIES);
  EXPECT_EQ(dm.dmCopies, 3);
  EXPECT_EQ(dm.dmCollate, DMCOLLATE_TRUE);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
  // The driver's 3 went to dmCopies because of PD_USEDEVMODECOPIESANDCOLLATE. Were nCopies 3 as
  // well, a caller that repeats the document nCopies times would print 9.
  EXPECT_EQ(pd.nCopies, 1);
  EXPECT_EQ(devnames_of(pd.hDevNames), (std::vector<std::string>{"WINSPOOL", PDF_PRINTER, "PDF:", "default"}));
  // The context: the printer's resolution and Letter paper.
  ASSERT_TRUE(pd.hDC);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, TECHNOLOGY), DT_RASPRINTER);
  // Letter is 8.5 by 11 inches: 8.5 * 600 = 5100 and 11 * 600 = 6600.
  EXPECT_EQ(GetDeviceCaps(pd.hDC, PHYSICALWIDTH), 5100);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, PHYSICALHEIGHT), 6600);
}

TEST_F(PrintDialogs, PageRangeCopiesAndCancel) {
  pd.Flags = PD_NOSELECTION;
  pd.nMinPage = 1;
  pd.nMaxPage = 10;
  drive([&](HWND dlg) {
    CheckRadioButton(dlg, rad1, rad3, rad3);
    SetDlgItemInt(dlg, edt1, 2, FALSE);
    SetDlgItemInt(dlg, edt2, 5, FALSE);
    SetDlgItemInt(dlg, edt3, 4, FALSE);
    CheckDlgButton(dlg, chx2, BST_CHECKED);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_TRUE(pd.Flags & PD_PAGENUMS);
  EXPECT_TRUE(pd.Flags & PD_COLLATE);
  EXPECT_EQ(pd.nFromPage, 2);
  EXPECT_EQ(pd.nToPage, 5);
  EXPECT_EQ(pd.nCopies, 4);
  // Without PD_USEDEVMODECOPIESANDCOLLATE the 4 stays in nCopies for the caller to honour, and the
  // device mode keeps a single copy.
  EXPECT_EQ(devmode_of(pd.hDevMode).dmCopies, 1);
  // PD_RETURNDC was not asked for.
  EXPECT_EQ(pd.hDC, nullptr);
  // The blocks given back start the next dialog, which shows their values.
  UINT from = 0;
  drive([&](HWND dlg) {
    from = GetDlgItemInt(dlg, edt1, nullptr, FALSE);
    return IDCANCEL;
  });
  HGLOBAL before = pd.hDevMode;
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(pd.hDevMode, before);  // untouched by a cancel
  // A range outside the document's pages is refused with a box.
  drive([&](HWND dlg) {
    CheckRadioButton(dlg, rad1, rad3, rad3);
    SetDlgItemInt(dlg, edt1, 8, FALSE);
    // 8 lies within nMinPage to nMaxPage, 1 to 10, but 12 does not; one bad end is enough to
    // refuse the range.
    SetDlgItemInt(dlg, edt2, 12, FALSE);
    return IDOK;
  });
  // The refused OK brings one box and then FALSE; the driver is not asked a second time.
  EXPECT_FALSE(PrintDlg(&pd));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("from 1 to 10"), std::string::npos);
  // No copies: refused too.
  boxes.clear();
  drive([&](HWND dlg) {
    SetDlgItemInt(dlg, edt3, 0, FALSE);
    return IDOK;
  });
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(boxes.size(), 1u);
  // Bad calls.
  pd.lStructSize = 20;
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDEFAULT;
  // PD_RETURNDEFAULT requires both handles to be null on entry, and they still hold the blocks of
  // the first call. Once they are freed and cleared below, the same flags succeed.
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), PDERR_RETDEFFAILURE);
  GlobalFree(pd.hDevMode);
  GlobalFree(pd.hDevNames);
  pd.hDevMode = pd.hDevNames = nullptr;
  // With no driver, a dialog would fail, so the success that follows shows that none was opened.
  testkit::set_modal_driver(nullptr);
  EXPECT_TRUE(PrintDlg(&pd));  // the default printer without a dialog
  EXPECT_STREQ(devmode_of(pd.hDevMode).dmDeviceName, PDF_PRINTER);
  GlobalFree(pd.hDevMode);
  GlobalFree(pd.hDevNames);
  pd.hDevMode = pd.hDevNames = nullptr;
  pd.Flags = 0;
  EXPECT_FALSE(PrintDlg(&pd));  // nobody to answer
  // An unanswered dialog reports an error code, which tells it apart from a cancel, where the code
  // is 0.
  EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
}

TEST_F(PrintDialogs, PrintingToAFileNamesTheFilePort) {
  // The engine's output argument: the box ticked and fixed; the port the
  // caller's document start is given is "FILE:".
  pd.Flags = 0x4010C | PD_PRINTTOFILE | PD_DISABLEPRINTTOFILE;
  bool ticked = false, enabled = true;
  drive([&](HWND dlg) {
    ticked = IsDlgButtonChecked(dlg, chx1) == BST_CHECKED;
    enabled = IsWindowEnabled(GetDlgItem(dlg, chx1));
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_TRUE(ticked);
  // PD_DISABLEPRINTTOFILE greys the box but keeps its tick, so the user cannot undo the caller's
  // choice.
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(pd.Flags & PD_PRINTTOFILE);
  EXPECT_EQ(devnames_of(pd.hDevNames), (std::vector<std::string>{"WINSPOOL", PDF_PRINTER, "FILE:", "default"}));
  ASSERT_TRUE(pd.hDC);  // the printer's context all the same
  EXPECT_EQ(GetDeviceCaps(pd.hDC, LOGPIXELSX), 600);
  DeleteDC(pd.hDC);
  // Cleared because the later calls do not ask for a context, and TearDown would delete this one
  // again.
  pd.hDC = nullptr;
  // Unticked by the user: the printer's own port, the flag cleared.
  pd.Flags = PD_PRINTTOFILE;
  drive([&](HWND dlg) {
    CheckDlgButton(dlg, chx1, BST_UNCHECKED);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_FALSE(pd.Flags & PD_PRINTTOFILE);
  // Index 2 is the port. The block passed in still said "FILE:" from the call before, so the port
  // is written anew from the tick box and not carried over.
  EXPECT_EQ(devnames_of(pd.hDevNames)[2], "PDF:");
  // Ticked by the user.
  pd.Flags = 0;
  drive([&](HWND dlg) {
    CheckDlgButton(dlg, chx1, BST_CHECKED);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_TRUE(pd.Flags & PD_PRINTTOFILE);
  EXPECT_EQ(devnames_of(pd.hDevNames)[2], "FILE:");
  // The set-up dialog has no such box: its port stays the printer's.
  pd.Flags = PD_PRINTSETUP | PD_PRINTTOFILE;
  drive([&](HWND) { return IDOK; });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_EQ(devnames_of(pd.hDevNames)[2], "PDF:");
}

TEST_F(PrintDialogs, SetupChoosesPaperAndOrientationForTheContext) {
  pd.Flags = PD_PRINTSETUP;
  std::vector<std::string> papers;
  drive([&](HWND dlg) {
    papers = combo_items(dlg, cmb2);
    HWND c = GetDlgItem(dlg, cmb2);
    // Starting at -1 searches from the top of the list. CB_SELECTSTRING matches the beginning of
    // an item, so the first one that starts with "A4" is taken.
    SendMessage(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("A4"));
    // In the set-up dialog rad1 and rad2 are the orientations, and rad2 is landscape. In the print
    // dialog the same ids belong to the page range.
    CheckRadioButton(dlg, rad1, rad2, rad2);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  ASSERT_GE(papers.size(), 10u);
  EXPECT_EQ(papers[0], "Letter");
  DEVMODE dm = devmode_of(pd.hDevMode);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  EXPECT_STREQ(dm.dmFormName, "A4");
  EXPECT_EQ(dm.dmOrientation, DMORIENT_LANDSCAPE);
  // A context from that device mode: A4 turned, at 600 dpi.
  HDC dc = CreateDC("WINSPOOL", dm.dmDeviceName, nullptr, &dm);
  ASSERT_TRUE(dc);
  // Landscape swaps the sides of A4, 210 by 297 mm: 297 / 25.4 * 600 rounds to 7016 across, and
  // 210 / 25.4 * 600 to 4961 down.
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), static_cast<int>(std::lround(297.0 / 25.4 * 600)));
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), static_cast<int>(std::lround(210.0 / 25.4 * 600)));
  DeleteDC(dc);
  // The set-up's choice starts the next set-up.
  bool landscape = false;
  std::string paper;
  drive([&](HWND dlg) {
    landscape = IsDlgButtonChecked(dlg, rad2) == BST_CHECKED;
    char buf[32] = {};
    GetDlgItemText(dlg, cmb2, buf, sizeof buf);
    paper = buf;
    return IDCANCEL;
  });
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_TRUE(landscape);
  EXPECT_EQ(paper, "A4");
}

TEST_F(PrintDialogs, ATemplateOfThePackStandsForTheDialog) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/w32printXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The dialog finds its controls by id, so the template has to use the standard ones: 1139 is
  // cmb4, 1056 to 1058 are rad1 to rad3, and 1154 is the edt3 that the driver fills in.
  std::ofstream(dir + "/print.dlg") << "DIALOG 0 0 200 100\n"
                                       "STYLE WS_POPUP|WS_CAPTION\n"
                                       "CAPTION \"Print the form\"\n"
                                       "CONTROL \"\" 1139 ComboBox CBS_DROPDOWNLIST|WS_TABSTOP 10 10 120 60\n"
                                       "CONTROL \"All\" 1056 Button BS_AUTORADIOBUTTON|WS_GROUP 10 30 60 10\n"
                                       "CONTROL \"Range\" 1057 Button BS_AUTORADIOBUTTON 10 42 60 10\n"
                                       "CONTROL \"Current\" 1058 Button BS_AUTORADIOBUTTON 10 54 60 10\n"
                                       "CONTROL \"\" 1229 Edit WS_BORDER 80 42 60 12\n"
                                       "CONTROL \"\" 1154 Edit WS_BORDER|ES_NUMBER 80 60 30 12\n"
                                       "CONTROL \"OK\" 1 Button BS_DEFPUSHBUTTON 140 80 50 14\n"
                                       "CONTROL \"Cancel\" 2 Button 0 80 80 50 14\n";
  // Ties resource number 110 to the file. Both streams are temporaries, closed at the end of their
  // statements, so the files are complete when the pack is loaded.
  std::ofstream(dir + "/manifest") << "dialog 110 print.dlg\n";
  HINSTANCE pack = LoadResourcePack(dir.c_str());
  ASSERT_NE(pack, nullptr);
  pd.Flags = PD_ENABLEPRINTTEMPLATE | PD_NOPAGENUMS;
  pd.hInstance = pack;
  pd.lpPrintTemplateName = MAKEINTRESOURCE(110);
  pd.nCopies = 1;
  std::string caption;
  drive([&](HWND dlg) {
    char buf[64] = {};
    GetWindowText(dlg, buf, sizeof buf);
    caption = buf;
    SetDlgItemInt(dlg, edt3, 5, FALSE);
    return IDOK;
  });
  ASSERT_TRUE(PrintDlg(&pd));
  // This caption stands only in the template, so it proves that the template was used.
  EXPECT_EQ(caption, "Print the form");
  EXPECT_EQ(pd.nCopies, 5);
  // A template the pack does not have.
  pd.lpPrintTemplateName = MAKEINTRESOURCE(111);
  // The driver is still installed, so the failure comes from the missing resource 111 and not from
  // an unanswered dialog.
  EXPECT_FALSE(PrintDlg(&pd));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_NOTEMPLATE);
  // Freed only after the last call that looks up a template in it.
  FreeResourcePack(pack);
  fs::remove_all(dir);
}

}  // namespace
