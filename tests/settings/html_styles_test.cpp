// The HTML style table: the style file's name, the run-time list and its
// lookup, the editable list and its save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sys/file_tbl.h"
#include "rt/html_style_install.h"
#include "settings/html_styles.h"
#include "settings/sect_hooks.h"
#include "support/app_header_file.h"
#include "support/config_files_fixture.h"
#include "support/exp_code_builder.h"
#include "support/task_chain_builder.h"

namespace {

const std::string kData = std::string(QUARN_TEST_SOURCE_DIR) + "/data/";

struct HtmlStyles : CONFIG_FILES_FIXTURE {
  void set_style_setting(const std::string& name) {
    sect_text_set(&ctx.env().k.html_style, name.c_str());
    ctx.env().base.bind_env();
  }
  // A run-time list loaded from a style file of the given text.
  void load(HTML_STYLES& t, const std::string& text) {
    set_style_setting(put("styles.htm", text));
    ASSERT_EQ(t.load_runtime(), 1);
  }
  static std::string part_of(HTML_STYLES& t, int32_t style, int32_t part, int32_t* length = nullptr) {
    char out[300];
    const int32_t n = t.part(style, part, out, sizeof out);
    if (length) *length = n;
    EXPECT_EQ(std::string(out).size(), static_cast<size_t>(n));
    return out;
  }
};

TEST_F(HtmlStyles, PartsOfStyleValues) {
  HTML_STYLES t(ctx.gctx());
  load(t,
       "bold=<b>,</b>\r\n"
       "\r\n"  // not a style
       "lead=,</i>\r\n"
       "more=<span>,</span>,<br>\r\n"
       "plain=<hr>\r\n"
       "bare\r\n"
       "leadmore=,</i>,<p>\r\n");
  ASSERT_EQ(t.style_count, 6);
  EXPECT_STREQ(t.styles[4].name, "bare");
  struct Case {
    int32_t style, part;
    const char* text;
  } cases[] = {
      {1, -1, "<b>,</b>"}, {1, 0, "<b>"},       {1, 1, "</b>"},
      {2, 0, ""},          {2, 1, "</i>"},      {2, -1, ",</i>"},
      {3, 0, "<span>"},    {3, 1, "</span>,<br>"},
      {4, 0, "<hr>"},      {4, 1, ""},          {5, -1, ""},
      {6, 0, ""},          {6, 1, "</i>"},      {6, -1, ",</i>,<p>"},
      {0, -1, ""},         {7, -1, ""},         {0, 0, ""},
      {1, 2, ""},          {1, -2, ""},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(part_of(t, c.style, c.part, &n), c.text) << c.style << "/" << c.part;
    EXPECT_EQ(n, static_cast<int32_t>(std::string(c.text).size())) << c.style << "/" << c.part;
  }
  EXPECT_STREQ(t.value_at(3), "<span>,</span>,<br>");
  EXPECT_STREQ(t.value_at(5), "");
  EXPECT_STREQ(t.value_at(0), "");
  EXPECT_STREQ(t.value_at(7), "");
  EXPECT_STREQ(t.value_at(-1), "");
}

TEST_F(HtmlStyles, ResultIsCutToTheOutputSize) {
  HTML_STYLES t(ctx.gctx());
  load(t, "bold=<b>,</b>\r\n");
  char out[8] = "xxxxxxx";
  EXPECT_EQ(t.part(1, -1, out, 4), 3);
  EXPECT_STREQ(out, "<b>");
  EXPECT_EQ(t.part(1, 1, out, 1), 0);
  EXPECT_STREQ(out, "");
  out[0] = 'x';
  EXPECT_EQ(t.part(1, 1, out, 0), 0);
  EXPECT_EQ(out[0], 'x');  // nothing written
  EXPECT_EQ(t.part(1, 1, nullptr, 8), 0);
}

TEST_F(HtmlStyles, RuntimeListLoadsOnceAndNeedsAFile) {
  HTML_STYLES t(ctx.gctx());
  char out[32];
  EXPECT_EQ(t.part(1, -1, out, sizeof out), 0);  // not loaded
  EXPECT_EQ(t.load_runtime(), 0);                 // no name
  set_style_setting(path("none.htm"));
  EXPECT_EQ(t.load_runtime(), 0);
  EXPECT_EQ(t.loaded, 0);

  const std::string file = put("styles.htm", "a=1\r\n");
  set_style_setting(file);
  ASSERT_EQ(t.load_runtime(), 1);
  put("styles.htm", "a=2\r\nb=3\r\n");
  EXPECT_EQ(t.load_runtime(), 1);  // already loaded: kept
  EXPECT_STREQ(t.value_at(1), "1");
  t.free_runtime();
  EXPECT_EQ(t.loaded, 0);
  EXPECT_EQ(t.style_count, 0);
  EXPECT_EQ(t.part(1, -1, out, sizeof out), 0);
  ASSERT_EQ(t.load_runtime(), 1);
  EXPECT_EQ(t.style_count, 2);
  EXPECT_STREQ(t.value_at(1), "2");
  EXPECT_EQ(ctx.env().eof_marker, 0);
  EXPECT_TRUE(messages().empty());
}

TEST_F(HtmlStyles, FileNameFromArgumentApplicationOrSetting) {
  // The start-up's answer: the file the main application's header names.
  APP_HEADER_FILE app(APP_HDR_HTML_STYLE_AT);
  ctx.set_override("STY", "/srv/styles");
  set_style_setting("%STY%/env.htm");
  char out[300];
  struct Case {
    const char* name;
    const char* app;
    const char* expected;
  } cases[] = {
      {"$STY/given.htm", "/app/app.htm", "/srv/styles/given.htm"},
      {"", "/app/app.htm", ""},
      {nullptr, "%STY%/app.htm", "/srv/styles/app.htm"},
      {nullptr, "", "/srv/styles/env.htm"},
      {nullptr, nullptr, "/srv/styles/env.htm"},
  };
  for (const Case& c : cases) {
    app.set(c.app ? c.app : "");
    const int32_t n = html_style_file_name(c.name, out, sizeof out, ctx.gctx());
    EXPECT_STREQ(out, c.expected) << (c.name ? c.name : "(null)");
    EXPECT_EQ(n, static_cast<int32_t>(std::string(c.expected).size()));
  }
  // A value the application set at run time hides the record's.
  app.set("");
  ctx.env().runtime.set_runtime_item(98, "%STY%/runtime.htm");
  ctx.env().resolve(98);
  html_style_file_name(nullptr, out, sizeof out, ctx.gctx());
  EXPECT_STREQ(out, "/srv/styles/runtime.htm");
  ctx.env().runtime.clear(98);
  ctx.env().resolve(98);
  html_style_file_name(nullptr, out, sizeof out, ctx.gctx());
  EXPECT_STREQ(out, "/srv/styles/env.htm");
  EXPECT_EQ(html_style_file_name("abcdef", out, 4, ctx.gctx()), 3);
  EXPECT_STREQ(out, "abc");
}

TEST_F(HtmlStyles, NegativeStyleIsAnExpressionText) {
  HTML_STYLES t(ctx.gctx());
  char out[300];
  EXPECT_EQ(t.part(-2, -1, out, sizeof out), 0);  // no task: empty
  EXPECT_STREQ(out, "");

  // The runtime's evaluator: expression n of the context's current task.
  TASK_CHAIN_RIG rig(ctx.ctx());
  rig.chain.call("Styles", TASK_CALL{1});
  CHAIN_TASK* task = rig.chain.of(rig.tree.task_at(0));
  ASSERT_NE(task, nullptr);
  const std::string longer = std::string(127, 'x') + "y" + "zzz";  // more than the evaluator may give
  const std::vector<std::string> texts = {longer, "first", "<u>,</u>", "four", "five", "six", " a  b "};
  for (const std::string& text : texts) task->add_expr(x_text(text));
  EXPECT_EQ(part_of(t, -3, -1), "<u>,</u>");  // trailing blanks cut; no list needed
  EXPECT_EQ(part_of(t, -3, 0), "<u>");
  EXPECT_EQ(part_of(t, -3, 1), "</u>");
  int32_t n = 0;
  EXPECT_EQ(part_of(t, -1, -1, &n), std::string(127, 'x') + "y");
  EXPECT_EQ(n, HTML_STYLE_EXPR_MAX);
  EXPECT_EQ(part_of(t, -7, -1), " a  b");
  EXPECT_EQ(part_of(t, -2, -1), "first");
}

TEST_F(HtmlStyles, EditableListRoundTripsThroughSave) {
  HTML_STYLES t(ctx.gctx());
  EXPECT_EQ(t.load_list(""), 0);
  EXPECT_EQ(t.load_list(nullptr), 0);
  ASSERT_EQ(t.load_list((kData + "html_styles.htm").c_str()), 1);
  ASSERT_EQ(t.list_count, 6);
  EXPECT_STREQ(t.list[1].name, "link");
  EXPECT_STREQ(t.list[1].value, "<a href=\"x,y\">,</a>,<br>");
  EXPECT_STREQ(t.list[4].name, "");
  EXPECT_STREQ(t.list[4].value, "nameless");
  EXPECT_STREQ(t.list[5].name, "blanks ");
  EXPECT_STREQ(t.list[5].value, " <u> , </u> ");

  const std::string out = path("saved.htm");
  ASSERT_EQ(t.save(out.c_str()), 0);
  const std::string golden = slurp(kData + "html_styles_saved.htm");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read("saved.htm"), golden);

  // The written form reads back to the same bytes.
  HTML_STYLES again(ctx.gctx());
  ASSERT_EQ(again.load_list(out.c_str()), 1);
  ASSERT_EQ(again.save(path("again.htm").c_str()), 0);
  EXPECT_EQ(read("again.htm"), golden);
  EXPECT_TRUE(others({"saved.htm", "again.htm"}).empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(HtmlStyles, EditableListRefusesALineWithoutEqualsWhereTheRuntimeListTakesIt) {
  const std::string file = put("styles.htm", "a=1\r\nnoequals\r\nb=2\r\n");
  HTML_STYLES t(ctx.gctx());
  EXPECT_EQ(t.load_list(file.c_str()), 0);
  EXPECT_EQ(t.list, nullptr);
  EXPECT_EQ(t.list_count, 0);
  EXPECT_EQ(t.list_loaded, 0);
  EXPECT_EQ(ctx.env().eof_marker, 0);

  set_style_setting(file);
  ASSERT_EQ(t.load_runtime(), 1);
  ASSERT_EQ(t.style_count, 3);
  EXPECT_STREQ(t.styles[1].name, "noequals");
  EXPECT_STREQ(t.value_at(2), "");
  EXPECT_STREQ(t.value_at(3), "2");
}

TEST_F(HtmlStyles, EditableListOfAMissingFileIsEmptyAndLoadsOnce) {
  HTML_STYLES t(ctx.gctx());
  ASSERT_EQ(t.load_list(path("new.htm").c_str()), 1);
  EXPECT_EQ(t.list_count, 0);
  const std::string file = put("new.htm", "a=1\r\n");
  EXPECT_EQ(t.load_list(file.c_str()), 1);  // loaded: kept as it is
  EXPECT_EQ(t.list_count, 0);
  t.free_list();
  ASSERT_EQ(t.load_list(file.c_str()), 1);
  EXPECT_EQ(t.list_count, 1);
}

TEST_F(HtmlStyles, FailedSaveLeavesTheOldFile) {
  const std::string target = put("keep.htm", "old=<i>,</i>\r\n");
  HTML_STYLES t(ctx.gctx());
  ASSERT_EQ(t.load_list((kData + "html_styles.htm").c_str()), 1);
  fail_writes() = true;
  EXPECT_NE(t.save(target.c_str()), 0);
  EXPECT_EQ(read("keep.htm"), "old=<i>,</i>\r\n");
  EXPECT_TRUE(others({"keep.htm"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, target));
}

}  // namespace
