// When a task's record is checked against the database: the lock letter
// says at which unit (the fetch, the update, the operation that asks), and
// the task's mode, handler and record rule out the check altogether.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/view/verify.h"

namespace {

// A record of a batch task in modify mode, in multi-user mode, with a main
// source and a virtual field beside it, at a position.
VERIFY_NEED modify(char lock, char level) {
  VERIFY_NEED n;
  n.multi_user = 1;
  n.lock_letter = lock;
  n.level = level;
  n.task_mode = 'M';
  n.task_kind = 'B';
  n.has_main = 1;
  n.record_size = 3;
  n.position_null = 0;
  return n;
}

int needed(const VERIFY_NEED& n, int* verified = nullptr) {
  int v = 0;
  const int r = verify_needed(n, &v);
  if (verified) *verified = v;
  return r;
}

TEST(VerifyNeed, TheLockLetterSaysAtWhichUnit) {
  // Levels: 'B' before the record is left (an operation's 'O' counts as
  // 'B'), the record phases 'P' prefix, 'S' suffix, 'U' update, 'M' the
  // record main.
  const std::string levels = "BPSUM";
  struct ROW {
    char lock;
    const char* expected;  // one digit per level above
  };
  const std::vector<ROW> rows = {
      {'M', "00000"},  // no verification
      {'I', "10000"},  // at the fetch
      {'O', "11111"},  // when asked, and without an operation always
      {'B', "00010"},  // at the update step
      {'X', "00010"},  // any other letter: at the update step
  };
  for (const ROW& row : rows)
    for (std::size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(std::string("lock ") + row.lock + " level " + levels[i]);
      int verified = -1;
      EXPECT_EQ(needed(modify(row.lock, levels[i]), &verified), row.expected[i] - '0');
      // Lock letter 'M' leaves nothing to verify for the record.
      EXPECT_EQ(verified, row.lock == 'M' ? 1 : 0);
    }
}

TEST(VerifyNeed, SingleUserAndAVerifiedRecordNeedNothing) {
  for (char lock : {'I', 'O', 'B'}) {
    SCOPED_TRACE(lock);
    VERIFY_NEED n = modify(lock, lock == 'I' ? 'B' : 'U');
    ASSERT_EQ(needed(n), 1);
    n.multi_user = 0;
    int verified = 0;
    EXPECT_EQ(needed(n, &verified), 0);
    EXPECT_EQ(verified, 1);
    // Verified already: nothing more for this record.
    n.multi_user = 1;
    verified = 1;
    EXPECT_EQ(verify_needed(n, &verified), 0);
    EXPECT_EQ(verified, 1);
  }
}

TEST(VerifyNeed, TheTaskRulesTheCheckOut) {
  struct CASE {
    const char* what;
    void (*change)(VERIFY_NEED&);
    int expected;
  };
  const std::vector<CASE> cases = {
      {"as it is", [](VERIFY_NEED&) {}, 1},
      {"a task-level handler", [](VERIFY_NEED& n) { n.handler_level = 'T'; }, 0},
      {"a record handler", [](VERIFY_NEED& n) { n.handler_level = 'R'; }, 1},
      {"an error handler of database error 1",
       [](VERIFY_NEED& n) {
         n.handler_level = 'H';
         n.handler_db_error_1 = 1;
       },
       0},
      {"an event handler", [](VERIFY_NEED& n) { n.handler_level = 'H'; }, 1},
      {"locate mode", [](VERIFY_NEED& n) { n.task_mode = 'L'; }, 0},
      {"range mode", [](VERIFY_NEED& n) { n.task_mode = 'R'; }, 0},
      {"delete mode", [](VERIFY_NEED& n) { n.task_mode = 'D'; }, 1},
      {"query mode of a batch", [](VERIFY_NEED& n) { n.task_mode = 'E'; }, 0},
      {"query mode of a batch with \"AllowUpdateInQuery\"",
       [](VERIFY_NEED& n) {
         n.task_mode = 'E';
         n.allow_update_in_query = 1;
       },
       1},
      {"query mode of an online task",
       [](VERIFY_NEED& n) {
         n.task_mode = 'E';
         n.task_kind = 'O';
       },
       1},
      {"no field and no main source",
       [](VERIFY_NEED& n) {
         n.has_main = 0;
         n.record_size = 0;
       },
       0},
      {"fields without a main source", [](VERIFY_NEED& n) { n.has_main = 0; }, 1},
      {"create mode of a batch at a position", [](VERIFY_NEED& n) { n.task_mode = 'C'; }, 1},
      {"create mode of a batch without a position",
       [](VERIFY_NEED& n) {
         n.task_mode = 'C';
         n.position_null = 1;
       },
       0},
      {"create mode of an online task",
       [](VERIFY_NEED& n) {
         n.task_mode = 'C';
         n.task_kind = 'O';
       },
       0},
      {"create mode of an online task with links",
       [](VERIFY_NEED& n) {
         n.task_mode = 'C';
         n.task_kind = 'O';
         n.has_links = 1;
       },
       1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    VERIFY_NEED n = modify('B', 'U');
    c.change(n);
    EXPECT_EQ(needed(n), c.expected);
  }
}

TEST(VerifyNeed, AnOperationDecidesUnderLockLetterO) {
  struct CASE {
    VERIFY_OP op;
    int expected;
  };
  // condition, kind, every argument by reference, a result.
  const std::vector<CASE> cases = {
      {{1, 'T', 1, 0}, 1},  // a task call whose condition holds
      {{0, 'T', 1, 0}, 0},  // its condition does not hold
      {{1, 'P', 1, 0}, 0},  // another kind, every argument by reference
      {{0, 'P', 0, 0}, 1},  // an argument passed by value
      {{0, 'P', 1, 1}, 1},  // a result
      {{0, 'T', 1, 1}, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    for (char level : {'B', 'U', 'S'}) {
      VERIFY_NEED n = modify('O', level);
      n.op = &cases[i].op;
      EXPECT_EQ(needed(n), cases[i].expected);
    }
  }
  // The operation decides only under lock letter 'O'.
  const VERIFY_OP asks{1, 'T', 0, 1};
  VERIFY_NEED n = modify('B', 'S');
  n.op = &asks;
  EXPECT_EQ(needed(n), 0);
}

}  // namespace
