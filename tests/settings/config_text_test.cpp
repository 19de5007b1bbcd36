// Configuration text files: reading through the context's I/O layer and
// atomic replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/sys/file_tbl.h"
#include "settings/config_text.h"
#include "support/config_files_fixture.h"

namespace {

using ConfigText = CONFIG_FILES_FIXTURE;

// The cut at ten characters drops the rest of a long line instead of handing it out as another
// one: "0123456789ABCDEF" gives "0123456789", and "ABCDEF" is never seen. A blank line comes back
// as an empty string, and "last" reads the same although it ends in a bare line feed.
TEST_F(ConfigText, ReadsLinesCutsLongOnesAndStopsAtCtrlZ) {
  const std::string name = put("t.txt", "first\r\n0123456789ABCDEF\r\n\r\nlast\n\x1A" "after\r\n");
  CONFIG_TEXT_IN in(ctx.gctx(), name.c_str());
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(ctx.env().eof_marker, 1);
  std::string line;
  std::vector<std::string> lines;
  while (in.next(line, 10)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "0123456789", "", "last"}));
  // Stopping at the Ctrl-Z is a normal end and must not be mistaken for a read error.
  EXPECT_FALSE(in.failed());
  in.close();
  EXPECT_EQ(ctx.env().eof_marker, 0);
  EXPECT_FALSE(ctx.ctx().files.in_use(0));  // the handle was given back
}

TEST_F(ConfigText, MissingAndEmptyNamesDoNotOpen) {
  CONFIG_TEXT_IN missing(ctx.gctx(), path("none.txt").c_str());
  EXPECT_FALSE(missing.is_open());
  EXPECT_NE(missing.open_code(), 0);
  // A failed open must leave the context's end-of-file switch off, or later readers of the same
  // context would inherit it.
  EXPECT_EQ(ctx.env().eof_marker, 0);
  CONFIG_TEXT_IN empty(ctx.gctx(), "");
  EXPECT_FALSE(empty.is_open());
  char buf[8];
  EXPECT_FALSE(empty.next(buf, 7));
}

TEST_F(ConfigText, ReplacesTargetOnlyOnCommit) {
  const std::string target = put("out.txt", "old\r\n");
  {
    CONFIG_TEXT_OUT out(target.c_str(), "out.new");
    out.line(std::string("a,b"));
    // A line of length zero still writes its line end, which is the second "\r\n" in the text
    // expected below.
    out.line("", 0);
    EXPECT_EQ(read("out.txt"), "old\r\n");  // not yet replaced
    EXPECT_EQ(out.commit(), 0);
  }
  EXPECT_EQ(read("out.txt"), "a,b\r\n\r\n");
  {
    CONFIG_TEXT_OUT dropped(target.c_str(), "out.new");
    // With no commit, the destructor has to throw the work file away; the target keeps its text
    // and no message is shown.
    dropped.line(std::string("never"));
  }
  EXPECT_EQ(read("out.txt"), "a,b\r\n\r\n");
  EXPECT_TRUE(others({"out.txt"}).empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigText, ReplacementKeepsTheModeOfTheFileItReplaces) {
  const std::string target = put("kept.txt", "old\r\n");
  // A work file moved over the target would bring its own mode along, so the old mode has to be
  // carried over to it.
  std::filesystem::permissions(target, std::filesystem::perms(0640));
  {
    CONFIG_TEXT_OUT out(target.c_str(), "kept.new");
    out.line(std::string("new"));
    EXPECT_EQ(out.commit(), 0);
  }
  EXPECT_EQ(read("kept.txt"), "new\r\n");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
}

TEST_F(ConfigText, FailedWriteKeepsOldFileAndShowsWorkName) {
  const std::string target = put("keep.txt", "old\r\n");
  fail_writes() = true;
  CONFIG_TEXT_OUT out(target.c_str(), "keep.new");
  out.line(std::string("new"));
  // The failed write is reported by the commit, so a caller that ignores the result of each line
  // still learns of it here.
  EXPECT_EQ(out.commit(), FILE_ERR_WRITE);
  EXPECT_EQ(read("keep.txt"), "old\r\n");
  EXPECT_TRUE(others({"keep.txt"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, std::string("keep.new")));
}

TEST_F(ConfigText, FailedMoveShowsTargetAndLeavesNoWorkFile) {
  // A folder stands where the target goes: the work file is written but
  // cannot replace it.
  const std::string target = path("target");
  std::filesystem::create_directory(target);
  spit(target + "/inside.txt", "kept\r\n");
  CONFIG_TEXT_OUT out(target.c_str(), "target.new");
  out.line(std::string("new"));
  // Here the message names the target, whereas a failed write or create names the work file.
  EXPECT_EQ(out.commit(), FILE_ERR_MOVE);
  EXPECT_EQ(slurp(target + "/inside.txt"), "kept\r\n");
  EXPECT_TRUE(others({"target"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, target));
}

TEST_F(ConfigText, UnmakeableWorkFileFails) {
  CONFIG_TEXT_OUT out(path("no/such/dir/x.txt").c_str(), "x.new");
  out.line(std::string("a"));
  // The constructor cannot make the work file, yet adding a line stays harmless; the commit
  // returns the create error and the user sees one message.
  EXPECT_EQ(out.commit(), FILE_ERR_CREATE);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, "x.new"));
}

}  // namespace
