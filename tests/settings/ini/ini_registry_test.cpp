#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text/local_lib.h"
#include "settings/ini/ini_file.h"
#include "settings/ini/ini_registry.h"
#include "support/file_bytes.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_reset();
    char tmpl[] = "/tmp/reg_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/app.ini") << "[QUARN_ENV]\r\n";
    std::string opt = "/INI=" + dir_ + "/app.ini";
    ini_take_file_option(opt.data());
  }
  void TearDown() override {
    ini_reset();
    local_language_letter_set(0);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  std::string dir_;
};

TEST_F(RegistryTest, StoreLivesBesideTheIniFile) {
  EXPECT_EQ(reg_store_path(), dir_ + "/app.REG");
  EXPECT_EQ(reg_key_path(nullptr), "Software\\QuarnWorks\\Quarn\\9.40");
  EXPECT_EQ(reg_key_path("MdiPlace"), "Software\\QuarnWorks\\Quarn\\9.40\\MdiPlace");
  local_language_letter_set('J');
  EXPECT_EQ(reg_key_path(nullptr), "Software\\QuarnWorksJ\\Quarn\\9.40");
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  const int32_t left = -12;
  EXPECT_EQ(reg_value_write("MDIleft", &left, 4, REG_DWORD, "MdiPlace"), 0);
  EXPECT_EQ(reg_value_write("Pane", "wide", 5, REG_SZ, "Splitter"), 0);
  const unsigned char bin[6] = {0, 1, 2, 0xFF, 0, 9};
  EXPECT_EQ(reg_value_write("PrintData", bin, 6, REG_BINARY, "PrintDataSettings"), 0);
  EXPECT_EQ(reg_value_write("Odd", "x", 1, 2, nullptr), 0);
  struct stat st;
  ASSERT_EQ(stat(reg_store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int32_t word = 0;
  EXPECT_EQ(reg_value_read("mdileft", &word, 4, "MDIPLACE"), 1);
  EXPECT_EQ(word, -12);
  char text[8];
  std::memset(text, 'z', sizeof text);
  EXPECT_EQ(reg_value_read("Pane", text, 8, "Splitter"), 1);
  EXPECT_EQ(std::string(text, 8), std::string("wide\0\0\0\0", 8));
  char cut[2];
  EXPECT_EQ(reg_value_read("Pane", cut, 2, "Splitter"), 1);
  EXPECT_EQ(std::string(cut, 2), "wi");
  unsigned char back[6] = {};
  EXPECT_EQ(reg_value_read("PrintData", back, 6, "PrintDataSettings"), 1);
  EXPECT_EQ(std::memcmp(back, bin, 6), 0);
  EXPECT_EQ(reg_value_read("Odd", text, 8, nullptr), 0);          // other types are not read
  EXPECT_EQ(reg_value_read("Pane", text, 8, "MdiPlace"), 0);      // other subkey
  EXPECT_EQ(reg_value_read("Missing", text, 8, nullptr), 0);

  // Replacing keeps one entry; the other edition's maker folder is apart.
  const int32_t right = 640;
  EXPECT_EQ(reg_value_write("MDILEFT", &right, 4, REG_DWORD, "MdiPlace"), 0);
  EXPECT_EQ(reg_value_read("MDIleft", &word, 4, "MdiPlace"), 1);
  EXPECT_EQ(word, 640);
  local_language_letter_set('J');
  EXPECT_EQ(reg_value_read("MDIleft", &word, 4, "MdiPlace"), 0);
}

TEST_F(RegistryTest, DamagedStoreReadsEmptyAndIsNotOverwritten) {
  const int32_t v = 1;
  ASSERT_EQ(reg_value_write("A", &v, 4, REG_DWORD, nullptr), 0);
  std::string good = slurp(reg_store_path());
  for (size_t cut : {size_t{3}, good.size() - 1}) {
    const std::string bad = good.substr(0, cut);
    std::ofstream(reg_store_path(), std::ios::binary | std::ios::trunc) << bad;
    int32_t w = 0;
    EXPECT_EQ(reg_value_read("A", &w, 4, nullptr), 0) << cut;
    EXPECT_EQ(reg_value_write("B", &v, 4, REG_DWORD, nullptr), REG_ERR_STORE) << cut;
    EXPECT_EQ(slurp(reg_store_path()), bad) << cut;
  }
  std::string huge = good;
  huge[8] = '\x7F';  // a count beyond the entries held
  std::ofstream(reg_store_path(), std::ios::binary | std::ios::trunc) << huge;
  int32_t w = 0;
  EXPECT_EQ(reg_value_read("A", &w, 4, nullptr), 0);
}

}  // namespace
