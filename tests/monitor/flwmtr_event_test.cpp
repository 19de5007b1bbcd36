// The entry: filters, task depth and nesting, the local and remote passes,
// window and file mode, forced errors, client lines, background headers and
// the routing of lines into the activity and error logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "monitor/flwmtr.h"
#include "monitor/settings/flwmtr_settings.h"
#include "remote_watch.h"
#include "settings/ini/ini_file.h"
#include "support/log_fixture.h"

namespace {

namespace fs = std::filesystem;
using Lines = LOG_LINES;

// Fires single events at a context's monitor and compares what arrives in the activity file, the
// error log, the fake's window and the remote channel. A test picks file mode with file_mode(), or
// window mode with an empty monitor2file() and start(0), then sends events through ev() or
// ev_text() and reads the results back. Task depth, nesting and the recorded date carry over from
// event to event, so the order of calls within a test matters. Flags and switches are shared
// between contexts, while depth and nesting belong to each context's monitor.
std::string body(const std::string& line) { return log_body(line); }
Lines file_lines(const std::string& path) { return log_file_lines(path); }

class LogEvents : public LOG_FIXTURE {
 protected:
  LogEvents() : act_(dir_ + "/activity.log"), err_(dir_ + "/errors.log") {}

  // The monitor on in file mode, every local flag on, inside one task.
  void file_mode(int depth = 1) { LOG_FIXTURE::file_mode(act_, err_.c_str(), depth); }

  // Gives event data that is writable and stays put: emplace_back on a deque leaves references to
  // earlier elements valid, so pointers handed to earlier events still hold. A vector could move
  // its strings when it grows.
  void* text(const std::string& s) { return texts_.emplace_back(s).data(); }
  void ev(int code, int flags = 0, void* data = nullptr) { flwmtr_event(&ctx_.monitor(), flwmtr_word(code, flags), data); }
  void ev_text(int code, const std::string& s, int flags = 0) { ev(code, flags, text(s)); }
  // Lines without their date and time head but with their indentation, so expected texts start
  // with two blanks per level. errors() keeps the whole line, head included.
  Lines activity() const { return bodies(act_); }
  Lines errors() const { return file_lines(err_); }

  // The monitor's settings file in the current directory (the scratch folder).
  static void write_settings(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // following start() reads it.
    std::ofstream(FLWMTR_SETTINGS_FILE, std::ios::binary) << text;
  }
  static std::string read_settings() {
    std::ifstream in(FLWMTR_SETTINGS_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A key's value in the settings file ("" when missing).
  static std::string settings_value(const char* section, const char* key) {
    const std::string data = read_settings();
    INI_LINES lines;
    ini_lines_parse(&lines, data.data(), static_cast<int64_t>(data.size()));
    char buf[256];
    // The value is copied into buf, so the lines can be freed before the string is built. A result
    // of 0 or less becomes "".
    const int32_t n = ini_lines_read(&lines, section, key, buf, sizeof buf);
    ini_lines_free(&lines);
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
  }

  std::string act_, err_;
  std::deque<std::string> texts_;
};

TEST_F(LogEvents, LinesCarryDateTimeMarkerAndText) {
  file_mode();
  ev(11, FLWMTR_START);
  // The blanks after the time are where a client line carries "(c)". Of the three blanks after the
  // dash, two are the indentation of task depth 1.
  EXPECT_EQ(file_lines(act_), Lines{"15/03/2024 10:20:30.456     -   Starts Task Prefix"});
}

TEST_F(LogEvents, AtTaskDepthZeroOnlyMessagesAndRequestsPass) {
  file_mode(0);
  // Code 1 goes without FLWMTR_START, because the start of a task load would raise the depth to 1
  // and let the codes after it through.
  for (int code : {1, 3, 11, 20, 22, 27, 31, 32, 33, 41, 51, 61, 96, 97, 98, 99, 100, 102, 103})
    ev_text(code, "t" + std::to_string(code), code == 1 ? 0 : FLWMTR_START);
  EXPECT_EQ(activity(), (Lines{"t51", ">>>>  USER Message >>>> t96", ">>>>  ERROR >>>> t97", ">>>> t98",
                               ">>>>  DEBUG >>>> t99", ">>>>  INFORMATION >>>> t100", ""}));
}

// A repeated 27 is swallowed until another shown event breaks the run: here 28 does, so five
// events give three lines.
TEST_F(LogEvents, LoadRecordsIsShownOncePerRun) {
  file_mode();
  ev(27);
  ev(27);
  ev(28, FLWMTR_START);
  ev(27);
  ev(27);
  EXPECT_EQ(activity(), (Lines{"  Load records", "  Starts Update", "  Load records"}));
}

// The indentation is two blanks for each level of depth plus nesting. A stage's start is written
// before nesting rises and its end after nesting falls, so the pair lines up. A load raises the
// depth before its line is written, and a close lowers it afterwards, which puts both at depth 1.
TEST_F(LogEvents, TaskDepthAndNestingIndentLines) {
  file_mode(0);
  ev(1, FLWMTR_START);    // depth 1
  ev(11, FLWMTR_START);   // nesting 1
  ev(15, FLWMTR_START);   // nesting 2
  ev(15, FLWMTR_END);     // back to 1: indented like its start
  ev(11, FLWMTR_END);
  ev(1, FLWMTR_END);      // the end form does not count
  ev(2, FLWMTR_START);    // nor does the start of a close
  EXPECT_EQ(ctx_.monitor().task_depth, 1);
  ev(2, FLWMTR_END);      // depth 0
  EXPECT_EQ(ctx_.monitor().task_depth, 0);
  ev(2, FLWMTR_END);      // not shown at depth 0, never below 0
  EXPECT_EQ(ctx_.monitor().task_depth, 0);
  EXPECT_EQ(activity(), (Lines{"  >>Starts load ?? Task - '' in ?? mode", "  Starts Task Prefix",
                               "    Starts Record Prefix", "    Ends Record Prefix", "  Ends Task Prefix",
                               "  Ends Load Task", "  Starts Closing ?? Task - ''", "  <<Ends Close Task"}));
}

TEST_F(LogEvents, FilteredOutEventsDoNotCountAsShown) {
  file_mode();
  flwmtr_state().local_flags[FLWMTR_FLAG_VIEW] = 0;
  ev(27);
  flwmtr_state().local_flags[FLWMTR_FLAG_VIEW] = 1;
  // Shown, because the hidden 27 before it did not count as the first of a run.
  ev(27);
  EXPECT_EQ(activity(), Lines{"  Load records"});
}

TEST_F(LogEvents, FlowOperationOfKindZeroIsNeverShownNorChecked) {
  ctx_.monitor2file("");  // window mode
  ctx_.monitor().start(0);
  FAKE_MONITOR::all_flags();
  ctx_.monitor().task_depth = 1;
  // The first field is the kind, the third the number that reaches operation_checks. So 11 must
  // not turn up there, while 12 does.
  FLWMTR_FLOW_OP none{0, 'S', 11, "x", 1, ""};
  FLWMTR_FLOW_OP update{3, 'S', 12, "x", 1, ""};
  ev(41, FLWMTR_START, &none);
  ev(41, FLWMTR_START, &update);
  EXPECT_EQ(fake_.operation_checks, std::vector<int>{12});
  ASSERT_EQ(fake_.window_lines.size(), 1u);
  EXPECT_EQ(body(fake_.window_lines[0]), "     Flow -   'x'   ");
  // Hidden by its flag, the operation is still checked against breakpoints.
  flwmtr_state().local_flags[FLWMTR_FLAG_OPERATIONS] = 0;
  ev(41, FLWMTR_START, &update);
  EXPECT_EQ(fake_.operation_checks, (std::vector<int>{12, 12}));
  EXPECT_EQ(fake_.window_lines.size(), 1u);
}

// With the monitor off an error or information text is still logged: into
// the error log when GeneralErrorLog was set at start-up, into the activity
// file when Monitor2File was; with Monitor2File absent it is dropped.
TEST_F(LogEvents, ErrorsWithTheMonitorOff) {
  // Two activity lines are the error and the information text. The error log takes just the error,
  // so its count is at most 1, and the plain 98 reaches neither file.
  const struct {
    const char* monitor2file;  // null: absent; "A": the activity file
    const char* error_log;     // null: absent; "E": the error file
    size_t activity_lines;
    size_t error_lines;
  } cases[] = {
      {nullptr, "E", 0, 0}, {"", nullptr, 0, 0}, {"", "E", 0, 1},
      {"A", nullptr, 2, 0}, {"A", "E", 2, 1},    {nullptr, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.monitor2file ? c.monitor2file : "null") + "/" + (c.error_log ? c.error_log : "null"));
    // Lines left from the row before would be counted again, so both files go first.
    fs::remove(act_);
    fs::remove(err_);
    ctx_.monitor2file(!c.monitor2file ? nullptr : *c.monitor2file ? act_.c_str() : "");
    ctx_.error_log(c.error_log ? err_.c_str() : nullptr);
    // Has to follow the two settings above, as it takes up the log names from them.
    flwmtr_log_names_init();
    ev_text(97, "disk gone");
    ev_text(100, "noted");
    ev_text(98, "plain");  // a plain message needs the monitor on
    EXPECT_EQ(file_lines(act_).size(), c.activity_lines);
    ASSERT_EQ(errors().size(), c.error_lines);
    if (c.error_lines) {
      EXPECT_EQ(body(errors()[0]), ">>>>  ERROR >>>> disk gone");
    }
    if (c.activity_lines) {
      EXPECT_EQ(activity(), (Lines{">>>>  ERROR >>>> disk gone", ">>>>  INFORMATION >>>> noted"}));
    }
    EXPECT_FALSE(flwmtr_on());
    EXPECT_EQ(ctx_.monitor().file_override, 0);
    // An absent name and an empty one both mean window mode, though the table shows that they
    // treat a forced error differently.
    EXPECT_EQ(ctx_.monitor().window_mode(), !c.monitor2file || !*c.monitor2file);
  }
}

// The forced start counts no user beyond its own event: a real start later
// opens the window as a first start does.
TEST_F(LogEvents, ForcedErrorLeavesTheMonitorOff) {
  ctx_.monitor2file("");
  ev_text(97, "x");
  EXPECT_EQ(fake_.window_starts, 0);
  ctx_.monitor().start(0);
  // Had the forced start left a count behind, this would be a second start and open no window.
  EXPECT_EQ(fake_.window_starts, 1);
  EXPECT_TRUE(flwmtr_on());
}

// An error logged while another is formatted (here from inside the beep)
// is written too, and the outer one still ends its forced start.
TEST_F(LogEvents, AnErrorInsideAnErrorEndsBothForcedStarts) {
  ctx_.monitor2file(act_.c_str());
  flwmtr_log_names_init();
  bool inside = false;
  fake_.on_beep = [&] {
    // The inner error beeps as well; without this guard the callback would log errors without end.
    if (inside) return;
    inside = true;
    ev_text(97, "inner");
  };
  ev_text(97, "outer");
  // The inner line comes first because it is written while the outer one is still being formatted.
  EXPECT_EQ(activity(), (Lines{">>>>  ERROR >>>> inner", ">>>>  ERROR >>>> outer"}));
  EXPECT_EQ(flwmtr_state().forced_once, 0);
  ctx_.monitor2file("");
  ctx_.monitor().start(0);  // a first start again: the window opens
  EXPECT_EQ(fake_.window_starts, 1);
}

TEST_F(LogEvents, ErrorsAreLoggedWhateverTheBackgroundFlag) {
  file_mode();
  flwmtr_state().local_flags[FLWMTR_FLAG_BACKGROUND] = 0;
  ev_text(97, "e");
  ev_text(98, "m");
  ev_text(100, "i");
  // Code 98 obeys the background flag, so "m" is missing, while 97 and 100 pass without it.
  EXPECT_EQ(activity(), (Lines{"  >>>>  ERROR >>>> e", "  >>>>  INFORMATION >>>> i"}));
}

TEST_F(LogEvents, InformationIsNotWrittenToTheDefaultActivityLog) {
  for (const char* name : {"/qnflwmtr.log", "/other.log"}) {
    // The name has to change before file_mode(), which hands act_ to the monitor.
    act_ = dir_ + name;
    file_mode();
    ev_text(100, "info");
    ev_text(98, "msg");
    const bool default_name = std::string(name) == "/qnflwmtr.log";
    EXPECT_EQ(activity(), default_name ? Lines{"  >>>> msg"} : (Lines{"  >>>>  INFORMATION >>>> info", "  >>>> msg"}))
        << name;
    // Switches off what file_mode() switched on, so the second name begins with a first start.
    ctx_.monitor().stop();
  }
}

TEST_F(LogEvents, ErrorLogLinesStartTheirTextRightAfterTheHead) {
  file_mode(2);
  ev(11, FLWMTR_START);
  ev(15, FLWMTR_START);
  ev_text(97, "bad");
  ev_text(98, "not an error");
  // Depth 2 and nesting 2 make four levels, so eight blanks. The error log line below has none of
  // them.
  EXPECT_EQ(activity().back(), "        >>>> not an error");
  EXPECT_EQ(activity()[2], "        >>>>  ERROR >>>> bad");
  EXPECT_EQ(errors(), Lines{"15/03/2024 10:20:30.456     - >>>>  ERROR >>>> bad"});
}

TEST_F(LogEvents, ClientEventsNeedLogBrowserAndCarryTheirOwnTime) {
  file_mode();
  FLWMTR_CLIENT_EVENT first{"clicked", "11:12:13.014"};
  flwmtr_state().local_flags[FLWMTR_FLAG_LOG_BROWSER] = 0;
  ev(20, FLWMTR_START | FLWMTR_CLIENT, &first);
  EXPECT_TRUE(file_lines(act_).empty());
  flwmtr_state().local_flags[FLWMTR_FLAG_LOG_BROWSER] = 1;
  ev(20, FLWMTR_START | FLWMTR_CLIENT, &first);  // no date recorded yet
  ev_text(98, "server");
  FLWMTR_CLIENT_EVENT second{"typed", "23:59:58.999"};
  ev(-1, FLWMTR_CLIENT, &second);
  // A client line keeps its own time but borrows the date of the last server line: the first has
  // none to borrow and shows zeros, the second gets 15/03/2024.
  EXPECT_EQ(file_lines(act_), (Lines{"00/00/0000 11:12:13.014(c)  -   clicked",
                                     "15/03/2024 10:20:30.456     -   >>>> server",
                                     "15/03/2024 23:59:58.999(c)  -   typed"}));
  EXPECT_EQ(ctx_.monitor().nesting, 0);  // client lines change no nesting
}

TEST_F(LogEvents, BackgroundContextsGetAHeaderBeforeTheirFirstLine) {
  env_globals().background_mode = 1;
  // The context is made anew with id 5 before file_mode(), so depth, settings and start apply to
  // the new one.
  ctx_.remake(5);
  file_mode();
  ev_text(98, "one");
  ev_text(98, "two");
  // Writes no line itself; it makes the next line bring the header again.
  ev(FLWMTR_RESET_HEADER);
  ev_text(98, "three");
  EXPECT_EQ(file_lines(act_), (Lines{"   ********************* Context 5 *********************",
                                     "15/03/2024 10:20:30.456     -   >>>> one",
                                     "15/03/2024 10:20:30.456     -   >>>> two",
                                     "   ********************* Context 5 *********************",
                                     "15/03/2024 10:20:30.456     -   >>>> three"}));
  // Two headers go with two registrations of context 5: "two" follows "one" without either.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"register 0", "register 5", "register 5"}));
}

TEST_F(LogEvents, ContextWhoseIdTheTableAssignedGetsNoHeader) {
  env_globals().background_mode = 1;
  // Id 0 lets the table choose an id, which the assertion below confirms. The test reads it back
  // because it isn't known beforehand.
  ctx_.remake(0);
  ASSERT_TRUE(ctx_.gctx()->generated_id());
  const std::string id = FAKE_MONITOR::num(ctx_.gctx()->context_id());
  file_mode();
  fake_.terminated.insert(-1.0);
  ev_text(98, "one");
  ev_text(98, "two");
  EXPECT_EQ(activity(), (Lines{"  >>>> one", "  >>>> two"}));
  // Without a header, each of the two lines registers the context again.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"register 0", "register " + id, "register " + id}));
}

TEST_F(LogEvents, ForcedLinesInBackgroundModeNameTheirContext) {
  env_globals().background_mode = 1;
  ctx_.remake(42);
  ctx_.monitor2file(act_.c_str());
  flwmtr_log_names_init();
  ev_text(97, "oops");
  // The monitor is off, so no header names the context; the line itself starts with the padded id
  // instead.
  EXPECT_EQ(file_lines(act_), Lines{"42             :15/03/2024 10:20:30.456     - >>>>  ERROR >>>> oops"});
}

// The status is taken from the wording of the message: "Started Request" gives r and "Completed
// Request" gives p, both for context 9. A release gives t for the id inside the text, 12345, and
// not for the logging context.
TEST_F(LogEvents, RequestLinesChangeTheContextStatus) {
  env_globals().background_mode = 1;
  ctx_.remake(9);
  file_mode();
  ev_text(98, "Started Request 1");
  ev_text(98, "Completed Request 1");
  ev_text(98, "Context released : 12345 by timeout");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"register 0", "register 9", "status 9 r", "status 9 p",
                                                   "status 12345 t"}));
}

TEST_F(LogEvents, RemotePassSendsLinesAndNotToTheActivityFile) {
  file_mode();
  ctx_.remote_setting(1);
  REMOTE_WATCH remote;
  ASSERT_TRUE(remote.ready());
  FAKE_MONITOR::all_flags(true);
  ev(11, FLWMTR_START);
  EXPECT_EQ(ctx_.monitor().nesting, 2);  // formatted by both passes
  EXPECT_EQ(activity(), Lines{"  Starts Task Prefix"});
  const Lines sent = remote.lines();
  ASSERT_EQ(sent.size(), 1u);
  // The local pass wrote its line at nesting 0 and raised nesting to 1, so the remote pass,
  // running second, indents by 2 * (1 + 1) = four blanks.
  EXPECT_EQ(body(sent[0]), "    Starts Task Prefix");
}

// Each message from "a" to "e" meets one closed gate, and that gate is opened again before the
// next is tried. A message that slips through therefore points to the gate that failed.
TEST_F(LogEvents, RemotePassNeedsSettingListsAndFlags) {
  file_mode();
  ctx_.remote_setting(1);
  REMOTE_WATCH remote;
  ASSERT_TRUE(remote.ready());
  FAKE_MONITOR::all_flags(true);
  ctx_.remote_setting(0);
  ev_text(98, "a");  // RemoteFlowMonitor off
  ctx_.remote_setting(1);
  flwmtr_remote_lists_set("STOCK", "");  // no start application: only "*" passes
  ev_text(98, "b");
  flwmtr_remote_lists_set("*", "ANNA");  // the context has no user
  ev_text(98, "c");
  flwmtr_remote_lists_set("*", "");
  // The mask holds one bit per flag, 1 << flag. Clearing the background bit stops code 98.
  flwmtr_remote_flags_set(0x1FFF & ~(1 << FLWMTR_FLAG_BACKGROUND));
  ev_text(98, "d");
  flwmtr_remote_pause(1);
  // The full mask is back before "e" is sent, so the pause alone holds it up.
  flwmtr_remote_flags_set(0x1FFF);
  ev_text(98, "e");
  flwmtr_remote_pause(0);
  ev_text(98, "f");
  ctx_.monitor().task_depth = 0;
  ev(102, 0, nullptr);  // not sent outside tasks
  const Lines sent = remote.lines();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body(sent[0]), "  >>>> f");
}

TEST_F(LogEvents, RemotePassRunsWithTheLocalMonitorOff) {
  ctx_.monitor2file("");
  ctx_.remote_setting(1);
  REMOTE_WATCH remote;
  ASSERT_TRUE(remote.ready());
  FAKE_MONITOR::all_flags(true);
  // Set by hand, since no start() has counted the running tasks here.
  ctx_.monitor().task_depth = 1;
  ev(13, FLWMTR_START);
  ev(1, FLWMTR_START);
  // The load raised the depth from 1 to 2, although just the remote pass had a use for the event.
  EXPECT_EQ(ctx_.monitor().task_depth, 2);
  const Lines sent = remote.lines();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body(sent[0]), "  Starts Break Prefix");
  EXPECT_TRUE(fake_.window_lines.empty());
}

TEST_F(LogEvents, WindowModeShowsLinesUnlessPaused) {
  // Written before start(0), which reads placement and flags from it.
  write_settings("[QUARN_FLWMTR]\nLeft = 12\n[DefaultFlowMonitorApp]\nFlowMSG = N\n");
  ctx_.monitor2file("");
  ctx_.monitor().start(0);
  EXPECT_EQ(flwmtr_placement().left, 12);  // the start read the settings file
  EXPECT_EQ(flwmtr_state().local_flags[FLWMTR_FLAG_FLOW], 0);
  // Must follow the start, which has just switched the flow flag off from the file.
  FAKE_MONITOR::all_flags();
  ctx_.monitor().task_depth = 1;
  EXPECT_EQ(fake_.window_starts, 1);
  ev(22, FLWMTR_START);
  flwmtr_state().paused = 1;
  // Lost and not held back: after the pause ends, the window has just the lines of 22 and 24.
  ev(23, FLWMTR_START);
  flwmtr_state().paused = 0;
  FLWMTR_CLIENT_EVENT client{"tap", "01:02:03.004"};
  ev(24, FLWMTR_START | FLWMTR_CLIENT, &client);
  ASSERT_EQ(fake_.window_lines.size(), 2u);
  EXPECT_EQ(body(fake_.window_lines[0]), "  Sort Initiated");
  EXPECT_EQ(body(fake_.window_lines[1]), "  tap");
  // The value beside each window line is 0 for the server's line and 1 for the client's.
  EXPECT_EQ(fake_.window_data, (std::vector<int>{0, 1}));
}

TEST_F(LogEvents, WindowThreadWritesForcedErrorsToTheFiles) {
  ctx_.monitor2file("");
  ctx_.error_log(err_.c_str());
  flwmtr_log_names_init();
  ctx_.monitor().start(0);
  FAKE_MONITOR::all_flags();
  ev_text(97, "shown and kept");
  ASSERT_EQ(fake_.window_lines.size(), 1u);
  // In window mode the error reaches both places: the window as a shown line and the error log as
  // a forced one.
  EXPECT_EQ(errors(), Lines{"15/03/2024 10:20:30.456     - >>>>  ERROR >>>> shown and kept"});
}

TEST_F(LogEvents, VariablesRefreshIsArmedFromCode11On) {
  file_mode();
  ev(4);
  ev(11, FLWMTR_START);
  ev_text(98, "m");
  // Code 4 lies below the limit and arms nothing; 11 and 98 arm once each.
  EXPECT_EQ(fake_.vars_arms, 2);
}

TEST_F(LogEvents, SecretsNeverReachALine) {
  file_mode();
  // The masked value ends at the ';', so Database stays readable. In the next text the quotes mark
  // the ends, which lets the value contain a blank.
  ev_text(98, "connect Server=db;Uid=sa;Pwd=s3cret;Database=x");
  ev_text(51, "bind LdapBindPassword = 'top secret' done");
  const Lines got = activity();
  EXPECT_EQ(got, (Lines{"  >>>> connect Server=db;Uid=sa;Pwd=***;Database=x",
                        "  bind LdapBindPassword = '***' done"}));
}

TEST_F(LogEvents, FlagTestByCode) {
  const struct {
    int code;
    int flag;  // the only flag that admits it, or -1 for always
  } cases[] = {
      {1, FLWMTR_FLAG_TASK},       {8, FLWMTR_FLAG_TASK},        {11, FLWMTR_FLAG_FLOW},   {21, FLWMTR_FLAG_FLOW},
      {22, FLWMTR_FLAG_VIEW},      {30, FLWMTR_FLAG_VIEW},       {31, FLWMTR_FLAG_RECOMPUTE},
      {33, FLWMTR_FLAG_TRIGGER},   {41, FLWMTR_FLAG_OPERATIONS}, {51, FLWMTR_FLAG_LOG},
      {61, FLWMTR_FLAG_TRANS_CACHE}, {97, FLWMTR_FLAG_BACKGROUND}, {98, FLWMTR_FLAG_BACKGROUND},
      {100, FLWMTR_FLAG_BACKGROUND}, {99, FLWMTR_FLAG_DEBUG},     {96, -1}, {102, -1}, {32, -1}, {9, -1},
      {40, -1}, {-1, -1},
  };
  for (int remote = 0; remote < 2; ++remote) {
    FLWMTR_SHARED_INT* flags = remote ? flwmtr_state().remote_flags : flwmtr_state().local_flags;
    for (const auto& c : cases) {
      for (int on = 0; on < FLWMTR_FLAG_COUNT; ++on) {
        // Exactly one flag is on, so a code that passes under a flag other than its own shows up
        // at once.
        for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flags[i] = i == on;
        const bool want = c.flag < 0 || c.flag == on;
        EXPECT_EQ(ctx_.monitor().flag_test(flwmtr_word(c.code, 0), remote), want ? 1 : 0)
            << c.code << " flag " << on << " remote " << remote;
      }
      for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flags[i] = 1;
      EXPECT_EQ(ctx_.monitor().flag_test(flwmtr_word(c.code, FLWMTR_CLIENT), remote), 1);
      // With the other flags still on, this one alone decides for client lines, even for codes
      // such as 96 that no flag gates otherwise.
      flags[FLWMTR_FLAG_LOG_BROWSER] = 0;
      EXPECT_EQ(ctx_.monitor().flag_test(flwmtr_word(c.code, FLWMTR_CLIENT), remote), 0);
    }
  }
}

TEST_F(LogEvents, HiddenBackgroundContextPassesEveryFlag) {
  env_globals().background_mode = 1;
  ctx_.visible = 0;
  // The flow flag is off, so the pass comes from being hidden in background mode; the visible
  // context below is refused.
  EXPECT_EQ(ctx_.monitor().flag_test(flwmtr_word(11, 0), 0), 1);
  ctx_.visible = 1;
  EXPECT_EQ(ctx_.monitor().flag_test(flwmtr_word(11, 0), 0), 0);
}

TEST_F(LogEvents, StartsAndStopsAreCounted) {
  ctx_.monitor2file("");
  // Three tasks run on the context's tree when the monitor starts.
  ctx_.task_named("Main", 'B', 'M');
  ctx_.task_named("Orders", 'B', 'M');
  ctx_.task_named("Lines", 'B', 'M');
  ctx_.monitor().start(0);
  ctx_.monitor().start(0);
  // The first start takes the depth from the three tasks on the tree, and the second does not add
  // them again.
  EXPECT_EQ(ctx_.monitor().task_depth, 3);
  EXPECT_EQ(fake_.window_starts, 1);
  // Set by hand so that the reset at the last stop can be seen.
  ctx_.monitor().nesting = 4;
  ctx_.monitor().stop();
  // Two starts need two stops: the first stop leaves monitor and window running.
  EXPECT_TRUE(flwmtr_on());
  EXPECT_EQ(fake_.window_stops, 0);
  ctx_.monitor().stop();
  EXPECT_FALSE(flwmtr_on());
  EXPECT_EQ(fake_.window_stops, 1);
  // The last stop in window mode saved the flags as they were then.
  EXPECT_EQ(settings_value("DefaultFlowMonitorApp", "FlowMSG"), "Y");
  EXPECT_EQ(ctx_.monitor().nesting, 0);
  EXPECT_EQ(ctx_.monitor().task_depth, 0);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"clear"});
  // A stop too many must not drive the count below zero or close the window again.
  ctx_.monitor().stop();  // nothing left to stop
  EXPECT_EQ(fake_.window_stops, 1);
}

TEST_F(LogEvents, FileModeStartOpensNoWindowAndStopSavesNothing) {
  const std::string settings = "[QUARN_FLWMTR]\nTop = 7\n";
  write_settings(settings);
  file_mode();
  EXPECT_EQ(fake_.window_starts, 0);
  EXPECT_EQ(flwmtr_placement().top, 7);
  // Changed in memory, so that a save at stop() would show up as a different file.
  flwmtr_placement().top = 9;
  ctx_.monitor().stop();
  EXPECT_EQ(read_settings(), settings);  // the file as it was
}

TEST_F(LogEvents, QuietStartReadsNoSettings) {
  write_settings("[QUARN_FLWMTR]\nRight = 500\n");
  // The placement is shared and may hold values from an earlier start, so it goes back to its
  // defaults before the comparison.
  flwmtr_placement() = FLWMTR_PLACEMENT{};
  ctx_.monitor2file("");
  ctx_.monitor().start(1);
  EXPECT_EQ(flwmtr_placement().right, FLWMTR_PLACEMENT{}.right);
  EXPECT_EQ(fake_.window_starts, 0);
}

TEST_F(LogEvents, EachContextLogsOnItsOwnObject) {
  LOG_CTX other(3);
  other.monitor2file(act_.c_str());
  // Switches on the shared monitor and flags, so the other context can log too, although start was
  // not called on it.
  file_mode();
  other.monitor().task_depth = 2;
  flwmtr_event(&other.monitor(), flwmtr_word(11, FLWMTR_START), nullptr);
  flwmtr_event(nullptr, flwmtr_word(12, FLWMTR_START), nullptr);  // the calling thread's context
  EXPECT_EQ(other.monitor().nesting, 1);
  EXPECT_EQ(ctx_.monitor().nesting, 1);
  // Depth 2 on the other context gives four blanks, depth 1 on ctx_ gives two. The null monitor
  // was resolved to ctx_, not to the context made last.
  EXPECT_EQ(activity(), (Lines{"    Starts Task Prefix", "  Starts Task  Suffix"}));
}

}  // namespace
