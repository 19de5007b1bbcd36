/*
 * Tests replacing a file through a work file in the same directory, which commit puts in the
 * target's place, and also appending and file identity. The fixture gives each test its own
 * directory; save runs a whole replacement in this process, while writer leaves one half done in a
 * forked child. By killing that child or letting it go on, the tests see which work files a later
 * save sweeps away. The name of a work file carries its target, a host part and the writer's pid,
 * and the sweep goes by these.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;

class FileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_repl_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Sorted, because a directory is listed in no fixed order. Names with a leading dot are
  // included, so leftover work files show up here.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Names other than the targets: the work files.
  std::vector<std::string> work_files() const {
    std::vector<std::string> out;
    for (const auto& n : names())
      if (n.find("~qn") != std::string::npos) out.push_back(n);
    return out;
  }
  // Each step runs only if the one before succeeded, and a short write counts as a failure, so a
  // cut file is never committed.
  bool save(const std::string& name, const std::string& content) {
    plat::file_replacement r;
    return r.begin(path(name), plat::file_mode_private) &&
           plat::file_write(r.fd(), content.data(), static_cast<int64_t>(content.size())) ==
               static_cast<int64_t>(content.size()) &&
           r.commit();
  }
  // A child that begins a replacement of the target, writes part of it and
  // then waits: its pid and the pipe that tells it to commit (write a byte) or
  // to leave (close).
  pid_t writer(const std::string& name, int* go) {
    // ready carries the child's report to the parent, cmd the parent's order to the child. On
    // success the work file exists with 5 bytes in it, and the caller has to close *go and wait
    // for the child.
    int ready[2], cmd[2];
    if (::pipe(ready) != 0 || ::pipe(cmd) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(cmd[1]);
      plat::file_replacement r;
      bool ok = r.begin(path(name), plat::file_mode_private) && plat::file_write(r.fd(), "child", 5) == 5;
      char c = ok ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      // A closed pipe makes read return 0, and the child leaves without commit. _exit skips
      // destructors and exit handlers, so the copied test process does not run on or clean up.
      if (::read(cmd[0], &c, 1) == 1) ok = ok && r.commit();
      ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(cmd[0]);
    char c = 0;
    // Blocks until the child has reported, so no test looks at the directory before the work file
    // is there.
    const bool started = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    *go = cmd[1];
    return started ? pid : -1;
  }
  std::string dir_;
};

TEST_F(FileReplacement, WorkFilesOfKilledWritersGoAtTheNextSave) {
  spit(path("t"), "old");
  // three writers at once (each begin() sweeps only dead writers' files)
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 3; ++i) {
    int go = -1;
    const pid_t child = writer("t", &go);
    ASSERT_GT(child, 0);
    children.emplace_back(child, go);
  }
  for (auto [child, go] : children) {
    // SIGKILL cannot be caught, so no cleanup runs in the child and its work file stays behind.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Until it is waited for, a killed child remains a zombie whose pid still exists, and the
    // writer would not yet look dead.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    ::close(go);
  }
  // No child committed, so there is one work file for each and the target keeps its old text.
  EXPECT_EQ(work_files().size(), 3u);
  EXPECT_EQ(slurp(path("t")), "old");
  // the work files of another target stay
  spit(path("other"), "x");
  int go = -1;
  pid_t child = writer("other", &go);
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(go);

  // Of the four stale files, this save removes the three that belong to "t"; its own work file
  // becomes the target. The one for "other" goes only with a sweep of that target.
  ASSERT_TRUE(save("t", "new"));
  EXPECT_EQ(slurp(path("t")), "new");
  ASSERT_EQ(work_files().size(), 1u);
  EXPECT_EQ(work_files()[0].rfind(".other~qn", 0), 0u);
  EXPECT_EQ(plat::file_replacement::sweep(path("other")), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"other", "t"}));
}

TEST_F(FileReplacement, LiveWriterKeepsItsWorkFileAndCommitsAfterAnotherSave) {
  spit(path("t"), "old");
  int go = -1;
  const pid_t child = writer("t", &go);
  ASSERT_GT(child, 0);
  // The child is alive, so neither this save nor the sweep below may take its work file.
  ASSERT_TRUE(save("t", "parent"));
  EXPECT_EQ(work_files().size(), 1u);
  EXPECT_EQ(plat::file_replacement::sweep(path("t")), 0);
  // One byte lets the child commit. Its work file replaces what the parent saved in between: the
  // last commit wins.
  ASSERT_EQ(::write(go, "c", 1), 1);
  ::close(go);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path("t")), "child");
  EXPECT_EQ(names(), std::vector<std::string>{"t"});
}

TEST_F(FileReplacement, PlantedNamesOnlyOfDeadWritersOfThisMachineGo) {
  spit(path("t"), "old");
  // a pid that ran and has ended
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // Nobody bears the pid any more; had it been given to a new process, the first row below would
  // prove nothing.
  ASSERT_NE(::kill(dead, 0), 0);
  // the host part of this machine, read off a work file of our own
  plat::file_replacement mine;
  ASSERT_TRUE(mine.begin(path("t")));
  const std::string own = fs::path(mine.work_path()).filename().string();
  // Skips the 5 characters of ".t~qn" and takes the 8 of the host part; the pid and 16 hex digits
  // follow, each after a dash.
  const std::string host = own.substr(std::string(".t~qn").size(), 8);
  mine.abort();
  // The parent process serves as the live foreign writer, since it is there while the test runs.
  const std::string d = std::to_string(dead), live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  // Only the first name matches in every part. Each of the others differs from it in one: the pid,
  // the host, the number or kind of closing digits, or the target. One difference must be enough
  // to keep the file.
  const std::vector<Case> cases = {
      {".t~qn" + host + "-" + d + "-0123456789abcdef", true},
      {".t~qn" + host + "-" + live + "-0123456789abcdef", false},  // a live process
      {".t~qn" + host + "-" + std::to_string(::getpid()) + "-0123456789abcdef", false},  // ours
      {".t~qn" + std::string(host == "00000000" ? "11111111" : "00000000") + "-" + d + "-0123456789abcdef",
       false},                                                     // another machine
      {".t~qn" + host + "-" + d + "-0123456789abcde", false},     // not of the form
      {".t~qn" + host + "-" + d + "-0123456789abcdefX", false},
      {".t~qn" + host + "-x" + d + "-0123456789abcdef", false},
      {".tt~qn" + host + "-" + d + "-0123456789abcdef", false},   // another target
      {"t~qn" + host + "-" + d + "-0123456789abcdef", false},
  };
  for (const auto& c : cases) spit(path(c.name), "stale");
  // The name fits in every part, but a directory must stay all the same.
  fs::create_directory(path(".t~qn" + host + "-" + d + "-fedcba9876543210"));  // no file
  ASSERT_TRUE(save("t", "new"));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(path(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(path(".t~qn" + host + "-" + d + "-fedcba9876543210")));
}

TEST_F(FileReplacement, ExistingTargetKeepsOwnerAndModeWhenAsked) {
  struct Case {
    unsigned before;
    plat::existing_target existing;
    unsigned after;
  };
  // Modes 0640 and 0604 show that the very bits are carried over, also where they are wider than
  // the 0600 asked for. With given_mode the old bits do not count, and 0644 becomes 0600.
  const Case cases[] = {
      {0640, plat::existing_target::keep_owner_and_mode, 0640},
      {0604, plat::existing_target::keep_owner_and_mode, 0604},
      {0644, plat::existing_target::given_mode, 0600},
  };
  for (const auto& c : cases) {
    spit(path("t"), "old");
    // Set explicitly, because the mode a file is created with depends on the umask.
    ASSERT_EQ(::chmod(path("t").c_str(), c.before), 0);
    plat::file_replacement r;
    ASSERT_TRUE(r.begin(path("t"), plat::file_mode_private, c.existing));
    // Nothing is written before the commit: only the mode of the new file matters here.
    ASSERT_TRUE(r.commit());
    struct stat st;
    ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
  }
  // a new target takes the mode asked for
  ::unlink(path("t").c_str());
  plat::file_replacement r;
  // There is no target whose owner and mode could be kept, so the mode given to begin applies.
  ASSERT_TRUE(r.begin(path("t"), plat::file_mode_private, plat::existing_target::keep_owner_and_mode));
  ASSERT_TRUE(r.commit());
  struct stat st;
  ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // the owner and the group stay (changing them needs root)
  if (::geteuid() != 0) GTEST_SKIP() << "the owner can only be given away by root";
  // The ids need no entry in the user database. They differ from root's own, which a newly made
  // file would get if the owner were not carried over.
  ASSERT_EQ(::chown(path("t").c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(path("t").c_str(), 0640), 0);
  plat::file_replacement k;
  ASSERT_TRUE(k.begin(path("t"), plat::file_mode_private, plat::existing_target::keep_owner_and_mode));
  ASSERT_TRUE(k.commit());
  ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace

namespace {

TEST(FileOpen, AppendWritesGoToTheEndWhateverThePosition) {
  char tmpl[] = "/tmp/quarn_append_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/a.log";
  spit(file, "first\n");
  const int fd = plat::file_open(file, plat::open_write | plat::open_append);
  ASSERT_GE(fd, 0);
  // Without append mode this position would make the write below overwrite "first"; with it each
  // write goes to the end of the file.
  ASSERT_EQ(plat::file_seek(fd, 0, plat::seek_from::start), 0);
  EXPECT_EQ(plat::file_write(fd, "second\n", 7), 7);
  plat::file_close(fd);
  EXPECT_EQ(slurp(file), "first\nsecond\n");
  std::filesystem::remove_all(tmpl);
}

TEST(FileStat, IdentityFollowsTheFileNotItsName) {
  char tmpl[] = "/tmp/quarn_ident_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string a = std::string(tmpl) + "/a", b = std::string(tmpl) + "/b";
  spit(a, "1");
  spit(b, "2");
  // The descriptor stays open across the rename and keeps hold of the first file after its name
  // has passed to another.
  const int fd = plat::file_open(a, plat::open_read);
  ASSERT_GE(fd, 0);
  const auto open_file = plat::file_fstat(fd);
  const auto by_name = plat::file_stat_system(a);
  ASSERT_TRUE(open_file && by_name);
  EXPECT_EQ(open_file->inode, by_name->inode);
  // Inode numbers are unique only within one device, so it takes both to tell that two files are
  // the same.
  EXPECT_EQ(open_file->device, by_name->device);
  // The file of b now bears the name a. Looking up a finds another inode than the open
  // descriptor's, and b is gone.
  ASSERT_EQ(plat::file_rename(b, a), 0);
  const auto replaced = plat::file_stat_system(a);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->inode, open_file->inode);
  EXPECT_FALSE(plat::file_stat_system(b));
  plat::file_close(fd);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
