// I/O files: line reads through both readers, the end-of-file control, slot
// reuse and shrinking, printers through a file device with the printer
// translation, the printer retry question, conversion by kind letter, whole
// files and positioning.
#include "fm/io/io_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "fm/io/io_services.h"
#include "fm/io/printer_dev.h"
#include "base/text/local_lib.h"
#include "print/iofile.h"
#include "print/print_task.h"
#include "rt/ops/ops_rig.h"
#include "settings/print_attr.h"
#include "support/engine_ctx_rig.h"
#include "support/file_bytes.h"
#include "support/fm_ctx_fixture.h"
#include "support/fm_owner_ctx.h"

namespace {

int g_answers_left = 0;  // printer-retry answers: No (0) while > 0, then Yes
int g_asked = 0;

class IoFile : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    char pattern[] = "/tmp/qn_io_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    g_asked = 0;
    g_answers_left = 0;
  }
  void TearDown() override {
    if (printing) {
      printing->env().free_printers();
      printing->env().free_printer_overrides();
      printing->env().free_servers();
      printing.reset();
    }
    FM_CTX_FIXTURE::TearDown();
    fm_ui_callbacks_set(nullptr, nullptr, nullptr);
    env_.rec.free_printers();
    env_.rec.free_printer_overrides();
    std::system(("rm -rf " + dir).c_str());
  }
  std::string path(const std::string& name) { return dir + "/" + name; }
  int32_t open(const std::string& name, char access, char kind = 'V', uint8_t printer = 0) {
    int32_t slot = -1;
    const int32_t r = io_file_open(*ctx, IO_OPEN{&slot, name.c_str(), access, 'A', kind, printer});
    return r == 0 ? slot : -r;
  }
  // Every line of the file until the line read's end (2).
  std::vector<std::string> lines(const std::string& bytes, bool bound, int32_t room = 100) {
    spit(path("in.txt"), bytes);
    const int32_t s = open(path("in.txt"), 'R');
    EXPECT_GE(s, 0);
    if (bound) io_file_bind_reader(*ctx, s);
    std::vector<std::string> out;
    for (int guard = 0; guard < 20; ++guard) {
      char buf[2048];
      int32_t n = -1;
      const int32_t r = io_file_read(*ctx, s, buf, room, &n, 1);
      if (r == IO_EOF_LINE) break;
      EXPECT_EQ(r, 0);
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    io_file_close(*ctx, s);
    return out;
  }
  // A printer of the calling thread's context: a context of the run layer
  // (made at the first printer, beside the default context, from a copy of
  // the fixture's main record) whose own record holds the printers, as the
  // I/O layer and the raw printing read them.
  void add_printer(const char* name, const std::string& value) {
    if (!printing) {
      printing = std::make_unique<ENGINE_CTX_RIG>(1);
      printing->env().set_server_line("DEFAULT", "1,NONE");
    }
    ENV_RECORD& rec = printing->env();
    rec.set_printer_override(name, value.c_str());
    rec.load_printers();
  }
  std::string dir;
  std::unique_ptr<ENGINE_CTX_RIG> printing;
};

using Lines = std::vector<std::string>;

struct LINE_CASE {
  const char* bytes;
  bool mark;
  Lines want;
};

}  // namespace

TEST_F(IoFile, LineReadsOfBothReaders) {
  const std::string z(1, '\x1a');
  const LINE_CASE cases[] = {
      {"abc\r\ndef\n", false, {"abc", "def"}},
      {"abc\rdef", false, {"abc", "def"}},
      {"abc\n\ndef", false, {"abc", "", "def"}},
      {"abc\r\r\ndef\r\n", false, {"abc", "def"}},
      {"", false, {}},
      {"x", false, {"x"}},
  };
  for (bool bound : {false, true}) {
    for (const LINE_CASE& c : cases) {
      env_.rec.set_eof_marker(c.mark);
      EXPECT_EQ(lines(c.bytes, bound), c.want) << c.bytes << " bound " << bound;
    }
    env_.rec.set_eof_marker(true);
    EXPECT_EQ(lines("abc" + z + "\ndef\n", bound), Lines{}) << "bound " << bound;
    EXPECT_EQ(lines("one\nabc" + z + "def\n", bound), Lines{"one"}) << "bound " << bound;
    env_.rec.set_eof_marker(false);
    EXPECT_EQ(lines("abc" + z + "\ndef\n", bound), (Lines{"abc" + z, "def"})) << "bound " << bound;
  }
}

TEST_F(IoFile, LongLinesAreCutAndLinesSpanReadSteps) {
  const std::string long_line(1300, 'q');
  for (bool bound : {false, true}) {
    EXPECT_EQ(lines(long_line + "\r\nnext\n", bound, 10), (Lines{std::string(10, 'q'), "next"}));
    EXPECT_EQ(lines(long_line + "\r\nnext\n", bound, 100), (Lines{std::string(100, 'q'), "next"}));
    // A CR at the end of one read step and its LF at the start of the next.
    const std::string split = std::string(511, 'a') + "\r\nb";
    EXPECT_EQ(lines(split, bound, 1000), (Lines{std::string(511, 'a'), "b"}));
  }
}

TEST_F(IoFile, EndOfFileControlLooksAtCtrlZOnlyForOtherKinds) {
  spit(path("z.txt"), "a\x1a");
  for (char kind : {'V', 'S'}) {
    const int32_t s = open(path("z.txt"), 'R', kind);
    ASSERT_GE(s, 0);
    EXPECT_EQ(io_file_ctl(*ctx, s, 0), 0);
    char c;
    int32_t n = 0;
    ASSERT_EQ(io_file_read(*ctx, s, &c, 1, &n, 0), 0);
    EXPECT_EQ(io_file_ctl(*ctx, s, 0), kind == 'V' ? IO_ERR_EOF : 0) << kind;
    // The test does not consume the byte.
    ASSERT_EQ(io_file_read(*ctx, s, &c, 1, &n, 0), 0);
    EXPECT_EQ(c, '\x1a');
    EXPECT_EQ(io_file_ctl(*ctx, s, 0), IO_ERR_EOF);
    io_file_close(*ctx, s);
  }
  EXPECT_EQ(io_file_ctl(*ctx, -1, 0), IO_ERR_EOF);
}

TEST_F(IoFile, SlotsGrowByOneAndShrinkFromTheEnd) {
  spit(path("f"), "x");
  // The data layer's first five slots, then one more per open.
  std::vector<int32_t> s;
  for (int i = 0; i < 7; ++i) s.push_back(open(path("f"), 'R'));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s[i], i);
  EXPECT_EQ(ctx->file_slot_count, 7);
  EXPECT_EQ(ctx->file_slots[3].dbms, IO_NO_DBMS);
  EXPECT_EQ(io_file_close(*ctx, 6), 0);
  EXPECT_EQ(ctx->file_slot_count, 6);
  s[6] = open(path("f"), 'R');
  EXPECT_EQ(s[6], 6);
  EXPECT_EQ(io_file_close(*ctx, 5), 0);
  EXPECT_EQ(ctx->file_slot_count, 7);
  EXPECT_EQ(io_file_close(*ctx, 6), 0);
  EXPECT_EQ(ctx->file_slot_count, 5);
  // A freed slot is taken again first.
  EXPECT_EQ(io_file_close(*ctx, 2), 0);
  EXPECT_EQ(open(path("f"), 'R'), 2);
  EXPECT_EQ(io_file_close(*ctx, 2), IO_OK);
  EXPECT_EQ(io_file_close(*ctx, 2), IO_ERR_EOF);
}

TEST_F(IoFile, OpenFailuresTakeNoSlot) {
  EXPECT_EQ(open(path("missing"), 'R'), -FILE_ERR_OPEN);
  EXPECT_EQ(open("(NOSUCH)" + path("f"), 'W'), -1001);
  // A remote server that cannot be reached, for a file and for a printer
  // whose port lies there.
  env_.rec.set_server_line("FAR", "3,host:99");
  EXPECT_EQ(open("(FAR)" + path("f"), 'W'), -IO_ERR_UNREACHABLE);
  add_printer("Remote", "(FAR)lpt1,,,66");
  printing->env().set_server_line("FAR", "3,host:99");
  EXPECT_EQ(open("PRN", 'W', 'P', 1), -IO_ERR_UNREACHABLE);
  for (int32_t i = 0; i < ctx->file_slot_count; ++i) EXPECT_FALSE(ctx->file_slots[i].in_use);
}

TEST_F(IoFile, PrinterNumbersAndNames) {
  add_printer("Laser", path("laser.out") + ",,,66");
  add_printer("Lines", path("lines.out") + ",,,66");
  int32_t n = 0;
  EXPECT_EQ(io_printer_number(&n, "prn:"), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(io_printer_number(&n, "Printer"), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(io_printer_number(&n, "lines"), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(io_printer_number(&n, "PRN1"), IO_ERR_REFUSED);
  EXPECT_EQ(io_is_console_name("con:"), 0);
  EXPECT_EQ(io_is_console_name("console"), 0);
  EXPECT_EQ(io_is_console_name("CONS"), 4);
  EXPECT_EQ(io_is_requester_name("requester"), 0);
  EXPECT_EQ(io_is_requester_name("REQ"), 6);

  EXPECT_EQ(open("prn:", 'W', 'P', 3), -IO_ERR_PRINTER);
  EXPECT_EQ(open("prn:", 'W', 'P', 0), -IO_ERR_PRINTER);
  // "prn:" names printer 1 whatever number the open gave.
  const int32_t s = open("prn:", 'W', 'P', 2);
  ASSERT_GE(s, 0);
  EXPECT_GE(ctx->file_slots[s].handle, IO_DEVICE_BASE);
  EXPECT_EQ(ctx->file_slots[s].printer, 1);
  EXPECT_EQ(io_file_write_text(*ctx, s, "hello", 1, 0), 0);
  EXPECT_EQ(io_file_ctl(*ctx, s, 7), 0);
  EXPECT_EQ(io_file_close(*ctx, s), 0);
  EXPECT_EQ(slurp(path("laser.out")), "hello\r\n\f");
}

TEST_F(IoFile, PrinterOutputToAPathGoesThroughTheTranslation) {
  spit(path("trans.txt"), "41=61,62\r\n; a comment without the sign\r\n7A = 5A\r\n0C=\r\n");
  add_printer("Laser", "/dev/null,," + path("trans.txt") + ",66");
  const int32_t s = open(path("out.txt"), 'W', 'P', 1);
  ASSERT_GE(s, 0);
  EXPECT_EQ(io_file_write_text(*ctx, s, "AzB", 1, 0), 0);
  EXPECT_EQ(io_file_write_text(*ctx, s, "z", 0, 0), 0);
  EXPECT_EQ(io_file_ctl(*ctx, s, 7), 0);
  EXPECT_EQ(io_file_close(*ctx, s), 0);
  // The form feed is not translated; the line end is not either.
  EXPECT_EQ(slurp(path("out.txt")), "abZB\r\nZ\f");
  // A text longer than one write step of the translation.
  const int32_t t = open(path("long.txt"), 'W', 'P', 1);
  const std::string many(10001, 'A');
  EXPECT_EQ(io_file_write_text(*ctx, t, many.c_str(), 0, 0), 0);
  EXPECT_EQ(io_file_close(*ctx, t), 0);
  std::string want;
  for (int i = 0; i < 10001; ++i) want += "ab";
  EXPECT_EQ(slurp(path("long.txt")), want);
}

TEST_F(IoFile, ADetachedFileStaysOpenInTheTableAndFreesItsSlot) {
  spit(path("d.txt"), "one\r\ntwo\r\n");
  const int32_t s = open(path("d.txt"), 'R', 'S');
  ASSERT_GE(s, 0);
  int32_t handle = -1;
  ASSERT_EQ(io_file_detach(*ctx, s, &handle), 0);
  FILE_TBL* t = io_file_table(*ctx);
  ASSERT_TRUE(t->in_use(handle));
  char line[16] = {};
  int32_t n = 0;
  ASSERT_EQ(t->read_line(handle, line, sizeof line - 1, &n), 0);
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)), "one");
  // The slot is free; the file is the caller's.
  EXPECT_EQ(io_file_close(*ctx, s), IO_ERR_EOF);
  EXPECT_TRUE(t->in_use(handle));
  EXPECT_EQ(t->close(handle), 0);
  EXPECT_EQ(io_file_detach(*ctx, s, &handle), IO_ERR_EOF);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(io_file_detach(*ctx, 99, &handle), IO_ERR_EOF);

  // A printer device has no place in the table: it is closed.
  add_printer("Laser", path("laser.out") + ",,,66");
  const int32_t p = open("PRN", 'W', 'P', 1);
  ASSERT_GE(p, 0);
  EXPECT_EQ(io_file_detach(*ctx, p, &handle), FILE_ERR_OPEN);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(io_file_close(*ctx, p), IO_ERR_EOF);
}

TEST_F(IoFile, TranslationFileRules) {
  spit(path("t.txt"), "41=61,62\nno sign\n42=\n" + std::string(300, ' ') + "=43\n0x43=1B,40\n");
  PRN_TRANSLATION t;
  FILE_TBL files;
  ASSERT_TRUE(prn_translation_load(&t, &files, path("t.txt").c_str()));
  EXPECT_EQ(t.count['A'], 2);
  EXPECT_EQ(t.bytes['A'][1], 'b');
  EXPECT_EQ(t.count['B'], -1);  // replaced by nothing
  EXPECT_EQ(t.count['C'], 2);
  EXPECT_EQ(t.bytes['C'][0], 0x1B);
  EXPECT_EQ(t.longest, 2);
  prn_translation_free(&t);
  EXPECT_FALSE(prn_translation_load(&t, &files, path("none").c_str()));
}

TEST_F(IoFile, RefusedPrinterIsRetriedUntilTheUserGivesUp) {
  fm_ui_callbacks_set(
      [](GCTX*) {
        ++g_asked;
        return g_answers_left-- > 0 ? 0 : 1;
      },
      nullptr, nullptr);
  int attempts = 0;
  auto refuse = [&] {
    ++attempts;
    return IO_ERR_REFUSED;
  };
  // Single-user mode asks nothing.
  env_.rec.k.multi_user = 0;
  EXPECT_EQ(io_printer_retry(*ctx, refuse), IO_ERR_REFUSED);
  EXPECT_EQ(attempts, 1);
  env_.rec.k.multi_user = 1;
  attempts = 0;
  g_answers_left = 2;
  // Message 240 before each question, through the sink of the context
  // the data layer's belongs to.
  FM_OWNER_CTX owner(ctx.get(), {240});
  ASSERT_TRUE(owner.shown.loaded);
  EXPECT_EQ(io_printer_retry(*ctx, refuse), IO_ERR_REFUSED);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(g_asked, 3);
  EXPECT_EQ(owner.shown.numbers, (std::vector<int32_t>{240, 240, 240}));
  attempts = 0;
  auto other = [&] {
    ++attempts;
    return attempts == 1 ? IO_ERR_REFUSED : 0;
  };
  g_answers_left = 1;
  EXPECT_EQ(io_printer_retry(*ctx, other), 0);
  EXPECT_EQ(attempts, 2);
  env_.rec.k.multi_user = 0;
}

TEST_F(IoFile, KindLetterChoosesTheConversion) {
  // 'V' and 'I' files hold the OEM code page; others the text as it is.
  // The OEM switch of the calling thread's context (one beside the
  // default context: the fixture's record stays the main one).
  ENGINE_CTX_RIG oem(1);
  oem.ctx().oem_switch = 1;
  oem.env().set_server_line("DEFAULT", "1,NONE");
  for (char kind : {'V', 'I', 'S', 'A'}) {
    const std::string name = path(std::string("k") + kind);
    const int32_t s = open(name, 'W', kind);
    ASSERT_GE(s, 0);
    ASSERT_EQ(io_file_write_text(*ctx, s, "caf\xe9", 1, 0), 0);
    io_file_close(*ctx, s);
    const bool oem = kind == 'V' || kind == 'I';
    EXPECT_EQ(slurp(name), oem ? "caf\x82\r\n" : "caf\xe9\r\n") << kind;
    const int32_t r = open(name, 'R', kind);
    char buf[16];
    int32_t n = 0;
    ASSERT_EQ(io_file_read(*ctx, r, buf, sizeof buf, &n, 1), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "caf\xe9") << kind;
    io_file_close(*ctx, r);
  }
  oem.env().free_servers();
}

TEST_F(IoFile, BlockReadsPositionsAndWholeFiles) {
  const std::string data = "0123456789";
  ASSERT_EQ(io_file_save(*ctx, path("w.bin").c_str(), data.data(), 10), 0);
  EXPECT_EQ(slurp(path("w.bin")), data);
  char* block = nullptr;
  int32_t length = 0;
  ASSERT_EQ(io_file_load(*ctx, path("w.bin").c_str(), &block, &length), 0);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), data);
  mem_release(block);
  EXPECT_EQ(io_file_load(*ctx, path("none").c_str(), &block, &length), FILE_ERR_OPEN);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0);
  spit(path("e"), "");
  ASSERT_EQ(io_file_load(*ctx, path("e").c_str(), &block, &length), 0);
  EXPECT_EQ(block, nullptr);

  const int32_t s = open(path("w.bin"), 'R', 'S');
  int32_t at = -1;
  EXPECT_EQ(io_file_info(*ctx, s, 3, 0, &at), 0);
  EXPECT_EQ(at, 10);
  EXPECT_EQ(io_file_info(*ctx, s, 1, 4, &at), 0);
  EXPECT_EQ(at, 4);
  char buf[8];
  int32_t n = 0;
  EXPECT_EQ(io_file_read(*ctx, s, buf, 3, &n, 0), 0);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(io_file_info(*ctx, s, 2, -1, &at), 0);
  EXPECT_EQ(at, 6);
  EXPECT_EQ(io_file_info(*ctx, s, 9, 0, &at), 1);
  EXPECT_EQ(io_file_read(*ctx, s, buf, 8, &n, 0), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(io_file_read(*ctx, s, buf, 8, &n, 0), IO_ERR_READ);
  io_file_close(*ctx, s);
  // The conversion buffer keeps the largest block.
  EXPECT_EQ(io_conv_size(*ctx), 10);
}

TEST_F(IoFile, UnbindMovesToTheEndAndOpenFilesCloseWithTheContext) {
  spit(path("b"), "one\ntwo\nthree\n");
  const int32_t s = open(path("b"), 'R');
  io_file_bind_reader(*ctx, s);
  EXPECT_EQ(io_line_reader(*ctx).bound, ctx->file_slots[s].handle);
  char buf[16];
  int32_t n = 0;
  ASSERT_EQ(io_file_read(*ctx, s, buf, 16, &n, 1), 0);
  EXPECT_EQ(io_file_ctl(*ctx, s, 0), 0);
  io_file_unbind_reader(*ctx, s);
  EXPECT_EQ(io_line_reader(*ctx).bound, -1);
  EXPECT_EQ(io_file_ctl(*ctx, s, 0), IO_ERR_EOF);
  // A second file cannot take the buffer while the first holds it.
  const int32_t t = open(path("b"), 'R');
  io_file_bind_reader(*ctx, t);
  io_file_bind_reader(*ctx, s);
  EXPECT_EQ(io_line_reader(*ctx).bound, ctx->file_slots[t].handle);
  // Left open: the context's end closes both.
}

TEST_F(IoFile, PrintAttributesSwitchOnAndOffAroundTheText) {
  spit(path("attrs.txt"), "Bold=001,BOLD\r\nBoth=002,BOLD,WIDE\r\nWide=003,WIDE\r\n");
  spit(path("laser.seq"), "BOLD=0x1B,0x45:0x1B,0x46\r\nWIDE=0x0E:\r\n");
  // A context of the run layer, the calling thread's for the test: the
  // settings layer reads the two files through it, its own record holds
  // the printer (copied from the main one when it was made) and names the
  // print attribute file. Not the default context: the fixture's record
  // stays the main one. It opens files through its own data layer, on the
  // local server of its record.
  ENGINE_CTX_RIG printing(1);
  ENV_RECORD& rec = printing.env();
  rec.set_server_line("DEFAULT", "1,NONE");
  const std::string attrs_file = path("attrs.txt");
  mem_release(rec.k.print_attr);
  rec.k.print_attr = static_cast<char*>(mem_dup(static_cast<int32_t>(attrs_file.size() + 1), attrs_file.c_str()));
  rec.set_printer_override("Laser", (path("laser.out") + "," + path("laser.seq") + ",,66").c_str());
  rec.load_printers();
  printing.ctx().fm_start();
  FM_CTX& fm = printing.ctx().fm;
  {
    // The print layer's state of the context takes the print attributes
    // and the printer's sequences as a task's printer file opens (on its
    // first use: the device stays the test's).
    OPS_RIG rig(printing.gctx());
    const char timing = rec.k.io_timing;
    rec.k.io_timing = 'O';
    RIG_TASK& task = rig.open('B', {});
    uint8_t* io = task.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + IOF_NAME_AT, "PRN", 3);
    io[IOF_ACCESS_AT] = 'W';
    io[IOF_KIND_AT] = 'S';
    ASSERT_NE(task_iofiles_open(printing.gctx(), 0), nullptr);
    rec.k.io_timing = timing;
    const PRINT_ATTR_TABLE* attrs = io_print_services().print_attrs(printing.gctx());
    ASSERT_NE(attrs, nullptr);
    ASSERT_EQ(attrs->count, 3);
    const PRINTER_SEQ_TABLE* sequences = print_attr_print_services().sequences(printing.gctx());
    ASSERT_NE(sequences, nullptr);
    ASSERT_EQ(sequences->count, 1);

    int32_t s = -1;
    ASSERT_EQ(io_file_open(fm, IO_OPEN{&s, "PRN", 'W', 'A', 'P', 1}), 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(io_file_write(fm, IO_WRITE{s, "ab", 2, 1, 1}), 0);
    EXPECT_EQ(io_file_write(fm, IO_WRITE{s, "cd", 2, 0, 1}), 0);
    EXPECT_EQ(io_file_write(fm, IO_WRITE{s, "ef", 2, 1, 2}), 0);
    // No switch-off sequence: the line ends right after the text.
    EXPECT_EQ(io_file_write(fm, IO_WRITE{s, "gh", 2, 1, 3}), 0);
    EXPECT_EQ(io_file_write(fm, IO_WRITE{s, "ij", 2, 1, 0}), 0);
    EXPECT_EQ(io_file_close(fm, s), 0);
    EXPECT_EQ(slurp(path("laser.out")),
              "\x1b" "Eab\x1b" "F\r\n"
              "\x1b" "Ecd\x1b" "F"
              "\x1b" "E\x0e" "ef\x1b" "F\r\n"
              "\x0e" "gh\r\n"
              "ij\r\n");
    task_iofiles_close(printing.gctx(), 0, true);
    // The printer's sequences go with its last file.
    EXPECT_EQ(print_attr_print_services().sequences(printing.gctx())->count, 0);
    print_ctx_release(printing.gctx());
  }
  printing.ctx().fm_stop();
  mem_release(rec.k.print_attr);
  rec.k.print_attr = nullptr;
  rec.free_printers();
  rec.free_printer_overrides();
  rec.free_servers();
}

TEST_F(IoFile, DoubleByteModeReadsAndWrites) {
  const char saved = local_language_letter();
  local_language_letter_set('J');
  const int32_t w = open(path("j.txt"), 'W', 'S');
  ASSERT_GE(w, 0);
  EXPECT_EQ(io_file_write_text(*ctx, w, "abcdef", 1, 0), 0);
  EXPECT_EQ(io_file_write_text(*ctx, w, "xy", 1, 0), 0);
  io_file_close(*ctx, w);
  EXPECT_EQ(slurp(path("j.txt")), "abcdef\r\nxy\r\n");
  const int32_t r = open(path("j.txt"), 'R', 'S');
  char buf[8];
  int32_t n = 0;
  // A kind 'S' line longer than the buffer is an error; a shorter one is
  // padded with blanks.
  EXPECT_EQ(io_file_read(*ctx, r, buf, 4, &n, 1), IO_ERR_READ);
  EXPECT_EQ(io_file_read(*ctx, r, buf, 4, &n, 1), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(buf, 4), "xy  ");
  EXPECT_EQ(io_file_read(*ctx, r, buf, 4, &n, 1), IO_EOF_LINE);
  io_file_close(*ctx, r);
  local_language_letter_set(saved);
}
