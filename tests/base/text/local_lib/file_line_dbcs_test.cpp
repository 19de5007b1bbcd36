// Line reading with a double-byte library bound (the stand-in's Shift-JIS
// lead bytes): the byte after a lead byte is never a line end or Ctrl-Z,
// also when the pair straddles the read-ahead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/sys/file_tbl.h"
#include "base/text/local_lib.h"

namespace {

class FileLineDbcs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    local_dll_load();
  }
  std::vector<std::string> lines_of(const std::string& bytes) {
    std::string name = "/tmp/quarn_dbcs_" + std::to_string(::getpid());
    std::ofstream(name, std::ios::binary) << bytes;
    FILE_TBL table;
    int i = -1;
    EXPECT_EQ(table.open(&i, name.c_str(), 'R', 'A'), FILE_OK);
    std::vector<std::string> lines;
    std::string buf(1 << 18, '\0');
    int32_t n = 0;
    while (table.read_line(i, buf.data(), static_cast<int32_t>(buf.size()), &n) == FILE_OK)
      lines.push_back(buf.substr(0, n));
    table.close(i);
    ::unlink(name.c_str());
    return lines;
  }
};

TEST_F(FileLineDbcs, TheSecondByteIsNeverALineEnd) {
  ASSERT_EQ(local_dll_active(), 1);
  EXPECT_EQ(lines_of("A\x81\nB\nC"), (std::vector<std::string>{"A\x81\nB", "C"}));
  EXPECT_EQ(lines_of("\x95\r\r\n"), (std::vector<std::string>{"\x95\r"}));
  EXPECT_EQ(lines_of("x\xE0\x1Ay\n"), (std::vector<std::string>{"x\xE0\x1Ay"}));
  EXPECT_EQ(lines_of("x\x1A\xE0\n"), (std::vector<std::string>{})) << "a Ctrl-Z of its own still ends the file";
  EXPECT_EQ(lines_of("end\x81"), (std::vector<std::string>{"end\x81"})) << "a lead byte at the end of the file";
}

TEST_F(FileLineDbcs, APairAcrossTheReadAhead) {
  const int32_t B = FILE_LINE_READ_AHEAD;
  std::string first = std::string(B - 1, 'a') + "\x81";  // the lead byte is the last one read ahead
  std::vector<std::string> lines = lines_of(first + "\n" + "rest\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], first + "\nrest");
}

}  // namespace
