// The font table: the file format both ways, the lookups with their
// fall-backs to the default entry and the default font, the search by
// font, the window system's hooks, atomic saves and loading from two
// server sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/draw/draw_install.h"
#include "gui/frame/draw/gui_tables.h"
#include "settings/font_table.h"
#include "support/config_files_fixture.h"

namespace {

// Loads font files into a table, asks it for fonts by number or by look, and saves it again,
// comparing the results with short texts and golden files. The fixture ties one table to the
// test's context, gives the reserved names known texts and puts counting hooks in place of the
// window system's. The default font lives in the context's environment record, so tests set it
// there before a lookup or a load. A load reports success with 1 and a save with 0.
std::string golden(const std::string& name) { return std::string(QUARN_TEST_SOURCE_DIR) + "/data/" + name; }

// Every line gets CR LF, the last one too, which is also how the table writes its lines.
std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The frames' refresh and the menus' rebuild (the window system's, not built).
struct HOOK_CALLS {
  int frames = 0, menus = 0;
  FONT_TABLE* table = nullptr;
};
// Global because the recording hooks capture nothing; the fixture's constructor clears it, so
// counts never carry over from one test to the next.
HOOK_CALLS g_calls;

class FontTable : public CONFIG_FILES_FIXTURE {
 protected:
  // The members below are built before this body runs, so the table exists before the constant
  // texts are loaded and the hooks are set.
  FontTable() {
    // Every reserved name is "Text <number of its constant-file text>".
    for (int t = 289; t <= 328; ++t) consts.set(t, "Text " + std::to_string(t));
    EXPECT_TRUE(consts.load(ctx.env()));
    g_calls = HOOK_CALLS{};
    // The drawing layer's entries as the start-up installs them; the font
    // cache of the drawing tables over this font table goes stale with it.
    FONT_TABLE_WINDOW_SERVICES h;
    h.frames_refresh = [](FONT_TABLE* t) { ++g_calls.frames, g_calls.table = t; };
    h.menus_rebuild = [](FONT_TABLE* t) { ++g_calls.menus, g_calls.table = t; };
    saved_hooks_ = font_table_window_services_set(h);
    // With 0 there is no default entry, so lookups that miss end at the built-in font until a test
    // chooses another default.
    ctx.env().k.default_font = 0;
  }
  // Puts back the hooks that were in force before the test. The body runs before the members are
  // destroyed, so the saved value is still there to read.
  ~FontTable() override { font_table_window_services_set(saved_hooks_); }

  FONT_TABLE table{ctx.gctx()};
  // Declared after the table because it takes its address; it is therefore destroyed first.
  GUI_TABLES drawing{nullptr, nullptr, &table};
  // Whether the drawing tables' font cache went stale since the last look.
  bool cache_stale() { return drawing.fonts_stale.exchange(false); }

 private:
  FONT_TABLE_WINDOW_SERVICES saved_hooks_;
};

TEST_F(FontTable, GoldenFileRoundTrip) {
  ASSERT_EQ(table.set_file(golden("fonts_golden.txt").c_str()), 1);
  EXPECT_EQ(table.count(), 63);
  EXPECT_STREQ(table.file_name(), golden("fonts_golden.txt").c_str());
  ASSERT_EQ(table.save(path("out.txt").c_str()), 0);
  // Byte equality holds because the golden file is already in the form that a save writes.
  EXPECT_EQ(read("out.txt"), slurp(golden("fonts_golden.txt")));
  EXPECT_TRUE(messages().empty());
}

TEST_F(FontTable, SavesNormalisedFields) {
  // Numbers with blanks, signs and trailing letters, a character set above
  // one byte, a face cut to 32 characters, style words by their first letter.
  ASSERT_EQ(table.set_file(golden("fonts_input.txt").c_str()), 1);
  ASSERT_EQ(table.save(path("out.txt").c_str()), 0);
  EXPECT_EQ(read("out.txt"), slurp(golden("fonts_saved.txt")));
}

TEST_F(FontTable, LineFields) {
  // Four commas are the least a line needs: "A,,,," loads with an empty face and zeros, while
  // "A,Arial,10,0" fails. Numbers stop at the first character that does not fit, so " -12x" gives
  // -12, and the character set keeps one byte: 300 - 256 = 44. A style word counts by its first
  // character, in upper case: "Bxyz" is bold, "bold" and " Bold" are nothing, and empty or unknown
  // words are passed over.
  struct CASE {
    const char* line;
    bool ok;
    const char* face;
    int32_t size, charset, escapement, style;
  } cases[] = {
      {"A,Arial,10,0,0", true, "Arial", 10, 0, 0, 0},
      {"A,Arial,10,0,0,bold,italic", true, "Arial", 10, 0, 0, 0},
      {"A,Arial,10,0,0,Bxyz", true, "Arial", 10, 0, 0, FONT_STYLE_BOLD},
      {"A,Arial,10,0,0, Bold", true, "Arial", 10, 0, 0, 0},
      {"A,Arial,10,0,0,Underline,,Strike,Zap,Italic", true, "Arial", 10, 0, 0,
       FONT_STYLE_UNDERLINE | FONT_STYLE_STRIKE | FONT_STYLE_ITALIC},
      {"A,Arial, -12x,300,  455", true, "Arial", -12, 44, 455, 0},
      {"A,,,,", true, "", 0, 0, 0, 0},
      {"A,Arial,10,0", false, "", 0, 0, 0, 0},
      {"", false, "", 0, 0, 0, 0},
  };
  const std::string before = put("before.txt", text_of({"P,Before,9,0,0", "Q,Before,11,0,0"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Loaded afresh for each case, so that a failing line has a known table to leave in place.
    // Both files hold two entries, so the count is 2 whether the load succeeds or not, and only
    // the contents tell which table is there.
    ASSERT_EQ(table.set_file(before.c_str()), 1);
    const std::string name = put("case.txt", text_of({"First,Courier,8,0,0", c.line}));
    EXPECT_EQ(table.set_file(name.c_str()), c.ok ? 1 : 0);
    ASSERT_EQ(table.count(), 2);
    if (c.ok) {
      EXPECT_STREQ(table.entry(2)->face, c.face);
      EXPECT_EQ(table.entry(2)->size, c.size);
      EXPECT_EQ(table.entry(2)->charset, c.charset);
      EXPECT_EQ(table.entry(2)->escapement, c.escapement);
      EXPECT_EQ(table.entry(2)->style, c.style);
      EXPECT_STREQ(table.file_name(), name.c_str());
    } else {
      // The whole load fails: the previous table and name stay.
      EXPECT_STREQ(table.entry(1)->face, "Before");
      EXPECT_EQ(table.entry(2)->size, 11);
      EXPECT_STREQ(table.file_name(), before.c_str());
    }
  }
}

TEST_F(FontTable, LookupsAndFallBacks) {
  ASSERT_EQ(table.set_file(put("t.txt", text_of({"A,Arial,10,0,0,Bold", "B,Terminal,12,255,-900,Italic,Underline"}))
                               .c_str()),
            1);
  // A number from 1 to the entry count answers from its own entry, any other from the default
  // entry, and if that number is out of range too, from MS Sans Serif 8. With two entries, number
  // 3 and default 1 give Arial, but number 3 and default 3 give the built-in font. Character set
  // 255 is the one reported as OEM.
  struct CASE {
    int32_t number, default_font;
    const char* face;
    int32_t size, style, charset, escapement, oem;
  } cases[] = {
      {1, 0, "Arial", 10, FONT_STYLE_BOLD, 0, 0, 0},
      {2, 0, "Terminal", 12, FONT_STYLE_ITALIC | FONT_STYLE_UNDERLINE, 255, -900, 1},
      {0, 2, "Terminal", 12, FONT_STYLE_ITALIC | FONT_STYLE_UNDERLINE, 255, -900, 1},
      {3, 1, "Arial", 10, FONT_STYLE_BOLD, 0, 0, 0},
      {0, 0, "MS Sans Serif", 8, 0, 0, 0, 0},
      {3, 3, "MS Sans Serif", 8, 0, 0, 0, 0},
      {-1, -1, "MS Sans Serif", 8, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.number << " default " << c.default_font);
    ctx.env().k.default_font = c.default_font;
    EXPECT_STREQ(table.face(c.number), c.face);
    EXPECT_EQ(table.size(c.number), c.size);
    EXPECT_EQ(table.style(c.number), c.style);
    EXPECT_EQ(table.charset(c.number), c.charset);
    EXPECT_EQ(table.escapement(c.number), c.escapement);
    EXPECT_EQ(table.is_oem(c.number), c.oem);
  }
  // face_name copies only for an entry.
  ctx.env().k.default_font = 1;
  char out[FONT_FACE_LEN + 1] = "untouched";
  // Entry 3 does not exist, and the default entry does not step in here as it does for face(3):
  // the buffer stays as it was.
  table.face_name(3, out);
  EXPECT_STREQ(out, "untouched");
  table.face_name(2, out);
  EXPECT_STREQ(out, "Terminal");
  char small[4];
  // The size counts the terminating null, so four bytes take three letters of Terminal.
  table.face_name(2, small, sizeof small);
  EXPECT_STREQ(small, "Ter");
  EXPECT_EQ(table.valid_index(2), 2);
  // A number without an entry turns into the default font's number, here 1.
  EXPECT_EQ(table.valid_index(3), 1);
  EXPECT_EQ(table.valid_index(0), 1);
}

TEST_F(FontTable, FindsByFont) {
  ASSERT_EQ(table.set_file(put("t.txt", text_of({
                                            "A,Arial,10,0,0",
                                            "B,Arial,10,0,0,Bold,Underline",
                                            "C,Arial,10,0,450,Bold,Underline",
                                            "D,Arial,10,0,0,Bold,Underline",
                                            "E,Arial,10,0,0,Italic,Strike",
                                        }))
                               .c_str()),
            1);
  // Every property must match exactly. Bold alone does not find B, which is also underlined, and
  // "arial" does not find "Arial". The lowest number wins when entries are alike, so B is found
  // and never D; 0 means no match, which is also the answer for an empty face or size 0.
  struct CASE {
    const char* face;
    int32_t size;
    int bold, italic, underline, strike;
    int32_t escapement, found;
  } cases[] = {
      {"Arial", 10, 0, 0, 0, 0, 0, 1},   {"Arial", 10, 1, 0, 1, 0, 0, 2},  // first of two alike
      {"Arial", 10, 1, 0, 1, 0, 450, 3}, {"Arial", 10, 0, 1, 0, 1, 0, 5},  {"Arial", 10, 1, 0, 0, 0, 0, 0},
      {"arial", 10, 0, 0, 0, 0, 0, 0},   {"Arial", 11, 0, 0, 0, 0, 0, 0},  {"", 10, 0, 0, 0, 0, 0, 0},
      {"Arial", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.find(c.face, c.size, c.bold, c.italic, c.underline, c.strike, c.escapement), c.found)
        << c.face << " " << c.size << " " << c.bold << c.italic << c.underline << c.strike << " " << c.escapement;
  EXPECT_EQ(table.find(nullptr, 10, 0, 0, 0, 0, 0), 0);
}

TEST_F(FontTable, ReservedNamesAndNewEntries) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 101; ++i) lines.push_back("Mine " + std::to_string(i) + ",Face" + std::to_string(i) + ",9,0,0");
  // Index 56 is entry 57, whose name comes from the file; the expected name below is its first 30
  // characters.
  lines[56] = "A name longer than thirty characters,Arial,9,0,0";
  ASSERT_EQ(table.set_file(put("t.txt", text_of(lines)).c_str()), 1);
  const struct {
    int32_t number;
    const char* name;
  } names[] = {{1, "Text 289"},  {10, "Text 298"}, {11, "Text 321"},   {21, "Text 308"},
               {33, "Text 320"}, {34, "Text 322"}, {37, "Text 325"},   {49, "Text 321"},
               {50, "Text 301"}, {56, "Text 307"}, {57, "A name longer than thirty char"},
               {77, "Mine 77"},  {78, "Text 321"}, {81, "Text 326"},   {83, "Text 328"},
               {84, "Text 321"}, {100, "Text 321"}, {101, "Mine 101"}};
  for (const auto& n : names) EXPECT_STREQ(table.entry(n.number)->name, n.name) << n.number;

  FONT_ENTRY e;
  // Number 102 is neither loaded nor reserved, so it gets the general name, and with no default
  // font set, the built-in face and size.
  table.init_entry(&e, 102);
  EXPECT_STREQ(e.name, "Unknown Font");
  EXPECT_STREQ(e.face, "MS Sans Serif");
  EXPECT_EQ(e.size, 8);
  EXPECT_EQ(e.style, 0);
  ctx.env().k.default_font = 5;
  table.init_entry(&e, 102);
  EXPECT_STREQ(e.face, "Face5");
  EXPECT_EQ(e.size, 9);
  // Entry 5 is the default itself, so it starts from the built-in font and not from Face5; the
  // name is still its reserved one, 288 + 5 = 293.
  table.init_entry(&e, 5);  // not from itself
  EXPECT_STREQ(e.name, "Text 293");
  EXPECT_STREQ(e.face, "MS Sans Serif");

  // While loading, each entry starts as the earlier default entry with its
  // style cleared.
  ctx.env().k.default_font = 1;
  ASSERT_EQ(table.set_file(put("d.txt", text_of({"A,Arial,14,0,0,Bold,Italic", "B,,,,"})).c_str()), 1);
  // B has no style words of its own; without the clearing it would take over bold and italic from
  // entry 1.
  EXPECT_EQ(table.entry(2)->style, 0);
}

TEST_F(FontTable, SavedStylesAndCtrlZ) {
  // The literal is split after \x1A because B is a hexadecimal digit and would otherwise become
  // part of the escape. The line behind Ctrl-Z has only three commas, so reading it would fail the
  // whole load.
  ASSERT_EQ(table.set_file(put("t.txt", "A,Arial,10,0,0,Underline,Bold\r\n\x1A" "B,only,three,commas\r\n").c_str()),
            1);
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(ctx.env().eof_marker, 0);
  ASSERT_EQ(table.save(path("out.txt").c_str()), 0);
  // Styles are written in a fixed order, Bold before Underline, not in the order they were read.
  EXPECT_EQ(read("out.txt"), "Text 289,Arial,10,0,0,Bold,Underline\r\n");
}

TEST_F(FontTable, WindowSystemHooks) {
  EXPECT_EQ(table.set_file(path("missing.txt").c_str()), 0);
  EXPECT_EQ(table.set_file(put("bad.txt", text_of({"A,Arial,10"})).c_str()), 0);
  // A load that fails, for want of the file or because of a bad line, must leave the cache and the
  // window system alone, since the table has not changed.
  EXPECT_FALSE(cache_stale());
  EXPECT_EQ(g_calls.frames + g_calls.menus, 0);
  EXPECT_STREQ(table.file_name(), "");
  ASSERT_EQ(table.set_file(put("g.txt", text_of({"A,Arial,10,0,0"})).c_str()), 1);
  EXPECT_TRUE(cache_stale());
  EXPECT_EQ(g_calls.frames, 1);
  EXPECT_EQ(g_calls.menus, 1);
  EXPECT_EQ(g_calls.table, &table);
  table.free();
  // Emptying the table makes cached fonts stale as a load does, but no frame refresh follows.
  EXPECT_TRUE(cache_stale());
  EXPECT_EQ(g_calls.frames, 1);
  EXPECT_EQ(table.count(), 0);
  EXPECT_STREQ(table.file_name(), "");
  EXPECT_STREQ(table.face(1), "MS Sans Serif");
}

// Without the window system a switch of the file refreshes no frame and
// rebuilds no menu; the drawing layer's font cache still goes stale.
TEST_F(FontTable, WithoutTheWindowSystemASwitchOnlyStalesTheCache) {
  // Empty services stand for a program without windows. If an assertion ends the test early, the
  // fixture's destructor still restores the hooks from before the test.
  const FONT_TABLE_WINDOW_SERVICES recording = font_table_window_services_set(FONT_TABLE_WINDOW_SERVICES{});
  ASSERT_EQ(table.set_file(put("g.txt", text_of({"A,Arial,10,0,0"})).c_str()), 1);
  EXPECT_TRUE(cache_stale());
  EXPECT_EQ(g_calls.frames + g_calls.menus, 0);
  font_table_window_services_set(recording);
}

// Does nothing; only its address matters, as a mark that the installer has to overwrite.
void stray_fonts(FONT_TABLE*) {}

// The drawing layer's installer answers its table whole: an entry set
// before it is replaced.
TEST_F(FontTable, TheDrawingLayerAnswersItsTableWhole) {
  FONT_TABLE_SERVICES stray;
  stray.fonts_drop = stray_fonts;
  const FONT_TABLE_SERVICES installed = font_table_services_set(stray);
  draw_services_install();
  // One call reads what the installer left and puts the earlier entries back, so the stray entry
  // cannot outlive the test.
  const FONT_TABLE_SERVICES now = font_table_services_set(installed);
  EXPECT_EQ(now.cache_rebuild, installed.cache_rebuild);
  EXPECT_EQ(now.fonts_drop, installed.fonts_drop);
  EXPECT_NE(now.fonts_drop, &stray_fonts);
}

TEST_F(FontTable, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(table.set_file(golden("fonts_input.txt").c_str()), 1);
  const std::string target = put("fonts.txt", "old\r\n");
  fail_writes() = true;
  // The new text goes to a work file first, so a failed write never touches the target. The work
  // file is gone afterwards, and the one message names it and not the target.
  EXPECT_NE(table.save(target.c_str()), 0);
  fail_writes() = false;
  EXPECT_EQ(read("fonts.txt"), "old\r\n");
  EXPECT_TRUE(others({"fonts.txt"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, std::string(FONT_WORK_FILE)));
}

TEST_F(FontTable, ServerSessionsLoadUnderTheLock) {
  // As for colours: the sessions share the context's file table and its
  // end-of-file switch; a load that lost the switch reads the bad line.
  APP_SERVER_SCOPE server;
  // The literal is split because b is a hexadecimal digit. The line "bad" has no commas, so a load
  // that reads past Ctrl-Z answers 0 and is counted as a failure.
  const std::string a = put("a.txt", text_of({"A,Arial,10,0,0", "B,Arial,12,0,0"}) + "\x1A" "bad\r\n");
  const std::string b = put("b.txt", text_of({"C,Courier,9,0,0"}) + "\x1A" "bad\r\n");
  std::atomic<int> failures{0};
  auto run = [&](const std::string& name, int32_t count) {
    // Each thread has its own table, so the context is what the two share; the different counts, 2
    // and 1, would also show one session reading the other's file.
    FONT_TABLE mine(ctx.gctx());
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
