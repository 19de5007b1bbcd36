// Data files of a database on a remote server: the open, a nested stronger
// open (the server reopens the file in place), the closes and the server's
// count of open data files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/datafile.h"
#include "remote_fixture.h"

namespace {

struct REMOTE_TABLE {
  TEST_DSRC src{2, 0, 0, 0, 0};
  FM_OPEN_FILE ofr{};
  REMOTE_TABLE() {
    src.d.dbms = 5;
    src.set_text(DSRC_TEXT_NAME, "Customers");
    src.set_text(DSRC_TEXT_PHYS, "customers");
    src.set_text(DSRC_TEXT_DATABASE, "SALES");
    fld_def_free(&src.d.fields[0]);
    fld_make(&src.d.fields[0], FLD_SPEC{'N', 4, 4, 9, 0});
    fld_def_set_name(&src.d.fields[0], "ID");
    fld_def_free(&src.d.fields[1]);
    fld_make(&src.d.fields[1], FLD_SPEC{'A', 1, 10});
    fld_def_set_name(&src.d.fields[1], "NAME");
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~REMOTE_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

class RemoteDatafile : public REMOTE_FIXTURE {
 protected:
  void SetUp() override { start(); }
  int32_t count(int16_t opcode) {
    int32_t n = 0;
    for (int16_t o : server->opcodes()) n += o == opcode;
    return n;
  }
};

TEST_F(RemoteDatafile, OpenNestedReopenAndCloseGoToTheServer) {
  REMOTE_TABLE t;
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'R', 'W', ' '), 0);
  ASSERT_GE(t.ofr.slot, 0);
  const FILE_SLOT& slot = ctx->file_slots[t.ofr.slot];
  EXPECT_NE(slot.server_type, 0);
  EXPECT_NE(slot.handle, 0);
  EXPECT_EQ(slot.lock_key, 77);
  ASSERT_NE(link(), nullptr);
  EXPECT_TRUE(link()->connected);  // the open logged on
  EXPECT_EQ(link()->open_files, 1);
  ASSERT_EQ(server->data_files().size(), 1u);
  EXPECT_EQ(server->data_files()[0], "Customers:" + std::string(t.ofr.phys_name) + ":R");

  // A stronger nested open asks the server to open the file again, once.
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'R', ' '), 0);
  EXPECT_EQ(count(7), 1);
  EXPECT_EQ(count(6), 1);
  EXPECT_EQ(link()->open_files, 1);
  // Closing the inner open restores the letters in place again.
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(count(7), 2);
  EXPECT_EQ(count(8), 0);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(count(8), 1);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(link()->open_files, 0);
  EXPECT_EQ(server->data_files().back(), "close");
}

TEST_F(RemoteDatafile, ADefinitionChangedWhileOpenGoesWithTheClose) {
  for (const int32_t changed : {0, 1}) {
    REMOTE_TABLE t;
    ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'R', 'W', ' '), 0);
    t.ofr.def_changed = changed;
    ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
    EXPECT_EQ(server->data_files().back(), changed ? "close with definition" : "close");
  }
  // The flag word and, when set, the definition block follow the handle.
  const auto closes = server->requests(8);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].size(), 6u + 8u);
  EXPECT_EQ(bytes::get_le32s(closes[1].data() + 10), 1);
  EXPECT_GT(closes[1].size(), 6u + 8u + 200u);
}

TEST_F(RemoteDatafile, ALostLinkOnOpenFailsAndLeavesNothingOpen) {
  REMOTE_TABLE t;
  server->drop_next(6);  // an open changes the server: it is not resent
  EXPECT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'R', 'W', ' '), 4005);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(t.ofr.open_count, 0);
  EXPECT_EQ(ctx->open_datafiles + ctx->open_tables, 0);
  if (FM_SERVER_LINK* l = link()) {
    EXPECT_EQ(l->open_files, 0);
  }
}

}  // namespace
