// The flow monitor's operation trace: one record per operation reached
// (event 41), and the line of a failed write or read.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hooks/flwmtr.h"
#include "repository/task/task_def.h"
#include "rt/event/trigger.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_message_call.h"
#include "props/field/fld_def.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/ops/op_trace.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"

namespace {

void append_cut(std::string& to, const std::string& part, std::size_t limit) {
  if (to.size() >= limit) return;
  to.append(part, 0, limit - to.size());
}

std::string trimmed(const char* p, std::size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The I/O file of a write or read entry: "%s (%c)" of its name and mode.
std::string io_name(GCTX& ctx, int32_t detail, char* mode_out) {
  TASK_DEF* t = ctx.tree.cur.task;
  const uint8_t* e = t ? t->entry(TT_OP_IO, detail - 1) : nullptr;
  *mode_out = ' ';
  if (!e) return {};
  const int32_t level = ent_word(e, 0), file = ent_word(e, 4);
  const int32_t at = ctx.tree.selected_level() - 1 - level;
  TASK_DEF* owner = at >= 0 ? ctx.tree.task_at(at) : nullptr;
  const uint8_t* io = owner ? owner->entry(TT_FIELD_PAIRS, file - 1) : nullptr;
  if (!io) return {};
  *mode_out = io[64] ? static_cast<char>(io[64]) : ' ';
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s (%c)", trimmed(reinterpret_cast<const char*>(io + 36), 28).c_str(), *mode_out);
  return buf;
}

}  // namespace

std::string op_trace_detail(RT& rt, const OP_DEF& op, std::string* name) {
  GCTX& ctx = *rt.context();
  TASK_DEF* t = ctx.tree.cur.task;
  std::string d;
  switch (op.kind) {
    case OP_BLOCK: {
      BLOCK_DEF b;
      if (block_def_at(t, op.detail, &b)) d = b.letter == 'I' ? "If" : b.letter == 'E' ? "Else" : b.letter == 'L' ? "Loop" : "";
      break;
    }
    case OP_CALL: {
      const uint8_t* e = t ? t->entry(TT_CALLS, op.detail - 1) : nullptr;
      if (!e) break;
      const char k = static_cast<char>(e[CL_KIND_AT]);
      if (k == 'T') {
        d = "Task : ";
        const int32_t n = ent_word(e, 0);
        if (n >= 1 && n <= static_cast<int32_t>(t->subtasks.size())) {
          const TASK_REC& r = t->subtasks[static_cast<std::size_t>(n - 1)];
          append_cut(d, trimmed(reinterpret_cast<const char*>(r.image + TASK_REC::NAME_AT), 30), OP_TRACE_DETAIL_MAX);
        }
      } else if (k == 'P') {
        d = "Program : ";
      } else if (k == 'C') {
        d = "COM : ";
        const char letter = static_cast<char>(e[CL_COM_LETTER_AT]);
        d += letter == 'M' ? "Method, Name: " : letter == 'G' ? "Get Prop, Name: " : letter == 'S' ? "Set Prop, Name: " : "";
        append_cut(d, t->pool_text(ent_word(e, CL_COM_MEMBER_POS_AT), ent_word(e, CL_COM_MEMBER_LEN_AT)),
                   OP_TRACE_DETAIL_MAX);
      } else if (k == 'B') {
        d = "Public : ";
      } else if (k == 'E') {
        d = "Expression : ";
      } else if (k == 'U') {
        d = "UDP : ";
      } else if (k == 'R') {
        d = "Remote : ";
      } else if (k == 'W') {
        d = "Web Service : ";
      }
      break;
    }
    case OP_UPDATE: {
      const uint8_t* u = t ? t->entry(TT_OP_UPDATES, op.detail - 1) : nullptr;
      if (!u || !name) break;
      const OP_TARGET tg = op_target(ctx, ent_word(u, 0), ent_word(u, 4));
      if (tg.field && tg.field->def) *name = trimmed(tg.field->def->name, sizeof tg.field->def->name);
      break;
    }
    case OP_WRITE:
    case OP_READ: {
      char mode;
      if (name) *name = io_name(ctx, op.detail, &mode);
      break;
    }
    case OP_RAISE: {
      d = ": ";
      const int32_t i = op.detail - 1;
      if (t && i >= 0 && i < static_cast<int32_t>(t->entry_args.size())) {
        TriggerClass trig;
        const TASK_ARG& a = t->entry_args[static_cast<std::size_t>(i)];
        const uint8_t* p = a.bytes.data();
        if (!a.bytes.empty() && trig.unpack(p, p + a.bytes.size()) == TRIG_UNPACK_OK) {
          char text[32] = {};
          trig.to_text(&ctx, text, 31, t);
          append_cut(d, text, OP_TRACE_DETAIL_MAX);
        }
      }
      break;
    }
    default: break;
  }
  return d;
}

void op_trace(RT& rt, int32_t index, const OP_DEF& op, int32_t cond) {
  (void)index;
  if (!flwmtr_active()) return;
  GCTX& ctx = *rt.context();
  RT_TASK* r = ctx.tree.cur.rt;
  std::string name;
  const std::string detail = op_trace_detail(rt, op, &name);
  if (name.size() > OP_TRACE_NAME_MAX) name.resize(OP_TRACE_NAME_MAX);
  OP_TRACE rec;
  rec.kind = op.kind;
  rec.flow = r ? op_state(*r).flow : 0;
  rec.id = op.id;
  rec.name = name.c_str();
  rec.executed = cond ? 1 : 0;
  rec.detail = detail.c_str();
  flwmtr_event(nullptr, flwmtr_word(41, 1), &rec);
}

void op_trace_failure(RT& rt, const OP_DEF& op) {
  if (!flwmtr_active()) return;
  char mode = ' ';
  std::string file = io_name(*rt.context(), op.detail, &mode);
  const std::size_t cut = file.rfind(" (");
  if (cut != std::string::npos) file.resize(cut);
  flwmtr_error(nullptr, "%s (%c) - %s operation failed", file.c_str(), mode, op.kind == OP_WRITE ? "Write" : "Read");
}
