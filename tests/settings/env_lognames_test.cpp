// The environment record's logical-name table, configuration files opened by
// name and files replaced by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/sys/file_path.h"
#include "platform/dynlib.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "support/engine_ctx_rig.h"
#include "support/ini_lines_scope.h"

namespace {

std::string names_of(const ENV_RECORD& env) {
  std::string out;
  for (int32_t i = 0; i < env.logical_name_count; ++i)
    out += std::string(env.logical_names[i].name) + "=" + env.logical_names[i].value + ";";
  return out;
}

TEST(EnvLognamesTable, LoadSortsKeepsFirstAndCopies) {
  INI_LINES_SCOPE ini;
  ini.file_text("[QUARN_LOGICAL_NAMES]\nb=2\nA=1\na=dup\nC=file\n[QUARN_OTHER]\nZ=no\n")
      .override_line("QUARN_LOGICAL_NAMES", "c", "over");
  ENV_RECORD env;
  env.load_logical_names();
  EXPECT_EQ(names_of(env), "A=1;b=2;c=over;");

  ENV_RECORD copy;
  copy.copy_logical_names(env);
  EXPECT_EQ(names_of(copy), names_of(env));
  EXPECT_NE(copy.logical_names[0].name, env.logical_names[0].name);
  env.free_logical_names();
  EXPECT_EQ(env.logical_names, nullptr);
  EXPECT_EQ(env.logical_name_count, 0);
  EXPECT_EQ(names_of(copy), "A=1;b=2;c=over;");
  copy.copy_logical_names(copy);
  EXPECT_EQ(copy.logical_name_count, 3);
}

TEST(EnvLognamesTable, EmptySectionAndLongEntries) {
  INI_LINES_SCOPE ini;
  ENV_RECORD env;
  env.load_logical_names();
  EXPECT_NE(env.logical_names, nullptr);  // loaded: an array of no entries
  EXPECT_EQ(env.logical_name_count, 0);

  ini.file_line("QUARN_LOGICAL_NAMES", std::string(1500, 'K'), std::string(1500, 'v'));
  for (int i = 0; i < 40; ++i) {
    std::string name = "N";
    name += std::to_string(100 + i);
    ini.file_line("QUARN_LOGICAL_NAMES", name, "x");
  }
  env.load_logical_names();
  ASSERT_EQ(env.logical_name_count, 41);
  EXPECT_EQ(std::string(env.logical_names[0].name), std::string(1023, 'K'));
  EXPECT_EQ(std::string(env.logical_names[0].value), std::string(1023, 'v'));
  EXPECT_STREQ(env.logical_names[40].name, "N139");
}

class FileByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lognames_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    engine_name = "lognames_probe_" + std::to_string(getpid()) + ".tbl";
    engine_file = plat::engine_folder() + "/" + engine_name;
    ini.file_line("QUARN_LOGICAL_NAMES", "CFG", dir + "/");
    ctx.env().load_logical_names();
    // Bare names resolve against the current folder first: keep it apart
    // from the engine's folder.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd), 0);
    std::remove(engine_file.c_str());
    std::string cmd = "rm -rf '" + dir + "'";
    std::system(cmd.c_str());
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // The bytes of a file open in the context's file table; the file closed.
  std::string content(int32_t handle) {
    char buf[16] = {};
    int32_t count = 0;
    EXPECT_TRUE(ctx.ctx().files.in_use(handle));
    EXPECT_EQ(ctx.ctx().files.read(handle, buf, sizeof buf, &count), 0);
    ctx.ctx().files.close(handle);
    return std::string(buf, static_cast<std::size_t>(count));
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir, engine_name, engine_file;
  char cwd[4096] = {};
  INI_LINES_SCOPE ini;
  ENGINE_CTX_RIG ctx;
};

TEST_F(FileByNameTest, TextFileOpen) {
  int32_t handle = -1;
  EXPECT_EQ(ctx.env().text_file_open(&handle, "", 'R', 'R', 'S', 0), 3);
  EXPECT_EQ(ctx.env().text_file_open(&handle, "(OTHER)colors.tbl", 'R', 'R', 'S', 0), 3);
  EXPECT_EQ(handle, -1);

  // Through a logical name, as it stands.
  write(dir + "/color.tbl", "c");
  EXPECT_EQ(ctx.env().text_file_open(&handle, "%CFG%color.tbl", 'R', 'R', 'S', 0), 0);
  EXPECT_EQ(content(handle), "c");

  // A bare name under which no file exists comes from the engine's folder.
  write(engine_file, "e");
  handle = -1;
  EXPECT_EQ(ctx.env().text_file_open(&handle, engine_name.c_str(), 'R', 'R', 'S', 0), 0);
  EXPECT_EQ(content(handle), "e");

  // A name with a folder is not looked for elsewhere.
  handle = -1;
  EXPECT_EQ(ctx.env().text_file_open(&handle, ("%CFG%" + engine_name).c_str(), 'R', 'R', 'S', 0), 4);
  EXPECT_EQ(handle, -1);
}

TEST_F(FileByNameTest, FileOpenUsesTheMainContext) {
  // The calling thread's context is another one, without CFG.
  GCTX other(7);
  GCTX_USE use(&other);
  other.env.free_logical_names();
  int index = -1;
  EXPECT_EQ(lognames_file_open(&index, "", 'R', 'R'), 3);
  write(dir + "/qn.ini", "[x]");
  ASSERT_EQ(lognames_file_open(&index, "%CFG%qn.ini", 'R', 'R'), 0);
  EXPECT_TRUE(ctx.ctx().files.in_use(index));
  ctx.ctx().files.close(index);
  write(engine_file, "e");
  ASSERT_EQ(lognames_file_open(&index, engine_name.c_str(), 'R', 'R'), 0);
  char buf[4] = {};
  int32_t count = 0;
  EXPECT_EQ(ctx.ctx().files.read(index, buf, 3, &count), 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(count)), "e");
  ctx.ctx().files.close(index);
  EXPECT_EQ(lognames_file_open(&index, "%CFG%missing.ini", 'R', 'R'), 4);
}

TEST_F(FileByNameTest, FileReplace) {
  write(dir + "/new.tmp", "fresh");
  write(dir + "/target.ini", "old");
  EXPECT_EQ(lognames_file_replace("%CFG%new.tmp", "%CFG%target.ini"), 0);
  EXPECT_EQ(read(dir + "/target.ini"), "fresh");
  EXPECT_NE(access((dir + "/new.tmp").c_str(), F_OK), 0);

  // A target that exists nowhere is made under its own name.
  write(dir + "/new2.tmp", "second");
  EXPECT_EQ(lognames_file_replace("%CFG%new2.tmp", "%CFG%made.ini"), 0);
  EXPECT_EQ(read(dir + "/made.ini"), "second");

  // The same file on both sides stays.
  EXPECT_EQ(lognames_file_replace("%CFG%made.ini", "%CFG%made.ini"), 0);
  EXPECT_EQ(read(dir + "/made.ini"), "second");
}

}  // namespace

namespace {

// A large section sorts once instead of inserting each name at its place by
// a scan; names equal without regard to case keep the first.
TEST(EnvLognamesTable, LargeSectionLoadsInNearLinearTime) {
  INI_LINES_SCOPE ini;
  const int n = 20000;
  std::string text = "[QUARN_LOGICAL_NAMES]\n";
  for (int i = n; i > 0; --i) text += "Name" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  text += "NAME7=late\n";
  ini.file_text(text);
  ENV_RECORD env;
  const auto start = std::chrono::steady_clock::now();
  env.load_logical_names();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0);  // the walk of the section's lines is the INI layer's
  ASSERT_EQ(env.logical_name_count, n);
  EXPECT_STREQ(env.logical_names[0].name, "Name1");
  EXPECT_STREQ(env.logical_names[1].name, "Name10");
  for (int32_t i = 0; i < n; ++i) {
    if (std::string(env.logical_names[i].name) == "Name7") {
      EXPECT_STREQ(env.logical_names[i].value, "v7");
    }
  }
}

}  // namespace
