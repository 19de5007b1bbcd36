// Template merge forms through the Form Output operation: each output of a
// merge form adds one record of its tags' values (fields of the task,
// formatted by their pictures, XML-escaped when the form asks for it) to
// the file's merge run, and the task's close writes the merged page under
// the file's name. A template that cannot be read writes nothing. A
// web-online response form writes its commands as lines of text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "print/iofile.h"
#include "print/merge_load.h"
#include "print/print_task.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "rt/ops/op_services.h"
#include "rt/ops/ops_rig.h"
#include "rt/inst/task_ext.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "support/fm_ctx_fixture.h"
#include "support/startup_context.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TAG {
  const char* name;
  int32_t field;  // 0: none
  const char* picture;
};

// A merge-tag list owned by the property list it is set into.
PROP_MERGE_TAGS* tags_new(const std::vector<TAG>& tags) {
  auto* m = static_cast<PROP_MERGE_TAGS*>(mem_zalloc(sizeof(PROP_MERGE_TAGS)));
  m->count = static_cast<int32_t>(tags.size());
  m->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_TAG) * tags.size())));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    PROP_MERGE_TAG& t = m->items[i];
    t.name = str_ndup(static_cast<int32_t>(std::strlen(tags[i].name)), tags[i].name);
    t.fld = PROP_FLD_REF{0, tags[i].field};
    t.text2 = str_ndup(static_cast<int32_t>(std::strlen(tags[i].picture)), tags[i].picture);
  }
  return m;
}

class MergeForm : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    ASSERT_TRUE(merge_library_load_from(QUARN_MERGE_MODULE));
    char pattern[] = "/tmp/qn_mform_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    FM_CTX_FIXTURE::TearDown();
  }
  // Runs a task with fields NAME (alpha 6) and QTY (numeric) whose merge
  // form (number 1, tags NAME, QTY and one bound to nothing) is written
  // once per row to a file of the given access; the template file's text
  // (none: not written). The operation's results in *results.
  void run(const std::string& tmpl, bool xml, char access, const std::vector<std::pair<std::string, int32_t>>& rows,
           std::vector<int32_t>* results, PROP_MERGE_FIELDS* commands = nullptr) {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "      "), RIG_VAR('N', 0, {}, 0)});
    TASK_INST inst;
    t.rt.inst = &inst;
    t.def->forms = new DSP_SET();
    DSP* form = t.def->forms->add_form();
    form->init(MODEL_FORM_MERGE);
    form->header()->form_number = 1;
    const std::string template_name = dir + "/t.html";
    if (!tmpl.empty()) std::ofstream(template_name, std::ios::binary) << tmpl;
    form->props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr(template_name.c_str(), form->props());
    form->props()->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetStr("<!$", form->props());
    form->props()->PropById(PROP_TYPE_TOKEN_SUFFIX, false)->SetStr(">", form->props());
    form->props()->PropById(PROP_TYPE_XML_OUTPUT, false)->SetInt(xml ? 1 : 0, form->props());
    form->props()->PropById(PROP_TYPE_MERGE_TAGS, false)
        ->SetObj(tags_new({{"NAME", 1, ""}, {"QTY", 2, "4"}, {"NONE", 0, ""}}), true, form->props());
    if (commands) form->props()->PropById(PROP_TYPE_MERGE_FIELDS, false)->SetObj(commands, true, form->props());
    ASSERT_TRUE(output_forms_init(&rig.ctx, t.rt, {form}));
    merge_tags_init(&rig.ctx, rig.ctx.tree, t.rt, {form});

    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    ASSERT_LE(out_name().size(), static_cast<std::size_t>(IOF_NAME_LEN));
    std::memcpy(io + IOF_NAME_AT, out_name().data(), out_name().size());
    io[IOF_ACCESS_AT] = static_cast<uint8_t>(access);
    io[IOF_KIND_AT] = 'S';
    uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
    bytes::put_le32(op + 4, 1);
    bytes::put_le32(op + 12, 1);
    ASSERT_NE(task_iofiles_open(&rig.ctx, 0), nullptr);
    for (const auto& [name, qty] : rows) {
      std::string v = name;
      v.resize(6, ' ');
      std::memcpy(t.rt.fields[1].value, v.data(), 6);
      const NUM_TYPE n = num_int(qty);
      std::memcpy(t.rt.fields[2].value, &n, sizeof n);
      results->push_back(form_output_op(rig.rt, 1, 1));
    }
    task_iofiles_close(&rig.ctx, 0, true);
    print_ctx_release(&rig.ctx);
    t.rt.inst = nullptr;
    rig.ctx.fm.fm_term();
  }
  std::string out_name() const { return dir + "/o.html"; }
  std::string dir;
};

// The merged page against the template with the values put in by hand.
TEST_F(MergeForm, EachOutputIsOneRecordOfTheMergedPage) {
  const std::string tmpl =
      "<h1><!$NAME></h1>\n<!$MGREPEAT><tr><td><!$NAME></td><td><!$QTY></td><td><!$NONE></td></tr>\n<!$MGEND>";
  struct CASE {
    bool xml;
    const char* second;     // the second row's name
    const char* second_out;  // as merged
  };
  const CASE cases[] = {{false, "a<b&c", "a<b&c "}, {true, "a<b&c", "a&lt;b&amp;c "}, {true, "\"x'y\"", "&quot;x&apos;y&quot; "}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.second);
    std::vector<int32_t> results;
    run(tmpl, c.xml, 'W', {{"Widget", 42}, {c.second, 7}}, &results);
    EXPECT_EQ(results, (std::vector<int32_t>{1, 1}));
    const std::string want = std::string("<h1>Widget</h1>\n") + "<tr><td>Widget</td><td>  42</td><td></td></tr>\n" +
                             "<tr><td>" + c.second_out + "</td><td>   7</td><td></td></tr>\n";
    EXPECT_EQ(slurp(out_name()), want);
  }
}

// The browser commands of each record: an object named "DOCUMENT" is the
// body; a name the web-online table lacks calls "NotFound"; the argument
// goes between apostrophes; a URL link gives its own text, a link of
// another kind leaves the call open; an event without commands is written
// with an empty command, one whose letter has no event with no names.
TEST_F(MergeForm, EachRecordWritesItsObjectsCommands) {
  auto text = [](const char* t) { return str_ndup(static_cast<int32_t>(std::strlen(t)), t); };
  auto* f = static_cast<PROP_MERGE_FIELDS*>(mem_zalloc(sizeof(PROP_MERGE_FIELDS)));
  f->field_count = 2;
  f->fields = static_cast<PROP_MERGE_FIELD*>(mem_zalloc(2 * sizeof(PROP_MERGE_FIELD)));
  f->fields[0] = PROP_MERGE_FIELD{1, text("DOCUMENT"), 0, 1, 1};
  f->fields[1] = PROP_MERGE_FIELD{2, text("row"), 0, 2, 2};
  f->raw_count = 3;
  f->raws = static_cast<PROP_MERGE_RAW*>(mem_zalloc(3 * sizeof(PROP_MERGE_RAW)));
  f->raws[0] = PROP_MERGE_RAW{{1, 'L', 3, 1, 0}};
  f->raws[1] = PROP_MERGE_RAW{{2, 'K', 0, 0, 0}};
  f->raws[2] = PROP_MERGE_RAW{{3, 'Z', 0, 0, 0}};
  f->group_count = 3;
  f->groups = static_cast<PROP_MERGE_GROUP*>(mem_zalloc(3 * sizeof(PROP_MERGE_GROUP)));
  std::strcpy(f->groups[0].name, "Show");
  std::strcpy(f->groups[0].name2, "it");
  std::strcpy(f->groups[1].name, "Go");
  std::strcpy(f->groups[2].name, "Mark");
  for (int i = 1; i < 3; ++i) {
    PROP_MERGE_GROUP& g = f->groups[i];
    g.links.count = 1;
    g.links.items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK)));
    g.links.items[0].kind = static_cast<uint8_t>(i == 1 ? 2 : 3);
    g.links.items[0].text1 = text(i == 1 ? "http://x/?a=1" : "top");
    g.links.items[0].text3 = text(i == 1 ? "main" : "");
  }
  std::vector<int32_t> results;
  run("<!$MGREPEAT><!$NAME>;<!$MGEND>\n<!$MGCOMMANDS>", false, 'W', {{"Bolt", 5}}, &results, f);
  EXPECT_EQ(results, std::vector<int32_t>{1});
  auto line = [](const char* object, const char* handler, const char* command) {
    return std::string("<script>document.getElementById(\"") + object + "\").setAttribute(\"" + handler + "\", \"" +
           command + "\");</script>\n";
  };
  EXPECT_EQ(slurp(out_name()), "Bolt  ;\n" + line("body", "onLoad", "NotFound('it')") +
                                   line("body", "onLoad", "Url('http://x/?a=1',target='main')") +
                                   line("body", "onLoad", "NotFound(") + line("row", "onClick", "") +
                                   line("row", "on", ""));
}

// Append access adds the merged page after what the file held.
TEST_F(MergeForm, AppendAccessAddsThePageToTheFile) {
  std::ofstream(out_name(), std::ios::binary) << "before\n";
  std::vector<int32_t> results;
  run("[<!$NAME>|<!$QTY>]\n", false, 'A', {{"Bolt", 5}}, &results);
  EXPECT_EQ(results, std::vector<int32_t>{1});
  EXPECT_EQ(slurp(out_name()), "before\n[Bolt  |   5]\n");
}

// A template that cannot be read, or that does not parse, starts no run:
// every output fails and the previous file stays as it was.
TEST_F(MergeForm, ATemplateThatCannotBeMergedWritesNothing) {
  for (const std::string& tmpl : {std::string(), std::string("<!$MGREPEAT><!$NAME>")}) {
    SCOPED_TRACE(tmpl);
    std::ofstream(out_name(), std::ios::binary) << "previous";
    std::vector<int32_t> results;
    run(tmpl, false, 'W', {{"Widget", 1}, {"Gadget", 2}}, &results);
    EXPECT_EQ(results, (std::vector<int32_t>{0, 1})) << "the file is closed after the failed start";
    EXPECT_EQ(slurp(out_name()), "previous");
    std::filesystem::remove(dir + "/t.html");
  }
}

// A web-online response form: each output writes its commands, each
// ended by ";", one line each (no line ends on media 'N'); the file's open
// flag then tells whether the last write went through.
class WebOnlineResponse : public MergeForm {
 protected:
  // The form's two commands written once per row to file name with media
  // letter media; the operation's results and the file's open flag after
  // each output.
  void respond(const std::string& name, char access, char media, int rows, std::vector<int32_t>* results,
               std::vector<int32_t>* open_after) {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "      ")});
    TASK_INST inst;
    t.rt.inst = &inst;
    t.def->forms = new DSP_SET();
    DSP* form = t.def->forms->add_form();
    form->init(MODEL_WEBONLINE_RESPONSE);
    form->header()->form_number = 1;
    auto* f = static_cast<PROP_MERGE_FIELDS*>(mem_zalloc(sizeof(PROP_MERGE_FIELDS)));
    f->group_count = 2;
    f->groups = static_cast<PROP_MERGE_GROUP*>(mem_zalloc(2 * sizeof(PROP_MERGE_GROUP)));
    std::strcpy(f->groups[0].name, "Show");
    std::strcpy(f->groups[0].name2, "it");
    std::strcpy(f->groups[1].name, "Go");
    f->groups[1].links.count = 1;
    f->groups[1].links.items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK)));
    f->groups[1].links.items[0].kind = 2;
    f->groups[1].links.items[0].text1 = str_ndup(4, "http");
    form->props()->PropById(PROP_TYPE_MERGE_FIELDS, false)->SetObj(f, true, form->props());
    ASSERT_TRUE(output_forms_init(&rig.ctx, t.rt, {form}));
    uint8_t* io = t.def->append(TT_FIELD_PAIRS);
    ASSERT_LE(name.size(), static_cast<std::size_t>(IOF_NAME_LEN));
    std::memcpy(io + IOF_NAME_AT, name.data(), name.size());
    io[IOF_ACCESS_AT] = static_cast<uint8_t>(access);
    io[IOF_KIND_AT] = 'S';
    io[IOF_MEDIA_AT] = static_cast<uint8_t>(media);
    uint8_t* op = t.def->append(TT_ENTRY_FORM_A);
    bytes::put_le32(op + 4, 1);
    bytes::put_le32(op + 12, 1);
    std::vector<TASK_IOFILE>* files = task_iofiles_open(&rig.ctx, 0);
    ASSERT_NE(files, nullptr);
    for (int i = 0; i < rows; ++i) {
      results->push_back(form_output_op(rig.rt, 1, 1));
      open_after->push_back((*files)[0].open);
    }
    task_iofiles_close(&rig.ctx, 0, true);
    print_ctx_release(&rig.ctx);
    t.rt.inst = nullptr;
    rig.ctx.fm.fm_term();
  }
};

TEST_F(WebOnlineResponse, EachOutputWritesItsCommandsOneALine) {
  struct CASE {
    char media;
    const char* want;
  } const cases[] = {
      {' ', "NotFound('it');\r\nUrl('http');\r\nNotFound('it');\r\nUrl('http');\r\n"},
      {'N', "NotFound('it');Url('http');NotFound('it');Url('http');"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.media);
    std::vector<int32_t> results, open_after;
    respond(out_name(), 'W', c.media, 2, &results, &open_after);
    EXPECT_EQ(results, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(open_after, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(slurp(out_name()), c.want);
  }
}

// A write the device refuses closes the file: the flag says so and the
// next output writes nothing more.
TEST_F(WebOnlineResponse, AFailedWriteClearsTheOpenFlag) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  std::vector<int32_t> results, open_after;
  respond("/dev/full", 'A', ' ', 2, &results, &open_after);
  EXPECT_EQ(results, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(open_after, (std::vector<int32_t>{0, 0}));
}

}  // namespace
