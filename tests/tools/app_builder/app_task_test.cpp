// The builder's task records loaded by the engine's task loader: a program
// with two nested sub-tasks built from a description, written as a flat
// control file, then each level loaded and bound; every rewritten word
// against its expected position. And the round trip of every task record of
// the sample application through a loaded definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "app_builder/app_task.h"
#include "props/forms/dsp.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/reloc/expr_walk.h"
#include "repository/task/task_bind.h"
#include "repository/task/task_image.h"
#include "repository/task/task_load.h"
#include "print/iofile.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/event/trigger.h"
#include "rt/loop/online.h"
#include "rt/ops/op_call_remote.h"
#include "rt/ops/op_command.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/op_store.h"
#include "rt/task/call_args.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"
#include "rt/view/propagate.h"
#include "rt/view_install.h"
#include "support/ctl_table_fixture.h"
#include "support/exp_code_builder.h"
#include "support/engine_ctx.h"

namespace {

// The directory of the sample descriptions, set by the build. It must be something a std::string
// can be made from, and the file names appended to it begin with a slash.
const std::string APPS = QUARN_APPS_DIR;

// Files 7 and 9 (positions 1 and 2), rights 3 and 8, programs 4 and 6;
// program 4 with the root on file 9 by its second key and a link to file 7,
// data-file, program and right literals, two user events and a call of
// program 6; sub-task A on file 9 answering the root's event "Done", and
// inside it sub-task B on file 7 writing to the root's output file, raising
// the root's "Refresh" and answering its own "Local".
const char* const kDesc = R"({"name": "Nested", "database": "D",
  "files": [
    {"id": 7, "name": "Head", "fields": [
       {"name": "Key", "attribute": "N", "storage": "Signed Integer", "whole": 6},
       {"name": "Name", "attribute": "A", "picture": "20"}],
     "keys": [{"name": "ById", "unique": true, "segments": ["Key"]}]},
    {"id": 9, "name": "Rows", "fields": [
       {"name": "HeadKey", "attribute": "N", "storage": "Signed Integer", "whole": 6},
       {"name": "Seq", "attribute": "N", "storage": "Signed Integer", "whole": 6},
       {"name": "Qty", "attribute": "N", "storage": "Signed Integer", "whole": 6},
       {"name": "Note", "attribute": "A", "picture": "10"}],
     "keys": [{"name": "ByHead", "unique": true, "segments": ["HeadKey", "Seq"]},
              {"name": "BySeq", "segments": ["Seq"]}]}],
  "rights": [{"id": 3, "name": "Read", "key": "R1"}, {"id": 8, "name": "Write", "key": "W1"}],
  "programs": [{"id": 4, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root", "file": 9, "key": 2, "output_file": "out.txt",
    "expressions": ["A", "'x'", "'9'DSOURCE", "'6'PROG", "'8'ACCESS", "'7'DSOURCE"],
    "links": [{"file": 7, "key": 1, "locate": [1]}],
    "columns": [{"name": "Seq", "field": "Seq"}, {"name": "Qty", "field": "Qty"},
                {"name": "HeadName", "link": 1, "field": "Name"},
                {"name": "Sum", "attribute": "N", "whole": 9}],
    "events": [{"id": 20, "name": "Refresh"}, {"id": 21, "name": "Done"}],
    "forms": [{"name": "Title", "area": "page_header", "items": [{"expr": 2, "x": 0, "y": 0, "width": 10}]}],
    "handlers": [{"when": "record_suffix", "operations": [{"op": "call", "task": 2}, {"op": "call", "program": 6}]}],
    "tasks": [{
      "id": 2, "name": "A", "file": 9, "key": 1,
      "expressions": ["A", "B"],
      "columns": [{"name": "HeadKey", "field": "HeadKey"}, {"name": "Seq2", "field": "Seq"}],
      "ranges": [{"column": "HeadKey", "from": 1, "to": 1}],
      "handlers": [{"when": "record_suffix", "operations": [
        {"op": "call", "task": 3}, {"op": "update", "column": "Sum", "expr": 2, "incremental": true}]},
        {"when": "event", "event": "Done", "operations": [{"op": "evaluate", "expr": 1}]}],
      "tasks": [{
        "id": 3, "name": "B", "file": 7, "key": 1, "open": "R", "output_of": 2,
        "expressions": ["C", "E", "G+G"],
        "columns": [{"name": "Key", "field": "Key"}, {"name": "Name", "field": "Name"}],
        "events": [{"id": 30, "name": "Local"}],
        "forms": [{"name": "Line", "area": "detail", "items": [{"column": "Name", "x": 0, "y": 0, "width": 20}]}],
        "handlers": [{"when": "record_suffix", "operations": [
          {"op": "update", "column": "Seq2", "expr": 1}, {"op": "output", "form": "Line"},
          {"op": "raise", "event": "Refresh"}]},
          {"when": "event", "event": "Local", "operations": [{"op": "evaluate", "expr": 3}]}]
      }]
    }]
  }},
  {"id": 6, "name": "Q", "kind": "B", "task": {"id": 1, "name": "Q"}}]})";

// Offers two ways to look at a built task. open_app writes the control file and loads it through
// the engine's sections, so references are rewritten to positions. read_task and first_task_read
// decode the built image directly, so references keep their stored ids. Tests choose by which of
// the two forms they check.
class AppTask : public CTL_TABLE_FIXTURE {
 protected:
  AppTask() : CTL_TABLE_FIXTURE(2000) {}
  // The base set-up comes first and the reset second. TearDown runs the same two layers in the
  // opposite order, so each test starts and ends with a reset application table.
  void SetUp() override {
    CTL_TABLE_FIXTURE::SetUp();
    apps_test::table_reset();
  }
  void TearDown() override {
    while (tree_.depth() > 0) task_pop(stack_, true);
    // The table holds a plain pointer to the control file that ctl_ owns. ctl_ is destroyed with
    // the fixture, after this method, so the pointer is cleared here before it can dangle. It
    // comes after the tasks are popped, so they are unloaded while the file is still attached. The
    // null test covers an application that is not there.
    if (CTL_APP* a = ctl_vec().get_app(0)) a->sec.ctl = nullptr;
    apps_test::table_reset();
    CTL_TABLE_FIXTURE::TearDown();
  }
  // Builds the description into a flat control file and reads its
  // programs and data files into the main application of the table.
  // A description built into the flat control file name, opened for reading.
  void open_flat(const APP_DESC& d, const std::string& name, std::unique_ptr<KTF_FILE>& out) {
    // The result goes out through a parameter because gtest's ASSERT macros need a function
    // returning void. They also return only from this helper, so a caller has to check the pointer
    // itself before using it.
    CTL_BUILDER recs;
    APP_BUILD_OPTIONS o;
    // A fixed seed makes the generated content the same from run to run, so a failure can be
    // repeated.
    o.fixed_seed = true;
    o.seed = 5;
    // The builder's functions report by text: an empty string is success, and comparing with ""
    // prints the message when it is not.
    ASSERT_EQ(app_build(d, o, recs), "");
    const std::string path = dir_.path() + "/" + name;
    ASSERT_EQ(recs.write_flat(path), "");
    // The file object is assigned only after the build and the write have succeeded, so a null
    // result tells the caller that one of those failed.
    out = make(1, false);
    out->set_flat(1, path.c_str());
    int created = 0;
    // The open must return 1. The flat path has been set on the object beforehand, as the open
    // call itself carries no name.
    ASSERT_EQ(out->open('R', &created), 1);
  }
  // The order of the steps matters: the expressions are compiled before the build writes them, the
  // file is attached before the application record is read, and the record is read before the
  // sections are sized and filled. The tests can then load tasks from application 0 of the table.
  void open_app(const std::string& json) {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(json, "t.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    open_flat(d, "NESTED.kvf", ctl_);
    // A failed assertion inside open_flat ends only open_flat. This check stops here as well when
    // no file object came back.
    ASSERT_NE(ctl_, nullptr);
    SECTION_APP& s = ctl_vec().get_app(0)->sec;
    // Lends the file to the table without giving it away: ctl_ remains the owner, and TearDown
    // takes the pointer back out.
    s.ctl = ctl_.get();
    ASSERT_FALSE(app_record_read_failed(s));
    SECTION_ARGS a;
    a.count = s.programs.count();
    // Room for the entries is allocated first and the section is read into it. The count passed to
    // the read is the same one that sized the array, so the two have to stay together.
    a.entries = s.programs.alloc(a.count);
    ASSERT_EQ(ctl_section_read(s, SECT_PROGRAMS, 0, a), 1);
    const int32_t files = s.files.count();
    DSRC_DEF* defs = s.files.alloc(files);
    // The argument block is cleared before each further section, so that no count, pointer or key
    // word of the previous read is carried into the next.
    a = SECTION_ARGS{};
    a.count = files;
    // Data files are read from the second element on, which leaves defs[0] out of this read.
    // Programs and rights, by contrast, start at the first element. Passing defs here would shift
    // each data file by one.
    a.entries = defs + 1;
    ASSERT_EQ(ctl_section_read(s, SECT_FILES, 0, a), 1);
    a = SECTION_ARGS{};
    a.count = s.rights.count();
    a.entries = s.rights.alloc(a.count);
    // The rights section also needs a key word, taken from the application record read above. That
    // makes this read depend on the record having been read successfully.
    a.key_word = static_cast<uint32_t>(app_record_word(s.record, APP_REC_RIGHTS_KEY_AT));
    ASSERT_EQ(ctl_section_read(s, SECT_RIGHTS, 0, a), 1);
  }
  // Expressions are numbered from 1, and so is the position stored at byte 8 of the entry: a
  // stored position of 1 is offset 0 of the code pool. Both are reduced by one here, and no range
  // is checked, so n must name an expression the task has.
  const uint8_t* code_of(const TASK_DEF* t, int32_t n) {
    const uint8_t* e = t->entry(TT_EXPRS, n - 1);
    return t->tab[TT_CODE_POOL].data() + ent_word(e, 8) - 1;
  }
  // Compares the stored code of one expression with the wanted bytes. The length is asserted
  // first, because the copy that follows takes as many bytes as are wanted and would run into the
  // next expression, or past the pool, if the stored code were shorter.
  void expect_code(const TASK_DEF* t, int32_t n, const std::vector<uint8_t>& want) {
    const uint8_t* e = t->entry(TT_EXPRS, n - 1);
    ASSERT_EQ(ent_word(e, 4), static_cast<int32_t>(want.size())) << "expression " << n;
    EXPECT_EQ(std::vector<uint8_t>(code_of(t, n), code_of(t, n) + want.size()), want) << "expression " << n;
  }

  void round_trip(APP_DESC& d, const char* file, std::size_t tasks, APP_BUILT& back);
  // A built task record read into a definition (its task id set).
  static int read_task(const SECTION_TASK& t, TASK_DEF& def, DSP_SET& forms) {
    // The definition is given a program record with the task id in it before the image is read.
    // Sub-tasks and roots are read in the same way, told apart only by that id.
    def.rec = new TASK_REC();
    bytes::put_le32(def.rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(t.task_id));
    // Nothing is asserted here: the caller compares the code with TASK_IMG_OK. This also lets the
    // helper be used inside a condition, where an ASSERT could not stand.
    return task_image_read(&def, &forms, t.record.data(), t.record.size(), 0);
  }
  // The description's first built task, read back through the engine's
  // reader.
  static void first_task_read(const std::string& json, TASK_DEF& def, DSP_SET& forms) {
    // Goes from the description to the decoded image without writing a control file. As the
    // assertions return from this helper only, a caller should wrap it in ASSERT_NO_FATAL_FAILURE
    // before reading def.
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(json, "s.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    APP_BUILT built;
    ASSERT_EQ(app_fill(d, built), "");
    ASSERT_FALSE(built.tasks.empty());
    // Takes the first image, which is the root only if the first built program has no sub-tasks.
    // With nested tasks the innermost comes first, so such a test has to search by task id
    // instead.
    ASSERT_EQ(read_task(built.tasks.front(), def, forms), TASK_IMG_OK);
  }

  // Declared before stack_, which refers into it: members are initialised in the order of their
  // declaration, so swapping the two would bind the reference to an object not yet built.
  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  // Owns the control file that the application table points to while tasks are loaded from it. It
  // stays null in tests that only decode images.
  std::unique_ptr<KTF_FILE> ctl_;
};

TEST_F(AppTask, EveryRewrittenWordOfANestedProgramTakesItsPosition) {
  open_app(kDesc);
  // Loads the first program's root. Here and below 1 means success, and the loader keeps its
  // reason in task_load_error(), which is printed when the result differs.
  ASSERT_EQ(task_by_number(stack_, 1, 1), 1) << task_load_error();
  TASK_DEF* root = tree_.top();
  // The reference {1, COMP_OWN} is a position among the sub-tasks of the task on top of the stack.
  // With the root on top it gives A. The same reference used again with A on top gives B, so the
  // order of the loads decides what is reached.
  ASSERT_EQ(task_load(stack_, COMP_REF{1, COMP_OWN}, 0, nullptr, 0), 1) << task_load_error();
  TASK_DEF* a = tree_.top();
  ASSERT_EQ(task_load(stack_, COMP_REF{1, COMP_OWN}, 0, nullptr, 0), 1) << task_load_error();
  TASK_DEF* b = tree_.top();
  ASSERT_EQ(tree_.depth(), 3);

  // One row per rewritten word, with a name for the failure message. A table with EXPECT shows all
  // wrong words in one run, which helps as a mistake in the numbering tends to shift several of
  // them.
  struct WORD {
    const char* what;
    int32_t got, want;
  };
  const uint8_t* link = root->entry(TT_LINKS, 0);
  // The ids are chosen to differ from the positions: file 9 must become 2, file 7 must become 1
  // and program 6 must become 2. A word left unconverted therefore cannot pass by chance. The word
  // for Sum is 1 although it is the fourth column, since it is the first column without a data
  // file.
  const WORD words[] = {
      // The root: file 9 is the second data file, its key 2 the second key.
      {"root main file", root->hdr->word(TASK_HDR::MAIN_REF_AT), 2},
      {"root main component", root->hdr->word(TASK_HDR::MAIN_REF_AT + 4), COMP_OWN},
      {"root main key", root->hdr->word(TASK_HDR::MAIN_KEY_AT), 2},
      {"root file ref 1 (the link's)", ent_word(root->entry(TT_FILE_REFS, 0), 4), 1},
      {"root file ref 2 (the main file's)", ent_word(root->entry(TT_FILE_REFS, 1), 4), 2},
      {"link file", ent_word(link, LK_REF_AT), 1},
      {"link key", ent_word(link, LK_KEY_AT), 1},
      {"field Seq", ent_word(root->entry(TT_FIELDS, 0), TF_FILE_FIELD_AT), 2},
      {"field Qty", ent_word(root->entry(TT_FIELDS, 1), TF_FILE_FIELD_AT), 3},
      {"field HeadName of the link", ent_word(root->entry(TT_FIELDS, 2), TF_FILE_FIELD_AT), 2},
      {"own field Sum", ent_word(root->entry(TT_FIELDS, 3), TF_FILE_FIELD_AT), 1},
      {"call of sub-task", ent_word(root->entry(TT_CALLS, 0), 0), 1},
      // Program 6 is the second program.
      {"call of program 6", ent_word(root->entry(TT_CALLS, 1), 0), 2},
      {"call of program 6, component", ent_word(root->entry(TT_CALLS, 1), 4), COMP_OWN},
      // A: its update of the root's Sum (id 4 at level 1).
      {"A main file", a->hdr->word(TASK_HDR::MAIN_REF_AT), 2},
      {"A main key", a->hdr->word(TASK_HDR::MAIN_KEY_AT), 1},
      {"A update level", ent_word(a->entry(TT_PAIRS16, 0), 0), 1},
      {"A update field", ent_word(a->entry(TT_PAIRS16, 0), 4), 4},
      // B: its update of A's Seq2 (id 6 at level 1: position 2), its output
      // to the root's file (entry 1 at level 2) and its own form.
      {"B main file", b->hdr->word(TASK_HDR::MAIN_REF_AT), 1},
      {"B field Name", ent_word(b->entry(TT_FIELDS, 1), TF_FILE_FIELD_AT), 2},
      {"B update field", ent_word(b->entry(TT_PAIRS16, 0), 4), 2},
      {"B output file level", ent_word(b->entry(TT_ENTRY_FORM_A, 0), 0), 2},
      {"B output file", ent_word(b->entry(TT_ENTRY_FORM_A, 0), 4), 1},
      {"B output form", ent_word(b->entry(TT_ENTRY_FORM_A, 0), 12), 1},
  };
  for (const WORD& w : words) EXPECT_EQ(w.got, w.want) << w.what;
  // User-event references: A answers the root's "Done" (id 21, its second
  // event), B raises the root's "Refresh" (the first) and answers its own
  // "Local" (the first).
  struct EVENT {
    const char* what;
    // A reference, so the argument must belong to something that outlives the table: the loaded
    // definitions on the stack, or the static empty one of the lookup below.
    const TASK_ARG& arg;
    int32_t level, position;
  };
  // Returns the descriptor of the first handler with the given kind letter. handler_args runs
  // parallel to the handler entries, so the same index serves both.
  auto handler_arg = [](TASK_DEF* t, char sub) -> const TASK_ARG& {
    for (int32_t i = 0; i < t->count(TT_HANDLERS); ++i)
      if (t->entry(TT_HANDLERS, i)[HD_SUBKIND_AT] == sub) return t->handler_args[static_cast<std::size_t>(i)];
    // A missing handler gives an empty descriptor. The size check in the loop below then fails
    // under the row's name, where indexing outside the list would be undefined. It is static
    // because a reference to it is returned.
    static const TASK_ARG none;
    return none;
  };
  // B has one raise, and the lines below read entry 0 and entry_args[0] on the strength of this
  // check.
  ASSERT_EQ(b->count(TT_OP_RAISES), 1);
  EXPECT_EQ(b->entry(TT_OP_RAISES, 0)[AE_KIND_AT], 'U');
  const EVENT events[] = {
      {"A answers Done", handler_arg(a, 'U'), 1, 2},
      {"B raises Refresh", b->entry_args[0], 2, 1},
      {"B answers Local", handler_arg(b, 'U'), 0, 1},
  };
  // The level counts steps up the task tree from the task that holds the descriptor. B stands two
  // below the root, so its raise of "Refresh" has level 2, while its own "Local" has level 0. The
  // position is 1-based in the owning task's event list.
  for (const EVENT& e : events) {
    // Has to come first: the last word read below starts at byte 12 and ends at byte 16, so a
    // shorter descriptor would be read past its end.
    ASSERT_EQ(e.arg.bytes.size(), 16u) << e.what;
    EXPECT_EQ(e.arg.kind(), 'U') << e.what;
    EXPECT_EQ(bytes::get_le32s(e.arg.bytes.data() + 3), e.level) << e.what;
    EXPECT_EQ(bytes::get_le32s(e.arg.bytes.data() + 8), e.position) << e.what;
    EXPECT_EQ(bytes::get_le32s(e.arg.bytes.data() + 12), COMP_OWN) << e.what;
  }
  EXPECT_EQ(a->entry(TT_HANDLERS, 1)[HD_KIND_AT], 'H');
  ASSERT_EQ(root->events.size(), 2u);
  EXPECT_STREQ(root->events[1].text, "Done");
  // Data-file, program and right literals: flat numbers of the running
  // application.
  expect_code(root, 3, x_obj(EXP_OP_FILE_COMP, 2, COMP_OWN).b);
  // The source text says program 6, the loaded code must say 2: program 6 is the second in the
  // list. The right 8 and the file 7 on the next lines turn into 2 and 1 in the same way.
  expect_code(root, 4, x_obj(EXP_OP_PROG, 2, COMP_OWN).b);
  expect_code(root, 5, x_obj(EXP_OP_RIGHT_REF, 2, COMP_OWN).b);
  expect_code(root, 6, x_obj(EXP_OP_FILE_COMP, 1, COMP_OWN).b);
  // Expressions: fields of tasks above by position again; own ones kept.
  expect_code(a, 1, x_var(1, 1).b);
  // Column letters run on through the whole program: the root has A to D, sub-task A has E and F,
  // sub-task B has G and H. B's expression "C" is therefore the third column of the task two
  // levels up, (2, 3).
  expect_code(b, 1, x_var(2, 3).b);
  // "E" is the first column of the task one level up. It was numbered fifth in the program, but
  // after loading the code holds its position within that task, 1.
  expect_code(b, 2, x_var(1, 1).b);
  // "G" is B's own first column, level 0. References within the task are the same before and after
  // loading, as the next test shows on the stored form.
  expect_code(b, 3, x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 1)}).b);
  // The field maps point at the data files' fields.
  ASSERT_EQ(b->field_map.size(), 3u);
  // The map is indexed from 1: B has two columns and a map of three, and column 2 is at index 2.
  // The root's column 3 is HeadName, which comes through the link and must point at the linked
  // file's field.
  EXPECT_STREQ(b->field_map[2]->name, "Name");
  EXPECT_EQ(root->field_map[3]->name, std::string("Name"));
  // The I/O file names its page header form.
  EXPECT_EQ(ent_word(root->entry(TT_FIELD_PAIRS, 0), 24), 1);
}

// The counterpart of the test above: the same description, but looked at before the loader has
// rewritten anything. References into tasks above hold column ids counted over the program, and
// literals and events hold the ids from the description.
TEST_F(AppTask, StoredReferencesToTasksAboveNameColumnsById) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(kDesc, "t.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT b;
  ASSERT_EQ(app_fill(d, b), "");
  // Three tasks of program P and the single one of program Q. The indices used below rest on this
  // count and on the order in which the builder emits them.
  ASSERT_EQ(b.tasks.size(), 4u);
  // Built sub-tasks first: B, A, then the root.
  const SECTION_TASK& bt = b.tasks[0];
  ASSERT_EQ(bt.task_id, 3);
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(bt, def, forms), TASK_IMG_OK);
  // Column ids run over the program: the root's 1-4, A's 5-6, B's 7-8.
  EXPECT_EQ(ent_word(def.entry(TT_FIELDS, 0), TF_ID_AT), 7);
  // "E" is stored as (1, 5), the fifth column of the program. Once loaded, the same expression
  // reads (1, 1), so comparing these two tests shows exactly what the loader changes.
  expect_code(&def, 2, x_var(1, 5).b);
  expect_code(&def, 3, x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 1)}).b);
  // The update's target Seq2 is the sixth column of the program, and is stored as 6. The loaded
  // form in the test above holds 2, its place in sub-task A.
  EXPECT_EQ(ent_word(def.entry(TT_PAIRS16, 0), 4), 6);
  // B is the task described with "open": "R", and the letter must arrive in its header as a word.
  EXPECT_EQ(def.hdr->word(TASK_HDR::OPEN_AT), 'R');
  // The root's literals name their objects by id, in the own application.
  const SECTION_TASK& rt = b.tasks[2];
  ASSERT_EQ(rt.task_id, 1);
  TASK_DEF root;
  DSP_SET root_forms;
  ASSERT_EQ(read_task(rt, root, root_forms), TASK_IMG_OK);
  // The literals of file 9, program 6 and right 8 keep these numbers in the image. Only loading
  // turns each of them into position 2, so a builder that wrote positions early would fail here.
  expect_code(&root, 3, x_obj(EXP_OP_FILE_COMP, 9, COMP_OWN).b);
  expect_code(&root, 4, x_obj(EXP_OP_PROG, 6, COMP_OWN).b);
  expect_code(&root, 5, x_obj(EXP_OP_RIGHT_REF, 8, COMP_OWN).b);
  // B's raise and event handler name the events by (level, id).
  ASSERT_EQ(def.entry_args.size(), 1u);
  // The level is already final in the stored form, two steps up to the root, while the number is
  // the event's id 20. Loading replaces that number by the position 1.
  EXPECT_EQ(bytes::get_le32s(def.entry_args[0].bytes.data() + 3), 2);
  EXPECT_EQ(bytes::get_le32s(def.entry_args[0].bytes.data() + 8), 20);
}

// Every task record of a description, read back from its control file,
// read into a definition and made again: the same bytes. Every operation is
// of a kind the engine runs, with its detail entry (a block end: its chain's
// If block).
void AppTask::round_trip(APP_DESC& d, const char* file, std::size_t tasks, APP_BUILT& back) {
  // The description must have been parsed by the caller, and its expressions are compiled here.
  // This changes d, which is why it is taken by non-const reference.
  ASSERT_EQ(app_compile_exprs(d), "");
  CTL_BUILDER recs;
  APP_BUILD_OPTIONS o;
  o.fixed_seed = true;
  ASSERT_EQ(app_build(d, o, recs), "");
  const std::string path = dir_.path() + "/" + file;
  ASSERT_EQ(recs.write_flat(path), "");
  auto f = make(1, false);
  f->set_flat(1, path.c_str());
  int created = 0;
  ASSERT_EQ(f->open('R', &created), 1);
  // Reads the records out of the file just written, so what is compared below has been through the
  // file format and not only through memory.
  ASSERT_EQ(app_read_back(*f, back), "");
  f->close();
  // Asserted so that callers may index back.tasks by a known position once this helper has
  // returned without a fatal failure.
  ASSERT_EQ(back.tasks.size(), tasks);
  for (const SECTION_TASK& t : back.tasks) {
    SCOPED_TRACE("program " + std::to_string(t.program_id) + " task " + std::to_string(t.task_id));
    TASK_DEF def;
    def.rec = new TASK_REC();
    // Gives the definition the record of the program that the task belongs to, found by id.
    // Sub-tasks use their program's record as well, since there is one record per program and not
    // one per task.
    for (int32_t i = 0; i < back.app.programs.count(); ++i)
      if (back.app.programs.entry(i)->id() == t.program_id)
        std::memcpy(def.rec->image, back.app.programs.entry(i)->image, TASK_REC_SIZE);
    // Must follow the copy above, which overwrites the whole record. Done the other way round, the
    // task id would be lost under the program's own bytes.
    bytes::put_le32(def.rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(t.task_id));
    DSP_SET forms;
    ASSERT_EQ(task_image_read(&def, &forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
    std::vector<uint8_t> again;
    ASSERT_TRUE(task_image_make(&def, &forms, again));
    // Byte equality is stricter than comparing members: a word that the reader drops, or that the
    // writer fills in differently, shows up even when no other test looks at it.
    EXPECT_EQ(again, t.record);
    // Operation numbers start at 1, as the words that refer to operations do, while entry() counts
    // from 0. Hence k in the messages and k - 1 in the lookup.
    for (int32_t k = 1; k <= def.count(TT_OPS); ++k) {
      const uint8_t* o = def.entry(TT_OPS, k - 1);
      // Byte 16 holds the operation's kind and the word at 4 its detail number. What the detail
      // refers to depends on the kind, and the branches below treat the three cases separately.
      const int32_t kind = o[16], detail = ent_word(o, 4);
      EXPECT_TRUE(kind == OP_BLOCK || kind == OP_BLOCK_END || kind == OP_CALL || kind == OP_EVALUATE ||
                  kind == OP_UPDATE || kind == OP_WRITE || kind == OP_RAISE || kind == OP_MESSAGE ||
                  kind == OP_COMMAND || kind == OP_FIELD || kind == OP_LINK)
          << "operation " << k << " kind " << kind;
      if (kind == OP_FIELD || kind == OP_LINK) {
        // A recompute step: a field or a link of the task, run by no handler.
        EXPECT_GE(detail, 1) << "operation " << k;
        // For these two kinds the detail is a 1-based column or link number of the task and not an
        // entry in a detail table, so its upper bound is the size of that list.
        EXPECT_LE(detail, def.count(kind == OP_FIELD ? TT_FIELDS : TT_LINKS)) << "operation " << k;
        for (int32_t h = 0; h < def.count(TT_HANDLERS); ++h) {
          const uint8_t* e = def.entry(TT_HANDLERS, h);
          // A handler covers the operations first to first + count - 1. With first 4 and count 3,
          // operations 4, 5 and 6 belong to it and 7 does not. A handler without operations covers
          // none.
          const int32_t first = ent_word(e, HD_OP_FIRST_AT), count = ent_word(e, HD_OP_COUNT_AT);
          EXPECT_FALSE(k >= first && k < first + count) << "operation " << k << " in handler " << h;
        }
      } else if (kind == OP_BLOCK_END) {
        // A block end refers back to an earlier operation. The check is fatal because the detail
        // is used as an index on the next line.
        ASSERT_LT(detail, k);
        EXPECT_EQ(def.entry(TT_OPS, detail - 1)[16], OP_BLOCK) << "operation " << k;
      } else {
        EXPECT_NE(def.entry(op_detail_table(kind), detail - 1), nullptr) << "operation " << k;
      }
    }
  }
}

TEST_F(AppTask, EveryTaskOfTheNestedProgramRoundTripsThroughALoadedDefinition) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(kDesc, "t.json", d), "");
  APP_BUILT back;
  // Four images: the root, its two nested sub-tasks and program 6's only task. They cover output
  // to a file of a task above and events raised and answered across levels.
  round_trip(d, "NESTED.kvf", 4, back);
}

TEST_F(AppTask, EverySampleTaskRoundTripsThroughALoadedDefinition) {
  APP_DESC d;
  ASSERT_EQ(app_desc_read_file(APPS + "/sample_orders.json", d), "");
  APP_BUILT back;
  round_trip(d, "SAMPLE.kvf", 7, back);
  // round_trip's assertions end only round_trip. Without this line a failed build would go on to
  // index tasks that were not read.
  if (HasFatalFailure()) return;
  // The invoice lines write to the report's file (one level up) and only
  // read; the online program's forms are GUI forms.
  const SECTION_TASK& lines = back.tasks[4];
  // Confirms that index 4 is the task meant, the second task of program 3, before its details are
  // read. A program or task added to the sample shifts the index and is reported here.
  ASSERT_EQ(lines.program_id, 3);
  ASSERT_EQ(lines.task_id, 2);
  TASK_DEF ld;
  DSP_SET lf;
  ASSERT_EQ(read_task(lines, ld, lf), TASK_IMG_OK);
  EXPECT_EQ(ld.hdr->word(TASK_HDR::OPEN_AT), 'R');
  ASSERT_EQ(ld.count(TT_ENTRY_FORM_A), 1);
  // The output's level is 1, because the file belongs to the parent task. A level of 0 would make
  // it a file of the lines task itself.
  EXPECT_EQ(ent_word(ld.entry(TT_ENTRY_FORM_A, 0), 0), 1);
  EXPECT_EQ(lf.forms[0]->props()->ModelType(), MODEL_FORM_TEXT);
  const SECTION_TASK& online = back.tasks[5];
  ASSERT_EQ(online.program_id, 4);
  TASK_DEF od;
  DSP_SET of;
  ASSERT_EQ(read_task(online, od, of), TASK_IMG_OK);
  ASSERT_EQ(of.count(), 1);
  EXPECT_EQ(of.forms[0]->props()->ModelType(), MODEL_FORM_GUI0);
  // One display item for each of the five items of the form. An item added to this form in the
  // sample has to be counted here too.
  EXPECT_EQ(of.forms[0]->dit_count(), 5);
}

// A task's sort: one segment entry per segment (id, 1-based field, size,
// flags 1 descending and 2 the whole field), read back from the image.
TEST_F(AppTask, ATasksSortIsWrittenAsItsSegmentEntries) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "A", "picture": "20"}, {"name": "B", "attribute": "N"}]}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1,
      "columns": [{"name": "A", "field": "A"}, {"name": "B", "field": "B"}],
      "sort": [{"column": "B", "descending": true}, {"column": "A", "size": 3}, {"column": "A"}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  ASSERT_EQ(built.tasks.size(), 1u);
  TASK_DEF def;
  // Decodes the image without setting a task id, since only the segment entries are looked at
  // afterwards.
  def.rec = new TASK_REC();
  DSP_SET forms;
  ASSERT_EQ(task_image_read(&def, &forms, built.tasks[0].record.data(), built.tasks[0].record.size(), 0), TASK_IMG_OK);
  ASSERT_EQ(def.count(TT_SEGMENTS), 3);
  struct ROW {
    int32_t id, field;
    // The size is 0 when the segment gives none, and the flag for the whole field is then set.
    // With a size given the flag is absent, so the two members have to be read together.
    uint8_t size, flags;
  };
  // The first segment is B descending without a size: field 2, flags 1 + 2 = 3. The second is the
  // first 3 characters of A: size 3, flags 0. The third is A in full, size 0 and flags 2. The same
  // column may appear in more than one segment.
  const ROW rows[] = {{1, 2, 0, 3}, {2, 1, 3, 0}, {3, 1, 0, 2}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* e = def.entry(TT_SEGMENTS, i);
    EXPECT_EQ(ent_word(e, 0), rows[i].id);
    EXPECT_EQ(ent_word(e, 4), rows[i].field);
    EXPECT_EQ(e[8], rows[i].size);
    EXPECT_EQ(e[9], rows[i].flags);
  }
}

// A packed event descriptor unpacked by the descriptor's own reader, every
// byte of it read.
testing::AssertionResult unpacked_whole(const TASK_ARG& arg, TriggerClass& t) {
  const std::vector<uint8_t>& packed = arg.bytes;
  // The reader takes the cursor by reference and moves it on, so afterwards it shows how many
  // bytes were used.
  const uint8_t* cur = packed.data();
  if (t.unpack(cur, packed.data() + packed.size()) != TRIG_UNPACK_OK) return testing::AssertionFailure() << "damaged";
  // Success alone is not enough: a writer that emitted additional bytes would still unpack.
  // Requiring the cursor to stand at the end makes writer and reader agree on the length as well.
  if (cur != packed.data() + packed.size()) return testing::AssertionFailure() << "bytes left after the descriptor";
  return testing::AssertionSuccess();
}

// The members an application sets beyond record and task phases, read back
// from the image as the engine reads them: the handler words and event
// descriptors (unpacked by the event descriptor's own reader), the user
// events' letters, the I/O file entries (read by form output's reader) and
// the link kinds.
TEST_F(AppTask, HandlersEventsIOFilesAndLinkKindsAreWrittenAsTheEngineReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "A", "picture": "20"}, {"name": "B", "attribute": "N"}],
               "keys": [{"name": "K", "unique": true, "segments": ["B"]}]}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1, "key": 1,
      "expressions": ["B>1", "'s1'", "1=1"],
      "columns": [{"name": "A", "field": "A"}, {"name": "B", "field": "B"}, {"name": "Buf", "attribute": "A", "picture": "50"},
                  {"name": "L", "link": 1, "field": "A"}, {"name": "M", "link": 2, "field": "A"},
                  {"name": "Got", "attribute": "B"}],
      "links": [{"file": 1, "key": 1, "locate": [1], "cond": "N"},
                {"file": 1, "key": 1, "locate": [1], "kind": "W", "success": "Got", "cond": 1, "cond_when": "R"}],
      "events": [{"id": 4, "name": "Go", "force_exit": "R", "public": true}, {"id": 5, "name": "Plain"}],
      "io_files": [{"name": "a.txt", "access": "A", "page_length": 10, "share": 2, "share_name": "S1", "page_header": "H"},
                   {"kind": "V", "variable": "Buf"}, {"kind": "C", "title": "Console"}],
      "forms": [{"name": "H", "area": "page_header", "items": [{"text": "x", "x": 0, "y": 0}]}],
      "handlers": [
        {"when": "record_suffix", "enabled": 1, "operations": [{"op": "output", "form": "H", "file": 2}]},
        {"when": "timer", "seconds": 7, "scope": "T", "operations": []},
        {"when": "db_error", "code": 5, "scope": "G", "propagate": 3, "operations": []},
        {"when": "key", "key": 1234, "operations": []},
        {"when": "event", "event": "Go", "enabled": 3, "operations": []}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  ASSERT_EQ(built.tasks.size(), 1u);
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);

  // Handlers: level and kind letters, scope, enabled and propagate words,
  // and each descriptor as the event descriptor unpacks it.
  struct HANDLER_ROW {
    // The handler's own letters and those of its descriptor are separate things. A timer handler
    // has the handler letters H and U, while the descriptor inside it says T.
    char level, kind, scope;
    // These words hold either a letter's code or the complement of an expression number.
    // Expression 1 is stored as -1 and 'Y' as its positive character code, so the sign tells the
    // two forms apart. Unset members give 'Y' for enabled and 'N' for propagate.
    int32_t enabled, propagate;
    char event;
    int32_t number;  // the descriptor's seconds, error code or key
  };
  // In the order of the description: the record suffix enabled by expression 1, the 7 second
  // timer, the handler of error 5 that propagates by expression 3, key 1234, and the event "Go"
  // enabled by expression 3. The record suffix carries a default descriptor, kind S with key 0.
  const HANDLER_ROW rows[] = {{'R', 'S', 'S', -1, 'N', 'S', 0},  {'H', 'U', 'T', 'Y', 'N', 'T', 7},
                              {'H', 'U', 'G', 'Y', -3, 'R', 5},  {'H', 'U', 'S', 'Y', 'N', 'S', 1234},
                              {'H', 'U', 'S', -3, 'N', 'U', 0}};
  ASSERT_EQ(def.count(TT_HANDLERS), 5);
  // The descriptors run parallel to the entries, one per handler, including the phase handler that
  // has no event of its own.
  ASSERT_EQ(def.handler_args.size(), 5u);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* h = def.entry(TT_HANDLERS, i);
    EXPECT_EQ(h[HD_KIND_AT], rows[i].level);
    EXPECT_EQ(h[HD_SUBKIND_AT], rows[i].kind);
    EXPECT_EQ(h[HD_LETTER_AT], rows[i].scope);
    EXPECT_EQ(ent_word(h, HD_ENABLED_AT), rows[i].enabled);
    EXPECT_EQ(ent_word(h, HD_PROPAGATE_AT), rows[i].propagate);
    TriggerClass t;
    // Fatal, because the members read below mean something only after a complete unpack.
    ASSERT_TRUE(unpacked_whole(def.handler_args[static_cast<std::size_t>(i)], t));
    EXPECT_EQ(t.kind, rows[i].event);
    // Each kind of descriptor keeps its number in a different member. Kind U names an event by
    // reference and has no such number, so it gives 0, as its row expects.
    const int32_t number = t.kind == 'T' ? t.seconds : t.kind == 'R' ? t.error_code : t.kind == 'S' ? t.key_code : 0;
    EXPECT_EQ(number, rows[i].number);
  }

  // The instance's view of them: scope letters, the timer's seconds, no
  // form or control (not bound).
  const std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(def);
  ASSERT_EQ(spec->handlers.size(), 5u);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const TASK_SPEC_HANDLER& h = spec->handlers[static_cast<std::size_t>(i)];
    EXPECT_EQ(h.scope, rows[i].scope);
    EXPECT_EQ(h.event_kind, rows[i].event);
    // Only the timer's row keeps its number here. For the error and key rows the seconds must be
    // 0, so a number of another kind cannot be mistaken for an interval.
    EXPECT_EQ(h.timer, rows[i].event == 'T' ? rows[i].number : 0);
    EXPECT_EQ(h.control, 0);
  }

  // User events: the force-exit letter and the public flag.
  ASSERT_EQ(def.events.size(), 2u);
  // "Go" sets both members. "Plain" sets neither and must show the defaults, the letter N and the
  // flag 0, which are checked two lines further on.
  EXPECT_EQ(def.events[0].letter, 'R');
  EXPECT_EQ(def.events[0].word, 1);
  EXPECT_STREQ(def.events[0].text, "Go");
  EXPECT_EQ(def.events[1].letter, 'N');
  EXPECT_EQ(def.events[1].word, 0);

  // I/O files through form output's own reader; the output names file 2.
  ASSERT_EQ(def.count(TT_FIELD_PAIRS), 3);
  // Three entries for the three kinds of file, text file, variable and console, each decoded by
  // the reader that output uses. Members that this reader does not hand on are taken from the raw
  // entry instead.
  TASK_IOFILE a, v, c;
  iofile_from_entry(a, def.entry(TT_FIELD_PAIRS, 0));
  iofile_from_entry(v, def.entry(TT_FIELD_PAIRS, 1));
  iofile_from_entry(c, def.entry(TT_FIELD_PAIRS, 2));
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(a.access, 'A');
  EXPECT_EQ(a.media, 'P');
  EXPECT_EQ(a.kind, 'F');
  EXPECT_EQ(a.cells->page_len, 10);
  // The share name is compared over exactly two characters, as it is built here from a pointer and
  // a length and does not depend on a terminator.
  EXPECT_EQ(std::string(a.share_name, 2), "S1");
  EXPECT_EQ(ent_word(def.entry(TT_FIELD_PAIRS, 0), IOF_SHARE_EXPR_AT), 2);
  // The page header is named "H" in the description and stored as the 1-based number of the form,
  // 1.
  EXPECT_EQ(ent_word(def.entry(TT_FIELD_PAIRS, 0), IOF_HEAD_FORM_AT), 1);
  EXPECT_EQ(v.kind, 'V');
  // Level 0 and field 3 together say "this task's third column", Buf. The level is needed because
  // a variable column is a reference like any other.
  EXPECT_EQ(v.var_level, 0);
  EXPECT_EQ(v.var_field, 3);  // the variable: the task's third column
  EXPECT_EQ(c.kind, 'C');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(def.entry(TT_FIELD_PAIRS, 2)) + IOF_TITLE_AT, 7), "Console");
  ASSERT_EQ(def.count(TT_OP_IO), 1);
  // The operation names file 2, the variable, although the first file has a page header. The
  // number is the 1-based position in the task's list of I/O files.
  EXPECT_EQ(ent_word(def.entry(TT_OP_IO, 0), 4), 2);

  // Link kinds: the default outer join, and the write link.
  ASSERT_EQ(def.count(TT_LINKS), 2);
  EXPECT_EQ(def.entry(TT_LINKS, 0)[LK_KIND_AT], 'O');
  EXPECT_EQ(def.entry(TT_LINKS, 1)[LK_KIND_AT], 'W');
  // The success field: none for the first link; the task's own sixth
  // column (level 0) for the second.
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 0), LK_FIELD_AT), 0);
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 1), LK_LEVEL_AT), 0);
  // Got is the sixth column declared and has no data file. The number counts over all columns of
  // the task, linked ones included, and not over the virtual ones only.
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 1), LK_FIELD_AT), 6);
  // The conditions: the value No, evaluated as the task starts; expression
  // 1 (its complement), evaluated for every record.
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 0), LK_COND_AT), 'N');
  // With no "cond_when" in the description the moment is T. The second link asks for R, so both
  // values are seen in one task.
  EXPECT_EQ(def.entry(TT_LINKS, 0)[LK_COND_WHEN_AT], 'T');
  // The same encoding as for the handlers' enabled word: expression 1 is written as -1, where the
  // first link has the character code of N.
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 1), LK_COND_AT), -1);
  EXPECT_EQ(def.entry(TT_LINKS, 1)[LK_COND_WHEN_AT], 'R');
}

// Raises of each kind (their descriptors unpacked by the event
// descriptor's reader; wait, destination and argument words), action
// handlers and handler parameters, input entries (file, form, layout and
// separator) and a component's settings as its environment items.
TEST_F(AppTask, RaisesInputsAndComponentSettingsLandWhereTheEngineReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "A", "picture": "20"}, {"name": "B", "attribute": "N"}],
               "keys": [{"name": "K", "unique": true, "segments": ["B"]}]}],
    "components": [{"id": 3, "name": "Lib", "file": "lib.kvf", "settings": {"Century": "1950", "DateMode": "A",
                    "AllowUpdateInQuery": "Y"}}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1, "key": 1,
      "expressions": ["'Go'", "B>1", "'ctx'"],
      "columns": [{"name": "A", "field": "A"}, {"name": "B", "field": "B"},
                  {"name": "P1", "attribute": "N", "whole": 6}, {"name": "P2", "attribute": "A", "picture": "5"}],
      "events": [{"id": 4, "name": "Go", "public": true}],
      "io_files": [{"name": "in.txt", "access": "R"}],
      "forms": [{"name": "L", "area": "detail", "items": [{"column": "P1", "x": 0, "y": 0, "width": 6},
                                                          {"column": "P2", "x": 6, "y": 0, "width": 5}]}],
      "handlers": [
        {"when": "record_suffix", "operations": [
          {"op": "raise", "event": "Go"},
          {"op": "raise", "action": 1001, "wait": true, "args": [{"column": "B"}, {"expr": 2}]},
          {"op": "raise", "key": 65, "wait": 2},
          {"op": "raise", "public": 1, "destination": 3},
          {"op": "input", "form": "L"},
          {"op": "input", "form": "L", "layout": "S", "separator": ";"},
          {"op": "input", "form": "L", "layout": "D", "separator": "|"}]},
        {"when": "action", "action": 1001, "parameters": ["P1", "P2"], "operations": []},
        {"when": "key", "key": 65, "parameters": ["P2"], "operations": []}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);

  // The raise entries and their descriptors.
  struct RAISE_ROW {
    // The kind in the descriptor, not the one in the raise entry. The entry itself carries U for
    // all four, as the loop checks.
    char kind;
    int32_t number;  // internal code, key code or the name's expression
    // A wait of true becomes 'Y', a missing one 'N', and a wait by expression 2 becomes -2. The
    // destination is different: it can only be an expression, so its number is stored plainly and
    // 0 means none.
    int32_t wait, dest, argc;
  };
  const RAISE_ROW raises[] = {
      {'U', 0, 'N', 0, 0}, {'I', 1001, 'Y', 0, 2}, {'S', 65, -2, 0, 0}, {'P', 1, 'N', 3, 0}};
  ASSERT_EQ(def.count(TT_OP_RAISES), 4);
  // One descriptor per raise. The loop indexes both lists with the same number, so both counts are
  // asserted first.
  ASSERT_EQ(def.entry_args.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* r = def.entry(TT_OP_RAISES, i);
    EXPECT_EQ(r[AE_KIND_AT], 'U');
    EXPECT_EQ(ent_word(r, RE_WAIT_AT), raises[i].wait);
    EXPECT_EQ(ent_word(r, RE_DEST_AT), raises[i].dest);
    EXPECT_EQ(ent_word(r, RE_ARGC_AT), raises[i].argc);
    TriggerClass t;
    ASSERT_TRUE(unpacked_whole(def.entry_args[static_cast<std::size_t>(i)], t));
    EXPECT_EQ(t.kind, raises[i].kind);
    // Picks the member that belongs to the kind: the action code, the key, or the expression
    // giving a public name. An event of the own task is kind U and is checked by its reference
    // below.
    const int32_t number = t.kind == 'I' ? t.internal_code : t.kind == 'S' ? t.key_code : t.kind == 'P' ? t.expr_number : 0;
    EXPECT_EQ(number, raises[i].number);
    if (t.kind == 'U') {
      // The reference holds the event's id 4 from the description and not its position 1, because
      // the image was decoded without being loaded.
      EXPECT_EQ(t.reference.comp.obj, 4);
    }
  }
  // The action raise's arguments: the column B (level 0, field 2), then
  // expression 2, as the argument records the raise reads.
  const uint8_t* r2 = def.entry(TT_OP_RAISES, 1);
  // Argument records are found by a 1-based first number and a count. An operation with arguments
  // must give at least 1 here, and the assertion keeps first - 1 from becoming a negative index.
  const int32_t first = ent_word(r2, RE_ARG_FIRST_AT);
  ASSERT_GE(first, 1);
  const auto* args = reinterpret_cast<const CALL_ARG*>(def.entry(TT_TEXTS, first - 1));
  // Entry number first is the second argument, one after first - 1. It is checked before args[1]
  // is read through the pointer to the first, which relies on the two entries lying next to each
  // other.
  ASSERT_NE(def.entry(TT_TEXTS, first), nullptr);
  EXPECT_EQ(args[0].level, 0);
  EXPECT_EQ(args[0].field, 2);
  // A column argument leaves the expression at 0 and an expression argument has its number there,
  // so a reader can tell the two by this word.
  EXPECT_EQ(args[0].expr, 0);
  EXPECT_EQ(args[1].expr, 2);

  // The action handler's descriptor, and each handler's parameters: the
  // first column before them and their count.
  ASSERT_EQ(def.count(TT_HANDLERS), 3);
  TriggerClass a;
  // Index 1 is the action handler. Index 0 is the record suffix, which holds the raises, so it
  // comes first in both lists.
  ASSERT_TRUE(unpacked_whole(def.handler_args[1], a));
  EXPECT_EQ(a.kind, 'I');
  EXPECT_EQ(a.internal_code, 1001);
  EXPECT_EQ(def.entry(TT_HANDLERS, 1)[HD_SUBKIND_AT], 'U');
  // P1 and P2 are columns 3 and 4, so two parameters give (2, 2): two columns lie before them and
  // there are two of them. P2 alone gives (3, 1), and no parameters give (0, 0). The pair can
  // describe only columns that follow one another.
  const int32_t params[][2] = {{0, 0}, {2, 2}, {3, 1}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ent_word(def.entry(TT_HANDLERS, i), HD_PARAM_FIRST_AT), params[i][0]);
    EXPECT_EQ(ent_word(def.entry(TT_HANDLERS, i), HD_PARAM_COUNT_AT), params[i][1]);
  }

  // The input entries: operation kind 11, the I/O file and form, the
  // layout letter and the separator.
  const char layouts[][2] = {{'C', ','}, {'S', ';'}, {'D', '|'}};
  ASSERT_EQ(def.count(TT_OP_IO), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* e = def.entry(TT_OP_IO, i);
    EXPECT_EQ(ent_word(e, 0), 0);
    // The first word is the file's level, 0 for the task itself, and the second its number, 1. The
    // third and fourth do the same for the form.
    EXPECT_EQ(ent_word(e, 4), 1);
    EXPECT_EQ(ent_word(e, 8), 0);
    EXPECT_EQ(ent_word(e, 12), 1);
    EXPECT_EQ(e[20], layouts[i][0]);
    EXPECT_EQ(e[21], layouts[i][1]);
    // The four raises come first in the handler, so the inputs are operations 5 to 7, at indices 4
    // to 6. Each points to its own entry of the input and output table by a 1-based number.
    const uint8_t* op = def.entry(TT_OPS, 4 + i);
    EXPECT_EQ(op[16], OP_READ);
    EXPECT_EQ(ent_word(op, 4), i + 1);
  }

  // The component's settings: environment items by their keyword row.
  COMP_INFO lib;
  ASSERT_GT(lib.read_from(*built.app.comps.comp_at(0)), 0);
  ASSERT_EQ(lib.env_count(), 3);
  // Collected into a map so that the order in which the settings were stored does not matter. The
  // count above makes sure that no item is hidden by another with the same number.
  std::map<int32_t, std::string> env;
  for (int32_t i = 0; i < lib.env_count(); ++i) env[lib.env_setting(i)] = lib.env_value(i);
  // The settings are stored by number, not by name: Century is 0, AllowUpdateInQuery 3 and
  // DateMode 8. The values remain texts, "1950" included.
  EXPECT_EQ(env, (std::map<int32_t, std::string>{{0, "1950"}, {3, "Y"}, {8, "A"}}));
}

// Components and program calls: the task's component list, a call of a
// component's program by its public id, a call named at run time, and the
// arguments of a call, each where the engine reads it; the component's
// record carries its control file and what it publishes.
TEST_F(AppTask, ComponentsAndCallArgumentsLandWhereTheEngineReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S",
  "components": [{"id": 4, "name": "Lib", "file": "lib.kvf", "immediate": true,
                  "programs": [{"id": 7, "name": "Add"}, {"id": 9, "name": "Sub"}]},
                 {"id": 5, "name": "Plain"}],
  "programs": [{"id": 2, "name": "Q", "task": {"id": 1, "name": "Callee",
                "columns": [{"name": "P1", "attribute": "N", "whole": 6}]}},
               {"id": 1, "name": "P", "task": {
    "id": 1, "name": "R", "components": [4, 5],
    "expressions": ["'lib.kvf'", "'Add'", "A+1"],
    "columns": [{"name": "A", "attribute": "N", "whole": 6}, {"name": "B", "attribute": "N", "whole": 6}],
    "handlers": [{"when": "task_prefix", "operations": [
      {"op": "call", "program": 7, "component": 4, "args": [{"column": "A"}, {"expr": 3}]},
      {"op": "call", "dynamic": {"path": 1, "name": 2}, "args": [{"column": "B", "value_only": true}]},
      {"op": "call", "program": 2, "result": "A"},
      {"op": "call", "task": 3, "args": [{"column": "A"}]}]}],
    "tasks": [{"id": 3, "name": "T", "columns": [{"name": "X", "attribute": "N", "whole": 6}]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF def;
  DSP_SET forms;
  // Found by ids and not by place. Program 2 comes before program 1 in this description, and a
  // sub-task is emitted ahead of its root, so the root wanted here is not the first image.
  const SECTION_TASK* root = nullptr;
  for (const SECTION_TASK& img : built.tasks)
    if (img.program_id == 1 && img.task_id == 1) root = &img;
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(read_task(*root, def, forms), TASK_IMG_OK);

  // The component list: the ids, counted at the header's word 420.
  ASSERT_EQ(def.count(TT_COMPS), 2);
  // The header counts the components separately from the table. Both have to say 2, or a reader
  // trusting the header would see a different list from one that walks the table.
  EXPECT_EQ(def.hdr->word(TASK_HDR::COMPS_AT), 2);
  EXPECT_EQ(ent_word(def.entry(TT_COMPS, 0), 0), 4);
  EXPECT_EQ(ent_word(def.entry(TT_COMPS, 1), 0), 5);

  // The call entries: kind letter, target, arguments.
  ASSERT_EQ(def.count(TT_OP_CALLS), 4);
  const uint8_t* c1 = def.entry(TT_OP_CALLS, 0);
  EXPECT_EQ(c1[CL_KIND_AT], 'P');
  EXPECT_EQ(ent_word(c1, 0), 7);  // the public id
  EXPECT_EQ(ent_word(c1, 4), 4);  // the component's id (the stored form)
  ASSERT_EQ(ent_word(c1, CL_ARG_COUNT_AT), 2);
  const uint8_t* c2 = def.entry(TT_OP_CALLS, 1);
  // A call whose target is named at run time has its own letter B. Its path and name are
  // expression numbers, 1 and 2, and the file word is 0 because the description gives none.
  EXPECT_EQ(c2[CL_KIND_AT], 'B');
  EXPECT_EQ(ent_word(c2, CL_COMP_FILE_AT), 0);
  EXPECT_EQ(ent_word(c2, CL_COMP_PATH_AT), 1);
  EXPECT_EQ(ent_word(c2, CL_PUBLIC_AT), 2);
  ASSERT_EQ(ent_word(c2, CL_ARG_COUNT_AT), 1);
  const uint8_t* c3 = def.entry(TT_OP_CALLS, 2);
  EXPECT_EQ(c3[CL_KIND_AT], 'P');
  EXPECT_EQ(ent_word(c3, 0), 2);
  // A program of the same application is kind P as well. What tells it from the first call is this
  // word: COMP_OWN here, the component's id 4 there.
  EXPECT_EQ(ent_word(c3, 4), COMP_OWN);
  EXPECT_EQ(ent_word(c3, CL_ARG_COUNT_AT), 0);
  EXPECT_EQ(ent_word(c3, 84), 0);  // the result column: level offset, field
  // Column A as level 0, field 1. The first two calls have no result, and the list of results read
  // further down must show 0 for them.
  EXPECT_EQ(ent_word(c3, 88), 1);
  const uint8_t* c4 = def.entry(TT_OP_CALLS, 3);
  EXPECT_EQ(c4[CL_KIND_AT], 'T');
  ASSERT_EQ(ent_word(c4, CL_ARG_COUNT_AT), 1);

  // The instance's view: the result field of each call entry, none but the
  // third's.
  const std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(def);
  // One number per call entry, including those without a result, so the list can be indexed by the
  // call's own number. The third call is the only one with a result, column 1.
  EXPECT_EQ(spec->call_results, (std::vector<int32_t>{0, 0, 1, 0}));

  // The argument records as the called task reads them: a column by
  // (level offset, field), an expression by its number, the value-only byte.
  struct ARG {
    const uint8_t* call;
    int32_t i, level, field, expr, value_only;
  };
  // The first call passes column 1 and expression 3, the dynamic call passes column 2 by value
  // only, and the sub-task call passes column 1. Where the expression is set, the level and field
  // are 0.
  const ARG args[] = {{c1, 0, 0, 1, 0, 0}, {c1, 1, 0, 0, 3, 0}, {c2, 0, 0, 2, 0, 1}, {c4, 0, 0, 1, 0, 0}};
  for (const ARG& a : args) {
    SCOPED_TRACE(a.i);
    const int32_t first = ent_word(a.call, CL_ARG_FIRST_AT);
    ASSERT_GE(first, 1);
    // Arguments of all calls share one table, so the index is the call's first number, less one,
    // plus the argument's place. The second argument of a call whose first number is 1 is at index
    // 1.
    const uint8_t* x = def.entry(TT_TEXTS, first - 1 + a.i);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ent_word(x, 4), a.level);
    EXPECT_EQ(ent_word(x, 8), a.field);
    EXPECT_EQ(ent_word(x, 12), a.expr);
    // A value-only argument's text is its column's name; the call reads
    // its length's low byte as the value-only byte.
    EXPECT_EQ(ent_word(x, TX_LEN_AT), a.value_only ? 1 : 0);
    EXPECT_EQ(reinterpret_cast<const CALL_ARG*>(x)->value_only, a.value_only);
  }
  EXPECT_EQ(def.texts.at(static_cast<std::size_t>(ent_word(c2, CL_ARG_FIRST_AT) - 1)).first, "B");

  // The component's record: its control file (flat), its opening and the
  // programs it publishes by public id and name.
  ASSERT_EQ(built.app.comps.count(), 2);
  COMP_INFO lib;
  ASSERT_GT(lib.read_from(*built.app.comps.comp_at(0)), 0);
  EXPECT_EQ(lib.id, 4u);
  EXPECT_EQ(lib.app_file(), "lib.kvf");
  EXPECT_EQ(lib.flat, 1u);
  EXPECT_EQ(lib.immediate, 1u);
  ASSERT_EQ(lib.kind_count(COMP_KIND_PRG), 2);
  // Mind the two ways of counting: item_id takes a number from 1 and item_name an index from 0. So
  // (1) and (0) here are the same item, program 7 called "Add".
  EXPECT_EQ(lib.item_id(COMP_KIND_PRG, 1), 7u);
  EXPECT_EQ(lib.item_name(COMP_KIND_PRG, 0), "Add");
  EXPECT_EQ(lib.item_id(COMP_KIND_PRG, 2), 9u);
  EXPECT_EQ(lib.item_name(COMP_KIND_PRG, 1), "Sub");
  COMP_INFO plain;
  ASSERT_GT(plain.read_from(*built.app.comps.comp_at(1)), 0);
  // A component without a file and without published items is still a complete record. It reads
  // back with an empty file name and a count of 0.
  EXPECT_EQ(plain.app_file(), "");
  EXPECT_EQ(plain.kind_count(COMP_KIND_PRG), 0);
}

// Calls and components a task image cannot hold: refused at their place.
TEST_F(AppTask, BadCallsAndComponentsAreRefusedAtTheirPlace) {
  // The text stops inside the task object, after a comma. Each row adds one member, or two, and
  // the loop closes the task, the program, the list of programs and the description with "}}]}".
  const std::string head = R"({"name": "S", "components": [{"id": 4, "name": "Lib", "file": "l.kvf",
    "programs": [{"id": 7, "name": "Add"}]}], "programs": [{"id": 2, "name": "Q", "task": {"id": 1, "name": "Q"}},
    {"id": 1, "name": "P", "task": {"id": 1, "name": "R", "expressions": ["1"],
     "columns": [{"name": "A", "attribute": "N", "whole": 6}], )";
  // Whole messages are compared, wording included. Changing a message of the parser means changing
  // its row here, and that is intended: the text is what the writer of a description gets to see.
  const struct {
    const char* task;
    const char* error;
  } rows[] = {
      {R"("components": [3])", "/programs/1/task/components/0: component 3 is not defined"},
      {R"("components": "4")", "/programs/1/task/components: expected a list"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 8, "component": 4}]}])",
       "/programs/1/task/handlers/0/operations/0/program: component 4 publishes no program 8"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 7, "component": 6}]}])",
       "/programs/1/task/handlers/0/operations/0/component: component 6 is not defined"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "task": 2, "component": 4}]}])",
       "/programs/1/task/handlers/0/operations/0/component: names the component of a \"program\""},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2, "dynamic": {"name": 1}}]}])",
       "/programs/1/task/handlers/0/operations/0: a call names one of \"task\", \"program\", \"program_expr\", \"procedure\" or \"dynamic\""},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "dynamic": {"file": 1, "name": 1}}]}])",
       "/programs/1/task/handlers/0/operations/0/dynamic: a component file is named with the \"path\" of its control file"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "dynamic": {"path": 1, "name": 2}}]}])",
       "/programs/1/task/handlers/0/operations/0/dynamic/name: expression 2 is not among the task's 1 expressions"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2, "result": "Z"}]}])",
       "/programs/1/task/handlers/0/operations/0/result: no column \"Z\" in the task or its parents"},
      {R"("tasks": [{"id": 2, "name": "T"}], "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "task": 2, "result": "A"}]}])",
       "/programs/1/task/handlers/0/operations/0/result: a sub-task call returns no result (a program call does)"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2, "args": [{"column": "Z"}]}]}])",
       "/programs/1/task/handlers/0/operations/0/args/0/column: no column \"Z\" in the task or its parents"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2, "args": [{"expr": 1, "value_only": true}]}]}])",
       "/programs/1/task/handlers/0/operations/0/args/0/value_only: an expression argument is never written back"},
      {R"("handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2, "args": [{"column": "A", "expr": 1}]}]}])",
       "/programs/1/task/handlers/0/operations/0/args/0: an argument names either \"column\" or \"expr\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.task);
    APP_DESC d;
    const std::string e = app_desc_parse(head + r.task + "}}]}", "s.json", d);
    // All of these mistakes are found while parsing, so the expressions are not compiled. A row
    // whose mistake appears only at compile time would need the second step that later tests have.
    EXPECT_EQ(e, std::string("s.json: ") + r.error);
  }
  APP_DESC d;
  // A component that only stands in the list may leave out its file, as "Plain" does in the test
  // above. Publishing a program makes the file necessary, and the refusal is placed on the
  // component as a whole.
  EXPECT_EQ(app_desc_parse(R"({"name": "S", "components": [{"id": 1, "name": "L", "programs": [{"id": 1, "name": "A"}]}]})",
                           "s.json", d),
            "s.json: /components/0: a component whose application is used names its control \"file\" (or its \"database\")");
  // The second of the two equal ids is the one reported, at index 1, since the first was good when
  // it was read.
  EXPECT_EQ(app_desc_parse(R"({"name": "S", "components": [{"id": 1, "name": "L", "file": "l.kvf",
    "programs": [{"id": 1, "name": "A"}, {"id": 1, "name": "B"}]}]})",
                           "s.json", d),
            "s.json: /components/0/programs/1/id: public id 1 is published twice");
}

// The application a component stands for, described beside the using one.
const char* const kStock = R"({"name": "Stock", "database": "D",
  "models": [{"id": 1, "name": "Code model", "field": {"attribute": "A", "picture": "4"}},
             {"id": 2, "name": "Count model", "field": {"attribute": "N", "whole": 5}}],
  "files": [{"id": 1, "name": "Stock", "table": "items", "fields": [
     {"name": "Id", "attribute": "N", "storage": "Signed Integer", "whole": 6},
     {"name": "Qty", "attribute": "N", "storage": "Signed Integer", "whole": 5}],
   "keys": [{"name": "ById", "unique": true, "segments": ["Id"]}]},
            {"id": 2, "name": "Moves", "fields": [{"name": "Id", "attribute": "N", "whole": 6}],
   "keys": [{"name": "ById", "unique": true, "segments": ["Id"]}]}],
  "programs": [{"id": 1, "name": "Count", "task": {"id": 1, "name": "Count"}}],
  "helps": [{"id": 1, "name": "Stock help", "text": "How"}],
  "rights": [{"id": 1, "name": "Stock read", "key": "R"}, {"id": 2, "name": "Stock admin", "key": "A"}],
  "menus": [{"name": "Stock menu", "items": [{"id": 1, "type": "program", "text": "Count", "program": 1}]}]})";

// The using application: component 3 publishes two models, two data files,
// a program, a help, two rights and a menu; the root task reads the
// component's data file 7 with a link to its file 8, a column of its model
// 5, and literals of its file, program and right; the main menu calls its
// program under its right.
std::string uses_stock(const std::string& source, const std::string& task_extra = "",
                       const std::string& menu_item = R"("program": {"component": 3, "id": 1}, "right": {"component": 3, "id": 5})") {
  // The pieces are pasted into the text as they are. The source path must need no escaping in
  // JSON, task_extra must start with a comma because it continues the list of expressions, and
  // menu_item supplies the members after "text". The public ids differ from the ids inside Stock:
  // its model 2 is published as 4, its file 1 as 7, so a mix-up of the two shows.
  return R"({"name": "U", "database": "D",
  "files": [{"id": 1, "name": "Own", "fields": [{"name": "K", "attribute": "N", "whole": 6}]}],
  "rights": [{"id": 1, "name": "Own right", "key": "O"}],
  "components": [{"id": 3, "name": "Stock", "file": "stock.kvf", "source": ")" + source + R"(",
    "models": [{"id": 4, "name": "Count model"}, {"id": 5, "name": "Code model"}],
    "files": [{"id": 7, "name": "Stock"}, {"id": 8, "name": "Moves"}],
    "programs": [{"id": 1, "name": "Count"}],
    "helps": [{"id": 2, "name": "Stock help"}],
    "rights": [{"id": 6, "name": "Stock admin"}, {"id": 5, "name": "Stock read"}],
    "menus": [{"id": 1, "name": "Stock menu"}]}],
  "menus": [{"name": "Main", "items": [{"id": 1, "type": "program", "text": "Count", )" + menu_item + R"(}]}],
  "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "components": [3],
    "file": {"component": 3, "id": 7}, "key": 1,
    "links": [{"file": {"component": 3, "id": 8}, "key": 1, "locate": [1]}],
    "expressions": ["A", "'7,3'DSOURCE", "'1,3'PROG", "'5,3'ACCESS", "'1'ACCESS")" + task_extra + R"(],
    "columns": [{"name": "Id", "field": "Id"}, {"name": "Qty", "field": "Qty"},
                {"name": "MoveId", "link": 1, "field": "Id"},
                {"name": "Short", "model": {"component": 3, "id": 5}}]}}]})";
}

// The (object, component) words of the data-file, program and right
// literals of compiled code, in order.
std::vector<std::pair<int32_t, int32_t>> literal_words(std::vector<uint8_t> code) {
  // Borrows the engine's walker for relocating code to list the literals, so the test does not
  // need its own knowledge of how instructions are laid out. The pairs come out in the order in
  // which the walker meets them.
  std::vector<std::pair<int32_t, int32_t>> out;
  RELOC_STACK rs;
  // The callback is given each number with its operation code, and the untyped last argument
  // carries the vector to fill. It captures nothing, so all it needs has to come through that
  // pointer.
  const RELOC_NUMBER_CB cb = [](uint16_t op, int32_t* first, int32_t* second, void* word) {
    if (op == EXP_OP_FILE_COMP || op == EXP_OP_PROG || op == EXP_OP_RIGHT_REF)
      static_cast<std::vector<std::pair<int32_t, int32_t>>*>(word)->emplace_back(*first, *second);
    // Returning the number unchanged leaves the code as it was. The walker is meant for rewriting,
    // and the vector was passed by value, so the caller's bytes are not touched in any case.
    return *first;
  };
  EXPECT_TRUE(expr_relocate_code(rs, code.data(), static_cast<int32_t>(code.size()), nullptr, cb, &out));
  return out;
}

TEST_F(AppTask, AComponentsPublishedObjectsLandWhereTheEngineReadsThem) {
  const std::string stock = dir_.path() + "/stock.json";
  {
    // The inner block closes the stream before the description is parsed. Parsing reads this file
    // through "source", and an open stream might not have written all its text yet.
    std::ofstream out(stock);
    out << kStock;
  }
  APP_DESC d;
  // Parsing also opens the component's own description, because names like "Id" and "Qty" in the
  // using task can be resolved only against the component's data files.
  ASSERT_EQ(app_desc_parse(uses_stock(stock), "u.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  // Written as a flat control file and read again through the
  // control-file object.
  std::unique_ptr<KTF_FILE> f;
  open_flat(d, "USES.kvf", f);
  ASSERT_NE(f, nullptr);
  APP_BUILT built;
  // From here on the test works with what was read back from the file. Both the component record
  // and the root task have thus been written and read once.
  ASSERT_EQ(app_read_back(*f, built), "");

  // The component's record: every kind's items by public id and name, in
  // the order given.
  ASSERT_EQ(built.app.comps.count(), 1);
  COMP_INFO lib;
  ASSERT_GT(lib.read_from(*built.app.comps.comp_at(0)), 0);
  // Six kinds in one table. The models and rights are published in the opposite order to the one
  // in Stock, so a builder that followed the component's own order, or numbered the items itself,
  // would fail.
  const struct {
    int32_t kind;
    std::vector<std::pair<uint32_t, std::string>> items;
  } kinds[] = {{COMP_KIND_MODEL, {{4, "Count model"}, {5, "Code model"}}},
               {COMP_KIND_FILE, {{7, "Stock"}, {8, "Moves"}}},
               {COMP_KIND_PRG, {{1, "Count"}}},
               {COMP_KIND_HLP, {{2, "Stock help"}}},
               {COMP_KIND_RGHT, {{6, "Stock admin"}, {5, "Stock read"}}},
               {COMP_KIND_EVNT, {{1, "Stock menu"}}}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    // Fatal, as the inner loop asks for items by number and should not go beyond what the record
    // holds.
    ASSERT_EQ(lib.kind_count(k.kind), static_cast<int32_t>(k.items.size()));
    for (std::size_t i = 0; i < k.items.size(); ++i) {
      EXPECT_EQ(lib.item_id(k.kind, static_cast<int32_t>(i) + 1), k.items[i].first);
      EXPECT_EQ(lib.item_name(k.kind, static_cast<int32_t>(i)), k.items[i].second);
      EXPECT_EQ(lib.item_obj(k.kind, static_cast<int32_t>(i) + 1), 0u);  // bound when its application opens
    }
  }

  // The root task's references in their stored form: (public id, the
  // component's id).
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(built.tasks.size(), 1u);
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);
  // The pair is the public id 7 and the component's id 3, where an own file would have COMP_OWN as
  // the second word. The file's id inside Stock, which is 1, appears nowhere in the using task.
  EXPECT_EQ(def.hdr->main_ref().obj, 7);
  EXPECT_EQ(def.hdr->main_ref().comp, 3);
  ASSERT_EQ(def.count(TT_LINKS), 1);
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 0), LK_REF_AT), 8);
  EXPECT_EQ(ent_word(def.entry(TT_LINKS, 0), LK_REF_AT + 4), 3);
  // The link's file comes first and the main file second, the same order as in the nested program
  // at the start. Each entry again holds the public id and the component.
  ASSERT_EQ(def.count(TT_FILE_REFS), 2);
  EXPECT_EQ(ent_word(def.entry(TT_FILE_REFS, 0), 4), 8);
  EXPECT_EQ(ent_word(def.entry(TT_FILE_REFS, 0), 8), 3);
  EXPECT_EQ(ent_word(def.entry(TT_FILE_REFS, 1), FR_REF_AT), 7);
  EXPECT_EQ(ent_word(def.entry(TT_FILE_REFS, 1), FR_REF_AT + 4), 3);
  // The columns of the component's data files take their fields by id.
  ASSERT_EQ(def.count(TT_FIELDS), 4);
  // The virtual column's model: the component's model 5.
  ASSERT_NE(def.own, nullptr);
  // Only "Short" has no data file. The three other columns take their definition from the
  // component's files, so the list of own fields has a single entry.
  ASSERT_EQ(def.own->field_count, 1);
  const OBJ_REF* model = def.own->fields[0].props->ModelRef();
  ASSERT_NE(model, nullptr);
  // Model 5 is "Code model" by its public id. Its id inside Stock is 1, so this line tells which
  // of the two was written.
  EXPECT_EQ(model->comp.obj, 5);
  EXPECT_EQ(model->comp.comp, 3);
  // The literals: the component's file 7, program 1 and right 5, then the
  // own right 1.
  const auto code = [&](int32_t n) {
    // Cuts one expression's code out of the pool, with the number and the position both counted
    // from 1. It returns a copy, which the walker may then work on.
    const uint8_t* e = def.entry(TT_EXPRS, n - 1);
    const uint8_t* at = def.tab[TT_CODE_POOL].data() + ent_word(e, 8) - 1;
    return std::vector<uint8_t>(at, at + ent_word(e, 4));
  };
  using W = std::vector<std::pair<int32_t, int32_t>>;
  // The texts are written '7,3', '1,3' and '5,3', public id first and component second, and they
  // arrive as the same pairs. A literal without a component, like '1'ACCESS, gets COMP_OWN as its
  // second word.
  EXPECT_EQ(literal_words(code(2)), (W{{7, 3}}));
  EXPECT_EQ(literal_words(code(3)), (W{{1, 3}}));
  EXPECT_EQ(literal_words(code(4)), (W{{5, 3}}));
  EXPECT_EQ(literal_words(code(5)), (W{{1, COMP_OWN}}));

  // The main menu's item: the component's program under its right.
  ASSERT_GE(built.app.menus.count(), 1);
  // The first menu of the using application, read through a pointer to its entry. Program and
  // right are stored in the item as the same kind of pair as the task's references.
  const MENU_ITEM& item = (*built.app.menus.entry(0))->items[0];
  EXPECT_EQ(item.ref_obj(MENU_ITEM::PROGRAM_AT), 1);
  EXPECT_EQ(item.ref_comp(MENU_ITEM::PROGRAM_AT), 3);
  EXPECT_EQ(item.ref_obj(MENU_ITEM::RIGHT_AT), 5);
  EXPECT_EQ(item.ref_comp(MENU_ITEM::RIGHT_AT), 3);
}

// References to a component's objects that name nothing, and published
// items its application lacks: refused at their place.
TEST_F(AppTask, BadReferencesToAComponentsObjectsAreRefusedAtTheirPlace) {
  const std::string stock = dir_.path() + "/stock.json";
  {
    std::ofstream out(stock);
    out << kStock;
  }
  std::string good = uses_stock(stock);
  // Makes one bad description by replacing the first place where the text occurs. If the text is
  // not found it records a failure and returns the good description, so a row that no longer fits
  // uses_stock cannot go unnoticed.
  const auto swap = [&good](const std::string& from, const std::string& to) {
    std::string s = good;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const struct {
    // A std::string here, not a pointer as in similar tables: each text is made at run time by the
    // replacement and has to be owned by its row.
    std::string json;
    const char* error;
  } rows[] = {
      {swap(R"("file": {"component": 3, "id": 7})", R"("file": {"component": 9, "id": 7})"),
       "/programs/0/task/file: component 9 is not defined"},
      {swap(R"("file": {"component": 3, "id": 7})", R"("file": {"component": 3, "id": 9})"),
       "/programs/0/task/file: component 3 publishes no data file 9"},
      {swap(R"("file": {"component": 3, "id": 7})", R"("file": {"component": 3, "id": 7, "key": 1})"),
       "/programs/0/task/file/key: unknown member \"key\""},
      {swap(R"("file": {"component": 3, "id": 7})", R"("file": {"id": 7})"),
       "/programs/0/task/file: \"component\" is missing"},
      {swap(R"("file": {"component": 3, "id": 8}, "key": 1)", R"("file": {"component": 3, "id": 4}, "key": 1)"),
       "/programs/0/task/links/0/file: component 3 publishes no data file 4"},
      {swap(R"("model": {"component": 3, "id": 5})", R"("model": {"component": 3, "id": 4})"),
       "/programs/0/task/columns/3/model: model 4 has attribute N"},
      {swap(R"("model": {"component": 3, "id": 5})", R"("model": {"component": 3, "id": 1})"),
       "/programs/0/task/columns/3/model: component 3 publishes no model 1"},
      {swap(R"("right": {"component": 3, "id": 5})", R"("right": {"component": 3, "id": 1})"),
       "/menus/0/items/0/right: component 3 publishes no right 1"},
      {swap(R"("program": {"component": 3, "id": 1})", R"("program": {"component": 2, "id": 1})"),
       "/menus/0/items/0/program: component 2 is not defined"},
      {swap(R"({"id": 8, "name": "Moves"})", R"({"id": 8, "name": "Moved"})"),
       "/components/0/files/1/name: the component's application has no data file \"Moved\""},
      {swap(R"({"id": 2, "name": "Stock help"})", R"({"id": 2, "name": "Help"})"),
       "/components/0/helps/0/name: the component's application has no help \"Help\""},
      {swap(R"({"id": 1, "name": "Stock menu"})", R"({"id": 1, "name": "Main"})"),
       "/components/0/menus/0/name: the component's application has no menu \"Main\""},
      {swap(R"({"id": 6, "name": "Stock admin"}, {"id": 5, "name": "Stock read"})",
            R"({"id": 6, "name": "Stock admin"}, {"id": 6, "name": "Stock read"})"),
       "/components/0/rights/1/id: public id 6 is published twice"},
      {swap(R"("source": ")" + stock, R"("source": ")" + stock + ".gone"),
       ""},  // the message names the file: checked below
      {swap(R"(, "source": ")" + stock + "\"", ""),
       "/programs/0/task/file: component 3 has no \"source\": the definition of its data file is not known"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.json);
    APP_DESC d;
    const std::string e = app_desc_parse(r.json, "u.json", d);
    // The one row with an empty message is the source file that does not exist. Its text contains
    // the temporary path, which a literal in the table cannot hold, so the full message is put
    // together below.
    if (*r.error)
      EXPECT_EQ(e, std::string("u.json: ") + r.error);
    else
      EXPECT_EQ(e, "u.json: /components/0/source: the component's description: " + stock + ".gone: cannot be read");
  }
  // The literals are checked as they are compiled.
  const struct {
    // Each literal is added as the sixth expression of the task, after the five that uses_stock
    // has. That is why the expected pointer ends in expressions/5.
    const char* text;
    const char* error;
  } literals[] = {
      {"'9,3'DSOURCE", "the data file literal names data file 9, which component 3 does not publish"},
      {"'7,4'DSOURCE", "the data file literal names component 4, which is not defined"},
      {"'2,3'PROG", "the program literal names program 2, which component 3 does not publish"},
      {"'1,3'ACCESS", "the right literal names right 1, which component 3 does not publish"},
  };
  for (const auto& l : literals) {
    SCOPED_TRACE(l.text);
    APP_DESC d;
    // Parsing has to succeed, for it does not look inside an expression. This fixes the stage at
    // which the mistake is found, and the next line expects the refusal from the compiler.
    ASSERT_EQ(app_desc_parse(uses_stock(stock, std::string(", \"") + l.text + "\""), "u.json", d), "");
    EXPECT_EQ(app_compile_exprs(d), std::string("u.json: /programs/0/task/expressions/5: ") + l.error);
  }
}

// The transaction, lock, mode, permission and batch members land in the
// header words the runtime reads: the instance's view of the loaded
// definition carries each one; a task without them keeps the defaults.
TEST_F(AppTask, TransactionLockModeAndPermissionMembersReachTheTaskSpec) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S", "database": "D",
  "files": [{"id": 1, "name": "F", "fields": [{"name": "K", "attribute": "N", "storage": "Signed Integer", "whole": 4}],
             "keys": [{"name": "ByK", "unique": true, "segments": ["K"]}]}],
  "programs": [{"id": 2, "name": "Q", "task": {"id": 1, "name": "Bare"}}, {"id": 1, "name": "P", "task": {
    "id": 1, "name": "R", "file": 1, "key": 1, "resident": true,
    "expressions": ["'M'", "A>2", "A<9", "'out'&'.txt'", "A=4"],
    "columns": [{"name": "K", "field": "K"}],
    "ranges": [{"column": "K", "from": 2, "to": 3}],
    "transaction": "P", "transaction_level": "T", "lock": "I", "mode_expr": 1,
    "permissions": {"modify": "N", "delete": 2, "query": "Y", "locate": 3, "range": "N", "sort": 5, "key": "N",
                    "io": 2, "export": "Y", "ask_mode": "Y", "open_window": "N"},
    "block_size": 3, "repeat": 2, "delete": 5,
    "io_files": [{"name": "plain.txt", "name_expr": 4}, {"name": "fixed.txt"}],
    "tasks": [{"id": 2, "name": "Sub", "expressions": ["1"]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  ASSERT_EQ(built.tasks.size(), 3u);  // R and its sub-task; Bare
  // The root images by their programs.
  auto image_of = [&](int32_t program, TASK_DEF& out, DSP_SET& out_forms) {
    // The root has task id 1 in each program here, so program and task id together pick one image.
    // A missing image gives false, which the caller's ASSERT_TRUE turns into a failure.
    for (const SECTION_TASK& img : built.tasks)
      if (img.program_id == program && img.task_id == 1) return read_task(img, out, out_forms) == TASK_IMG_OK;
    return false;
  };
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_TRUE(image_of(1, def, forms));
  // The resident flag is the program record's.
  EXPECT_NE(built.app.programs.entry(1)->flags() & TASK_FLAG_RESIDENT, 0u);
  // Program 2, "Bare", is listed first and so is entry 0. It does not ask to be resident and its
  // flag must be clear, which shows that the flag is not set for all records alike.
  EXPECT_EQ(built.app.programs.entry(0)->flags() & TASK_FLAG_RESIDENT, 0u);
  const std::unique_ptr<TASK_SPEC> s = task_spec_from_def(def);
  EXPECT_EQ(s->trans_mode, 'P');
  EXPECT_EQ(s->trans_letter2, 'T');
  EXPECT_EQ(s->locking, 'I');
  EXPECT_EQ(s->mode_expr, 1);
  const TASK_SPEC_PERMS& p = s->perms;
  struct ROW {
    const char* name;
    // Letters and expression numbers share this type, as in the handler words: 'N' is a character
    // code and expression 2 is stored as -2. A positive 2 would not be a permission.
    TASK_YESNO got, want;
  };
  // The permission "create" is not in the description and must keep its default Y. It is set by a
  // separate member of the task, "allow_create", and naming it among the permissions is refused in
  // the next test.
  const ROW rows[] = {{"modify", p.modify, 'N'}, {"create", p.create, 'Y'},   {"delete", p.del, -2},
                      {"query", p.query, 'Y'},   {"locate", p.locate, -3},    {"range", p.range, 'N'},
                      {"sort", p.sort, -5},      {"key", p.key, 'N'},         {"io", p.io, -2},
                      {"export", p.g, 'Y'},      {"ask_mode", p.ask_mode, 'Y'}, {"open_window", s->open_window, 'N'}};
  for (const ROW& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  EXPECT_EQ(s->block_size, 3);
  // Repeat and delete can only be expressions, so their numbers are stored as they are, 2 and 5,
  // and 0 stands for none. Only words that may also hold a letter or a count use the negative
  // form.
  EXPECT_EQ(s->repeat_expr, 2);
  EXPECT_EQ(s->delete_expr, 5);
  ASSERT_EQ(s->io_files.size(), 2u);
  // The first file takes its name from expression 4, although it also has a fixed one. The second
  // must show 0, so the number belongs to the file and not to the task.
  EXPECT_EQ(s->io_files[0].name_expr, 4);
  EXPECT_EQ(s->io_files[1].name_expr, 0);
  // The range bounds are the range entry's, the ones the view reads.
  ASSERT_EQ(s->fields.size(), 1u);
  // The bounds are the expression numbers 2 and 3 of the range and not values. They must arrive at
  // the column that the range names.
  EXPECT_EQ(s->fields[0].range_from, 2);
  EXPECT_EQ(s->fields[0].range_to, 3);

  // A task that names none of them keeps the defaults.
  TASK_DEF bare;
  DSP_SET bare_forms;
  ASSERT_TRUE(image_of(2, bare, bare_forms));
  const std::unique_ptr<TASK_SPEC> b = task_spec_from_def(bare);
  // A whole set of defaults: changing one of them in the builder changes what each description
  // without the member means, and this is where it becomes visible. Note that export and ask_mode
  // default to N while the other permissions checked here default to Y.
  EXPECT_EQ(b->trans_mode, 'W');
  EXPECT_EQ(b->trans_letter2, ' ');
  EXPECT_EQ(b->locking, 'M');
  EXPECT_EQ(b->mode_expr, 0);
  EXPECT_EQ(b->perms.modify, 'Y');
  EXPECT_EQ(b->perms.del, 'Y');
  EXPECT_EQ(b->perms.g, 'N');
  EXPECT_EQ(b->perms.ask_mode, 'N');
  EXPECT_EQ(b->open_window, 'Y');
  EXPECT_EQ(b->block_size, 0);
  EXPECT_EQ(b->repeat_expr, 0);
  EXPECT_EQ(b->delete_expr, 0);
}

// A resident sub-task and a permission that is neither a letter nor an
// expression are refused at their place.
TEST_F(AppTask, BadTransactionAndPermissionMembersAreRefusedAtTheirPlace) {
  struct CASE {
    const char* member;
    const char* pointer;
  };
  // The task of these rows has a single expression, so any number above 1 names nothing, such as 9
  // for the delete permission or 2 for repeat. Zero is outside the range as well, as the row with
  // "sql_condition" 0 shows.
  const CASE cases[] = {
      {R"("transaction": "X")", "/programs/0/task/transaction"},
      {R"("transaction_level": "Q")", "/programs/0/task/transaction_level"},
      {R"("lock": "Z")", "/programs/0/task/lock"},
      {R"("permissions": {"modify": "maybe"})", "/programs/0/task/permissions/modify"},
      {R"("permissions": {"delete": 9})", "/programs/0/task/permissions/delete"},
      {R"("permissions": {"create": "N"})", "/programs/0/task/permissions/create"},
      {R"("mode_expr": 4)", "/programs/0/task/mode_expr"},
      {R"("block_size": 0)", "/programs/0/task/block_size"},
      {R"("repeat": 2)", "/programs/0/task/repeat"},
      {R"("sql_condition": 1)", "/programs/0/task/sql_condition"},
      {R"("sql_condition": 0)", "/programs/0/task/sql_condition"},
      {R"("tasks": [{"id": 2, "name": "S", "resident": true}])", "/programs/0/task/tasks/0/resident"},
      {R"("io_files": [{"name": "x", "name_expr": 3}])", "/programs/0/task/io_files/0/name_expr"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.member);
    APP_DESC d;
    std::string e = app_desc_parse(std::string(R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "expressions": ["1"], )") +
                                       c.member + "}}]}",
                                   "s.json", d);
    // Some of these mistakes may come to light only when the expressions are compiled. The second
    // step runs only after a clean parse, so an earlier message is not overwritten by a later one.
    if (e.empty()) e = app_compile_exprs(d);
    // The colon after the pointer makes the match exact to the member. Without it, a message about
    // transaction_level would satisfy the row for transaction.
    EXPECT_EQ(e.rfind(std::string("s.json: ") + c.pointer + ":", 0), 0u) << e;
  }
}

}  // namespace

// A task's SQL condition is the header word the view reads: the number of
// its expression; none 0.
TEST_F(AppTask, TheSqlConditionIsTheHeaderWordTheViewReads) {
  // Both cases run on the same task, once with the member and once without. The second expects 0,
  // which proves that the word really depends on the member.
  for (const bool with : {true, false}) {
    SCOPED_TRACE(with);
    TASK_DEF def;
    DSP_SET forms;
    // The helper's assertions return only from the helper. This wrapper ends the test when one of
    // them failed, so the header is not read from a definition that was not filled.
    ASSERT_NO_FATAL_FAILURE(first_task_read(std::string(R"({"name": "S", "database": "D",
      "files": [{"id": 1, "name": "F", "table": "f", "fields": [{"name": "Id", "attribute": "N", "whole": 4}],
                 "keys": [{"name": "K", "unique": true, "segments": ["Id"]}]}],
      "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1, "key": 1,
        "expressions": ["'x'", "A>1"], "columns": [{"name": "Id", "field": "Id"}])") +
                                                (with ? R"(, "sql_condition": 2)" : "") + "}}]}",
                                            def, forms));
    EXPECT_EQ(def.hdr->word(TASK_HDR::SQL_COND_AT), with ? 2 : 0);
  }
}

// Group handlers: level 'G' entries, kind 'P' for a prefix and 'S' for a
// suffix, each naming its column's field (1-based) in the word the record
// cycle's group list reads, in the order they are declared; a group column
// the task lacks is refused at its place.
TEST_F(AppTask, GroupHandlersNameTheirColumnsFieldWhereTheGroupListReadsIt) {
  // Ends with the list of handlers still open. The good case and the bad ones below add different
  // handlers to the same task and close the text themselves.
  const std::string head = R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "table": "f", "fields": [{"name": "Id", "attribute": "N", "whole": 4},
               {"name": "Cust", "attribute": "N", "whole": 4}, {"name": "Month", "attribute": "N", "whole": 4}],
               "keys": [{"name": "K", "unique": true, "segments": ["Id"]}]}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1, "key": 1,
      "expressions": ["1"], "columns": [{"name": "Id", "field": "Id"}, {"name": "Cust", "field": "Cust"},
                                        {"name": "Month", "field": "Month"}],
      "handlers": [)";
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_NO_FATAL_FAILURE(first_task_read(head + R"({"when": "record_suffix", "operations": []},
      {"when": "group_prefix", "column": "Cust", "operations": [{"op": "evaluate", "expr": 1}]},
      {"when": "group_suffix", "column": "Cust", "operations": [{"op": "evaluate", "expr": 1}, {"op": "evaluate", "expr": 1}]},
      {"when": "group_suffix", "column": "Month", "operations": []}]}}]})",
                                          def, forms));
  // Four handlers, the record suffix first. It has no column and is there to show that group
  // handlers stand in the same list, in their declared place.
  ASSERT_EQ(def.count(TT_HANDLERS), 4);
  const struct {
    // Cust is the task's second column and Month its third, so the wanted words are 2 and 3. The
    // second row has one operation and the third has two, so a count taken from the wrong handler
    // would show.
    char kind, sub;
    int32_t field, ops;
  } want[] = {{'R', 'S', 0, 0}, {'G', 'P', 2, 1}, {'G', 'S', 2, 2}, {'G', 'S', 3, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* e = def.entry(TT_HANDLERS, i);
    EXPECT_EQ(e[HD_KIND_AT], want[i].kind);
    EXPECT_EQ(e[HD_SUBKIND_AT], want[i].sub);
    // The column word is compared for group handlers only, as the row of the record suffix makes
    // no statement about it.
    if (want[i].kind == 'G') {
      EXPECT_EQ(ent_word(e, HD_FIELD_AT), want[i].field);
    }
    EXPECT_EQ(ent_word(e, HD_OP_COUNT_AT), want[i].ops);
  }
  // Prefix and suffix are tried with the same two mistakes: a column that the task lacks, reported
  // at the column, and no column at all, reported at the handler.
  for (const char* when : {"group_prefix", "group_suffix"}) {
    APP_DESC d;
    EXPECT_EQ(app_desc_parse(head + R"({"when": ")" + when + R"(", "column": "Year", "operations": []}]}}]})", "s.json", d),
              "s.json: /programs/0/task/handlers/0/column: the task has no column \"Year\"");
    EXPECT_EQ(app_desc_parse(head + R"({"when": ")" + when + R"(", "operations": []}]}}]})", "s.json", d),
              "s.json: /programs/0/task/handlers/0: \"column\" is missing");
  }
}

// Loops, messages and commands: a loop is a one-segment chain of block
// letter 'L' closed by its block end; a message and a command carry their
// literal text in the byte pool or their expression, their letters and the
// command's result column, where the operations' runners read them.
TEST_F(AppTask, LoopsMessagesAndCommandsLandWhereTheEngineReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "expressions": ["LoopCounter()<4", "'warned'", "A+1", "'true'"],
      "columns": [{"name": "A", "attribute": "N", "whole": 6}, {"name": "Rc", "attribute": "N", "whole": 6}],
      "handlers": [{"when": "task_prefix", "operations": [
        {"op": "loop", "expr": 1}, {"op": "update", "column": "A", "expr": 3}, {"op": "end_block"},
        {"op": "message", "text": "Too dear"},
        {"op": "message", "expr": 2, "warning": true, "box": true},
        {"op": "command", "text": "true", "wait": true, "result": "Rc"},
        {"op": "command", "expr": 4}]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  ASSERT_EQ(built.tasks.size(), 1u);
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);
  ASSERT_EQ(def.count(TT_OPS), 7);
  // One kind per operation, in the declared order. The end of the loop is an operation of its own,
  // so it takes a number, and the message after it is the fourth.
  const uint8_t kinds[] = {OP_BLOCK, OP_UPDATE, OP_BLOCK_END, OP_MESSAGE, OP_MESSAGE, OP_COMMAND, OP_COMMAND};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(def.entry(TT_OPS, i)[16], kinds[i]) << i;

  // The loop: its condition on the operation, letter 'L', its segment and
  // chain both ending at the block end, which names the loop.
  EXPECT_EQ(ent_word(def.entry(TT_OPS, 0), 8), -1);
  // Two steps: the operation gives the 1-based number of its detail entry, and that number less
  // one is the index in the block table. The messages and commands below are found in the same
  // way.
  const uint8_t* b = def.entry(TT_OP_BLOCKS, ent_word(def.entry(TT_OPS, 0), 4) - 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[8], 'L');
  // The block end is the third operation, so the segment and the chain both hold 3. An If block
  // with an "else" could have a segment that ends before its chain does; a loop has a single one.
  EXPECT_EQ(ent_word(b, 4), 3);
  EXPECT_EQ(ent_word(b, 12), 3);
  // The block end refers back to operation 1, the loop. Together with the two words above, start
  // and end can be found from either side.
  EXPECT_EQ(ent_word(def.entry(TT_OPS, 2), 4), 1);

  // The messages: a literal error shown as the status, an expression's
  // warning in a box.
  const std::vector<uint8_t>& pool = def.tab[TT_BYTE_POOL];
  // Reads a text by the length and the 1-based position stored in an entry. A length of 0, a
  // position below 1 or a range outside the pool gives an empty string, so a wrong entry fails the
  // comparison and no byte outside the pool is read.
  auto pooled = [&](const uint8_t* e, int32_t len_at, int32_t pos_at) {
    const int32_t len = ent_word(e, len_at), pos = ent_word(e, pos_at);
    if (len <= 0 || pos < 1 || static_cast<std::size_t>(pos - 1 + len) > pool.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(pool.data()) + pos - 1, static_cast<std::size_t>(len));
  };
  const uint8_t* m1 = def.entry(TT_OP_MESSAGES, ent_word(def.entry(TT_OPS, 3), 4) - 1);
  const uint8_t* m2 = def.entry(TT_OP_MESSAGES, ent_word(def.entry(TT_OPS, 4), 4) - 1);
  ASSERT_TRUE(m1 && m2);
  // Expression and text exclude each other: this message has a text and expression 0, the next one
  // expression 2 and a length of 0.
  EXPECT_EQ(ent_word(m1, MSG_EXPR_AT), 0);
  EXPECT_EQ(pooled(m1, MSG_LEN_AT, MSG_POS_AT), "Too dear");
  // Without "warning" and "box" the letters are E and S. The second message sets both and must
  // have W and B.
  EXPECT_EQ(m1[MSG_KIND_AT], 'E');
  EXPECT_EQ(m1[MSG_DISPLAY_AT], 'S');
  EXPECT_EQ(ent_word(m2, MSG_EXPR_AT), 2);
  EXPECT_EQ(ent_word(m2, MSG_LEN_AT), 0);
  EXPECT_EQ(m2[MSG_KIND_AT], 'W');
  EXPECT_EQ(m2[MSG_DISPLAY_AT], 'B');

  // The commands: a literal line waited for, its exit code into the second
  // column; an expression's line started without waiting and no result.
  const uint8_t* c1 = def.entry(TT_OP_COMMANDS, ent_word(def.entry(TT_OPS, 5), 4) - 1);
  const uint8_t* c2 = def.entry(TT_OP_COMMANDS, ent_word(def.entry(TT_OPS, 6), 4) - 1);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(pooled(c1, CMD_LEN_AT, CMD_POS_AT), "true");
  EXPECT_EQ(c1[CMD_WAIT_AT], 'Y');
  EXPECT_EQ(ent_word(c1, CMD_LEVEL_AT), 0);
  // Rc is the second column, level 0. A command without a result has field 0, which cannot be a
  // column because columns are numbered from 1.
  EXPECT_EQ(ent_word(c1, CMD_FIELD_AT), 2);
  EXPECT_EQ(ent_word(c2, CMD_EXPR_AT), 4);
  // Not waiting is the default: the second command says nothing about it and gets N.
  EXPECT_EQ(c2[CMD_WAIT_AT], 'N');
  EXPECT_EQ(ent_word(c2, CMD_FIELD_AT), 0);
}

TEST_F(AppTask, BadLoopsMessagesAndCommandsAreRefusedAtTheirPlace) {
  // The text breaks off inside the list of operations, so a row can hold several of them, which
  // the unclosed loop and the misplaced "else" need. Column T is there to offer a result column
  // that is not numeric.
  const std::string head = R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
    "expressions": ["1=1"], "columns": [{"name": "A", "attribute": "N", "whole": 6}, {"name": "T", "picture": "10"}],
    "handlers": [{"when": "task_prefix", "operations": [)";
  const struct {
    const char* ops;
    const char* error;
  } rows[] = {
      {R"({"op": "loop", "expr": 1}, {"op": "else"}, {"op": "end_block"})", "/operations/1/op: a \"loop\" has no \"else\""},
      {R"({"op": "loop", "expr": 1})", "/operations: a \"block\" is not closed by \"end_block\""},
      {R"({"op": "loop"})", "/operations/0: \"expr\" is missing"},
      {R"({"op": "loop", "expr": 2}, {"op": "end_block"})", "/operations/0/expr: expression 2 is not among the task's 1 expressions"},
      {R"({"op": "message"})", "/operations/0: give either \"text\" or \"expr\""},
      {R"({"op": "message", "text": "x", "expr": 1})", "/operations/0: give either \"text\" or \"expr\""},
      {R"({"op": "message", "text": "x", "warning": "Y"})", "/operations/0/warning: expected true or false"},
      {R"({"op": "message", "text": "x", "wait": true})", "/operations/0/wait: unknown member \"wait\""},
      {R"({"op": "command", "text": "true", "result": "Z"})", "/operations/0/result: no column \"Z\" in the task or its parents"},
      {R"({"op": "command", "text": "true", "result": "T"})", "/operations/0/result: the result column \"T\" is not numeric"},
      {R"({"op": "command", "text": "true", "box": true})", "/operations/0/box: unknown member \"box\""},
      {R"({"op": "command", "expr": 3})", "/operations/0/expr: expression 3 is not among the task's 1 expressions"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ops);
    APP_DESC d;
    // Closes, from the inside out, the operations, the handler, the handlers, the task, the
    // program, the programs and the description. Head, row and this tail have to stay balanced, or
    // a row would fail for bad JSON instead of its own mistake.
    const std::string e = app_desc_parse(head + r.ops + "]}]}}]}", "s.json", d);
    EXPECT_EQ(e, std::string("s.json: /programs/0/task/handlers/0") + r.error);
  }
  APP_DESC d;
  // One character more than the 499 allowed. The text is checked during parsing, so an oversized
  // message does not get as far as the image.
  EXPECT_EQ(app_desc_parse(head + R"({"op": "message", "text": ")" + std::string(500, 'x') + R"("}]}]}}]})", "s.json", d),
            "s.json: /programs/0/task/handlers/0/operations/0/text: must hold at most 499 characters");
}

// A remote call: kind 'R' (or 'W'), its service, program and routing texts
// in the byte pool, its priority and wait words, its arguments with their
// names as the entries' texts, its result, status, code and error fields.
TEST_F(AppTask, RemoteCallsLandWhereTheEngineReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "expressions": ["'t'", "3", "1=1", "'Prog'"],
      "columns": [{"name": "A", "attribute": "N", "whole": 6}, {"name": "Res", "picture": "10"},
                  {"name": "St", "attribute": "B"}, {"name": "Cd", "attribute": "N", "whole": 6},
                  {"name": "Er", "picture": "20"}],
      "handlers": [{"when": "task_prefix", "operations": [
        {"op": "remote", "service": "Orders", "name": "Take order", "routing": "r1", "priority": 2, "wait": true,
         "args": [{"column": "A"}, {"expr": 1, "name": "Tag"}],
         "result": "Res", "status": "St", "code": "Cd", "error": "Er"},
        {"op": "remote", "web": true, "service": "Ws", "program_expr": 4, "wait": 3}]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);
  ASSERT_EQ(def.count(TT_OPS), 2);
  const std::vector<uint8_t>& pool = def.tab[TT_BYTE_POOL];
  // The same bounds-checked lookup as in the test before, here over the texts of the call entries.
  auto pooled = [&](const uint8_t* e, int32_t len_at, int32_t pos_at) {
    const int32_t len = ent_word(e, len_at), pos = ent_word(e, pos_at);
    if (len <= 0 || pos < 1 || static_cast<std::size_t>(pos - 1 + len) > pool.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(pool.data()) + pos - 1, static_cast<std::size_t>(len));
  };
  EXPECT_EQ(def.entry(TT_OPS, 0)[16], OP_CALL);
  // Remote calls are ordinary call operations and live in the same table as program and sub-task
  // calls. Only the kind letter, R or W, tells that the words for service and routing are in use.
  const uint8_t* r = def.entry(TT_OP_CALLS, ent_word(def.entry(TT_OPS, 0), 4) - 1);
  const uint8_t* w = def.entry(TT_OP_CALLS, ent_word(def.entry(TT_OPS, 1), 4) - 1);
  ASSERT_TRUE(r && w);
  EXPECT_EQ(r[CL_KIND_AT], 'R');
  EXPECT_EQ(pooled(r, CL_RM_SERVICE_LEN_AT, CL_RM_SERVICE_POS_AT), "Orders");
  EXPECT_EQ(pooled(r, CL_RM_PROGRAM_LEN_AT, CL_RM_PROGRAM_POS_AT), "Take order");
  EXPECT_EQ(pooled(r, CL_RM_ROUTING_LEN_AT, CL_RM_ROUTING_POS_AT), "r1");
  // The priority is an expression number, stored plainly. The wait on the next line can be a
  // letter as well, so an expression there would be negative, as the web call shows with -3.
  EXPECT_EQ(ent_word(r, CL_RM_PRIORITY_AT), 2);
  EXPECT_EQ(ent_word(r, CL_RM_WAIT_AT), 'Y');
  EXPECT_EQ(ent_word(r, CL_RM_NAME_EXPR_AT), 0);
  // Four columns for four separate outcomes, numbered 2 to 5 in the order of the declaration. Each
  // has a number of its own, so two words that were swapped would show.
  EXPECT_EQ(ent_word(r, CL_RM_RESULT_FIELD_AT), 2);
  EXPECT_EQ(ent_word(r, CL_RM_STATUS_FIELD_AT), 3);
  EXPECT_EQ(ent_word(r, CL_RM_CODE_FIELD_AT), 4);
  EXPECT_EQ(ent_word(r, CL_RM_ERROR_FIELD_AT), 5);
  ASSERT_EQ(ent_word(r, CL_ARG_COUNT_AT), 2);
  const int32_t first = ent_word(r, CL_ARG_FIRST_AT);
  ASSERT_GE(first, 1);
  // The names of the two arguments are at indices first - 1 and first, so the list must have at
  // least first + 1 elements.
  ASSERT_GE(def.texts.size(), static_cast<std::size_t>(first + 1));
  const CALL_ARG* a = reinterpret_cast<const CALL_ARG*>(def.entry(TT_TEXTS, first - 1));
  EXPECT_EQ(a[0].field, 1);
  EXPECT_EQ(a[0].expr, 0);
  // An argument given without a name has an empty text. Expression arguments may be named, as the
  // second is, and the name lies beside the argument record and not inside it.
  EXPECT_EQ(def.texts[static_cast<std::size_t>(first - 1)].first, "");
  EXPECT_EQ(a[1].expr, 1);
  EXPECT_EQ(def.texts[static_cast<std::size_t>(first)].first, "Tag");
  // The web service: its program's expression, the wait's expression.
  EXPECT_EQ(w[CL_KIND_AT], 'W');
  EXPECT_EQ(pooled(w, CL_RM_SERVICE_LEN_AT, CL_RM_SERVICE_POS_AT), "Ws");
  // The program comes either as a text or from an expression. Here the text has the length 0 and
  // the next word names expression 4, the reverse of the first call.
  EXPECT_EQ(ent_word(w, CL_RM_PROGRAM_LEN_AT), 0);
  EXPECT_EQ(ent_word(w, CL_RM_NAME_EXPR_AT), 4);
  EXPECT_EQ(ent_word(w, CL_RM_WAIT_AT), -3);
  EXPECT_EQ(ent_word(w, CL_ARG_COUNT_AT), 0);
  EXPECT_EQ(ent_word(w, CL_RM_RESULT_FIELD_AT), 0);
}

TEST_F(AppTask, BadRemoteCallsAreRefusedAtTheirPlace) {
  // One expression and one column are enough for these rows: a reference to expression 2 or to
  // column Z is then certain to name nothing.
  const std::string head = R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
    "expressions": ["1=1"], "columns": [{"name": "A", "attribute": "N", "whole": 6}],
    "handlers": [{"when": "task_prefix", "operations": [)";
  const struct {
    const char* ops;
    const char* error;
  } rows[] = {
      {R"({"op": "remote", "name": "x"})", "/operations/0: \"service\" is missing"},
      {R"({"op": "remote", "service": "S", "name": "x", "program_expr": 1})",
       "/operations/0: give either \"name\" or \"program_expr\""},
      {R"({"op": "remote", "service": "S", "wait": "Y"})", "/operations/0/wait: expected true, false or an expression number"},
      {R"({"op": "remote", "service": "S", "status": "Z"})", "/operations/0/status: no column \"Z\" in the task or its parents"},
      {R"({"op": "remote", "service": "S", "args": [{"name": "n"}]})",
       "/operations/0/args/0: an argument names either \"column\" or \"expr\""},
      {R"({"op": "remote", "service": "S", "priority": 2})",
       "/operations/0/priority: expression 2 is not among the task's 1 expressions"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ops);
    APP_DESC d;
    // The whole description is put together for each row, and the exact message is compared. The
    // common part of the pointer is added in the comparison, so the rows only give what follows
    // the handler.
    const std::string e = app_desc_parse(head + r.ops + "]}]}}]}", "s.json", d);
    EXPECT_EQ(e, std::string("s.json: /programs/0/task/handlers/0") + r.error);
  }
}

// An item's placement expressions ride on its coordinates' properties, the
// words form output evaluates; an item without them keeps plain ones.
TEST_F(AppTask, PlacementExpressionsLandOnTheItemsCoordinates) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "expressions": ["A*2", "A+1", "'x'"],
      "columns": [{"name": "A", "attribute": "N", "whole": 6}],
      "forms": [{"name": "L", "area": "detail", "items": [
        {"column": "A", "x": 0, "y": 0, "width": 6, "place": {"left": 1, "width": 2}},
        {"expr": 3, "x": 9, "y": 0, "width": 1, "place": {"top": 2, "height": 1}},
        {"text": "t", "x": 12, "y": 0}]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);
  ASSERT_EQ(forms.count(), 1);
  DSP* f = forms.forms[0].get();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->dit_count(), 3);
  // Gives the expression attached to a property, or 0 when the item has no such property or no
  // property list. "No expression" and "no property" are therefore the same to the table below.
  auto aux = [&](int32_t item, int32_t prop) {
    PROP_LIST* l = f->item(item)->props();
    const PROP_ENTRY* e = l && l->PropExists(prop) ? l->PropById(prop) : nullptr;
    return e ? e->GetAux() : 0;
  };
  const int32_t props[] = {PROP_TYPE_TOP, PROP_TYPE_LEFT, PROP_TYPE_WIDTH, PROP_TYPE_HEIGHT};
  // Read across as top, left, width and height. The first item sets left and width and gives {0,
  // 1, 2, 0}; the second sets top and height and gives {2, 0, 0, 1}; the text has no placement and
  // stays all 0.
  const int32_t want[3][4] = {{0, 1, 2, 0}, {2, 0, 0, 1}, {0, 0, 0, 0}};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(aux(i, props[k]), want[i][k]) << "item " << i << " property " << props[k];
  PROP_RECT r{};
  // The fixed coordinates must survive beside the expressions. The first item has an expression
  // for its left and one for its width, and still holds the plain values 0 and 6.
  f->item(0)->get_rect(&r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.width, 6);

  // The pointer leads into the "place" object, to the one member at fault. The second refusal
  // below concerns a name that is no placement at all, since only left, top, width and height were
  // accepted above.
  EXPECT_EQ(app_desc_parse(R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
      "expressions": ["1"], "forms": [{"name": "L", "area": "detail", "items": [
        {"text": "t", "x": 0, "y": 0, "place": {"left": 2}}]}]}}]})",
                           "s.json", d),
            "s.json: /programs/0/task/forms/0/items/0/place/left: expression 2 is not among the task's 1 expressions");
  EXPECT_EQ(app_desc_parse(R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
      "expressions": ["1"], "forms": [{"name": "L", "area": "detail", "items": [
        {"text": "t", "x": 0, "y": 0, "place": {"right": 1}}]}]}}]})",
                           "s.json", d),
            "s.json: /programs/0/task/forms/0/items/0/place/right: unknown member \"right\"");
}

// Recompute lists: a store into a column starts the steps of what reads
// it, a column (virtual or of a data file) whose initial value reads it (a
// field step) and a link located by it (a link step), listed in the
// column's update words and found by the runtime's reader of them; a
// column nothing reads lists none, and a column's initial value reading
// itself is no step of its own.
TEST_F(AppTask, AColumnListsTheFieldsAndLinksAStoreIntoItRecomputes) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "K", "attribute": "N"}, {"name": "N", "picture": "10"}],
               "keys": [{"name": "ByK", "unique": true, "segments": ["K"]}]}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1, "key": 1,
      "expressions": ["A*2", "B+A", "C", "D+1", "B*3"],
      "columns": [{"name": "K", "field": "K"},
                  {"name": "Twice", "attribute": "N", "whole": 6, "init": 1},
                  {"name": "Sum", "attribute": "N", "whole": 6, "init": 2},
                  {"name": "Self", "attribute": "N", "whole": 6, "init": 4},
                  {"name": "LN", "link": 1, "field": "N", "init": 5}],
      "links": [{"file": 1, "key": 1, "locate": [3]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(built.tasks[0], def, forms), TASK_IMG_OK);
  // Per column, the steps as (kind, detail): K recomputes Twice and Sum,
  // Twice recomputes Sum and the link's column LN, Sum refetches link 1;
  // Self and LN none.
  const std::vector<std::vector<std::pair<int32_t, int32_t>>> want = {
      {{OP_FIELD, 2}, {OP_FIELD, 3}}, {{OP_FIELD, 3}, {OP_FIELD, 5}}, {{OP_LINK, 1}}, {}, {}};
  // The columns by letter: A is K, B is Twice, C is Sum, D is Self and E is LN. Storing into K
  // touches expressions 1 and 2, so Twice and Sum follow. Storing into Twice touches expressions 2
  // and 5, so Sum and LN follow. Storing into Sum touches expression 3, by which the link is
  // located.
  ASSERT_EQ(def.count(TT_FIELDS), 5);
  for (int32_t f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    const uint8_t* e = def.entry(TT_FIELDS, f);
    // The steps of a column are a run of entries given by a count and a 1-based first number. When
    // the count is 0 the loop does not start, and the first number is not used.
    const int32_t count = ent_word(e, TF_UPDATE_COUNT_AT), first = ent_word(e, TF_UPDATE_FIRST_AT);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int32_t i = 0; i < count; ++i) {
      // Each entry of the run names an operation by its number, and that operation holds the kind
      // and the column or link. So there are two lookups, each checked before it is followed.
      const uint8_t* w = def.entry(TT_FOURS, first - 1 + i);
      ASSERT_NE(w, nullptr);
      const uint8_t* o = def.entry(TT_OPS, ent_word(w, 0) - 1);
      ASSERT_NE(o, nullptr);
      got.emplace_back(o[16], ent_word(o, 4));
    }
    // Sorted, because the test is about which steps are listed and not about their order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want[static_cast<std::size_t>(f)]);
  }
  // The runtime's reader of the lists takes the same steps.
  PROPAGATE_TASK p;
  // Reads the same definition by the runtime's own code. The table above proves that the words are
  // written, and this proves that their reader understands them in the same way.
  propagate_fields_fill(def, p);
  ASSERT_EQ(p.fields.size(), 5u);
  ASSERT_EQ(p.fields[0].steps.size(), 2u);
  EXPECT_EQ(p.fields[0].steps[0].type, 1);
  EXPECT_EQ(p.fields[0].steps[1].type, 1);
  // Numbers are 0-based here, so Twice is 1 and Sum is 2. Comparing the sum of the two accepts
  // either order. Below, Sum and LN give 2 + 4 in the same manner.
  EXPECT_EQ(p.fields[0].steps[0].number + p.fields[0].steps[1].number, 1 + 2);
  ASSERT_EQ(p.fields[1].steps.size(), 2u);
  EXPECT_EQ(p.fields[1].steps[0].number + p.fields[1].steps[1].number, 2 + 4);
  ASSERT_EQ(p.fields[2].steps.size(), 1u);
  // A link step has type 3 where column steps have type 1, and the first link is number 0 in this
  // form.
  EXPECT_EQ(p.fields[2].steps[0].type, 3);
  EXPECT_EQ(p.fields[2].steps[0].number, 0);
  EXPECT_TRUE(p.fields[3].steps.empty());
}

// Merge forms: the template, tokens and XML escape as texts or by their
// expressions, and the tag list the merge output reads (a column's tag by
// its level and 1-based position with the column's picture, an expression's
// tag with its own, a tag named by an expression, a tag without value).
TEST_F(AppTask, MergeFormsLandWhereTheMergeOutputReadsThem) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "columns": [{"name": "Top", "attribute": "N", "picture": "4", "whole": 4}],
      "tasks": [{"id": 2, "name": "Sub",
        "expressions": ["'t.tmpl'", "'[['", "A>1", "'TAG'", "'##'", "B*2"],
        "columns": [{"name": "Qty", "attribute": "N", "picture": "5", "whole": 5},
                    {"name": "Name", "attribute": "A", "picture": "12"}],
        "forms": [{"name": "Plain", "area": "header", "merge": {"template": "page.tmpl", "prefix": "<!$", "suffix": ">",
                   "xml": true, "tags": [
                     {"name": "NAME", "column": "Name"}, {"name": "TOP", "column": "Top"},
                     {"name": "QTY", "column": "Qty", "picture": "3"}, {"name": "TWICE", "expr": 6, "picture": "7"},
                     {"name_expr": 4, "expr": 6, "picture_expr": 5}, {"name": "NONE"}]}},
                  {"name": "ByExpr", "merge": {"template_expr": 1, "prefix_expr": 2, "xml_expr": 3}}]}]}}]})",
                           "s.json", d),
            "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  const SECTION_TASK* sub = nullptr;
  // The sub-task is the one of interest, as its form refers to a column of the parent. It is
  // looked up by its id, so its place among the images does not matter.
  for (const SECTION_TASK& t : built.tasks)
    if (t.task_id == 2) sub = &t;
  ASSERT_NE(sub, nullptr);
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_EQ(read_task(*sub, def, forms), TASK_IMG_OK);
  ASSERT_EQ(forms.count(), 2);
  EXPECT_EQ(def.hdr->word(TASK_HDR::LAST_FORM_ID_AT), 2);

  DSP* plain = forms.forms[0].get();
  ASSERT_EQ(plain->props()->ModelType(), MODEL_FORM_MERGE);
  EXPECT_EQ(plain->header()->form_number, 1);
  // The class follows from the area: "header" gives 2, and the second form, which names no area,
  // gets 3.
  EXPECT_EQ(plain->header()->form_class, 2);
  EXPECT_EQ(plain->dit_count(), 0);
  EXPECT_STREQ(plain->template_file(), "page.tmpl");
  EXPECT_STREQ(plain->token_prefix(), "<!$");
  EXPECT_STREQ(plain->token_suffix(), ">");
  EXPECT_EQ(plain->props()->PropById(PROP_TYPE_XML_OUTPUT)->GetWord(), 1u);
  const PROP_MERGE_TAGS* tags = plain->merge_tags();
  ASSERT_NE(tags, nullptr);
  // Fatal, since the loop over the tags compares each with a row of a table of six.
  ASSERT_EQ(tags->count, 6);
  struct TAG {
    const char* name;
    // The number of an expression giving the name, the column as level and field, the expression
    // giving the value, and the one giving the picture. A 0 means that the tag does not use that
    // source.
    int32_t name_expr, level, field, expr, picture_expr;
    const char* picture;
  } const want[] = {
      {"NAME", 0, 0, 2, 0, 0, "12"}, {"TOP", 0, 1, 1, 0, 0, "4"}, {"QTY", 0, 0, 1, 0, 0, "3"},
      {"TWICE", 0, 0, 0, 6, 0, "7"}, {"", 4, 0, 0, 6, 5, ""},   {"NONE", 0, 0, 0, 0, 0, ""},
  };
  // The column's own picture is the default and the tag's overrides it: NAME takes "12" from its
  // column, while QTY says "3" although the column has "5". TOP shows level 1, because its column
  // belongs to the parent.
  for (int32_t i = 0; i < tags->count; ++i) {
    SCOPED_TRACE(i);
    const PROP_MERGE_TAG& t = tags->items[i];
    EXPECT_EQ(t.item, i + 1);
    // A name or picture that is not set may be a null pointer, and the string comparison treats it
    // as empty.
    EXPECT_STREQ(t.name ? t.name : "", want[i].name);
    EXPECT_EQ(t.expr_a, want[i].name_expr);
    EXPECT_EQ(t.fld.level, want[i].level);
    EXPECT_EQ(t.fld.field, want[i].field);
    EXPECT_EQ(t.expr_b, want[i].expr);
    EXPECT_EQ(t.expr_c, want[i].picture_expr);
    EXPECT_STREQ(t.text2 ? t.text2 : "", want[i].picture);
  }

  DSP* by_expr = forms.forms[1].get();
  ASSERT_EQ(by_expr->props()->ModelType(), MODEL_FORM_MERGE);
  EXPECT_EQ(by_expr->header()->form_class, 3);  // no area: detail
  // Returns -1 when the property is missing, unlike the lookup for placements. The 0 expected for
  // the suffix therefore says that the property is there and has no expression.
  auto aux = [&](int32_t prop) {
    const PROP_ENTRY* e = by_expr->props()->PropById(prop);
    return e ? e->GetAux() : -1;
  };
  EXPECT_EQ(aux(PROP_TYPE_TEMPLATE_FILE), 1);
  EXPECT_EQ(aux(PROP_TYPE_TOKEN_PREFIX), 2);
  EXPECT_EQ(aux(PROP_TYPE_TOKEN_SUFFIX), 0);
  EXPECT_EQ(aux(PROP_TYPE_XML_OUTPUT), 3);
  // A form without tags has no list at all. Code that reads the tags must test the pointer before
  // it takes the count.
  EXPECT_EQ(by_expr->merge_tags(), nullptr);
}

// A merge form's browser commands: the objects with their events' count
// and first number, the events (letter, command count, first command,
// condition) and the commands (name, argument, expressions, link) in the
// order the merge output walks them.
TEST_F(AppTask, MergeCommandsLandWhereTheMergeOutputReadsThem) {
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_NO_FATAL_FAILURE(first_task_read(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "expressions": ["'a'", "1=1", "'u'", "'t'"],
      "forms": [{"name": "Page", "merge": {"template": "page.tmpl", "objects": [
        {"name_expr": 1, "events": [
          {"event": "click", "condition_expr": 2,
           "commands": [{"name": "Show", "argument": "x", "value_expr": 1, "condition_expr": 3},
                        {"name": "Hide", "argument_expr": 3}]},
          {"event": "keypress"}]},
        {"name": "Document", "events": [{"event": "load", "commands": [
          {"name": "Open", "link": {"url_expr": 3, "target_expr": 4}},
          {"name": "Call", "link": {"application": "Shop", "program": "Cart", "parameters": ["p1", "p2"], "target": "main"}},
          {"name": "Go", "link": {"url": "http://x/", "target": "_top"}}]}]}]}}]}}]})", def, forms));
  ASSERT_EQ(forms.count(), 1);
  const PROP_ENTRY* e = forms.forms[0]->props()->PropById(PROP_TYPE_MERGE_FIELDS);
  ASSERT_NE(e, nullptr);
  const auto* f = static_cast<const PROP_MERGE_FIELDS*>(e->GetObj());
  ASSERT_NE(f, nullptr);
  // Objects, events and commands are three flat lists. Two objects own 2 + 1 events, and these own
  // 2 + 0 + 3 commands, which gives the sizes 2, 3 and 5.
  ASSERT_EQ(f->field_count, 2);
  ASSERT_EQ(f->raw_count, 3);
  ASSERT_EQ(f->group_count, 5);
  // Objects: name, name expression, event count, first event.
  EXPECT_STREQ(f->fields[0].name, "");
  EXPECT_EQ(f->fields[0].expr, 1);
  // The first object has 2 events starting at number 1, so the second one's single event is number
  // 3. Numbers start at 1, and the events of all objects follow one another in the list.
  EXPECT_EQ(f->fields[0].n1, 2);
  EXPECT_EQ(f->fields[0].n2, 1);
  EXPECT_STREQ(f->fields[1].name, "Document");
  EXPECT_EQ(f->fields[1].expr, 0);
  EXPECT_EQ(f->fields[1].n1, 1);
  EXPECT_EQ(f->fields[1].n2, 3);
  // Events: letter, command count, first command, condition.
  const int32_t events[3][4] = {{'K', 2, 1, 2}, {'P', 0, 0, 0}, {'L', 3, 3, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The first word of an event record is not looked at, and the four compared words start at
    // index 1. For "keypress", which has no commands, both the count and the first number are 0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f->raws[i].w[k + 1], events[i][k]);
  }
  // Commands: name, argument, argument / value / condition expressions,
  // and the link's kind, texts and expressions.
  struct CMD {
    const char* name;
    const char* argument;
    // In the order argument, value, condition. "Show" has a fixed argument, its value from
    // expression 1 and its condition from expression 3, so it reads {0, 1, 3}.
    int32_t expr[3];
    // 0 for a command without a link, 1 for a link to a program of an application, 2 for a link to
    // a URL.
    int kind;
    const char *text1, *text2, *text3;
    // Mind the order: the third expression is the target and the fourth the URL. "Open" is
    // described with url_expr 3 and target_expr 4 and so has 4 and 3 here.
    int32_t expr3, expr4, params;
  } const want[] = {
      {"Show", "x", {0, 1, 3}, 0, "", "", "", 0, 0, 0},
      {"Hide", "", {3, 0, 0}, 0, "", "", "", 0, 0, 0},
      {"Open", "", {0, 0, 0}, 2, "", "", "", 4, 3, 0},
      {"Call", "", {0, 0, 0}, 1, "Shop", "Cart", "main", 0, 0, 2},
      {"Go", "", {0, 0, 0}, 2, "http://x/", "", "_top", 0, 0, 0},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const PROP_MERGE_GROUP& g = f->groups[i];
    EXPECT_STREQ(g.name, want[i].name);
    EXPECT_STREQ(g.name2, want[i].argument);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g.expr[k], want[i].expr[k]);
    ASSERT_EQ(g.links.count, want[i].kind ? 1 : 0);
    // A command without a link has an empty list, so items[0] must not be read for it. Its
    // remaining columns in the table are only fillers.
    if (!want[i].kind) continue;
    const PROP_LINK& l = g.links.items[0];
    EXPECT_EQ(l.kind, want[i].kind);
    EXPECT_STREQ(l.text1 ? l.text1 : "", want[i].text1);
    EXPECT_STREQ(l.text2 ? l.text2 : "", want[i].text2);
    EXPECT_STREQ(l.text3 ? l.text3 : "", want[i].text3);
    EXPECT_EQ(l.expr3, want[i].expr3);
    EXPECT_EQ(l.expr4, want[i].expr4);
    // Asserted before the parameter names are walked. Only "Call" has any, and they must keep the
    // order p1, p2.
    ASSERT_EQ(l.params.count, want[i].params);
    for (int32_t k = 0; k < l.params.count; ++k)
      EXPECT_STREQ(l.params.items[k].name, k == 0 ? "p1" : "p2");
  }
}

// A web-online response form: its model, name and commands alone, in
// their order.
TEST_F(AppTask, WebOnlineResponseFormsLandWhereTheResponseOutputReadsThem) {
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_NO_FATAL_FAILURE(first_task_read(R"({"name": "S",
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R",
      "expressions": ["'a'", "'w'", "'u'"],
      "forms": [{"name": "Reply", "webonline": {"commands": [
          {"name": "Show", "argument": "x", "value_expr": 1, "condition_expr": 2},
          {"name": "Open", "link": {"url_expr": 3, "target": "_top"}},
          {"name": "Call", "link": {"application": "Shop", "program": "Cart", "parameters": ["p1"]}}]}}]}}]})", def, forms));
  ASSERT_EQ(forms.count(), 1);
  EXPECT_TRUE(forms.forms[0]->is_webonline_response());
  EXPECT_EQ(forms.forms[0]->props()->ModelType(), MODEL_WEBONLINE_RESPONSE);
  const PROP_ENTRY* e = forms.forms[0]->props()->PropById(PROP_TYPE_MERGE_FIELDS);
  ASSERT_NE(e, nullptr);
  const auto* f = static_cast<const PROP_MERGE_FIELDS*>(e->GetObj());
  ASSERT_NE(f, nullptr);
  // A response form has no objects and no events. Its commands use the same structure as a merge
  // form's, so these two lists must be empty while the third is filled.
  EXPECT_EQ(f->field_count, 0);
  EXPECT_EQ(f->raw_count, 0);
  ASSERT_EQ(f->group_count, 3);
  EXPECT_STREQ(f->groups[0].name, "Show");
  EXPECT_STREQ(f->groups[0].name2, "x");
  // Index 1 is the value and index 2 the condition, the same places as in a merge form's commands.
  EXPECT_EQ(f->groups[0].expr[1], 1);
  EXPECT_EQ(f->groups[0].expr[2], 2);
  EXPECT_EQ(f->groups[0].links.count, 0);
  ASSERT_EQ(f->groups[1].links.count, 1);
  EXPECT_EQ(f->groups[1].links.items[0].kind, 2);
  // The URL comes from expression 3 while the target is a fixed text. The two sources can be mixed
  // within one link.
  EXPECT_EQ(f->groups[1].links.items[0].expr4, 3);
  EXPECT_STREQ(f->groups[1].links.items[0].text3, "_top");
  ASSERT_EQ(f->groups[2].links.count, 1);
  EXPECT_EQ(f->groups[2].links.items[0].kind, 1);
  ASSERT_EQ(f->groups[2].links.items[0].params.count, 1);
  EXPECT_STREQ(f->groups[2].links.items[0].params.items[0].name, "p1");
  // Each command carries its own 1-based number, matching its place in the list.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f->groups[i].group, i + 1);
}

// A merge form's mistakes, each refused at its place.
TEST_F(AppTask, BadMergeFormsAreRefusedAtTheirPlace) {
  // Wraps one form in an otherwise good description with one expression and one numeric column A.
  // References to expression 2 or above, or to a column Q, must then fail.
  auto with = [](const std::string& form) {
    return R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
      "expressions": ["'x'"], "columns": [{"name": "A", "attribute": "N", "whole": 4}],
      "forms": [)" + form + "]}}]}";
  };
  // Pairs of a form and its complete message. Lengths are tried just outside their limits: 6
  // characters for a prefix of up to 5, an empty suffix, and 31 for names and pictures of up to
  // 30. Combinations that exclude each other are reported on one of the members involved.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name": "M", "merge": {}})", "/programs/0/task/forms/0/merge: \"template\" or \"template_expr\" is missing"},
      {R"({"name": "M", "merge": {"template": "t", "template_expr": 1}})",
       "/programs/0/task/forms/0/merge/template_expr: \"template\" and \"template_expr\" exclude each other"},
      {R"({"name": "M", "merge": {"template": ""}})", "/programs/0/task/forms/0/merge/template: needs 1 to 260 characters"},
      {R"({"name": "M", "merge": {"template": "t", "prefix": "<<<<<<"}})",
       "/programs/0/task/forms/0/merge/prefix: needs 1 to 5 characters"},
      {R"({"name": "M", "merge": {"template": "t", "suffix": ""}})",
       "/programs/0/task/forms/0/merge/suffix: needs 1 to 5 characters"},
      {R"({"name": "M", "merge": {"template": "t", "xml": true, "xml_expr": 1}})",
       "/programs/0/task/forms/0/merge/xml_expr: \"xml\" and \"xml_expr\" exclude each other"},
      {R"({"name": "M", "merge": {"template_expr": 2}})",
       "/programs/0/task/forms/0/merge/template_expr: expression 2 is not among the task's 1 expressions"},
      {R"({"name": "M", "merge": {"template": "t", "colour": 1}})",
       "/programs/0/task/forms/0/merge/colour: unknown member \"colour\""},
      {R"({"name": "M", "items": [{"text": "x", "x": 0, "y": 0}], "merge": {"template": "t"}})",
       "/programs/0/task/forms/0/items: a merge form has no items"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"column": "A"}]}})",
       "/programs/0/task/forms/0/merge/tags/0: \"name\" or \"name_expr\" is missing"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "T", "column": "A", "expr": 1}]}})",
       "/programs/0/task/forms/0/merge/tags/0/expr: a tag's value is its \"column\" or its \"expr\""},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "T", "column": "Q"}]}})",
       "/programs/0/task/forms/0/merge/tags/0/column: no column \"Q\" in the task or its parents"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "T", "expr": 3}]}})",
       "/programs/0/task/forms/0/merge/tags/0/expr: expression 3 is not among the task's 1 expressions"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "T", "picture": "9", "picture_expr": 1}]}})",
       "/programs/0/task/forms/0/merge/tags/0/picture_expr: \"picture\" and \"picture_expr\" exclude each other"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "T", "picture": "1234567890123456789012345678901"}]}})",
       "/programs/0/task/forms/0/merge/tags/0/picture: is longer than 30 characters"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name": "1234567890123456789012345678901"}]}})",
       "/programs/0/task/forms/0/merge/tags/0/name: needs 1 to 30 characters"},
      {R"({"name": "M", "merge": {"template": "t", "tags": [{"name_expr": 4}]}})",
       "/programs/0/task/forms/0/merge/tags/0/name_expr: expression 4 is not among the task's 1 expressions"},
      {R"({"name": "M"})", "/programs/0/task/forms/0: \"area\" is missing"},
      {R"({"name": "M", "webonline": {}})", "/programs/0/task/forms/0/webonline/commands: a web-online response form needs at least one command"},
      {R"({"name": "M", "webonline": {"commands": []}})",
       "/programs/0/task/forms/0/webonline/commands: a web-online response form needs at least one command"},
      {R"({"name": "M", "items": [{"text": "x", "x": 0, "y": 0}], "webonline": {"commands": [{"name": "c"}]}})",
       "/programs/0/task/forms/0/items: a web-online response form has no items"},
      {R"({"name": "M", "merge": {"template": "t"}, "webonline": {"commands": [{"name": "c"}]}})",
       "/programs/0/task/forms/0/webonline: \"merge\" and \"webonline\" exclude each other"},
      {R"({"name": "M", "webonline": {"commands": [{"name": "c", "value_expr": 2}]}})",
       "/programs/0/task/forms/0/webonline/commands/0/value_expr: expression 2 is not among the task's 1 expressions"},
      {R"({"name": "M", "webonline": {"commands": [{"name": "c"}], "template": "t"}})",
       "/programs/0/task/forms/0/webonline/template: unknown member \"template\""},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"events": []}]}})",
       "/programs/0/task/forms/0/merge/objects/0: \"name\" or \"name_expr\" is missing"},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "press"}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/event: \"press\" is not one of \"abort\", \"blur\", "
       "\"change\", \"click\", \"error\", \"focus\", \"mouseout\", \"mouseover\", \"reset\", \"select\", "
       "\"dblclick\", \"help\", \"load\", \"unload\", \"keypress\""},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "load",
          "commands": [{"argument": "a"}]}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/commands/0: \"name\" is missing"},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "load",
          "commands": [{"name": "c", "link": {"url": "u", "program": "p"}}]}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/commands/0/link: a link names a \"program\" or a \"url\" "
       "(or \"url_expr\")"},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "load",
          "commands": [{"name": "c", "argument": "a", "link": {"url": "u"}}]}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/commands/0/link: a command with a link has no argument or value"},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "load",
          "condition_expr": 2}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/condition_expr: expression 2 is not among the task's 1 expressions"},
      {R"({"name": "M", "merge": {"template": "t", "objects": [{"name": "o", "events": [{"event": "load",
          "commands": [{"name": "c", "link": {"url_expr": 5}}]}]}]}})",
       "/programs/0/task/forms/0/merge/objects/0/events/0/commands/0/link/url_expr: expression 5 is not among the task's 1 "
       "expressions"},
  };
  for (const auto& [form, message] : cases) {
    APP_DESC d;
    // The form itself is printed on a failure, as the messages alone do not tell which row it was
    // when two of them are alike.
    EXPECT_EQ(app_desc_parse(with(form), "s.json", d), "s.json: " + message) << form;
  }
}

// The record main and the control handlers of an online task, loaded and
// bound by the engine's loader and read by the online loop's set-up: each
// control handler stands at its column's moment, the record main's field
// stops, link check and block keep their order, conditions and ends.
TEST_F(AppTask, ARecordMainAndControlHandlersReachTheOnlineLoop) {
  // The description comes in three parts so that the program's kind can be put between the first
  // and the second. The bad cases need this, since some are refused only because the program is
  // not an online one.
  const std::string head = R"({"name": "S", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "Id", "attribute": "N", "storage": "Signed Integer", "whole": 6},
                                                {"name": "Name", "attribute": "A", "picture": "10"}],
               "keys": [{"name": "K", "unique": true, "segments": ["Id"]}]}],
    "programs": [{"id": 1, "name": "P", "kind": )";
  const std::string task = R"(, "task": {"id": 1, "name": "R", "file": 1, "key": 1,
      "expressions": ["A>0", "'x'"],
      "links": [{"file": 1, "key": 1, "locate": [1], "kind": "R"}],
      "columns": [{"name": "Id", "field": "Id"}, {"name": "Name", "field": "Name"}, {"name": "L", "link": 1, "field": "Name"},
                  {"name": "Note", "attribute": "A", "picture": "10"}],
      "forms": [{"name": "Main", "area": "detail", "items": [{"column": "Name", "x": 0, "y": 0, "width": 10}]}],
      "handlers": [)";
  // The record main puts a column and a link inside a block and one column after it with a
  // condition of its own. So the test sees nesting, a link check and a conditional stop in one
  // list.
  const std::string good = R"(
        {"when": "record_main", "operations": [{"op": "field", "column": "Id"}, {"op": "block", "expr": 1},
          {"op": "field", "column": "Name"}, {"op": "link", "link": 1}, {"op": "end_block"},
          {"op": "field", "column": "Note", "cond": 1}]},
        {"when": "control_prefix", "column": "Id", "enabled": 1, "operations": []},
        {"when": "control_suffix", "column": "Name", "operations": []},
        {"when": "control_verify", "column": "Note", "operations": [{"op": "update", "column": "Note", "expr": 2}]},
        {"when": "control_change", "column": "Id", "operations": []},
        {"when": "record_suffix", "operations": []}]}}]})";
  // Unlike most tests here this one needs the task loaded and bound, since the loop's set-up takes
  // a definition as the engine's loader leaves it.
  open_app(head + "\"O\"" + task + good);
  ASSERT_EQ(task_by_number(stack_, 1, 1), 1) << task_load_error();
  TASK_DEF* def = tree_.top();
  ASSERT_NE(def, nullptr);

  // The handler entries: level and kind letters, the column's field, the
  // enabled word.
  const struct {
    char level, kind;
    int32_t field, enabled, ops;
  } want[] = {{'R', 'M', 0, 'Y', 6}, {'C', 'P', 1, -1, 0}, {'C', 'S', 2, 'Y', 0},
              {'C', 'V', 4, 'Y', 1}, {'C', 'C', 1, 'Y', 0}, {'R', 'S', 0, 'Y', 0}};
  ASSERT_EQ(def->count(TT_HANDLERS), 6);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* e = def->entry(TT_HANDLERS, i);
    EXPECT_EQ(e[HD_KIND_AT], want[i].level);
    EXPECT_EQ(e[HD_SUBKIND_AT], want[i].kind);
    // Only control handlers are tied to a column here, so the word is not compared for the two
    // record handlers.
    if (want[i].level == 'C') {
      EXPECT_EQ(ent_word(e, HD_FIELD_AT), want[i].field);
    }
    EXPECT_EQ(ent_word(e, HD_ENABLED_AT), want[i].enabled);
    EXPECT_EQ(ent_word(e, HD_OP_COUNT_AT), want[i].ops);
  }

  // The form's items name the fields they show as the form opens.
  ASSERT_EQ(def->forms->count(), 1);
  // Must run before the loop's set-up, which finds out from the items which columns are shown by a
  // control. Without it, Name would have no control either and the first stop would not be found.
  field_items_map(def, def->forms->forms[0].get());
  ONLINE_TASK t;
  online_task_from_def(*def, nullptr, t);
  ASSERT_EQ(t.fields.size(), 4u);
  const struct {
    // Indices into the handler list, counted from 0, with -1 for none. Id has its prefix at 1 and
    // its change handler at 4, Name its suffix at 2, Note its verify at 3, and the linked column
    // has none.
    int32_t prefix, suffix, verify, change;
  } fields[] = {{1, -1, -1, 4}, {-1, 2, -1, -1}, {-1, -1, -1, -1}, {-1, -1, 3, -1}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.fields[i].prefix, fields[i].prefix);
    EXPECT_EQ(t.fields[i].suffix, fields[i].suffix);
    EXPECT_EQ(t.fields[i].verify, fields[i].verify);
    EXPECT_EQ(t.fields[i].change, fields[i].change);
  }
  // Only Name is shown by a control: the record main's first step is its stop.
  EXPECT_LT(t.fields[0].control, 0);
  EXPECT_GE(t.fields[1].control, 0);
  // Operation 3, counted from 1, is the step of Name inside the block. Operation 1 is Id, which
  // the form does not show, so the loop cannot stop there.
  EXPECT_EQ(t.first_step, 3);
  EXPECT_EQ(t.ops_first, ent_word(def->entry(TT_HANDLERS, 0), HD_OP_FIRST_AT));
  const struct {
    // Columns and links are 0-based here with -1 for "not that kind of step", while the conditions
    // are expression numbers with 0 for none.
    int32_t kind, field, link, cond;
    char block;
    int32_t seg_end, chain_if;
  } ops[] = {{OP_FIELD, 0, -1, 0, 0, 0, 0},     {OP_BLOCK, -1, -1, 1, 'I', 5, 0}, {OP_FIELD, 1, -1, 0, 0, 0, 0},
             {OP_LINK, -1, 0, 0, 0, 0, 0},      {OP_BLOCK_END, -1, -1, 0, 0, 0, 2}, {OP_FIELD, 3, -1, 1, 0, 0, 0}};
  ASSERT_EQ(t.ops.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.ops[i].kind, ops[i].kind);
    EXPECT_EQ(t.ops[i].field, ops[i].field);
    EXPECT_EQ(t.ops[i].link, ops[i].link);
    EXPECT_EQ(t.ops[i].cond_expr, ops[i].cond);
    EXPECT_FALSE(t.ops[i].never);
    EXPECT_EQ(t.ops[i].block, ops[i].block);
    // The block is operation 2 and its end operation 5, so the block holds 5 and its end holds 2,
    // both counted from 1. With no "else" the segment and the chain end at the same operation.
    if (ops[i].kind == OP_BLOCK) {
      EXPECT_EQ(t.ops[i].seg_end, ops[i].seg_end);
      EXPECT_EQ(t.ops[i].chain_end, ops[i].seg_end);
    }
    if (ops[i].kind == OP_BLOCK_END) {
      EXPECT_EQ(t.ops[i].chain_if, ops[i].chain_if);
    }
  }

  // What the online loop would never run, or what names nothing, is
  // refused at its place.
  struct CASE {
    const char* kind;
    const char* handlers;
    const char* message;
  };
  // Each row gives the kind of the program and the handlers with the closing brackets included, so
  // it must end the whole description itself. The pointers count within the row's own handlers,
  // not those of the good text.
  const CASE cases[] = {
      {"\"B\"", R"({"when": "record_main", "operations": []}]}}]})",
       "/programs/0/task/handlers/0/when: \"record_main\" runs in a task of an online program (kind \"O\") only"},
      {"\"R\"", R"({"when": "control_change", "column": "Id", "operations": []}]}}]})",
       "/programs/0/task/handlers/0/when: \"control_change\" runs in a task of an online program (kind \"O\") only"},
      {"\"O\"", R"({"when": "record_main", "operations": []}, {"when": "record_main", "operations": []}]}}]})",
       "/programs/0/task/handlers/1/when: the task has a \"record_main\" already"},
      {"\"O\"", R"({"when": "control_verify", "column": "Id", "operations": []},
                   {"when": "control_verify", "column": "Id", "operations": []}]}}]})",
       "/programs/0/task/handlers/1/column: column \"Id\" has a \"control_verify\" handler already"},
      {"\"O\"", R"({"when": "control_prefix", "column": "Nope", "operations": []}]}}]})",
       "/programs/0/task/handlers/0/column: the task has no column \"Nope\""},
      {"\"O\"", R"({"when": "control_suffix", "operations": []}]}}]})", "/programs/0/task/handlers/0: \"column\" is missing"},
      {"\"O\"", R"({"when": "control_prefix", "column": "Id", "scope": "T", "operations": []}]}}]})",
       "/programs/0/task/handlers/0/scope:"},
      {"\"O\"", R"({"when": "record_suffix", "operations": [{"op": "field", "column": "Id"}]}]}}]})",
       "/programs/0/task/handlers/0/operations/0/op: \"field\" is a step of the \"record_main\" only"},
      {"\"O\"", R"({"when": "record_main", "operations": [{"op": "field", "column": "Nope"}]}]}}]})",
       "/programs/0/task/handlers/0/operations/0/column: the task has no column \"Nope\""},
      {"\"O\"", R"({"when": "record_main", "operations": [{"op": "link", "link": 2}]}]}}]})",
       "/programs/0/task/handlers/0/operations/0/link: the task has no link 2"},
      {"\"O\"", R"({"when": "record_main", "operations": [{"op": "link"}]}]}}]})",
       "/programs/0/task/handlers/0/operations/0: \"link\" is missing"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.handlers);
    APP_DESC d;
    const std::string e = app_desc_parse(head + c.kind + task + c.handlers, "s.json", d);
    // Only the beginning is compared, so a row may stop after the pointer where the wording is not
    // the point, as the one about the scope does.
    EXPECT_EQ(e.rfind(std::string("s.json: ") + c.message, 0), 0u) << e;
  }
}

// A user event's trigger is its own descriptor as the dispatch reads it
// from a loaded definition (kind and number; none: the default, key 0);
// a program's right is its record's first key (id, component), which the
// call's header takes.
TEST_F(AppTask, UserEventTriggersAndAProgramsRightLandWhereTheEngineReadsThem) {
  const std::string head = R"({"name": "S", "database": "D",
    "rights": [{"id": 4, "name": "Run", "key": "RUN"}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "right": 4, "task": {"id": 1, "name": "R",
      "expressions": ["1=1", "'x'"],
      "events": [)";
  // The second program is there to have no right, so the default can be seen beside the one that
  // is set. Six events cover five triggers and one event without any.
  open_app(head + R"({"id": 1, "name": "Tick", "trigger": {"timer": 3}}, {"id": 2, "name": "Key", "trigger": {"key": 65}},
      {"id": 3, "name": "Act", "trigger": {"action": 1001}}, {"id": 4, "name": "Dup", "trigger": {"db_error": 5}},
      {"id": 5, "name": "When", "trigger": {"expr": 1}}, {"id": 6, "name": "Plain"}]}},
      {"id": 2, "name": "Q", "task": {"id": 1, "name": "Q"}}]})");
  ASSERT_EQ(task_by_number(stack_, 1, 1), 1) << task_load_error();
  const TASK_DEF* def = tree_.top();
  const struct {
    char kind;
    // The last row is the event without a trigger: it comes out as kind S with key 0, the same as
    // an untouched descriptor.
    int32_t number;  // seconds, key, action, error code or expression
  } want[] = {{'T', 3}, {'S', 65}, {'I', 1001}, {'R', 5}, {'E', 1}, {'S', 0}};
  ASSERT_EQ(def->events.size(), 6u);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    USER_EVENT_VIEW u;
    // The view is filled by the dispatch's own access function, with an index from 0. Its trigger
    // pointer is checked before it is followed.
    ASSERT_TRUE(task_user_event_at(def, i, &u));
    ASSERT_NE(u.trigger, nullptr);
    const TriggerClass& t = *u.trigger;
    EXPECT_EQ(t.kind, want[i].kind);
    // The number lives in a different member for each kind. The last branch serves kind E, the
    // expression, and would also be taken for a kind not listed, which the comparison of kinds
    // above reports.
    const int32_t n = t.kind == 'T'   ? t.seconds
                      : t.kind == 'S' ? t.key_code
                      : t.kind == 'I' ? t.internal_code
                      : t.kind == 'R' ? t.error_code
                                      : t.expr_number;
    EXPECT_EQ(n, want[i].number);
    if (t.kind == 'T') {
      EXPECT_EQ(t.timer_word, 0);  // the engine's own slot word
    }
  }
  // The program records: P's right is right 4 of the own application, Q
  // names none.
  SECTION_APP& s = ctl_vec().get_app(0)->sec;
  const TASK_REC* p = s.programs.entry(0);
  const TASK_REC* q = s.programs.entry(1);
  // The right is stored as a pair of id and component. It remains the id 4 here, though it is the
  // only right and so has position 1.
  EXPECT_EQ(bytes::get_le32s(p->image + TASK_REC::KEYS_AT), 4);
  EXPECT_EQ(bytes::get_le32s(p->image + TASK_REC::KEYS_AT + 4), COMP_OWN);
  EXPECT_EQ(bytes::get_le32s(q->image + TASK_REC::KEYS_AT), 0);

  struct CASE {
    const char* events;
    const char* message;
  };
  // A trigger must name exactly one source, so both two and none are refused at the trigger
  // itself. A source that is unknown or out of range is refused at its own member.
  const CASE cases[] = {
      {R"({"id": 1, "name": "A", "trigger": {"timer": 1, "key": 2}}]}}]})",
       "/programs/0/task/events/0/trigger: a trigger names one of"},
      {R"({"id": 1, "name": "A", "trigger": {}}]}}]})", "/programs/0/task/events/0/trigger: a trigger names one of"},
      {R"({"id": 1, "name": "A", "trigger": {"public": 1}}]}}]})", "/programs/0/task/events/0/trigger/public:"},
      {R"({"id": 1, "name": "A", "trigger": {"timer": 0}}]}}]})", "/programs/0/task/events/0/trigger/timer:"},
      {R"({"id": 1, "name": "A", "trigger": {"expr": 3}}]}}]})", "/programs/0/task/events/0/trigger/expr:"},
      {R"({"id": 1, "name": "A", "trigger": 5}]}}]})", "/programs/0/task/events/0/trigger:"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.events);
    APP_DESC d;
    std::string e = app_desc_parse(head + c.events, "s.json", d);
    EXPECT_EQ(e.rfind(std::string("s.json: ") + c.message, 0), 0u) << e;
  }
  APP_DESC d;
  // A right has to be in the description's own list. The refusal names the program's member and
  // not the missing entry.
  EXPECT_EQ(app_desc_parse(R"({"name": "S", "programs": [{"id": 1, "name": "P", "right": 9, "task": {"id": 1, "name": "R"}}]})",
                           "s.json", d),
            "s.json: /programs/0/right: right 9 is not defined");
}

// The create permission and the block size in each of their forms: the
// header words the instance reads ('Y', 'N' or an expression's
// complement; a count or an expression's complement), and their mistakes.
TEST_F(AppTask, CreatePermissionAndBlockSizeTakeEachOfTheirForms) {
  const std::string head = R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
      "expressions": ["1=1", "2+1"], )";
  const struct {
    // One or two members to add to the task, whose text breaks off after a comma. The last row
    // sets neither of the tested ones and so shows the defaults, Y and 0.
    const char* members;
    TASK_YESNO create;
    // A fixed count is positive and an expression negative: 7 stays 7, and {"expr": 2} becomes -2.
    // Since a count of 0 is refused, 0 is free to mean that no block size was given.
    int32_t block;
  } rows[] = {{R"("allow_create": "N")", 'N', 0},        {R"("allow_create": "Y", "block_size": 7)", 'Y', 7},
              {R"("allow_create": 1, "block_size": {"expr": 2})", -1, -2}, {R"("mode": "C")", 'Y', 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.members);
    TASK_DEF def;
    DSP_SET forms;
    // Builds and decodes one task per row, with a new definition each time. The wrapper ends the
    // test if one of them cannot be built.
    ASSERT_NO_FATAL_FAILURE(first_task_read(head + r.members + "}}]}", def, forms));
    const std::unique_ptr<TASK_SPEC> s = task_spec_from_def(def);
    EXPECT_EQ(s->perms.create, r.create);
    EXPECT_EQ(s->block_size, r.block);
  }
  const struct {
    const char* members;
    // Given up to the point that matters. Some stop right after the pointer or the expression's
    // number, so the rest of the sentence can change without touching this test.
    const char* message;
  } cases[] = {
      {R"("allow_create": "X")", "/programs/0/task/allow_create: expected \"Y\", \"N\" or an expression number"},
      {R"("allow_create": 3)", "/programs/0/task/allow_create: expression 3"},
      {R"("block_size": {"expr": 3})", "/programs/0/task/block_size/expr: expression 3"},
      {R"("block_size": {"rows": 3})", "/programs/0/task/block_size"},
      {R"("block_size": {"expr": "2"})", "/programs/0/task/block_size/expr: expected a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    APP_DESC d;
    std::string e = app_desc_parse(head + c.members + "}}]}", "s.json", d);
    // The second step is tried only when parsing found nothing, so the message compared is the
    // first one that a user of the builder would meet.
    if (e.empty()) e = app_compile_exprs(d);
    EXPECT_EQ(e.rfind(std::string("s.json: ") + c.message, 0), 0u) << e;
  }
}

// A call of the program an expression names: a call entry of kind 'E'
// naming the expression at word 0, its result column where the instance
// reads a program call's result; a call's save condition at word 16.
TEST_F(AppTask, AProgramCallByExpressionIsAKindECallEntry) {
  TASK_DEF def;
  DSP_SET forms;
  ASSERT_NO_FATAL_FAILURE(first_task_read(R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R",
      "expressions": ["1+1", "2"], "columns": [{"name": "Got", "attribute": "N", "whole": 6}],
      "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program_expr": 2, "result": "Got"},
        {"op": "call", "program": 2, "save": "Y"}, {"op": "call", "program": 2, "save": 1},
        {"op": "call", "procedure": 2, "procedure_kind": "F", "args": [{"column": "Got"}, {"expr": 1}]}]}]}},
      {"id": 2, "name": "Q", "task": {"id": 1, "name": "Q"}}]})",
                                          def, forms));
  // One entry per call, in the order of the operations, whatever the kind. The indices 0 to 3
  // below rely on that.
  ASSERT_EQ(def.count(TT_OP_CALLS), 4);
  // The database procedure: kind 'U', its name's expression, kind letter
  // and arguments (the column by level and field, the expression).
  const uint8_t* u = def.entry(TT_OP_CALLS, 3);
  EXPECT_EQ(u[CL_KIND_AT], 'U');
  EXPECT_EQ(ent_word(u, 0), 2);
  EXPECT_EQ(u[CL_PROC_KIND_AT], 'F');
  // Two arguments are asserted, because the second is read as the entry directly after the first.
  ASSERT_EQ(ent_word(u, CL_ARG_COUNT_AT), 2);
  const uint8_t* a0 = def.entry(TT_TEXTS, ent_word(u, CL_ARG_FIRST_AT) - 1);
  const uint8_t* a1 = def.entry(TT_TEXTS, ent_word(u, CL_ARG_FIRST_AT));
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(ent_word(a0, TX_LEVEL_AT), 0);
  EXPECT_EQ(ent_word(a0, TX_FIELD_AT), 1);
  // The second argument is expression 1, held in the word at 12. The first is a column and is
  // checked by its level and field instead.
  EXPECT_EQ(ent_word(a1, 12), 1);
  const uint8_t* e = def.entry(TT_OP_CALLS, 0);
  EXPECT_EQ(e[CL_KIND_AT], 'E');
  // Word 0 depends on the kind letter: for E it is an expression number, for a plain program call
  // the program's id. It must be read together with the letter.
  EXPECT_EQ(ent_word(e, 0), 2);
  // The save condition: none (0, never), the value Yes, expression 1.
  EXPECT_EQ(ent_word(e, CL_SAVE_COND_AT), 0);
  // The usual encoding: 'Y' is stored as its character code and expression 1 as -1. The call
  // without the member has 0, which is neither.
  EXPECT_EQ(ent_word(def.entry(TT_OP_CALLS, 1), CL_SAVE_COND_AT), 'Y');
  EXPECT_EQ(ent_word(def.entry(TT_OP_CALLS, 2), CL_SAVE_COND_AT), -1);
  const std::unique_ptr<TASK_SPEC> s = task_spec_from_def(def);
  ASSERT_EQ(s->call_results.size(), 4u);
  // A call by expression keeps its result column like a call by id. The list has a number for each
  // of the four entries, and index 0 is this call.
  EXPECT_EQ(s->call_results[0], 1);  // level 0, the first column
  // Expressions beyond the two that exist, letters outside the choices, two targets at once, and a
  // procedure kind without a procedure. Only the operation's pointer is compared, because the
  // member at fault differs from one to the next.
  for (const char* op : {R"({"op": "call", "program_expr": 3})", R"({"op": "call", "program_expr": 1, "program": 2})",
                         R"({"op": "call", "program": 2, "save": "maybe"})", R"({"op": "call", "program": 2, "save": 3})",
                         R"({"op": "call", "procedure": 3})", R"({"op": "call", "procedure": 2, "procedure_kind": "X"})",
                         R"({"op": "call", "program": 2, "procedure_kind": "S"})",
                         R"({"op": "call", "procedure": 2, "procedure_kind": "S", "program": 2})"}) {
    SCOPED_TRACE(op);
    APP_DESC d;
    const std::string e2 = app_desc_parse(std::string(R"({"name": "S", "programs": [{"id": 1, "name": "P", "task": {"id": 1,
        "name": "R", "expressions": ["1+1", "2"], "handlers": [{"when": "task_prefix", "operations": [)") + op + "]}]}}]}",
                                          "s.json", d);
    EXPECT_EQ(e2.rfind("s.json: /programs/0/task/handlers/0/operations/0", 0), 0u) << e2;
  }
}
