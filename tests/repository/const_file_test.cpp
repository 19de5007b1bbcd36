// The constant file reader over the constant file the build compiles from
// data/constants, and over small files made by the writer for the shapes the
// built file does not have.
#include <gtest/gtest.h>

#include <thread>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/hooks/const_access.h"
#include "const_builder/const_writer.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/model/model.h"
#include "repository/const_file.h"
#include "settings/kbdmap.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/engine_ctx.h"

namespace {

// Loads a file for the test's lifetime, named by the "ConstFile" setting of
// an environment record: the given one (a context's), else a record of its
// own made the main one meanwhile.
class LOADED {
 public:
  explicit LOADED(const std::string& path, ENV_RECORD* record = nullptr)
      : path_(path), rec_(record ? record : &own_) {
    rec_->k.const_file = path_.data();
    rec_->base.bind_env();
    if (rec_ == &own_) env_main_set(&own_);
    result = const_file_load();
  }
  ~LOADED() {
    const_file_unload();
    if (rec_ == &own_) env_main_set(nullptr);
    rec_->k.const_file = nullptr;  // the text is the object's
    rec_->base.bind_env();
  }
  LOADED(const LOADED&) = delete;
  LOADED& operator=(const LOADED&) = delete;
  int result;

 private:
  std::string path_;
  ENV_RECORD own_;
  ENV_RECORD* rec_;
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

// The setting names the file through a logical name.
// The setting names the file through a logical name of the context (a
// run-time override).
TEST(ConstFile, TheSettingsLogicalNamesAreTranslated) {
  ENGINE_CTX rig;
  const std::string file = QUARN_CONST_FILE;
  rig.logical_name_set("CONSTS", file.substr(0, file.rfind('/')));
  LOADED l("%CONSTS%" + file.substr(file.rfind('/')), &rig.ctx().env);
  ASSERT_EQ(l.result, 1);
  EXPECT_FALSE(text(1468).empty());
}

// The file opens through the environment's file opener, in the context's
// file table: a "(DEFAULT)" prefix names the default database, any other
// database is refused.
TEST(ConstFile, OpenedThroughTheEnvironmentsFileOpener) {
  ENGINE_CTX rig;
  {
    LOADED l(std::string("(DEFAULT)") + QUARN_CONST_FILE, &rig.ctx().env);
    ASSERT_EQ(l.result, 1);
    EXPECT_FALSE(text(1468).empty());
  }
  EXPECT_FALSE(rig.ctx().files.in_use(0));  // closed again
  EXPECT_DEATH({ LOADED f(std::string("(SALES)") + QUARN_CONST_FILE, &rig.ctx().env); }, "Constant file cannot be opened");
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

// The rows of the index's text table: number, text column, use column.
struct INDEX_ROW {
  int32_t n;
  std::string text, use;
};
std::vector<INDEX_ROW> index_text_rows() {
  std::ifstream in(QUARN_CONSTANTS_INDEX);
  EXPECT_TRUE(in) << QUARN_CONSTANTS_INDEX;
  std::vector<INDEX_ROW> rows;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) section = line;
    if (section.rfind("## 1. Text table", 0) != 0 || line.rfind("| ", 0) != 0) continue;
    std::size_t end = 2;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (end == 2 || line.compare(end, 3, " | ") != 0) continue;
    const std::size_t t = end + 3;
    const std::size_t bar = line.find(" | ", t);
    if (bar == std::string::npos) continue;
    rows.push_back({std::stoi(line.substr(2, end - 2)), line.substr(t, bar - t), line.substr(bar + 3)});
  }
  return rows;
}

// Texts the index quotes are used exactly; the others read as what the user
// sees, not as a note on what the text is for.
TEST(ConstFile, TextsAreTheMessagesUsersSee) {
  static const char* const notes[] = {
      "message:", "Message:", "Message with", "Message for", "Label of", "Name of", "Fixed name", "Inside the",
      "Yes/No question", "Caption of", "Title of", "Prefix of", "Default PROP_TYPE", "Broker result",
      "Server stop report", "Status-bar text", "Status-line text", "Status pane", "File-dialog filter",
      "Flow-monitor label", "Function-list category", "Action-picker category", "Sort dialog check",
      "Choice-list check", "Range reader", "System message", "EncryptionError", "Fatal data-layer",
      "Text of", "Trace ", "User DLL call", "Database error kind", "Error number", "Parser", "Expression check",
      "Data-layer error", "Font dialog", "Colour dialog", "Text shown", "Text read", "Error text", "Refusal of",
      "User id of", "User name of", "Prompt of", "First item", "First row", "First entry", "Key-name text"};
  static const char* const anywhere[] = {"PROP_TYPE_", "MODEL_", "COLOR_", "Choice &", "/p0", " (*: "};
  const std::vector<INDEX_ROW> rows = index_text_rows();
  ASSERT_EQ(rows.size(), 1088u);
  int quoted = 0;
  for (const INDEX_ROW& row : rows) {
    const auto it = sources().texts.find(row.n);
    ASSERT_NE(it, sources().texts.end()) << "text " << row.n;
    const std::string& t = it->second;
    if (row.text.size() >= 2 && row.text.front() == '"') {
      // "..." or "..." (built-in fall-back): the quoted words exactly.
      const std::size_t close = row.text.rfind('"');
      if (close > 0 && row.text.find(" (", close) != std::string::npos) continue;  // a note follows
      if (row.text.find('\\') == std::string::npos) {
        EXPECT_EQ(t, row.text.substr(1, close - 1)) << "text " << row.n;
      }
      ++quoted;
      continue;
    }
    for (const char* note : notes) EXPECT_NE(t.rfind(note, 0), 0u) << "text " << row.n << " is a note: " << t;
    for (const char* word : anywhere)
      EXPECT_EQ(t.find(word), std::string::npos) << "text " << row.n << " is a draft: " << t;
    if (!t.empty() && std::islower(static_cast<unsigned char>(t[0])) && t.find(',') == std::string::npos &&
        t.find("://") == std::string::npos && t.find(' ') != std::string::npos)
      ADD_FAILURE() << "text " << row.n << " starts as a description: " << t;
  }
  EXPECT_GT(quoted, 0);
}

// A choice list has as many items as the codes its callers give.
TEST(ConstFile, ChoiceListsHaveTheItemCountOfTheirCodes) {
  int checked = 0;
  for (const INDEX_ROW& row : index_text_rows()) {
    std::size_t want = 0, items_listed = 0;
    const std::size_t of = row.use.find("choice list of ");
    if (of == 0 && std::isdigit(static_cast<unsigned char>(row.use[15]))) {
      want = static_cast<std::size_t>(std::stoi(row.use.substr(15)));
    } else {
      // "... letters "AESB"" or "codes "YN""
      for (const char* key : {"letters \"", "codes \""}) {
        const std::size_t k = row.use.find(key);
        if (k == std::string::npos || row.use.find("choice list") == std::string::npos) continue;
        const std::size_t b = k + std::strlen(key), e = row.use.find('"', b);
        if (e == std::string::npos || want != 0) continue;
        want = e - b;
        // letters "N", "C", "L": one letter per quoted pair
        for (std::size_t at = e; want == 1 && row.use.compare(at, 4, "\", \"") == 0; at += 5) ++items_listed;
      }
    }
    want += items_listed;
    if (want == 0) continue;
    const std::string& t = sources().texts.at(row.n);
    std::size_t items = 1;
    for (char ch : t) items += ch == ',';
    EXPECT_EQ(items, want) << "choice list " << row.n << ": " << t;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// One entry of a menu image read back from the built file.
struct MENU_READ {
  uint8_t kind;
  uint32_t command;
  uint16_t action;
  std::string caption;
  std::vector<MENU_READ> sub;
};
// Walks a menu image: the 68-byte header with its entry count, then each
// 244-byte entry, its text pool and, for a sub-menu, the sub-menu's image.
const uint8_t* read_menu_image(const uint8_t* p, const uint8_t* end, std::vector<MENU_READ>* into) {
  if (!p || end - p < 68) return nullptr;
  const uint32_t count = bytes::get_le32(p + 32);
  p += 68;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - p < 244) return nullptr;
    MENU_READ e{p[216], bytes::get_le32(p), bytes::get_le16(p + 156), {}, {}};
    const uint32_t pool = bytes::get_le32(p + 72);
    p += 244;
    if (static_cast<uint32_t>(end - p) < pool) return nullptr;
    e.caption.assign(reinterpret_cast<const char*>(p), pool);
    p += pool;
    if (e.kind == 1 && !(p = read_menu_image(p, end, &e.sub))) return nullptr;
    into->push_back(std::move(e));
  }
  return p;
}
void same_menu(const std::vector<MENU_READ>& got, const std::vector<CONST_MENU_ITEM>& want, const std::string& at) {
  ASSERT_EQ(got.size(), want.size()) << at;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string here = at + "/" + std::to_string(i + 1);
    EXPECT_EQ(got[i].kind, want[i].kind) << here;
    EXPECT_EQ(got[i].command, want[i].command) << here;
    EXPECT_EQ(got[i].caption, want[i].caption) << here;
    if (want[i].kind == 3) {
      EXPECT_EQ(got[i].action, want[i].action) << here;
    }
    same_menu(got[i].sub, want[i].sub, here);
  }
}
const MENU_READ* find_command(const std::vector<MENU_READ>& m, uint32_t command) {
  for (const MENU_READ& e : m) {
    if (e.kind != 5 && e.command == command) return &e;
    if (const MENU_READ* s = find_command(e.sub, command)) return s;
  }
  return nullptr;
}
void each_action(const std::vector<MENU_READ>& m, std::vector<uint16_t>* codes) {
  for (const MENU_READ& e : m) {
    if (e.kind == 3) codes->push_back(e.action);
    each_action(e.sub, codes);
  }
}

TEST(ConstFile, MenusReadBackWithTheirEntriesAndSubMenus) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  ASSERT_EQ(const_menu_count(), static_cast<int32_t>(sources().menus.size()));
  std::vector<std::vector<MENU_READ>> menus(13);
  for (int32_t n = 1; n <= const_menu_count(); ++n) {
    std::size_t available = 0;
    const uint8_t* img = const_menu_image(n, &available);
    ASSERT_NE(img, nullptr) << "menu " << n;
    ASSERT_NE(read_menu_image(img, img + available, &menus[n]), nullptr) << "menu " << n << " is cut short";
    same_menu(menus[n], sources().menus[n - 1], "menu " + std::to_string(n));
    // Menus that are never loaded are empty; the others have entries.
    EXPECT_EQ(menus[n].empty(), n == 3 || n == 8 || n == 11) << "menu " << n;
    std::vector<uint16_t> codes;
    each_action(menus[n], &codes);
    char name[CONST_NAME_WIDTH];
    for (uint16_t c : codes) EXPECT_GT(const_action_name(c, name, CONST_NAME_WIDTH), 0) << "menu " << n << " action " << c;
  }
  // The idle menu bar holds the entries the frame removes; the open one the
  // window sub-menu addressed by name and the toolkit entry.
  EXPECT_NE(find_command(menus[1], 22), nullptr);
  EXPECT_NE(find_command(menus[1], 304), nullptr);
  const MENU_READ* windows = find_command(menus[2], 10000);
  ASSERT_NE(windows, nullptr);
  ASSERT_EQ(windows->kind, 1);
  ASSERT_EQ(windows->sub.size(), 20u);
  for (uint16_t i = 0; i < 20; ++i) EXPECT_EQ(windows->sub[i].action, 219 + i);
  EXPECT_NE(find_command(menus[2], 355), nullptr);
  // The context menu is a popup: its entries are actions, not sub-menus.
  for (const MENU_READ& e : menus[6]) EXPECT_NE(e.kind, 1);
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
  // Each context (thread) keeps its own current dialog.
  int32_t other = -1, other_after = -1;
  std::thread t([&] {
    other = dsp_cur_number();
    dsp_set_cur(2);
    other_after = dsp_cur_number();
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(other_after, 2);
  EXPECT_EQ(dsp_cur_number(), 1);
}

// Every dialog reads back through the forms layer as authored: its items in
// order with their identities, parents, types, names and placements.
TEST(ConstFile, DialogsReadBackWithTheirItemsAndNesting) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  ASSERT_EQ(const_dialog_count(), static_cast<int32_t>(sources().dialogs.size()));
  auto name = [](PROP_LIST* l) { return std::string(l->PropById(PROP_TYPE_NAME, true)->GetStr()); };
  for (int32_t n = 1; n <= const_dialog_count(); ++n) {
    DSP* got = dsp_get(n);
    DSP* want = sources().dialogs[static_cast<std::size_t>(n - 1)].get();
    ASSERT_EQ(got->dit_count(), want->dit_count()) << "dialog " << n;
    EXPECT_EQ(name(got->props()), name(want->props())) << "dialog " << n;
    std::map<int32_t, DIT*> by_id;
    for (int32_t i = 0; i < got->dit_count(); ++i) {
      DIT* g = got->item(i);
      DIT* w = want->item(i);
      const std::string at = "dialog " + std::to_string(n) + " item " + std::to_string(i + 1);
      EXPECT_EQ(g->rec()->id, i + 1) << at;  // control ids are the item positions
      EXPECT_EQ(g->rec()->parent, w->rec()->parent) << at;
      EXPECT_EQ(g->props()->ModelType(), w->props()->ModelType()) << at;
      EXPECT_EQ(name(g->props()), name(w->props())) << at;
      EXPECT_EQ(name(g->props()).empty(), false) << at;
      PROP_RECT gr{}, wr{};
      g->props()->GetRect(&gr);
      w->props()->GetRect(&wr);
      EXPECT_EQ(std::memcmp(&gr, &wr, sizeof gr), 0) << at;
      by_id[g->rec()->id] = g;
    }
    // A column sits in a table; the controls of a column in the column.
    for (const auto& [id, it] : by_id) {
      const int32_t type = it->props()->ModelType();
      const int32_t parent = it->rec()->parent;
      if (type == MODEL_CTRL_GUI0_COLUMN) {
        ASSERT_TRUE(by_id.count(parent)) << "dialog " << n << " column " << id;
        EXPECT_EQ(by_id[parent]->props()->ModelType(), MODEL_CTRL_GUI0_TABLE) << "dialog " << n << " column " << id;
        EXPECT_FALSE(std::string(it->props()->PropById(PROP_TYPE_COLUMN_TITLE, true)->GetStr()).empty());
      } else if (parent != 0) {
        ASSERT_TRUE(by_id.count(parent)) << "dialog " << n << " item " << id;
        const int32_t pt = by_id[parent]->props()->ModelType();
        EXPECT_TRUE(pt == MODEL_CTRL_GUI0_COLUMN || pt == MODEL_CTRL_GUI0_TAB) << "dialog " << n << " item " << id;
      }
    }
  }
  // Row dialogs: the row number is a control of the table's first column.
  const std::vector<std::pair<int32_t, int32_t>> row_number_items = {
      {2, 7}, {4, 10}, {5, 8}, {8, 5}, {10, 6}, {14, 6}, {16, 7}, {19, 5}, {23, 7}, {34, 4}, {37, 4}, {125, 4}};
  for (const auto& [d, row] : row_number_items) {
    DSP* dlg = dsp_get(d);
    ASSERT_GE(dlg->dit_count(), row) << "dialog " << d;
    const int32_t column = dlg->item(row - 1)->rec()->parent;
    ASSERT_GT(column, 0) << "dialog " << d;
    EXPECT_EQ(dlg->item(column - 1)->props()->ModelType(), MODEL_CTRL_GUI0_COLUMN) << "dialog " << d;
    EXPECT_EQ(dlg->item(dlg->item(column - 1)->rec()->parent - 1)->props()->ModelType(), MODEL_CTRL_GUI0_TABLE);
  }
  // The settings editor's pages are a tab control holding the rows.
  DSP* settings = dsp_get(12);
  EXPECT_EQ(settings->item(0)->props()->ModelType(), MODEL_CTRL_GUI0_TAB);
  EXPECT_EQ(settings->item(1)->rec()->parent, 1);
  EXPECT_EQ(std::string(settings->item(0)->props()->PropById(PROP_TYPE_LABEL, true)->GetStr()).find(',') !=
                std::string::npos,
            true);
  // The font table editor is also the font picker.
  DSP* fonts = dsp_get(3);
  EXPECT_NE(fonts->props()->PropById(PROP_TYPE_MODAL_WINDOW, true)->GetWord(), 0u);
  EXPECT_NE(fonts->props()->PropById(PROP_TYPE_SEARCH_WINDOW_TK, true)->GetWord(), 0u);
  EXPECT_NE(fonts->item(0)->props()->PropById(PROP_TYPE_ALLOW_MULTI_MARKING, true)->GetWord(), 0u);
  // Passwords are masked.
  EXPECT_NE(dsp_get(33)->item(6)->props()->PropById(PROP_TYPE_PASSWORD, true)->GetWord(), 0u);
}

// The built file with dialog n's item count made impossible: the image is
// refused when read, the rest of the file is sound.
std::string with_damaged_dialog(int32_t n) {
  std::ifstream in(QUARN_CONST_FILE, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t block_size = bytes::get_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + 24);
  std::size_t at = bytes.size() - block_size;  // the dialog block ends the file
  for (int32_t i = 1; i < n; ++i) at += static_cast<std::size_t>(sources().dialogs[static_cast<std::size_t>(i - 1)]->image_size());
  bytes::put_le32(reinterpret_cast<uint8_t*>(bytes.data()) + at + 14, 0xFFFFFFFFu);
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/damaged_dialog.con";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The dialogs are decoded when first used: a damaged image does not stop the
// load, the texts and the dialogs before it serve, and its first use ends
// the process with the read error of a damaged file, by number or as the
// current dialog.
TEST(ConstFileDeathTest, ADamagedDialogIsRefusedWhenFirstUsed) {
  const std::string path = with_damaged_dialog(3);
  LOADED f(path);
  ASSERT_EQ(f.result, 1);
  EXPECT_EQ(text(1), sources().texts.at(1));
  EXPECT_EQ(const_dialog_count(), static_cast<int32_t>(sources().dialogs.size()));
  EXPECT_EQ(dsp_get(2)->dit_count(), sources().dialogs[1]->dit_count());
  EXPECT_EQ(dsp_get(1)->dit_count(), sources().dialogs[0]->dit_count());
  EXPECT_DEATH(dsp_get(3), "Error while reading the constant file");
  // A later dialog is reached through the damaged one.
  EXPECT_DEATH(dsp_get(const_dialog_count()), "Error while reading the constant file");
  EXPECT_DEATH(
      {
        dsp_set_cur(3);
        dsp_cur();
      },
      "Error while reading the constant file");
  EXPECT_DEATH(const_dialogs_mirror(), "Error while reading the constant file");
}

// A dialog is decoded once: what its user changed stays through later uses
// of it and of the dialogs after and before it, and a reload after the
// unload reads it afresh.
TEST(ConstFile, ADialogUsedTwiceIsDecodedOnce) {
  {
    LOADED f(QUARN_CONST_FILE);
    ASSERT_EQ(f.result, 1);
    DSP* second = dsp_get(2);
    second->props()->PropById(PROP_TYPE_NAME, false)->SetStr("changed", second->props());
    DSP* last = dsp_get(const_dialog_count());
    EXPECT_EQ(dsp_get(1)->dit_count(), sources().dialogs[0]->dit_count());
    EXPECT_EQ(dsp_get(2), second);
    EXPECT_STREQ(dsp_get(2)->get_name(), "changed");
    EXPECT_EQ(dsp_get(const_dialog_count()), last);
    dsp_set_cur(2);
    EXPECT_STREQ(dsp_cur()->get_name(), "changed");
    dsp_set_cur(1);
  }
  LOADED again(QUARN_CONST_FILE);
  ASSERT_EQ(again.result, 1);
  EXPECT_STREQ(dsp_get(2)->get_name(),
               sources().dialogs[1]->props()->PropById(PROP_TYPE_NAME, true)->GetStr());
}

// Threads that first use dialogs together get the same forms, each read as
// authored.
TEST(ConstFile, DialogsFirstUsedByThreadsAtOnce) {
  LOADED f(QUARN_CONST_FILE);
  ASSERT_EQ(f.result, 1);
  const int32_t count = const_dialog_count();
  std::vector<std::vector<DSP*>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      // Each thread walks the dialogs from its own end.
      for (int32_t i = 0; i < count; ++i) {
        const int32_t n = t % 2 ? count - i : i + 1;
        seen[t].push_back(dsp_get(n));
      }
    });
  for (std::thread& t : threads) t.join();
  for (int32_t n = 1; n <= count; ++n) {
    DSP* d = dsp_get(n);
    EXPECT_EQ(d->dit_count(), sources().dialogs[static_cast<std::size_t>(n - 1)]->dit_count()) << n;
    for (std::size_t t = 0; t < seen.size(); ++t)
      EXPECT_EQ(seen[t][static_cast<std::size_t>(t % 2 ? count - n : n - 1)], d) << n;
  }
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

// The NULL display of an attribute is its field type model's, as the
// environment set it.
TEST(AttrDefaultNullDisplay, ReadsTheFieldTypeModelOfTheLetter) {
  model_defaults().rebuild(nullptr);
  for (char a : std::string("ANMBDTO")) {
    PROP_LIST* l = model_defaults().list(MODEL_FIELD, fld_attr_model_number(a));
    EXPECT_STREQ(attr_default_null_display(a), l->PropById(PROP_TYPE_NULL_DISPLAY, true)->GetStr()) << a;
  }
  model_defaults().set_null_display("(null)", 1001);
  model_defaults().set_null_display("---", 1002);
  EXPECT_STREQ(attr_default_null_display('A'), "(null)");
  EXPECT_STREQ(attr_default_null_display('N'), "---");
  EXPECT_STRNE(attr_default_null_display('M'), "(null)");  // each letter its own model
  EXPECT_NE(attr_default_null_display('?'), nullptr);
  model_defaults().release();
}

// An item can only sit inside an item above it; the builder names the line.
TEST(ConstSources, AnItemInsideAnItemBelowIsRefused) {
  const std::string dir = std::string(QUARN_TEST_BINARY_DIR) + "/bad_sources";
  std::filesystem::create_directories(dir);
  for (const char* f : {"texts.txt", "actions.txt", "states.txt", "language.txt", "menus.txt"})
    std::filesystem::copy_file(std::string(QUARN_CONST_SOURCES) + "/" + f, dir + "/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  auto read_dialogs = [&](const std::string& body, std::string* error) {
    std::ofstream(dir + "/dialogs.txt", std::ios::trunc) << body;
    CONST_CONTENTS c;
    return const_sources_read(dir, &c, error);
  };
  std::string error;
  const std::string head = "dialog 1 MODEL_FORM_GUI0\n  item MODEL_CTRL_GUI0_TABLE 1 1 50 50\n";
  EXPECT_TRUE(read_dialogs(head + "  item MODEL_CTRL_GUI0_COLUMN 1 1 50 20 in 1\nend\n", &error)) << error;
  EXPECT_FALSE(read_dialogs(head + "  item MODEL_CTRL_GUI0_COLUMN 1 1 50 20 in 2\nend\n", &error));
  EXPECT_NE(error.find("dialogs.txt:3:"), std::string::npos) << error;
  EXPECT_FALSE(read_dialogs(head + "  item MODEL_CTRL_GUI0_COLUMN 1 1 50 20 under 1\nend\n", &error));
  EXPECT_FALSE(read_dialogs(head + "  item MODEL_CTRL_GUI0_COLUMN 1 1 50 20 in 0\nend\n", &error));
}

