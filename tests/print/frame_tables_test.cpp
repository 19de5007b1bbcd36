// The frame characters raw printing indexes: the constant file's single- and
// double-line sets by style letter, read once the file is loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "print/form_out.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"

namespace {

TEST(FrameTables, StylesGiveTheConstantFilesSetsOnceItIsLoaded) {
  EXPECT_EQ(frame_chars_of_style('S'), nullptr) << "no constant file yet";
  CONST_CONTENTS c;
  const std::string single = "\xDA\xBF\xC0\xD9\xB3\xB3\xC4\xC4\xB3\xB3\xC4\xC4\xC5 and more";
  c.texts[12] = single;
  c.texts[13] = "short";  // fewer than 13 characters: no set
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/frame_tables.con";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  CONST_FILE_SETTING setting(path);
  ASSERT_EQ(const_file_load(), 1);
  const char* s = frame_chars_of_style('S');
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), single.substr(0, 13));
  EXPECT_EQ(frame_chars_of_style('D'), nullptr) << "the double set is too short to be one";
  for (char other : {'B', 'H', 'V', ' ', 's'}) EXPECT_EQ(frame_chars_of_style(other), nullptr) << other;
  const_file_unload();
  // Read once: the index raw printing builds stays what it was.
  EXPECT_EQ(std::string(frame_chars_of_style('S')), single.substr(0, 13));
  std::remove(path.c_str());
}

}  // namespace
