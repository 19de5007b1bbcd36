// A private file of lines: reads, refused writes and the atomic write-back
// of ini_lines_read, ini_lines_write and ini_lines_save.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/ini/ini_file.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class IniLinesFile : public ::testing::Test {
 protected:
  IniLinesFile() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char templ[] = "/tmp/quarn_inilines_XXXXXX";
    dir_ = ::mkdtemp(templ);
    path_ = dir_ + "/own.ini";
  }
  ~IniLinesFile() override {
    ini_lines_free(&lines_);
    std::error_code ec;
    // The overload with an error code reports failure without throwing, which matters inside a
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string read(const char* section, const char* key) {
    char buf[300];
    const int32_t n = ini_lines_read(&lines_, section, key, buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
  }
  // Replaces the lines in memory with those on disk, so that later reads check what was saved.
  void reload() {
    const std::string data = slurp(path_);
    ini_lines_parse(&lines_, data.data(), static_cast<int64_t>(data.size()));
  }
  INI_LINES lines_;
  std::string dir_, path_;
};

TEST_F(IniLinesFile, WritesReadBackAfterASave) {
  const std::string long_value(180, 'v');
  // The last field is the expected return of the write. Clearing a key that does not exist counts
  // as accepted, so "Gone" expects 1. A refused entry must read back as empty.
  const struct {
    const char* section;
    const char* key;
    std::string value;
    int written;
  } cases[] = {
      {"A", "Plain", "1", 1},
      {"A", "Ends", "total +", 1},
      {"B", "Long", long_value, 1},
      {"B", "Gone", "", 1},
      {"A", "[Bad", "x", 0},
      {"A", ";Bad", "x", 0},
      {"A", "Bad=Key", "x", 0},
      {"A", "", "x", 0},
      {"A]", "Key", "x", 0},
      {"A", "Break", "two\nlines", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini_lines_write(&lines_, c.section, c.key, c.value.data(), static_cast<int32_t>(c.value.size())),
              c.written)
        << c.key;
  ASSERT_EQ(ini_lines_save(&lines_, path_.c_str()), 0);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // A file created by the save is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  reload();
  for (const auto& c : cases) EXPECT_EQ(read(c.section, c.key), c.written ? c.value : "") << c.key;
  // Deleting a key and changing one keep the rest; a replaced file keeps its mode.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  EXPECT_EQ(ini_lines_write(&lines_, "A", "Plain", nullptr, 0), 1);
  // Names match without regard to case, so this changes the existing "Ends" in "A", as the read
  // after the reload shows.
  EXPECT_EQ(ini_lines_write(&lines_, "a", "ends", "x", 1), 1);
  ASSERT_EQ(ini_lines_save(&lines_, path_.c_str()), 0);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  reload();
  EXPECT_EQ(read("A", "Plain"), "");
  EXPECT_EQ(read("A", "Ends"), "x");
  EXPECT_EQ(read("B", "Long"), long_value);
}

TEST_F(IniLinesFile, ASaveThatCannotBeMadeLeavesTheOldFile) {
  // The CRLF line ends let the later comparison show that the old file is untouched byte for byte,
  // not merely equal in its entries.
  std::ofstream(path_, std::ios::binary) << "[A]\r\nKey = old\r\n";
  reload();
  ASSERT_EQ(ini_lines_write(&lines_, "A", "Key", "new", 3), 1);
  // The target's folder does not exist, so the save has to report an error.
  EXPECT_NE(ini_lines_save(&lines_, (dir_ + "/missing/own.ini").c_str()), 0);
  // A write of the work file that fails.
  INI_TEST_POINTS failing;
  // Each write through this test point reports -1, as a failing system call would.
  failing.write = [](int, const void*, int64_t) -> int64_t { return -1; };
  const INI_TEST_POINTS previous = ini_test_points_set(failing);
  const int code = ini_lines_save(&lines_, path_.c_str());
  // The earlier test points go back before the checks, since the replacement would otherwise
  // affect later saves as well.
  ini_test_points_set(previous);
  EXPECT_NE(code, 0);
  EXPECT_EQ(slurp(path_), "[A]\r\nKey = old\r\n");
  // No work file is left beside it.
  int files = 0;
  // Only own.ini may remain, so a leftover work file would make the count 2.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
