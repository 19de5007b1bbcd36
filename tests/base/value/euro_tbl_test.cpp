/*
 * Checks a table of currencies held as rates against the euro: changing it, converting through it,
 * and filling it from a text file. The EuroTable tests build records with upd, put them in with
 * set and compare converted amounts as doubles. The EuroFile tests write a small file into a
 * temporary folder, load it and look at the entries; they need the default context and a main
 * settings record, which the fixture holds for as long as the test runs. The locale test loads in
 * a forked child and gets the values back as text through a pipe.
 */
#include "base/value/euro_tbl.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "rt/run/gctx.h"
#include "support/num_text.h"
#include "support/settings_rig.h"

namespace {

NUM_TYPE dbl(double v) {
  NUM_CTX ctx;
  NUM_TYPE n;
  ctx.from_double(n, v);
  return n;
}

double as_double(const NUM_TYPE& n) {
  NUM_CTX ctx;
  double d = 0;
  ctx.to_double(&d, n);
  return d;
}

// flags names the fields that set is to take, so a test can pass filler for the others: with rate
// and decimals given, an empty name is accepted.
EURO_UPDATE upd(const char* code, int flags, const char* name, int decimals, double rate) {
  EURO_UPDATE u{};
  // At most the field's characters; the zeroed record ends them.
  std::memcpy(u.code, code, std::min<size_t>(std::strlen(code), EURO_CODE_LEN));
  u.flags = flags;
  std::memcpy(u.name, name, std::min<size_t>(std::strlen(name), EURO_NAME_LEN));
  u.decimals = decimals;
  u.rate = dbl(rate);
  return u;
}

constexpr int ALL = EURO_NAME_GIVEN | EURO_RATE_GIVEN | EURO_DECIMALS_GIVEN;

struct EuroTable : ::testing::Test {
  EURO_TBL t;
  void SetUp() override {
    // Rates are units of the currency for one euro. The new table already holds the euro, so these
    // two make three entries.
    ASSERT_EQ(t.set("DEM", upd("DEM", ALL, "Deutsche Mark", 2, 1.95583)), 0);
    ASSERT_EQ(t.set("FRF", upd("FRF", ALL, "Franc", 2, 6.55957)), 0);
  }
};

TEST_F(EuroTable, ConvertsThroughTheEuroAndRoundsToTargetDecimals) {
  NUM_TYPE out;
  // 100 / 1.95583 is 51.1292 euro, times 6.55957 is 335.3855, rounded to the two decimals of the
  // target.
  EXPECT_EQ(t.convert("DEM", "FRF", dbl(100), &out), 0);
  EXPECT_DOUBLE_EQ(as_double(out), 335.39);
  EXPECT_EQ(t.convert("dem ", "EURO", dbl(100), &out), 0);  // normalised: upper case, trailing blank cut
  EXPECT_DOUBLE_EQ(as_double(out), 51.13);
}

TEST_F(EuroTable, ConversionErrors) {
  NUM_TYPE out;
  EXPECT_EQ(t.convert(" DEM", "FRF", dbl(100), &out), EURO_ERR_NO_CODE);  // a leading blank is part of the code
  // A failed conversion still fills the result, with the amount unchanged.
  EXPECT_DOUBLE_EQ(as_double(out), 100.0);
  EXPECT_EQ(t.convert("DEM", "XXX", dbl(5), &out), EURO_ERR_NO_TARGET);
  EXPECT_DOUBLE_EQ(as_double(out), 5.0);
  EXPECT_EQ(t.convert("AAA", "BBB", dbl(0), &out), 0);  // zero converts whatever the codes
  EXPECT_TRUE(num_is_zero(out));
}

TEST_F(EuroTable, ConversionTakesThePrecisionOfTheCallingContextEachTime) {
  SETTINGS_RIG env;
  const NUM_TYPE amount = num_dec("123456789012345678901234.56");
  NUM_TYPE out;
  ASSERT_EQ(t.convert("EURO", "EURO", amount, &out), 0);
  EXPECT_EQ(num_hexs(out), "4C 0C 22 38 4E 5A 0C 22 38 4E") << "18 digits";
  env.rec.k.xxl_numeric_size = 1;
  // The same table is used again, so a precision kept from the first call would show here. The
  // first result holds nine digit bytes, 123456789012345678, and drops the rest.
  ASSERT_EQ(t.convert("EURO", "EURO", amount, &out), 0);
  EXPECT_EQ(num_hexs(out), num_hexs(amount)) << "38 digits once the context asks for them";
}

TEST_F(EuroTable, SetValidateAndRemove) {
  EXPECT_EQ(t.set("EURO", upd("EURO", EURO_RATE_GIVEN, "", 0, 2.0)), EURO_ERR_EURO_RATE);
  EXPECT_EQ(t.set("USD", upd("USD", EURO_RATE_GIVEN, "", 0, 0.0)), EURO_ERR_RATE);
  EXPECT_EQ(t.set("USD", upd("USD", EURO_DECIMALS_GIVEN, "", 3, 1)), EURO_ERR_DECIMALS);
  EXPECT_EQ(t.set("USD", upd("USD", EURO_NAME_GIVEN, "   ", 0, 1)), EURO_ERR_EMPTY_NAME);
  EXPECT_EQ(t.set("  ", upd("", ALL, "x", 0, 1)), EURO_ERR_EMPTY_CODE);
  // The refused changes left nothing behind: still the euro, the mark and the franc.
  EXPECT_EQ(t.count(), 3);
  EXPECT_EQ(t.remove("EURO"), EURO_ERR_DELETE_EURO);
  EXPECT_EQ(t.remove(""), EURO_ERR_EMPTY_CODE);
  EXPECT_EQ(t.remove("USD"), EURO_ERR_NO_CODE);
  EXPECT_EQ(t.remove("dem"), 0);
  EXPECT_EQ(t.exists("DEM"), -1);
  EXPECT_EQ(t.exists("frf"), 0);
  EXPECT_EQ(t.count(), 2);
}

TEST(EuroTableFresh, SettingTheEuroMakesItAnOrdinaryEntry) {
  EURO_TBL t;
  EXPECT_EQ(t.count(), 1);
  EXPECT_EQ(t.first_visible, 0);
  EXPECT_EQ(t.set("EURO", upd("EURO", EURO_RATE_GIVEN | EURO_DECIMALS_GIVEN, "", 2, 1.0)), 0);
  // first_visible moves from 0 to 1 while the count stays 1, so the euro is not counted a second
  // time.
  EXPECT_EQ(t.first_visible, 1);
  EXPECT_EQ(t.count(), 1);
  EURO_UPDATE list[1];
  ASSERT_EQ(t.list(list), 0);
  EXPECT_EQ(std::string(list[0].code, 4), "EURO");
  EXPECT_EQ(std::string(list[0].name, 20), std::string(20, ' '));
  EURO_TBL copy;
  copy.init(&t);
  EXPECT_EQ(copy.first_visible, 1);
  EXPECT_EQ(copy.exists("EURO"), 0);
}

// The settings layer reads the currency file through the default context's
// file table: the start-up's tables, a default context and a main record.
class EuroFile : public ::testing::Test {
 protected:
  // Members are built in order of declaration, so the context exists before the settings record
  // and outlives it.
  GCTX ctx{GCTX_DEFAULT_ID};
  SETTINGS_RIG main_env;
};

TEST_F(EuroFile, LoadsFixedColumnsAndReportsTheFirstBadLine) {
  const std::string dir = std::filesystem::temp_directory_path() / ("quarn_euro_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/euro.txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The columns are 4 characters of code, 20 of name, 1 of decimals and then the rate: "21.95583"
  // is 2 decimals and a rate of 1.95583.
  std::fputs("DEM Deutsche Mark       21.95583\n\nUSD Dollar              90\nFRF Franc               26.55957\n", f);
  std::fclose(f);
  EURO_TBL t;
  int32_t bad = -1;
  EXPECT_EQ(euro_file_load(&t, path.c_str(), &bad), 1);
  EXPECT_EQ(bad, 3);  // decimals 9 refused; the empty line counts
  EXPECT_EQ(t.count(), 3);
  ASSERT_EQ(t.entry_count, 3);
  EXPECT_STREQ(t.entries[1].code, "DEM");
  EXPECT_EQ(std::string(t.entries[1].name), "Deutsche Mark       ");
  EXPECT_EQ(t.entries[1].decimals, 2);
  EXPECT_DOUBLE_EQ(as_double(t.entries[1].rate), 1.95583);
  EXPECT_EQ(euro_file_load(&t, (dir + "/missing.txt").c_str(), &bad), 0);
  EXPECT_EQ(t.count(), 1);

  // The start-up load reads the "EuroFile" setting of the environment.
  {
    SETTINGS_RIG env;
    EXPECT_EQ(euro_startup_load(&t), 0) << "no setting: nothing to load";
    env.text(env.rec.k.euro_file, "");
    EXPECT_EQ(euro_startup_load(&t), 0);
    env.text(env.rec.k.euro_file, "/nonexistent/quarn/euro.txt");
    EXPECT_EQ(euro_startup_load(&t), EURO_ERR_FILE);
    env.text(env.rec.k.euro_file, path);
    // Here the number of the bad line is the result itself.
    EXPECT_EQ(euro_startup_load(&t), 3);
    EXPECT_EQ(t.count(), 3);
  }
  std::filesystem::remove_all(dir);
}

// A numeric locale whose decimal point is a comma: de_DE when it is
// installed, else one made for the test with localedef (LC_NUMERIC only).
locale_t comma_locale(const std::string& dir) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
    if (locale_t l = ::newlocale(LC_NUMERIC_MASK, name, nullptr)) return l;
  const std::string source = dir + "/comma.src";
  std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
  const std::string cmd = "localedef -c -i '" + source + "' '" + dir + "/comma' >/dev/null 2>&1";
  // localedef can end with an error status and still have written the locale, so the file is
  // looked for too.
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir + "/comma/LC_NUMERIC")) return nullptr;
  // The locale is found by name in the folder that LOCPATH names.
  const char* old = std::getenv("LOCPATH");
  // setenv may invalidate the text that getenv returned, so it is copied first.
  const std::string saved = old ? old : "";
  ::setenv("LOCPATH", dir.c_str(), 1);
  locale_t l = ::newlocale(LC_NUMERIC_MASK, "comma", nullptr);
  if (old) ::setenv("LOCPATH", saved.c_str(), 1);
  else ::unsetenv("LOCPATH");
  return l;
}

TEST_F(EuroFile, RatesReadTheSameUnderAnyNumericLocale) {
  const std::string dir = std::filesystem::temp_directory_path() / ("quarn_euro_loc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/euro.txt";
  // The rates carry a leading blank, an exponent, a plus sign with a stray "x" after the number,
  // and a decimal comma, so the point where parsing stops is tested too.
  std::ofstream(path, std::ios::binary) << "DEM Deutsche Mark       21.95583\n"
                                           "FRF Franc               2 6.55957e0\n"
                                           "ITL Lira                0+1936.27x\n"
                                           "XEU Comma               21,5\n";
  // The locale is made and used by a child process, which reports what it
  // read: the C library keeps some of a locale loaded by path for good.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    std::string out = "skip";
    if (locale_t comma = comma_locale(dir)) {
      ::uselocale(comma);
      EURO_TBL t;
      int32_t bad = -1;
      const int taken = euro_file_load(&t, path.c_str(), &bad);
      // Proves that the comma locale is in force during the load: strtod reads "1,5" as 1.5 there
      // and as 1 in the C locale.
      const double comma_read = std::strtod("1,5", nullptr);
      ::uselocale(LC_GLOBAL_LOCALE);  // the report itself in the C locale
      char line[256];
      std::snprintf(line, sizeof line, "%.17g %d %d %d", comma_read, taken, bad, t.entry_count);
      out = line;
      for (int i = 1; i < t.entry_count; ++i) {
        std::snprintf(line, sizeof line, " %.17g", as_double(t.entries[i].rate));
        out += line;
      }
    }
    (void)!::write(report[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string got;
  char buf[256];
  // read returns 0 once the child has ended, and that works because the parent has closed its own
  // writing end; left open, the loop would never finish.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child works in this folder, so it goes after waitpid; removing it before the skip means a
  // skipped run leaves no files either.
  std::filesystem::remove_all(dir);
  if (got == "skip") GTEST_SKIP() << "no numeric locale with a decimal comma can be made here";
  std::istringstream in(got);
  double comma_read = 0, dem = 0, frf = 0, itl = 0, xeu = 0;
  int taken = -1, bad = -1, count = -1;
  in >> comma_read >> taken >> bad >> count >> dem >> frf >> itl >> xeu;
  EXPECT_EQ(comma_read, 1.5) << "the locale reads a decimal comma";
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(count, 5) << got;
  EXPECT_DOUBLE_EQ(dem, 1.95583);
  EXPECT_DOUBLE_EQ(frf, 6.55957);
  EXPECT_DOUBLE_EQ(itl, 1936.27);
  EXPECT_DOUBLE_EQ(xeu, 1.0) << "a comma ends the number";
}

}  // namespace
