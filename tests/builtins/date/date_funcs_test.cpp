// Date and time built-ins through the interpreter.
#include "base/value/dates.h"
#include "support/builtins_rig_fixture.h"

namespace {

// Loads the month and day names before each test, because CDOW, CMONTH, NDOW and NMONTH take their
// texts from them.
class Dates : public BuiltinsRigTest {
 protected:
  void SetUp() override {
    // Each name fills a cell of 10 characters, 12 * 10 = 120 for months and 7 * 10 = 70 for days.
    // A name with the wrong padding would shift all that follow it.
    date_names_set("January   February  March     April     May       June      July      August    "
                   "September October   November  December  ",
                   120,
                   "Sunday    Monday    Tuesday   Wednesday Thursday  Friday    Saturday  ", 70);
  }
};

enum : uint16_t { DSTR = 105, DVAL = 106, TSTR = 107, TVAL = 108, DAY = 109, MONTH = 110, YEAR = 111, DOW = 112,
                  CDOW = 113, CMONTH = 114, NDOW = 115, NMONTH = 116, SECOND = 117, MINUTE = 118, HOUR = 119,
                  DELAY = 120, ADDDATE = 156, ADDTIME = 157, BOM = 160, BOY = 161, EOM = 162, EOY = 163,
                  MTVAL = 450, MTSTR = 451 };

// Expected dates come from date_to_days, so the tests compare the built-ins with that function and
// not with a separate calendar.
int32_t ymd(int y, int m, int d) { return date_to_days(y, m, d, 0, false); }

TEST_F(Dates, AddDateByMonthsYearsAndDays) {
  // A day the target month lacks becomes its last day: January 31 plus one month is February 28.
  // Months carry over years both ways, so January 2009 less 25 months is December 2006. A result
  // before the first date becomes 0, the empty date.
  const struct {
    int32_t from;
    int y, m, n;
    int32_t want;
  } cases[] = {
      {ymd(2009, 1, 31), 0, 1, 0, ymd(2009, 2, 28)},   {ymd(2009, 1, 31), 0, 13, 0, ymd(2010, 2, 28)},
      {ymd(2009, 1, 31), 0, -1, 0, ymd(2008, 12, 31)}, {ymd(2008, 2, 29), 1, 0, 0, ymd(2009, 2, 28)},
      {ymd(2009, 3, 31), 0, -1, 0, ymd(2009, 2, 28)},  {ymd(2009, 1, 1), 0, 0, 40, ymd(2009, 2, 10)},
      {ymd(2009, 1, 15), 0, -25, 0, ymd(2006, 12, 15)}, {ymd(2009, 5, 5), 0, 0, -40000000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(integer(x_call(ADDDATE, {x_date(c.from), x_int(c.y), x_int(c.m), x_int(c.n)})), c.want)
        << c.from << " " << c.y << " " << c.m << " " << c.n;
}

// The empty date moved by whole amounts (years, months and days all
// non-zero) counts from the first day of the month it reaches; with any
// amount zero it stays empty.
TEST_F(Dates, AddDateOfTheEmptyDate) {
  // The day amount counts from the day before the month's first: 5 gives March 5, 40 from February
  // 2008 gives March 11, and -1 from March 2009 gives February 27. Month 0 of 2009 is December
  // 2008, so that row yields a date, while a zero year or zero days yields 0.
  const struct {
    int y, m, n;
    int32_t want;
  } cases[] = {
      {2009, 3, 5, ymd(2009, 3, 5)}, {2009, 3, 1, ymd(2009, 3, 1)}, {2008, 2, 40, ymd(2008, 3, 11)},
      {2009, 3, -1, ymd(2009, 2, 27)}, {2009, 3, 0, 0}, {0, 3, 5, 0}, {2009, 0, 5, ymd(2008, 12, 5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(integer(x_call(ADDDATE, {x_date(0), x_int(c.y), x_int(c.m), x_int(c.n)})), c.want)
        << c.y << " " << c.m << " " << c.n;
}

TEST_F(Dates, BeginningAndEndOfMonthAndYear) {
  // Every day of a leap February is tried, the 29th included, which must map to itself.
  for (int d = 1; d <= 29; ++d) EXPECT_EQ(integer(x_call(EOM, {x_date(ymd(2008, 2, d))})), ymd(2008, 2, 29)) << d;
  EXPECT_EQ(integer(x_call(EOM, {x_date(ymd(2009, 4, 3))})), ymd(2009, 4, 30));
  EXPECT_EQ(integer(x_call(BOM, {x_date(ymd(2009, 4, 17))})), ymd(2009, 4, 1));
  EXPECT_EQ(integer(x_call(BOY, {x_date(ymd(2009, 4, 17))})), ymd(2009, 1, 1));
  EXPECT_EQ(integer(x_call(EOY, {x_date(ymd(2009, 4, 17))})), ymd(2009, 12, 31));
  for (uint16_t op : {BOM, BOY, EOM, EOY}) EXPECT_EQ(integer(x_call(op, {x_date(0)})), 0) << op;
}

TEST_F(Dates, PartsOfDatesAndTimes) {
  const int32_t d = ymd(2009, 7, 14);
  EXPECT_EQ(integer(x_call(DAY, {x_date(d)})), 14);
  EXPECT_EQ(integer(x_call(MONTH, {x_date(d)})), 7);
  EXPECT_EQ(integer(x_call(YEAR, {x_date(d)})), 2009);
  EXPECT_EQ(integer(x_call(DOW, {x_date(d)})), d % 7 + 1);
  // A fixed weekday anchors the formula above, which alone would also hold if the day numbers were
  // shifted. Sunday is 1.
  EXPECT_EQ(integer(x_call(DOW, {x_date(d)})), 3);  // a Tuesday
  // DOW needs its own case for the empty date, since 0 % 7 + 1 would give 1.
  for (uint16_t op : {DAY, MONTH, YEAR, DOW}) EXPECT_EQ(integer(x_call(op, {x_date(0)})), 0);
  EXPECT_EQ(integer(x_call(HOUR, {x_time(3 * 3600 + 25 * 60 + 7)})), 3);
  EXPECT_EQ(integer(x_call(MINUTE, {x_time(3 * 3600 + 25 * 60 + 7)})), 25);
  EXPECT_EQ(integer(x_call(SECOND, {x_time(3 * 3600 + 25 * 60 + 7)})), 7);
  EXPECT_EQ(integer(x_call(HOUR, {x_time(0)})), 0);
  EXPECT_EQ(integer(x_call(MINUTE, {x_int(-5)})), 0);
  // 86000 + 3600 = 89600 is past the 86400 seconds of a day and is not wrapped at midnight.
  EXPECT_EQ(integer(x_call(ADDTIME, {x_time(86000), x_int(1), x_int(0), x_int(0)})), 89600);
  EXPECT_EQ(integer(x_call(ADDTIME, {x_time(100), x_int(0), x_int(-1), x_int(-40)})), 0);
}

TEST_F(Dates, NamesOfDaysAndMonths) {
  EXPECT_EQ(text(x_call(CDOW, {x_date(ymd(2009, 7, 14))})), "Tuesday");
  EXPECT_EQ(text(x_call(CMONTH, {x_date(ymd(2009, 9, 1))})), "September");
  EXPECT_EQ(text(x_call(NMONTH, {x_int(2)})), "February");
  // Day number 7 is a Sunday, 7 % 7 + 1 = 1, so both calls must name the same day.
  EXPECT_EQ(text(x_call(NDOW, {x_int(1)})), text(x_call(CDOW, {x_date(7)})));
  EXPECT_EQ(text(x_call(NDOW, {x_int(1)})), "Sunday");
  // Numbers at the ends of the range give the empty date's name, no overflow.
  EXPECT_EQ(text(x_call(NDOW, {x_int(2147483647)})), text(x_call(CDOW, {x_date(0)})));
  // The lowest int is written as a difference because 2147483648 does not fit an int literal.
  EXPECT_EQ(text(x_call(NDOW, {x_int(-2147483647 - 1)})), text(x_call(CDOW, {x_date(0)})));
}

TEST_F(Dates, TextThroughPictures) {
  const int32_t d = ymd(2009, 2, 28);
  EXPECT_EQ(text(x_call(DSTR, {x_date(d), x_text("YYYY-MM-DD")})), "2009-02-28");
  EXPECT_EQ(integer(x_call(DVAL, {x_text("2009-02-28"), x_text("YYYY-MM-DD")})), d);
  // February 31 is refused and gives 0; it is not moved into March.
  EXPECT_EQ(integer(x_call(DVAL, {x_text("2009-02-31"), x_text("YYYY-MM-DD")})), 0);
  EXPECT_EQ(text(x_call(TSTR, {x_time(3723), x_text("HH-MM-SS")})), "01-02-03");
  EXPECT_EQ(integer(x_call(TVAL, {x_text("01-02-03"), x_text("HH-MM-SS")})), 3723);
  // 72 minutes are not carried into the hour: the whole time becomes 0.
  EXPECT_EQ(integer(x_call(TVAL, {x_text("01-72-03"), x_text("HH-MM-SS")})), 0);
  // These two count milliseconds: 3723 seconds * 1000 + 456.
  EXPECT_EQ(text(x_call(MTSTR, {x_int(3723456), x_text("HH-MM-SS.mmm")})), "01-02-03.456");
  EXPECT_EQ(integer(x_call(MTVAL, {x_text("01-02-03.456"), x_text("HH-MM-SS.mmm")})), 3723456);
}

TEST_F(Dates, DelayWaitsThroughTheService) {
  // Static, so that the lambda below can add to it without a capture.
  static int64_t waited = 0;
  // Works on a copy of the current services, so replacing delay_wait leaves the other entries as
  // they were.
  BUILTINS_SERVICES s = builtins_services();
  s.delay_wait = [](EXP_CTX&, int64_t ms) { waited += ms; };
  builtins_services_set(s);
  EXPECT_TRUE(logical(x_call(DELAY, {x_int(15)})));
  // DELAY counts in tenths of a second and the service in milliseconds: 15 * 100 = 1500.
  EXPECT_EQ(waited, 1500);
  // The window system's wait is not built: nothing to wait with, still true.
  s.delay_wait = nullptr;
  builtins_services_set(s);
  EXPECT_TRUE(logical(x_call(DELAY, {x_int(15)})));
}

TEST_F(Dates, NullDateGivesANullResult) {
  // A null date differs from the empty date 0: the null passes through to the result and is
  // counted once, although the three amounts are real values.
  const EXP_RESULT r = run(x_call(ADDDATE, {x_call(EXP_OP_NULL_D), x_int(0), x_int(1), x_int(0)}), 'D');
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(r.null_count, 1);
}

}  // namespace
