#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/w32/dialog.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/resource.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;
namespace fs = std::filesystem;

// Stand-ins for the standard controls: what the dialog manager asks of them.
LRESULT test_button(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // The low four bits hold the button's type, so the mask drops flags such as WS_TABSTOP:
  // 0x3|WS_TABSTOP in the template still compares equal to 0x3, an automatic check box.
  LONG_PTR style = GetWindowLongPtr(h, GWL_STYLE) & 0x0F;
  switch (m) {
    case WM_GETDLGCODE:
      if (style == 0x1) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (style == 0x9 || style == 0x4) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (style == 0x3) return DLGC_BUTTON;
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BM_SETCHECK:
      // The check state lives in the window's user data, where BM_GETCHECK and BM_CLICK find it
      // too.
      SetWindowLongPtr(h, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
      return 0;
    case BM_GETCHECK:
      return GetWindowLongPtr(h, GWLP_USERDATA);
    case BM_CLICK:
      // A check box flips between 0 and 1, while an automatic radio button just sets its own
      // check. Clearing the others of its group is not done here; it takes a BM_SETCHECK to each
      // of them.
      if (style == 0x3) SetWindowLongPtr(h, GWLP_USERDATA, !GetWindowLongPtr(h, GWLP_USERDATA));
      if (style == 0x9) SetWindowLongPtr(h, GWLP_USERDATA, BST_CHECKED);
      // Sent rather than posted, and after the state has changed, so the parent's procedure can
      // already read the new check. The id travels in the low word, where test_dlgproc looks for
      // it.
      SendMessage(GetParent(h), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), BN_CLICKED),
                  reinterpret_cast<LPARAM>(h));
      return 0;
  }
  return DefWindowProc(h, m, wp, lp);
}

LRESULT test_edit(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // DLGC_WANTCHARS keeps plain letters from being taken as mnemonics, DLGC_HASSETSEL asks for
  // EM_SETSEL when Tab arrives, and DLGC_WANTARROWS keeps the arrows in the edit. Enter, Escape
  // and Tab are not claimed, so the dialog still handles them.
  if (m == WM_GETDLGCODE) return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  if (m == EM_SETSEL) {
    // Counts the requests instead of keeping a range; the Tab test compares the count before and
    // after and expects one more.
    SetWindowLongPtr(h, GWLP_USERDATA, GetWindowLongPtr(h, GWLP_USERDATA) + 1);
    return 0;
  }
  return DefWindowProc(h, m, wp, lp);
}

LRESULT test_label(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // A static control cannot take the focus, so its mnemonic passes to the control after it: Alt+N
  // on "&Name:" ends at edit 101.
  if (m == WM_GETDLGCODE) return DLGC_STATIC;
  return DefWindowProc(h, m, wp, lp);
}

void register_stand_ins() {
  // Window classes last for the whole process while fixtures come and go, so registration must
  // happen once.
  static bool done = false;
  if (done) return;
  WNDCLASS wc{};
  wc.lpfnWndProc = test_button;
  wc.lpszClassName = "TestButton";
  RegisterClass(&wc);
  wc.lpfnWndProc = test_edit;
  wc.lpszClassName = "TestEdit";
  RegisterClass(&wc);
  wc.lpfnWndProc = test_label;
  wc.lpszClassName = "TestLabel";
  RegisterClass(&wc);
  done = true;
}

// The order of the CONTROL lines is the tab order and the index into the parsed items, and tests
// rely on both: item 5 is the hidden edit, item 7 is Cancel. WS_GROUP on 103 opens the radio group
// and WS_GROUP on OK ends it, which leaves 103 and 104 for the arrow keys. A doubled quote inside
// a text stands for one quote.
const char* kTemplate = R"(# the find dialog
DIALOG 10 10 180 90
STYLE WS_POPUP|WS_CAPTION|WS_SYSMENU|DS_MODALFRAME
CAPTION "Find ""all"""
FONT 8 "MS Shell Dlg"
CONTROL "&Name:" -1 TestLabel 0 7 9 30 8
CONTROL "" 101 TestEdit WS_TABSTOP|WS_BORDER 40 7 130 12
CONTROL "&Case" 102 TestButton 0x3|WS_TABSTOP 40 24 60 10
CONTROL "&Up" 103 TestButton BS_AUTORADIOBUTTON|WS_GROUP|WS_TABSTOP 40 38 40 10
CONTROL "&Down" 104 TestButton BS_AUTORADIOBUTTON 90 38 40 10
CONTROL "Hidden" 105 TestEdit WS_TABSTOP|NOT WS_VISIBLE 0 0 10 10
CONTROL "OK" 1 TestButton BS_DEFPUSHBUTTON|WS_TABSTOP|WS_GROUP 40 60 50 14
CONTROL "Cancel" 2 TestButton WS_TABSTOP 100 60 50 14
)";

// Gives each test its own directory, loaded pack and visible owner window, and takes them down
// again even when the set-up stopped halfway.
class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    register_stand_ins();
    traced_class();
    testkit::clear_recorders();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/w32packXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Width and height differ so that a swap of the two would show when the loaded bitmap is
    // measured.
    HBITMAP b = CreateBitmap(21, 13, 1, 32, nullptr);
    ASSERT_TRUE(save_png(b, dir + "/tool.png"));
    DeleteObject(b);
    b = CreateBitmap(32, 32, 1, 32, nullptr);
    ASSERT_TRUE(save_png(b, dir + "/zoom.png"));
    DeleteObject(b);
    write("find.dlg", kTemplate);
    // Mixes a comment, an empty line and a CRLF ending with plain lines. The entries for
    // broken.dlg, which does not parse, and libm.so.6, which is never written to the directory,
    // are well formed as manifest lines, so the pack loads and their errors appear when the
    // resource is asked for.
    write("manifest",
          "# pictures\n"
          "bitmap 211 tool.png\n"
          "\n"
          "cursor ZOOM zoom.png\r\n"
          "icon 401 zoom.png\n"
          "dialog 104 find.dlg\n"
          "dialog Broken broken.dlg\n"
          "bitmap 5 libm.so.6\n");
    write("broken.dlg", "DIALOG 0 0 10\n");
    pack = LoadResourcePack(dir.c_str());
    ASSERT_NE(pack, nullptr) << detail::pack_error();
    owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400, nullptr,
                           nullptr, nullptr, nullptr);
    SetForegroundWindow(owner);
    testkit::run_until_idle();
  }
  void TearDown() override {
    // The driver may hold references to locals of a test body that has already returned, so it
    // goes before anything else is torn down.
    testkit::set_modal_driver(nullptr);
    // Null when loading failed in SetUp, or when a test freed the pack itself and reset the
    // pointer.
    if (pack) FreeResourcePack(pack);
    DestroyWindow(owner);
    testkit::run_until_idle();
    fs::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it. Opening truncates, which lets tests replace the manifest, and binary mode
  // keeps the bytes as given.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  std::string dir;
  HINSTANCE pack = nullptr;
  HWND owner = nullptr;
};

TEST_F(Pack, LoadsItsPicturesByIdAndName) {
  HBITMAP b = LoadBitmap(pack, MAKEINTRESOURCE(211));
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObject(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 21);
  EXPECT_EQ(bm.bmHeight, 13);
  DeleteObject(b);
  // "#211" is the text form of the integer id 211 and finds the same entry.
  EXPECT_NE(LoadBitmap(pack, "#211"), nullptr);
  EXPECT_NE(LoadCursor(pack, "zoom"), nullptr);  // names ignore case
  EXPECT_NE(LoadIcon(pack, MAKEINTRESOURCE(401)), nullptr);
  // Kinds are apart: the cursor's name is no bitmap.
  SetLastError(0);
  EXPECT_EQ(LoadBitmap(pack, "ZOOM"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadBitmap(pack, MAKEINTRESOURCE(212)), nullptr);
  EXPECT_EQ(LoadImage(pack, MAKEINTRESOURCE(211), IMAGE_BITMAP, 0, 0, 0) != nullptr, true);
  EXPECT_TRUE(FreeResourcePack(pack));
  // A second free reports failure, and a lookup through the freed handle finds nothing. Resetting
  // the pointer below keeps TearDown from freeing it once more.
  EXPECT_FALSE(FreeResourcePack(pack));
  EXPECT_EQ(LoadBitmap(pack, MAKEINTRESOURCE(211)), nullptr);
  pack = nullptr;
}

TEST_F(Pack, AFileNamedLikeALibraryIsOnlyData) {
  auto maps = [] {
    std::ifstream in("/proc/self/maps");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The process may have the system's library mapped already, so the test compares the state
  // before and after the lookup instead of expecting it to be absent.
  bool had = maps().find("libm.so.6") != std::string::npos;
  EXPECT_EQ(LoadBitmap(pack, MAKEINTRESOURCE(5)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(maps().find("libm.so.6") != std::string::npos, had);
}

// Words are separated by any blank; a line's carriage return and the
// file's last line end are optional.
TEST_F(Pack, ManifestWordsAreSeparatedByAnyBlank) {
  // Uses tab, vertical tab and form feed between words, a blank before the CRLF, and no line end
  // after the cursor entry.
  write("manifest", "\tbitmap\t211 \v tool.png \r\ncursor\fZOOM\tzoom.png");
  HINSTANCE other = LoadResourcePack(dir.c_str());
  ASSERT_NE(other, nullptr) << detail::pack_error();
  HBITMAP b = LoadBitmap(other, MAKEINTRESOURCE(211));
  EXPECT_NE(b, nullptr);
  DeleteObject(b);
  HCURSOR c = LoadCursor(other, "ZOOM");
  EXPECT_NE(c, nullptr);
  FreeResourcePack(other);
}

TEST_F(Pack, ABadManifestRefusesThePackNamingTheLine) {
  struct bad {
    const char* manifest;
    const char* reason;
  } cases[] = {
      {"bitmap 1 ../tool.png\n", "line 1: \"../tool.png\" is not a file of the pack"},
      {"bitmap 1 /etc/passwd\n", "line 1: \"/etc/passwd\" is not a file of the pack"},
      {"# c\nsound 1 a.wav\n", "line 2: unknown kind \"sound\""},
      {"bitmap 1\n", "line 1: wants kind, key and file"},
      {"bitmap 1 a.png extra\n", "line 1: wants kind, key and file"},
      {"bitmap 70000 a.png\n", "line 1: id \"70000\" out of range"},
      {"bitmap 0 a.png\n", "line 1: id \"0\" out of range"},
      {"bitmap\t1\ta.png\fextra\n", "line 1: wants kind, key and file"},
      {"\n\n \t\n\v\n", "line 4: wants kind, key and file"},
      {"# last line without its end\nbitmap 1", "line 2: wants kind, key and file"},
      {"bitmap 1 a.png\r\ncursor 2 b.cur c\r\n", "line 2: wants kind, key and file"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.manifest);
    write("manifest", c.manifest);
    EXPECT_EQ(LoadResourcePack(dir.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    EXPECT_EQ(detail::pack_error(), std::string("manifest ") + c.reason);
  }
  // A manifest that is absent is told apart from one that is malformed by the error code.
  fs::remove(dir + "/manifest");
  EXPECT_EQ(LoadResourcePack(dir.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DialogTemplate, ReadsEveryStatement) {
  dialog_template t;
  std::string err;
  ASSERT_TRUE(parse_dialog_template(kTemplate, &t, &err)) << err;
  EXPECT_EQ(t.caption, "Find \"all\"");
  EXPECT_EQ(t.cx, 180);
  EXPECT_EQ(t.font_points, 8);
  EXPECT_EQ(t.font_face, "MS Shell Dlg");
  // The STYLE line does not name DS_SETFONT; the FONT statement brings it in.
  EXPECT_TRUE(t.style & DS_SETFONT);
  EXPECT_EQ(t.style & DS_MODALFRAME, DS_MODALFRAME);
  ASSERT_EQ(t.items.size(), 8u);
  EXPECT_EQ(t.items[0].id, -1);
  // The low 16 bits belong to the control's own class, and WS_TABSTOP and the other window styles
  // lie above them.
  EXPECT_EQ(t.items[2].style & 0xFFFF, 0x3u);
  EXPECT_TRUE(t.items[2].style & WS_TABSTOP);
  // Controls are visible unless the template says NOT WS_VISIBLE, as item 5 does.
  EXPECT_TRUE(t.items[2].style & WS_VISIBLE);
  EXPECT_FALSE(t.items[5].style & WS_VISIBLE);
  EXPECT_EQ(t.items[7].text, "Cancel");
  // Some messages follow from how words are consumed. A ninth word on a CONTROL line is read as
  // the extended style, so "junk" there is a bad style, and after a valid 0 it is surplus text. A
  // dangling NOT takes the next word as its operand, which leaves three numbers, 0 1 1, where four
  // are wanted. A size of -5 reads as a number and is refused as negative, while 99999 is not
  // accepted as a number at all.
  struct bad {
    const char* text;
    const char* error;
  } cases[] = {
      {"DIALOG 0 0 10\n", "line 1: DIALOG wants x y cx cy"},
      {"DIALOG 0 0 10 10\nSTYLE WS_NOSUCH\n", "line 2: bad STYLE"},
      {"DIALOG 0 0 10 10\nCAPTION \"open\n", "line 2: CAPTION wants a quoted text"},
      {"DIALOG 0 0 10 10\nCONTROL \"a\" 70000 X 0 0 0 1 1\n", "line 2: bad control id"},
      {"DIALOG 0 0 10 10\nCONTROL \"a\" 1 X 0 0 0 1\n", "line 2: CONTROL wants x y cx cy"},
      {"DIALOG 0 0 10 10\nCONTROL \"a\" 1 X 0 0 0 1 1 junk\n", "line 2: bad control extended style"},
      {"DIALOG 0 0 10 10\nCONTROL \"a\" 1 X 0 0 0 1 1 0 junk\n", "line 2: text after the control"},
      {"DIALOG 0 0 10 10\nCONTROL \"a\" 1 X WS_TABSTOP|NOT 0 0 1 1\n", "line 2: CONTROL wants x y cx cy"},
      {"DIALOG 0 0 -5 10\n", "line 1: a negative size"},
      {"DIALOG 0 0 99999 10\n", "line 1: DIALOG wants x y cx cy"},
      {"MENU 1\n", "line 1: unknown statement \"MENU\""},
      {"CAPTION \"x\"\n", "no DIALOG statement"},
      {"DIALOG 0 0 1 1 2\n", "line 1: text after the statement"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(parse_dialog_template(c.text, &t, &err));
    EXPECT_EQ(err, c.error);
  }
}

// The dialog procedure of the tests: records and answers.
struct dlg_log {
  std::vector<UINT> msgs;
  LPARAM init_param = 0;
  HWND init_focus = nullptr;
  std::vector<int> commands;
  std::string name_at_ok;
  // True lets OK and Cancel end a modal dialog with a result. The modeless tests turn it off so
  // that the dialog stays up and later keys can still be tried.
  bool end_on_command = true;
};
// WM_SETFONT and WM_INITDIALOG arrive while the dialog is being created, so setting this
// afterwards would lose them. While it is null the procedure records nothing and leaves messages
// to the default handling.
dlg_log* g_log = nullptr;

INT_PTR test_dlgproc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (!g_log) return FALSE;
  g_log->msgs.push_back(m);
  if (m == WM_INITDIALOG) {
    g_log->init_param = lp;
    g_log->init_focus = reinterpret_cast<HWND>(wp);
    // TRUE accepts the proposed focus control, here 101, the first tab stop.
    return TRUE;
  }
  if (m == WM_COMMAND) {
    int id = LOWORD(wp);
    g_log->commands.push_back(id);
    if (id == IDOK) {
      char buf[64];
      // Read now because the controls are gone by the time DialogBoxParam returns.
      GetDlgItemText(h, 101, buf, sizeof buf);
      g_log->name_at_ok = buf;
      if (g_log->end_on_command) EndDialog(h, 7);
    }
    if (id == IDCANCEL && g_log->end_on_command) EndDialog(h, 0);
    return TRUE;
  }
  return FALSE;
}

TEST_F(Pack, AModalDialogFromThePackIsAnsweredByTheDriver) {
  dlg_log log;
  g_log = &log;
  HWND seen = nullptr;
  bool owner_enabled = true;
  RECT edit_rc{};
  // Runs inside DialogBoxParam while the dialog is up, so the things that hold only then, such as
  // the disabled owner and the focus, are captured or checked here.
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    seen = m.hwnd;
    EXPECT_EQ(m.kind, "Dialog");
    EXPECT_EQ(m.text, "104");
    EXPECT_EQ(m.caption, "Find \"all\"");
    owner_enabled = IsWindowEnabled(owner);
    char cls[16];
    GetClassName(m.hwnd, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    EXPECT_EQ(GetFocus(), GetDlgItem(m.hwnd, 101));
    SetDlgItemText(m.hwnd, 101, "needle");
    GetWindowRect(GetDlgItem(m.hwnd, 101), &edit_rc);
    // Turns the screen rectangle, taken as two points, into the dialog's client coordinates so
    // that it can be compared with MapDialogRect's result below.
    MapWindowPoints(nullptr, m.hwnd, reinterpret_cast<POINT*>(&edit_rc), 2);
    return IDOK;
  });
  // The driver's IDOK reaches test_dlgproc as a WM_COMMAND, which calls EndDialog with 7. The
  // result is therefore 7 and not IDOK.
  INT_PTR r = DialogBoxParam(pack, MAKEINTRESOURCE(104), owner, test_dlgproc, 1234);
  g_log = nullptr;
  EXPECT_EQ(r, 7);
  EXPECT_EQ(log.init_param, 1234);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_FALSE(owner_enabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(log.name_at_ok, "needle");
  ASSERT_FALSE(log.msgs.empty());
  // The font comes first, WM_INITDIALOG once the controls exist.
  EXPECT_EQ(log.msgs[0], WM_SETFONT);
  EXPECT_EQ(std::count(log.msgs.begin(), log.msgs.end(), WM_INITDIALOG), 1);
  // Controls sit where their dialog units say, by the font's base units.
  LONG units = GetDialogBaseUnits();
  (void)units;
  // This second dialog serves just to convert units with the same font. The edit's 40 7 130 12 is
  // position and size, so its rectangle is 40, 7, 40+130=170, 7+12=19.
  HWND probe = CreateDialogParam(pack, MAKEINTRESOURCE(104), owner, nullptr, 0);
  ASSERT_NE(probe, nullptr);
  RECT want{40, 7, 170, 19};
  ASSERT_TRUE(MapDialogRect(probe, &want));
  EXPECT_TRUE(EqualRect(&want, &edit_rc));
  // More than 130 pixels for 130 units shows that a real scaling took place and that the equality
  // above did not compare unscaled numbers.
  EXPECT_GT(want.right - want.left, 130);
  DestroyWindow(probe);
  EXPECT_TRUE(testkit::unanswered_modals().empty());
}

TEST_F(Pack, WithoutAnAnswerTheDialogFailsAndIsRecorded) {
  dlg_log log;
  g_log = &log;
  // No driver is set, so nothing can answer: the call returns -1 and notes the caption among the
  // unanswered dialogs. The failure must also enable the owner again and leave no dialog window
  // behind.
  EXPECT_EQ(DialogBoxParam(pack, MAKEINTRESOURCE(104), owner, test_dlgproc, 0), -1);
  g_log = nullptr;
  EXPECT_EQ(GetLastError(), ERROR_NO_MODAL_ANSWER);
  std::vector<std::string> u = testkit::unanswered_modals();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0], "Dialog: Find \"all\"");
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(FindWindow("#32770", nullptr), nullptr);
  // A template that does not read, or is not there, makes no dialog.
  EXPECT_EQ(DialogBoxParam(pack, "Broken", owner, test_dlgproc, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  EXPECT_EQ(DialogBoxParam(pack, MAKEINTRESOURCE(999), owner, test_dlgproc, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

class Modeless : public Pack {
 protected:
  void SetUp() override {
    Pack::SetUp();
    // Both settings come before the creation, which already sends messages to test_dlgproc.
    log.end_on_command = false;
    g_log = &log;
    dlg = CreateDialogParam(pack, MAKEINTRESOURCE(104), owner, test_dlgproc, 0);
    ASSERT_NE(dlg, nullptr);
    // The template has no WS_VISIBLE, so a modeless dialog from it starts hidden.
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    SetFocus(GetDlgItem(dlg, 101));
    pump();
  }
  void TearDown() override {
    // Cleared first, so the messages of the destruction are not recorded.
    g_log = nullptr;
    DestroyWindow(dlg);
    Pack::TearDown();
  }
  // The caller's loop of a modeless dialog.
  void pump() {
    MSG m;
    // IsDialogMessage returns true once it has dealt with a message itself, so dispatching that
    // message as well would deliver it twice.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessage(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
  }
  int focus_id() { return GetDlgCtrlID(GetFocus()); }
  dlg_log log;
  HWND dlg = nullptr;
};

TEST_F(Modeless, TabWalksTheTabStopsInTemplateOrder) {
  std::vector<int> order;
  // Starts from 101, and five steps come back to it. Radio button 104 has no WS_TABSTOP of its own
  // and is left to the arrow keys.
  for (int i = 0; i < 5; ++i) {
    testkit::key_press(VK_TAB);
    pump();
    order.push_back(focus_id());
  }
  // The label and the hidden edit are passed over; the tab order wraps.
  EXPECT_EQ(order, (std::vector<int>{102, 103, 1, 2, 101}));
  testkit::key(VK_SHIFT, true);
  testkit::key_press(VK_TAB);
  // Shift is up again before the pump runs, so this also relies on the key state following the
  // queued messages and not the keyboard's latest state.
  testkit::key(VK_SHIFT, false);
  pump();
  EXPECT_EQ(focus_id(), 2);
  // Tabbing into the edit selects its text.
  LONG_PTR sels = GetWindowLongPtr(GetDlgItem(dlg, 101), GWLP_USERDATA);
  testkit::key_press(VK_TAB);
  pump();
  EXPECT_EQ(focus_id(), 101);
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, 101), GWLP_USERDATA), sels + 1);
}

TEST_F(Modeless, EnterEscapeArrowsAndMnemonics) {
  testkit::type_text("x");  // the edit wants characters: no mnemonic
  pump();
  EXPECT_EQ(focus_id(), 101);
  testkit::key_press(VK_RETURN);
  pump();
  testkit::key_press(VK_ESCAPE);
  pump();
  // The edit does not claim Enter, so it goes to the default button; both commands arrive because
  // the dialog stays open after OK.
  EXPECT_EQ(log.commands, (std::vector<int>{IDOK, IDCANCEL}));
  // Alt+C clicks the check box; Alt+N gives the label's edit the focus.
  testkit::key(VK_MENU, true);
  testkit::key_press('C');
  testkit::key(VK_MENU, false);
  pump();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 102), BST_CHECKED);
  EXPECT_EQ(focus_id(), 102);
  testkit::key(VK_MENU, true);
  testkit::key_press('N');
  testkit::key(VK_MENU, false);
  pump();
  EXPECT_EQ(focus_id(), 101);
  // Arrows move within the radio group and check as they go; the group ends at OK.
  SetFocus(GetDlgItem(dlg, 103));
  testkit::key_press(VK_RIGHT);
  pump();
  EXPECT_EQ(focus_id(), 104);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 104), BST_CHECKED);
  // From 104, the last of the group, Down wraps round to 103.
  testkit::key_press(VK_DOWN);
  pump();
  EXPECT_EQ(focus_id(), 103);
  // A plain letter on a button (which wants no characters) is a mnemonic too.
  testkit::type_text("d");
  pump();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 104), BST_CHECKED);
  // Enter on a focused push button presses that one.
  log.commands.clear();
  SetFocus(GetDlgItem(dlg, 2));
  testkit::key_press(VK_RETURN);
  pump();
  EXPECT_EQ(log.commands, (std::vector<int>{IDCANCEL}));
  // DM_SETDEFID moves the default.
  log.commands.clear();
  SendMessage(dlg, DM_SETDEFID, 102, 0);
  // The low word carries the id and the high word a flag saying that there is a default, hence the
  // LOWORD.
  EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), 102);
  SetFocus(GetDlgItem(dlg, 101));
  testkit::key_press(VK_RETURN);
  pump();
  EXPECT_EQ(log.commands, (std::vector<int>{102}));
}

TEST_F(Modeless, ItemCalls) {
  EXPECT_TRUE(CheckDlgButton(dlg, 102, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 102), BST_CHECKED);
  EXPECT_FALSE(CheckDlgButton(dlg, 999, BST_CHECKED));
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_TRUE(CheckRadioButton(dlg, 103, 104, 104));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 103), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 104), BST_CHECKED);
  // Blanks around the number are accepted, a trailing letter is not. The limits depend on the sign
  // flag: 4294967295 is the largest unsigned value, and signed text may reach -2147483648 but not
  // 2147483648. A failure yields 0, which only the separate flag tells from a real zero.
  struct num {
    const char* text;
    BOOL is_signed;
    BOOL ok;
    UINT value;
  } cases[] = {
      {" 42 ", FALSE, TRUE, 42},        {"-5", TRUE, TRUE, static_cast<UINT>(-5)},
      {"-5", FALSE, FALSE, 0},          {"4294967295", FALSE, TRUE, 4294967295u},
      {"4294967296", FALSE, FALSE, 0},  {"2147483648", TRUE, FALSE, 0},
      {"-2147483648", TRUE, TRUE, 0x80000000u}, {"12a", FALSE, FALSE, 0},
      {"", FALSE, FALSE, 0},
  };
  for (const num& c : cases) {
    SCOPED_TRACE(c.text);
    SetDlgItemText(dlg, 101, c.text);
    // Starts at a value that is neither TRUE nor FALSE, so the comparison fails if the call leaves
    // it unwritten.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dlg, 101, &ok, c.is_signed), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  // A negative number passes through the unsigned parameter, and TRUE has it read as signed again.
  // The length of 3 counts "-17" without its terminator.
  EXPECT_TRUE(SetDlgItemInt(dlg, 101, static_cast<UINT>(-17), TRUE));
  char buf[16];
  EXPECT_EQ(GetDlgItemText(dlg, 101, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "-17");
  EXPECT_EQ(SendDlgItemMessage(dlg, 102, BM_GETCHECK, 0, 0), BST_CHECKED);
  // EndDialog hides a modeless dialog; its owner destroys it.
  EXPECT_TRUE(EndDialog(dlg, 3));
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_TRUE(IsWindow(dlg));
}

// The same keyboard roads over the real control classes.
TEST(RealControls, ADialogOfButtonsAndLabelsAnswersItsKeys) {
  // The Static has WS_GROUP so that the radio group ends at 203.
  const char* text = R"(DIALOG 0 0 160 80
STYLE WS_POPUP|WS_CAPTION|DS_MODALFRAME|WS_VISIBLE
CAPTION "Options"
CONTROL "&Colour" 201 Button BS_AUTOCHECKBOX|WS_TABSTOP 7 7 80 10
CONTROL "&Small" 202 Button BS_AUTORADIOBUTTON|WS_GROUP|WS_TABSTOP 7 20 60 10
CONTROL "&Large" 203 Button BS_AUTORADIOBUTTON 7 32 60 10
CONTROL "Note" -1 Static SS_LEFT|WS_GROUP 80 20 60 10
CONTROL "OK" 1 Button BS_DEFPUSHBUTTON|WS_TABSTOP 7 55 50 14
CONTROL "Cancel" 2 Button BS_PUSHBUTTON|WS_TABSTOP 60 55 50 14
)";
  dialog_template t;
  std::string err;
  ASSERT_TRUE(parse_dialog_template(text, &t, &err)) << err;
  dlg_log log;
  log.end_on_command = false;
  g_log = &log;
  HWND dlg = CreateDialogIndirectParam(nullptr, &t, nullptr, test_dlgproc, 0);
  ASSERT_NE(dlg, nullptr);
  SetForegroundWindow(dlg);
  SetActiveWindow(dlg);
  // Tab enters a radio group at its checked button, so one is checked before the walk begins.
  CheckRadioButton(dlg, 202, 203, 202);
  SetFocus(GetDlgItem(dlg, 201));
  auto pump = [&] {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessage(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
  };
  pump();
  // Space on the focused check box checks it and says so.
  testkit::key_press(VK_SPACE);
  pump();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 201), BST_CHECKED);
  // Tab goes to the checked radio button (the group's stop), Down to the next one, checking it.
  testkit::key_press(VK_TAB);
  pump();
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 202);
  testkit::key_press(VK_DOWN);
  pump();
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 203);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 203), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 202), BST_UNCHECKED);
  // The radio group is one stop: Tab goes on to OK.
  testkit::key_press(VK_TAB);
  pump();
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1);
  // Alt+S clicks Small; Enter presses the default button; Escape cancels.
  testkit::key(VK_MENU, true);
  testkit::key_press('S');
  testkit::key(VK_MENU, false);
  pump();
  EXPECT_EQ(IsDlgButtonChecked(dlg, 202), BST_CHECKED);
  // The clicks so far have sent commands too; dropping them leaves the ones from Enter and Escape.
  log.commands.clear();
  SetFocus(GetDlgItem(dlg, 201));
  testkit::key_press(VK_RETURN);
  pump();
  testkit::key_press(VK_ESCAPE);
  pump();
  EXPECT_EQ(log.commands, (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), IDOK);
  // The log is a local of this test, so the pointer is cleared before the dialog's last messages.
  g_log = nullptr;
  DestroyWindow(dlg);
  testkit::run_until_idle();
}

}  // namespace
