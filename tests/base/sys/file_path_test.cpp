/*
 * Checks path handling and file operations against real files in a fresh temporary folder. Names
 * are often given with backslashes or in another letter case and must still reach the stored file.
 * Outcomes are read back from the disk through stat, slurp and folder listings, not taken from
 * return codes alone. The current folder belongs to the whole process, so the fixture saves it
 * before a test and restores it afterwards.
 */
#include "base/sys/file_path.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dynlib.h"
#include "platform/file.h"
#include "support/file_bytes.h"

namespace {

// The tested functions return paths with backslashes, so expected values built from dir_ have to
// be converted first.
std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Asks the system directly for the exact name, without the lookup regardless of case that the
// tested functions do.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The names in a folder, for checking that no work file is left behind.
std::vector<std::string> names_in(const std::string& dir) {
  auto list = plat::dir_list(dir);
  std::vector<std::string> names = list ? *list : std::vector<std::string>{};
  // A folder listing has no fixed order, so it is sorted to allow comparison with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

class FilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/quarn_fpath_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[FILE_NAME_ROOM];
    ASSERT_EQ(dir_get_current(cwd), FILE_OK);
    cwd_ = cwd;
  }
  // Leaves the temporary folder before deleting it. The chmod gives write permission back to a
  // folder that a test made read-only, since its contents could not be removed otherwise.
  void TearDown() override {
    dir_set_current(cwd_.c_str());
    std::system(("chmod -R u+w '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
  std::string cwd_;
};

// The name is cut in place, right behind its last separator or drive colon: C:file becomes C: with
// result 1, while file.txt has no folder part and becomes empty with result 0.
TEST_F(FilePathTest, DirPart) {
  struct CASE {
    const char* in;
    const char* out;
    int rc;
  };
  const CASE cases[] = {
      {"C:\\data\\file.txt", "C:\\data\\", 1}, {"C:file", "C:", 1}, {"file.txt", "", 0},
      {"\\root", "\\", 1},                     {"a/b/c", "a/b/", 1}, {"", "", 0},
  };
  for (const CASE& c : cases) {
    char buf[FILE_NAME_ROOM];
    std::strcpy(buf, c.in);
    EXPECT_EQ(path_dir_part(buf), c.rc) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // Without a double-byte library every byte is a whole character.
  EXPECT_EQ(path_is_separator("\x81\\", 1), 1);
}

// A bare name is replaced by the current folder with a closing backslash and gives FILE_OK. A name
// with a folder part keeps that part and gives 1, so the result tells the two apart.
TEST_F(FilePathTest, DirOrCurrent) {
  char buf[FILE_NAME_ROOM] = "name.txt";
  EXPECT_EQ(path_dir_or_current(buf), FILE_OK);
  EXPECT_EQ(std::string(buf), cwd_ + "\\");
  std::strcpy(buf, "x\\y");
  EXPECT_EQ(path_dir_or_current(buf), 1);
  EXPECT_STREQ(buf, "x\\");
}

TEST_F(FilePathTest, CurrentFolderAndFullPaths) {
  ASSERT_EQ(dir_set_current(backslashed(dir_).c_str()), FILE_OK);
  char cwd[FILE_NAME_ROOM];
  ASSERT_EQ(dir_get_current(cwd), FILE_OK);
  std::string here = backslashed(dir_);
  EXPECT_EQ(std::string(cwd), here);
  EXPECT_EQ(dir_set_current(path("missing").c_str()), FILE_ERR_CWD_SET);

  struct CASE {
    std::string in;
    std::string out;
  };
  // The path is resolved as text, since none of these folders is created. In a/./b/../c the dot is
  // dropped and b cancels with the two dots, leaving a\c. Surplus parent steps stop at the root,
  // and a closing separator is kept.
  const CASE cases[] = {
      {"a\\b.txt", here + "\\a\\b.txt"},
      {"a/./b/../c", here + "\\a\\c"},
      {"sub\\", here + "\\sub\\"},
      {"\\x\\..\\..\\y", "\\y"},
      {"D:\\one\\two\\..", "D:\\one"},
      {"/tmp//q", "\\tmp\\q"},
  };
  for (const CASE& c : cases) {
    char buf[FILE_NAME_ROOM];
    std::strcpy(buf, c.in.c_str());
    path_full(buf, FILE_NAME_ROOM);
    EXPECT_EQ(std::string(buf), c.out) << c.in;
  }
  // Eight bytes hold seven characters and the closing NUL, hence the substr(0, 7) below.
  char small[8] = "a";
  path_full(small, 8);
  EXPECT_EQ(std::string(small), (here + "\\a").substr(0, 7)) << "cut to the capacity";
  char empty[4] = "";
  path_full(empty, 4);
  EXPECT_STREQ(empty, "") << "unchanged when it cannot be made absolute";
}

TEST_F(FilePathTest, ProgramDirFile) {
  char out[FILE_NAME_ROOM];
  program_dir_file(out, "usr_std.dat");
  EXPECT_EQ(std::string(out), backslashed(plat::engine_folder()) + "\\usr_std.dat");
  // Together with the folder, 400 characters exceed the longest name, so the result has to be cut
  // to FILE_NAME_MAX.
  std::string longname(400, 'n');
  program_dir_file(out, longname.c_str());
  EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(FILE_NAME_MAX));
}

TEST_F(FilePathTest, ExistsSizeTimeDelete) {
  ::mkdir(path("Data").c_str(), 0700);
  spit(path("Data/Report.TXT"), "12345");
  // Both the folder and the file differ in case from the stored names, so every part of the path
  // must be matched, not just the last.
  std::string stored = backslashed(dir_) + "\\DATA\\report.txt";
  EXPECT_EQ(file_check_exists(stored.c_str()), FILE_OK);
  EXPECT_EQ(file_check_exists((backslashed(dir_) + "\\data").c_str()), FILE_OK) << "folders count";
  EXPECT_EQ(file_check_exists(path("none").c_str()), FILE_ERR_MISSING);
  EXPECT_EQ(file_size_get(stored.c_str()), 5);
  // A missing file reports size 0, as an empty one does, so the size cannot be used to test
  // whether a file exists.
  EXPECT_EQ(file_size_get(path("none").c_str()), 0);

  // 2021-01-01 00:00:00 UTC in 100 ns units since 1601.
  struct timespec ts[2] = {{1609459200, 0}, {1609459200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("Data/Report.TXT").c_str(), ts, 0), 0);
  uint32_t hi = 0, lo = 0;
  ASSERT_EQ(file_time_get(stored.c_str(), &hi, &lo), FILE_OK);
  // 1609459200 seconds since 1970 plus the 11644473600 between 1601 and 1970 give 13253932800, and
  // times 10000000 units per second that is the number here.
  EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, 132539328000000000ull);
  EXPECT_EQ(file_time_get(path("none").c_str(), &hi, &lo), FILE_ERR_OPEN);

  EXPECT_EQ(file_delete(stored.c_str()), FILE_OK);
  EXPECT_FALSE(exists(path("Data/Report.TXT")));
  EXPECT_EQ(file_delete(stored.c_str()), FILE_ERR_CLOSE);
  EXPECT_EQ(file_delete(path("Data").c_str()), FILE_ERR_CLOSE) << "a folder is no file";
}

TEST_F(FilePathTest, CopyReplacesTheTarget) {
  spit(path("src.txt"), "new content");
  ::chmod(path("src.txt").c_str(), 0640);
  spit(path("dst.txt"), "old");
  EXPECT_EQ(file_copy(path("src.txt").c_str(), (backslashed(dir_) + "\\DST.TXT").c_str()), FILE_OK);
  EXPECT_EQ(slurp(path("dst.txt")), "new content") << "the existing name is found without regard to case";
  EXPECT_EQ(slurp(path("src.txt")), "new content");
  struct stat st;
  ASSERT_EQ(::stat(path("dst.txt").c_str(), &st), 0);
  // The target takes over the permissions of the source, which were set to 0640 above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(file_copy(path("none").c_str(), path("dst.txt").c_str()), FILE_ERR_COPY);
  EXPECT_EQ(slurp(path("dst.txt")), "new content");
  EXPECT_EQ(file_copy(path("src.txt").c_str(), path("nodir/x").c_str()), FILE_ERR_COPY);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst.txt", "src.txt"}));
}

TEST_F(FilePathTest, AFailedCopyLeavesTheOldFile) {
  spit(path("src.txt"), std::string(100000, 's'));
  spit(path("dst.txt"), "old");
  // Writes beyond 4096 bytes fail (EFBIG) while the limit holds.
  struct sigaction ignore = {}, before = {};
  // The default action of SIGXFSZ ends the process. Ignored, the write fails with an error that
  // file_copy can report.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, because an ordinary process could not raise the hard limit
  // again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept for later, so that the limit and the signal action are restored before any
  // check can produce output.
  int copy_rc = file_copy(path("src.txt").c_str(), path("dst.txt").c_str());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(copy_rc, FILE_ERR_COPY);
  EXPECT_EQ(slurp(path("dst.txt")), "old");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst.txt", "src.txt"})) << "no work file is left";
}

TEST_F(FilePathTest, AReadOnlyFolderKeepsItsFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ::mkdir(path("ro").c_str(), 0700);
  spit(path("ro/dst.txt"), "old");
  spit(path("src.txt"), "new");
  ::chmod(path("ro").c_str(), 0500);
  // Mode 0500 forbids new entries in the folder, so no work file can be created beside the target.
  EXPECT_EQ(file_copy(path("src.txt").c_str(), path("ro/dst.txt").c_str()), FILE_ERR_COPY);
  EXPECT_EQ(slurp(path("ro/dst.txt")), "old");
}

TEST_F(FilePathTest, MoveRenamesAndReplaces) {
  spit(path("a.txt"), "A");
  spit(path("b.txt"), "B");
  EXPECT_EQ(file_move(path("a.txt").c_str(), (backslashed(dir_) + "\\B.txt").c_str()), FILE_OK);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"b.txt"}) << "the target is found without regard to case";
  EXPECT_EQ(slurp(path("b.txt")), "A");
  // Here the lookup regardless of case can find the source itself, and the new spelling still has
  // to be applied.
  EXPECT_EQ(file_move(path("b.txt").c_str(), path("B.TXT").c_str()), FILE_OK);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"B.TXT"}) << "a rename may change only the letter case";
  EXPECT_EQ(file_move(path("none").c_str(), path("x").c_str()), FILE_ERR_MOVE);
  EXPECT_EQ(file_move(path("B.TXT").c_str(), path("nodir/x").c_str()), FILE_ERR_MOVE);
  EXPECT_EQ(slurp(path("B.TXT")), "A");
}

TEST_F(FilePathTest, MoveAcrossFileSystems) {
  // /dev/shm is a file system of its own on Linux; skip where it is not.
  struct stat a, b;
  // A plain rename cannot cross file systems, so equal device numbers would leave the path under
  // test unused.
  if (::stat("/dev/shm", &b) != 0 || ::stat(dir_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process id keeps test runs going on at the same time from using the same name.
  std::string other = "/dev/shm/quarn_move_" + std::to_string(::getpid());
  spit(path("m.txt"), "moved");
  ASSERT_EQ(file_move(path("m.txt").c_str(), other.c_str()), FILE_OK);
  EXPECT_FALSE(exists(path("m.txt")));
  EXPECT_EQ(slurp(other), "moved");
  ::unlink(other.c_str());
}

TEST_F(FilePathTest, HandlesLimitIsRaisedNeverLowered) {
  struct rlimit before;
  ::getrlimit(RLIMIT_NOFILE, &before);
  file_handles_set(1);
  struct rlimit after;
  ::getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  // Raising is possible only when the soft limit is finite and below the hard one. Going up by a
  // single handle is enough to see the effect.
  if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < before.rlim_max) {
    file_handles_set(static_cast<int32_t>(before.rlim_cur + 1));
    ::getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur + 1);
    ::setrlimit(RLIMIT_NOFILE, &before);
  }
}

TEST(FileReplacementTest, UncommittedWorkIsDropped) {
  char tmpl[] = "/tmp/quarn_repl_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  spit(dir + "/t", "old");
  {
    // This object goes out of scope without a commit, so its destructor has to remove the work
    // file and leave the target alone.
    plat::file_replacement r;
    ASSERT_TRUE(r.begin(dir + "\\t", FILE_MODE_PRIVATE));
    ASSERT_EQ(plat::file_write(r.fd(), "new", 3), 3);
    // The two names are the target and the work file, which lies in the same folder until it is
    // committed or dropped.
    EXPECT_EQ(names_in(dir).size(), 2u);
  }
  EXPECT_EQ(slurp(dir + "/t"), "old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
  plat::file_replacement r;
  ASSERT_TRUE(r.begin(dir + "/t", FILE_MODE_PRIVATE));
  ASSERT_EQ(plat::file_write(r.fd(), "new", 3), 3);
  ASSERT_TRUE(r.commit());
  EXPECT_EQ(slurp(dir + "/t"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t"});
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
