// The keyboard map: reading, compiling, writing and the editor's rows.
#include "settings/kbdmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/const_access.h"
#include "base/sys/file_tbl.h"
#include "rt/event/key_map.h"
#include "support/config_files_fixture.h"
#include "support/file_bytes.h"

namespace {

// Actions missing from this list, such as 424, 300 and 301, have no name, which decides their
// place in the editor's rows.
const std::map<int, std::string>& action_names() {
  static const std::map<int, std::string> names = {
      {14, "Exit"}, {33, "Cancel"}, {34, "Zoom"}, {36, "Delete line"}, {37, "Create line"}, {189, "Select"}};
  return names;
}

std::string golden(const std::string& name) {
  return slurp(std::string(QUARN_TEST_SOURCE_DIR) + "/data/" + name);
}

// The functions under test keep the lines and the compiled map outside the fixture, so the
// destructor frees the lines and tests load the map they need. The names set here are the ones
// that appear in the written lines.
class Kbdmap : public CONFIG_FILES_FIXTURE {
 protected:
  Kbdmap() {
    // The constant file's action names are the test's (the others blank),
    // its state names blank.
    for (auto& [code, action] : consts.contents.actions) action.second.clear();
    for (const auto& [code, name] : action_names()) consts.contents.actions[code].second = name;
    consts.contents.states.clear();
    // Changes to the contents take effect through this load, so it comes last.
    EXPECT_TRUE(consts.load(ctx.env())) << consts.error;
  }
  ~Kbdmap() override { kbdmap_free_lines(); }

  // Loads a good two-line map (plus the fixed mapping) to fall back on.
  void load_previous() {
    // A fatal assertion in a helper ends only the helper; the calling test goes on.
    ASSERT_EQ(kbdmap_load(put("prev.txt", "a,14,129,0x1\r\nb,33,81,0x2\r\n").c_str()), 1);
    // Two lines of the file plus the mapping 424, 162 that each successful load adds at the end.
    ASSERT_EQ(kbdmap_count(), 3);
  }
};

bool same(const KBDMAP_ENTRY& a, const KBDMAP_ENTRY& b) {
  return a.action == b.action && a.key == b.key && a.states == b.states;
}

TEST_F(Kbdmap, GoldenRoundTripNeverWritesTheFixedMappingBack) {
  const std::string bytes = golden("kbdmap_golden.txt");
  const std::string file = put("map.txt", bytes);
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  // Eight lines in the file and the added one.
  ASSERT_EQ(kbdmap_count(), 9);
  EXPECT_TRUE(same(kbdmap_entries().back(), KBDMAP_ENTRY{424, 162, 0}));
  EXPECT_EQ(kbdmap_lines().back(), "                   = Enter     ,  424,  162,0x000000000");

  // Written as read, without the fixed line.
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("map.txt"), bytes);
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  // Had the write put the added line into the file, this load would give 10.
  EXPECT_EQ(kbdmap_count(), 9);

  // Through the editor's rows: the written form is the golden itself.
  int32_t shown = 0;
  const std::vector<KBDMAP_ROW> rows = kbdmap_rows_from_lines(&shown);
  // Counts the rows whose action has a name. The other two, the added 424 among them, come after
  // these.
  EXPECT_EQ(shown, 7);
  ASSERT_EQ(rows.size(), 9u);
  kbdmap_lines_from_rows(rows.data(), static_cast<int32_t>(rows.size()));
  // Nine rows give eight lines, because the row of the added mapping is left out.
  EXPECT_EQ(kbdmap_line_count(), 8);
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("map.txt"), bytes);
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  EXPECT_EQ(kbdmap_count(), 9);
  EXPECT_TRUE(others({"map.txt"}).empty());
  EXPECT_TRUE(messages().empty());
}

// Only the mapping the read added is left out of the file: the file's own
// lines of action 424, even one identical to the added line, are written
// back, and load, write, load gives the same lines and the same map.
TEST_F(Kbdmap, WriteDropsOnlyTheAddedFixedLine) {
  // The last line is spelled exactly like the one the read adds, so a write that picked out the
  // added line by its text would lose this one as well.
  const std::string bytes =
      "Exit = Esc,14,129,0x1\r\n"
      "   = F9 ,  424,  120,0x000000003\r\n"
      "                   = Enter     ,  424,  162,0x000000000\r\n";
  const std::string file = put("own.txt", bytes);
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  const std::vector<std::string> lines = kbdmap_lines();
  const std::vector<KBDMAP_ENTRY> map = kbdmap_entries();
  // Three lines of the file plus the added one: the duplicate is not merged.
  ASSERT_EQ(map.size(), 4u);
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("own.txt"), bytes);
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  EXPECT_EQ(kbdmap_lines(), lines);
  const std::vector<KBDMAP_ENTRY> again = kbdmap_entries();
  ASSERT_EQ(again.size(), map.size());
  for (size_t i = 0; i < map.size(); ++i) EXPECT_TRUE(same(again[i], map[i])) << i;

  // A copy of the lines put back keeps the added line out of the file too.
  kbdmap_lines_restore(lines);
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("own.txt"), bytes);
  // Lines rebuilt from rows hold no added line: every one is written.
  const KBDMAP_ROW row{14, 129, {1, 0, 0, 0}};
  kbdmap_lines_from_rows(&row, 1);
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("own.txt"), "Exit               = Esc       ,   14,  129,0x000000001\r\n");
}

TEST_F(Kbdmap, LooseInputIsWrittenInTheNormalForm) {
  const std::string file = put("map.txt", golden("kbdmap_input.txt"));
  ASSERT_EQ(kbdmap_load(file.c_str()), 1);
  // A plain write keeps the text as read. Only the way through rows builds each line anew with
  // padded names and a nine-digit mask.
  const std::vector<KBDMAP_ROW> rows = kbdmap_rows_from_lines();
  kbdmap_lines_from_rows(rows.data(), static_cast<int32_t>(rows.size()));
  ASSERT_EQ(kbdmap_write(file.c_str()), 0);
  EXPECT_EQ(read("map.txt"), golden("kbdmap_golden.txt"));
}

// The event manager's key index follows each load: the first entry of each
// action in the new map.
TEST_F(Kbdmap, OneLineCompilesIntoTwoMappingsAndRebuildsTheIndex) {
  load_previous();
  EXPECT_EQ(key_index_of(33), 1);
  EXPECT_EQ(key_index_of(424), 2);
  ASSERT_EQ(kbdmap_load(put("one.txt", "Exit = Esc,14,129,0x000000005\r\n").c_str()), 1);
  const std::vector<KBDMAP_ENTRY> map = kbdmap_entries();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_TRUE(same(map[0], KBDMAP_ENTRY{14, 129, 5}));
  EXPECT_TRUE(same(map[1], KBDMAP_ENTRY{424, 162, 0}));
  EXPECT_EQ(key_index_of(14), 0);
  // 0 is also the index of the first entry, here action 14, so the result alone does not show that
  // an action is absent.
  EXPECT_EQ(key_index_of(33), 0);  // gone from the new map
  EXPECT_EQ(key_index_of(424), 1);
}

TEST_F(Kbdmap, FieldsAndMasks) {
  // The states are the numbers of the mask's lowest set bits, counted from 1, in rising order and
  // at most four. The compiled mask is built from those four, so 0x3F gives states 1 to 4 and
  // compiles to 0xF.
  struct Case {
    const char* line;
    uint16_t action;
    uint8_t key;
    uint8_t states[4];
    uint32_t compiled;
  };
  // In "a,b,c,d,e" the action and key have no digits and read as 0, while the mask field is "d,e",
  // the hex number 0xDE. Its set bits are 1, 2, 3, 4, 6 and 7, so the four lowest give states 2 to
  // 5 and the mask 0x1E. Numbers that are too long keep their low bits: 70000 - 65536 = 4464 and
  // 300 - 256 = 44.
  const Case cases[] = {
      {"x,1,2,0x000000005", 1, 2, {1, 3, 0, 0}, 0x5},
      {"x,1,2,0x00000003F", 1, 2, {1, 2, 3, 4}, 0xF},           // six bits: the four lowest
      {"x,1,2,0x0FF000000", 1, 2, {25, 26, 27, 28}, 0x0F000000},
      {"x,1,2,0x080000001", 1, 2, {1, 32, 0, 0}, 0x80000001},
      {"   A = B , a1b2 , k9x9 , 0x00000000a", 12, 99, {2, 4, 0, 0}, 0xA},  // non-digits skipped
      {"x,65535,255,0X10", 65535, 255, {5, 0, 0, 0}, 0x10},     // 'X' skipped too
      {",,,", 0, 0, {0, 0, 0, 0}, 0},
      {"a,b,c,d,e", 0, 0, {2, 3, 4, 5}, 0x1E},                  // the last field runs on
      {"x,65536,256,0x1", 0, 0, {1, 0, 0, 0}, 0x1},             // an action of 16 bits, a key of 8
      {"x,70000,300,0x1", 4464, 44, {1, 0, 0, 0}, 0x1},
      {"x,4294967310,99,0", 14, 99, {0, 0, 0, 0}, 0},           // the low bits of a longer number
  };
  std::string file;
  for (const Case& c : cases) file += std::string(c.line) + "\r\n";
  ASSERT_EQ(kbdmap_load(put("f.txt", file).c_str()), 1);
  const std::vector<KBDMAP_ENTRY> map = kbdmap_entries();
  // One more for the added mapping.
  ASSERT_EQ(map.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    KBDMAP_ROW row;
    ASSERT_TRUE(kbdmap_parse_line(&row, static_cast<int32_t>(i)));
    EXPECT_EQ(row.action, cases[i].action);
    EXPECT_EQ(row.key, cases[i].key);
    EXPECT_EQ(std::vector<int>(row.states, row.states + 4),
              std::vector<int>(cases[i].states, cases[i].states + 4));
    EXPECT_TRUE(same(map[i], KBDMAP_ENTRY{cases[i].action, cases[i].key, cases[i].compiled}));
  }
  // Filled with 7 so that the checks below prove a failed parse clears the row.
  KBDMAP_ROW row{7, 7, {7, 7, 7, 7}};
  // The added line sits at index std::size(cases), so this is the first index past the end.
  EXPECT_FALSE(kbdmap_parse_line(&row, static_cast<int32_t>(std::size(cases) + 1)));
  EXPECT_EQ(row.action, 0);
  EXPECT_EQ(row.states[0], 0);
  EXPECT_FALSE(kbdmap_parse_line(&row, -1));
}

TEST_F(Kbdmap, StateBits) {
  // State n is bit n - 1, so 16 gives 0x8000. Numbers outside 1 to 32 give 0, which lets an empty
  // state slot pass through without setting a bit.
  const std::pair<int, uint32_t> cases[] = {{0, 0},       {1, 1},  {3, 4},  {16, 0x8000},
                                            {32, 0x80000000u}, {33, 0}, {-1, 0}};
  for (const auto& [state, bit] : cases) EXPECT_EQ(kbdmap_state_bit(state), bit) << state;
}

TEST_F(Kbdmap, FailedLoadsKeepThePreviousMapAndDropTheLines) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A line needs at least three commas, and one bad line rejects the whole file, including the
  // good lines before it. The Ctrl-Z literal is split because a hex escape runs on over hex digits
  // and would swallow the "a".
  const Case cases[] = {
      {"two commas", "a,14,129\r\n"},
      {"bad line after good ones", "a,14,129,0\r\nb,33,81,0\r\nno commas\r\nc,34,84,0\r\n"},
      {"blank line", "a,14,129,0\r\n\r\nb,33,81,0\r\n"},
      {"empty file", ""},
      {"Ctrl-Z only", "\x1A" "a,14,129,0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case, since a failed load drops the lines.
    load_previous();
    const std::vector<KBDMAP_ENTRY> before = kbdmap_entries();
    EXPECT_EQ(kbdmap_load(put("bad.txt", c.bytes).c_str()), 0);
    EXPECT_EQ(kbdmap_line_count(), 0);
    // The lookup searches the lines, not the compiled map, so it finds nothing although action 14
    // is still mapped.
    EXPECT_EQ(kbdmap_key_for_action(14), 0);
    const std::vector<KBDMAP_ENTRY> after = kbdmap_entries();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(same(after[i], before[i]));
    // The key index stays the previous map's.
    EXPECT_EQ(key_index_of(33), 1);
    EXPECT_EQ(key_index_of(424), 2);
  }
  load_previous();
  // Reading the lines alone also drops the old ones when the file cannot be read.
  EXPECT_EQ(kbdmap_read_lines(path("missing.txt").c_str()), 0);
  EXPECT_EQ(kbdmap_line_count(), 0);
  EXPECT_EQ(kbdmap_load(path("missing.txt").c_str()), 0);
  EXPECT_EQ(kbdmap_count(), 3);
  EXPECT_EQ(kbdmap_load(""), 0);
  EXPECT_EQ(kbdmap_count(), 3);
  // A failed load is reported by its result alone, with no message to the user.
  EXPECT_TRUE(messages().empty());
}

TEST_F(Kbdmap, CtrlZEndsTheFile) {
  // "garbage" has no commas and would fail the load if it were read. The well-formed line after it
  // is ignored too.
  ASSERT_EQ(kbdmap_load(put("z.txt", "a,14,129,0\r\nb,33,81,0\r\n\x1A" "garbage\r\nc,34,84,0\r\n").c_str()), 1);
  EXPECT_EQ(kbdmap_line_count(), 3);
  EXPECT_EQ(kbdmap_count(), 3);
  EXPECT_EQ(kbdmap_key_for_action(34), 0);
}

TEST_F(Kbdmap, KeyForAction) {
  ASSERT_EQ(kbdmap_load(put("k.txt", "a,14,129,0\r\nb,14,103,0\r\nc,33,81,0\r\n").c_str()), 1);
  const std::pair<int, int> cases[] = {
      {14, 129},          // the first line of the action
      {33, 81},   {424, 162},  // the fixed mapping is a line too
      {14 + 65536, 129},  // compared as 16-bit numbers
      {999, 0},   {0, 0},
  };
  for (const auto& [action, key] : cases) EXPECT_EQ(kbdmap_key_for_action(action), key) << action;
  // Frees the lines the lookup searches, so action 14 is no longer found.
  kbdmap_free_lines();
  EXPECT_EQ(kbdmap_key_for_action(14), 0);
}

TEST_F(Kbdmap, EditorRowsAndLines) {
  ASSERT_EQ(kbdmap_load(put("e.txt", "a,14,129,0x3\r\nx,300,9,0\r\nb,33,81,0x10\r\ny,301,10,0x1\r\n").c_str()), 1);
  const std::vector<std::string> copy = kbdmap_lines();
  int32_t shown = -1;
  const std::vector<KBDMAP_ROW> rows = kbdmap_rows_from_lines(&shown);
  EXPECT_EQ(shown, 2);
  std::vector<int> actions;
  for (const KBDMAP_ROW& r : rows) actions.push_back(r.action);
  // Named first in file order, then the unnamed ones in reverse order.
  EXPECT_EQ(actions, (std::vector<int>{14, 33, 424, 301, 300}));
  EXPECT_EQ(rows[0].states[0], 1);
  EXPECT_EQ(rows[0].states[1], 2);

  kbdmap_lines_from_rows(rows.data(), static_cast<int32_t>(rows.size()));
  // Five rows give four lines, as the 424 row is left out. The unnamed actions stay in row order,
  // so a trip through the editor can change the order of the file.
  EXPECT_EQ(kbdmap_lines(), (std::vector<std::string>{
                                "Exit               = Esc       ,   14,  129,0x000000003",
                                "Cancel             = F2        ,   33,   81,0x000000010",
                                "                   = Ctrl+C    ,  301,   10,0x000000001",
                                "                   = Ctrl+B    ,  300,    9,0x000000000",
                            }));
  // A key code without a name leaves the key field blank.
  const KBDMAP_ROW unnamed_key{37, 70, {0, 0, 0, 0}};
  kbdmap_lines_from_rows(&unnamed_key, 1);
  EXPECT_EQ(kbdmap_lines(), std::vector<std::string>{"Create line        =           ,   37,   70,0x000000000"});

  kbdmap_lines_restore(copy);
  EXPECT_EQ(kbdmap_lines(), copy);
}

TEST_F(Kbdmap, NamesThroughTheHooks) {
  char out[KBDMAP_NAME_WIDTH];
  // The result is the length of the name. The buffer is filled with blanks to its full width and
  // has no terminator, hence the explicit lengths when it is read.
  EXPECT_EQ(kbdmap_action_name(33, out, KBDMAP_NAME_WIDTH), 6);
  EXPECT_EQ(std::string(out, sizeof out), "Cancel            ");
  EXPECT_EQ(kbdmap_state_name(3, out, KBDMAP_NAME_WIDTH), 0);  // no state names in the file
  EXPECT_EQ(std::string(out, sizeof out), std::string(KBDMAP_NAME_WIDTH, ' '));
  consts.contents.states[3] = "State 3";
  // The new state name is seen only after the constant file is loaded again.
  ASSERT_TRUE(consts.load(ctx.env()));
  EXPECT_EQ(kbdmap_state_name(3, out, KBDMAP_NAME_WIDTH), 7);
  EXPECT_EQ(std::string(out, 7), "State 3");
}

TEST_F(Kbdmap, FailedWriteLeavesTheOldFile) {
  const std::string old = "old,14,129,0x0\r\n";
  const std::string target = put("keep.txt", old);
  ASSERT_EQ(kbdmap_load(put("src.txt", "a,33,81,0\r\n").c_str()), 1);
  fail_writes() = true;
  // The data goes to a new file first, the KBDMAP.NEW named in the message, so a failed write
  // cannot damage the old one. The new file is gone afterwards.
  EXPECT_EQ(kbdmap_write(target.c_str()), FILE_ERR_WRITE);
  EXPECT_EQ(read("keep.txt"), old);
  EXPECT_TRUE(others({"keep.txt", "src.txt"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, std::string("KBDMAP.NEW")));
}

TEST_F(Kbdmap, ReloadWhileOtherThreadsRead) {
  const std::string a = put("a.txt", "a,14,129,0\r\n");
  const std::string b = put("b.txt", "b,14,103,0\r\nc,33,81,0\r\n");
  // Loaded before the readers start, because without lines the lookup returns 0, which they count
  // as bad.
  ASSERT_EQ(kbdmap_load(a.c_str()), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto reader = [&] {
    while (!stop) {
      const int key = kbdmap_key_for_action(14);
      // A key of 0 would mean a reader saw the lines missing during a reload, so the old lines
      // must stay visible until the new ones replace them.
      if (key != 129 && key != 103) ++bad;
      const std::vector<KBDMAP_ENTRY> map = kbdmap_entries();
      // Two entries must be the map of a.txt with key 129, three the map of b.txt with key 103;
      // anything else is a mixture. The key above and this map come from separate calls and may
      // belong to different loads, so each is checked by itself.
      if (map.size() == 2 ? map[0].key != 129 : map.size() != 3 || map[0].key != 103) ++bad;
    }
  };
  std::thread r1(reader), r2(reader);
  // Starts with b.txt, so that even the first reload changes the map.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(kbdmap_load(i % 2 ? a.c_str() : b.c_str()), 1);
  stop = true;
  r1.join();
  r2.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
