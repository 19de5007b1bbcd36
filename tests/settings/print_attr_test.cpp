// The print attribute table and the printer sequence table: files read
// and written, lookups, and the control bytes of a print attribute for the
// printer sequences the print layer loaded for the context.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "print/iofile.h"
#include "print/print_task.h"
#include "rt/ops/ops_rig.h"
#include "settings/edited_flag.h"
#include "settings/print_attr.h"
#include "support/app_header_file.h"
#include "support/config_files_fixture.h"
#include "support/file_bytes.h"

namespace {

using Bytes = std::vector<int>;

Bytes bytes_of(const uint8_t* p, int32_t n) {
  Bytes out;
  for (int32_t i = 0; i < n; ++i) out.push_back(p[i]);
  return out;
}

std::string golden(const std::string& name) { return slurp(std::string(QUARN_TEST_SOURCE_DIR) + "/data/" + name); }

// The window system's colour (a layer not built), restored after each test.
struct HOOK_STATE {
  static inline int32_t window_colour = 0;
};

// A task on the context's tree whose one I/O file writes to printer 1 (a
// printer whose device is a file and whose sequence file is given), open
// while the object lives; the file opens on its first use, so the device
// is never written. The printer goes with the object.
class PRINTER_FILE_TASK {
 public:
  PRINTER_FILE_TASK(ENGINE_CTX_RIG& ctx, const std::string& device, const std::string& sequence_file)
      : ctx_(ctx), rig_(ctx.gctx()), timing_(ctx.env().k.io_timing) {
    ENV_RECORD& rec = ctx.env();
    rec.set_printer_override("Laser", (device + "," + sequence_file + ",,66").c_str());
    rec.load_printers();
    rec.k.io_timing = 'O';
    RIG_TASK& t = rig_.open('B', {});
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + IOF_NAME_AT, "PRN", 3);
    io[IOF_ACCESS_AT] = 'W';
    io[IOF_KIND_AT] = 'S';
    opened_ = task_iofiles_open(ctx.gctx(), 0) != nullptr;
    EXPECT_TRUE(opened_);
  }
  ~PRINTER_FILE_TASK() {
    if (opened_) task_iofiles_close(ctx_.gctx(), 0, true);
    print_ctx_release(ctx_.gctx());
    ENV_RECORD& rec = ctx_.env();
    rec.k.io_timing = timing_;
    rec.free_printers();
    rec.free_printer_overrides();
  }
  PRINTER_FILE_TASK(const PRINTER_FILE_TASK&) = delete;
  PRINTER_FILE_TASK& operator=(const PRINTER_FILE_TASK&) = delete;

 private:
  ENGINE_CTX_RIG& ctx_;
  OPS_RIG rig_;
  char timing_;
  bool opened_ = false;
};

class PrintAttr : public CONFIG_FILES_FIXTURE {
 protected:
  PrintAttr() {
    HOOK_STATE::window_colour = 0;
    // The current application's file and the printer sequences of the
    // context are the start-up's answers (the application's header, the
    // print layer's state of the context).
    PRINT_ATTR_WINDOW_SERVICES w;
    w.window_colour = [] { return HOOK_STATE::window_colour; };
    saved_window_ = print_attr_window_services_set(w);
  }
  ~PrintAttr() override {
    print_attr_window_services_set(saved_window_);
    mem_release(ctx.env().k.print_attr);
    ctx.env().k.print_attr = nullptr;
  }
  void set_env_file(const std::string& name) {
    mem_release(ctx.env().k.print_attr);
    ctx.env().k.print_attr = static_cast<char*>(mem_dup(static_cast<int32_t>(name.size() + 1), name.c_str()));
  }
  std::vector<std::string> names(const PRINT_ATTR_TABLE& t) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= t.count; ++i) out.push_back(t.name_at(i));
    return out;
  }

 private:
  PRINT_ATTR_WINDOW_SERVICES saved_window_;
};

TEST_F(PrintAttr, LoadsAndSavesAgainstGolden) {
  const std::string file = put("attrs.atr", golden("print_attr.atr"));
  PRINT_ATTR_TABLE table(ctx.gctx());
  ASSERT_EQ(table.load(file.c_str()), 1);
  ASSERT_TRUE(table.loaded());
  // Every line is an entry, even of a name met before.
  EXPECT_EQ(names(table), (std::vector<std::string>{"Heading", "Plain", "Total", "Wide", "Heading", "No name"}));
  struct ENTRY {
    int32_t colour;
    const char* list;
  };
  const ENTRY want[] = {{7, "BOLD,UNDER"}, {12, ""}, {3, "BOLD"}, {1234, "WIDE,BOLD"},
                        {2, "second line of one name"}, {5, "A=B,C"}};
  for (int32_t i = 0; i < table.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.entries[i].colour, want[i].colour);
    EXPECT_STREQ(table.entries[i].list, want[i].list);
  }
  EXPECT_EQ(ctx.env().eof_marker, 0);  // off again after the read

  ASSERT_EQ(table.save(file.c_str()), 0);
  EXPECT_EQ(read("attrs.atr"), golden("print_attr_saved.atr"));
  EXPECT_TRUE(others({"attrs.atr"}).empty());
  EXPECT_TRUE(messages().empty());

  // The written form reads back to the same table.
  PRINT_ATTR_TABLE again(ctx.gctx());
  ASSERT_EQ(again.load(file.c_str()), 1);
  ASSERT_EQ(again.count, table.count);
  for (int32_t i = 0; i < table.count; ++i) EXPECT_EQ(again.colour(i + 1), table.colour(i + 1));
}

TEST_F(PrintAttr, BadLinesFailTheLoadAndFree) {
  const char* const bad[] = {
      "A=1,X\r\nno equals sign\r\n",
      "A=1,X\r\nB=7\r\n",          // no comma after "="
      "A=1,X\r\nB,C=7\r\n",        // the comma stands before "="
      "A=1,X\r\n\r\nB=2,Y\r\n",   // an empty line has no "="
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    const std::string file = put("bad.atr", text);
    PRINT_ATTR_TABLE table(ctx.gctx());
    EXPECT_EQ(table.load(file.c_str()), 0);
    EXPECT_FALSE(table.loaded());
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(ctx.env().eof_marker, 0);
    EXPECT_FALSE(ctx.ctx().files.in_use(0));  // the file was closed
    // Not loaded: a later load reads again.
    const std::string good = put("good.atr", "A=1,X\r\n");
    EXPECT_EQ(table.load(good.c_str()), 1);
    EXPECT_EQ(table.count, 1);
  }
}

TEST_F(PrintAttr, MissingFileEmptyNameAndCtrlZ) {
  PRINT_ATTR_TABLE table(ctx.gctx());
  EXPECT_EQ(table.load(nullptr), 0);  // no application file, no "PrintAttr"
  EXPECT_FALSE(table.loaded());
  EXPECT_EQ(table.load(path("none.atr").c_str()), 1);
  EXPECT_TRUE(table.loaded());
  EXPECT_EQ(table.count, 0);
  // Loaded stays loaded: another name is not read.
  const std::string other = put("other.atr", "A=1,X\r\n");
  EXPECT_EQ(table.load(other.c_str()), 1);
  EXPECT_EQ(table.count, 0);
  table.free();
  EXPECT_FALSE(table.loaded());

  // A Ctrl-Z ends the text.
  const std::string z = put("z.atr", "A=1,X\r\n\x1A" "B=2,Y\r\n");
  ASSERT_EQ(table.load(z.c_str()), 1);
  EXPECT_EQ(names(table), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ctx.env().eof_marker, 0);
}

TEST_F(PrintAttr, FileNameChoice) {
  put("app.atr", "App=1,X\r\n");
  put("env.atr", "Env=2,Y\r\n");
  put("given.atr", "Given=3,Z\r\n");
  ctx.set_override("ATTRDIR", path(""));
  set_env_file("%ATTRDIR%env.atr");
  struct CASE {
    const char* app;   // the current application's file
    const char* name;  // the name given, null for none
    const char* want;  // the entry read
  };
  const CASE cases[] = {
      {"%ATTRDIR%app.atr", nullptr, "App"},
      {"", nullptr, "Env"},
      {"%ATTRDIR%app.atr", "%ATTRDIR%given.atr", "Given"},
  };
  APP_HEADER_FILE app(APP_HDR_PRINT_ATTR_AT);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.want);
    app.set(c.app);
    PRINT_ATTR_TABLE table(ctx.gctx());
    ASSERT_EQ(table.load(c.name), 1);
    EXPECT_EQ(names(table), std::vector<std::string>{c.want});
  }
  // A given name wins over the application's.
  char out[PRINT_ATTR_LOAD_NAME_MAX + 1];
  print_attr_file_name(ctx.gctx(), "given", out, PRINT_ATTR_LOAD_NAME_MAX);
  EXPECT_STREQ(out, "given");
  print_attr_file_name(ctx.gctx(), nullptr, out, PRINT_ATTR_LOAD_NAME_MAX);
  EXPECT_EQ(std::string(out), path("app.atr"));
  app.set("");
  // Substituted, trailing blanks cut.
  EXPECT_EQ(print_attr_file_name(ctx.gctx(), "%ATTRDIR%x.atr   ", out, PRINT_ATTR_LOAD_NAME_MAX),
            static_cast<int32_t>(path("x.atr").size()));
  EXPECT_EQ(std::string(out), path("x.atr"));
  // Cut to the length asked for.
  char small[6];
  EXPECT_EQ(print_attr_file_name(ctx.gctx(), "abcdefgh", small, 5), 5);
  EXPECT_STREQ(small, "abcde");
}

TEST_F(PrintAttr, ColourOutsideTheTableIsTheWindowsProperty) {
  PRINT_ATTR_TABLE table(ctx.gctx());
  HOOK_STATE::window_colour = 42;
  EXPECT_EQ(table.colour(1), 42);  // not loaded
  const std::string file = put("c.atr", "A=7,X\r\nB=9,Y\r\n");
  ASSERT_EQ(table.load(file.c_str()), 1);
  EXPECT_EQ(table.colour(0), 42);
  EXPECT_EQ(table.colour(1), 7);
  EXPECT_EQ(table.colour(2), 9);
  EXPECT_EQ(table.colour(3), 42);
  const PRINT_ATTR_WINDOW_SERVICES mine = print_attr_window_services_set(PRINT_ATTR_WINDOW_SERVICES{});
  EXPECT_EQ(table.colour(3), 0);  // no window layer
  print_attr_window_services_set(mine);
  EXPECT_STREQ(table.name_at(0), "");
  EXPECT_STREQ(table.name_at(3), "");
}

TEST_F(PrintAttr, FailedSaveLeavesTheOldFile) {
  const std::string old_bytes = golden("print_attr.atr");
  const std::string file = put("keep.atr", old_bytes);
  set_env_file(file);
  PRINT_ATTR_TABLE table(ctx.gctx());
  ASSERT_EQ(table.load(nullptr), 1);
  table.entries[0].colour = 99;
  fail_writes() = true;
  EXPECT_NE(table.save(nullptr), 0);
  EXPECT_EQ(read("keep.atr"), old_bytes);
  EXPECT_TRUE(others({"keep.atr"}).empty());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], shown(71, file));
  fail_writes() = false;
  EXPECT_EQ(table.save(nullptr), 0);  // the table is still whole
  EXPECT_EQ(read("keep.atr").substr(0, 12), "Heading=099,");
}

TEST_F(PrintAttr, AnyChangedSetsTheEditedIndicator) {
  const std::string file = put("e.atr", "A=1,X\r\nB=2,Y\r\n");
  PRINT_ATTR_TABLE table(ctx.gctx());
  ASSERT_EQ(table.load(file.c_str()), 1);
  settings_edited_clear();
  EXPECT_EQ(table.any_changed(), 0);
  table.changed = static_cast<int32_t*>(mem_zalloc(2 * sizeof(int32_t)));
  EXPECT_EQ(table.any_changed(), 0);
  EXPECT_FALSE(settings_edited());
  table.changed[1] = 1;
  EXPECT_EQ(table.any_changed(), 1);
  EXPECT_TRUE(settings_edited());
  settings_edited_clear();
  table.changed[1] = 0;
  table.table_changed = 1;
  EXPECT_EQ(table.any_changed(), 1);
  EXPECT_TRUE(settings_edited());
  settings_edited_clear();
  table.free();  // frees the flags with the table
  EXPECT_EQ(table.changed, nullptr);
  EXPECT_EQ(table.any_changed(), 0);
}

// ---- printer sequences ----

const char* const kLaser =
    "BOLD=0x1B,0x45:0x1B,0x46\r\n"
    "   INDENTED=01B,1B,0x47:1B   \r\n"
    "UNDER=0x1B,0x2D,0x01:0x1B,0x2D,0x00\r\n"
    "NOOFF=0x0C\r\n"
    "NAMEONLY\r\n"
    "BOLD=0x00:0x00\r\n"
    "LOWBYTE=0x1FF,x,abc:zz\r\n"
    "ZERO=xyz\r\n"
    "   \r\n"
    "WIDE=0x1B,0x57,0x31:0x1B,0x57,0x30\r\n"
    "\r\n"
    "  TAIL=1B\r\n"
    "\r\n";

TEST_F(PrintAttr, SequenceFileItems) {
  const std::string file = put("laser.seq", kLaser);
  PRINTER_SEQ_TABLE seqs(ctx.gctx());
  ASSERT_EQ(seqs.load(file.c_str()), 1);
  ASSERT_EQ(seqs.count, 1);
  struct CASE {
    const char* name;
    Bytes on, off;
  };
  const CASE cases[] = {
      {"BOLD", {27, 69}, {27, 70}},         // the first line of a name wins
      // "1B" alone is two characters; the blanks moved behind the last one
      // make it an item of eight.
      {"INDENTED", {27, 71}, {27}},
      {"UNDER", {27, 45, 1}, {27, 45, 0}},
      {"NOOFF", {12}, {}},
      {"NAMEONLY", {}, {}},
      {"LOWBYTE", {0xFF, 0xBC}, {}},        // above 0xFF: the low byte
      {"ZERO", {0}, {}},                    // no hexadecimal digit
      {"   ", {}, {}},                      // a blank line names an attribute of its blanks
      {"WIDE", {27, 87, 49}, {27, 87, 48}},
      {"", {}, {}},                         // and an empty line one without a name
      {"TAIL", {27}, {}},                   // the moved blanks lengthen the last item
  };
  ASSERT_EQ(seqs.entries[0].attr_count, static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CASE& c = cases[i];
    SCOPED_TRACE(c.name);
    const PRINTER_ATTR* a = seqs.attr_at(static_cast<int32_t>(i));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, c.name);
    const uint8_t* p = nullptr;
    EXPECT_EQ(bytes_of(p, seqs.lookup(file.c_str(), c.name, 1, &p)), c.on);
    EXPECT_EQ(bytes_of(p, seqs.lookup(file.c_str(), c.name, 0, &p)), c.off);
  }
  const uint8_t* p = nullptr;
  EXPECT_EQ(seqs.lookup(file.c_str(), "bold", 1, &p), 0);  // names keep their case
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(seqs.lookup(path("LASER.SEQ").c_str(), "BOLD", 1, &p), 2);  // file names do not
  EXPECT_EQ(seqs.lookup(path("other.seq").c_str(), "BOLD", 1, &p), 0);
  int32_t at = -1;
  EXPECT_EQ(seqs.find_attr(0, "UNDER", &at), 1);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(seqs.find_attr(0, "MISSING", &at), 0);
  EXPECT_EQ(seqs.find_attr(1, "UNDER", &at), 0);
}

TEST_F(PrintAttr, SequenceTableEntries) {
  const std::string a = put("a.seq", "A1=0x41\r\nA2=0x42\r\n");
  const std::string b = put("b.seq", "B1=0x43\r\n");
  PRINTER_SEQ_TABLE seqs(ctx.gctx());
  seqs.init();
  EXPECT_NE(seqs.entries, nullptr);
  EXPECT_EQ(seqs.count, 0);
  EXPECT_EQ(seqs.load(path("missing.seq").c_str()), 0);
  EXPECT_EQ(seqs.count, 0);
  EXPECT_EQ(seqs.entries, nullptr);  // nothing left behind
  ASSERT_EQ(seqs.load(a.c_str()), 1);
  ASSERT_EQ(seqs.load(b.c_str()), 1);
  EXPECT_EQ(seqs.load(path("A.SEQ").c_str()), 1);  // already there
  EXPECT_EQ(seqs.load(path("missing.seq").c_str()), 0);
  EXPECT_EQ(seqs.count, 2);
  std::vector<std::string> all;
  for (int32_t i = 0; const PRINTER_ATTR* attr = seqs.attr_at(i); ++i) all.push_back(attr->name);
  EXPECT_EQ(all, (std::vector<std::string>{"A1", "A2", "B1"}));
  EXPECT_EQ(seqs.attr_at(-1), nullptr);
  seqs.unload(path("A.seq").c_str());
  EXPECT_EQ(seqs.count, 1);
  EXPECT_STREQ(seqs.attr_at(0)->name, "B1");
  seqs.unload(a.c_str());  // not there any more
  EXPECT_EQ(seqs.count, 1);
  seqs.unload(b.c_str());
  EXPECT_EQ(seqs.count, 0);
  EXPECT_EQ(seqs.entries, nullptr);  // cleared
  EXPECT_EQ(seqs.read_file(0), 0);
}

TEST_F(PrintAttr, SequenceOfAPrintAttribute) {
  const std::string printer = put("laser.seq", kLaser);
  // The context's printer sequences are those of the printer its task's
  // printer file prints on, loaded by the print layer as the file opens.
  PRINTER_FILE_TASK task(ctx, path("laser.out"), printer);
  ASSERT_NE(print_attr_print_services().sequences(ctx.gctx()), nullptr);
  EXPECT_EQ(print_attr_print_services().sequences(ctx.gctx())->count, 1);
  const std::string file = put("p.atr", "Head=7,BOLD,MISSING,UNDER\r\nPlain=1,\r\nOnlyMissing=2,NOPE\r\n");
  PRINT_ATTR_TABLE table(ctx.gctx());
  ASSERT_EQ(table.load(file.c_str()), 1);

  struct CASE {
    int32_t n;
    int on;
    int32_t capacity;
    Bytes want;
  };
  const CASE cases[] = {
      {1, 1, 32, {27, 69, 27, 45, 1}},  // the missing name adds nothing
      {1, 0, 32, {27, 70, 27, 45, 0}},
      {1, 1, 5, {27, 69, 27, 45, 1}},   // exactly full
      {1, 1, 4, {27, 69}},              // UNDER no longer fits: the bytes end
      {1, 1, 1, {}},
      {2, 1, 32, {}},                   // empty list
      {3, 1, 32, {}},
      {0, 1, 32, {}},
      {4, 1, 32, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "/" << c.on << "/" << c.capacity);
    uint8_t buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    int32_t len = -1;
    table.sequence(printer.c_str(), c.n, c.on, buffer, c.capacity, &len);
    EXPECT_EQ(bytes_of(buffer, len), c.want);
    if (len < c.capacity) {
      EXPECT_EQ(buffer[len], 0);  // an empty text, or the bytes ended
    }
    for (size_t i = static_cast<size_t>(c.capacity); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE);
  }
  int32_t len = -1;
  table.sequence(printer.c_str(), 1, 1, nullptr, 32, &len);  // no buffer
  EXPECT_EQ(len, 0);
  uint8_t buffer[8];
  table.sequence(path("other.seq").c_str(), 1, 1, buffer, 8, &len);  // printer file not loaded
  EXPECT_EQ(len, 0);
}

// A large sequence file reads in time proportional to its lines (the check
// for a repeated name scanned every attribute read before).
TEST_F(PrintAttr, LargeSequenceFileReadsInLinearTime) {
  const int n = 200000;
  std::string text;
  for (int i = 0; i < n; ++i) text += "ATTR" + std::to_string(i) + "=0x1B,0x" + std::to_string(i % 90 + 10) + ":0x1B\r\n";
  text += "ATTR7=0x00\r\n";
  const std::string file = put("big.seq", text);
  PRINTER_SEQ_TABLE seqs(ctx.gctx());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(seqs.load(file.c_str()), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);  // about a second under the sanitizers; the scan took minutes
  ASSERT_EQ(seqs.entries[0].attr_count, n);
  const uint8_t* p = nullptr;
  EXPECT_EQ(bytes_of(p, seqs.lookup(file.c_str(), "ATTR7", 1, &p)), (Bytes{27, 0x17}));
  EXPECT_EQ(bytes_of(p, seqs.lookup(file.c_str(), "ATTR199999", 0, &p)), (Bytes{27}));
}

}  // namespace
