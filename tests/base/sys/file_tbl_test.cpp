#include "base/sys/file_tbl.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class FileTblTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_ftbl_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens a file holding the bytes for reading; its index.
  int open_with(const std::string& bytes, char access = 'R') {
    spit(path("t.txt"), bytes);
    int index = -1;
    EXPECT_EQ(table_.open(&index, path("t.txt").c_str(), access, 'A'), FILE_OK);
    return index;
  }
  std::vector<std::string> all_lines(int index, int32_t capacity = 1 << 20) {
    std::vector<std::string> lines;
    std::string buf(static_cast<std::size_t>(capacity), '\0');
    int32_t len = -1;
    while (table_.read_line(index, buf.data(), capacity, &len) == FILE_OK) lines.push_back(buf.substr(0, len));
    return lines;
  }
  int64_t position(int index) {
    int64_t pos = -1;
    EXPECT_EQ(table_.seek(index, 2, 0, &pos), FILE_OK);
    return pos;
  }

  std::string dir_;
  FILE_TBL table_;
};

// ---- open ------------------------------------------------------------------

TEST_F(FileTblTest, OpenByAccessLetter) {
  std::string f = path("a.txt");
  int i = -1;
  EXPECT_EQ(table_.open(&i, f.c_str(), 'R', 'A'), FILE_ERR_OPEN) << "read of a missing file";
  EXPECT_EQ(table_.open(&i, f.c_str(), 'D', 'N'), FILE_OK) << "read-write creates a missing file";
  EXPECT_EQ(table_.write(i, "hello", 5), FILE_OK);
  EXPECT_EQ(table_.close(i), FILE_OK);
  EXPECT_EQ(table_.open(&i, f.c_str(), 'C', 'N'), FILE_ERR_EXISTS);
  EXPECT_EQ(table_.open(&i, path("nodir/x").c_str(), 'C', 'N'), FILE_ERR_CREATE);
  EXPECT_EQ(table_.open(&i, f.c_str(), 'X', 'A'), FILE_ERR_OPEN) << "bad access letter";
  EXPECT_EQ(table_.open(&i, f.c_str(), 'R', 'Q'), FILE_ERR_OPEN) << "bad share letter";
  EXPECT_EQ(table_.open(&i, f.c_str(), 'C', 'Q'), FILE_ERR_CREATE) << "bad share letter, create-new";
  EXPECT_EQ(table_.highest_used(), 0) << "failed opens take no slot";

  // 'A' appends at the end; 'F' too, writing through.
  for (char access : {'A', 'F'}) {
    ASSERT_EQ(table_.open(&i, f.c_str(), access, 'R'), FILE_OK);
    EXPECT_EQ(table_.write(i, "+", 1), FILE_OK);
    EXPECT_EQ(table_.close(i), FILE_OK);
  }
  EXPECT_EQ(slurp(f), "hello++");

  // Two appenders of one file (two engines) never overwrite each other:
  // every write lands at the end as it is then.
  for (char access : {'A', 'F'}) {
    int a = -1, b = -1;
    ASSERT_EQ(table_.open(&a, f.c_str(), access, 'N'), FILE_OK);
    ASSERT_EQ(table_.open(&b, f.c_str(), access, 'N'), FILE_OK);
    EXPECT_EQ(table_.write(a, "a", 1), FILE_OK);
    EXPECT_EQ(table_.write(b, "b", 1), FILE_OK);
    EXPECT_EQ(table_.write(a, "c", 1), FILE_OK);
    EXPECT_EQ(table_.close(a), FILE_OK);
    EXPECT_EQ(table_.close(b), FILE_OK);
  }
  EXPECT_EQ(slurp(f), "hello++abcabc");

  // A read-only open cannot write; 'W' empties the file.
  ASSERT_EQ(table_.open(&i, f.c_str(), 'R', 'A'), FILE_OK);
  EXPECT_EQ(table_.write(i, "x", 1), FILE_ERR_WRITE);
  EXPECT_EQ(table_.close(i), FILE_OK);
  ASSERT_EQ(table_.open(&i, f.c_str(), 'W', 'N'), FILE_OK);
  EXPECT_EQ(table_.close(i), FILE_OK);
  EXPECT_EQ(slurp(f), "");

  // 'C' on a missing file creates it.
  ASSERT_EQ(table_.open(&i, path("new.txt").c_str(), 'C', 'N'), FILE_OK);
  EXPECT_EQ(table_.write_line(i, "ab", 2), FILE_OK);
  EXPECT_EQ(table_.write_eol(i), FILE_OK);
  EXPECT_EQ(table_.close(i), FILE_OK);
  EXPECT_EQ(slurp(path("new.txt")), "ab\r\n\r\n");
}

TEST_F(FileTblTest, AFailedOpenOfAnExistingFileNeverTruncatesIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string f = path("keep.txt");
  spit(f, "precious");
  ::chmod(f.c_str(), 0444);
  int i = -1;
  for (char access : {'D', 'A', 'F'}) EXPECT_EQ(table_.open(&i, f.c_str(), access, 'N'), FILE_ERR_OPEN) << access;
  EXPECT_EQ(slurp(f), "precious");
}

TEST_F(FileTblTest, OpeningAFolderFails) {
  int i = -1;
  EXPECT_EQ(table_.open(&i, dir_.c_str(), 'R', 'A'), FILE_ERR_OPEN);
  EXPECT_EQ(table_.open(&i, dir_.c_str(), 'D', 'A'), FILE_ERR_OPEN);
}

TEST_F(FileTblTest, CreateModeIsOffered) {
  int i = -1;
  ASSERT_EQ(table_.open(&i, path("secret").c_str(), 'W', 'N', FILE_MODE_PRIVATE), FILE_OK);
  table_.close(i);
  struct stat st;
  ASSERT_EQ(::stat(path("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTblTest, BackslashesAndLetterCase) {
  ::mkdir(path("Data").c_str(), 0700);
  spit(path("Data/Report.TXT"), "x\r\n");
  std::string stored = dir_ + "\\data\\report.txt";
  int i = -1;
  ASSERT_EQ(table_.open(&i, stored.c_str(), 'R', 'A'), FILE_OK);
  EXPECT_EQ(all_lines(i), std::vector<std::string>{"x"});
  table_.close(i);
}

// ---- the table ---------------------------------------------------------------

TEST_F(FileTblTest, SlotsAreReusedAndGrowOneAtATime) {
  EXPECT_EQ(table_.slot_count(), 5);
  EXPECT_EQ(table_.highest_used(), -1);
  std::vector<int> idx;
  for (int k = 0; k < 7; ++k) {
    int i = -1;
    ASSERT_EQ(table_.open(&i, path("f" + std::to_string(k)).c_str(), 'W', 'N'), FILE_OK);
    idx.push_back(i);
  }
  EXPECT_EQ(idx, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(table_.slot_count(), 7);
  EXPECT_EQ(table_.highest_used(), 6);
  EXPECT_EQ(table_.close(2), FILE_OK);
  EXPECT_FALSE(table_.in_use(2));
  int i = -1;
  ASSERT_EQ(table_.open(&i, path("again").c_str(), 'W', 'N'), FILE_OK);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(table_.slot_count(), 7);
  for (int k : {0, 1, 2, 3, 4, 5, 6}) EXPECT_EQ(table_.close(k), FILE_OK);
  // Indexes that are not in use fail instead of reaching a stray descriptor.
  EXPECT_EQ(table_.close(3), FILE_ERR_CLOSE);
  EXPECT_EQ(table_.close(99), FILE_ERR_CLOSE);
  int32_t n = 0;
  char b[4];
  EXPECT_EQ(table_.read(-1, b, 4, &n), FILE_ERR_READ);
  EXPECT_EQ(table_.handle(40), -1);
}

TEST_F(FileTblTest, CloseFreesTheSlotEvenWhenItFails) {
  int i = table_.add_handle(12345);  // no such descriptor
  EXPECT_EQ(table_.close(i), FILE_ERR_CLOSE);
  EXPECT_FALSE(table_.in_use(i));
}

TEST_F(FileTblTest, LockedTableServesThreads) {
  FILE_TBL shared(1);
  std::vector<std::thread> threads;
  std::vector<int> got(8 * 50, -1);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        int i = shared.add_handle(1000 + t);
        got[static_cast<std::size_t>(t * 50 + k)] = i;
        EXPECT_EQ(shared.lock_file_handle(i), 1000 + t);
        shared.free_slot(i);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(shared.slot_count(), 8 + 5);
  for (int i = 0; i < shared.slot_count(); ++i) EXPECT_FALSE(shared.in_use(i));
}

// ---- read, write, seek ---------------------------------------------------------

TEST_F(FileTblTest, ReadWriteSeek) {
  int i = open_with("0123456789", 'D');
  char buf[16];
  int32_t n = 0;
  ASSERT_EQ(table_.read(i, buf, 4, &n), FILE_OK);
  EXPECT_EQ(std::string(buf, n), "0123");
  int64_t pos = -1;
  EXPECT_EQ(table_.seek(i, 3, -2, &pos), FILE_OK);
  EXPECT_EQ(pos, 8);
  ASSERT_EQ(table_.read(i, buf, 16, &n), FILE_OK);
  EXPECT_EQ(std::string(buf, n), "89");
  EXPECT_EQ(table_.read(i, buf, 16, &n), FILE_ERR_READ) << "nothing left";
  EXPECT_EQ(table_.seek(i, 1, 2, &pos), FILE_OK);
  EXPECT_EQ(table_.write(i, "ab", 2), FILE_OK);
  EXPECT_EQ(table_.seek(i, 2, 0, &pos), FILE_OK);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(table_.seek(i, 1, -1, &pos), FILE_ERR_CLOSE);
  EXPECT_EQ(table_.seek(i, 0, 0, &pos), FILE_ERR_CLOSE);
  EXPECT_EQ(table_.seek(i, 4, 0, &pos), FILE_ERR_CLOSE);
  table_.close(i);
  EXPECT_EQ(slurp(path("t.txt")), "01ab456789");
}

// ---- read_line ------------------------------------------------------------------

struct LINE_CASE {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(FileTblTest, LineEndsAndEndOfFile) {
  const std::vector<LINE_CASE> cases = {
      {"a\r\nb", {"a", "b"}},
      {"a\rb\n", {"a", "b"}},
      {"a\n\rb\n", {"a", "", "b"}},
      {"a\r\r\nb\r\r", {"a", "b"}},
      {"a\r\rb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"\r", {""}},
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"ab\x1a" "cd\n", {}},
      {"a\nb\x1a\nc\n", {"a"}},
      {"a\r\x1a", {}},
      {"last\r\n\x1a", {"last"}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const LINE_CASE& c : cases) {
    int i = open_with(c.bytes);
    EXPECT_EQ(all_lines(i), c.lines) << "bytes: " << testing::PrintToString(c.bytes);
    char b[4];
    int32_t n = 7;
    EXPECT_EQ(table_.read_line(i, b, 4, &n), FILE_EOF) << "the end stays the end";
    table_.close(i);
  }
}

TEST_F(FileTblTest, CapacityCutsLongLines) {
  int i = open_with("abcdef\nxy\r\nlonger line\n");
  char b[8] = {};
  int32_t n = -1;
  ASSERT_EQ(table_.read_line(i, b, 3, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "abc");
  ASSERT_EQ(table_.read_line(i, b, 3, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "xy");
  ASSERT_EQ(table_.read_line(i, b, 0, &n), FILE_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(table_.read_line(i, b, 3, &n), FILE_EOF);
}

TEST_F(FileTblTest, ReadAheadBoundaries) {
  const int32_t B = FILE_LINE_READ_AHEAD;
  std::string first(B - 1, 'a');  // its CR is the last byte of the read-ahead, its LF the next
  std::string huge(3 * B + 17, 'h');
  std::string bytes = first + "\r\n" + huge + "\n" + "tail\r";
  bytes += std::string(B - static_cast<int32_t>(bytes.size() % B) - 1, 'z') + "\x1a" + "after\n";
  int i = open_with(bytes);
  std::vector<std::string> lines = all_lines(i, 4 * B);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], huge);
  EXPECT_EQ(lines[2], "tail") << "the byte after the CR ends the line";
  table_.close(i);

  // A small capacity skips the rest and starts the next call on the next line.
  i = open_with(bytes);
  std::vector<std::string> cut = all_lines(i, 10);
  ASSERT_EQ(cut.size(), 3u) << "the z line is dropped at its Ctrl-Z";
  EXPECT_EQ(cut[0], std::string(10, 'a'));
  EXPECT_EQ(cut[1], std::string(10, 'h'));
  EXPECT_EQ(cut[2], "tail");
  table_.close(i);
}

TEST_F(FileTblTest, LineReadsMixWithSeeksRawReadsAndWrites) {
  int i = open_with("hello\r\nworld\nlast", 'D');
  char b[32];
  int32_t n = 0;
  ASSERT_EQ(table_.read_line(i, b, 32, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "hello");
  EXPECT_EQ(position(i), 7);
  EXPECT_EQ(::lseek(table_.handle(i), 0, SEEK_CUR), 7) << "the descriptor sees the table's position";
  ASSERT_EQ(table_.read(i, b, 3, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "wor");
  ASSERT_EQ(table_.read_line(i, b, 32, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "ld");
  int64_t pos = -1;
  ASSERT_EQ(table_.seek(i, 1, 0, &pos), FILE_OK);
  ASSERT_EQ(table_.read_line(i, b, 32, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "hello");
  ASSERT_EQ(table_.seek(i, 2, 2, &pos), FILE_OK);
  EXPECT_EQ(pos, 9);
  ASSERT_EQ(table_.read_line(i, b, 32, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "rld");
  ASSERT_EQ(table_.write(i, "LAST", 4), FILE_OK) << "a write lands after the line read";
  EXPECT_EQ(table_.read_line(i, b, 32, &n), FILE_EOF);
  ASSERT_EQ(table_.seek(i, 3, -4, &pos), FILE_OK);
  EXPECT_EQ(pos, 13);
  ASSERT_EQ(table_.read_line(i, b, 32, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "LAST");
  table_.close(i);
  EXPECT_EQ(slurp(path("t.txt")), "hello\r\nworld\nLAST");
}

TEST_F(FileTblTest, CtrlZKeepsThePositionOnIt) {
  int i = open_with("ab\n\x1azz");
  char b[8];
  int32_t n = 0;
  ASSERT_EQ(table_.read_line(i, b, 8, &n), FILE_OK);
  EXPECT_EQ(table_.read_line(i, b, 8, &n), FILE_EOF);
  EXPECT_EQ(position(i), 3);
  ASSERT_EQ(table_.read(i, b, 8, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "\x1azz");
}

TEST_F(FileTblTest, ALineWrittenLaterIsReadAfterTheEnd) {
  int i = open_with("a\n", 'D');
  char b[8];
  int32_t n = 0;
  ASSERT_EQ(table_.read_line(i, b, 8, &n), FILE_OK);
  EXPECT_EQ(table_.read_line(i, b, 8, &n), FILE_EOF);
  std::ofstream(path("t.txt"), std::ios::app) << "b\n";
  ASSERT_EQ(table_.read_line(i, b, 8, &n), FILE_OK);
  EXPECT_EQ(std::string(b, n), "b");
}

// The reading of one line as a model: scan from the position, CRs count and
// go on, a LF ends the line, another byte after CRs ends it before itself, a
// Ctrl-Z ends the file (the position stays on it).
int model_line(const std::string& f, std::size_t& pos, std::size_t cap, std::string& out) {
  std::size_t i = pos;
  bool scanned = false, cr = false;
  std::string line;
  for (;;) {
    if (i >= f.size()) {
      if (!scanned) return 2;
      break;
    }
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == 26) {
      pos = i;
      return 2;
    }
    if (c == '\r') {
      cr = scanned = true;
      ++i;
      continue;
    }
    if (c == '\n') {
      ++i;
      break;
    }
    if (cr) break;
    line += static_cast<char>(c);
    scanned = true;
    ++i;
  }
  out = line.substr(0, cap);
  pos = i;
  return 0;
}

TEST_F(FileTblTest, MatchesTheLineModelUnderMixedOperations) {
  std::mt19937 rng(20261215);
  const char alphabet[] = {'a', 'b', 'c', '\r', '\n', '\r', '\n', 'd', 26};
  for (int round = 0; round < 6; ++round) {
    std::string f;
    std::size_t size = round < 3 ? 3000 : 2 * FILE_LINE_READ_AHEAD + 999;
    std::uniform_int_distribution<int> pick(0, round % 2 ? 8 : 7);  // odd rounds hold Ctrl-Z bytes
    while (f.size() < size) {
      int k = pick(rng);
      if (k == 0) {
        f += std::string(std::uniform_int_distribution<int>(1, 300)(rng), 'x');
      } else {
        f += alphabet[k];
      }
    }
    int i = open_with(f, 'R');
    std::size_t pos = 0;
    std::vector<char> b(400);
    for (int step = 0; step < 4000; ++step) {
      int op = std::uniform_int_distribution<int>(0, 19)(rng);
      if (op < 15) {
        std::size_t cap = std::uniform_int_distribution<std::size_t>(0, 350)(rng);
        std::string expect;
        std::size_t before = pos;
        int want = model_line(f, pos, cap, expect);
        int32_t n = -1;
        int got = table_.read_line(i, b.data(), static_cast<int32_t>(cap), &n);
        ASSERT_EQ(got, want) << "round " << round << " step " << step << " at " << before;
        if (got == 0) {
          ASSERT_EQ(std::string(b.data(), n), expect) << "at " << before;
        }
        ASSERT_EQ(position(i), static_cast<int64_t>(pos)) << "round " << round << " step " << step << " from " << before << " rc " << got << " size " << f.size();
      } else if (op < 18) {
        std::size_t to = std::uniform_int_distribution<std::size_t>(0, f.size())(rng);
        int64_t p = -1;
        if (op == 16) {
          ASSERT_EQ(table_.seek(i, 2, static_cast<int64_t>(to) - static_cast<int64_t>(pos), &p), FILE_OK);
        } else if (op == 17) {
          ASSERT_EQ(table_.seek(i, 3, static_cast<int64_t>(to) - static_cast<int64_t>(f.size()), &p), FILE_OK);
        } else {
          ASSERT_EQ(table_.seek(i, 1, static_cast<int64_t>(to), &p), FILE_OK);
        }
        ASSERT_EQ(p, static_cast<int64_t>(to));
        pos = to;
      } else {
        int32_t want = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        int32_t n = 0;
        int got = table_.read(i, b.data(), want, &n);
        std::string expect = pos < f.size() ? f.substr(pos, static_cast<std::size_t>(want)) : "";
        ASSERT_EQ(got, expect.empty() ? FILE_ERR_READ : FILE_OK);
        if (got == FILE_OK) {
          ASSERT_EQ(std::string(b.data(), n), expect);
        }
        pos += expect.size();
      }
    }
    table_.close(i);
  }
}

}  // namespace
