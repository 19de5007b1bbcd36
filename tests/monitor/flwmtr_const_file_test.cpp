// The log's texts read from a constant file made by the writer and loaded by
// the repository: numbered event texts, the task kind and mode choice lists,
// and the built-in texts while no file is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "monitor/flwmtr.h"
#include "monitor/flwmtr_texts.h"
#include "monitor/monitor_services.h"
#include "repository/const_file.h"
#include "support/fake_monitor.h"

namespace {

constexpr int SETTING_CONST_FILE = 86;

class ConstFileTexts : public ::testing::Test {
 protected:
  ConstFileTexts() : fake_(&ctx_) {}
  ~ConstFileTexts() override {
    if (loaded_) const_file_unload();
  }

  void load(const CONST_CONTENTS& c) {
    std::string error;
    const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/monitor_texts.con";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The context's constant-file setting names the file.
    ctx_.env().runtime.set_str(SETTING_CONST_FILE, path.c_str());
    ctx_.env().resolve(SETTING_CONST_FILE);
    ASSERT_EQ(const_file_load(), 1);
    loaded_ = true;
  }

  std::string text_of(int code, int flags) {
    std::string out;
    plat::LOCAL_TIME stamp{};
    ctx_.monitor().event_text(code, flags, text_, 1, out, stamp);
    return out;
  }

  LOG_CTX ctx_;
  FAKE_MONITOR fake_;
  char text_[8] = "X";
  bool loaded_ = false;
};

TEST_F(ConstFileTexts, NoFileLoadedGivesTheBuiltInTexts) {
  ctx_.task_named("Orders", 'B', 'E');
  EXPECT_EQ(text_of(3, FLWMTR_START), "Open DB Table - 'X'");
  EXPECT_EQ(text_of(1, FLWMTR_START), ">>Starts load ?? Task - 'Orders' in ?? mode");
  EXPECT_STREQ(flwmtr_op_name(1), "");
}

TEST_F(ConstFileTexts, NumberedTextsAndChoiceListsComeFromTheFile) {
  CONST_CONTENTS c;
  c.texts[2671] = "Table opened: '%s'";
  c.texts[2667] = ">>Load %s '%s' (%s)";
  c.texts[505] = "&Online,&Batch,&Rich client";
  c.texts[503] = "&Modify,&Create,&Delete,&Edit";
  c.texts[633] = "Query                   ";
  c.texts[2672] = "";  // the file gives no text: the built-in one serves
  load(c);
  ctx_.task_named("Orders", 'B', 'E');
  EXPECT_EQ(text_of(3, FLWMTR_START), "Table opened: 'X'");
  EXPECT_EQ(text_of(1, FLWMTR_START), ">>Load Batch 'Orders' (Edit)");
  ctx_.task_named("Orders", 'R', 'Z');  // no such mode letter: the unknown text
  EXPECT_EQ(text_of(1, FLWMTR_START), ">>Load Rich client 'Orders' (?\?)");
  EXPECT_EQ(text_of(4, FLWMTR_START), "Close DB");
  EXPECT_STREQ(flwmtr_op_name(1), "Query");
}

}  // namespace
