// Byte-range locks on open file descriptions: two descriptors conflict, one
// descriptor refuses an overlapping second lock, another process conflicts.
#include "platform/range_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Opens one file twice. Each open makes its own file description, so a and b conflict as two
// programs would; a dup would share one description and its locks.
class RANGE_LOCK : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qnrangeXXXXXX";
    const int fd = mkstemp(t);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = t;
    a = ::open(path_.c_str(), O_RDWR);
    b = ::open(path_.c_str(), O_RDWR);
  }
  void TearDown() override {
    // Lock records are kept per descriptor, and the system reuses the numbers, so they are dropped
    // before the close.
    plat::range_locks_forget(a);
    plat::range_locks_forget(b);
    ::close(a);
    ::close(b);
    ::unlink(path_.c_str());
  }
  std::string path_;
  int a = -1;
  int b = -1;
};

TEST_F(RANGE_LOCK, TwoDescriptorsOfOneProcessConflict) {
  ASSERT_TRUE(plat::range_lock(a, 100, 10));
  EXPECT_FALSE(plat::range_lock(b, 105, 1));
  // Bytes 95 to 100 meet the lock on 100 to 109 in a single byte.
  EXPECT_FALSE(plat::range_lock(b, 95, 6));
  EXPECT_TRUE(plat::range_lock(b, 110, 5));  // adjacent, not overlapping
  EXPECT_TRUE(plat::range_unlock(a, 100, 10));
  EXPECT_TRUE(plat::range_lock(b, 105, 1));
}

TEST_F(RANGE_LOCK, OneDescriptorRefusesAnOverlapAndReleasesOnlyExactRanges) {
  const struct {
    uint64_t offset, length;
    bool granted;
  } cases[] = {
      {100, 10, true}, {100, 10, false}, {109, 1, false}, {90, 11, false}, {90, 10, true}, {110, 1, true},
      {0, 0, false},
  };
  // The rows build on each other: 90 to 100 is refused for touching byte 100, while 90 to 99 is
  // granted. An empty range is refused.
  for (const auto& c : cases) EXPECT_EQ(plat::range_lock(a, c.offset, c.length), c.granted) << c.offset;
  EXPECT_EQ(plat::range_lock_count(a), 3);
  // Neither part of a lock nor a shifted range can be released; offset and length must both match.
  EXPECT_FALSE(plat::range_unlock(a, 100, 5));
  EXPECT_FALSE(plat::range_unlock(a, 101, 10));
  EXPECT_TRUE(plat::range_unlock(a, 100, 10));
  EXPECT_FALSE(plat::range_unlock(a, 100, 10));
  EXPECT_EQ(plat::range_lock_count(a), 2);
}

TEST_F(RANGE_LOCK, HighOffsetsAreRangesOfTheirOwn) {
  // The low 32 bits equal 100, so an offset cut to 32 bits would collide with the first lock.
  const uint64_t high = (uint64_t{7} << 32) | 100;
  ASSERT_TRUE(plat::range_lock(a, 100, 1));
  EXPECT_TRUE(plat::range_lock(b, high, 1));
  EXPECT_FALSE(plat::range_lock(a, high, 1));
}

TEST_F(RANGE_LOCK, AnotherProcessSeesTheLock) {
  ASSERT_TRUE(plat::range_lock(a, 500, 4));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A fresh description of the file in the child.
    const int fd = ::open(path_.c_str(), O_RDWR);
    // The bits tell the two faults apart: 1 if byte 501, inside the locked 500 to 503, was
    // granted, and 2 if the free byte 504 was refused.
    int code = 0;
    if (plat::range_lock(fd, 501, 1)) code |= 1;
    if (!plat::range_lock(fd, 504, 1)) code |= 2;
    // _exit ends the child without running the parent's test framework or exit handlers a second
    // time.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
