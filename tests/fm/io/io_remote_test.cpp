// I/O files and file operations on a remote data server, through the remote
// requests and the test data server (when the remote requests are part of
// the build).
#include <gtest/gtest.h>

#if __has_include("fm/remote/remote_io.h")

#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_file.h"
#include "remote_fixture.h"

namespace {

class IoRemote : public REMOTE_FIXTURE {
 protected:
  void SetUp() override { start(); }
  int32_t open(const char* name, char access, char kind = 'S', uint8_t printer = 0) {
    int32_t slot = -1;
    const int32_t r = io_file_open(*ctx, IO_OPEN{&slot, name, access, 'N', kind, printer});
    return r == 0 ? slot : -r;
  }
};

}  // namespace

TEST_F(IoRemote, AFileIsOpenedWrittenReadBackAndClosed) {
  int32_t s = open("(REMOTE)/out/r.txt", 'W');
  ASSERT_GE(s, 0);
  EXPECT_NE(ctx->file_slots[s].server_type, 0);
  EXPECT_EQ(link()->open_io, 1);
  ASSERT_EQ(io_file_write_text(*ctx, s, "first", 1, 0), 0);
  ASSERT_EQ(io_file_write_text(*ctx, s, "tail", 0, 0), 0);
  ASSERT_EQ(io_file_close(*ctx, s), 0);
  EXPECT_EQ(link()->open_io, 0);
  EXPECT_EQ(server->io_file("(REMOTE)/out/r.txt"), "first\r\ntail");

  s = open("(REMOTE)/out/r.txt", 'R');
  ASSERT_GE(s, 0);
  char buf[32];
  int32_t n = 0;
  ASSERT_EQ(io_file_read(*ctx, s, buf, 32, &n, 1), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "first");
  ASSERT_EQ(io_file_read(*ctx, s, buf, 32, &n, 1), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "tail");
  EXPECT_EQ(io_file_ctl(*ctx, s, 0), IO_ERR_EOF);
  EXPECT_EQ(io_file_read(*ctx, s, buf, 32, &n, 1), IO_EOF_LINE);
  int32_t pos = -1;
  ASSERT_EQ(io_file_info(*ctx, s, 3, 0, &pos), 0);
  EXPECT_EQ(pos, 11);
  ASSERT_EQ(io_file_close(*ctx, s), 0);

  char* block = nullptr;
  int32_t length = 0;
  ASSERT_EQ(io_file_load(*ctx, "(REMOTE)/out/r.txt", &block, &length), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "first\r\ntail");
  mem_release(block);
  EXPECT_EQ(link()->open_io, 0);
}

TEST_F(IoRemote, APrinterOnARemotePortOpensThere) {
  env_.rec.set_printer_override("Far", "(REMOTE)lpt1,,,66");
  env_.rec.load_printers();
  const int32_t s = open("PRN", 'W', 'P', 1);
  ASSERT_GE(s, 0);
  EXPECT_EQ(server->last_printer_open(), "1:(REMOTE)lpt1");
  EXPECT_EQ(link()->open_io, 1);
  EXPECT_EQ(io_file_write_text(*ctx, s, "x", 1, 0), 0);
  EXPECT_EQ(io_file_close(*ctx, s), 0);
  EXPECT_EQ(link()->open_io, 0);
  env_.rec.free_printers();
  env_.rec.free_printer_overrides();
}

TEST_F(IoRemote, FileOperationsGoToTheServerOfTheLastName) {
  EXPECT_EQ(fm_file_op(*ctx, FM_FOP_EXISTS, "(REMOTE)/out/r.txt", nullptr), 0);
  EXPECT_EQ(fm_file_op(*ctx, FM_FOP_RENAME, "(REMOTE)/a", "(REMOTE)/b"), 0);
  const std::vector<std::string> want{std::string(1, 5) + ":(REMOTE)/out/r.txt:",
                                      std::string(1, 4) + ":(REMOTE)/a:(REMOTE)/b"};
  EXPECT_EQ(server->fs_ops(), want);
}

#else

TEST(IoRemote, NeedsTheRemoteRequests) { GTEST_SKIP() << "the remote requests are not part of this build"; }

#endif
