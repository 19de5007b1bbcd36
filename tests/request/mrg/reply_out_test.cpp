// Reply output, messages and headers: the buffers' growth, the message
// limit and separator, the header text, the cap, and the reset at every
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "request/mrg/reply_out.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"
#include "support/monitor_file.h"
#include "support/thread_settings.h"

namespace {

// Takes a REPLY_OUT through its request cycle: begin opens a request, the append and set calls
// fill it, the readers check it, and end or the next begin closes it. Output, messages, headers
// and the explicit body are separate stores, but a message makes get fail, and a refused append
// blocks later ones until the next begin. The environment registered here supplies the 20K limit
// that serves as the cap; tests that need another call cap_set.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(
    new ENV_INI_ENVIRONMENT("[QUARN_ENV]\r\nOwner = Quarn Test\r\nMaxReplySize = 20K\r\n"));

TEST(ReplyOut, OutputGrowsInStepsOfAtLeastTenThousand) {
  REPLY_OUT r;
  r.begin(false);
  EXPECT_EQ(r.capacity(), 500u);
  ASSERT_TRUE(r.append("x", 1));
  EXPECT_EQ(r.capacity(), 500u) << "one byte does not grow it";
  r.reset();
  // With the closing zero this needs 601 bytes, 101 more than the 500 there. The shortfall is
  // below the step, so the capacity grows by the full 10,000.
  ASSERT_TRUE(r.append(std::string(600, 'a').data(), 600));
  EXPECT_EQ(r.capacity(), 10500u);
  EXPECT_EQ(r.length(), 600u);
  EXPECT_EQ(r.data()[600], 0);
  const std::string big(30000, 'b');
  // The 30,600 bytes to come are above the 20K of the settings. With the closing zero they need
  // 30601, and the 20,101 missing from 10500 are the growth.
  r.cap_set(1u << 20);
  ASSERT_TRUE(r.append(big.data(), big.size()));
  EXPECT_EQ(r.capacity(), 30601u) << "a shortfall above the step grows by the shortfall";
}

TEST(ReplyOut, EachNewMebibyteIsLoggedOnce) {
  // The information lines go to the activity log: the monitor the
  // start-up installs, in file mode over the thread's settings.
  THREAD_SETTINGS settings;
  MONITOR_FILE log(settings.record());
  REPLY_OUT r;
  r.cap_set(8u << 20);
  r.begin(false);
  const std::string chunk(300000, 'c');
  // The capacity goes to 300001, then up by 300,000 a time: the fourth append passes 1,048,576 and
  // the seventh, at 2100001, passes 2,097,152. The tenth ends at 3000001, short of 3 MiB, so no
  // third report is due.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(r.append(chunk.data(), chunk.size()));
  // 3,000,000 bytes: the capacity passes 1 MiB and 2 MiB once each.
  // The monitor's information lines, their texts after its mark.
  const std::string info = ">>>>  INFORMATION >>>> ";
  std::vector<std::string> lines;
  for (const std::string& l : log.texts()) {
    EXPECT_EQ(l.rfind(info, 0), 0u) << l;
    lines.push_back(l.substr(std::min(info.size(), l.size())));
  }
  std::vector<std::string> heads;
  for (const std::string& l : lines)
    if (l.find("Accumulated appserver output") != std::string::npos) heads.push_back(l);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("## Accumulated appserver output : 1MB  ##", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("## Accumulated appserver output : 2MB  ##", 0), 0u) << heads[1];
  EXPECT_EQ(lines.size(), 6u) << "each framed by two lines of 42 #" << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string(42, '#'));
}

TEST(ReplyOut, NothingIsKeptWithoutARequest) {
  REPLY_OUT r;
  EXPECT_FALSE(r.append("x", 1));
  r.message_append("m", 1, 5);
  r.header_add("x", "1", 1, 1, 0);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(r.message_length(), 0u);
  EXPECT_EQ(r.message_code(), 0);
  EXPECT_FALSE(r.has_headers());
  r.begin(false);
  r.end();
  EXPECT_FALSE(r.append("x", 1));
}

TEST(ReplyOut, MessagesBySeparatorAndFirstCode) {
  struct CASE {
    bool html;
    const char* expect;
  } cases[] = {{true, "A<BR>B<BR>"}, {false, "AB"}};
  for (const CASE& c : cases) {
    REPLY_OUT r;
    r.begin(c.html);
    r.message_append("A", 1, 0);
    r.message_append("B", 1, 17);
    // A null text of length 0 adds neither text nor separator. Its code 23 comes too late, since
    // 17 is already held.
    r.message_append(nullptr, 0, 23);
    EXPECT_STREQ(r.message(), c.expect);
    EXPECT_EQ(r.message_code(), 17) << "the first non-zero code stays";
  }
}

TEST(ReplyOut, MessageTakesOneTextPastTenThousandThenNothing) {
  REPLY_OUT r;
  r.begin(false);
  const std::string ten(10000, 'm');
  r.message_append(ten.data(), ten.size(), 1);
  EXPECT_EQ(r.message_length(), 10000u);
  // The limit is tested against the length already held, not the one that would result, so these
  // three bytes go in whole; at 10003 the next text is dropped.
  r.message_append("xyz", 3, 2);
  EXPECT_EQ(r.message_length(), 10003u) << "exactly 10000 still accepts one more";
  r.message_append("q", 1, 3);
  EXPECT_EQ(r.message_length(), 10003u);
  EXPECT_EQ(std::string(r.message()).substr(10000), "xyz");
  // A failure's code past the limit is not lost with its text.
  REPLY_OUT quiet;
  quiet.begin(false);
  quiet.message_append(ten.data(), ten.size(), 0);
  quiet.message_append("xyz", 3, 0);
  // Text and code are handled apart: the text is dropped, yet the code is taken because both
  // earlier calls gave 0.
  quiet.message_append("db", 2, REPLY_OUT_DATA_ERROR);
  EXPECT_EQ(quiet.message_length(), 10003u);
  EXPECT_EQ(quiet.message_code(), REPLY_OUT_DATA_ERROR);
}

TEST(ReplyOut, ReplyGetOnlyWithoutMessages) {
  REPLY_OUT r;
  r.begin(false);
  // A non-null pointer and a non-zero length go in, so the checks show that a failing get
  // overwrites both.
  const char* t = reinterpret_cast<const char*>(1);
  size_t n = 9;
  EXPECT_FALSE(r.get(&t, &n)) << "empty output";
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(n, 0u);
  r.append("page", 4);
  ASSERT_TRUE(r.get(&t, &n));
  EXPECT_EQ(std::string(t, n), "page");
  r.message_append("err", 3, 1);
  EXPECT_FALSE(r.get(&t, &n));
  // The explicit body takes precedence in what the response sends.
  const std::string doc = "<doc/>";
  r.body_set(doc.data(), doc.size());
  const char* b = nullptr;
  size_t bl = 0;
  r.body(&b, &bl);
  EXPECT_EQ(std::string(b, bl), doc);
  r.reset();
  r.body(&b, &bl);
  EXPECT_EQ(bl, 0u);
}

TEST(ReplyOut, HeaderText) {
  // Names are compared without regard to case, and content-length as a prefix, so content-length-x
  // is left out too. A left-out header still counts as present, which gives the lone dollar;
  // cookies by themselves do not. A repeated name keeps its first spelling and takes the last
  // value.
  struct CASE {
    const char* name;
    std::vector<std::pair<std::string, std::string>> adds;
    bool present;
    std::string expect;
  } cases[] = {
      {"header and cookie", {{"x", "1"}, {"Set-cookie", "c"}}, true, "$x$1$Set-cookie$c$"},
      {"content-length left out", {{"Content-Length", "5"}, {"x", "1"}}, true, "$x$1$"},
      {"content-length alone", {{"content-length-x", "5"}}, true, "$"},
      {"only cookies", {{"SET-COOKIE", "c"}}, false, ""},
      {"nothing", {}, false, ""},
      {"a repeated name replaces", {{"X", "1"}, {"x", "2"}}, true, "$X$2$"},
      {"dollars in the value", {{"h", "a$b"}}, true, "$h$a$b$"},
  };
  for (const CASE& c : cases) {
    REPLY_OUT r;
    r.begin(false);
    for (const auto& [n, v] : c.adds) r.header_add(n.c_str(), v.data(), v.size(), 1, 0);
    std::string text = "junk";
    EXPECT_EQ(r.headers_text(&text), c.present) << c.name;
    EXPECT_EQ(text, c.expect) << c.name;
  }
}

TEST(ReplyOut, HeadersParsePairsAtDollars) {
  // A run of dollars counts as one separator. A last name without a value is dropped, and a cookie
  // is written after the other headers even when it came first.
  struct CASE {
    const char* text;
    std::string expect;
  } cases[] = {
      {"$a$1$b$2$", "$a$1$b$2$"},
      {"a$$$1$$b$2", "$a$1$b$2$"},
      {"$a$1$last$", "$a$1$"},
      {"$Set-cookie$k=v$x$y$", "$x$y$Set-cookie$k=v$"},
      {"", ""},
      {"$$$", ""},
  };
  for (const CASE& c : cases) {
    REPLY_OUT r;
    r.begin(false);
    r.headers_parse(c.text);
    std::string text;
    r.headers_text(&text);
    EXPECT_EQ(text, c.expect) << c.text;
  }
}

TEST(ReplyOut, TheCapRefusesAndMarksTheReply) {
  ini_open(0);
  REPLY_OUT r;
  r.begin(false);
  EXPECT_EQ(r.cap(), 20u << 10) << "from MaxReplySize";
  const std::string chunk(8 << 10, 'z');
  EXPECT_TRUE(r.append(chunk.data(), chunk.size()));
  EXPECT_TRUE(r.append(chunk.data(), chunk.size()));
  EXPECT_FALSE(r.overflowed());
  // 16384 bytes held and 8192 more make 24576, above the cap of 20480; the text is refused whole,
  // not cut to fit.
  EXPECT_FALSE(r.append(chunk.data(), chunk.size()));
  EXPECT_TRUE(r.overflowed());
  EXPECT_EQ(r.length(), 16u << 10) << "nothing of the refused text is kept";
  // One byte would still fit below the cap, so it is the overflow mark that refuses it.
  EXPECT_FALSE(r.append("a", 1)) << "an overflowed reply takes nothing more";
  r.begin(false);
  EXPECT_FALSE(r.overflowed());
  EXPECT_TRUE(r.append("a", 1));
}

TEST(ReplyOut, EveryRequestStartsEmpty) {
  REPLY_OUT r;
  r.begin(true);
  r.append("old", 3);
  r.message_append("failed", 6, -137);
  r.header_add("X-Old", "1", 1, 1, 0);
  r.header_add("Set-cookie", "old=1", 5, 1, 0);
  const std::string doc = "body";
  r.body_set(doc.data(), doc.size());
  r.end();
  r.begin(false);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(r.message_length(), 0u);
  EXPECT_EQ(r.message_code(), 0);
  std::string text;
  EXPECT_FALSE(r.headers_text(&text));
  EXPECT_TRUE(r.cookies().empty());
  const char* b = nullptr;
  // Non-zero beforehand, so the 0 checked below must have been written by body.
  size_t bl = 9;
  r.body(&b, &bl);
  EXPECT_EQ(bl, 0u);
  r.message_append("A", 1, 0);
  EXPECT_STREQ(r.message(), "A") << "the HTML flag is the new request's";
}

TEST(ReplyOut, ACapGivenHoldsOverTheSetting) {
  ini_open(0);
  REPLY_OUT r;
  // Given before begin, which must not replace it with the 20K just loaded: 101 bytes would fit
  // there.
  r.cap_set(100);
  r.begin(false);
  EXPECT_EQ(r.cap(), 100u);
  EXPECT_FALSE(r.append(std::string(101, 'a').data(), 101));
}

}  // namespace
