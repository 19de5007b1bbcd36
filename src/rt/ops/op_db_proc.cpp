// The database procedure call (call kind 'U'): the procedure's name is
// checked as an identifier, the arguments go over as typed values with a
// field record each, and changed values come back into their variables
// after a successful call. The data layer makes the call
// (fm_db_proc_call).
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "fm/cycle/db_proc.h"
#include "fm/def/proc_arg.h"
#include "props/field/fld_def.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/event/msg_sink.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"

bool db_proc_name_valid(const std::string& name) {
  std::size_t i = 0;
  if (!name.empty() && name[0] == '@') i = 1;
  if (i >= name.size()) return false;
  bool part_start = true;
  for (; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '.') {
      if (part_start) return false;  // an empty part
      part_start = true;
      continue;
    }
    if (!(std::isalnum(c) || c == '_')) return false;
    if (part_start && std::isdigit(c)) return false;
    part_start = false;
  }
  return !part_start;
}

namespace {

struct ARG_COPY {
  std::unique_ptr<FLD_DEF> field;
  std::vector<uint8_t> value;
  bool variable = false;
  int32_t level = 0, index = 0;
};

int32_t storage_size(const FLD_DEF* d) {
  const char c = d->attribute;
  return (c == 'N' || c == 'D' || c == 'T') ? static_cast<int32_t>(sizeof(NUM_TYPE)) : fld_def_value_size(d);
}

}  // namespace

int32_t op_call_udp(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_CALLS, detail - 1) : nullptr;
  if (!e) return 0;
  // The name.
  std::string name;
  {
    char room[262];
    char* p = room;
    int32_t n = 261;
    if (ctx.evaluator.eval_alpha_ptr(ent_word(e, 0), &n, &p) == 'A' && p && n > 0)
      name.assign(p, static_cast<std::size_t>(std::min(n, 261)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  if (!db_proc_name_valid(name)) {
    const std::string text = "Invalid procedure name: " + name;
    ctx.msgs.show(-1, 1, text.c_str(), static_cast<int32_t>(text.size()), 0, 0, 0);
    return 0;
  }
  const bool flag = name[0] == '@';
  const std::string passed = flag ? name.substr(1) : name;
  // The arguments.
  const int32_t count = ent_word(e, CL_ARG_COUNT_AT), first = ent_word(e, CL_ARG_FIRST_AT);
  const CALL_ARG* args = nullptr;
  if (count > 0 && task->entry(TT_TEXTS, first - 1) && task->entry(TT_TEXTS, first - 1 + count - 1))
    args = reinterpret_cast<const CALL_ARG*>(task->entry(TT_TEXTS, first - 1));
  std::vector<ARG_COPY> copies(args ? static_cast<std::size_t>(count) : 0);
  std::vector<FM_PROC_ARG> block(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    ARG_COPY& c = copies[i];
    const CALL_ARG& a = args[i];
    c.field = std::make_unique<FLD_DEF>();
    if (a.expr) {
      std::vector<uint8_t> buf(2048, ' ');
      int32_t length = 2048;
      void* out = buf.data();
      int32_t is_null = 0;
      char t = ctx.evaluator.eval_expr(a.expr, 18, &length, &out, 'N', &is_null, 0, nullptr);
      if (!t) t = 'A';
      fld_def_init(c.field.get(), t == 'A' || t == 'M' ? 'A' : t);
      if (out != buf.data() && out && length > 0) std::memcpy(buf.data(), out, std::min<std::size_t>(2048, length));
      if (t == 'A' || t == 'M') {
        c.field->props->PropById(PROP_TYPE_LENGTH)->SetInt(2048, c.field->props);
        c.value = buf;
      } else {
        c.value.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(sizeof(NUM_TYPE)));
      }
    } else {
      c.variable = true;
      c.level = a.level;
      c.index = a.field;
      OP_TARGET tg = op_target(ctx, a.level, a.field);
      if (!tg.field) {
        fld_def_init(c.field.get(), 'A');
      } else {
        fld_def_init(c.field.get(), 'A');
        fld_def_free(c.field.get());
        fld_def_copy(c.field.get(), tg.field->def);
        const int32_t size = storage_size(tg.field->def);
        c.value.assign(static_cast<const uint8_t*>(tg.field->value),
                       static_cast<const uint8_t*>(tg.field->value) + size);
        if (tg.field->null_flag && *tg.field->null_flag) RT::var_default_copy(tg.field, size, c.value.data());
      }
    }
    block[i].data = c.value.data();
    block[i].field = c.field.get();
  }
  const char kind = static_cast<char>(e[CL_PROC_KIND_AT]);
  const int32_t mode = kind == 'S' ? 1 : kind == 'F' ? 2 : 0;
  const int32_t result =
      fm_db_proc_call(ctx.fm, passed.c_str(), flag ? 1 : 0, mode, static_cast<int32_t>(block.size()), block.data());
  if (result > 0) {
    ctx.msgs.show(result, 1, nullptr, 0, 0, 0, 0);
  } else if (result < 0) {
    static const char text[] = "Database procedure call not available";
    ctx.msgs.show(-1, 1, text, static_cast<int32_t>(sizeof text - 1), 0, 0, 0);
  }
  for (ARG_COPY& c : copies) {
    if (result == 0 && c.variable) {
      OP_TARGET tg = op_target(ctx, c.level, c.index);
      if (tg.field) {
        const int32_t size = storage_size(tg.field->def);
        const bool was_null = tg.field->null_flag && *tg.field->null_flag;
        if (was_null || std::memcmp(tg.field->value, c.value.data(), static_cast<std::size_t>(size)) != 0)
          op_var_store(rt, c.level, c.index, c.value.data(), size, 0, 0);
        else if (tg.field->null_flag)
          *tg.field->null_flag = 0;
      }
    }
    fld_def_free(c.field.get());
  }
  return result == 0 ? 1 : 0;
}
