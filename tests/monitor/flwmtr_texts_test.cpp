// The event table, walked once over every code: its filter flag, its data,
// the text of its start and end forms with and without a constant file, and
// the change of the event nesting; the text operations around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/local_lib.h"
#include "monitor/flwmtr.h"
#include "monitor/flwmtr_texts.h"
#include "support/const_texts_file.h"
#include "support/fake_monitor.h"
#include "remote_watch.h"

namespace {

// Short names that keep the rows of kExpected on one line. ALWAYS is also the flag expected of a
// code that has no row there and lies in none of the task, flow and view ranges.
constexpr int ALWAYS = FLWMTR_FLAG_ALWAYS;
constexpr auto NONE = FLWMTR_DATA_NONE;
constexpr auto TEXT = FLWMTR_DATA_TEXT;

// What each code shows with the data of the walk: the text "X", the task
// "Orders" (kind 'O', mode 'M'), transaction {1, 3} and a flow operation of
// kind 1 with the text "A", direction 'N', executed. nest: the start opens
// a stage and the end closes it.
struct EXPECTED {
  // The lookup key: expected_of compares it by value, so the rows may have gaps, such as the one
  // between 33 and 41.
  int code;
  int flag;
  FLWMTR_DATA_KIND data;
  int nest;
  // 0 when no number is expected to replace the start text as a whole. The constant-file test puts
  // "T:" before the expected text only where this is not 0, and treats codes 26 and 41 separately.
  int start_number;
  const char* start;
  int end_number;
  const char* end;
};

const EXPECTED kExpected[] = {
    {1, FLWMTR_FLAG_TASK, NONE, 0, 2667, ">>Starts load ?? Task - 'Orders' in ?? mode", 2668, "Ends Load Task"},
    {2, FLWMTR_FLAG_TASK, NONE, 0, 2669, "Starts Closing ?? Task - 'Orders'", 2670, "<<Ends Close Task"},
    {3, FLWMTR_FLAG_TASK, TEXT, 0, 2671, "Open DB Table - 'X'", 2671, "Open DB Table - 'X'"},
    {4, FLWMTR_FLAG_TASK, NONE, 0, 2672, "Close DB", 2672, "Close DB"},
    {5, FLWMTR_FLAG_TASK, TEXT, 0, 2673, "Starts Open IO File - 'X'", 2674, "Ends Open IO File"},
    {6, FLWMTR_FLAG_TASK, TEXT, 0, 2675, "Starts Close IO File - 'X'", 2676, "Ends Close IO File"},
    {7, FLWMTR_FLAG_TASK, NONE, 0, 0, "", 0, ""},
    {8, FLWMTR_FLAG_TASK, NONE, 0, 0, "", 0, ""},
    {9, ALWAYS, NONE, 0, 0, "", 0, ""},
    {10, ALWAYS, NONE, 0, 0, "", 0, ""},
    {11, FLWMTR_FLAG_FLOW, NONE, 1, 2681, "Starts Task Prefix", 2682, "Ends Task Prefix"},
    {12, FLWMTR_FLAG_FLOW, NONE, 1, 2683, "Starts Task  Suffix", 2684, "Ends Task Suffix"},
    {13, FLWMTR_FLAG_FLOW, NONE, 1, 2685, "Starts Break Prefix", 2686, "Ends Break Prefix"},
    {14, FLWMTR_FLAG_FLOW, NONE, 1, 2687, "Starts Break Suffix", 2688, "Ends Break Suffix"},
    {15, FLWMTR_FLAG_FLOW, NONE, 1, 2689, "Starts Record Prefix", 2690, "Ends Record Prefix"},
    {16, FLWMTR_FLAG_FLOW, NONE, 1, 2691, "Starts Record Suffix", 2692, "Ends Record Suffix"},
    {17, FLWMTR_FLAG_FLOW, NONE, 0, 0, "", 0, ""},
    {18, FLWMTR_FLAG_FLOW, TEXT, 1, 2693, "Starts Control Prefix - X ", 2694, "Ends Control Prefix - X "},
    {19, FLWMTR_FLAG_FLOW, TEXT, 1, 2695, "Starts Control Suffix - X ", 2696, "Ends Control Suffix - X "},
    {20, FLWMTR_FLAG_FLOW, TEXT, 1, 2677, ">>Starts (X) Event", 2679, "<<Ends Event"},
    {21, FLWMTR_FLAG_FLOW, TEXT, 0, 0, "Starts Control Verification - X", 0, "Ends Control Verification - X"},
    {22, FLWMTR_FLAG_VIEW, NONE, 0, 2702, "Sort Initiated", 0, ""},
    {23, FLWMTR_FLAG_VIEW, NONE, 0, 2703, "Locate Initiated", 0, ""},
    {24, FLWMTR_FLAG_VIEW, NONE, 0, 2704, "Range Initiated", 0, ""},
    {25, FLWMTR_FLAG_VIEW, NONE, 0, 2705, "Key Change - Initiated", 0, ""},
    {26, FLWMTR_FLAG_VIEW, FLWMTR_DATA_TRANS, 0, 0, "Write Physical Transaction 3 ", 0, ""},
    {27, FLWMTR_FLAG_VIEW, NONE, 0, 2706, "Load records", 2706, "Load records"},
    {28, FLWMTR_FLAG_VIEW, NONE, 0, 2707, "Starts Update", 2708, "Ends Update"},
    {29, FLWMTR_FLAG_VIEW, NONE, 0, 2709, "Starts Delete", 2710, "Ends Delete"},
    {30, FLWMTR_FLAG_VIEW, NONE, 0, 2711, "Starts Insert", 2712, "Ends Insert"},
    {31, FLWMTR_FLAG_RECOMPUTE, TEXT, 0, 2701, "Recomputes - 'X'", 0, ""},
    {32, ALWAYS, TEXT, 0, 0, "Starts Control Change - X", 0, "Ends Control Change - X"},
    {33, FLWMTR_FLAG_TRIGGER, TEXT, 0, 2721, ">>>> X", 2721, ">>>> X"},
    {41, FLWMTR_FLAG_OPERATIONS, FLWMTR_DATA_FLOW_OP, 0, 0, "   Flow -   'A' (Step Forward)  ", 0, ""},
    {51, FLWMTR_FLAG_LOG, TEXT, 0, 0, "X", 0, "X"},
    {61, FLWMTR_FLAG_TRANS_CACHE, TEXT, 0, 0, "X", 0, "X"},
    {96, ALWAYS, TEXT, 0, 2722, ">>>>  USER Message >>>> X", 2722, ">>>>  USER Message >>>> X"},
    {97, FLWMTR_FLAG_BACKGROUND, TEXT, 0, 2724, ">>>>  ERROR >>>> X", 2724, ">>>>  ERROR >>>> X"},
    {98, FLWMTR_FLAG_BACKGROUND, TEXT, 0, 2721, ">>>> X", 2721, ">>>> X"},
    {99, FLWMTR_FLAG_DEBUG, TEXT, 0, 2723, ">>>>  DEBUG >>>> X", 2723, ">>>>  DEBUG >>>> X"},
    {100, FLWMTR_FLAG_BACKGROUND, TEXT, 0, 2725, ">>>>  INFORMATION >>>> X", 2725, ">>>>  INFORMATION >>>> X"},
    {101, ALWAYS, NONE, 0, 0, "", 0, ""},
    // Outside background mode a received request shows no text.
    {102, ALWAYS, FLWMTR_DATA_REQUEST, 0, 0, "", 0, ""},
    {103, ALWAYS, TEXT, 1, 2779, ">>Starts Variables from Task - X", 2780, "<<Ends Variables from Task - X"},
};

// A null result is a valid answer, not a failure: the walk then expects two empty texts and an
// unchanged nesting.
const EXPECTED* expected_of(int code) {
  for (const EXPECTED& e : kExpected)
    if (e.code == code) return &e;
  return nullptr;
}

// Gives each test a fresh context, fake monitor and constant file. Most tests go through text_of,
// which resets nesting and text; those that need another start value or their own buffer call
// event_text directly.
class EventTexts : public ::testing::Test {
 protected:
  EventTexts() : fake_(&ctx_) {
    ctx_.task_named("Orders", 'O', 'M');
    std::strcpy(text_, "X");
  }

  // The data of the walk for a code.
  void* data_for(int code) {
    // event_text receives an untyped pointer and must read it by the code's data kind, so a new
    // code with structured data needs its own case here. The codes that take no data get the text
    // as well, which they are expected to leave out of their line.
    switch (code) {
      case 26: return &trans_;
      case 41: return &op_;
      case 102: return &request_;
      default: return text_;
    }
  }

  // The text of one form and the nesting it leaves, from nesting 1.
  std::string text_of(int code, int flags, int* nesting_after) {
    // Starting from 1 makes both directions visible: a bracketed start leaves 2 and a bracketed
    // end leaves 0. From 0 an end could not be told from no change, because the nesting does not
    // go below zero.
    ctx_.monitor().nesting = 1;
    // The monitor may rewrite the caller's buffer, as it does for code 51, so the text is set
    // again before each call. A test that puts something else into text_ must therefore not go
    // through text_of.
    std::strcpy(text_, "X");
    std::string out;
    plat::LOCAL_TIME stamp{};
    ctx_.monitor().event_text(code, flags, data_for(code), 1, out, stamp);
    *nesting_after = ctx_.monitor().nesting;
    return out;
  }

  // Loads a constant file of the texts set in consts, named by the
  // context's constant-file setting.
  bool consts_load() { return consts.load(ctx_.env()); }

  // Must stay declared ahead of fake_, which takes its address on construction: members are built
  // in declaration order and destroyed in reverse.
  LOG_CTX ctx_;
  FAKE_MONITOR fake_;
  CONST_TEXTS_FILE consts;
  char text_[8];
  FLWMTR_TRANS trans_{1, 3};
  // The closing "alt" appears in a flow line only when the operation's own text is empty or null,
  // so the walk, with "A" as the text, never shows it.
  FLWMTR_FLOW_OP op_{1, 'N', 7, "A", 1, "alt"};
  FLWMTR_REQUEST_REC request_{{'b', 'o', 'b'}, "host"};
};

// Every code 0-110: flag, data kind, both texts, nesting.
TEST_F(EventTexts, EveryCodeHasItsFlagDataTextsAndNesting) {
  // The range runs past the last row, 103, so that the codes without one are checked as well.
  for (int code = 0; code <= 110; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    const EXPECTED* want = expected_of(code);
    const FLWMTR_EVENT_TEXT* row = flwmtr_event_text(code);
    // Both forms have to be empty. Code 22 has a start text and no end text, so it still needs a
    // row.
    const bool textless = !want || (!*want->start && !*want->end);
    if (!want) {
      // Codes without a row still have a flag, chosen by range. As the table stands they are 0, 34
      // to 40, 42 to 50, 52 to 60, 62 to 95 and 104 to 110, which all come out as ALWAYS.
      EXPECT_EQ(flwmtr_code_flag(code), (code >= 1 && code <= 8)     ? FLWMTR_FLAG_TASK
                                        : (code >= 11 && code <= 21) ? FLWMTR_FLAG_FLOW
                                        : (code >= 22 && code <= 30) ? FLWMTR_FLAG_VIEW
                                                                     : ALWAYS);
    } else {
      EXPECT_EQ(flwmtr_code_flag(code), want->flag);
    }
    // Code 102 shows nothing here, yet it has a row, because its text appears in background mode.
    if (textless && code != 102) {
      EXPECT_EQ(row, nullptr);
    } else {
      // Fatal on failure, since the next checks read through the pointer.
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->data, want->data);
      EXPECT_EQ(row->bracketed, want->nest);
    }
    int after = 0;
    EXPECT_EQ(text_of(code, FLWMTR_START, &after), want ? want->start : "");
    EXPECT_EQ(after, want && want->nest ? 2 : 1);
    EXPECT_EQ(text_of(code, FLWMTR_END, &after), want ? want->end : "");
    EXPECT_EQ(after, want && want->nest ? 0 : 1);
  }
}

// With a constant file open, each numbered text replaces its built-in one.
TEST_F(EventTexts, ConstantFileTextsReplaceTheBuiltInOnes) {
  int count = 0;
  // The file texts are made from the monitor's own formats, so their conversions match the
  // built-in ones and none is turned down as a mismatch. "T:" in front is then the only difference
  // to look for.
  const FLWMTR_EVENT_TEXT* rows = flwmtr_event_texts(&count);
  for (int i = 0; i < count; ++i) {
    // 0 means the form has no number to set. Where both forms share a number, as code 3 does with
    // 2671, the second call sets that number again.
    if (rows[i].start_number) consts.set(rows[i].start_number, "T:" + std::string(rows[i].start_text));
    if (rows[i].end_number) consts.set(rows[i].end_number, "T:" + std::string(rows[i].end_text));
  }
  // Parts put into a line rather than whole lines: the name of transaction kind 1, the text of
  // direction 'N' and the name of operation 1, whose trailing blanks are expected to be dropped.
  consts.set(2713, "Physical").set(2743, "Forward").set(633, "Query   ");
  ASSERT_TRUE(consts_load()) << consts.error;
  for (const EXPECTED& e : kExpected) {
    SCOPED_TRACE("code " + std::to_string(e.code));
    int after = 0;
    std::string start = e.start_number ? "T:" + std::string(e.start) : e.start;
    std::string end = e.end_number ? "T:" + std::string(e.end) : e.end;
    // The file's name replaces all of "Write Physical Transaction"; the transaction's number 3 and
    // a blank follow it.
    if (e.code == 26) start = "Physical 3 ";
    // The "T:" shows that the flow line's format is read from the file too, although kExpected has
    // 0 for it. "Query" fills the place between "- " and the two blanks, which is empty in the
    // built-in line.
    if (e.code == 41) start = "T:   Flow - Query  'A' Forward  ";
    EXPECT_EQ(text_of(e.code, FLWMTR_START, &after), start);
    EXPECT_EQ(text_of(e.code, FLWMTR_END, &after), end);
  }
}

// A loaded file that lacks every numbered text of the events (it holds only
// a text past them) leaves each line as the built-in texts write it, the
// event's own text with it.
TEST_F(EventTexts, AFileLackingTheEventTextsLeavesTheBuiltInOnes) {
  // 2800 is above the highest number in kExpected, 2780, so the lookups fall inside the file's
  // range and find no text there. A number beyond the range is a separate case, tested further
  // down.
  consts.set(2800, "after");
  ASSERT_TRUE(consts_load()) << consts.error;
  for (const EXPECTED& e : kExpected) {
    SCOPED_TRACE("code " + std::to_string(e.code));
    int after = 0;
    // The flow line's operation name is the file's alone: empty here too.
    EXPECT_EQ(text_of(e.code, FLWMTR_START, &after), e.start);
    EXPECT_EQ(text_of(e.code, FLWMTR_END, &after), e.end);
  }
}

TEST_F(EventTexts, ResidentTaskLoadUsesItsOwnText) {
  // The flag selects between two numbers, 2666 for a resident task and 2667 for others. It is read
  // at each event, so clearing it below changes the next line without another load.
  ctx_.task_def().rec->set_flags(TASK_FLAG_RESIDENT);
  int after = 0;
  EXPECT_EQ(text_of(1, FLWMTR_START, &after), ">>Starts load ?? Task - 'Orders' in ?? mode (Resident)");
  consts.set(2666, "R %s %s %s").set(2667, "N %s %s %s");
  ASSERT_TRUE(consts_load()) << consts.error;
  EXPECT_EQ(text_of(1, FLWMTR_START, &after), "R ?? Orders ??");
  ctx_.task_def().rec->set_flags(0);
  EXPECT_EQ(text_of(1, FLWMTR_START, &after), "N ?? Orders ??");
}

// A program with its current-task record names its application; the kind
// and mode come from choice lists 505 and 503.
TEST_F(EventTexts, TaskLinesNameKindModeAndApplication) {
  // The lists' items in the order of the kind and mode letters ("OBR",
  // "MCDE...").
  consts.set(505, "Online,Batch   ").set(503, "Modify,Create,Delete,Edit");
  consts.set(2667, ">>Starts load %s Task - '%s' in %s mode").set(2669, "Starts Closing %s Task - '%s'");
  ASSERT_TRUE(consts_load()) << consts.error;
  // 'B' is the second letter of "OBR" and picks the second item, "Batch", without its trailing
  // blanks; 'E' is the fourth of "MCDE" and picks "Edit".
  ctx_.task_named("Invoices", 'B', 'E');
  ctx_.task_def().program = 1;  // loaded as a program, with its runtime record
  ctx_.gctx()->apps.main_app_name = "Sales";  // application 0 is current
  int after = 0;
  EXPECT_EQ(text_of(1, FLWMTR_START, &after), ">>Starts load Batch Task - 'Invoices (Sales)' in Edit mode");
  EXPECT_STREQ(ctx_.monitor().work.c_str(), "Invoices (Sales)");
  // Without the runtime record the application's name is left out, even though the task is still
  // marked as a program.
  ctx_.task_rt_drop();
  EXPECT_EQ(text_of(2, FLWMTR_START, &after), "Starts Closing Batch Task - 'Invoices'");
}

TEST_F(EventTexts, TaskLoadLineTakesTheTaskLoadTime) {
  // year, month, day of week, day, hour, minute, second, milliseconds
  const uint16_t loaded[8] = {2023, 1, 1, 2, 3, 4, 5, 6};
  // The day of the week sits at index 2, so the day of the month is the 2 at index 3; mixing them
  // up would give day 1.
  std::copy(std::begin(loaded), std::end(loaded), ctx_.task_rt().start_time);
  std::string out;
  plat::LOCAL_TIME stamp{};
  ctx_.monitor().event_text(1, FLWMTR_START, nullptr, 1, out, stamp);
  EXPECT_EQ(stamp.year, 2023);
  EXPECT_EQ(stamp.month, 1);
  EXPECT_EQ(stamp.day, 2);
  EXPECT_EQ(stamp.hour, 3);
  EXPECT_EQ(stamp.second, 5);
  EXPECT_EQ(stamp.millisecond, 6);
  // The end form does not use the load time: the year moves from the task's 2023 to 2024.
  ctx_.monitor().event_text(1, FLWMTR_END, nullptr, 1, out, stamp);
  EXPECT_EQ(stamp.year, 2024);
}

TEST_F(EventTexts, PropagatedEventEndKeepsTheNesting) {
  int after = 0;
  // The propagated bit changes both the text and the effect: the nesting stays at 1, while the
  // plain end that follows takes it from 1 to 0.
  EXPECT_EQ(text_of(20, FLWMTR_END | FLWMTR_PROPAGATED, &after), "Event was propogated");
  EXPECT_EQ(after, 1);
  EXPECT_EQ(text_of(20, FLWMTR_END, &after), "<<Ends Event");
  EXPECT_EQ(after, 0);
}

TEST_F(EventTexts, EndAtNestingZeroStaysAtZero) {
  // These are the ten codes with nest set in kExpected; 17 and 21 lie in the same flow range but
  // open no stage. A newly bracketed code belongs in this list too.
  for (int code : {11, 12, 13, 14, 15, 16, 18, 19, 20, 103}) {
    ctx_.monitor().nesting = 0;
    std::string out;
    plat::LOCAL_TIME stamp{};
    ctx_.monitor().event_text(code, FLWMTR_END, text_, 1, out, stamp);
    EXPECT_EQ(ctx_.monitor().nesting, 0) << code;
  }
}

TEST_F(EventTexts, TransactionKinds) {
  // The numbers do not follow the kinds: 3 has 2716 and 4 has 2715. Kinds 0 and 8, just outside
  // the range, give an empty line and a null entry, which the last check counts as number 0.
  const struct {
    int kind;
    int number;
    const char* text;
  } cases[] = {
      {1, 2713, "Write Physical Transaction 3 "},        {2, 2714, "Write Deferred Transaction 3 "},
      {3, 2716, "Write Nested Transaction 3 "},          {4, 2715, "Write Deferred Transaction - Retry 3 "},
      {5, 2717, "Read Transaction 3 "},                  {6, 2718, "Commit Transaction 3 "},
      {7, 2719, "Abort Transaction 3 "},                 {0, 0, ""},
      {8, 0, ""},
  };
  for (const auto& c : cases) {
    trans_.kind = c.kind;
    int after = 0;
    EXPECT_EQ(text_of(26, FLWMTR_START, &after), c.text) << c.kind;
    const FLWMTR_NUMBERED_TEXT* t = flwmtr_trans_text(c.kind);
    EXPECT_EQ(t ? t->number : 0, c.number);
  }
}

TEST_F(EventTexts, FlowLineDirectionsExecutionAndAlternativeText) {
  // 'S' and the unknown 'Z' both leave the direction empty. The alternative text is shown without
  // the quotes that surround the operation's own, and "[Not Executed]" depends on the executed
  // field alone.
  const struct {
    int direction;
    int executed;
    const char* text;
    const char* line;
  } cases[] = {
      {'1', 1, "A", "   Flow -   'A' (Range From)  "},
      {'2', 1, "A", "   Flow -   'A' (Range To)  "},
      {'C', 1, "A", "   Flow -   'A' (Canceled)  "},
      {'F', 1, "A", "   Flow -   'A' (Fast Forward)  "},
      {'N', 1, "A", "   Flow -   'A' (Step Forward)  "},
      {'P', 1, "A", "   Flow -   'A' (Step Backward)  "},
      {'R', 1, "A", "   Flow -   'A' (Fast Backward)  "},
      {'S', 1, "A", "   Flow -   'A'   "},
      {'Z', 0, "A", "   Flow -   'A'   [Not Executed]"},
      {'S', 1, "", "   Flow -   alt    "},
      {'S', 0, nullptr, "   Flow -   alt    [Not Executed]"},
  };
  for (const auto& c : cases) {
    op_ = FLWMTR_FLOW_OP{3, c.direction, 0, c.text, c.executed, "alt"};
    int after = 0;
    EXPECT_EQ(text_of(41, FLWMTR_START, &after), c.line) << static_cast<char>(c.direction);
  }
}

TEST_F(EventTexts, OperationNamesComeFromTheConstantFileOnce) {
  // Has to run before a name is loaded: a name that has been read is kept, so the empty result can
  // be seen only while operation 1 has not been found.
  EXPECT_STREQ(flwmtr_op_name(1), "");  // no constant file: empty, read again later
  // Entry k - 1 is the constant-file number of operation k, so 633 belongs to operation 1 and 640
  // to operation 14.
  const int numbers[14] = {633, 630, 626, 625, 624, 623, 619, 617, 613, 610, 606, 603, 599, 640};
  for (int k = 1; k <= 14; ++k) consts.set(numbers[k - 1], "Op" + std::to_string(k) + "   ");
  // Replaces the "Op14" set by the loop, to test the cut: 24 characters are kept, ending in
  // "twent".
  consts.set(640, "A name longer than twenty-four characters");
  ASSERT_TRUE(consts_load()) << consts.error;
  for (int k = 1; k <= 13; ++k) EXPECT_EQ(flwmtr_op_name(k), "Op" + std::to_string(k)) << k;
  EXPECT_STREQ(flwmtr_op_name(14), "A name longer than twent");
  EXPECT_STREQ(flwmtr_op_name(0), "");
  EXPECT_STREQ(flwmtr_op_name(15), "");
  consts.set(633, "Changed");
  ASSERT_TRUE(consts_load()) << consts.error;
  EXPECT_STREQ(flwmtr_op_name(1), "Op1");  // kept for the life of the process
}

TEST_F(EventTexts, GatewayTextBecomesOneLineInTheCallersBuffer) {
  // Needs to be a writable array, because the breaks are replaced in place. Each character becomes
  // one blank, so "\r\n" turns into two and the length stays the same.
  char text[] = "line one\r\nline\ttwo";
  std::string out;
  plat::LOCAL_TIME stamp{};
  ctx_.monitor().event_text(51, 0, text, 1, out, stamp);
  EXPECT_EQ(out, "line one  line two");
  EXPECT_STREQ(text, "line one  line two");
}

TEST_F(EventTexts, LongTextsAreCutTo9999Characters) {
  std::string big(20000, 'y');
  std::string out;
  plat::LOCAL_TIME stamp{};
  // The limit covers the whole line: for code 96 the words ahead of the text count towards the
  // 9999, so less of the text itself is kept.
  for (int code : {51, 61, 96, 97, 98, 99, 100}) {
    ctx_.monitor().event_text(code, 0, big.data(), 1, out, stamp);
    EXPECT_EQ(out.size(), 9999u) << code;
  }
}

TEST_F(EventTexts, ErrorTextBeeps) {
  int after = 0;
  // The count covers both calls, so it would also be wrong if code 98 beeped along with 97.
  text_of(97, 0, &after);
  text_of(98, 0, &after);
  EXPECT_EQ(fake_.beeps, 1);
}

TEST_F(EventTexts, TableAndFileNamesAreTranslated) {
  // A reference to an unknown logical name stays as written.
  std::strcpy(text_, "%NOPE%");
  std::string out;
  plat::LOCAL_TIME stamp{};
  // Called directly because text_of would put "X" back into the buffer.
  ctx_.monitor().event_text(3, FLWMTR_START, text_, 1, out, stamp);
  EXPECT_EQ(out, "Open DB Table - '%NOPE%'");
}

TEST_F(EventTexts, ReceivedRequestInBackgroundMode) {
  env_globals().background_mode = 1;
  ctx_.remake(7);
  // The record as a caller lays it out: 30 bytes of user, then the host.
  char rec[64] = {};
  std::memcpy(rec, "bob                           ", 30);
  std::strcpy(rec + 30, "client.example.test.long");
  std::string out;
  plat::LOCAL_TIME stamp{};
  ctx_.monitor().event_text(102, 0, rec, 1, out, stamp);
  const std::string bob = "bob" + std::string(27, ' ');
  EXPECT_EQ(out, "Received request from User : " + bob + " on Host : client.example.");
  // The remote pass also sends the remote monitor the context's message.
  ctx_.remote_setting(1);
  REMOTE_WATCH remote;
  ASSERT_TRUE(remote.ready());
  // Null data is accepted: user and host come out empty in the line, and the fake records "update
  // 7 [] []".
  ctx_.monitor().event_text(102, 0, nullptr, 2, out, stamp);
  EXPECT_EQ(out, "Received request from User :  on Host : ");
  ASSERT_EQ(fake_.calls.size(), 2u);
  // The user keeps its full 30 characters, blanks included, while the host is cut to 15:
  // "client.example." out of "client.example.test.long".
  EXPECT_EQ(fake_.calls[0], "update 7 [" + bob + "] [client.example.]");
  EXPECT_EQ(fake_.calls[1], "update 7 [] []");
  const auto sent = remote.frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, REMOTE_MSG_CONTEXT);
  // The message type is compared on its own above, so the first eight characters of the built
  // frame are skipped and only the rest is compared.
  EXPECT_EQ(sent[0].second, remote_context_frame(7, "", "", ' ').substr(8));
}

// A number the loaded file gives no text keeps its built-in text (empty
// without one).
TEST_F(EventTexts, NumberedTextsAreCutAndTheBuiltInOnesFillTheFilesGaps) {
  EXPECT_STREQ(ctx_.monitor().text(2668, "Ends Load Task"), "Ends Load Task");
  // A missing built-in text gives an empty string, not null, so the result can be used as a string
  // directly.
  EXPECT_STREQ(ctx_.monitor().text(5, nullptr), "");
  consts.set(2669, "after").set(2670, "");  // the index reaches past 2668
  ASSERT_TRUE(consts_load()) << consts.error;
  EXPECT_STREQ(ctx_.monitor().text(2668, "Ends Load Task"), "Ends Load Task");  // the file has no such text
  EXPECT_STREQ(ctx_.monitor().text(2670, "<<Ends Close Task"), "<<Ends Close Task");  // nor an empty one
  EXPECT_STREQ(ctx_.monitor().text(2668, nullptr), "");
  EXPECT_STREQ(ctx_.monitor().text(9999, "Beyond the index"), "Beyond the index");
  // The file's text is returned as it stands, although it lacks the two conversions of the
  // built-in one; comparing formats is left to flwmtr_format_checked.
  EXPECT_STREQ(ctx_.monitor().text(2669, "Starts Closing %s Task - '%s'"), "after");
  // 100 characters go in and 79 come back.
  consts.set(2668, std::string(100, 'z'));
  ASSERT_TRUE(consts_load()) << consts.error;
  EXPECT_EQ(std::string(ctx_.monitor().text(2668, "Ends Load Task")), std::string(79, 'z'));
}

// A constant-file format that takes other arguments than the built-in one
// is not used: the built-in text is.
TEST_F(EventTexts, MismatchedConstantFileFormatsFallBack) {
  // The chosen text is formatted with the arguments meant for the built-in one, so a "%s" in place
  // of a number would read that number as a pointer. Width may differ ("%5d" for "%d") but
  // argument size may not ("%ld" for "%d"); "%%" takes no argument, and "%n" or a lone "%" is
  // refused.
  const struct {
    const char* candidate;
    const char* builtin;
    bool used;
  } cases[] = {
      {"Open %s", "Open DB Table - '%s'", true},
      {"Open %d", "Open DB Table - '%s'", false},
      {"Open %s %s", "Open DB Table - '%s'", false},
      {"Open %n", "Open DB Table - '%s'", false},
      {"100%% %s", "Open DB Table - '%s'", true},
      {"Open %", "Open DB Table - '%s'", false},
      {"%s %5d ", "%s %d ", true},
      {"%s %ld ", "%s %d ", false},
      {"ctx %12.0f", "Context %-.0f", true},
      {"ctx %s", "Context %-.0f", false},
      {"", "Open DB Table - '%s'", true},
      {"Plain", "Close DB", true},
      {"Plain %s", "Close DB", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flwmtr_format_checked(c.candidate, c.builtin), c.used ? c.candidate : c.builtin) << c.candidate;
}

TEST_F(EventTexts, ChoiceTexts) {
  EXPECT_STREQ(ctx_.monitor().task_kind_text('O'), "??");  // no constant file
  consts.set(505, "Online  ").set(503, "M=Modify");
  ASSERT_TRUE(consts_load()) << consts.error;
  EXPECT_STREQ(ctx_.monitor().task_kind_text('O'), "Online");
  EXPECT_STREQ(ctx_.monitor().task_kind_text('R'), "??");  // nothing found
  EXPECT_STREQ(ctx_.monitor().task_kind_text('Q'), "??");  // not a key letter
  EXPECT_STREQ(ctx_.monitor().task_kind_text(0), "??");
  EXPECT_STREQ(ctx_.monitor().task_mode_text('M'), "M=Modify");
  // The letter is global, so it is saved and put back for later tests. With 'J' the part up to and
  // including "=" is dropped from the item; with the previous letter the item is shown whole.
  const char previous = local_language_letter();
  local_language_letter_set('J');
  EXPECT_STREQ(ctx_.monitor().task_mode_text('M'), "Modify");
  local_language_letter_set(previous);
}

TEST(FlagIndex, DialogIdsMapToFlagIndexes) {
  // The ids are not in step with the indexes: 1418 takes index 9, between 1254 at 8 and 1255 at
  // 10. An unknown id gives 0, the same as 1246, so the result cannot tell the two apart.
  const struct {
    int id;
    int index;
  } cases[] = {
      {1246, 0}, {1247, 1}, {1248, 2}, {1249, 3},  {1250, 4},     {1251, 5}, {1252, 6}, {1253, 7},
      {1254, 8}, {1418, 9}, {1255, 10}, {999999, 10}, {1245, 0}, {1256, 0}, {1417, 0}, {0, 0}, {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(flwmtr_flag_index(c.id), c.index) << c.id;
  // The last two flags are reached by adding to the pseudo id's index: 10 + 1 is "BackgroundMSG"
  // and 10 + 2 is "Debug".
  EXPECT_STREQ(flwmtr_flag_key(flwmtr_flag_index(FLWMTR_PSEUDO_ID) + 1), "BackgroundMSG");
  EXPECT_STREQ(flwmtr_flag_key(flwmtr_flag_index(FLWMTR_PSEUDO_ID) + 2), "Debug");
  const char* keys[13] = {"BeginMSG", "EndMSG",        "TaskMSG",      "FlowMSG",       "ViewMSG",
                          "RecomputeMSG", "OperationsMSG", "LogBrowser", "LogMSG",     "TransCacheMSG",
                          "TriggerEvent", "BackgroundMSG", "Debug"};
  for (int i = 0; i < 13; ++i) EXPECT_STREQ(flwmtr_flag_key(i), keys[i]);
  // One past the last flag gives null, so a loop over the keys can stop there.
  EXPECT_EQ(flwmtr_flag_key(13), nullptr);
}

TEST(CrToBlank, ReplacesLineBreaksAndTabsOnly) {
  char text[] = "a\rb\nc\td e";
  // The same pointer comes back because the change is made in place, which lets the call be used
  // inside an expression; null is passed through.
  EXPECT_EQ(flwmtr_cr_to_blank(text), text);
  EXPECT_STREQ(text, "a b c d e");
  EXPECT_EQ(flwmtr_cr_to_blank(nullptr), nullptr);
}

}  // namespace
