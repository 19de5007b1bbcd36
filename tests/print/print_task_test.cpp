// The Form Output operation in the engine: a task's I/O file opened from
// its definition entry, forms of the task written with the values of its
// fields through the operations' executor, the file closed with the task;
// the input form operation reading a task's text file into a form's fields.
#include "print/print_task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/core/byte_codec.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/valtext.h"
#include "builtins/file/file_funcs.h"
#include "builtins/register.h"
#include "print/form_out.h"
#include "print/form_roads.h"
#include "print/form_utils.h"
#include "print/iofile.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_defs.h"
#include "rt/ops/op_input.h"
#include "rt/ops/op_services.h"
#include "rt/task/task_tree.h"
#include "rt/task/task_inst.h"
#include "settings/env_keys.h"
#include "support/activity_file.h"
#include "support/form_items.h"
#include "support/field_changes.h"
#include "support/fm_ctx_fixture.h"
#include "support/shown_messages.h"
#include "support/startup_context.h"
#include "rt/ops/ops_rig.h"

namespace {

std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DSP* add_form(TASK_DEF* def, int32_t rows, int32_t cols, char mode) {
  if (!def->forms) def->forms = new DSP_SET();
  DSP* f = def->forms->add_form();
  f->init(MODEL_FORM_TEXT);
  f->set_rect(PROP_RECT{0, 0, rows, cols});
  if (PROP_ENTRY* e = f->props()->PropById(PROP_TYPE_FORM_MODE)) e->SetInt(mode, f->props());
  return f;
}

void bind(DIT* d, int32_t field) {
  auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
  ref->level = 0;
  ref->field = field;
  d->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, d->props());
}

class PrintTask : public FM_CTX_FIXTURE {};

// The activity log's events around an I/O file's open and close, each a
// start and an end line with the text "name (kind)".
TEST_F(PrintTask, TheOpenAndCloseOfAnIoFileAreActivityEvents) {
  char pattern[] = "/tmp/qnpXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, name = dir + "/a.txt";
  std::vector<std::string> lines;
  {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "Widget")});
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + IOF_NAME_AT, name.data(), name.size());
    io[IOF_ACCESS_AT] = 'W';
    io[IOF_KIND_AT] = 'S';
    {
      ACTIVITY_FILE activity(rig.ctx);
      ASSERT_TRUE(activity.on());
      ASSERT_NE(task_iofiles_open(&rig.ctx, 0), nullptr);
      task_iofiles_close(&rig.ctx, 0, true);
      lines = activity.bodies();
    }
    print_ctx_release(&rig.ctx);
    rig.ctx.fm.fm_term();
  }
  const std::string text = "'" + name + " (S)'";
  const std::vector<std::string> expected = {"  Starts Open IO File - " + text, "  Ends Open IO File",
                                             "  Starts Close IO File - " + text, "  Ends Close IO File"};
  EXPECT_EQ(lines, expected);
  std::filesystem::remove_all(dir);
}

TEST_F(PrintTask, FormOutputOperationWritesTheTasksFile) {
  char pattern[] = "/tmp/qnpXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, name = dir + "/o.txt";
  {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();

    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "Widget"), RIG_VAR('N', 0, {}, 42)});
    DSP* head = add_form(t.def, 1, 20, 'H');
    DIT* title = form_item_add(head, MODEL_CTRL_TEXT_STATIC, 0, 20);
    title->props()->PropById(PROP_TYPE_TEXT)->SetStr("NAME     QTY", title->props());
    DSP* detail = add_form(t.def, 1, 20, 'N');
    bind(form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 0, 8), 1);
    DIT* qty = form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 8, 4);
    qty->props()->PropById(PROP_TYPE_FORMAT)->SetStr("4", qty->props());
    bind(qty, 2);
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    bytes::put_le32(io + IOF_HEAD_FORM_AT, 1);
    bytes::put_le32(io + IOF_PAGE_LEN_AT, 4);
    ASSERT_LE(name.size(), static_cast<std::size_t>(IOF_NAME_LEN));
    std::memcpy(io + IOF_NAME_AT, name.data(), name.size());
    io[IOF_ACCESS_AT] = 'W';
    io[IOF_KIND_AT] = 'S';
    io[IOF_MEDIA_AT] = 'P';
    uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
    bytes::put_le32(op + 4, 1);
    bytes::put_le32(op + 12, 2);

    std::vector<TASK_IOFILE>* files = task_iofiles_open(&rig.ctx, 0);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 1u);
    ASSERT_EQ((*files)[0].open, 1) << (*files)[0].last_io << " " << (*files)[0].name;
    EXPECT_EQ((*files)[0].head, head);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ops_print_services().write(rig.rt, 1, 1), 1);
    EXPECT_EQ(ops_print_services().write(rig.rt, 2, 1), 0);  // no such operation entry
    std::ifstream probe(name);
    EXPECT_FALSE(probe.good());  // written to its work file until the close
    task_iofiles_close(&rig.ctx, 0, true);
    EXPECT_EQ(task_iofiles_of(&rig.ctx, &t.rt), nullptr);
    print_ctx_release(&rig.ctx);
    rig.ctx.fm.fm_term();
  }
  EXPECT_EQ(slurp_file(name),
            "NAME     QTY\r\nWidget    42\r\nWidget    42\r\nWidget    42\r\n\fNAME     QTY\r\nWidget    42\r\n\f");
  std::system(("rm -rf " + dir).c_str());
}

// The input form operation over a text file of the task: layout 'S' with
// the comma, quoted values, then the end of the file.
struct INPUT_CASE {
  char open_on_use;  // setting 129
};

class PrintInput : public FM_CTX_FIXTURE, public ::testing::WithParamInterface<INPUT_CASE> {};

// "IOTiming" of the context: 'O' opens a task's files at their first use.
void io_timing_set(GCTX& ctx, char letter) {
  ctx.env.k.io_timing = letter;
  ASSERT_EQ(env_services().setting_char(SET_IO_TIMING), letter);
}

TEST_P(PrintInput, InputFormReadsTheTasksFileIntoTheFormsFields) {
  char pattern[] = "/tmp/qniXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, name = dir + "/i.txt";
  {
    std::ofstream out(name, std::ios::binary);
    out << "ab,\"c,d\",e,\r\nx,y,\"z\",\r\n";
  }
  {
    OPS_RIG rig;
    io_timing_set(rig.ctx, GetParam().open_on_use);
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    const OPS_PRINT_SERVICES& installed = ops_print_services();

    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 4, "keep"), RIG_VAR('A', 4, "keep"), RIG_VAR('A', 4, "keep")});
    DSP* form = add_form(t.def, 1, 12, 'N');
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
    DIT* label = form_item_add(form, MODEL_CTRL_TEXT_STATIC, 4, 4);  // bound to nothing: not an input item
    label->props()->PropById(PROP_TYPE_TEXT)->SetStr("--", label->props());
    DIT* computed = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 4);  // its data an expression: not an input item
    bind(computed, 3);
    computed->props()->PropById(PROP_TYPE_DATA)->SetAux(7, computed->props());
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 4, 4), 2);
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 8, 4), 3);
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    ASSERT_LE(name.size(), static_cast<std::size_t>(IOF_NAME_LEN));
    std::memcpy(io + IOF_NAME_AT, name.data(), name.size());
    io[IOF_ACCESS_AT] = 'R';
    io[IOF_KIND_AT] = 'S';
    io[IOF_MEDIA_AT] = ' ';
    uint8_t* op = t.def->append(TT_OP_IO);
    bytes::put_le32(op + 4, 1);   // file 1 of the task
    bytes::put_le32(op + 12, 1);  // form 1 of the task
    op[20] = 'S';
    op[21] = ',';

    std::vector<TASK_IOFILE>* files = task_iofiles_open(&rig.ctx, 0);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 1u);
    TASK_IOFILE& f = (*files)[0];
    EXPECT_EQ(f.cells->open_level, GetParam().open_on_use == 'O' ? 1 : 2);

    int32_t w = 0, h = 0;
    std::vector<INPUT_ITEM> items;
    ASSERT_TRUE(installed.input_form(rig.rt, 0, 1, &w, &h, &items));
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 1);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].field, 2);
    EXPECT_EQ(items[2].column, 8);
    EXPECT_FALSE(installed.input_form(rig.rt, 0, 2, &w, &h, &items));

    EXPECT_EQ(op_input_form(rig.rt, 1), 1);
    EXPECT_EQ(f.cells->open_level, 2);  // opened by the first input at the latest
    EXPECT_EQ(t.text(1), "ab  ");
    EXPECT_EQ(t.text(2), "c,d ");
    EXPECT_EQ(t.text(3), "e   ");
    EXPECT_EQ(f.read_status, 1);
    EXPECT_EQ(op_input_form(rig.rt, 1), 1);
    EXPECT_EQ(t.text(1), "x   ");
    EXPECT_EQ(t.text(2), "y   ");
    EXPECT_EQ(t.text(3), "z   ");
    // The end of the file: the record unchanged, only the read status 0.
    t.st().rec_modified = 0;
    EXPECT_EQ(op_input_form(rig.rt, 1), 0);
    EXPECT_EQ(f.read_status, 0);
    EXPECT_EQ(t.text(1), "x   ");
    EXPECT_EQ(t.text(3), "z   ");
    EXPECT_EQ(t.st().rec_modified, 0);
    EXPECT_EQ(installed.input_file_ready(rig.rt, 0, 1), 0);  // later inputs read nothing
    EXPECT_EQ(installed.input_file_ready(rig.rt, 0, 2), 0);  // no such file

    task_iofiles_close(&rig.ctx, 0, true);
    print_ctx_release(&rig.ctx);
    rig.ctx.fm.fm_term();
  }
  std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(OpenNowOrAtFirstUse, PrintInput, ::testing::Values(INPUT_CASE{' '}, INPUT_CASE{'O'}));

// ---- the input form over the print layer's files: placement expressions,
// files and forms of a task above, code pages and visual order ----

// A folder of its own for a test's files, removed at the end.
struct TEMP_DIR {
  std::string path;
  TEMP_DIR() {
    char pattern[] = "/tmp/qnrXXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
  }
  ~TEMP_DIR() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& text) const {
    const std::string at = path + "/" + name;
    std::ofstream(at, std::ios::binary) << text;
    return at;
  }
};

// The operation engine with the print layer's input entries over a data
// layer context, started as the start-up starts it; the I/O files of every
// level closed at the end.
struct INPUT_RUN {
  OPS_RIG rig;
  INPUT_RUN() {
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm_start();
  }
  ~INPUT_RUN() {
    for (int32_t l = rig.ctx.tree.depth() - 1; l >= 0; --l) task_iofiles_close(&rig.ctx, l, true);
    print_ctx_release(&rig.ctx);
    rig.ctx.fm_stop();
  }
  // A readable I/O file of the task (kind letter, line media).
  static void file(RIG_TASK& t, const std::string& name, char kind) {
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + IOF_NAME_AT, name.data(), std::min<std::size_t>(name.size(), IOF_NAME_LEN));
    io[IOF_ACCESS_AT] = 'R';
    io[IOF_KIND_AT] = static_cast<uint8_t>(kind);
    io[IOF_MEDIA_AT] = ' ';
  }
  // An input form entry of the task: file 1 and form 1 of the task levels up.
  static void entry(RIG_TASK& t, int32_t file_level, int32_t form_level, char layout, char separator = 0) {
    uint8_t* op = t.def->append(TT_OP_IO);
    bytes::put_le32(op + 0, file_level);
    bytes::put_le32(op + 4, 1);
    bytes::put_le32(op + 8, form_level);
    bytes::put_le32(op + 12, 1);
    op[20] = static_cast<uint8_t>(layout);
    op[21] = static_cast<uint8_t>(separator);
  }
  // The I/O file 1 of the task at level (0 the first).
  TASK_IOFILE& io(int32_t level) {
    std::vector<TASK_IOFILE>* files = task_iofiles_open(&rig.ctx, level);
    EXPECT_NE(files, nullptr);
    return files->at(0);
  }
};

void number_set(RIG_TASK& t, int32_t field, int32_t v) {
  const NUM_TYPE x = num_int(v);
  std::memcpy(t.values[static_cast<std::size_t>(field - 1)].data(), &x, sizeof x);
}

class PrintInputPlace : public FM_CTX_FIXTURE {};

void place(DIT* d, int32_t prop, int32_t expr) { d->props()->PropById(prop)->SetAux(expr, d->props()); }

// Column, line, width and height given by expressions of the form's task
// override the item's own rectangle, and are taken anew at each read.
TEST_F(PrintInputPlace, AnItemPlacedByExpressionsReadsTheColumnsTheyGive) {
  TEMP_DIR dir;
  const std::string name = dir.file("p.txt", "abcdefgh\r\nijklmnop\r\nqrstuvwx\r\nyz012345\r\n");
  INPUT_RUN run;
  // 1 and 2 the texts read; 3 the column, 4 the line.
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 3), RIG_VAR('A', 4), RIG_VAR('N', 0, {}, 2), RIG_VAR('N', 0, {}, 1)});
  DSP* form = add_form(t.def, 2, 8, 'N');
  DIT* moved = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 8);  // its own place: line 0, columns 0 to 7
  bind(moved, 1);
  place(moved, PROP_TYPE_LEFT, t.expr(x_var(0, 3)));
  place(moved, PROP_TYPE_TOP, t.expr(x_var(0, 4)));
  place(moved, PROP_TYPE_WIDTH, t.expr(x_int(3)));
  DIT* tall = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 6, 2);  // one line of its own
  bind(tall, 2);
  place(tall, PROP_TYPE_HEIGHT, t.expr(x_int(2)));
  INPUT_RUN::file(t, name, 'S');
  INPUT_RUN::entry(t, 0, 0, 'C');

  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  EXPECT_EQ(t.text(1), "klm");   // line 1, columns 2 to 4
  EXPECT_EQ(t.text(2), "ghop");  // its own line 0, two lines high
  number_set(t, 3, 5);
  number_set(t, 4, 0);
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  EXPECT_EQ(t.text(1), "vwx");   // the changed expressions: line 0, columns 5 to 7
  EXPECT_EQ(t.text(2), "wx45");  // its own line 0 again: no expression
}


// A subtask reads its parent's file through its parent's form (level 1 for
// both): the parent's fields receive the values, the placement expression
// is the parent's and is evaluated over the parent's fields.
TEST_F(PrintInputPlace, ASubtaskReadsItsParentsFileIntoTheParentsForm) {
  TEMP_DIR dir;
  const std::string name = dir.file("up.txt", "ab,cd,\r\nabcdefgh\r\n");
  INPUT_RUN run;
  RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 4, "keep"), RIG_VAR('N', 0, {}, 3), RIG_VAR('A', 4, "keep")});
  DSP* form = add_form(parent.def, 1, 8, 'N');
  DIT* first = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 4);
  bind(first, 1);
  place(first, PROP_TYPE_LEFT, parent.expr(x_var(0, 2)));
  bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 4, 4), 3);
  INPUT_RUN::file(parent, name, 'S');
  TASK_IOFILE& f = run.io(0);
  // The subtask: its own field 2 differs from the parent's; its own file
  // and form would give other values.
  RIG_TASK& child = run.rig.open('B', {RIG_VAR('A', 4, "mine"), RIG_VAR('N', 0, {}, 0), RIG_VAR('A', 4, "mine")});
  INPUT_RUN::entry(child, 1, 1, 'S', ',');
  // Each change is announced with the field's own task selected: the
  // runtime marks the parent's fields, none of the subtask's.
  field_changes_taken(parent.rt);
  field_changes_taken(child.rt);
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  EXPECT_EQ(parent.text(1), "ab  ");
  EXPECT_EQ(parent.text(3), "cd  ");
  EXPECT_EQ(child.text(1), "mine");
  EXPECT_EQ(field_changes_taken(parent.rt), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(field_changes_taken(child.rt), std::vector<int32_t>{});
  EXPECT_EQ(run.rig.ctx.tree.selected_level(), 2);
  // Layout 'C' over the second line: the parent's column 3.
  uint8_t* op = child.def->entry(TT_OP_IO, 0);
  op[20] = 'C';
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  EXPECT_EQ(parent.text(1), "defg");
  EXPECT_EQ(parent.text(3), "efgh");
  EXPECT_EQ(child.text(3), "mine");
  EXPECT_EQ(f.read_status, 1);
  // The end of the parent's file: nothing stored, its read status 0.
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 0);
  EXPECT_EQ(f.read_status, 0);
  EXPECT_EQ(parent.text(1), "defg");
}

// The I/O-file built-ins over the task's own files, as the print layer
// answers them.
enum : uint16_t { BI_EOF = 122, BI_EOP = 123, BI_PAGE = 124, BI_LINE = 125 };

bool builtin_logical(GCTX& ctx, RIG_TASK& t, uint16_t op, int32_t generation, int32_t number) {
  return ctx.evaluator.eval_logical(t.expr(x_call(op, {x_int(generation), x_int(number)})), -1) == 1;
}
int32_t builtin_number(GCTX& ctx, RIG_TASK& t, uint16_t op, int32_t generation, int32_t number) {
  return ctx.evaluator.eval_number(t.expr(x_call(op, {x_int(generation), x_int(number)})), 'N');
}

struct EOF_CASE {
  const char* text;
  int32_t lines;  // the lines the input form reads
};

// EOF of a file read line by line by the input form: false while a line is
// left, true once the last one was read and after a read that found
// nothing; the reads that deliver a line are the file's lines.
TEST_F(PrintInputPlace, EofOfAReadFileTurnsTrueAtItsEnd) {
  builtins_file_register();
  const EOF_CASE cases[] = {{"a,\r\nb,\r\nc,\r\n", 3}, {"a,\r\nlast", 2}, {"only,\r\n", 1}, {"", 0}};
  for (const EOF_CASE& c : cases) {
    SCOPED_TRACE(c.text);
    TEMP_DIR dir;
    const std::string name = dir.file("e.txt", c.text);
    INPUT_RUN run;
    RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 4)});
    DSP* form = add_form(t.def, 1, 4, 'N');
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
    INPUT_RUN::file(t, name, 'S');
    INPUT_RUN::entry(t, 0, 0, 'S', ',');
    run.io(0);
    GCTX& ctx = run.rig.ctx;
    // Before any read: at its end only when it is empty.
    EXPECT_EQ(builtin_logical(ctx, t, BI_EOF, 0, 1), c.lines == 0);
    int32_t read = 0;
    for (int32_t i = 0; i < 5 && op_input_form(run.rig.rt, 1) == 1; ++i) {
      ++read;
      EXPECT_EQ(builtin_logical(ctx, t, BI_EOF, 0, 1), read == c.lines) << "after line " << read;
    }
    EXPECT_EQ(read, c.lines);
    EXPECT_TRUE(builtin_logical(ctx, t, BI_EOF, 0, 1));
    EXPECT_EQ(run.io(0).read_status, 0);
    // No such file, no such task.
    EXPECT_TRUE(builtin_logical(ctx, t, BI_EOF, 0, 2));
    EXPECT_TRUE(builtin_logical(ctx, t, BI_EOF, 1, 1));
  }
}

// A read that fails leaves EOF true even where the data layer would find
// more (the file's read status is what EOF reads first).
TEST_F(PrintInputPlace, EofAfterAFailedReadOfAnOpenFile) {
  builtins_file_register();
  TEMP_DIR dir;
  const std::string name = dir.file("f.txt", "a,\r\nb,\r\n");
  INPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 4)});
  INPUT_RUN::file(t, name, 'S');
  TASK_IOFILE& f = run.io(0);
  EXPECT_FALSE(builtin_logical(run.rig.ctx, t, BI_EOF, 0, 1));
  std::string line;
  EXPECT_EQ(iofile_read(f, -1, &line), 0);  // nothing to read into: a failed read
  EXPECT_TRUE(builtin_logical(run.rig.ctx, t, BI_EOF, 0, 1));
  EXPECT_EQ(iofile_read(f, 8, &line), 1);
  EXPECT_EQ(line, "a,");
  EXPECT_FALSE(builtin_logical(run.rig.ctx, t, BI_EOF, 0, 1));
}

// EOP of a paged output file: true after the form that fills its page
// (header and three details on a page of 4 lines), false again once the
// next form began a new page; a file without a page length never ends a
// page. A written file is not at its end.
TEST_F(PrintTask, EopOfAPagedFileAfterEachForm) {
  builtins_file_register();
  TEMP_DIR dir;
  const std::string paged = dir.path + "/p.txt", plain = dir.path + "/n.txt";
  ASSERT_LE(paged.size(), static_cast<std::size_t>(IOF_NAME_LEN));
  {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "Widget")});
    DSP* head = add_form(t.def, 1, 6, 'H');
    DIT* title = form_item_add(head, MODEL_CTRL_TEXT_STATIC, 0, 6);
    title->props()->PropById(PROP_TYPE_TEXT)->SetStr("NAME", title->props());
    DSP* detail = add_form(t.def, 1, 6, 'N');
    bind(form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 0, 6), 1);
    for (const auto& [name, page_len] : {std::pair{paged, 4}, std::pair{plain, 0}}) {
      uint8_t* io = t.def->append(TT_FIELD_PAIRS);
      bytes::put_le32(io + IOF_HEAD_FORM_AT, 1);
      bytes::put_le32(io + IOF_PAGE_LEN_AT, page_len);
      std::memcpy(io + IOF_NAME_AT, name.data(), name.size());
      io[IOF_ACCESS_AT] = 'W';
      io[IOF_KIND_AT] = 'S';
      io[IOF_MEDIA_AT] = 'P';
    }
    for (int32_t file = 1; file <= 2; ++file) {
      uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
      bytes::put_le32(op + 4, file);
      bytes::put_le32(op + 12, 2);
    }
    ASSERT_NE(task_iofiles_open(&rig.ctx, 0), nullptr);
    GCTX& ctx = rig.ctx;
    EXPECT_FALSE(builtin_logical(ctx, t, BI_EOP, 0, 1));  // nothing written yet
    // Lines on the page after each detail: the header and the details.
    const bool ends[] = {false, false, true, false, false, true, false};
    for (std::size_t i = 0; i < std::size(ends); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(ops_print_services().write(rig.rt, 1, 1), 1);
      ASSERT_EQ(ops_print_services().write(rig.rt, 2, 1), 1);
      const int32_t on_page = static_cast<int32_t>(i % 3) + 2;
      EXPECT_EQ(builtin_number(ctx, t, BI_LINE, 0, 1), on_page);
      EXPECT_EQ(builtin_number(ctx, t, BI_PAGE, 0, 1), static_cast<int32_t>(i / 3) + 1);
      EXPECT_EQ(builtin_logical(ctx, t, BI_EOP, 0, 1), ends[i]);
      EXPECT_EQ(builtin_logical(ctx, t, BI_EOP, 0, 1), on_page == 4);
      EXPECT_FALSE(builtin_logical(ctx, t, BI_EOP, 0, 2));
      EXPECT_FALSE(builtin_logical(ctx, t, BI_EOF, 0, 1));
    }
    // The page ended by hand is at its end until the next form.
    TASK_IOFILE& f = task_iofiles_of(&ctx, &t.rt)->at(0);
    iofile_page_end(f);
    EXPECT_TRUE(builtin_logical(ctx, t, BI_EOP, 0, 1));
    ASSERT_EQ(ops_print_services().write(rig.rt, 1, 1), 1);
    EXPECT_FALSE(builtin_logical(ctx, t, BI_EOP, 0, 1));
    EXPECT_TRUE(builtin_logical(ctx, t, BI_EOP, 0, 3));  // no such file
    task_iofiles_close(&ctx, 0, true);
    print_ctx_release(&ctx);
    rig.ctx.fm.fm_term();
  }
}

// A variable file whose code-page word is 1 reads its text converted from
// the OEM code page into the ANSI one, and writes it back converted (the
// data layer's conversion, here through the platform's with the context's
// OEM switch on); with the word 0 the bytes stay as they are.
struct CODE_PAGE_CASE {
  const char* oem;
  const char* ansi;
  std::string text;
  int32_t conversion;
  std::string stored;
};

// An environment value of the settings, as a run-time override line of
// its section writes it ("" takes it away).
void env_value_set(const char* key, const std::string& value) {
  ini_write("QUARN_ENV", key, value.data(), static_cast<int32_t>(value.size()), 1);
}

TEST_F(PrintInputPlace, AVariableFileConvertsFromItsCodePage) {
  const CODE_PAGE_CASE cases[] = {
      {"850", "1252", "caf\x82\x81", 1, "caf\xe9\xfc"},
      {"850", "1252", "caf\x82\x81", 0, "caf\x82\x81"},
      {"866", "1251", "\x80\xa0\x9f  ", 1, "\xc0\xe0\xdf  "},
      {"866", "1251", "\x80\xa0\x9f  ", 0, "\x80\xa0\x9f  "},
  };
  for (const CODE_PAGE_CASE& c : cases) {
    SCOPED_TRACE(std::string(c.oem) + " to " + c.ansi + (c.conversion ? " converted" : " as it is"));
    env_value_set("OemCodePage", c.oem);
    env_value_set("AnsiCodePage", c.ansi);
    INPUT_RUN run;
    run.rig.ctx.oem_switch = 1;
    ASSERT_STREQ(env_services().env_value("OemCodePage"), c.oem);
    ASSERT_EQ(char_tables_services().oem_switch(), 1);
    RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 5, "keep")});
    DSP* form = add_form(t.def, 1, 5, 'N');
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 5), 1);
    INPUT_RUN::file(t, "", 'V');
    INPUT_RUN::entry(t, 0, 0, 'C');
    TASK_IOFILE& f = run.io(0);
    std::string variable = c.text + "\r\n";
    f.var = &variable;
    f.conversion = c.conversion;
    ASSERT_EQ(iofile_open(f, 2), 1);
    EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
    EXPECT_EQ(t.text(1), c.stored);
    EXPECT_EQ(op_input_form(run.rig.rt, 1), 0);  // the variable's end
    // Written back, the text goes into the file's code page again.
    std::string written;
    TASK_IOFILE out;
    out.kind = 'V';
    out.access = 'W';
    out.var = &written;
    out.fm = &run.rig.ctx.fm;
    out.conversion = c.conversion;
    ASSERT_EQ(iofile_open(out, 2), 1);
    EXPECT_EQ(iofile_write(out, c.stored.data(), static_cast<int32_t>(c.stored.size()), 1, 0), 0);
    EXPECT_EQ(written, c.text + "\r\n");
  }
  env_value_set("OemCodePage", "");
  env_value_set("AnsiCodePage", "");
}

// The visual order over the real road: the whole read reordered by the
// right-to-left reordering when both of the file's visual-order words are set in language 'H'; a
// visual-order item's text reordered once more when the first is set.
// The built-in turns "ab\x80cd\x81" into "ba\x80dc\x81" in language 'H'.
struct VISUAL_CASE {
  char language;
  int32_t first, second;
  char kind;
  int32_t code_page;
  std::string plain, visual;     // the plain item's text and the visual-order item's
};

TEST_F(PrintInputPlace, AReadInVisualOrderIsReorderedByTheRightToLeftReordering) {
  const char kept_language = local_language_letter();
  TEMP_DIR dir;
  const std::string line = "ab\x80" "cd\x81  ";
  const std::string name = dir.file("v.txt", line + "\r\n");
  const VISUAL_CASE cases[] = {
      {'H', 1, 1, 'S', 0, "ba\x80", "cd\x81"},
      {'H', 1, 0, 'S', 0, "ab\x80", "dc\x81"},
      {'H', 0, 1, 'S', 0, "ab\x80", "cd\x81"},
      {' ', 1, 1, 'S', 0, "ab\x80", "cd\x81"},  // the built-in acts only in language 'H'
      {'H', 1, 1, 'V', 1, "ba\x80", "cd\x81"},
      {'H', 1, 1, 'V', 0, "ba\x80", "cd\x81"},
  };
  for (const VISUAL_CASE& c : cases) {
    SCOPED_TRACE(std::string("language ") + c.language + " words " + std::to_string(c.first) +
                 std::to_string(c.second) + " kind " + c.kind + " code page " + std::to_string(c.code_page));
    local_language_letter_set(c.language);
    INPUT_RUN run;
    RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 3, "kp1"), RIG_VAR('A', 3, "kp2")});
    DSP* form = add_form(t.def, 1, 8, 'N');
    bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 3), 1);
    DIT* visual = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 3, 3);
    bind(visual, 2);
    visual->rec()->flags |= 0x02;  // its text kept in visual order
    INPUT_RUN::file(t, c.kind == 'V' ? std::string() : name, c.kind);
    INPUT_RUN::entry(t, 0, 0, 'C');
    TASK_IOFILE& f = run.io(0);
    std::string variable = line + "\r\n";
    if (c.kind == 'V') {
      f.var = &variable;
      f.conversion = c.code_page;
      ASSERT_EQ(iofile_open(f, 2), 1);
    }
    f.visual[0] = c.first;
    f.visual[1] = c.second;
    EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
    EXPECT_EQ(t.text(1), c.plain);
    EXPECT_EQ(t.text(2), c.visual);
  }
  local_language_letter_set(kept_language);
}

// The words come from the instance's prepared record of each file: its
// yes/no words after the print dialog's are the code-page conversion and
// the two logical-to-visual flags; the input form reads them.
TEST_F(PrintInputPlace, TheFilesWordsComeFromItsPreparedRecord) {
  INPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 3)});
  INPUT_RUN::file(t, "", 'V');
  INPUT_RUN::file(t, "", 'I');
  TASK_INST inst;
  inst.io.resize(2);
  const int32_t words[2][4] = {{1, 1, 0, 1}, {0, 0, 1, 1}};
  for (int i = 0; i < 2; ++i) std::copy(words[i], words[i] + 4, inst.io[static_cast<std::size_t>(i)].yes_no);
  t.rt.inst = &inst;
  std::vector<TASK_IOFILE>* files = task_iofiles_open(&run.rig.ctx, 0);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*files)[static_cast<std::size_t>(i)].conversion, words[i][1]);
    EXPECT_EQ((*files)[static_cast<std::size_t>(i)].visual[0], words[i][2]);
    EXPECT_EQ((*files)[static_cast<std::size_t>(i)].visual[1], words[i][3]);
    INPUT_FILE f;
    ASSERT_TRUE(ops_print_services().input_file_words(run.rig.rt, 0, i + 1, &f));
    EXPECT_EQ(f.kind, i == 0 ? 'V' : 'I');
    EXPECT_EQ(f.code_page, words[i][1]);
    EXPECT_EQ(f.visual[0], words[i][2]);
    EXPECT_EQ(f.visual[1], words[i][3]);
  }
  INPUT_FILE none;
  EXPECT_FALSE(ops_print_services().input_file_words(run.rig.rt, 0, 3, &none));
  task_iofiles_close(&run.rig.ctx, 0, true);
  t.rt.inst = nullptr;
}

// The item's format text and its mask flag reach the distribution: a date
// field reads its day number under it, a text field through its mask.
TEST_F(PrintInputPlace, AnItemsFormatAndMaskReachTheStoredValues) {
  TEMP_DIR dir;
  const std::string name = dir.file("d.txt", "17122026\r\n");
  INPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('D'), RIG_VAR('A', 4)});
  DSP* form = add_form(t.def, 1, 8, 'N');
  DIT* date = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 8);
  date->props()->PropById(PROP_TYPE_FORMAT)->SetStr("DDMMYYYY", date->props());
  bind(date, 1);
  DIT* code = form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 5);  // the same line under a mask
  code->props()->PropById(PROP_TYPE_FORMAT)->SetStr("XX-XX", code->props());
  code->rec()->flags |= 0x80;
  bind(code, 2);
  INPUT_RUN::file(t, name, 'S');
  INPUT_RUN::entry(t, 0, 0, 'C');
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  char text[9] = {};
  date_to_text(text, 8, t.number(1), "DDMMYYYY", false);
  EXPECT_STREQ(text, "17122026");
  EXPECT_EQ(t.text(2), "1722");  // the literal position skipped
}

// Layout 'D' over a file of the task: values between bars, an item after
// the last bar ends the distribution; a field's null display text stores
// null; a logical field reads "y" as YES, "no" and blanks as false.
TEST_F(PrintInputPlace, DelimitedValuesNullDisplayAndLogicalWordsOverTheTasksFile) {
  TEMP_DIR dir;
  const std::string name = dir.file("b.txt", "|a|NULL|y|no|  |\r\n");
  INPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 2), RIG_VAR('A', 4, "keep"), RIG_VAR('B'), RIG_VAR('B'),
                                    RIG_VAR('B'), RIG_VAR('A', 2, "zz")});
  t.fdefs[1]->allow_null = 1;
  char null_text[] = "NULL";
  char* const kept = t.fdefs[1]->null_display;
  t.fdefs[1]->null_display = null_text;
  t.values[3][0] = 1;
  t.values[4][0] = 1;
  DSP* form = add_form(t.def, 1, 17, 'N');
  for (int32_t f = 1; f <= 6; ++f) bind(form_item_add(form, MODEL_CTRL_TEXT_EDIT, 0, 2), f);
  INPUT_RUN::file(t, name, 'S');
  INPUT_RUN::entry(t, 0, 0, 'D', '|');
  EXPECT_EQ(op_input_form(run.rig.rt, 1), 1);
  EXPECT_EQ(t.text(1), "a ");
  EXPECT_EQ(t.nulls[1], 1);
  EXPECT_EQ(t.text(2), "keep");  // null: the value stays as it was
  EXPECT_EQ(t.values[2][0], 1);  // "y"
  EXPECT_EQ(t.values[3][0], 0);  // "no"
  EXPECT_EQ(t.values[4][0], 0);  // blanks
  EXPECT_EQ(t.text(6), "zz");    // no bar after the last one: the distribution ended
  t.fdefs[1]->null_display = kept;
}

// ---- the task's files through the Form Output operation -----------------------

// A real context with the Form Output executor installed; the files of the
// rig's tasks written into a fresh folder.
struct OUTPUT_RUN {
  OPS_RIG rig;
  std::string dir;
  OUTPUT_RUN() {
    char pattern[] = "/tmp/qnoXXXXXX";
    dir = mkdtemp(pattern) ? pattern : "";
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
  }
  ~OUTPUT_RUN() {
    print_ctx_release(&rig.ctx);
    rig.ctx.fm.fm_term();
    std::filesystem::remove_all(dir);
  }
  // An I/O file of the task: a file of the folder (kind 'S') or a variable
  // (kind 'V', field var_field of the task var_level levels up), with a
  // share-name expression (0 none).
  uint8_t* file(RIG_TASK& t, const std::string& name, char kind, int32_t share_expr = 0, int32_t var_level = 0,
                int32_t var_field = 0) {
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    const std::string path = name.empty() ? name : dir + "/" + name;
    EXPECT_LE(path.size(), static_cast<std::size_t>(IOF_NAME_LEN));
    std::memcpy(io + IOF_NAME_AT, path.data(), std::min<std::size_t>(path.size(), IOF_NAME_LEN));
    io[IOF_ACCESS_AT] = 'W';
    io[IOF_KIND_AT] = static_cast<uint8_t>(kind);
    bytes::put_le32(io + IOF_SHARE_EXPR_AT, share_expr);
    if (kind == 'V') {
      bytes::put_le32(io + IOF_HEAD_FORM_AT, var_level);
      bytes::put_le32(io + IOF_FOOT_FORM_AT, var_field);
    }
    return io;
  }
  // A Form Output of the task's own form into its own file.
  static void output(RIG_TASK& t, int32_t file, int32_t form) {
    uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
    bytes::put_le32(op + 4, file);
    bytes::put_le32(op + 12, form);
  }
  std::string read(const std::string& name) { return slurp_file(dir + "/" + name); }
};

// Left and width given by expressions of the form's task move and cut the
// item in the text written, taken anew at each output.
TEST_F(PrintTask, AnItemIsPlacedByItsExpressionsInTheTextWritten) {
  OUTPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 6, "Widget"), RIG_VAR('N', 0, {}, 4)});
  DSP* detail = add_form(t.def, 1, 20, 'N');
  DIT* moved = form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 0, 6);
  bind(moved, 1);
  place(moved, PROP_TYPE_LEFT, t.expr(x_var(0, 2)));
  DIT* cut = form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 12, 6);
  bind(cut, 1);
  place(cut, PROP_TYPE_WIDTH, t.expr(x_int(3)));
  run.file(t, "o.txt", 'S');
  OUTPUT_RUN::output(t, 1, 1);
  ASSERT_NE(task_iofiles_open(&run.rig.ctx, 0), nullptr);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  number_set(t, 2, 0);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(run.read("o.txt"), "    Widget  Wid\r\nWidget      Wid\r\n");
}

// A variable file appends each form's lines to the alpha field it names
// (after what the field held, trailing blanks dropped) and stores the text
// back at each output, cut to the field's length.
TEST_F(PrintTask, AVariableFileWritesIntoItsField) {
  OUTPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 12, "x"), RIG_VAR('A', 2, "ab")});
  DSP* detail = add_form(t.def, 1, 2, 'N');
  bind(form_item_add(detail, MODEL_CTRL_TEXT_EDIT, 0, 2), 2);
  run.file(t, "", 'V', 0, 0, 1);
  OUTPUT_RUN::output(t, 1, 1);
  std::vector<TASK_IOFILE>* files = task_iofiles_open(&run.rig.ctx, 0);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->at(0).open, 1);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_EQ(t.text(1), "xab\r\n       ");
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_EQ(t.text(1), "xab\r\nab\r\nab\r");  // cut to the field's twelve characters
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(t.text(1), "xab\r\nab\r\nab\r");
}

// The I/O-file built-ins of a file no task holds (no such number, no task
// that many levels up, a negative level, a level without files) answer as
// for no file: at its end, at a page's end, page and line 0. A written file
// is not at its end; its page and line are its counters; the selected
// level's files are the current entry's. IOCurr is the file of the Form
// Output that runs, 0 outside one.
enum : uint16_t { BI_IOCURR = 198 };

TEST_F(PrintTask, TheIoBuiltInsOfFilesNoTaskHoldsAndOfAWrittenFile) {
  builtins_file_register();
  OUTPUT_RUN run;
  GCTX& ctx = run.rig.ctx;
  RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 4, "Page")});
  bind(form_item_add(add_form(parent.def, 1, 4, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
  DSP* placed = add_form(parent.def, 1, 8, 'N');
  DIT* at_io = form_item_add(placed, MODEL_CTRL_TEXT_EDIT, 0, 4);
  bind(at_io, 1);
  place(at_io, PROP_TYPE_LEFT, parent.expr(x_call(BI_IOCURR)));
  uint8_t* paged = run.file(parent, "w.txt", 'S');
  paged[IOF_MEDIA_AT] = 'P';
  bytes::put_le32(paged + IOF_PAGE_LEN_AT, 2);
  run.file(parent, "b.txt", 'S');
  run.file(parent, "c.txt", 'S');
  OUTPUT_RUN::output(parent, 1, 1);
  OUTPUT_RUN::output(parent, 3, 2);
  ASSERT_NE(task_iofiles_open(&ctx, 0), nullptr);
  // Three lines on pages of two: page 2, line 1.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  // The item placed at IOCurr's column: file 3 while its Form Output runs.
  ASSERT_EQ(ops_print_services().write(run.rig.rt, 2, 1), 1);
  EXPECT_EQ(builtin_number(ctx, parent, BI_IOCURR, 0, 0), 0);
  RIG_TASK& child = run.rig.open('B', {RIG_VAR('N', 0, {}, 0)});
  EXPECT_EQ(task_iofiles_open(&ctx, 1), nullptr);  // no files: no records
  struct CASE {
    int32_t generation, number;
  };
  for (const CASE& c : {CASE{1, 0}, CASE{1, 4}, CASE{-1, 1}, CASE{2, 1}, CASE{0, 1}, CASE{FILE_IO_CURRENT_TASK, 1}}) {
    SCOPED_TRACE(std::to_string(c.generation) + "/" + std::to_string(c.number));
    EXPECT_TRUE(builtin_logical(ctx, child, BI_EOF, c.generation, c.number));
    EXPECT_TRUE(builtin_logical(ctx, child, BI_EOP, c.generation, c.number));
    EXPECT_EQ(builtin_number(ctx, child, BI_PAGE, c.generation, c.number), 0);
    EXPECT_EQ(builtin_number(ctx, child, BI_LINE, c.generation, c.number), 0);
  }
  EXPECT_FALSE(builtin_logical(ctx, child, BI_EOF, 1, 1));
  EXPECT_FALSE(builtin_logical(ctx, child, BI_EOP, 1, 1));
  EXPECT_EQ(builtin_number(ctx, child, BI_PAGE, 1, 1), 2);
  EXPECT_EQ(builtin_number(ctx, child, BI_LINE, 1, 1), 1);
  EXPECT_EQ(builtin_number(ctx, child, BI_LINE, 1, 3), 1);
  EXPECT_EQ(builtin_number(ctx, child, BI_LINE, 1, 2), 0);
  // The parent's level selected: its files are the current entry's.
  task_tree_select_level(ctx.tree, 1);
  EXPECT_EQ(builtin_number(ctx, parent, BI_PAGE, FILE_IO_CURRENT_TASK, 1), 2);
  EXPECT_EQ(builtin_number(ctx, parent, BI_LINE, FILE_IO_CURRENT_TASK, 1), 1);
  task_tree_select_level(ctx.tree, 2);
  task_iofiles_close(&ctx, 1, true);
  task_iofiles_close(&ctx, 0, true);
  EXPECT_EQ(run.read("c.txt"), "   Page\r\n");
  // The close ends the last page.
  EXPECT_EQ(run.read("w.txt"), "Page\r\nPage\r\n\fPage\r\n\f");
}

// EOF of a variable file read to its end turns true (its read status 0)
// without opening it again; a file written at its first use ("open on
// use", a subtask's) is opened by EOF's first call, once: the line written
// after it stays.
TEST_F(PrintTask, EofOfAVariableFileAndOfAFileOpenedAtItsFirstUse) {
  builtins_file_register();
  OUTPUT_RUN run;
  GCTX& ctx = run.rig.ctx;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 8, "ab")});
  run.file(t, "", 'V', 0, 0, 1)[IOF_ACCESS_AT] = 'R';
  std::vector<TASK_IOFILE>* files = task_iofiles_open(&ctx, 0);
  ASSERT_NE(files, nullptr);
  TASK_IOFILE& var = files->at(0);
  const int32_t var_level = var.cells->open_level;
  EXPECT_FALSE(builtin_logical(ctx, t, BI_EOF, 0, 1));
  std::string line;
  ASSERT_EQ(iofile_read(var, 8, &line), 1);
  EXPECT_EQ(line.substr(0, 2), "ab");
  EXPECT_TRUE(builtin_logical(ctx, t, BI_EOF, 0, 1));
  EXPECT_EQ(var.read_status, 0);
  EXPECT_EQ(var.cells->open_level, var_level);
  // The subtask's file, opened at its first use.
  constexpr int SETTING_OPEN_ON_USE = 129;
  ctx.env.runtime.set(SETTING_OPEN_ON_USE, 'O');
  ctx.env.rebind_settings();
  RIG_TASK& sub = run.rig.open('B', {RIG_VAR('A', 4, "Line")});
  bind(form_item_add(add_form(sub.def, 1, 4, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
  run.file(sub, "late.txt", 'S');
  OUTPUT_RUN::output(sub, 1, 1);
  std::vector<TASK_IOFILE>* sub_files = task_iofiles_open(&ctx, 1);
  ASSERT_NE(sub_files, nullptr);
  TASK_IOFILE& late = sub_files->at(0);
  ASSERT_EQ(late.open_first_use, 'O');
  EXPECT_EQ(late.cells->open_level, 1);
  EXPECT_LT(late.slot, 0);
  EXPECT_FALSE(builtin_logical(ctx, sub, BI_EOF, 0, 1));
  EXPECT_EQ(late.cells->open_level, 2);
  EXPECT_GE(late.slot, 0);  // the data layer's file
  const int32_t slot = late.slot;
  ASSERT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_FALSE(builtin_logical(ctx, sub, BI_EOF, 0, 1));
  EXPECT_EQ(late.slot, slot);
  task_iofiles_close(&ctx, 1, true);
  task_iofiles_close(&ctx, 0, true);
  EXPECT_EQ(run.read("late.txt"), "Line\r\n");
}

// A sub-task's file whose share-name expression gives the share name of a
// file above writes into that file (its own name is never created); a
// sub-task's file of another share name keeps its own file.
TEST_F(PrintTask, ASubtasksFileOfTheSameShareNameWritesIntoItsParentsFile) {
  OUTPUT_RUN run;
  RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 6, "Parent")});
  bind(form_item_add(add_form(parent.def, 1, 6, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 6), 1);
  run.file(parent, "p.txt", 'S', parent.expr(x_text("S1")));
  OUTPUT_RUN::output(parent, 1, 1);
  ASSERT_NE(task_iofiles_open(&run.rig.ctx, 0), nullptr);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  RIG_TASK& child = run.rig.open('B', {RIG_VAR('A', 5, "Child")});
  bind(form_item_add(add_form(child.def, 1, 5, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 5), 1);
  run.file(child, "c.txt", 'S', child.expr(x_text("S1 ")));
  run.file(child, "d.txt", 'S', child.expr(x_text("S2")));
  OUTPUT_RUN::output(child, 1, 1);
  OUTPUT_RUN::output(child, 2, 1);
  std::vector<TASK_IOFILE>* files = task_iofiles_open(&run.rig.ctx, 1);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->at(0).level_offset, 1);
  EXPECT_EQ(files->at(1).level_offset, 0);
  for (int32_t detail : {1, 1, 2}) EXPECT_EQ(ops_print_services().write(run.rig.rt, detail, 1), 1);
  task_iofiles_close(&run.rig.ctx, 1, true);
  EXPECT_EQ(task_iofiles_of(&run.rig.ctx, &parent.rt)->at(0).cells->position, 3);
  run.rig.ctx.tree.pop(false);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(run.read("p.txt"), "Parent\r\nChild\r\nChild\r\nParent\r\n");
  EXPECT_FALSE(std::filesystem::exists(run.dir + "/c.txt"));
  EXPECT_EQ(run.read("d.txt"), "Child\r\n");
}

// A file's tree number counts the files of the levels above it; a
// subtask's form written into its parent's file is no longer that file's
// last form once the subtask's files close.
TEST_F(PrintTask, TreeNumbersCountTheLevelsAboveAndAnEndingTaskDetachesItsForms) {
  OUTPUT_RUN run;
  RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 6, "Parent")});
  bind(form_item_add(add_form(parent.def, 1, 6, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 6), 1);
  run.file(parent, "p1.txt", 'S');
  run.file(parent, "p2.txt", 'S');
  OUTPUT_RUN::output(parent, 2, 1);
  std::vector<TASK_IOFILE>* up = task_iofiles_open(&run.rig.ctx, 0);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->at(0).tree_number, 1);
  EXPECT_EQ(up->at(1).tree_number, 2);
  RIG_TASK& child = run.rig.open('B', {RIG_VAR('A', 5, "Child")});
  DSP* child_form = add_form(child.def, 1, 5, 'N');
  bind(form_item_add(child_form, MODEL_CTRL_TEXT_EDIT, 0, 5), 1);
  run.file(child, "c1.txt", 'S');
  run.file(child, "c2.txt", 'S');
  run.file(child, "c3.txt", 'S');
  OUTPUT_RUN::output(child, 3, 1);
  // The child's second operation writes its form into the parent's second file.
  uint8_t* op = child.def->append(TT_ENTRY_FORM_A);
  bytes::put_le32(op + 0, 1);
  bytes::put_le32(op + 4, 2);
  bytes::put_le32(op + 12, 1);
  std::vector<TASK_IOFILE>* down = task_iofiles_open(&run.rig.ctx, 1);
  ASSERT_NE(down, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(down->at(static_cast<std::size_t>(i)).number, i + 1);
    EXPECT_EQ(down->at(static_cast<std::size_t>(i)).tree_number, 3 + i);
  }
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 2, 1), 1);
  EXPECT_EQ(down->at(2).last_form, child_form);
  EXPECT_EQ(up->at(1).last_form, child_form);
  task_iofiles_close(&run.rig.ctx, 1, true);
  EXPECT_EQ(up->at(1).last_form, nullptr);
  run.rig.ctx.tree.pop(false);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  EXPECT_EQ(up->at(1).last_form, parent.def->forms->forms[0].get());
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(run.read("p2.txt"), "Child\r\nParent\r\n");
  EXPECT_EQ(run.read("c3.txt"), "Child\r\n");
}

// A subtask without I/O files of its own keeps no records; its open and
// close leave the files above as they were, and a form it wrote into its
// parent's file is detached from that file at its close.
TEST_F(PrintTask, ASubtaskWithoutFilesOfItsOwnKeepsNoRecords) {
  for (const bool writes_up : {false, true}) {
    SCOPED_TRACE(writes_up ? "writes into the parent's file" : "no form output");
    OUTPUT_RUN run;
    RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 6, "Parent")});
    bind(form_item_add(add_form(parent.def, 1, 6, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 6), 1);
    run.file(parent, "p1.txt", 'S');
    OUTPUT_RUN::output(parent, 1, 1);
    std::vector<TASK_IOFILE>* up = task_iofiles_open(&run.rig.ctx, 0);
    ASSERT_NE(up, nullptr);
    RIG_TASK& child = run.rig.open('B', {RIG_VAR('A', 5, "Child")});
    DSP* child_form = add_form(child.def, 1, 5, 'N');
    bind(form_item_add(child_form, MODEL_CTRL_TEXT_EDIT, 0, 5), 1);
    if (writes_up) {
      uint8_t* op = child.def->append(TT_ENTRY_FORM_A);
      bytes::put_le32(op + 0, 1);
      bytes::put_le32(op + 4, 1);
      bytes::put_le32(op + 12, 1);
    }
    EXPECT_EQ(task_iofiles_open(&run.rig.ctx, 1), nullptr);
    EXPECT_EQ(task_iofiles_of(&run.rig.ctx, &child.rt), nullptr);
    if (writes_up) {
      EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
      EXPECT_EQ(up->at(0).last_form, child_form);
    }
    task_iofiles_close(&run.rig.ctx, 1, true);
    EXPECT_EQ(task_iofiles_of(&run.rig.ctx, &parent.rt), up);
    EXPECT_EQ(up->at(0).open, 1);
    EXPECT_EQ(up->at(0).last_form, nullptr);
    run.rig.ctx.tree.pop(false);
    EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
    task_iofiles_close(&run.rig.ctx, 0, true);
    EXPECT_EQ(run.read("p1.txt"), writes_up ? "Child\r\nParent\r\n" : "Parent\r\n");
  }
}

// An item is a virtual source when it shows a virtual field of the task
// at its data level, its model reference is a field's ('V') and its type
// carries a source table; never in background mode.
TEST_F(PrintTask, AnItemOfAVirtualFieldWithASourceTableIsAVirtualSource) {
  OPS_RIG rig;
  rig.open('B', {RIG_VAR('A', 6, "virt"), RIG_VAR('A', 6, "real", 0, true)});
  int32_t carrier = -1;
  for (int32_t t = 14; t <= 82 && carrier < 0; ++t)
    if (model_has_prop(t, PROP_TYPE_SOURCE_TABLE) && model_has_prop(t, PROP_TYPE_DATA)) carrier = t;
  ASSERT_GE(carrier, 0);
  // A type with a bound field but no source table.
  int32_t plain = -1;
  for (int32_t t = 14; t <= 82 && plain < 0; ++t)
    if (!model_has_prop(t, PROP_TYPE_SOURCE_TABLE) && model_has_prop(t, PROP_TYPE_DATA)) plain = t;
  ASSERT_GE(plain, 0);
  auto item_of = [&](int32_t type, int32_t field, char model_kind) {
    auto d = std::make_unique<DIT>();
    d->props()->SetModelType(type, false, PROP_MODE_DEFAULT);
    bind(d.get(), field);
    OBJ_REF ref = OBJ_REF::make();
    ref.kind = model_kind;
    d->props()->PropById(PROP_TYPE_MODEL)->SetRef(&ref, false, d->props());
    return d;
  };
  const int32_t saved = env_globals().background_mode;
  env_globals().background_mode = 0;
  const struct {
    int32_t type, field;
    char kind;
    bool want;
  } cases[] = {{carrier, 1, 'V', true},  {carrier, 2, 'V', false},         {carrier, 1, 'M', false},
               {carrier, 0, 'V', false}, {carrier, 3, 'V', false},         {plain, 1, 'V', false}};
  for (const auto& c : cases) {
    auto d = item_of(c.type, c.field, c.kind);
    EXPECT_EQ(dit_is_virtual_source(*d, &rig.ctx), c.want) << c.type << " " << c.field << " " << c.kind;
  }
  env_globals().background_mode = 1;
  EXPECT_FALSE(dit_is_virtual_source(*item_of(carrier, 1, 'V'), &rig.ctx));
  env_globals().background_mode = saved;
  EXPECT_FALSE(dit_is_virtual_source(*item_of(carrier, 1, 'V'), nullptr));
}

// The road of a form: HTML and frameset forms only to sequential files and
// requesters (else message 152 and a failed output), graphical printers
// and console windows outside background mode through the roads of the
// layers above; everything else on the text road.
TEST_F(PrintTask, FormsTakeTheirRoadByModelAndFileKind) {
  const struct {
    int32_t model;
    char kind;
    bool background;
    char road;
  } cases[] = {
      {MODEL_FORM_TEXT, 'S', true, 'T'},  {MODEL_FORM_TEXT, 'P', true, 'T'},   {MODEL_FORM_TEXT, 'V', true, 'T'},
      {MODEL_FORM_TEXT, 'C', true, 'T'},  {MODEL_FORM_TEXT, 'C', false, 'W'},  {MODEL_FORM_TEXT, 'G', true, 'G'},
      {MODEL_FORM_HTML, 'S', true, 'H'},  {MODEL_FORM_HTML, 'R', true, 'H'},   {MODEL_FORM_HTML, 'I', true, 'H'},
      {MODEL_FORM_HTML, 'F', true, 'X'},  {MODEL_FORM_FRAMESET, 'P', true, 'X'}, {MODEL_FORM_FRAMESET, 'S', false, 'H'},
  };
  for (const auto& c : cases) {
    DSP form;
    form.init(c.model);
    TASK_IOFILE f;
    f.kind = c.kind;
    EXPECT_EQ(form_road_of(f, form, c.background), c.road) << c.model << " " << c.kind << " " << c.background;
  }

  OUTPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 4, "Html")});
  DSP* html = add_form(t.def, 1, 4, 'N');
  html->init(MODEL_FORM_HTML);
  html->set_rect(PROP_RECT{0, 0, 1, 4});
  bind(form_item_add(html, MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
  run.file(t, "h.txt", 'F');
  run.file(t, "g.txt", 'G');
  OUTPUT_RUN::output(t, 1, 1);
  // The text form of the graphical printer's output.
  DSP* text = add_form(t.def, 1, 4, 'N');
  bind(form_item_add(text, MODEL_CTRL_TEXT_EDIT, 0, 4), 1);
  uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
  bytes::put_le32(op + 4, 2);
  bytes::put_le32(op + 12, 2);
  ASSERT_NE(task_iofiles_open(&run.rig.ctx, 0), nullptr);
  {
    SHOWN_MESSAGES shown({152});
    ASSERT_TRUE(shown.loaded);
    EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 0);
    EXPECT_EQ(shown.numbers, std::vector<int32_t>{152});
  }
  // A printer road installed takes the graphical printer's forms.
  static int calls = 0;
  FORM_ROAD_SERVICES roads;
  roads.printer = [](GCTX*, TASK_IOFILE& file, const DSP&, char, int32_t) {
    ++calls;
    return file.kind == 'G' ? 1 : 0;
  };
  const FORM_ROAD_SERVICES saved = form_road_services_set(roads);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 2, 1), 1);
  form_road_services_set(saved);
  EXPECT_EQ(calls, 1);
  // Without one the text road writes it.
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 2, 1), 1);
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(run.read("g.txt"), "Html\r\n");
  EXPECT_FALSE(std::filesystem::exists(run.dir + "/h.txt") && !run.read("h.txt").empty());
}

// A handler of the task above the deepest runs with its own level
// selected: its output operation takes that task's entry and file.
TEST_F(PrintTask, TheOutputOfAHandlerTakesTheSelectedLevelsEntry) {
  OUTPUT_RUN run;
  RIG_TASK& parent = run.rig.open('B', {RIG_VAR('A', 6, "Parent")});
  bind(form_item_add(add_form(parent.def, 1, 6, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 6), 1);
  run.file(parent, "p.txt", 'S', parent.expr(x_text("S1")));
  OUTPUT_RUN::output(parent, 1, 1);
  ASSERT_NE(task_iofiles_open(&run.rig.ctx, 0), nullptr);
  RIG_TASK& child = run.rig.open('B', {RIG_VAR('A', 5, "Child")});
  bind(form_item_add(add_form(child.def, 1, 5, 'N'), MODEL_CTRL_TEXT_EDIT, 0, 5), 1);
  run.file(child, "c.txt", 'S', child.expr(x_text("S2")));
  OUTPUT_RUN::output(child, 1, 1);
  ASSERT_NE(task_iofiles_open(&run.rig.ctx, 1), nullptr);
  task_tree_select_level(run.rig.ctx.tree, 1);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  task_tree_select_level(run.rig.ctx.tree, 2);
  EXPECT_EQ(ops_print_services().write(run.rig.rt, 1, 1), 1);
  task_iofiles_close(&run.rig.ctx, 1, true);
  run.rig.ctx.tree.pop(false);
  task_tree_select_level(run.rig.ctx.tree, 1);
  task_iofiles_close(&run.rig.ctx, 0, true);
  EXPECT_EQ(run.read("p.txt"), "Parent\r\n");
  EXPECT_EQ(run.read("c.txt"), "Child\r\n");
}

// A written file's name settles its kind: console names make a console
// file (printer 0), printer names a printer device of printer 1 with its
// name emptied; any other name, and a read file, stay as defined.
TEST_F(PrintTask, ConsoleAndPrinterNamesSettleTheFilesKind) {
  OUTPUT_RUN run;
  RIG_TASK& t = run.rig.open('B', {RIG_VAR('A', 2, "ab")});
  struct CASE {
    std::string name;
    char access, kind;
    uint8_t printer;
    std::string name_after;
  };
  const CASE cases[] = {{"CON", 'W', 'C', 0, "CON"},          {"con:", 'A', 'C', 0, "con:"},
                        {"PRN", 'W', 'P', 1, ""},             {"printer", 'W', 'P', 1, ""},
                        {"o.txt", 'W', 'S', 1, "o.txt"},      {"PRN", 'R', 'S', 1, "PRN"}};
  for (const CASE& c : cases) {
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + IOF_NAME_AT, c.name.data(), c.name.size());
    io[IOF_ACCESS_AT] = static_cast<uint8_t>(c.access);
    io[IOF_KIND_AT] = 'S';
  }
  // Deferred: the kinds are settled, nothing is opened.
  io_timing_set(run.rig.ctx, 'O');
  std::vector<TASK_IOFILE>* files = task_iofiles_open(&run.rig.ctx, 0);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name + " " + cases[i].access);
    const TASK_IOFILE& f = files->at(i);
    EXPECT_EQ(f.kind, cases[i].kind);
    EXPECT_EQ(f.printer, cases[i].printer);
    EXPECT_EQ(f.name, cases[i].name_after);
  }
  task_iofiles_close(&run.rig.ctx, 0, false);
}

}  // namespace
