/*
 * Checks a registry-like store of typed values kept in a file next to the INI file. Each test gets
 * its own folder and names an INI file there through the option, and the store path follows from
 * that. Values are written and read back through the public calls, while some tests put store
 * bytes on disk directly to exercise size limits and damage. The INI state and the language letter
 * are shared, so both are reset after each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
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
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // option names it.
    std::ofstream(dir_ + "/app.ini") << "[QUARN_ENV]\r\n";
    std::string opt = "/INI=" + dir_ + "/app.ini";
    // The option must come after ini_reset and before a store call, because the store path is
    // taken from the INI file's name.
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
  // The store takes the INI file's name with its extension replaced.
  EXPECT_EQ(reg_store_path(), dir_ + "/app.REG");
  EXPECT_EQ(reg_key_path(nullptr), "Software\\QuarnWorks\\Quarn\\9.40");
  EXPECT_EQ(reg_key_path("MdiPlace"), "Software\\QuarnWorks\\Quarn\\9.40\\MdiPlace");
  // The letter is added to the maker's folder, so each language edition has its own keys within
  // the same store file.
  local_language_letter_set('J');
  EXPECT_EQ(reg_key_path(nullptr), "Software\\QuarnWorksJ\\Quarn\\9.40");
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  const int32_t left = -12;
  EXPECT_EQ(reg_value_write("MDIleft", &left, 4, REG_DWORD, "MdiPlace"), 0);
  // The length of 5 includes the closing zero of "wide".
  EXPECT_EQ(reg_value_write("Pane", "wide", 5, REG_SZ, "Splitter"), 0);
  const unsigned char bin[6] = {0, 1, 2, 0xFF, 0, 9};
  EXPECT_EQ(reg_value_write("PrintData", bin, 6, REG_BINARY, "PrintDataSettings"), 0);
  // A type outside the three used above is accepted on writing, but the read further down reports
  // it as not found.
  EXPECT_EQ(reg_value_write("Odd", "x", 1, 2, nullptr), 0);
  struct stat st;
  ASSERT_EQ(stat(reg_store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int32_t word = 0;
  EXPECT_EQ(reg_value_read("mdileft", &word, 4, "MDIPLACE"), 1);
  EXPECT_EQ(word, -12);
  char text[8];
  // The filler shows that the read zeroes the rest of the buffer: "wide" takes 4 of the 8 bytes
  // and the others must become 0.
  std::memset(text, 'z', sizeof text);
  EXPECT_EQ(reg_value_read("Pane", text, 8, "Splitter"), 1);
  EXPECT_EQ(std::string(text, 8), std::string("wide\0\0\0\0", 8));
  // A buffer that is too short still counts as a successful read. It gets the first 2 bytes and no
  // closing zero.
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

TEST_F(RegistryTest, ShortValuesLeaveNoByteOfTheBufferUnset) {
  const unsigned char two[2] = {0x34, 0x12};
  ASSERT_EQ(reg_value_write("Short", two, 2, REG_DWORD, nullptr), 0);
  ASSERT_EQ(reg_value_write("Empty", two, 0, REG_DWORD, nullptr), 0);
  ASSERT_EQ(reg_value_write("Text", "ab", 2, REG_SZ, nullptr), 0);
  struct {
    const char* name;
    int32_t length;
    std::string want;
  } cases[] = {
      {"Short", 4, std::string("\x34\x12\0\0", 4)},
      {"Empty", 4, std::string(4, '\0')},
      {"Short", 2, std::string("\x34\x12", 2)},
      {"Text", 6, std::string("ab\0\0\0\0", 6)},
  };
  for (auto& c : cases) {
    // The buffer starts as 0xAA throughout, so a byte the read leaves alone shows up. "Short"
    // holds 2 bytes, and a read of 4 must give 34 12 00 00.
    std::string buffer(static_cast<size_t>(c.length), '\xAA');
    EXPECT_EQ(reg_value_read(c.name, buffer.data(), c.length, nullptr), 1) << c.name;
    EXPECT_EQ(buffer, c.want) << c.name << " " << c.length;
  }
}

TEST_F(RegistryTest, StoreBeyondTheSizeLimitIsNeitherReadNorWritten) {
  // A well-formed store of one value just too big to be read whole.
  const uint32_t data_length = static_cast<uint32_t>(REG_STORE_MAX) - 40u;
  std::string store("QNREG\x01\0\0", 8);
  // Numbers go into the store with the low byte first.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) store.push_back(static_cast<char>(v >> (8 * i)));
  };
  const std::string key = reg_key_path(nullptr);
  put32(1);
  put32(static_cast<uint32_t>(key.size()));
  store += key;
  put32(3);
  store += "Big";
  put32(REG_BINARY);
  put32(data_length);
  store.append(data_length, 'b');
  ASSERT_GT(static_cast<int64_t>(store.size()), REG_STORE_MAX);
  std::ofstream(reg_store_path(), std::ios::binary | std::ios::trunc) << store;
  char head[4];
  EXPECT_EQ(reg_value_read("Big", head, 4, nullptr), 0);
  const int32_t v = 7;
  EXPECT_EQ(reg_value_write("B", &v, 4, REG_DWORD, nullptr), REG_ERR_STORE);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole huge store.
  EXPECT_TRUE(slurp(reg_store_path()) == store);

  // A value that would make the store too big is refused; the store stays.
  ASSERT_EQ(std::remove(reg_store_path().c_str()), 0);
  ASSERT_EQ(reg_value_write("Small", &v, 4, REG_DWORD, nullptr), 0);
  const std::string small = slurp(reg_store_path());
  // This value alone is 24 bytes above the limit, so it cannot fit whatever else the store holds.
  const std::string big(data_length + 64, 'x');
  EXPECT_EQ(reg_value_write("Big", big.data(), static_cast<int32_t>(big.size()), REG_BINARY, nullptr), REG_ERR_STORE);
  EXPECT_EQ(slurp(reg_store_path()), small);
  int32_t w = 0;
  EXPECT_EQ(reg_value_read("Small", &w, 4, nullptr), 1);
  EXPECT_EQ(w, 7);
}

TEST_F(RegistryTest, DamagedStoreReadsEmptyAndIsNotOverwritten) {
  const int32_t v = 1;
  ASSERT_EQ(reg_value_write("A", &v, 4, REG_DWORD, nullptr), 0);
  std::string good = slurp(reg_store_path());
  // The first cut ends inside the 8-byte mark, the second loses just the last byte of the entry.
  // Both must block writing as well, since a write would replace data that could not be read.
  for (size_t cut : {size_t{3}, good.size() - 1}) {
    const std::string bad = good.substr(0, cut);
    std::ofstream(reg_store_path(), std::ios::binary | std::ios::trunc) << bad;
    int32_t w = 0;
    EXPECT_EQ(reg_value_read("A", &w, 4, nullptr), 0) << cut;
    EXPECT_EQ(reg_value_write("B", &v, 4, REG_DWORD, nullptr), REG_ERR_STORE) << cut;
    EXPECT_EQ(slurp(reg_store_path()), bad) << cut;
  }
  std::string huge = good;
  // Byte 8 is the low byte of the entry count, so the count goes from 1 to 127 while one entry
  // follows.
  huge[8] = '\x7F';  // a count beyond the entries held
  std::ofstream(reg_store_path(), std::ios::binary | std::ios::trunc) << huge;
  int32_t w = 0;
  EXPECT_EQ(reg_value_read("A", &w, 4, nullptr), 0);
}

}  // namespace
