// Date texts with the stand-in library bound: the mask codes the engine does
// not know go to the library's date entries (its code 30: 'R' and the year's
// last digit; read, a year offset of 1000, '!' an invalid date).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "support/settings_rig.h"

namespace {

constexpr unsigned char kLocalCode = 30;

// "LL" marks two positions of the library's code; d, m, y the day, month and
// four-digit year.
std::string mask_of(const std::string& layout) {
  std::string m;
  for (char c : layout) {
    switch (c) {
      case 'L': m.push_back(static_cast<char>(kLocalCode)); break;
      case 'd': m.push_back(PIC_DAY); break;
      case 'm': m.push_back(PIC_MONTH); break;
      case 'y': m.push_back(PIC_YEAR4); break;
      default: m.push_back(c); break;
    }
  }
  return m;
}

class DateLocal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    local_dll_load();
  }

  std::string format(DATE_DAYS days, const std::string& layout) {
    std::string buf = mask_of(layout);
    DATE_PIC_VIEW v{};
    v.display_len = static_cast<int32_t>(layout.size());
    const int n = date_mask_to_text(buf.data(), static_cast<int32_t>(buf.size()), days, v, false);
    return buf.substr(0, static_cast<size_t>(n));
  }
  DATE_DAYS parse(const std::string& text, const std::string& layout) {
    const std::string m = mask_of(layout);
    DATE_PIC_VIEW v{};
    v.display_len = static_cast<int32_t>(m.size());
    return date_mask_from_text(text.data(), static_cast<int32_t>(text.size()), v,
                               reinterpret_cast<const unsigned char*>(m.data()), false);
  }

  SETTINGS_RIG env;
};

DATE_DAYS ymd(int32_t y, int m, int d) { return date_to_days(y, m, d, 0, false); }

TEST_F(DateLocal, TheLibraryWritesAndReadsItsOwnCodes) {
  ASSERT_EQ(local_dll_active(), 1);
  struct Case {
    DATE_DAYS days;
    std::string layout, text;
  } writes[] = {
      {ymd(2024, 3, 2), "LLdd/mm/yyyy", "R402/03/2024"},
      {ymd(1999, 12, 31), "dd.mm.yyyy LL", "31.12.1999 R9"},
      {ymd(2024, 3, 2), "dd/mm/yyyy", "02/03/2024"},  // no code of the library: not asked
  };
  for (const Case& c : writes) EXPECT_EQ(format(c.days, c.layout), c.text) << c.layout;
  // The offset the library gives is added to the year read.
  EXPECT_EQ(parse("xx02/03/1024", "LLdd/mm/yyyy"), ymd(2024, 3, 2));
  EXPECT_EQ(parse("02/03/1024xx", "dd/mm/yyyyLL"), ymd(2024, 3, 2));
  EXPECT_EQ(parse("!x02/03/1024", "LLdd/mm/yyyy"), DATE_INVALID);
  EXPECT_EQ(parse("02/03/2024", "dd/mm/yyyy"), ymd(2024, 3, 2));
}

}  // namespace
