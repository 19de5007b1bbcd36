/*
 * Exercises temporary files on the real disk, inside one folder that mkdtemp makes for the whole
 * suite. A TEMP_CTX supplies a context whose TempPath points there, a TEMP_FILES set built on it
 * creates and names files, and stat or a folder listing confirms the outcome independently. Names
 * travel in backslash form, so they pass through os_name before reaching a system call. Cases that
 * need a different TMP run in child processes, since the first value would otherwise stick.
 */
#include "base/sys/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "rt/run/gctx.h"
#include "settings/env_record.h"

namespace {

std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string os_name(const std::string& stored) {
  std::string s = stored;
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A context of the runtime whose TempPath setting is the given folder.
struct TEMP_CTX {
  std::unique_ptr<GCTX> owner;
  // Bound to the files member inside owner, so owner must stay declared first: members are
  // initialised in declaration order.
  FILE_TBL& table;
  TEMP_CTX(double id, const std::string& temp_path) : owner(std::make_unique<GCTX>(id)), table(owner->files) {
    owner->env.top.set_str(SET_TEMP_PATH, temp_path.c_str());
    owner->env.rebind_settings();
  }
  GCTX* gctx() { return owner.get(); }
};

bool exists(const std::string& stored) {
  struct stat st;
  return ::stat(os_name(stored).c_str(), &st) == 0;
}

// A folder that cannot be listed counts as 0, the same as an empty one, so callers compare a count
// before with a count after.
std::size_t files_in(const std::string& dir) {
  auto list = plat::dir_list(dir);
  return list ? list->size() : 0;
}

// One folder for the whole program: TMP is set once per process.
class TempFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quarn_temp_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The threadsafe style runs the test program afresh for a death test instead of carrying on from
  // a fork, so the child starts without the TMP that earlier cases have set.
  void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
  static std::string dir_;
};
std::string TempFilesTest::dir_;

TEST_F(TempFilesTest, CreateUseAndRemove) {
  TEMP_CTX ctx(7, backslashed(dir_));  // no final separator: one is added
  TEMP_FILES set(ctx.gctx());
  int a = -1, b = -1;
  ASSERT_EQ(set.create(&a), FILE_OK);
  ASSERT_EQ(set.create(&b), FILE_OK);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  std::string pid = std::to_string(::getpid());
  // With process id 4321 and context number 7 the name after the folder begins QN43217H.
  std::string prefix = backslashed(dir_) + "\\QN" + pid + "7H";
  std::string name = set.name(a);
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_NE(name, std::string(set.name(b)));
  EXPECT_STREQ(std::getenv("TMP"), (dir_ + "/").c_str());
  struct stat st;
  ASSERT_EQ(::stat(os_name(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ctx.table.in_use(set.index(a)));

  ASSERT_EQ(set.write(a, "0123456789", 10), FILE_OK);
  int64_t pos = -1;
  ASSERT_EQ(set.seek(a, 1, 4, &pos), FILE_OK);
  EXPECT_EQ(pos, 4);
  char buf[16];
  int32_t n = 0;
  // Ten bytes were written and the position is 4, so asking for 16 succeeds with n = 6. A short
  // read is no error; the next one, with nothing left, is.
  ASSERT_EQ(set.read(a, buf, 16, &n), FILE_OK);
  EXPECT_EQ(std::string(buf, n), "456789");
  EXPECT_EQ(set.read(a, buf, 16, &n), FILE_ERR_READ);

  // Fetched before the removal, because afterwards the slot is free and the table still has to be
  // asked about this index.
  int index = set.index(a);
  EXPECT_EQ(set.remove(a), FILE_OK);
  EXPECT_FALSE(exists(name));
  EXPECT_FALSE(ctx.table.in_use(index));
  EXPECT_EQ(set.remove(a), FILE_ERR_CLOSE) << "a slot not in use";
  EXPECT_EQ(set.write(a, "x", 1), FILE_ERR_WRITE);
  int c = -1;
  ASSERT_EQ(set.create(&c), FILE_OK);
  EXPECT_EQ(c, 0) << "a free entry is reused";
  EXPECT_EQ(set.entry_count(), 2);
}

TEST_F(TempFilesTest, TheSetDeletesItsFilesWhenItEnds) {
  TEMP_CTX ctx(3, backslashed(dir_));
  std::vector<std::string> names;
  {
    // The set lives in an inner scope so that its destructor runs while the context, and the table
    // checked below, still exist.
    TEMP_FILES set(ctx.gctx());
    for (int k = 0; k < 4; ++k) {
      int slot = -1;
      ASSERT_EQ(set.create(&slot), FILE_OK);
      names.push_back(set.name(slot));
    }
    // One slot is emptied early, so the destructor also meets an entry that holds no file.
    set.remove(1);
    for (int k : {0, 2, 3}) EXPECT_TRUE(exists(names[static_cast<std::size_t>(k)]));
  }
  for (const std::string& n : names) EXPECT_FALSE(exists(n)) << n;
  for (int i = 0; i < ctx.table.slot_count(); ++i) EXPECT_FALSE(ctx.table.in_use(i)) << "slot " << i;
}

TEST_F(TempFilesTest, NamesAreUniqueAcrossThreads) {
  constexpr int THREADS = 8, EACH = 40;
  std::vector<std::vector<std::string>> made(THREADS);
  // Files of earlier cases may still be in the shared folder, so the counts below are relative to
  // this one.
  std::size_t before = files_in(dir_);
  {
    std::vector<std::unique_ptr<TEMP_CTX>> contexts;
    for (int t = 0; t < THREADS; ++t)  // the same context number everywhere
      contexts.push_back(std::make_unique<TEMP_CTX>(5, backslashed(dir_)));
    // Declared after contexts and therefore destroyed before them, as the sets were built on those
    // contexts.
    std::vector<std::unique_ptr<TEMP_FILES>> sets;
    for (int t = 0; t < THREADS; ++t) sets.push_back(std::make_unique<TEMP_FILES>(contexts[t]->gctx()));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < EACH; ++k) {
          int slot = -1;
          ASSERT_EQ(sets[t]->create(&slot), FILE_OK);
          // No lock is needed: made has its full size before the threads start, and a thread
          // appends to its own element alone.
          made[t].push_back(sets[t]->name(slot));
        }
      });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : made) all.insert(v.begin(), v.end());
    // The std::set merges equal names, so 8 * 40 = 320 is reached when no two threads got the same
    // one.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * EACH));
    EXPECT_EQ(files_in(dir_), before + THREADS * EACH);
  }
  EXPECT_EQ(files_in(dir_), before) << "every set removed its files";
}

TEST_F(TempFilesTest, NameMakeReservesTheName) {
  TEMP_CTX ctx(-1, backslashed(dir_));
  TEMP_FILES set(ctx.gctx());
  char a[FILE_NAME_ROOM], b[FILE_NAME_ROOM];
  ASSERT_EQ(temp_file_name_make(&set, a), FILE_OK);
  // A null set is accepted too and still yields a name of its own.
  ASSERT_EQ(temp_file_name_make(nullptr, b), FILE_OK);
  EXPECT_STRNE(a, b);
  EXPECT_NE(std::strstr(a, ("QN" + std::to_string(::getpid()) + "-1H").c_str()), nullptr) << a;
  struct stat st;
  ASSERT_EQ(::stat(os_name(a).c_str(), &st), 0) << "the empty file holds the name";
  EXPECT_EQ(st.st_size, 0);
  ::unlink(os_name(a).c_str());
  ::unlink(os_name(b).c_str());
}

TEST_F(TempFilesTest, PathMake) {
  TEMP_CTX ctx(12, backslashed(dir_));
  TEMP_FILES set(ctx.gctx());
  std::string folder = backslashed(dir_);
  std::string first = temp_file_path_make(&set, folder.c_str(), ".db");
  // The folder now ends in a separator and the extension has no dot, the reverse of the call
  // above; both must give the same head.
  std::string second = temp_file_path_make(&set, (folder + "\\").c_str(), "db");
  std::string head = folder + "\\QN" + std::to_string(::getpid()) + "12";
  EXPECT_EQ(first.rfind(head, 0), 0u) << first;
  EXPECT_EQ(second.rfind(head, 0), 0u) << second;
  EXPECT_EQ(first.substr(first.size() - 3), ".db");
  EXPECT_EQ(first.find(".."), std::string::npos) << "the extension's dot appears once";
  EXPECT_NE(first, second);
  EXPECT_EQ(std::string(set.last_path), second);
  EXPECT_FALSE(exists(first)) << "only a name is made";

  // A name that exists already is passed over.
  std::string n = first.substr(head.size(), first.size() - head.size() - 3);
  // If first ends in 125.db, where 12 is the context number in head, n is "5"; second took 6, so
  // the file planted below occupies 7 and the third call has to go past it.
  int next = std::stoi(n) + 2;  // the number after second's
  std::string taken = head + std::to_string(next) + ".db";
  ::close(::open(os_name(taken).c_str(), O_CREAT | O_WRONLY, 0600));
  std::string third = temp_file_path_make(&set, folder.c_str(), "db");
  EXPECT_NE(third, taken);
  EXPECT_FALSE(exists(third));
  ::unlink(os_name(taken).c_str());

  std::string deep(300, 'd');
  // Refusal is an empty string, not a null pointer.
  EXPECT_STREQ(temp_file_path_make(&set, deep.c_str(), "x"), "") << "too long a folder is refused";
}

// TMP is set once per process, so these run in programs of their own.
void first_name_with(const char* temp_path) {
  ::setenv("TMP", "unchanged", 1);
  TEMP_CTX ctx(1, temp_path);
  TEMP_FILES set(ctx.gctx());
  char name[FILE_NAME_ROOM];
  int rc = temp_file_name_make(&set, name);
  // Goes to stderr because EXPECT_EXIT matches its pattern against the child's error output.
  std::fprintf(stderr, "rc=%d TMP=%s\n", rc, std::getenv("TMP"));
  ::unlink(os_name(name).c_str());
  std::fflush(stderr);
  // Ends the child without running destructors or flushing streams, hence the explicit fflush
  // before it.
  std::_Exit(0);
}

TEST_F(TempFilesTest, EmptyTempPathMeansTheCurrentFolder) {
  EXPECT_EXIT(first_name_with(""), ::testing::ExitedWithCode(0), "rc=0 TMP=\\./\n");
}

TEST_F(TempFilesTest, AMissingFolderLeavesTmpAlone) {
  // The pattern covers TMP alone, which must keep the value planted before the context was made;
  // the return code is printed but not matched.
  EXPECT_EXIT(first_name_with("/nonexistent/quarn"), ::testing::ExitedWithCode(0), "TMP=unchanged\n");
}

TEST_F(TempFilesTest, AFolderThatCannotHoldFilesFailsTheCreate) {
  // Files cannot be created directly in /proc, whatever the user's rights. The count of 0 shows
  // that a failed create leaves no entry behind.
  EXPECT_EXIT(
      {
        TEMP_CTX ctx(1, "/proc\\");  // ends in a separator: taken as it is
        TEMP_FILES set(ctx.gctx());
        int slot = -1;
        int rc = set.create(&slot);
        std::fprintf(stderr, "rc=%d count=%d\n", rc, set.entry_count());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "rc=12 count=0\n");
}

}  // namespace
