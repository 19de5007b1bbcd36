// Every table's save writes only what its load reads back: load, save, load
// gives the same table (and a second save the same bytes); an entry that
// would not read back refuses the save and leaves the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "settings/color_table.h"
#include "settings/font_table.h"
#include "settings/html_styles.h"
#include "settings/kbdmap.h"
#include "settings/print_attr.h"
#include "support/config_files_fixture.h"
#include "support/file_bytes.h"

namespace {

std::string data(const std::string& name) { return slurp(std::string(QUARN_TEST_SOURCE_DIR) + "/data/" + name); }

class TableSaves : public CONFIG_FILES_FIXTURE {
 protected:
  TableSaves() {
    for (int t = 289; t <= 447; ++t) consts.set(t, "Text " + std::to_string(t));
    EXPECT_TRUE(consts.load(ctx.env()));
  }
  // The bytes of a file saved twice from what the first save reloads: the
  // two saves must agree.
  template <class SAVE>
  void expect_same_second_save(const std::string& first, SAVE&& save_again) {
    ASSERT_EQ(save_again(path("second.txt")), 0);
    EXPECT_EQ(read("second.txt"), read(first));
  }
  // A refused save: the error, message 71 for the work file, the old file
  // as it was and no work file left.
  template <class SAVE>
  void expect_refused(SAVE&& save, const std::string& file, const std::string& name) {
    const std::string old = read(file);
    std::vector<std::string> before = others({});
    EXPECT_EQ(save(path(file)), FILE_ERR_WRITE);
    EXPECT_EQ(read(file), old);
    std::vector<std::string> after = others({});
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], shown(71, name));
    messages().clear();
  }

};

// ---- colours ----

auto colour_rows(const COLOR_TABLE& t) {
  std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> out;
  for (const COLOR_ENTRY& e : t.entries) out.emplace_back(e.name, e.fg, e.bg, e.flags);
  return out;
}

TEST_F(TableSaves, ColoursLoadSaveLoadIsTheSameTable) {
  COLOR_TABLE first(ctx.gctx());
  ASSERT_EQ(first.load(put("in.txt", data("colors_input.txt")).c_str()), 1);
  ASSERT_EQ(first.save(path("out.txt").c_str()), 0);
  COLOR_TABLE again(ctx.gctx());
  ASSERT_EQ(again.load(path("out.txt").c_str()), 1);
  EXPECT_EQ(colour_rows(again), colour_rows(first));
  expect_same_second_save("out.txt", [&](const std::string& p) { return again.save(p.c_str()); });
}

TEST_F(TableSaves, ColourNameWithACommaRefusesTheSave) {
  COLOR_TABLE t(ctx.gctx());
  std::string lines;
  for (int i = 1; i <= 101; ++i) lines += "c,00000000,00FFFFFF,0\r\n";
  ASSERT_EQ(t.load(put("in.txt", lines).c_str()), 1);
  std::strcpy(t.entries[100].name, "one, two");  // entry 101 keeps its own name
  put("target.txt", "old\r\n");
  expect_refused([&](const std::string& p) { return t.save(p.c_str()); }, "target.txt", "color.new");
  // A reserved entry's name is not read back, whatever it holds.
  std::strcpy(t.entries[100].name, "fine");
  consts.set(389, "Reserved, with a comma");
  ASSERT_TRUE(consts.load(ctx.env()));
  COLOR_TABLE reserved(ctx.gctx());
  ASSERT_EQ(reserved.load(put("in2.txt", "x,0000000A,0000000B,0\r\n").c_str()), 1);
  put("reserved.txt", "old\r\n");
  expect_refused([&](const std::string& p) { return reserved.save(p.c_str()); }, "reserved.txt", "color.new");
}

// ---- fonts ----

auto font_rows(const FONT_TABLE& t) {
  std::vector<std::tuple<std::string, std::string, int32_t, int32_t, int, int32_t>> out;
  for (const FONT_ENTRY& e : t.entries) out.emplace_back(e.name, e.face, e.size, e.style, e.charset, e.escapement);
  return out;
}

TEST_F(TableSaves, FontsLoadSaveLoadIsTheSameTable) {
  FONT_TABLE first(ctx.gctx());
  ASSERT_EQ(first.load(put("in.txt", data("fonts_input.txt")).c_str()), 1);
  ASSERT_EQ(first.save(path("out.txt").c_str()), 0);
  FONT_TABLE again(ctx.gctx());
  ASSERT_EQ(again.load(path("out.txt").c_str()), 1);
  EXPECT_EQ(font_rows(again), font_rows(first));
  expect_same_second_save("out.txt", [&](const std::string& p) { return again.save(p.c_str()); });
}

TEST_F(TableSaves, FontFaceWithACommaRefusesTheSave) {
  FONT_TABLE t(ctx.gctx());
  ASSERT_EQ(t.load(put("in.txt", "a,Arial,10,0,0\r\n").c_str()), 1);
  std::strcpy(t.entries[0].face, "Arial, Narrow");
  put("target.txt", "old\r\n");
  expect_refused([&](const std::string& p) { return t.save(p.c_str()); }, "target.txt", "fonts.new");
}

// ---- keyboard map ----

TEST_F(TableSaves, KeyboardMapLoadSaveLoadIsTheSameMap) {
  ASSERT_EQ(kbdmap_load(put("in.txt", data("kbdmap_input.txt")).c_str()), 1);
  const std::vector<std::string> lines = kbdmap_lines();
  const std::vector<KBDMAP_ENTRY> map = kbdmap_entries();
  ASSERT_EQ(kbdmap_write(path("out.txt").c_str()), 0);
  ASSERT_EQ(kbdmap_load(path("out.txt").c_str()), 1);
  EXPECT_EQ(kbdmap_lines(), lines);
  const std::vector<KBDMAP_ENTRY> again = kbdmap_entries();
  ASSERT_EQ(again.size(), map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(std::make_tuple(again[i].action, again[i].key, again[i].states),
              std::make_tuple(map[i].action, map[i].key, map[i].states));
  }
  expect_same_second_save("out.txt", [](const std::string& p) { return kbdmap_write(p.c_str()); });

  // A line that the load would not take back refuses the write.
  std::vector<std::string> bad = lines;
  bad.insert(bad.begin(), "no commas here");
  kbdmap_lines_restore(bad);
  expect_refused([](const std::string& p) { return kbdmap_write(p.c_str()); }, "out.txt", "KBDMAP.NEW");
  kbdmap_free_lines();
}

// ---- print attributes ----

auto attr_rows(const PRINT_ATTR_TABLE& t) {
  std::vector<std::tuple<std::string, int32_t, std::string>> out;
  for (int32_t i = 0; i < t.count; ++i) out.emplace_back(t.entries[i].name, t.entries[i].colour, t.entries[i].list);
  return out;
}

TEST_F(TableSaves, PrintAttributesLoadSaveLoadIsTheSameTable) {
  // Lines at the reader's limit once written with three colour digits.
  const std::string full = "Long=005," + std::string(PRINT_ATTR_LINE_MAX - 9, 'L');
  PRINT_ATTR_TABLE first(ctx.gctx());
  ASSERT_EQ(first.load(put("in.atr", data("print_attr.atr") + full + "\r\n").c_str()), 1);
  ASSERT_EQ(first.save(path("out.atr").c_str()), 0);
  PRINT_ATTR_TABLE again(ctx.gctx());
  ASSERT_EQ(again.load(path("out.atr").c_str()), 1);
  EXPECT_EQ(attr_rows(again), attr_rows(first));
  expect_same_second_save("out.atr", [&](const std::string& p) { return again.save(p.c_str()); });
}

// A line read whole with a one-digit colour grows by two digits when it is
// written: it would be cut on the next load, so the save is refused.
TEST_F(TableSaves, PrintAttributeLinesTheLoadWouldCutRefuseTheSave) {
  struct CASE {
    const char* what;
    std::string line;      // loaded as it is, unless empty
    std::string name;      // else an entry set like this
    int32_t colour;
  };
  const CASE cases[] = {
      {"grows past the reader", "Long=5," + std::string(PRINT_ATTR_LINE_MAX - 7, 'L'), "", 0},
      {"name holding =", "", "a=b", 1},
      {"negative colour", "", "neg", -5},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    PRINT_ATTR_TABLE t(ctx.gctx());
    ASSERT_EQ(t.load(put("in.atr", (c.line.empty() ? std::string("A=1,X") : c.line) + "\r\n").c_str()), 1);
    ASSERT_EQ(t.count, 1);
    if (c.line.empty()) {
      mem_release(t.entries[0].name);
      t.entries[0].name = static_cast<char*>(mem_dup(static_cast<int32_t>(c.name.size() + 1), c.name.c_str()));
      t.entries[0].colour = c.colour;
    }
    put("target.atr", "Old=001,X\r\n");
    expect_refused([&](const std::string& p) { return t.save(p.c_str()); }, "target.atr", path("target.atr"));
  }
}

// ---- HTML styles ----

auto style_rows(const HTML_STYLES& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int32_t i = 0; i < t.list_count; ++i) out.emplace_back(t.list[i].name, t.list[i].value);
  return out;
}

TEST_F(TableSaves, HtmlStylesLoadSaveLoadIsTheSameList) {
  const std::string full = "long=" + std::string(HTML_STYLE_LINE_MAX - 5, 'v');
  HTML_STYLES first(ctx.gctx());
  ASSERT_EQ(first.load_list(put("in.htm", data("html_styles.htm") + full + "\r\n").c_str()), 1);
  ASSERT_EQ(first.save(path("out.htm").c_str()), 0);
  HTML_STYLES again(ctx.gctx());
  ASSERT_EQ(again.load_list(path("out.htm").c_str()), 1);
  EXPECT_EQ(style_rows(again), style_rows(first));
  expect_same_second_save("out.htm", [&](const std::string& p) { return again.save(p.c_str()); });

  // A name holding "=" would move its tail into the value.
  mem_release(again.list[0].name);
  again.list[0].name = static_cast<char*>(mem_dup(4, "a=b"));
  expect_refused([&](const std::string& p) { return again.save(p.c_str()); }, "out.htm", path("out.htm"));
}

}  // namespace
