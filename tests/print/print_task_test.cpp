// The Form Output operation in the engine: a task's I/O file opened from
// its definition entry, forms of the task written with the values of its
// fields through the operations' executor, the file closed with the task.
#include "print/print_task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/core/byte_codec.h"
#include "print/form_out.h"
#include "print/iofile.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "support/fm_ctx_fixture.h"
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

DIT* add_item(DSP* f, int32_t model, int32_t left, int32_t width) {
  DIT* d = f->items()->append();
  d->props()->SetModelType(model, false, PROP_MODE_DEFAULT);
  const PROP_RECT r{0, left, 1, width};
  d->props()->SetRect(&r);
  d->rec()->id = f->dit_count();
  d->fill_record();
  return d;
}

void bind(DIT* d, int32_t field) {
  auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
  ref->level = 0;
  ref->field = field;
  d->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, d->props());
}

class PrintTask : public FM_CTX_FIXTURE {};

TEST_F(PrintTask, FormOutputOperationWritesTheTasksFile) {
  char pattern[] = "/tmp/qnpXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, name = dir + "/o.txt";
  {
    OPS_RIG rig;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm.fm_init();
    print_services_install();
    OPS_SERVICES s = ops_services();
    s.write = [](RT& rt, int32_t detail, int32_t flag) { return form_output_op(rt, detail, flag); };
    const OPS_SERVICES previous = ops_services_set(s);

    RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "Widget"), RIG_VAR('N', 0, {}, 42)});
    DSP* head = add_form(t.def, 1, 20, 'H');
    DIT* title = add_item(head, MODEL_CTRL_TEXT_STATIC, 0, 20);
    title->props()->PropById(PROP_TYPE_TEXT)->SetStr("NAME     QTY", title->props());
    DSP* detail = add_form(t.def, 1, 20, 'N');
    bind(add_item(detail, MODEL_CTRL_TEXT_EDIT, 0, 8), 1);
    DIT* qty = add_item(detail, MODEL_CTRL_TEXT_EDIT, 8, 4);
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
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ops_services().write(rig.rt, 1, 1), 1);
    EXPECT_EQ(ops_services().write(rig.rt, 2, 1), 0);  // no such operation entry
    std::ifstream probe(name);
    EXPECT_FALSE(probe.good());  // written to its work file until the close
    task_iofiles_close(&rig.ctx, 0, true);
    EXPECT_EQ(task_iofiles_of(&rig.ctx, &t.rt), nullptr);
    print_ctx_release(&rig.ctx);
    ops_services_set(previous);
    rig.ctx.fm.fm_term();
  }
  EXPECT_EQ(slurp_file(name),
            "NAME     QTY\r\nWidget    42\r\nWidget    42\r\nWidget    42\r\n\fNAME     QTY\r\nWidget    42\r\n\f");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
