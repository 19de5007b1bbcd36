// The activity-log line of a raised database error, its texts read from a
// constant file made by the writer and loaded through the real road.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/dispatch_rig.h"
#include "support/const_file_named.h"
#include "support/monitor_file.h"

namespace {

// The raised events' lines of the context's activity log (">>>> " and the
// event's text).
struct LINES {
  explicit LINES(GCTX& ctx) : file(ctx.env) {}
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const std::string& t : file.texts_from(">>>> "))
      if (t.rfind(">>>>  ", 0) != 0) out.push_back(t.substr(5));
    return out;
  }
  MONITOR_FILE file;
};

struct ErrorTrace : ::testing::Test, THREE_LEVEL_RIG {
  ~ErrorTrace() override { const_file_unload(); }

  // Loads a constant file holding the line's texts in place of the rig's,
  // with the log's own text of a raised event's line (2721) as shipped.
  void load_texts(const std::vector<std::pair<int32_t, std::string>>& texts) {
    CONST_CONTENTS c;
    c.texts[2721] = ">>>> %s";
    for (const auto& [n, t] : texts) c.texts[n] = t;
    std::string error;
    const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/event_trace_texts.con";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(const_file_load_at(path));
  }
};

// Each text stands in its own place: the head and middle texts differ, and
// so do the two texts around the status, which the line fetches one after
// the other from the same buffer.
TEST_F(ErrorTrace, TheLineHoldsEachConstantTextInItsPlace) {
  rig.handler(leaf, "err", trig_error(12));
  rig.build_all();
  load_texts({{2774, "<head>"}, {2775, "<mid>"}, {2776, "<no text>"}, {2777, "<error>"}, {2778, "<dbms>"}});
  rig.context.rt.db_err.set("Orders", "Sales", 19, "locked", 12, nullptr, nullptr);
  const LINES log(rig.context);
  ASSERT_EQ(rig.ev().raise_error(12), 1);
  const std::vector<std::string> lines = log.events();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  const std::string::size_type error = line.find(" [<error>");
  ASSERT_NE(error, std::string::npos) << line;
  EXPECT_EQ(line.rfind("<head> [<error>", 0), 0u) << line;
  EXPECT_NE(line.find("<dbms>19] <mid> [<no text>] "), std::string::npos) << line;
  EXPECT_EQ(line.find("<head>", 1), std::string::npos) << line;
  EXPECT_EQ(line.find("<error>", error + 3), std::string::npos) << line;
}

// The shipped texts: an error of the record-locked kind reads as one
// bracketed item inside the line's brackets, then the event's text.
TEST_F(ErrorTrace, TheShippedTextsReadAsOneItemThenTheEventText) {
  rig.handler(leaf, "err", trig_error(12));
  rig.build_all();
  load_texts({{2774, "["}, {2775, "]"}, {2776, "(no event)"}, {2777, "Error: "}, {2778, ", DBMS code "}});
  rig.context.rt.db_err.set("Orders", "Sales", 19, "locked", 12, nullptr, nullptr);
  const LINES log(rig.context);
  ASSERT_EQ(rig.ev().raise_error(12), 1);
  const std::vector<std::string> lines = log.events();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.rfind("[ [Error: ", 0), 0u) << line;
  EXPECT_NE(line.find(", DBMS code 19] ] [(no event)] "), std::string::npos) << line;
}

// The error item and an error trigger's text both give the status text of
// the error's kind (kind 1: text 2610), its trailing blanks cut; a kind
// without a text of its own gives the first kind's (text 2609).
TEST_F(ErrorTrace, TheErrorKindsStatusTextStandsInTheLineAndTheTriggerText) {
  rig.handler(leaf, "dup", trig_error(1));
  rig.build_all();
  load_texts({{2774, "<head>"}, {2775, "<mid>"}, {2776, "<no text>"}, {2777, "<error>"}, {2778, "<dbms>"},
              {2609, "First kind  "}, {2610, "Duplicate key  "}});
  rig.context.rt.db_err.set("Orders", "Sales", 7, "duplicate", 1, nullptr, nullptr);
  const LINES log(rig.context);
  ASSERT_EQ(rig.ev().raise_error(1), 1);
  const std::vector<std::string> lines = log.events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[<error>Duplicate key<dbms>7]"), std::string::npos) << lines[0];
  struct CASE {
    int32_t error;
    const char* text;
  };
  for (const CASE& c : {CASE{1, "Duplicate key"}, CASE{12, "First kind"}}) {
    char buffer[64] = {};
    const int32_t n = trig_error(c.error).to_text(rig.gctx(), buffer, 40, nullptr);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), c.text) << c.error;
  }
}

}  // namespace
