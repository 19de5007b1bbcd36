// The colour table: the file format both ways, the lookups with their
// fall-backs to the default entry and the built-in colours, the window
// system's hooks, atomic saves and loading from two server sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys_colors.h"
#include "gui/frame/draw/draw_install.h"
#include "gui/frame/draw/gui_tables.h"
#include "settings/color_table.h"
#include "support/config_files_fixture.h"

namespace {

std::string golden(const std::string& name) { return std::string(QUARN_TEST_SOURCE_DIR) + "/data/" + name; }

// Lines joined as the I/O layer writes them.
std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The frame's repaint (the window system's, not built).
struct HOOK_CALLS {
  int repaint = 0;
  COLOR_TABLE* table = nullptr;
};
HOOK_CALLS g_calls;

class ColorTable : public CONFIG_FILES_FIXTURE {
 protected:
  ColorTable() {
    // Every reserved name is "Text <number of its constant-file text>".
    for (int t = 389; t <= 447; ++t) consts.set(t, "Text " + std::to_string(t));
    EXPECT_TRUE(consts.load(ctx.env()));
    g_calls = HOOK_CALLS{};
    // The drawing layer's entries as the start-up installs them; the pens of
    // the drawing tables over this colour table go stale with it.
    COLOR_TABLE_WINDOW_SERVICES h;
    h.frame_repaint = [](COLOR_TABLE* t) { ++g_calls.repaint, g_calls.table = t; };
    saved_hooks_ = color_table_window_services_set(h);
    plat::sys_colors_reset();
    sys_colors_reload();
    ctx.env().k.default_color = 0;
  }
  ~ColorTable() override {
    color_table_window_services_set(saved_hooks_);
    plat::sys_colors_reset();
    sys_colors_reload();
  }

  COLOR_TABLE table{ctx.gctx()};
  GUI_TABLES drawing{nullptr, &table, nullptr};
  // Whether the drawing tables' pens went stale since the last look.
  bool pens_stale() { return drawing.colours_stale.exchange(false); }

 private:
  COLOR_TABLE_WINDOW_SERVICES saved_hooks_;
};

constexpr int32_t SYS_WINDOW_TEXT = 0x000000;
constexpr int32_t SYS_BUTTON_FACE = 0xC0C0C0;

TEST_F(ColorTable, GoldenFileRoundTrip) {
  ASSERT_EQ(table.set_file(golden("colors_golden.txt").c_str()), 1);
  EXPECT_EQ(table.count(), 104);
  EXPECT_STREQ(table.file_name(), golden("colors_golden.txt").c_str());
  EXPECT_STREQ(table.entry(104)->name, "Exactly thirty characters long");
  ASSERT_EQ(table.save(path("out.txt").c_str()), 0);
  EXPECT_EQ(read("out.txt"), slurp(golden("colors_golden.txt")));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ColorTable, SavesNormalisedFields) {
  // Lower-case digits, leading blanks, missing and extra fields, a flags
  // field that overrides, the reserved names of the constant file.
  ASSERT_EQ(table.set_file(golden("colors_input.txt").c_str()), 1);
  ASSERT_EQ(table.save(path("out.txt").c_str()), 0);
  EXPECT_EQ(read("out.txt"), slurp(golden("colors_saved.txt")));
}

TEST_F(ColorTable, LineFields) {
  struct CASE {
    const char* line;
    bool ok;
    int32_t fg, bg, flags;
  } cases[] = {
      {"A,FFFFFFF7,FFFFFFF0", true, -9, -16, 0x6},
      {"A,00FF00,FFFFFC18", true, 0x00FF00, -1000, 0x1},
      {"A,FFFFFFF7,FFFFFC18,4", true, -9, -1000, 0x4},
      {"A,   1a2B3c,0", true, 0x1A2B3C, 0, 0},
      {"A,,", true, 0, 0, 0},
      {"A", true, -9, -16, 0x6},
      {"A,FF", true, 0xFF, -16, 0x4},
      {"A,1,2,3,junk", true, 1, 2, 3},
      {"A,1,2,x", true, 1, 2, 0},
      {"A,1,2, 12abc", true, 1, 2, 12},
      {"A,00G0,0", false, 0, 0, 0},
      {"A,0,FF ", false, 0, 0, 0},
      {"A,0x10,0", false, 0, 0, 0},
      {"A,-1,0", false, 0, 0, 0},
  };
  const std::string before = put("before.txt", text_of({"A,00112233,00445566,0", "B,1,2,0"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(table.set_file(before.c_str()), 1);
    const std::string name = put("case.txt", text_of({"First,0,0,0", c.line}));
    EXPECT_EQ(table.set_file(name.c_str()), c.ok ? 1 : 0);
    if (c.ok) {
      ASSERT_EQ(table.count(), 2);
      EXPECT_EQ(table.entry(2)->fg, c.fg);
      EXPECT_EQ(table.entry(2)->bg, c.bg);
      EXPECT_EQ(table.entry(2)->flags, c.flags);
      EXPECT_STREQ(table.file_name(), name.c_str());
    } else {
      // The whole load fails: the previous entries and name stay.
      ASSERT_EQ(table.count(), 2);
      EXPECT_EQ(table.entry(1)->fg, 0x00112233);
      EXPECT_EQ(table.entry(2)->bg, 2);
      EXPECT_STREQ(table.file_name(), before.c_str());
    }
  }
}

TEST_F(ColorTable, LookupsAndFallBacks) {
  ASSERT_EQ(table.set_file(put("t.txt", text_of({
                                            "Plain,00112233,00445566,0",
                                            "System,FFFFFFF2,FFFFFFEB",  // built-in 14 on 21
                                            "Clear,00ABCDEF,FFFFFC18",
                                            "Flagged,00000001,00FFFFFF,1",  // transparent by flag only
                                            "Odd,FFFFFF00,FFFFF000",        // no such built-in colours
                                        }))
                               .c_str()),
            1);
  struct CASE {
    int32_t number, default_color, fg, bg, bg_value, transparent;
  } cases[] = {
      {1, 0, 0x112233, 0x445566, 0x445566, 0},
      {2, 0, static_cast<int32_t>(plat::sys_color(13)), static_cast<int32_t>(plat::sys_color(20)),
       static_cast<int32_t>(plat::sys_color(20)), 0},
      {3, 0, 0xABCDEF, -1000, -1000, 1},
      {4, 0, 1, -1000, 0xFFFFFF, 1},
      {5, 0, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
      // Outside the table: the default entry, else window text on button face.
      {0, 1, 0x112233, 0x445566, 0x445566, 0},
      {6, 3, 0xABCDEF, -1000, -1000, 1},
      {0, 0, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
      {-4, 6, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
      {32765, 0, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
      // Built-in pairs by number, whatever the default.
      {32766, 1, static_cast<int32_t>(plat::sys_color(0)), static_cast<int32_t>(plat::sys_color(0)),
       static_cast<int32_t>(plat::sys_color(0)), 0},
      {32766 + 24, 1, static_cast<int32_t>(plat::sys_color(24)), static_cast<int32_t>(plat::sys_color(24)),
       static_cast<int32_t>(plat::sys_color(24)), 0},
      {32791, 1, 0, 0, 0, 0},
      {32792, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0},
      {32793, 1, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
      {32794, 1, 0, -1000, -1000, 1},
      {32795, 0, SYS_WINDOW_TEXT, SYS_BUTTON_FACE, SYS_BUTTON_FACE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.number << " default " << c.default_color);
    ctx.env().k.default_color = c.default_color;
    EXPECT_EQ(table.fg(c.number), c.fg);
    EXPECT_EQ(table.bg(c.number), c.bg);
    EXPECT_EQ(table.bg_value(c.number), c.bg_value);
    EXPECT_EQ(color_is_transparent(&table, c.number), c.transparent);
  }
  EXPECT_EQ(table.find_fg(0xABCDEF), 3);
  EXPECT_EQ(table.find_fg(-14), 2);  // the stored value, not the resolved one
  EXPECT_EQ(table.find_fg(0x777777), 0);
  EXPECT_EQ(table.valid_index(5), 5);
  EXPECT_EQ(table.valid_index(6), 1);
  EXPECT_EQ(table.valid_index(0), 1);
  EXPECT_EQ(table.entry(6), nullptr);
}

TEST_F(ColorTable, ReservedNamesAndNewEntries) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 102; ++i) lines.push_back("Mine " + std::to_string(i) + ",00000" + std::to_string(i % 10) + ",0,0");
  lines[101] = "A name longer than thirty characters,0,0,0";
  ASSERT_EQ(table.set_file(put("t.txt", text_of(lines)).c_str()), 1);
  const struct {
    int32_t number;
    const char* name;
  } names[] = {{1, "Text 389"},  {5, "Text 393"},  {8, "Text 437"},  {18, "Text 405"}, {29, "Text 416"},
               {30, "Text 403"}, {33, "Text 443"}, {37, "Text 421"}, {38, "Text 417"}, {43, "Text 439"},
               {47, "Text 440"}, {48, "Text 396"}, {53, "Text 401"}, {59, "Text 437"}, {71, "Text 436"},
               {72, "Text 438"}, {73, "Text 402"}, {100, "Text 437"}, {101, "Mine 101"},
               {102, "A name longer than thirty char"}};
  for (const auto& n : names) EXPECT_STREQ(table.entry(n.number)->name, n.name) << n.number;

  COLOR_ENTRY e;
  table.init_entry(&e, 103);
  EXPECT_STREQ(e.name, "Unknown Color");
  EXPECT_EQ(e.fg, -9);
  EXPECT_EQ(e.bg, -16);
  EXPECT_EQ(e.flags, 0x6);
  ctx.env().k.default_color = 3;  // an earlier entry lends its colours
  table.init_entry(&e, 103);
  EXPECT_EQ(e.fg, 3);
  EXPECT_EQ(e.flags, 0);
  table.init_entry(&e, 3);  // but not to itself or an earlier one
  EXPECT_STREQ(e.name, "Text 391");
  EXPECT_EQ(e.flags, 0x6);
  ctx.env().k.default_color = 200;
  table.init_entry(&e, 103);
  EXPECT_EQ(e.fg, -9);

  // While loading, a line without colours takes the default entry's.
  ctx.env().k.default_color = 2;
  ASSERT_EQ(table.set_file(put("d.txt", text_of({"A,1,2,0", "B,00ABCD,FFFFFC18", "C", "D,5"})).c_str()), 1);
  EXPECT_EQ(table.entry(3)->fg, 0xABCD);
  EXPECT_EQ(table.entry(3)->bg, -1000);
  EXPECT_EQ(table.entry(3)->flags, 0x1);
  EXPECT_EQ(table.entry(4)->fg, 5);
  EXPECT_EQ(table.entry(4)->bg, -1000);
  EXPECT_EQ(table.entry(4)->flags, 0x1);
}

TEST_F(ColorTable, CtrlZEndsTheFileAndEmptyFileLoads) {
  ASSERT_EQ(table.set_file(put("z.txt", "A,1,2,0\r\nB,3,4,0\r\n\x1A" "C,G,G,0\r\n").c_str()), 1);
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(ctx.env().eof_marker, 0);
  ASSERT_EQ(table.set_file(put("e.txt", "").c_str()), 1);
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(table.fg(1), SYS_WINDOW_TEXT);
}

TEST_F(ColorTable, WindowSystemHooks) {
  const std::string good = put("g.txt", text_of({"A,1,2,0"}));
  EXPECT_EQ(table.set_file(path("missing.txt").c_str()), 0);
  EXPECT_EQ(table.set_file(put("bad.txt", text_of({"A,1,G,0"})).c_str()), 0);
  EXPECT_FALSE(pens_stale());
  EXPECT_EQ(g_calls.repaint, 0);
  EXPECT_STREQ(table.file_name(), "");
  ASSERT_EQ(table.set_file(good.c_str()), 1);
  EXPECT_TRUE(pens_stale());
  EXPECT_EQ(g_calls.repaint, 1);
  EXPECT_EQ(g_calls.table, &table);
  // A plain load is not a switch of the file: no hooks.
  ASSERT_EQ(table.load(good.c_str()), 1);
  EXPECT_FALSE(pens_stale());
  EXPECT_EQ(g_calls.repaint, 1);
  table.free();
  EXPECT_TRUE(pens_stale());
  EXPECT_EQ(g_calls.repaint, 1);
  EXPECT_EQ(table.count(), 0);
  EXPECT_STREQ(table.file_name(), "");
}

// Without the window system a switch of the file repaints nothing; the
// drawing layer's pens still go stale with it.
TEST_F(ColorTable, WithoutTheWindowSystemASwitchOnlyStalesThePens) {
  const COLOR_TABLE_WINDOW_SERVICES recording = color_table_window_services_set(COLOR_TABLE_WINDOW_SERVICES{});
  ASSERT_EQ(table.set_file(put("g.txt", text_of({"A,1,2,0"})).c_str()), 1);
  EXPECT_TRUE(pens_stale());
  EXPECT_EQ(g_calls.repaint, 0);
  color_table_window_services_set(recording);
}

void stray_pens(COLOR_TABLE*) {}

// The drawing layer's installer answers its table whole: an entry set
// before it is replaced, and the window system's table is left as it was.
TEST_F(ColorTable, TheDrawingLayerAnswersItsTableWhole) {
  COLOR_TABLE_SERVICES stray;
  stray.pens_rebuild = stray_pens;
  const COLOR_TABLE_SERVICES installed = color_table_services_set(stray);
  const COLOR_TABLE_WINDOW_SERVICES window = color_table_window_services();
  draw_services_install();
  const COLOR_TABLE_SERVICES now = color_table_services_set(installed);
  EXPECT_EQ(now.pens_rebuild, installed.pens_rebuild);
  EXPECT_EQ(now.pens_drop, installed.pens_drop);
  EXPECT_NE(now.pens_rebuild, &stray_pens);
  EXPECT_EQ(color_table_window_services().frame_repaint, window.frame_repaint);
}

TEST_F(ColorTable, ThemeChangeReachesBuiltInColoursOnReload) {
  EXPECT_EQ(plat::sys_color(plat::SYS_COLOR_WINDOW_TEXT), static_cast<uint32_t>(SYS_WINDOW_TEXT));
  EXPECT_EQ(plat::sys_color(plat::SYS_COLOR_BUTTON_FACE), static_cast<uint32_t>(SYS_BUTTON_FACE));
  EXPECT_EQ(plat::sys_color(-1), 0u);
  EXPECT_EQ(plat::sys_color(plat::SYS_COLOR_COUNT), 0u);
  plat::sys_color_set(plat::SYS_COLOR_COUNT, 0x111111);  // ignored
  ASSERT_EQ(table.set_file(put("t.txt", text_of({"A,FFFFFFF7,FFFFFFF0"})).c_str()), 1);
  plat::sys_color_set(8, 0x123456);
  plat::sys_color_set(15, 0x654321);
  EXPECT_EQ(table.fg(1), SYS_WINDOW_TEXT);  // not until the window layer reports it
  sys_colors_reload();
  EXPECT_EQ(table.fg(1), 0x123456);
  EXPECT_EQ(table.bg(1), 0x654321);
  EXPECT_EQ(table.fg(32793), 0x123456);
  EXPECT_EQ(table.bg(32793), 0x654321);
  EXPECT_EQ(table.fg(32765 + 9), 0x123456);
  EXPECT_EQ(table.fg(0), 0x123456);
}

TEST_F(ColorTable, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(table.set_file(golden("colors_input.txt").c_str()), 1);
  const std::string target = put("colors.txt", "old\r\n");
  fail_writes() = true;
  EXPECT_NE(table.save(target.c_str()), 0);
  fail_writes() = false;
  EXPECT_EQ(read("colors.txt"), "old\r\n");
  EXPECT_TRUE(others({"colors.txt"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, std::string(COLOR_WORK_FILE)));
  // A target in a folder that does not exist.
  messages().clear();
  EXPECT_NE(table.save(path("no/such/colors.txt").c_str()), 0);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, std::string(COLOR_WORK_FILE)));
}

TEST_F(ColorTable, ServerSessionsLoadUnderTheLock) {
  // Two sessions of one context load at once: its file table and its
  // end-of-file switch are shared, so only the lock keeps each load whole
  // (the line after the Ctrl-Z would fail a load that lost the switch).
  APP_SERVER_SCOPE server;
  const std::string a = put("a.txt", text_of({"A,1,2,0", "B,3,4,0"}) + "\x1A" "bad,G\r\n");
  const std::string b = put("b.txt", text_of({"C,5,6,0"}) + "\x1A" "bad,G\r\n");
  std::atomic<int> failures{0};
  auto run = [&](const std::string& name, int32_t count) {
    COLOR_TABLE mine(ctx.gctx());
    for (int i = 0; i < 200; ++i)
      if (mine.set_file(name.c_str()) != 1 || mine.count() != count) ++failures;
  };
  std::thread t1(run, a, 2), t2(run, b, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ctx.env().eof_marker, 0);
}

}  // namespace
