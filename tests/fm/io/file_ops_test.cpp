// File operations, commands and the path splitter.
#include "fm/io/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "fm/gw/driver_locate.h"
#include "fm/io/io_services.h"
#include "integration/udf/udf_builtins.h"
#include "integration/udf/udf_call.h"
#include "support/engine_ctx_rig.h"
#include "support/file_bytes.h"
#include "support/fm_ctx_fixture.h"
#include "support/num_text.h"

namespace {

class FileOps : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    char pattern[] = "/tmp/qn_fop_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    char cwd[FILE_NAME_ROOM];
    ASSERT_EQ(dir_get_current(cwd), 0);
    old_cwd = cwd;
  }
  void TearDown() override {
    dir_set_current(old_cwd.c_str());
    FM_CTX_FIXTURE::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
  std::string path(const std::string& name) { return dir + "/" + name; }
  int32_t op(uint8_t kind, const std::string& a, const std::string& b = "") {
    return fm_file_op(*ctx, kind, a.c_str(), b.c_str());
  }
  int32_t command(const std::string& text, char wait, int32_t* code) {
    std::string field = text + std::string(12, ' ');
    return fm_os_command(*ctx, field.data(), static_cast<int32_t>(field.size()), wait, 1, 0, code);
  }
  std::string dir;
  std::string old_cwd;
};

}  // namespace

TEST_F(FileOps, ExistsDeleteAndCurrentDirectory) {
  spit(path("a"), "A");
  EXPECT_EQ(op(FM_FOP_EXISTS, path("a")), 0);
  EXPECT_EQ(op(FM_FOP_EXISTS, dir), 0);
  EXPECT_EQ(op(FM_FOP_EXISTS, path("none")), FILE_ERR_MISSING);
  EXPECT_EQ(op(FM_FOP_DELETE, path("a")), 0);
  EXPECT_EQ(op(FM_FOP_DELETE, path("a")), FILE_ERR_CLOSE);
  EXPECT_EQ(op(FM_FOP_CWD_SET, dir), 0);
  EXPECT_EQ(op(FM_FOP_CWD_GET, ""), 0);
  EXPECT_EQ(op(FM_FOP_CWD_SET, path("none")), FILE_ERR_CWD_SET);
  EXPECT_EQ(op(99, path("a")), 0);
  EXPECT_EQ(op(FM_FOP_EXISTS, "(NOSUCH)" + path("a")), 1001);
  env_.rec.set_server_line("FAR", "3,host:99");
  EXPECT_EQ(op(FM_FOP_COPY, path("a"), "(FAR)" + path("b")), 4001);
  int32_t code = 0;
  EXPECT_EQ(command("(FAR)/bin/true", 'Y', &code), 4001);
  EXPECT_EQ(fm_user_proc_call(*ctx, "(FAR)fn", 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), 1);
}

TEST_F(FileOps, RenameToItsOwnNameRelativeAndAbsoluteLeavesTheFile) {
  spit(path("same.txt"), "keep");
  ASSERT_EQ(dir_set_current(dir.c_str()), 0);
  EXPECT_EQ(op(FM_FOP_RENAME, "same.txt", path("same.txt")), 0);
  EXPECT_EQ(op(FM_FOP_RENAME, path("same.txt"), "./same.txt"), 0);
  EXPECT_EQ(slurp(path("same.txt")), "keep");
  EXPECT_EQ(op(FM_FOP_RENAME, "same.txt", "moved.txt"), 0);
  EXPECT_EQ(slurp(path("moved.txt")), "keep");
  EXPECT_EQ(op(FM_FOP_EXISTS, path("same.txt")), FILE_ERR_MISSING);
  EXPECT_NE(op(FM_FOP_RENAME, "same.txt", "other.txt"), 0);
}

TEST_F(FileOps, CopyOverwritesAndFallsBackToBlocks) {
  spit(path("src"), std::string(5000, 'x') + "end");
  spit(path("dst"), "old content that is longer than nothing");
  EXPECT_EQ(op(FM_FOP_COPY, path("src"), path("dst")), 0);
  EXPECT_EQ(slurp(path("dst")), slurp(path("src")));
  // The block copy alone, as after a failed system copy.
  FILE_TBL files;
  EXPECT_EQ(fm_file_copy(&files, path("none").c_str(), path("x").c_str()), FILE_ERR_OPEN);
  EXPECT_EQ(op(FM_FOP_COPY, path("src"), path("no/such/dir")), FILE_ERR_OPEN);
}

TEST_F(FileOps, BlockCopyWhenTheSystemCopyCannotReplaceTheTarget) {
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
  // In a folder that takes no new files the system copy (a replacement
  // through a work file) fails; the block copy writes the existing target.
  const std::string ro = path("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0700), 0);
  spit(ro + "/src", std::string(3000, 'y'));
  spit(ro + "/dst", "old");
  ASSERT_EQ(chmod(ro.c_str(), 0500), 0);
  FILE_TBL files;
  EXPECT_EQ(fm_file_copy(&files, (ro + "/src").c_str(), (ro + "/dst").c_str()), 0);
  EXPECT_EQ(slurp(ro + "/dst"), std::string(3000, 'y'));
  // Onto itself the block copy refuses instead of emptying the file.
  EXPECT_EQ(fm_file_copy(&files, (ro + "/src").c_str(), (ro + "/./src").c_str()), FILE_ERR_OPEN);
  EXPECT_EQ(slurp(ro + "/src"), std::string(3000, 'y'));
  chmod(ro.c_str(), 0700);
}

TEST_F(FileOps, MoveAcrossNamesKeepsTheContent) {
  spit(path("m1"), "move me");
  FILE_TBL files;
  EXPECT_EQ(fm_file_move(&files, path("m1").c_str(), path("m2").c_str()), 0);
  EXPECT_EQ(slurp(path("m2")), "move me");
  EXPECT_EQ(file_check_exists(path("m1").c_str()), FILE_ERR_MISSING);
}

TEST_F(FileOps, CommandsRunWithQuotedArgumentsAndExitCodes) {
  int32_t code = -1;
  EXPECT_EQ(command("/usr/bin/touch \"" + path("a b") + "\" " + path("c"), 'Y', &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(file_check_exists(path("a b").c_str()), 0);
  EXPECT_EQ(file_check_exists(path("c").c_str()), 0);
  EXPECT_EQ(file_check_exists(path("a").c_str()), FILE_ERR_MISSING);
  EXPECT_EQ(command("/bin/false", 'Y', &code), 0);
  EXPECT_EQ(code, 1);
  // Shell characters are plain arguments: no second command runs.
  EXPECT_EQ(command("/bin/echo x; /usr/bin/touch " + path("d"), 'Y', &code), 0);
  EXPECT_EQ(file_check_exists(path("d").c_str()), FILE_ERR_MISSING);
  EXPECT_EQ(command(path("no-such-program"), 'Y', &code), FM_CMD_NOT_FOUND);
  EXPECT_EQ(code, FM_CMD_NOT_FOUND);
  EXPECT_EQ(command("(NOSUCH)/bin/true", 'Y', &code), 1001);
}

TEST_F(FileOps, EmptyCommandRunsTheCommandProcessor) {
  const std::string script = path("processor.sh");
  spit(script, "#!/bin/sh\ntouch " + path("ran") + "\nexit 7\n");
  chmod(script.c_str(), 0700);
  env_.rec.k.command_processor = const_cast<char*>(script.c_str());
  int32_t code = -1;
  EXPECT_EQ(command("", 'Y', &code), 0);
  env_.rec.k.command_processor = nullptr;
  EXPECT_EQ(code, 7);
  EXPECT_EQ(file_check_exists(path("ran").c_str()), 0);
}

// On the default context the data layer hands a command to the runtime's
// runner: the text after the server's name, its trailing blanks gone, run
// and waited for, its exit code returned.
TEST(DefaultContextCommand, RunsThroughTheRuntimesRunner) {
  ENGINE_CTX_RIG rig;
  ASSERT_TRUE(io_services().is_default_context(rig.gctx()));
  rig.env().set_server_line("DEFAULT", "1,NONE");
  char pattern[] = "/tmp/qn_fop_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string script = dir + "/runner.sh";
  spit(script, "#!/bin/sh\necho \"$@\" > " + dir + "/args\nexit 13\n");
  chmod(script.c_str(), 0700);
  const std::string field = "(DEFAULT)" + script + " a b" + std::string(12, ' ');
  int32_t code = -1;
  EXPECT_EQ(fm_os_command(rig.ctx().fm, field.data(), static_cast<int32_t>(field.size()), 'Y', 1, 0, &code), 0);
  EXPECT_EQ(code, 13);
  EXPECT_EQ(slurp(dir + "/args"), "a b\n");
  // The runner's start failures take the data layer's codes, as elsewhere.
  const std::string missing = dir + "/no-such-program" + std::string(4, ' ');
  EXPECT_EQ(fm_os_command(rig.ctx().fm, missing.data(), static_cast<int32_t>(missing.size()), 'Y', 1, 0, &code),
            FM_CMD_NOT_FOUND);
  EXPECT_EQ(code, FM_CMD_NOT_FOUND);
  rig.env().free_servers();
  std::system(("rm -rf " + dir).c_str());
}

// A user procedure runs in the user modules: the plain test module built
// beside the test programs, its "add" (letters "444": two ints in, an int
// out) called through the name with its server part.
TEST_F(FileOps, UserProcedureCallsGoToTheUserModules) {
  gw_folder_set(QUARN_MODULE_DIR);
  FLD_DEF fields[3] = {};
  for (int i = 0; i < 3; ++i) {
    const char attr = i == 0 ? 'A' : 'N';
    fld_def_init(&fields[i], attr);
    fields[i].attribute = attr;
    fields[i].length = i == 0 ? 3 : NUM_SIZE;
    fields[i].whole = i == 0 ? 0 : 18;
    fields[i].dec = i == 0 ? 0 : 18;
  }
  char letters[] = "444";
  NUM_TYPE forty = num_int(40), two = num_int(2);
  FM_PROC_ARG args[3] = {{letters, &fields[0]}, {forty.b, &fields[1]}, {two.b, &fields[2]}};
  uint8_t type = 0;
  void* block = nullptr;
  int32_t length = 0;
  ASSERT_EQ(fm_user_proc_call(*ctx, "(DEFAULT)qnudfplain.add", 3, args, 1, &type, &block, &length, UDF_PLAIN, 2), 0);
  EXPECT_EQ(type, 'N');
  EXPECT_EQ(length, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*static_cast<double*>(block), 42);
  std::free(block);
  block = nullptr;
  // The option names the module's kind: the plain module is no user-bound one.
  EXPECT_EQ(fm_user_proc_call(*ctx, "qnudfplain.add", 3, args, 1, &type, &block, &length, UDF_BOUND, 0),
            UDF_E_MODULE);
  // A call kind outside 0 to 2 calls nothing, and neither does a server
  // the settings lack: the result stays as it was.
  type = 'X';
  EXPECT_EQ(fm_user_proc_call(*ctx, "qnudfplain.add", 3, args, 1, &type, &block, &length, UDF_PLAIN, 5), 0);
  EXPECT_EQ(fm_user_proc_call(*ctx, "(NOSUCH)qnudfplain.add", 3, args, 1, &type, &block, &length, UDF_PLAIN, 0), 1);
  EXPECT_EQ(type, 'X');
  EXPECT_EQ(block, nullptr);
  // The user modules' own caller refuses a name without a module.
  EXPECT_EQ(fm_user_proc_call(*ctx, "fn", 0, nullptr, 0, &type, &block, &length, 0, 0), UDF_E_NAME);
  udf_modules_release(nullptr);
  for (FLD_DEF& f : fields) fld_def_free(&f);
  gw_folder_set(QUARN_TEST_GATEWAY_DIR);
}

TEST(PathStripDir, SplitsAfterTheLastSeparatorOrColon) {
  struct CASE {
    const char* in;
    const char* name;
    const char* dir;
  } cases[] = {
      {"D:\\DATA\\CUST.DAT", "CUST.DAT", "D:\\DATA\\"},
      {"CUST.DAT", "CUST.DAT", ""},
      {"A:CUST.DAT", "CUST.DAT", "A:"},
      {"/srv/data/cust.dat", "cust.dat", "/srv/data/"},
      {"D:\\DATA\\", "", "D:\\DATA\\"},
      {"", "", ""},
  };
  for (const CASE& c : cases) {
    char name[64];
    char dir[64] = "junk";
    std::snprintf(name, sizeof name, "%s", c.in);
    path_strip_dir(name, dir, sizeof dir);
    EXPECT_STREQ(name, c.name) << c.in;
    EXPECT_STREQ(dir, c.dir) << c.in;
  }
}
