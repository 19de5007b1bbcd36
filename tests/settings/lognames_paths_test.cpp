// Path operations of the logical-name layer and of its translator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "settings/lognames.h"
#include "support/engine_ctx_rig.h"
#include "support/ini_lines_scope.h"

namespace {

// A scheme needs at least two characters before the colon, so "C:\x" counts as a drive path and
// ":x" as relative. An underscore rules a scheme out, which makes "h_t:x" relative. The two
// answers are not opposites: "[db]x" and "C:\x" get 0 from both.
TEST(PathTests, SchemeAndRelative) {
  struct {
    const char* path;
    int scheme;
    int relative;
  } cases[] = {
      {"http://h/x", 1, 0}, {"ab:", 1, 0},      {"a1:x", 1, 0},   {"C:\\x", 0, 1}, {"\\x", 0, 1},
      {"[db]x", 0, 0},      {"", 0, 1},         {"rel\\x", 0, 1}, {":x", 0, 1},    {"h_t:x", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_has_scheme(c.path), c.scheme) << c.path;
    EXPECT_EQ(path_is_relative(c.path), c.relative) << c.path;
  }
}

// The cut falls behind the last separator of either kind, and the separator stays with the folder:
// "x/y\z" gives "x/y\" and "z". A part with no characters comes back as null, not as empty text.
TEST(PathTests, SplitAlloc) {
  struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"a\\b\\c.txt", "a\\b\\", "c.txt"}, {"c.txt", nullptr, "c.txt"}, {"a/", "a/", nullptr},
      {"", nullptr, nullptr},             {"x/y\\z", "x/y\\", "z"},
  };
  for (const auto& c : cases) {
    // Both pointers start at a non-null dummy, so the null checks below pass only if the call
    // itself writes null.
    char* folder = reinterpret_cast<char*>(1);
    char* name = reinterpret_cast<char*>(1);
    path_split_alloc(c.path, &folder, &name);
    if (c.folder) {
      ASSERT_NE(folder, nullptr) << c.path;
      EXPECT_STREQ(folder, c.folder);
    } else {
      EXPECT_EQ(folder, nullptr) << c.path;
    }
    if (c.name) {
      ASSERT_NE(name, nullptr) << c.path;
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr) << c.path;
    }
    // Both parts are separate allocations that belong to the caller.
    mem_release(folder);
    mem_release(name);
  }
}

// The result is 1 when a character was appended. A text that already ends in either separator, or
// in "%", is left alone and gives 0, even if the separator is not the kind asked for, as with
// "a/".
TEST(PathTests, AddSeparator) {
  struct {
    const char* text;
    int backslash;
    int result;
    const char* after;
  } cases[] = {
      {"abc", 1, 1, "abc\\"}, {"abc", 0, 1, "abc/"}, {"abc\\", 1, 0, "abc\\"},
      {"a/", 1, 0, "a/"},     {"%X%", 1, 0, "%X%"},  {"", 0, 1, "/"},
  };
  for (const auto& c : cases) {
    char buf[16] = {};
    std::strcpy(buf, c.text);
    EXPECT_EQ(path_add_separator(buf, static_cast<int32_t>(std::strlen(buf)), c.backslash), c.result) << c.text;
    EXPECT_STREQ(buf, c.after);
  }
}

// Blanks at both ends are trimmed in place: the 13 characters shrink to the 8 of "name.txt".
TEST(PathTests, NameCheck) {
  char field[14] = "  name.txt   ";
  EXPECT_EQ(path_name_check(field, 13), 1);
  EXPECT_STREQ(field, "name.txt");
  // A refused name gives 0 and keeps its text unchanged.
  for (const char* bad : {"a?b", "a*", "<x", "x>", "a\tb"}) {
    char buf[8] = {};
    std::strcpy(buf, bad);
    EXPECT_EQ(path_name_check(buf, static_cast<int32_t>(std::strlen(bad))), 0) << bad;
    EXPECT_STREQ(buf, bad);
  }
  char stops[5] = {'o', 'k', '\0', '?', '\0'};
  EXPECT_EQ(path_name_check(stops, 4), 1);  // the check ends at the NUL
  EXPECT_STREQ(stops, "ok");
}

class TranslatorPathTest : public ::testing::Test {
 protected:
  // The lines must be in place before load_logical_names reads them.
  void SetUp() override {
    ini.file_line("QUARN_LOGICAL_NAMES", "TEMP", "D:\\T").file_line("QUARN_LOGICAL_NAMES", "APP", "C:\\App\\");
    ctx.env().load_logical_names();
  }
  INI_LINES_SCOPE ini;
  ENGINE_CTX_RIG ctx;
};

// Logical names expand before the cut, so the folder of "%TEMP%\f.txt" is "D:\T\". An unknown name
// is dropped, a closing ")" ends a folder as a separator does, and a missing part is empty text.
TEST_F(TranslatorPathTest, SplitPath) {
  struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"%TEMP%\\f.txt", "D:\\T\\", "f.txt"}, {"(db)file", "(db)", "file"}, {"plain", "", "plain"},
      {"a/b", "a/", "b"},                    {"%NOPE%x\\", "x\\", ""},
  };
  for (const auto& c : cases) {
    char path[262] = {};
    char name[262];
    char folder[262];
    std::strcpy(path, c.path);
    ctx.ctx().lognames.split_path(name, folder, path);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST_F(TranslatorPathTest, AddAndStripAppDir) {
  char path[64] = "img\\x.gif";
  ctx.ctx().lognames.add_app_dir(path, sizeof path);
  EXPECT_STREQ(path, "img\\x.gif");  // no base directory
  ctx.base_dir("%APP%");
  ctx.ctx().lognames.add_app_dir(path, sizeof path);
  EXPECT_STREQ(path, "C:\\App\\img\\x.gif");
  char scheme[64] = "http://h/x";
  ctx.ctx().lognames.add_app_dir(scheme, sizeof scheme);
  EXPECT_STREQ(scheme, "http://h/x");
  // "C:\App\" takes 7 of the 9 usable characters, which leaves room for "ab".
  char small[10] = "abcdef";
  ctx.ctx().lognames.add_app_dir(small, sizeof small);
  EXPECT_STREQ(small, "C:\\App\\ab");  // cut to size - 1

  struct {
    const char* path;
    int result;
    const char* rest;
  } cases[] = {
      {"c:\\app\\f.htm", 1, "f.htm"}, {"D:\\x", 0, "D:\\x"}, {"rel.htm", 1, "rel.htm"},
      {"http://a/b", 1, "http://a/b"}, {"\\", 1, "\\"},     {"/abs", 0, "/abs"},
  };
  // The prefix is compared without regard to case. Only an absolute path outside the base
  // directory gives 0, and rest is then the whole path. Relative paths and paths with a scheme
  // give 1 and also come back whole.
  for (const auto& c : cases) {
    const char* rest = nullptr;
    EXPECT_EQ(ctx.ctx().lognames.strip_app_dir(c.path, &rest), c.result) << c.path;
    EXPECT_STREQ(rest, c.rest) << c.path;
  }
  // With an empty base directory the same "D:\x" that gave 0 above gives 1.
  ctx.base_dir("");
  const char* rest = nullptr;
  EXPECT_EQ(ctx.ctx().lognames.strip_app_dir("D:\\x", &rest), 1);
}

// Without file_url the base directory is stripped and backslashes turn into slashes. With it, a
// relative name is first completed by the base directory. The extra leading slash goes neither
// before a scheme nor before an empty name.
TEST_F(TranslatorPathTest, FileReference) {
  ctx.base_dir("C:\\App\\");
  struct {
    const char* name;
    int file_url;
    int add_slash;
    const char* out;
  } cases[] = {
      {"C:\\App\\img\\a.gif", 0, 0, "img/a.gif"},
      {"C:\\App\\img\\a.gif", 0, 1, "/img/a.gif"},
      {"C:\\App\\img\\a.gif", 1, 0, "file:///C:/App/img/a.gif"},
      {"img\\b.gif", 1, 0, "file:///C:/App/img/b.gif"},
      {"http://h/x.gif", 1, 1, "http://h/x.gif"},
      {"%TEMP%\\a", 0, 1, "/D:/T/a"},
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    ctx.env().special_conv_add_slash = c.add_slash;
    // The old text shows that the output is replaced, and cleared for an empty name.
    std::string out = "junk";
    ctx.ctx().lognames.file_reference(c.name, out, c.file_url);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
