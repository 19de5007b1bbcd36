/*
 * Drives the folder browser over a temporary tree and checks the tree it shows, the callback
 * messages it sends and the path it returns. The fixture makes that tree the one permitted root
 * and creates an owner window; drive installs the lambda that inspects the dialog and presses a
 * button. During the blocking call browse_cb can steer the selection and log events in a record
 * the test passes through lParam. Item lists that come back belong to the test, which frees them
 * with ILFree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;
namespace fs = std::filesystem;

// The callback's link to its test. Its address travels as an LPARAM, so it must outlive the browse
// call. An empty start leaves the dialog's own first selection alone.
struct seen {
  std::vector<std::string> events;  // "init", "sel <path>"
  std::string start;
};

int browse_cb(HWND dlg, UINT msg, LPARAM lp, LPARAM data) {
  auto* s = reinterpret_cast<seen*>(data);
  if (msg == BFFM_INITIALIZED) {
    s->events.push_back("init");
    // TRUE says that lParam is a path string; FALSE would mean an item list.
    if (!s->start.empty()) SendMessage(dlg, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(s->start.c_str()));
  } else if (msg == BFFM_SELCHANGED) {
    char path[MAX_PATH] = {};
    // No size is passed along, so the buffer has to be MAX_PATH long.
    SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lp), path);
    s->events.push_back(std::string("sel ") + path);
    SendMessage(dlg, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(path));
  }
  return 0;
}

class FolderDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    char tmpl[] = "/tmp/w32folderXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir + "/forms/orders");
    fs::create_directories(dir + "/forms/customers");
    fs::create_directories(dir + "/reports");
    fs::create_directories(dir + "/.hidden");
    // The path of this link lies inside the root while its target lies outside, so comparing path
    // prefixes would not be enough to keep it out.
    fs::create_symlink("/etc", dir + "/link");
    set_file_dialog_roots({dir});
    owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
    testkit::run_until_idle();
  }
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    set_file_dialog_roots({"/"});
    DestroyWindow(owner);
    testkit::run_until_idle();
    // Deletes the link and not what it points to, since remove_all does not follow symbolic links.
    fs::remove_all(dir);
  }
  void drive(std::function<int(HWND)> fn) {
    // A message box is answered with IDOK and never reaches fn, which expects the tree control.
    testkit::set_modal_driver([fn](const testkit::modal_info& m) { return m.kind == "Dialog" ? fn(m.hwnd) : IDOK; });
  }
  // The tree's shown labels, depth-first, indented by level.
  static std::vector<std::string> shown(HWND tree) {
    std::vector<std::string> out;
    // Siblings are walked by the loop and children by recursion, which is why the lambda needs a
    // named std::function to call itself. A null first item ends it at once.
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM it, int depth) {
      for (; it; it = reinterpret_cast<HTREEITEM>(
                     SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(it)))) {
        char buf[128] = {};
        TVITEM t{};
        t.mask = TVIF_TEXT | TVIF_STATE;
        t.hItem = it;
        t.pszText = buf;
        t.cchTextMax = sizeof buf;
        // The control reports just the state bits asked for here, and the test for expansion below
        // depends on this one.
        t.stateMask = TVIS_EXPANDED;
        SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&t));
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + buf);
        // Children of a closed item are skipped, so the result matches what a user would see. An
        // item at level 2 gets four spaces, as in "    orders".
        if (t.state & TVIS_EXPANDED)
          walk(reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(it))),
               depth + 1);
      }
    };
    walk(reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0);
    return out;
  }
  std::string dir;
  HWND owner = nullptr;
};

TEST_F(FolderDialog, TheCallbackSelectsAFolderAndTheCallerGetsIt) {
  seen s;
  s.start = dir + "/forms/orders";
  char name[MAX_PATH] = {};
  BROWSEINFO bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = name;
  bi.lpszTitle = "Choose the output folder";
  // Asks for the status line that the callback fills and the driver reads.
  bi.ulFlags = BIF_STATUSTEXT;
  bi.lpfn = browse_cb;
  bi.lParam = reinterpret_cast<LPARAM>(&s);
  std::vector<std::string> tree;
  std::string title, status;
  drive([&](HWND dlg) {
    // By now the callback has handled BFFM_INITIALIZED and its selection has opened the branch
    // down to orders.
    tree = shown(GetDlgItem(dlg, BFF_TREE));
    char buf[256] = {};
    GetDlgItemText(dlg, BFF_TITLE, buf, sizeof buf);
    title = buf;
    GetDlgItemText(dlg, BFF_STATUS, buf, sizeof buf);
    status = buf;
    return IDOK;
  });
  LPITEMIDLIST pidl = SHBrowseForFolder(&bi);
  ASSERT_NE(pidl, nullptr);
  char path[MAX_PATH] = {};
  ASSERT_TRUE(SHGetPathFromIDList(pidl, path));
  EXPECT_EQ(std::string(path), dir + "/forms/orders");
  EXPECT_STREQ(name, "orders");
  ILFree(pidl);
  EXPECT_EQ(title, "Choose the output folder");
  EXPECT_EQ(status, dir + "/forms/orders");
  // The root's folders, sorted; no dot folder, no link; opened along the way.
  EXPECT_EQ(tree, (std::vector<std::string>{dir, "  forms", "    customers", "    orders", "  reports"}));
  // The number of selection events is left open; just the first and last entries are fixed.
  ASSERT_GE(s.events.size(), 2u);
  EXPECT_EQ(s.events.front(), "init");
  EXPECT_EQ(s.events.back(), "sel " + dir + "/forms/orders");
}

TEST_F(FolderDialog, CancelOutsideTheRootsAndARootOfTheCallers) {
  BROWSEINFO bi{};
  bi.hwndOwner = owner;
  drive([](HWND) { return IDCANCEL; });
  EXPECT_EQ(SHBrowseForFolder(&bi), nullptr);
  // A selection outside the roots, or through a link, is not made.
  seen s;
  // A folder that exists but is not permitted. The request is ignored and OK then returns the
  // root, so a refused selection does not close the dialog.
  s.start = "/etc";
  bi.lpfn = browse_cb;
  bi.lParam = reinterpret_cast<LPARAM>(&s);
  drive([](HWND) { return IDOK; });
  LPITEMIDLIST pidl = SHBrowseForFolder(&bi);
  ASSERT_NE(pidl, nullptr);
  char path[MAX_PATH] = {};
  SHGetPathFromIDList(pidl, path);
  EXPECT_EQ(std::string(path), dir);  // the first folder stays chosen
  ILFree(pidl);
  // bi still points at s, so changing the member is enough for the next call.
  s.start = dir + "/link";
  pidl = SHBrowseForFolder(&bi);
  ASSERT_NE(pidl, nullptr);
  SHGetPathFromIDList(pidl, path);
  EXPECT_EQ(std::string(path), dir);
  ILFree(pidl);
  // The refusal also applies when an item list is made directly, without a dialog.
  EXPECT_EQ(ILCreateFromPath("/etc"), nullptr);
  // The caller's root stands at the top.
  LPITEMIDLIST root = ILCreateFromPath((dir + "/forms").c_str());
  ASSERT_NE(root, nullptr);
  bi.pidlRoot = root;
  // Otherwise the callback would still ask for the link left in s.start.
  bi.lpfn = nullptr;
  std::vector<std::string> tree;
  drive([&](HWND dlg) {
    tree = shown(GetDlgItem(dlg, BFF_TREE));
    return IDOK;
  });
  pidl = SHBrowseForFolder(&bi);
  ASSERT_NE(pidl, nullptr);
  // The top item is labelled with its full path and those below with their bare names.
  EXPECT_EQ(tree, (std::vector<std::string>{dir + "/forms", "  customers", "  orders"}));
  ILFree(pidl);
  ILFree(root);
  // Nobody to answer: nothing chosen.
  testkit::set_modal_driver(nullptr);
  // The list it pointed to has just been freed.
  bi.pidlRoot = nullptr;
  EXPECT_EQ(SHBrowseForFolder(&bi), nullptr);
}

}  // namespace
