// The constant file reader over the constant file the build compiles from
// data/constants, and over small files made by the writer for the shapes the
// built file does not have.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hooks/const_access.h"
#include "const_builder/const_writer.h"
#include "props/forms/dsp.h"
#include "repository/const_file.h"
#include "settings/kbdmap.h"
#include "support/fake_env.h"

namespace {

constexpr int SETTING_CONST_FILE = 86;

// Loads a file for the test's lifetime.
class LOADED {
 public:
  explicit LOADED(const std::string& path) { env_.set(SETTING_CONST_FILE, path); result = const_file_load(); }
  ~LOADED() { const_file_unload(); }
  int result;

 private:
  FAKE_ENV env_;
};

std::string write_fixture(const CONST_CONTENTS& c, const std::string& name) {
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string text(int32_t n) {
  char buf[256];
  const int32_t len = const_msg_get(buf, n);
  return std::string(buf, static_cast<std::size_t>(len));
}

// The authored texts, as the builder reads them.
const CONST_CONTENTS& sources() {
  static CONST_CONTENTS c;
  static bool read = [] {
    std::string error;
    const bool ok = const_sources_read(QUARN_CONST_SOURCES, &c, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }();
  (void)read;
  return c;
}

}  // namespace

TEST(ConstFile, LoadsTheBuiltFileAndEveryTextReadsAsAuthored) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(const_file_loaded(), 1);
  EXPECT_EQ(const_file_load(), 1);  // a later load returns at once, counted
  const_file_unload();
  EXPECT_EQ(const_file_loaded(), 1);
  for (const auto& [n, t] : sources().texts) {
    EXPECT_EQ(text(n), t) << "text " << n;
    EXPECT_EQ(const_msg_len(n), static_cast<int32_t>(t.size()));
  }
  // Text 0 is none: length 0, no bytes, the destination untouched.
  char keep[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(const_msg_len(0), 0);
  EXPECT_EQ(const_msg_packed(0), nullptr);
  EXPECT_EQ(const_msg_get(keep, 0), 0);
  EXPECT_STREQ(keep, "xyz");
  EXPECT_STREQ(const_msg_str(0), "");
  // Numbers beyond the index are empty too.
  EXPECT_EQ(const_msg_len(const_text_count() + 1), 0);
  int32_t len93 = 0;
  ASSERT_NE(const_text93(&len93), nullptr);
  EXPECT_EQ(len93, static_cast<int32_t>(sources().texts.at(93).size()));  // no runs in it
  // The language letter is written where both readers look.
  EXPECT_EQ(const_file_language() & 0xFF, 'E');
}

TEST(ConstFile, TextsReadWithoutUnpackingAreStoredAsTheyAre) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  for (int32_t n : {89, 708, 709, 710, 2781, 2782, 2812, 2813}) {
    const std::string& want = sources().texts.at(n);
    ASSERT_NE(const_msg_packed(n), nullptr) << n;
    EXPECT_EQ(std::memcmp(const_msg_packed(n), want.data(), want.size()), 0) << "text " << n;
  }
}

TEST(ConstFile, EveryNumberOfTheIndexHasAnEntry) {
  std::ifstream in(QUARN_CONSTANTS_INDEX);
  ASSERT_TRUE(in) << "the index of constant-file numbers is missing: " << QUARN_CONSTANTS_INDEX;
  std::string line;
  std::string section;
  std::set<int32_t> texts, dialogs, actions;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) section = line;
    // Rows of one number: "| <digits> |".
    if (line.rfind("| ", 0) != 0) continue;
    std::size_t end = 2;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == 2 || line.compare(end, 2, " |") != 0) continue;
    const int32_t n = std::stoi(line.substr(2, end - 2));
    if (section.rfind("## 1. Text table", 0) == 0) texts.insert(n);
    else if (section.rfind("## 2. Built-in dialogs", 0) == 0) dialogs.insert(n);
    else if (section.rfind("## 3. Action numbers", 0) == 0 && n > 0) actions.insert(n);
  }
  ASSERT_EQ(texts.size(), 1088u);
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  for (int32_t n : texts) EXPECT_GT(const_msg_len(n), 0) << "text " << n << " is missing";
  for (int32_t n : dialogs) EXPECT_LE(n, const_dialog_count()) << "dialog " << n << " is missing";
  EXPECT_GE(const_dialog_count(), 125);
  EXPECT_GE(const_menu_count(), 12);
  for (int32_t n : {1, 2, 4, 5, 6, 7, 9, 10, 12}) EXPECT_NE(const_menu_image(n), nullptr) << "menu " << n;
  char name[CONST_NAME_WIDTH];
  for (int32_t n : actions) EXPECT_GT(const_action_name(n, name, CONST_NAME_WIDTH), 0) << "action " << n;
}

TEST(ConstFile, DialogsAreFormsMarkedAsDialogs) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(dsp_cur_number(), 0);
  EXPECT_EQ(dsp_cur(), nullptr);
  DSP* about = dsp_get(1);
  ASSERT_GT(about->dit_count(), 13);
  EXPECT_TRUE(about->props()->IsDialog());
  for (int32_t i = 0; i < about->dit_count(); ++i) EXPECT_TRUE(about->item(i)->props()->IsDialog());
  EXPECT_STREQ(about->get_name(), "About box");
  EXPECT_THROW(dsp_get(0), VEC_TMPL<DSP>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(dsp_get(const_dialog_count() + 1), VEC_TMPL<DSP>::ILLEGAL_BOUNDERY);
  // The current dialog: 0 leaves it, negative screen codes have no dialog.
  EXPECT_EQ(dsp_set_cur(1), 1);
  EXPECT_EQ(dsp_set_cur(0), 0);
  EXPECT_EQ(dsp_cur_number(), 1);
  EXPECT_EQ(dsp_cur(), about);
  EXPECT_EQ(dsp_cur_item(1), about->item(0));
  EXPECT_EQ(dsp_cur_item(about->dit_count() + 1), nullptr);
  EXPECT_EQ(dsp_set_cur(-2), -2);  // ignored
  EXPECT_EQ(dsp_cur_number(), 1);
}

TEST(ConstFile, HelpChain) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  dsp_set_cur(1);
  DIT* item = dsp_cur_item(1);
  ASSERT_TRUE(item->has_prop(PROP_TYPE_HELP_SCR_TK));
  item->props()->PropById(PROP_TYPE_HELP_SCR_TK, false)->SetInt(5, item->props());
  int32_t chain[4];
  ASSERT_EQ(dsp_help_chain(chain, 1, 100, 0), 2);
  EXPECT_EQ(chain[0], -105);
  EXPECT_EQ(chain[1], -help_id_finder);
  item->props()->PropById(PROP_TYPE_HELP_SCR_TK, false)->SetInt(-5, item->props());
  ASSERT_EQ(dsp_help_chain(chain, 1, 100, 7), 3);
  EXPECT_EQ(chain[0], 95);
  EXPECT_EQ(chain[1], -7);
  ASSERT_EQ(dsp_help_chain(chain, 0, -30, 0), 2);
  EXPECT_EQ(chain[0], -30);
}

TEST(ConstFile, NamesReachTheKeyboardMapAndTextsTheFoundation) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  const CONST_SERVICES before = const_services();
  const KBDMAP_SERVICES kb_before = kbdmap_services();
  const_services_install();
  char name[KBDMAP_NAME_WIDTH];
  EXPECT_EQ(kbdmap_action_name(189, name, KBDMAP_NAME_WIDTH), 2);
  EXPECT_EQ(std::string(name, 2), "OK");
  EXPECT_EQ(name[2], ' ');
  EXPECT_EQ(kbdmap_state_name(1, name, KBDMAP_NAME_WIDTH), 7);
  EXPECT_EQ(std::string(name, 7), "Editing");
  EXPECT_EQ(kbdmap_action_name(426, name, KBDMAP_NAME_WIDTH), 0);
  char t[300];
  const int n = const_text_get(2781, t, sizeof t);
  EXPECT_EQ(std::string(t, static_cast<std::size_t>(n)), "Quarn Print Preview");
  EXPECT_EQ(const_action_kind(189), 1);
  const_services_set(before);
  kbdmap_services_set(kb_before);
}

TEST(ConstFile, RunsAreCutAtTheLengthAndLongTextsComeWhole) {
  CONST_CONTENTS c;
  c.texts[1] = std::string(255, 'w');
  c.texts[2] = "ab" + std::string(40, ' ') + "cd";
  c.texts[3] = "z";
  c.texts[4] = "";
  LOADED f(write_fixture(c, "long_texts.con"));
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(std::string(const_msg_str(1)), std::string(255, 'w'));
  EXPECT_EQ(text(2), c.texts[2]);
  EXPECT_EQ(const_msg_len(4), 0);
  EXPECT_STREQ(const_msg_str(4), "");
  // The 40 blanks travel as one run.
  EXPECT_EQ(const_text_entry(3).offset, const_text_entry(2).offset + 7);
}

TEST(ConstFile, APoolOfExactlyOneChunkLoads) {
  CONST_CONTENTS c;
  // Texts of distinct bytes, packed as they are, filling 32767 bytes.
  int32_t size = 0, n = 1;
  const int32_t chunk = static_cast<int32_t>(CONST_READ_CHUNK);
  while (size < chunk) {
    const int32_t len = std::min<int32_t>(200, chunk - size);
    std::string t;
    for (int32_t i = 0; i < len; ++i) t += static_cast<char>('a' + (i % 3));
    c.texts[n++] = t;
    size += len;
  }
  LOADED f(write_fixture(c, "one_chunk.con"));
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(text(n - 1), c.texts[n - 1]);
  EXPECT_EQ(text(1), c.texts[1]);
}

TEST(ConstFile, ChunksOf32767AndTheRemainder) {
  struct CASE {
    uint32_t size;
    std::vector<uint32_t> chunks;
  };
  for (const CASE& k : {CASE{0, {}}, CASE{1, {1}}, CASE{32767, {32767}}, CASE{32768, {32767, 1}},
                        CASE{65534, {32767, 32767}}, CASE{70000, {32767, 32767, 4466}}}) {
    std::vector<uint32_t> seen;
    std::vector<uint8_t> dest(k.size + 1);
    ASSERT_TRUE(const_read_chunked(
        [](void* ctx, uint8_t*, uint32_t n) {
          static_cast<std::vector<uint32_t>*>(ctx)->push_back(n);
          return true;
        },
        &seen, dest.data(), k.size));
    EXPECT_EQ(seen, k.chunks) << k.size;
  }
}

TEST(ConstFile, AWrongVersionIsRefused) {
  CONST_CONTENTS c;
  c.version = 9300;
  c.texts[1] = "x";
  LOADED f(write_fixture(c, "old_version.con"));
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(const_file_loaded(), 0);
  EXPECT_EQ(const_msg_len(1), 0);
}

TEST(ConstFileDeathTest, DamagedFilesEndWithTheReadError) {
  std::ifstream in(QUARN_CONST_FILE, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t cut : {std::size_t{100}, std::size_t{1000}, std::size_t{12000}, whole.size() / 2, whole.size() - 1}) {
    const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/cut.con";
    std::ofstream(path, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(cut));
    EXPECT_DEATH({ LOADED f(path); }, "Error while reading the constant file") << cut;
  }
  EXPECT_DEATH({ LOADED f(std::string(QUARN_TEST_BINARY_DIR) + "/no such file.con"); },
               "Constant file cannot be opened");
}

TEST(ChoiceList, MapsByModeTable) {
  struct CASE {
    char mode;
    const char* codes;
    char value;
    const char* list;
    char want;
    const char* text;  // the output (6 bytes) or null when none is written
  };
  const CASE cases[] = {
      {'I', "YN", 'y', "&Yes,&No", 'Y', nullptr},
      {'I', "YN", 'n', "&Yes,&No", 'N', nullptr},
      {'P', "AB", 'q', "Alpha,&Quit", 'B', nullptr},
      {'I', "AB", 'a', "Alpha,Beta", 'A', nullptr},  // no marker: the first character
      {'I', "YN", 'x', "&Yes,&No", 0, nullptr},
      {'E', "YN", 'N', "&Yes,N&&o &x", '&', "N&o x "},  // the hot key follows the first '&'
      {'&', "YN", 'N', "&Yes,&No", 'N', "&No   "},
      {'N', "YN", 'Y', "&Yes,&No", 'Y', "Yes   "},
      {'K', "YN", 'N', "&Yes,&No", 'N', nullptr},  // other modes give only the hot key
      {'E', "YNC", 'C', "&Yes,&No", 0, nullptr},  // more codes than items
      {'E', "Y", 'N', "&Yes,&No", 0, nullptr},    // more items than codes
      {'E', "AB", 'B', "One,Twelve", 'T', "Twelve"},
      {'E', "AB", 'B', "One,Thirteen", 'T', "Thirte"},  // cut at the output's end
  };
  for (const CASE& k : cases) {
    char out[6];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(choice_list_map(k.mode, k.codes, k.value, k.list, out, 6), k.want) << k.mode << " " << k.list;
    if (k.text) {
      EXPECT_EQ(std::string(out, 6), k.text) << k.list;
    }    else if (k.mode != 'E' && k.mode != '&' && k.mode != 'N') {
      EXPECT_EQ(std::string(out, 6), "######");
    }
  }
}
