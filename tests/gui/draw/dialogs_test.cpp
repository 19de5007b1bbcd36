// The colour and font dialogs of the engine started in-process (its pack,
// its constant file), answered by the modal driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/startup.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/dialog.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "quarn_layers.h"
#include "repository/const_file.h"
#include "rt/run/gctx.h"

using namespace w32;

namespace {

// Empty until SetUp stores the directory it made; the ini file's paths are built from it and
// TearDown removes the whole tree.
std::string g_dir;

// Googletest runs SetUp once before the first test and TearDown once after the last, so the tests
// here share one running engine.
class ENGINE_UP : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/quarn_draw_dialogs_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    g_dir = templ;
    std::filesystem::copy_file(QUARN_BUILD_DIR "/color.new", g_dir + "/color.new");
    std::filesystem::copy_file(QUARN_BUILD_DIR "/fonts.new", g_dir + "/fonts.new");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the ini
    // file is complete before engine_init is told to read it.
    std::ofstream(g_dir + "/test.ini", std::ios::binary)
        << "[QUARN_ENV]\r\nApplicationStartup = B\r\n"
        << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
        << "ColorDefinitionFile = " << g_dir << "/color.new\r\n"
        << "FontDefinitionFile = " << g_dir << "/fonts.new\r\n"
        << "GeneralErrorLog = " << g_dir << "/qnerror.log\r\n"
        << "AccessEnvironment = N\r\n";
    STARTUP_LAYERS layers = quarn_layers();
    const std::string line = "/INI=" + g_dir + "/test.ini";
    ASSERT_EQ(engine_init(line.c_str(), layers), STARTUP_GO_ON);
  }
  void TearDown() override {
    testkit::set_modal_driver({});
    engine_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};
// Registered during static initialisation, ahead of the test run. Googletest takes ownership of
// the object, so nothing here deletes it.
const auto* g_up = ::testing::AddGlobalTestEnvironment(new ENGINE_UP);

GUI_TABLES* tables() { return gui_tables_of(startup_state().main_context); }

// The buffer starts zeroed, so an item without text reads as an empty string; text past 255
// characters is cut.
std::string item_text(HWND dlg, int id) {
  char buf[256] = {};
  GetDlgItemText(dlg, id, buf, sizeof buf);
  return buf;
}

TEST(ColourDialog, OpensOnTheButtonFaceAndOkKeepsTheSystemColour) {
  // The expected texts below come from const_msg_str, so the constant file has to be loaded for
  // the comparisons to mean anything.
  ASSERT_TRUE(const_file_loaded());
  std::string shown, title;
  int selected = -1;
  // The driver looks at the dialog while it is open and its return value answers it. What it reads
  // goes into locals checked afterwards; selected starts at -1, so a driver that never ran fails
  // the check.
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    HWND combo = GetDlgItem(m.hwnd, 1219);
    selected = static_cast<int>(SendMessage(combo, CB_GETCURSEL, 0, 0));
    char buf[128] = {};
    SendMessage(combo, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(buf));
    shown = buf;
    GetWindowText(m.hwnd, buf, sizeof buf);
    title = buf;
    EXPECT_TRUE(IsWindowEnabled(combo));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m.hwnd, 1220)));
    return IDOK;
  });
  COLOR_DLG d;
  // The trailing blanks are deliberate input: the title check expects them dropped before the
  // colon, giving "Colour 7: " and the message.
  d.title = "Colour 7   ";
  d.tables = tables();
  d.mode = 14;  // background, the system list, the transparent box
  d.state = 4;
  d.colour = -16;  // system colour 15
  EXPECT_EQ(color_dialog(&d), 1);
  testkit::set_modal_driver({});
  // A system colour n is held as ~n and sits at list position n + 1: -16 is ~15, so entry 16 is
  // selected.
  EXPECT_EQ(selected, 16);
  EXPECT_EQ(shown, const_msg_str(368));
  EXPECT_EQ(title, std::string("Colour 7: ") + const_msg_str(352));
  EXPECT_EQ(d.colour, -16);
  EXPECT_EQ(d.state, 4);
}

TEST(ColourDialog, ChoosingAnotherSystemColourShowsItsValues) {
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    HWND combo = GetDlgItem(m.hwnd, 1219);
    SendMessage(combo, CB_SETCURSEL, 6, 0);  // system colour 5, the window
    // CB_SETCURSEL does not notify the parent, so the notification a user's choice would cause is
    // sent by hand; the value items are read after it.
    SendMessage(m.hwnd, WM_COMMAND, MAKEWPARAM(1219, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    const COLORREF c = GetSysColor(5);
    EXPECT_EQ(item_text(m.hwnd, 706), std::to_string(GetRValue(c)));
    EXPECT_EQ(item_text(m.hwnd, 708), std::to_string(GetBValue(c)));
    return IDOK;
  });
  COLOR_DLG d;
  d.tables = tables();
  d.mode = 5;  // foreground with the system list
  d.colour = 0x112233;
  EXPECT_EQ(color_dialog(&d), 1);
  testkit::set_modal_driver({});
  // Entry 6 stands for system colour 5, so the plain starting colour 0x112233 is replaced by ~5,
  // which is -6.
  EXPECT_EQ(d.colour, ~5);
  EXPECT_EQ(d.state, 2);
}

TEST(FontDialog, ASizeOfAThousandShowsMessage265AndStaysOpen) {
  std::string box;
  bool open_at_box = false;
  HWND dlg = nullptr;
  // Called twice: first for the dialog, where it keeps the window, enters 1000 and answers OK,
  // then for the message box this raises.
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    if (m.kind == "MessageBox") {
      box = m.text;
      open_at_box = IsWindow(dlg) != 0;
      // Posted rather than sent, so the cancel waits in the queue instead of being handled inside
      // this call while the box is still up. It ends the dialog, hence the result 0.
      PostMessage(dlg, WM_COMMAND, IDCANCEL, 0);
      return IDOK;
    }
    dlg = m.hwnd;
    SetDlgItemText(dlg, 1138, "1000");
    return IDOK;
  });
  FONT_DLG d;
  d.tables = tables();
  d.size = 10;
  std::snprintf(d.font.lfFaceName, sizeof d.font.lfFaceName, "DejaVu Sans");
  d.flags = 30;
  EXPECT_EQ(font_dialog(&d), 0);
  testkit::set_modal_driver({});
  EXPECT_EQ(box, const_msg_str(265));
  EXPECT_TRUE(open_at_box);
}

TEST(FontDialog, ANonScalableFaceDisablesTheAngleItems) {
  // Each flag starts as the opposite of what is expected, so a step the driver skips shows as a
  // failure.
  bool before = false, after = true, again = false;
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    if (m.kind != "Dialog") return IDOK;
    HWND face = GetDlgItem(m.hwnd, 1136);
    before = IsWindowEnabled(GetDlgItem(m.hwnd, 1227));
    for (const char* name : {"System", "DejaVu Sans"}) {
      // A start index of -1 searches the list from its top, and the exact form does not accept a
      // longer name that merely begins with this one.
      const LRESULT k = SendMessage(face, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
      EXPECT_GE(k, 0) << name;
      SendMessage(face, CB_SETCURSEL, k, 0);
      SendMessage(m.hwnd, WM_COMMAND, MAKEWPARAM(1136, CBN_SELCHANGE), reinterpret_cast<LPARAM>(face));
      SendMessage(m.hwnd, WM_USER + 4, 0, 0);
      (std::strcmp(name, "System") == 0 ? after : again) = IsWindowEnabled(GetDlgItem(m.hwnd, 1227));
    }
    return IDOK;
  });
  FONT_DLG d;
  d.tables = tables();
  d.size = 10;
  // Starts away from zero so that the reset checked at the end can be seen.
  d.angle = 90;
  std::snprintf(d.font.lfFaceName, sizeof d.font.lfFaceName, "DejaVu Sans");
  d.flags = 8;
  EXPECT_EQ(font_dialog(&d), 1);
  testkit::set_modal_driver({});
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_TRUE(again);
  EXPECT_EQ(d.angle, 0);  // a new face resets the angle
  EXPECT_EQ(d.size, 10);
}

// A second context on its own thread paints while the main one does:
// each has its own drawing context and caches.
TEST(Contexts, ASecondContextPaintsWithItsOwnTables) {
  GUI_TABLES* main_tables = tables();
  HBRUSH other_brush = nullptr;
  GUI_TABLES* other = nullptr;
  auto paint = [](GUI_TABLES* t) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateBitmap(64, 64, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    t->gdi.push_dc(dc);
    for (int i = 0; i < 300; ++i) {
      // The left edge runs from 0 to 39, so the right edge is at most 59 and stays inside the
      // 64-pixel bitmap; the index 1 + i % 4 cycles through 1 to 4.
      RECT r{i % 40, 0, i % 40 + 20, 20};
      t->gdi.fill_rect(&r, 1 + i % 4);
      t->gdi.rectangle(&r, 1 + i % 4, 2, PS_SOLID);
      t->gdi.draw_text("x", 1, &r, 0, 1, 0, 1, 0);
    }
    t->gdi.pop_dc();
    // A bitmap cannot be deleted properly while selected into a device context, so the old one
    // goes back first.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  };
  std::thread second([&] {
    GCTX ctx(0);
    // Makes ctx current for this thread, which is how gui_tables_current finds its tables;
    // declared after ctx, it is destroyed before it.
    GCTX_USE use(&ctx);
    other = gui_tables_current();
    paint(other);
    other_brush = other->colour.brush(nullptr, 1);
    EXPECT_EQ(other->context(), &ctx);
  });
  paint(main_tables);
  // The join orders the thread's writes to other and other_brush before the reads below. Since ctx
  // has ended by then, both are only compared, never used.
  second.join();
  EXPECT_NE(other, main_tables);
  EXPECT_NE(other_brush, main_tables->colour.brush(nullptr, 1));
}

}  // namespace
