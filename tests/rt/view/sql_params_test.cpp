/*
 * Checks sql_param_count, the count of distinct :n and ~n parameters in an SQL text, first against
 * fixed cases and then against a separate regex-based model on random texts.
 */
#include "rt/view/sql_params.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>

namespace {

struct Case {
  const char* text;
  int32_t count;
};

TEST(SqlParamsTest, CountsDistinctParameters) {
  // What counts is the number, not its spelling: ":1 ~1 :01" is one parameter, while ":0" and
  // ":120" fall outside 1 to 119 and give none.
  const Case cases[] = {
      {"", 0},
      {"select * from t", 0},
      {":1 ~1 :01", 1},
      {"where a = :1 and b = ~2 and c = :3", 3},
      {":A", 0},
      {":120", 0},
      {":0 ~0", 0},
      {":119 ~119", 1},
      {":99999999999999999999", 0},
      {"a = :", 0},
      {"::1", 1},
      {"~12:3", 2},
      {"at 12:30", 1},
      {"at '12:30'", 0},
      {"at \"12:30\"", 0},
      {"'it''s :4' :5", 1},
      {"'unclosed :4", 0},
      {"-- :5\n:6", 1},
      {"-- :5", 0},
      {"a - :5", 1},
      {"/* :5 */ :6", 1},
      {"/* :5", 0},
      {"a / :5 * 2", 1},
      {":1:2:3:1", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_param_count(c.text), c.count) << c.text;
  EXPECT_EQ(sql_param_count(nullptr), 0);
}

// The count by another road: literals and comments blanked out first, then
// every mark with its digits matched by a regular expression.
int32_t model_count(const std::string& text) {
  // The blank put in place of each literal or comment keeps its neighbours apart; with nothing
  // there, ":''5" would turn into ":5" and count.
  std::string plain = std::regex_replace(text, std::regex("'[^']*('|$)|\"[^\"]*(\"|$)|--[^\\n]*|/\\*([^*]|\\*+[^*/])*(\\*+/|\\**$)"), " ");
  std::set<long> seen;
  const std::regex mark("[:~]([0-9]*)");
  for (auto it = std::sregex_iterator(plain.begin(), plain.end(), mark); it != std::sregex_iterator(); ++it) {
    const std::string digits = (*it)[1].str();
    std::size_t first = digits.find_first_not_of('0');
    // Skips a bare mark, all zeros, or more than three significant digits, so std::stol can't
    // overflow; "007" still passes as 7.
    if (first == std::string::npos || digits.size() - first > 3) continue;
    long n = std::stol(digits.substr(first));
    if (n >= 1 && n <= 119) seen.insert(n);
  }
  return static_cast<int32_t>(seen.size());
}

TEST(SqlParamsTest, AgreesWithAModelOnRandomTexts) {
  // The fixed seed yields the same texts on every run, so a failure repeats.
  std::mt19937 rng(72);
  const char pieces[] = ":~'\"-/*\n 0123456789ab";
  for (int round = 0; round < 600; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 40);
    // The minus 1 leaves out the terminating NUL, which would cut the text short for c_str() but
    // not for the model.
    for (int i = 0; i < len; ++i) text += pieces[rng() % (sizeof pieces - 1)];
    ASSERT_EQ(sql_param_count(text.c_str()), model_count(text)) << text;
  }
}

}  // namespace
