/*
 * Runs the file open and save dialogs over a small temporary folder tree with nobody at the
 * screen. A test hands drive a lambda and then makes the blocking dialog call; while the dialog is
 * up the modal driver runs the lambda, which reads and fills controls and returns the button to
 * press. Message boxes raised on the way reach the same driver and are recorded instead. One
 * OPENFILENAME and one path buffer serve all calls of a test, so flags, filter index and text left
 * by one call are the input of the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/testing.h"

namespace {

using namespace w32;
namespace fs = std::filesystem;

std::vector<std::string> list_items(HWND dlg, int id) {
  std::vector<std::string> out;
  // An error answer of LB_ERR is negative, so the loop does not run and the list comes back empty.
  // LB_GETTEXT carries no buffer size, so an item has to fit 255 characters and its null.
  LRESULT n = SendDlgItemMessage(dlg, id, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char buf[256] = {};
    SendDlgItemMessage(dlg, id, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.push_back(buf);
  }
  return out;
}

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp writes the unique letters
    // over the X's.
    char tmpl[] = "/tmp/w32_filedlg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const char* f : {"a.txt", "b.dat", "notes.TXT"}) std::ofstream(dir + "/" + f) << "x";
    fs::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/c.txt") << "x";
    memset(file, 0, sizeof file);
    ofn = OPENFILENAME{};
    ofn.lStructSize = sizeof ofn;
    // Pairs of label and pattern, each ended by a null. The written null after the last pattern
    // and the literal's own one make the double null that ends the list.
    ofn.lpstrFilter = "Text files\0*.txt\0All files\0*.*\0";
    // Counts from 1, unlike the combo box positions used further down.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    // Borrows the string's storage, so dir must not change while ofn is in use.
    ofn.lpstrInitialDir = dir.c_str();
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  }
  void TearDown() override {
    // The driver holds a pointer to this fixture and has to go before the fixture does.
    testkit::set_modal_driver(nullptr);
    set_file_dialog_roots({"/"});
    fs::remove_all(dir);
  }
  // The driver: `fill` acts on the dialog; its answer is the button pressed.
  void drive(std::function<int(HWND)> fill) {
    testkit::set_modal_driver([this, fill](const testkit::modal_info& m) -> int {
      // Without this branch a message box would be handed to fill, which expects the file dialog's
      // controls.
      if (m.kind == "MessageBox") {
        boxes.push_back(m.text);
        return box_answer;
      }
      return fill(m.hwnd);
    });
  }
  std::string dir;
  char file[512];
  OPENFILENAME ofn;
  std::vector<std::string> boxes;
  int box_answer = IDOK;
};

TEST_F(FileDialogs, TheDriverChoosesAFileUnderATemporaryFolder) {
  // The lists are copied out during the call, since the dialog's controls are gone once it has
  // returned.
  std::vector<std::string> files, folders;
  drive([&](HWND dlg) {
    files = list_items(dlg, lst1);
    folders = list_items(dlg, lst2);
    SetDlgItemText(dlg, edt1, "a.txt");
    return IDOK;
  });
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(std::string(file), dir + "/a.txt");
  // The offset of the name inside the full path. A folder of 23 characters plus the slash gives
  // 24, and the extension then starts at 26, after "a." and past the dot.
  EXPECT_EQ(ofn.nFileOffset, dir.size() + 1);
  EXPECT_STREQ(file + ofn.nFileExtension, "txt");
  // The filter matched without case; folders listed apart, with the way up.
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "notes.TXT"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"..", "sub"}));
}

TEST_F(FileDialogs, FoldersAreEnteredAndTheFilterChanged) {
  std::vector<std::string> shown;
  drive([&](HWND dlg) {
    SetDlgItemText(dlg, edt1, "sub");
    // SendMessage returns after the dialog has handled the button, so the list read next is
    // already that of the new folder.
    SendMessage(dlg, WM_COMMAND, IDOK, 0);  // enters the folder
    shown = list_items(dlg, lst1);
    SetDlgItemText(dlg, edt1, "c.txt");
    return IDOK;
  });
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(shown, (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(std::string(file), dir + "/sub/c.txt");
  // The second filter shows every file; its index comes back.
  drive([&](HWND dlg) {
    SendDlgItemMessage(dlg, cmb1, CB_SETCURSEL, 1, 0);
    // CB_SETCURSEL sends no notification by itself, so the dialog is told by hand. The same holds
    // for LB_SETCURSEL below.
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), 0);
    shown = list_items(dlg, lst1);
    // Position 1 in the sorted list is b.dat, a file the first filter would have hidden.
    SendDlgItemMessage(dlg, lst1, LB_SETCURSEL, 1, 0);
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE), 0);
    return IDOK;
  });
  // The buffer is input as well as output and still holds the path under sub from the first call.
  file[0] = 0;
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(shown, (std::vector<std::string>{"a.txt", "b.dat", "notes.TXT"}));
  EXPECT_EQ(std::string(file), dir + "/b.dat");
  EXPECT_EQ(ofn.nFilterIndex, 2u);
}

TEST_F(FileDialogs, CancelAndRefusalsAnswerFalse) {
  drive([](HWND) { return IDCANCEL; });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  // Zero here is what tells a cancel from a failure, as both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A missing file with OFN_FILEMUSTEXIST: the box says so, the dialog stays
  // until nobody can answer it.
  ofn.Flags |= OFN_FILEMUSTEXIST;
  drive([](HWND dlg) {
    SetDlgItemText(dlg, edt1, "missing.txt");
    return IDOK;
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("File not found"), std::string::npos);
  EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
  // Outside the permitted roots nothing is chosen.
  boxes.clear();
  // OFN_FILEMUSTEXIST stays set from above, so the text of the box is what shows which check
  // refused the file.
  set_file_dialog_roots({dir});
  ofn.lpstrInitialDir = "/";
  std::string start;
  drive([&](HWND dlg) {
    char buf[512] = {};
    GetDlgItemText(dlg, stc1, buf, sizeof buf);
    start = buf;
    // An absolute path does not depend on the folder shown, so the roots must be checked on the
    // typed name as well as on the start.
    SetDlgItemText(dlg, edt1, "/etc/passwd");
    return IDOK;
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_EQ(start, dir);  // the start moved inside the roots
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("cannot be used"), std::string::npos);
  // "..": not above a root either.
  drive([&](HWND dlg) {
    // Here the folder is itself a root, so the ".." seen in the first test is missing.
    EXPECT_EQ(list_items(dlg, lst2), (std::vector<std::string>{"sub"}));
    return IDCANCEL;
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  // A buffer too small for the path.
  set_file_dialog_roots({"/"});
  ofn.lpstrInitialDir = dir.c_str();
  ofn.Flags = OFN_HIDEREADONLY;
  // A limit below the real size of the array, so the refusal can be provoked without a long path.
  ofn.nMaxFile = 5;
  drive([](HWND dlg) {
    SetDlgItemText(dlg, edt1, "a.txt");
    return IDOK;
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // On this error the buffer's start holds the size needed: the folder, six characters for
  // "/a.txt" and one for the null. Just the low byte is compared, which works while the sum is
  // below 256.
  EXPECT_EQ(static_cast<unsigned char>(file[0]), dir.size() + 7);
}

TEST_F(FileDialogs, SavingAddsTheDefaultExtensionAndAsksBeforeReplacing) {
  ofn.lpstrDefExt = "txt";
  ofn.Flags |= OFN_OVERWRITEPROMPT;
  drive([](HWND dlg) {
    SetDlgItemText(dlg, edt1, "new");
    return IDOK;
  });
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(std::string(file), dir + "/new.txt");
  // Nothing named new.txt is on disk, so the overwrite flag raises no question.
  EXPECT_TRUE(boxes.empty());
  // The driver reads this member when a box appears, so it has to be set before the call and not
  // before drive.
  box_answer = IDYES;
  drive([](HWND dlg) {
    SetDlgItemText(dlg, edt1, "a.txt");
    return IDOK;
  });
  ASSERT_TRUE(GetSaveFileName(&ofn));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("already exists"), std::string::npos);
  EXPECT_EQ(std::string(file), dir + "/a.txt");
}

// Globals, because the hook is a plain function pointer and cannot capture a test's locals. They
// outlast a test, so the list is cleared before use.
std::vector<UINT> g_hooked;
std::string g_path_seen;
LPARAM g_cust = 0;

UINT_PTR explorer_hook(HWND h, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) g_cust = reinterpret_cast<OPENFILENAME*>(lp)->lCustData;
  if (msg == WM_NOTIFY) {
    auto* n = reinterpret_cast<OFNOTIFY*>(lp);
    g_hooked.push_back(n->hdr.code);
    if (n->hdr.code == CDN_SELCHANGE || n->hdr.code == CDN_FILEOK) {
      char buf[512] = {};
      // An explorer hook gets a child window of the dialog, so the path request goes to its
      // parent.
      SendMessage(GetParent(h), CDM_GETFILEPATH, sizeof buf, reinterpret_cast<LPARAM>(buf));
      g_path_seen = buf;
    }
  }
  // Zero leaves the default handling in place; for CDN_FILEOK that means the choice is accepted.
  return 0;
}

TEST_F(FileDialogs, AnExplorerHookHearsTheDialogsNotifications) {
  g_hooked.clear();
  ofn.Flags |= OFN_EXPLORER | OFN_ENABLEHOOK;
  ofn.lpfnHook = explorer_hook;
  ofn.lCustData = 99;
  drive([](HWND dlg) {
    SendDlgItemMessage(dlg, lst1, LB_SETCURSEL, 0, 0);
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE), 0);
    return IDOK;
  });
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(g_cust, 99);
  EXPECT_EQ(g_hooked, (std::vector<UINT>{CDN_INITDONE, CDN_SELCHANGE, CDN_FILEOK}));
  EXPECT_EQ(g_path_seen, dir + "/a.txt");
  // A hook flag without a hook is refused before any dialog.
  ofn.lpfnHook = nullptr;
  // The hook flag is still set and the driver is still installed, so the FALSE comes from the
  // missing hook and not from an unanswered dialog.
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_NOHOOK);
}

}  // namespace
