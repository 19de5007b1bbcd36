/*
 * Tests how Windows-style paths become paths of this system, and how shared libraries are loaded
 * and their failures reported. The PathTest cases work in a scratch folder and use drive mappings,
 * which are shared by the process and so are cleared before and after each test. The Dynlib cases
 * install failure_log::hook, read its static fields after each failed call, and put the former
 * hook back at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dynlib.h"
#include "platform/path.h"

namespace {

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_path_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::mkdir((root_ + "/Data").c_str(), 0700);
    ::mkdir((root_ + "/Data/Sub").c_str(), 0700);
    int fd = ::open((root_ + "/Data/Sub/Report.TXT").c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
    plat::path_clear_drives();
  }
  void TearDown() override {
    plat::path_clear_drives();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(PathTest, SeparatorsAndDrives) {
  EXPECT_EQ(plat::os_path_syntax("a\\b\\c.txt"), "a/b/c.txt");
  EXPECT_EQ(plat::os_path_syntax("\\\\srv\\share"), "//srv/share");
  EXPECT_EQ(plat::os_path_syntax("C:\\x"), std::nullopt);  // no mapping: clear refusal
  // The letter's case does not matter, and the trailing slash is dropped: set as 'c', it is read
  // back through 'C' without it.
  plat::path_set_drive('c', "/srv/c/");
  EXPECT_EQ(plat::path_drive('C'), "/srv/c");
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\app\\x.qdf", "/srv/c/app/x.qdf"},
      {"c:/app", "/srv/c/app"},
      {"C:", "/srv/c"},
      {"C:name", "/srv/c/name"},
  };
  for (auto& c : cases) EXPECT_EQ(plat::os_path_syntax(c.in), c.out) << c.in;
  // A drive mapped to the root must not double the slash: D:\etc becomes /etc, not //etc.
  plat::path_set_drive('D', "/");
  EXPECT_EQ(plat::os_path_syntax("D:\\etc"), "/etc");
  // An empty target removes the mapping, so the path is refused again.
  plat::path_set_drive('C', "");
  EXPECT_EQ(plat::os_path_syntax("C:\\x"), std::nullopt);
}

TEST_F(PathTest, CaseInsensitiveLookupOnlyWhenExactNameIsMissing) {
  // Each part is matched in turn: DATA finds Data, sub finds Sub, report.txt finds Report.TXT.
  EXPECT_EQ(plat::os_path(root_ + "\\DATA\\sub\\report.txt"), root_ + "/Data/Sub/Report.TXT");
  // Existing name is used as it stands.
  EXPECT_EQ(plat::os_path(root_ + "/Data/Sub/Report.TXT"), root_ + "/Data/Sub/Report.TXT");
  // New file in an existing folder keeps its own name.
  EXPECT_EQ(plat::os_path(root_ + "\\data\\NEW.txt"), root_ + "/Data/NEW.txt");
  // Below a missing part, everything is kept as written.
  EXPECT_EQ(plat::os_path(root_ + "/none/sub"), root_ + "/none/sub");
  // Exact name preferred over a case variant.
  int fd = ::open((root_ + "/Data/report.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  ::close(fd);
  EXPECT_EQ(plat::os_path(root_ + "/Data/report.txt"), root_ + "/Data/report.txt");
  plat::path_set_drive('Q', root_);
  // Drive mapping, separator change and case lookup all apply in one call.
  EXPECT_EQ(plat::os_path("q:\\data\\SUB"), root_ + "/Data/Sub");
}

// Records the last failure reported. The fields are static because the hook is a plain function
// pointer with no object to write to.
struct failure_log {
  static inline int count = 0;
  static inline plat::load_failure kind;
  static inline std::string library, entry;
  // Null names are stored as empty strings, since a std::string cannot be built from null.
  static void hook(plat::load_failure k, const char* lib, const char* ent) {
    ++count;
    kind = k;
    library = lib ? lib : "";
    entry = ent ? ent : "";
  }
};

TEST(Dynlib, EngineFolderAndFailures) {
  EXPECT_EQ(plat::engine_folder(), QUARN_TEST_BINARY_DIR);
  auto prev = plat::set_load_failure_hook(&failure_log::hook);
  plat::dynlib lib;
  EXPECT_FALSE(lib.open("no_such_module.so"));
  EXPECT_EQ(failure_log::count, 1);
  EXPECT_EQ(failure_log::kind, plat::load_failure::library);
  EXPECT_EQ(failure_log::library, "no_such_module.so");
  // After a failed open the path that was tried is still available: a bare name is looked for in
  // the engine's folder.
  EXPECT_EQ(lib.path(), std::string(QUARN_TEST_BINARY_DIR) + "/no_such_module.so");
  EXPECT_FALSE(lib.error().empty());
  // A bare system library name is not searched for on the system path.
  EXPECT_FALSE(lib.open("libc.so.6"));
  EXPECT_EQ(failure_log::count, 2);
  plat::set_load_failure_hook(prev);
}

TEST(Dynlib, AbsolutePathAndEntries) {
  auto prev = plat::set_load_failure_hook(&failure_log::hook);
  // The count is static and may hold failures from an earlier test.
  failure_log::count = 0;
  // The folder of libm differs between systems; the first readable file that loads is used.
  const char* candidates[] = {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"};
  plat::dynlib lib;
  for (const char* c : candidates)
    if (::access(c, R_OK) == 0 && lib.open(c)) break;
  ASSERT_TRUE(lib.is_open());
  EXPECT_NE(lib.symbol("cos"), nullptr);
  EXPECT_EQ(lib.symbol("no_such_entry_xyz"), nullptr);
  // The lookup of "cos" succeeded and reported nothing, so the one failure is the missing entry.
  EXPECT_EQ(failure_log::count, 1);
  EXPECT_EQ(failure_log::kind, plat::load_failure::entry);
  EXPECT_EQ(failure_log::entry, "no_such_entry_xyz");
  plat::dynlib moved = std::move(lib);
  // A move hands the library over and leaves the source closed.
  EXPECT_FALSE(lib.is_open());
  EXPECT_TRUE(moved.is_open());
  plat::set_load_failure_hook(prev);
}

}  // namespace
