// Remote I/O files through their requests: open, write, read back, position,
// end-of-file control and close, with the server's count of open I/O files;
// commands and procedure calls run on the server.
#include "fm/remote/remote_io.h"

#include <gtest/gtest.h>

#include <string>

#include "base/core/memory.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_services.h"
#include "remote_fixture.h"

namespace {

class RemoteIo : public REMOTE_FIXTURE {
 protected:
  void SetUp() override {
    start();
    ASSERT_EQ(logon(), 0);
    s = index("REMOTE");
  }
  int32_t open(const char* name, char access, int32_t* h) {
    return remote_io_open(*ctx, s, name, access, 'N', 'S', 0, nullptr, nullptr, 0, h);
  }
  std::string read(int32_t h, int32_t length, int line, int32_t* r) {
    std::string buf(static_cast<std::size_t>(length) + 8, '#');
    int32_t n = -1;
    *r = remote_io_read(*ctx, s, h, buf.data(), length, line, &n);
    EXPECT_EQ(buf.substr(static_cast<std::size_t>(length)), std::string(8, '#'));  // nothing past length
    return *r == 0 ? buf.substr(0, static_cast<std::size_t>(n)) : std::string();
  }
  int32_t s = -1;
};

TEST_F(RemoteIo, AFileWrittenIsReadBackLineByLine) {
  int32_t h = 0;
  ASSERT_EQ(open("(REMOTE)/out/report.txt", 'W', &h), 0);
  EXPECT_NE(h, 0);
  EXPECT_EQ(link()->open_io, 1);
  ASSERT_EQ(remote_io_write(*ctx, s, h, "first line", 10, 1, 0), 0);
  ASSERT_EQ(remote_io_write(*ctx, s, h, "second", 6, 1, 2), 0);
  ASSERT_EQ(remote_io_write(*ctx, s, h, "tail", 4, 0, 0), 0);
  ASSERT_EQ(remote_io_close(*ctx, s, h, 'S', 0), 0);
  EXPECT_EQ(link()->open_io, 0);
  EXPECT_EQ(server->io_file("(REMOTE)/out/report.txt"), "first line\r\nsecond\r\ntail");

  ASSERT_EQ(open("(REMOTE)/out/report.txt", 'R', &h), 0);
  int32_t r = -1;
  EXPECT_EQ(read(h, 80, 1, &r), "first line");
  EXPECT_EQ(read(h, 3, 1, &r), "sec");  // cut to the caller's length
  EXPECT_EQ(read(h, 80, 1, &r), "tail");
  EXPECT_EQ(remote_io_ctl(*ctx, s, h, 0), 1503);  // at the end
  read(h, 80, 1, &r);
  EXPECT_EQ(r, 2);
  int32_t pos = -1;
  ASSERT_EQ(remote_io_info(*ctx, s, h, 3, 0, &pos), 0);
  EXPECT_EQ(pos, 24);
  ASSERT_EQ(remote_io_info(*ctx, s, h, 1, 6, &pos), 0);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(remote_io_ctl(*ctx, s, h, 0), 0);
  EXPECT_EQ(read(h, 4, 0, &r), "line");
  ASSERT_EQ(remote_io_close(*ctx, s, h, 'S', 0), 0);
  EXPECT_EQ(server->open_io(), 0);
}

TEST_F(RemoteIo, ARefusedOpenKeepsTheCount) {
  int32_t h = 7;
  EXPECT_EQ(open("/nowhere.txt", 'R', &h), 1502);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(link()->open_io, 0);
}

TEST_F(RemoteIo, ABlockLargerThanTheMessageBufferTravelsBothWays) {
  const std::string data(9000, 'z');
  int32_t h = 0;
  ASSERT_EQ(open("/big.bin", 'W', &h), 0);
  ASSERT_EQ(remote_io_write(*ctx, s, h, data.data(), static_cast<int32_t>(data.size()), 0, 0), 0);
  ASSERT_EQ(remote_io_close(*ctx, s, h, 'S', 0), 0);
  ASSERT_EQ(open("/big.bin", 'R', &h), 0);
  int32_t r = -1;
  EXPECT_EQ(read(h, 9000, 0, &r), data);
  ASSERT_EQ(remote_io_close(*ctx, s, h, 'S', 0), 0);
}

TEST_F(RemoteIo, AReplyCountPastTheCallersLengthIsRefused) {
  server->set_io_file("/f", std::string(100, 'a'));
  int32_t h = 0;
  ASSERT_EQ(open("/f", 'R', &h), 0);
  // The server answers more bytes than asked for.
  std::vector<uint8_t> reply(18 + 4 + 50, 'a');
  bytes::put_le32(reply.data(), static_cast<uint32_t>(reply.size()));
  bytes::put_le16(reply.data() + 4, 0);
  for (int i = 6; i < 18; ++i) reply[static_cast<std::size_t>(i)] = 0;
  bytes::put_le32(reply.data() + 18, 50);
  server->raw_reply_next(reply);
  int32_t r = -1;
  read(h, 10, 0, &r);
  EXPECT_EQ(r, COMM_LINK_ERROR);
}

TEST_F(RemoteIo, APrinterOpenCarriesTheNameAndAttributes) {
  const REMOTE_PRINT_ATTR attrs[] = {{"BOLD", "\x1b" "E", 1}, {"WIDE", "", 0}};
  int32_t h = 0;
  ASSERT_EQ(remote_io_open(*ctx, s, "(REMOTE)LPT1", 'W', 'N', 'P', 2, "Office laser", attrs, 2, &h), 0);
  ASSERT_EQ(remote_io_write(*ctx, s, h, "x", 1, 1, 1), 0);
  ASSERT_EQ(remote_io_close(*ctx, s, h, 'P', 2), 0);
  EXPECT_EQ(server->io_file("(REMOTE)LPT1"), "x\r\n");
  EXPECT_EQ(server->last_printer_open(), "2:Office laser:BOLD=\x1b" "E/1:WIDE=/0");
}

TEST_F(RemoteIo, ACommandOfARemoteNameRunsOnTheServer) {
  const std::string field = "(REMOTE)backup --all \"my files\"   ";
  int32_t code = -1;
  ASSERT_EQ(fm_os_command(*ctx, field.data(), static_cast<int32_t>(field.size()), 'Y', 3, 0, &code), 0);
  // The whole command, trailing blanks cut; the exit code is the server's.
  const std::string sent = "(REMOTE)backup --all \"my files\"";
  EXPECT_EQ(code, static_cast<int32_t>(sent.size()));
  EXPECT_EQ(server->table_log(), (std::vector<std::string>{"command:" + sent + ":Y:3"}));
  // A lost reply is not run twice.
  server->drop_reply_next(37);
  EXPECT_EQ(fm_os_command(*ctx, field.data(), static_cast<int32_t>(field.size()), 'Y', 3, 0, &code), COMM_LINK_ERROR);
  EXPECT_EQ(server->count(37), 2);
}

TEST_F(RemoteIo, AProcedureCallOnTheServerGivesBackItsArgumentsAndResult) {
  TEST_FIELD f1(FLD_SPEC{'A', 1, 6}), f2(FLD_SPEC{'A', 1, 3});
  char a[7] = "abc de", b[4] = "xyz";
  FM_PROC_ARG args[2] = {{a, &f1.f}, {b, &f2.f}};
  uint8_t type = 0;
  void* block = nullptr;
  int32_t length = 0;
  ASSERT_EQ(fm_user_proc_call(*ctx, "(REMOTE)lib.so:fn", 2, args, 1, &type, &block, &length, 0, 0), 0);
  EXPECT_STREQ(a, "ABC DE");
  EXPECT_STREQ(b, "XYZ");
  EXPECT_EQ(type, 'A');
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(length)), "(REMOTE)lib.so:fn");
  mem_release(block);
  EXPECT_EQ(server->table_log().back(), "proc:(REMOTE)lib.so:fn:2");
  // A reply whose values do not fit fails with 1 and writes nothing back.
  std::vector<uint8_t> reply(18 + 4, 'Q');
  bytes::put_le32(reply.data(), static_cast<uint32_t>(reply.size()));
  for (int i = 4; i < 18; ++i) reply[static_cast<std::size_t>(i)] = 0;
  server->raw_reply_next(reply);
  std::memcpy(a, "abc de", 7);
  EXPECT_EQ(fm_user_proc_call(*ctx, "(REMOTE)lib.so:fn", 2, args, 0, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_STREQ(a, "abc de");
}

}  // namespace
