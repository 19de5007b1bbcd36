// A rig for the operation engine: real task definitions (operations,
// blocks, handlers, detail tables, expressions) on a real task tree of a
// real context (the rig's own default context, or a session context of the
// test's), with runtime tasks whose field records point at values the test
// owns and, when a test gives them one, an instance holding the change
// marks the runtime's change notice sets; the operation engine's services
// are the runtime's own, the form output the print layer's: a rig task's
// write operation writes a detail form (its tag and the LoopCounter) to the
// task's I/O file in a folder of the rig's, read back after the run. Only
// the task runtime's variable read stands in: the record's old values (what
// a view would have read) are those the test sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "print/iofile.h"
#include "print/print_task.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_defs.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/event/trigger.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_services.h"
#include "support/exp_code_builder.h"
#include "support/form_items.h"
#include "support/num_text.h"
#include "support/startup_context.h"

// One variable of a rig task.
struct RIG_VAR {
  char attr;
  int32_t length;   // alpha
  std::string text; // alpha value
  int32_t number;   // numeric value
  bool real;        // a data-file field ('R'), else virtual
  bool modifiable;
  RIG_VAR(char a = 'N', int32_t len = 0, std::string t = {}, int32_t n = 0, bool r = false, bool m = true)
      : attr(a), length(len), text(std::move(t)), number(n), real(r), modifiable(m) {}
};

struct RIG_TASK {
  TASK_DEF* def = nullptr;
  RT_TASK rt;
  TASK_NODE node;
  std::vector<std::unique_ptr<FLD_DEF>> fdefs;
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> nulls;
  std::unique_ptr<FIELD_RT[]> recs;
  std::unique_ptr<TASK_INST> inst;   // the task's instance, once instance_give made it
  std::string io_path;               // the I/O file its write operations write (the rig's tasks)
  GCTX* ctx = nullptr;               // the rig's context
  bool outputs = false;              // its write operations made their forms and file

  RIG_TASK(char kind, const std::vector<RIG_VAR>& vars) : RIG_TASK(nullptr, kind, vars) {}
  // Over a loaded definition (owned from now on) whose task fields are vars.
  RIG_TASK(TASK_DEF* loaded, char kind, const std::vector<RIG_VAR>& vars) {
    def = loaded;
    if (!def) {
      def = task_def_new();
      def->rec = new TASK_REC();
      def->hdr = new TASK_HDR();
    }
    def->rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
    const std::size_t n = vars.size();
    values.resize(n);
    nulls.assign(n, 0);
    recs.reset(new FIELD_RT[n + 1]{});
    recs[0].lead = n;
    for (std::size_t i = 0; i < n; ++i) {
      const RIG_VAR& v = vars[i];
      auto d = std::make_unique<FLD_DEF>();
      fld_def_init(d.get(), v.attr);
      if (v.attr == 'A') d->props->PropById(PROP_TYPE_LENGTH)->SetInt(v.length, d->props);
      d->modifiable = v.modifiable ? 1 : 0;
      const bool alpha = v.attr == 'A';
      values[i].assign(alpha ? static_cast<std::size_t>(fld_def_value_size(d.get())) : sizeof(NUM_TYPE), 0);
      if (alpha) {
        std::memset(values[i].data(), ' ', values[i].size());
        std::memcpy(values[i].data(), v.text.data(), std::min(v.text.size(), values[i].size()));
      } else {
        const NUM_TYPE x = num_int(v.number);
        std::memcpy(values[i].data(), &x, sizeof x);
      }
      recs[i + 1].def = d.get();
      recs[i + 1].value = values[i].data();
      recs[i + 1].null_flag = &nulls[i];
      if (!loaded) def->append(TT_FIELDS)[TF_KIND_AT] = v.real ? 'R' : 'V';
      fdefs.push_back(std::move(d));
    }
    rt_task_fields_set(rt, recs.get(), static_cast<int32_t>(n));
    node.task = def;
    node.rt_task = &rt;
  }
  ~RIG_TASK() {
    rt.inst = nullptr;
    op_state_release(rt);
    rt_task_fields_set(rt, nullptr, 0);
    for (auto& d : fdefs) fld_def_free(d.get());
    task_def_delete(def);
  }
  RIG_TASK(const RIG_TASK&) = delete;
  RIG_TASK& operator=(const RIG_TASK&) = delete;

  OP_STATE& st() { return op_state(rt); }
  // An instance of the task, which holds the per-field change marks the
  // runtime's change notice sets.
  void instance_give() {
    inst = std::make_unique<TASK_INST>();
    inst->changed.assign(values.size(), 0);
    rt.inst = inst.get();
  }
  // The fields (1-based) marked changed since the last call; the marks
  // cleared.
  std::vector<int32_t> changes_take() {
    std::vector<int32_t> out;
    for (std::size_t i = 0; inst && i < inst->changed.size(); ++i)
      if (inst->changed[i] & 1) {
        out.push_back(static_cast<int32_t>(i + 1));
        inst->changed[i] = 0;
      }
    return out;
  }
  int32_t number(int32_t field) const {
    NUM_TYPE x;
    std::memcpy(&x, values[static_cast<std::size_t>(field - 1)].data(), sizeof x);
    NUM_CTX nc;
    uint32_t low = 0;
    int32_t high = 0;
    nc.to_int64(&low, &high, x);
    return static_cast<int32_t>(low);
  }
  std::string text(int32_t field) const {
    const auto& v = values[static_cast<std::size_t>(field - 1)];
    return std::string(v.begin(), v.end());
  }
  int32_t expr(const XCODE& code) {
    uint8_t* e = def->append(TT_EXPRS);
    const int32_t offset = def->count(TT_CODE_POOL) + 1;
    uint8_t* p = def->append(TT_CODE_POOL, static_cast<int32_t>(code.size()));
    std::memcpy(p, code.b.data(), code.size());
    EXP_ENTRY x{};
    x.length = static_cast<int32_t>(code.size());
    x.offset = offset;
    std::memcpy(e, &x, sizeof x);
    return def->count(TT_EXPRS);
  }
  // Operation helpers: the operation's 1-based index.
  int32_t op(uint8_t kind, int32_t detail, int32_t cond = 'Y', char dir = 'C', char mode = 'B') {
    OP_DEF o;
    o.id = op_count(def) + 100;
    o.kind = kind;
    o.detail = detail;
    o.cond = cond;
    o.dir = dir;
    o.mode = mode;
    return op_def_append(def, o);
  }
  // A block operation whose block record is filled later (block_set).
  int32_t block(char letter, int32_t cond = 'Y') {
    BLOCK_DEF b;
    b.letter = letter;
    const int32_t n = block_def_append(def, b);
    return op(OP_BLOCK, n, cond);
  }
  void block_set(int32_t op_index, int32_t seg_end, int32_t chain_end) {
    OP_DEF o;
    op_def_at(def, op_index, &o);
    uint8_t* e = def->entry(TT_OP_BLOCKS, o.detail - 1);
    ent_word_set(e, 4, seg_end);
    ent_word_set(e, 12, chain_end);
  }
  int32_t block_end(int32_t head) { return op(OP_BLOCK_END, head); }
  // A handler over operations first..first+count-1; its 0-based index.
  int32_t handler(char level, char kind, int32_t first, int32_t count, char event = 'S') {
    uint8_t* e = def->append(TT_HANDLERS);
    handler_entry_init(e, def->count(TT_HANDLERS), first, count, level, kind);
    def->handler_args.push_back(TASK_ARG{{17, static_cast<uint8_t>(event)}});
    return def->count(TT_HANDLERS) - 1;
  }
  // A message operation without a text of kind letter kind ('E' error, 'R'
  // revert, 'W' warning), shown on the status line.
  int32_t message(char kind, int32_t cond = 'Y') {
    uint8_t* e = def->append(TT_OP_MESSAGES);
    e[MSG_KIND_AT] = static_cast<uint8_t>(kind);
    e[MSG_DISPLAY_AT] = 'S';
    return op(OP_MESSAGE, def->count(TT_OP_MESSAGES), cond);
  }
  // A write operation of Form Output entry `tag`: its detail form writes
  // the line "tag LoopCounter" to the task's I/O file.
  int32_t mark(int32_t tag) {
    outputs_make(tag);
    return op(OP_WRITE, tag);
  }
  // Form Output entry `tag` names a form the task does not have: its write
  // fails.
  void write_fails(int32_t tag) {
    outputs_make(tag);
    bytes::put_le32(def->entry(TT_ENTRY_FORM_A, tag - 1) + 12, 999);
  }
  // The task's I/O file and Form Output entries 1 .. tag, entry k writing
  // form k: the text k and the LoopCounter's value.
  void outputs_make(int32_t tag) {
    outputs = true;
    if (def->count(TT_FIELD_PAIRS) == 0) {
      // The file is written through the context's data layer, on the local
      // server.
      if (ctx) {
        ctx->env.set_server_line("DEFAULT", "1,NONE");
        ctx->fm_start();
      }
      uint8_t* io = def->append(TT_FIELD_PAIRS);
      std::memcpy(io + IOF_NAME_AT, io_path.data(), std::min<std::size_t>(io_path.size(), IOF_NAME_LEN));
      io[IOF_ACCESS_AT] = 'W';
      io[IOF_KIND_AT] = 'S';
    }
    if (!def->forms) def->forms = new DSP_SET();
    while (def->count(TT_ENTRY_FORM_A) < tag) {
      const int32_t k = def->count(TT_ENTRY_FORM_A) + 1;
      DSP* f = def->forms->add_form();
      f->init(MODEL_FORM_TEXT);
      f->set_rect(PROP_RECT{0, 0, 1, 12});
      f->props()->PropById(PROP_TYPE_FORM_MODE)->SetInt('N', f->props());
      DIT* label = form_item_add(f, MODEL_CTRL_TEXT_STATIC, 0, 4);
      label->props()->PropById(PROP_TYPE_TEXT)->SetStr(std::to_string(k).c_str(), label->props());
      DIT* counter = form_item_add(f, MODEL_CTRL_TEXT_EDIT, 4, 6);
      counter->props()->PropById(PROP_TYPE_FORMAT)->SetStr("6", counter->props());
      auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
      counter->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, counter->props());
      counter->props()->PropById(PROP_TYPE_DATA)->SetAux(expr(x_call(LOOPCOUNTER_ROW)), counter->props());
      uint8_t* e = def->append(TT_ENTRY_FORM_A);
      bytes::put_le32(e + 4, 1);
      bytes::put_le32(e + 12, def->forms->count());
    }
  }
};

class OPS_RIG {
 public:
  static inline OPS_RIG* instance = nullptr;

 private:
  std::unique_ptr<GCTX> own_;

 public:
  GCTX& ctx;
  GCTX_USE use{&ctx};
  RT& rt = ctx.rt;
  std::vector<std::unique_ptr<RIG_TASK>> tasks;

  OPS_RIG() : OPS_RIG(nullptr) {}
  // On a context of the caller's (a session of the server's table), which
  // outlives the rig; null: a default context of the rig's own.
  explicit OPS_RIG(GCTX* on)
      : own_(on ? nullptr : std::make_unique<GCTX>(GCTX_DEFAULT_ID)), ctx(on ? *on : *own_) {
    instance = this;
    char pattern[] = "/tmp/qnrigXXXXXX";
    if (mkdtemp(pattern)) dir_ = pattern;
  }
  ~OPS_RIG() {
    while (ctx.tree.current()) ctx.tree.pop(false);
    // The print layer's state of the context: its tasks' files closed.
    bool outputs = own_ != nullptr;
    for (auto& t : tasks) outputs = outputs || t->outputs;
    if (outputs) print_ctx_release(&ctx);
    ops_ctx_release(ctx);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    instance = nullptr;
  }

  // A task opened below the current one and made current.
  RIG_TASK& open(char kind, const std::vector<RIG_VAR>& vars, TASK_DEF* loaded = nullptr) {
    tasks.push_back(std::make_unique<RIG_TASK>(loaded, kind, vars));
    RIG_TASK& t = *tasks.back();
    t.io_path = dir_ + "/t" + std::to_string(tasks.size()) + ".txt";
    t.ctx = &ctx;
    TASK_LINK* l = ctx.tree.append_node(&t.node, false);
    ctx.tree.levels_rebuild(l);
    task_tree_select_top(ctx.tree);
    return t;
  }
  // (detail, LoopCounter) of each form the rig tasks' write operations
  // wrote: the I/O files of the tasks on the tree closed and read (a later
  // write opens them again), in tree order.
  const std::vector<std::pair<int32_t, int32_t>>& marks() {
    for (int32_t level = ctx.tree.depth() - 1; level >= 0; --level) {
      RT_TASK* rt = ctx.tree.rt_task_at(level);
      if (!task_iofiles_of(&ctx, rt)) continue;
      task_iofiles_close(&ctx, level, true);
      for (auto& task : tasks) {
        if (&task->rt != rt || task->io_path.empty()) continue;
        std::ifstream in(task->io_path);
        std::vector<std::pair<int32_t, int32_t>> own;
        for (int32_t detail = 0, counter = 0; in >> detail >> counter;) own.emplace_back(detail, counter);
        written_[rt].insert(written_[rt].end(), own.begin(), own.end());
        std::filesystem::remove(task->io_path);
      }
    }
    marks_.clear();
    for (int32_t level = 0; level < ctx.tree.depth(); ++level) {
      auto it = written_.find(ctx.tree.rt_task_at(level));
      if (it != written_.end()) marks_.insert(marks_.end(), it->second.begin(), it->second.end());
    }
    return marks_;
  }
  // The folder of the tasks' I/O files.
  const std::string& dir() const { return dir_; }
  // Forgets what was written so far.
  void marks_clear() {
    marks();
    written_.clear();
    marks_.clear();
  }
  std::vector<int32_t> details() {
    std::vector<int32_t> v;
    for (auto& m : marks()) v.push_back(m.first);
    return v;
  }
  std::vector<int32_t> counters() {
    std::vector<int32_t> v;
    for (auto& m : marks()) v.push_back(m.second);
    return v;
  }

 private:
  std::string dir_;
  std::map<const RT_TASK*, std::vector<std::pair<int32_t, int32_t>>> written_;
  std::vector<std::pair<int32_t, int32_t>> marks_;
};

// A raise operation of internal action code appended to t's operations (its
// index answered): into the context named dest_name when one is given, with
// field 1 of the own task as its one argument unless with_arg is false.
inline int32_t rig_raise_op(RIG_TASK& t, uint16_t code, bool with_arg = true, const std::string& dest_name = "") {
  uint8_t* e = t.def->append(TT_ARG_ENTRIES);
  if (!dest_name.empty()) ent_word_set(e, RE_DEST_AT, t.expr(x_text(dest_name)));
  ent_word_set(e, RE_WAIT_AT, 'N');
  if (with_arg) {
    uint8_t* a = t.def->append(TT_TEXTS);
    ent_word_set(a, 8, 1);  // field 1 of the own task
    ent_word_set(e, RE_ARGC_AT, 1);
    ent_word_set(e, RE_ARG_FIRST_AT, t.def->count(TT_TEXTS));
  }
  TriggerClass d;
  d.kind = 'I';
  d.internal_code = code;
  TASK_ARG packed;
  packed.bytes.resize(static_cast<std::size_t>(d.packed_size()));
  uint8_t* at = packed.bytes.data();
  d.pack(at);
  t.def->entry_args.push_back(packed);
  return t.op(OP_RAISE, t.def->count(TT_ARG_ENTRIES));
}
