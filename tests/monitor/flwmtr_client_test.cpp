// What a browser client is told to report (the flwmtr_config element) and
// the events it reports back (the act elements).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/settings/flwmtr_client.h"
#include "support/log_fixture.h"

namespace {

// Drives the monitor's client side in both directions. local() and remote() overwrite the shared
// flag arrays, and config() then asks the context's monitor for the element. That answer depends
// on what earlier calls on the same monitor already sent, so the steps of a test must keep their
// order. In the other direction, parse() runs the line parser on a text range, and the last test
// feeds parsed elements on into the log.
class ClientConfig : public LOG_FIXTURE {
 protected:
  // Local flags: every index given in the text ("0146" ...) is on, the
  // others off; LogBrowser (7) is on when the text holds "7".
  static void local(const std::string& on) {
    // Index 7 looks for '7' and index 11 for 'b' ('a' + 11 - 10). Flags not named are written as
    // 0, so a step inherits none from the step before it.
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i)
      flwmtr_state().local_flags[i] = on.find(static_cast<char>(i < 10 ? '0' + i : 'a' + i - 10)) != std::string::npos;
  }
  static void remote(const std::string& on) {
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i)
      flwmtr_state().remote_flags[i] = on.find(static_cast<char>(i < 10 ? '0' + i : 'a' + i - 10)) != std::string::npos;
  }
  // Starts from an empty string, so the result is just what this call appended. The call has a
  // side effect: the monitor remembers what it told the client, and asking again with nothing
  // changed gives "".
  std::string config(bool root_unsent = false) {
    Mstring out;
    ctx_.monitor().client_config(&out, root_unsent);
    return std::string(out.c_str(), out.length());
  }
};

// One step: the monitor switches and flags, then what the next message gets.
struct STEP {
  const char* what;
  int monitor_on;
  const char* local_flags;
  int remote_setting;
  int remote_logged_in;
  const char* remote_flags;
  // True means the client knows nothing yet: flags that are on are stated again, and flags that
  // are off are left out.
  bool root_unsent;
  const char* sent;
};

TEST_F(ClientConfig, SendsWhatChangedSinceTheLastElement) {
  // While reporting is off, flag changes leave no mark. "on again" compares "0234567" with
  // "0134567", the flags last sent while on, and not with the empty set of "still off", so just
  // end and task appear. Flags 8 to a have no attribute, yet a change in them still sends a bare
  // element. Local and remote flags are joined: "47" with "017" gives 0, 1, 4 and 7.
  const STEP steps[] = {
      {"first message", 1, "01234567", 0, 0, "", false,
       "<flwmtr_config start=\"1\" end=\"1\" dataview=\"1\" task=\"1\" taskflw=\"1\" recomp=\"1\" flwop=\"1\" "
       "enabled=\"1\"/>"},
      {"nothing changed", 1, "01234567", 0, 0, "", false, ""},
      {"only LogMSG", 1, "012345678", 0, 0, "", false, "<flwmtr_config/>"},
      {"only TransCacheMSG and TriggerEvent", 1, "0123456789a", 0, 0, "", false, "<flwmtr_config/>"},
      {"BackgroundMSG and Debug are not sent", 1, "0123456789abc", 0, 0, "", false, ""},
      {"one flag off", 1, "0134567", 0, 0, "", false, "<flwmtr_config task=\"0\"/>"},
      {"LogBrowser off", 1, "013456", 0, 0, "", false, "<flwmtr_config enabled=\"0\"/>"},
      {"still off", 1, "", 0, 0, "", false, ""},
      {"on again with other flags", 1, "0234567", 0, 0, "", false,
       "<flwmtr_config end=\"0\" task=\"1\" enabled=\"1\"/>"},
      {"a new root task", 1, "0234567", 0, 0, "", true,
       "<flwmtr_config start=\"1\" dataview=\"1\" task=\"1\" taskflw=\"1\" recomp=\"1\" flwop=\"1\" enabled=\"1\"/>"},
      {"the monitor off", 0, "0234567", 0, 0, "", false, "<flwmtr_config enabled=\"0\"/>"},
      {"a remote monitor without the setting", 0, "", 0, 1, "017", false, ""},
      {"a remote monitor with the setting", 0, "", 1, 1, "017", false,
       "<flwmtr_config end=\"1\" dataview=\"0\" task=\"0\" taskflw=\"0\" recomp=\"0\" flwop=\"0\" enabled=\"1\"/>"},
      {"local and remote flags together", 1, "47", 1, 1, "017", false, "<flwmtr_config dataview=\"1\"/>"},
      {"the remote monitor logged out", 1, "47", 1, 0, "017", false,
       "<flwmtr_config start=\"0\" end=\"0\"/>"},
  };
  for (const STEP& s : steps) {
    SCOPED_TRACE(s.what);
    // Stored directly, since start(0) would also read flags from the settings file.
    flwmtr_switch_on.store(s.monitor_on);
    flwmtr_switch_remote.store(s.remote_logged_in);
    ctx_.remote_setting(s.remote_setting);
    local(s.local_flags);
    remote(s.remote_flags);
    EXPECT_EQ(config(s.root_unsent), s.sent);
  }
}

TEST_F(ClientConfig, ANewRootTaskWhileSwitchedOffSendsNothing) {
  flwmtr_switch_on.store(1);
  local("0127");
  EXPECT_EQ(config(), "<flwmtr_config start=\"1\" end=\"1\" task=\"1\" enabled=\"1\"/>");
  local("012");
  EXPECT_EQ(config(true), "");  // the client was told nothing yet about the new task
  local("0127");
  // The same full element as the first one shows that the call with root_unsent cleared the
  // memory, although it sent nothing.
  EXPECT_EQ(config(), "<flwmtr_config start=\"1\" end=\"1\" task=\"1\" enabled=\"1\"/>");
  // Appended: the element goes after what the message already holds.
  Mstring out("<msg>");
  local("017");
  ctx_.monitor().client_config(&out, false);
  EXPECT_STREQ(out.c_str(), "<msg><flwmtr_config task=\"0\"/>");
}

struct PARSED {
  int end;
  char category;
  // -1 when the element has no id, -7 when the parser left it alone.
  int code;
  std::string info;
  std::string time;
};

PARSED parse(const std::string& text, int from, int to) {
  Mstring message(text.c_str());
  // Marker values that differ from the parser's own results for a missing attribute (' ', -1 and
  // ""), so a failed parse can be seen to leave its outputs untouched.
  PARSED p{0, '?', -7, "?", "?"};
  Mstring info("?"), time("?");
  p.end = flwmtr_client_line_parse(message, from, to, &p.category, &p.code, &info, &time);
  p.info = info.c_str();
  p.time = time.c_str();
  return p;
}

TEST(ClientLineParse, ReadsTheAttributesOfOneElement) {
  const std::string full = "<flwmtr_msg><act type=\"Click\" id=\"20\" info=\"button OK\" time=\"11:12:13.014\"/></flwmtr_msg>";
  // "<flwmtr_msg>" fills positions 0 to 11, so searching from 12 skips its '>' and finds the one
  // that closes the act element.
  const int close = static_cast<int>(full.find('>', 12));
  const struct {
    const char* what;
    std::string text;
    int from, to;
    PARSED want;
  } cases[] = {
      {"whole element", full, 0, static_cast<int>(full.size()) - 1, {close, 'C', 20, "button OK", "11:12:13.014"}},
      {"no id", "<act type='x' info='tap' time='01:02:03.004'>", 0, 60, {44, 'x', -1, "tap", "01:02:03.004"}},
      {"nothing but the tag", "<act >", 0, 5, {5, ' ', -1, "", ""}},
      {"empty type", "<act type=\"\" id=\"3\">", 0, 30, {19, ' ', 3, "", ""}},
      {"attribute names are whole", "<act xid=\"5\" info=\"id=9 type=Q\">", 0, 40, {31, ' ', -1, "id=9 type=Q", ""}},
      {"blanks around =", "<act  id = \"12\"  type = \"k\" >", 0, 40, {28, 'k', 12, "", ""}},
      {"no element", "<flwmtr_msg></flwmtr_msg>", 0, 24, {-1, '?', -7, "?", "?"}},
      {"element starts after to", full, 0, 11, {-1, '?', -7, "?", "?"}},
      {"element starts before from", full, 13, static_cast<int>(full.size()) - 1, {-1, '?', -7, "?", "?"}},
      {"no closing >", "<act id=\"1\"", 0, 20, {-1, '?', -7, "?", "?"}},
      {"the next of two", "<act id=\"1\"><act id=\"2\">", 1, 30, {23, ' ', 2, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PARSED got = parse(c.text, c.from, c.to);
    EXPECT_EQ(got.end, c.want.end);
    EXPECT_EQ(got.category, c.want.category);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.info, c.want.info);
    EXPECT_EQ(got.time, c.want.time);
  }
}

// A client event without an id goes into the log as code -1, with the
// client's own time and the client marker.
TEST_F(ClientConfig, AnEventWithoutIdIsLoggedWithCodeMinusOne) {
  const std::string act = dir_ + "/activity.log";
  file_mode(act, nullptr, 1);
  Mstring message("<flwmtr_msg><act type=\"U\" info=\"scrolled\" time=\"09:08:07.006\"></flwmtr_msg>");
  char category = '?';
  int code = 0;
  Mstring info, time;
  int pos = 0;
  std::vector<int> codes;
  // pos is both result and next start: the search goes on from the '>' just found, so no element
  // is read twice, and -1 ends the loop.
  while ((pos = flwmtr_client_line_parse(message, pos, static_cast<int>(message.length()) - 1, &category, &code,
                                         &info, &time)) >= 0) {
    codes.push_back(code);
    // Built from this turn's info and time, which the next parse overwrites, so the event has to
    // be logged inside the loop.
    FLWMTR_CLIENT_EVENT data{info.c_str(), time.c_str()};
    flwmtr_event_run(&ctx_.monitor(), flwmtr_word(code, FLWMTR_CLIENT), &data);
  }
  EXPECT_EQ(codes, std::vector<int>{-1});
  // The date is zeros because no server line has recorded one yet.
  EXPECT_EQ(log_file_lines(act), std::vector<std::string>{"00/00/0000 09:08:07.006(c)  -   scrolled"});
}

}  // namespace
