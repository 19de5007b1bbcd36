// The template merge library through its loadable module: tags per record,
// the repeat part, logical flags, the not-found text, browser commands, and
// the refusals of a bad template, bad tokens and an unknown run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "print/merge/merge_api.h"
#include "print/merge_load.h"

namespace {

class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(merge_library_load_from(QUARN_MERGE_MODULE));
    ASSERT_TRUE(merge_library_loaded());
    m = merge_ctx_new();
    ASSERT_NE(m, nullptr);
    char pattern[] = "/tmp/qn_merge_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    merge_ctx_delete(m);
    std::system(("rm -rf " + dir).c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  long start(const std::string& tmpl, int32_t want = 0) {
    long h = -1;
    char* error = nullptr;
    const MERGE_BOX box{0, 0, 10, 10};
    const int32_t r = m->io_ini(nullptr, write("t.html", tmpl).c_str(), "<!$", ">", 1, &error, &h, &box);
    EXPECT_EQ(r, want);
    EXPECT_EQ(error != nullptr, want != 0);
    if (error) m->io_chk_free(error);
    return h;
  }
  MERGE_CTX* m = nullptr;
  std::string dir;
};

TEST_F(Merge, RecordsFlagsNotFoundAndCommands) {
  const long h = start(
      "<h1><!$TITLE></h1><!$MGNOTFOUND n/a>\n<!$MGREPEAT><tr><td><!$NAME></td><td><!$QTY></td>"
      "<!$MGIF PAID><td>paid</td><!$MGELSE><td>open</td><!$MGENDIF></tr>\n<!$MGEND><!$MGCOMMANDS><!$MISSING>");
  EXPECT_EQ(m->io_get_tag_idx(h, "NAME"), 1);
  EXPECT_EQ(m->io_get_tag_idx(h, "NOPE"), -1);
  m->io_value(h, "TITLE", "Orders", 0, static_cast<unsigned long>(-1));
  m->io_value(h, "NAME", "Widget", 0, 1);
  m->io_value(h, "QTY", "3", 0, 2);
  m->io_value(h, "PAID", "", 1, 3);
  m->io_record(h);
  m->io_value(h, "NAME", "Gadget", 0, 1);
  m->io_value(h, "PAID", "", 0, 3);
  m->io_record(h);
  m->wo_add_cmnd(static_cast<int>(h), "pay", "click", "", nullptr, "go(\"1\")");
  // Nothing a command holds leaves its string literal or ends the script.
  m->wo_add_cmnd(static_cast<int>(h), "a\"b", "load", "onLoad", nullptr, "x('</script>&\\')");
  ASSERT_EQ(m->io_trm(h, (dir + "/out.html").c_str(), 'W', "", "", 0), 0);
  EXPECT_EQ(read("out.html"),
            "<h1>Orders</h1>\n<tr><td>Widget</td><td>3</td><td>paid</td></tr>\n"
            "<tr><td>Gadget</td><td>n/a</td><td>open</td></tr>\n"
            "<script>document.getElementById(\"pay\").setAttribute(\"onclick\", \"go(\\x221\\x22)\");</script>\n"
            "<script>document.getElementById(\"a\\x22b\").setAttribute(\"onLoad\", "
            "\"x('\\x3C/script\\x3E\\x26\\x5C')\");</script>\n"
            "n/a");
  // The run is over.
  EXPECT_EQ(m->io_record(h), MERGE_ERR_HANDLE);
  EXPECT_EQ(m->io_trm(h, (dir + "/out.html").c_str(), 'W', "", "", 0), MERGE_ERR_HANDLE);
}

TEST_F(Merge, Refusals) {
  // Each fault with the code whose message says it, and the text that
  // follows the message: the template's name and what is wrong.
  const struct {
    const char* tmpl;
    int32_t code;
    const char* why;
  } cases[] = {
      {"<!$MGREPEAT>x", MERGE_ERR_LOOP, "MGREPEAT without MGEND"},
      {"x<!$MGENDIF>", MERGE_ERR_SYNTAX, "MGENDIF without its command"},
      {"<!$MGIF A>x<!$MGEND>", MERGE_ERR_SYNTAX, "MGEND without its command"},
      {"<!$MGIF A>x", MERGE_ERR_SYNTAX, "MGIF without MGENDIF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    long run = -1;
    char* text = nullptr;
    EXPECT_EQ(m->io_ini(nullptr, write("t.html", c.tmpl).c_str(), "<!$", ">", 1, &text, &run, nullptr), c.code);
    EXPECT_EQ(run, -1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), " " + dir + "/t.html: " + c.why);
    m->io_chk_free(text);
  }
  long h = -1;
  char* error = nullptr;
  EXPECT_EQ(m->io_ini(nullptr, (dir + "/none.html").c_str(), "<!$", ">", 1, &error, &h, nullptr),
            MERGE_ERR_TEMPLATE_OPEN);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error), " " + dir + "/none.html");
  m->io_chk_free(error);
  EXPECT_EQ(m->io_ini(nullptr, write("a.html", "x").c_str(), "", ">", 1, &error, &h, nullptr), MERGE_ERR_TOKENS);
  m->io_chk_free(error);
  // Append mode adds to the output.
  h = start("<!$A>;");
  m->io_value(h, "A", "1", 0, 0);
  ASSERT_EQ(m->io_trm(h, (dir + "/app.txt").c_str(), 'A', "", "", 0), 0);
  h = start("<!$A>;");
  ASSERT_EQ(m->io_trm(h, (dir + "/app.txt").c_str(), 'A', "", "", 0), 0);
  EXPECT_EQ(read("app.txt"), "1;;");
}

}  // namespace

namespace {

// The clean-up frees the library only once its last merge context is gone;
// a later start loads it again.
TEST(MergeLibrary, UnloadWaitsForTheLastContextAndLoadsAgain) {
  ASSERT_TRUE(merge_library_load_from(QUARN_MERGE_MODULE));
  MERGE_CTX* first = merge_ctx_new();
  MERGE_CTX* second = merge_ctx_new();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  merge_library_unload();
  EXPECT_TRUE(merge_library_loaded()) << "two contexts still use it";
  merge_ctx_delete(first);
  EXPECT_TRUE(merge_library_loaded()) << "one context still uses it";
  merge_ctx_delete(second);
  EXPECT_FALSE(merge_library_loaded());
  EXPECT_EQ(merge_ctx_new(), nullptr) << "no library, no context";
  merge_library_unload();  // nothing loaded: nothing to free
  ASSERT_TRUE(merge_library_load_from(QUARN_MERGE_MODULE));
  MERGE_CTX* again = merge_ctx_new();
  EXPECT_NE(again, nullptr);
  merge_ctx_delete(again);
  merge_library_unload();
  EXPECT_FALSE(merge_library_loaded());
  ASSERT_TRUE(merge_library_load_from(QUARN_MERGE_MODULE));  // as the other tests expect it
}

}  // namespace
