// The program-call functions: CallProg and ProgIdx.
//
// CallProg hands its arguments to the called program as the items of the
// calling task's by-reference call (the called task takes them from the
// third item on) and gives the program's result back through the calling
// task's return holder, which the runtime fills at the called task's close.
// The evaluation that calls is kept aside for the call: the current cell and
// code position, the handler task and record of the calling task, and its
// holder and call items, which a CallProg nested in the called program
// replaces for its own call.
#include "builtins/task/prog_funcs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/blob.h"
#include "builtins/frame.h"
#include "builtins/task/rt_link.h"
#include "expr/func_tab.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "settings/users/usr_services.h"

namespace {

enum : int {
  OP_PROGIDX = 270,
  OP_CALLPROG = 274,
};

constexpr int32_t MSG_MAIN_NOT_CALLABLE = 91;
constexpr int32_t ERROR_BOX_STYLE = 0x10;  // an error box with its OK button
constexpr std::size_t NAME_LEN = 30;
// The items before the arguments in a by-reference call.
constexpr std::size_t CALL_ITEMS_LEAD = 2;

std::string name_key(std::string s) {
  if (s.size() > NAME_LEN) s.resize(NAME_LEN);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string entry_name(const TASK_REC* r) {
  return r ? name_key(std::string(r->name(), TASK_REC::NAME_LEN)) : std::string();
}

// ---- ProgIdx ----

void body_progidx(EXP_CTX& ctx, int32_t) {
  const std::string name = builtin_arg_string(ctx, 1);
  const bool public_name = builtin_arg_logical(ctx, 2);
  ctx.ret_int(prg_num_by_name(ctx.owner, name, public_name));
}

// ---- CallProg ----

// The argument cell as an item of the call.
TASK_CALL_ITEM item_of(const EXP_CELL& c) {
  TASK_CALL_ITEM it;
  switch (exp_type_class(c.type)) {
    case 'A':
      it.type = 'A';
      if (c.data && c.length > 0) it.bytes.assign(c.text(), c.text() + c.length);
      break;
    case 'B':
      it.type = 'B';
      it.bytes.assign(1, c.logical());
      break;
    case 'N':
      it.type = 'N';
      it.bytes.assign(c.num().b, c.num().b + NUM_SIZE);
      break;
    default:
      it.type = 'O';  // objects are not passed: the parameter takes its default
      it.by_ref = true;
      break;
  }
  return it;
}

// The holder's value into the result cell by its type letter; any other
// letter (no result) gives a null of no type.
void ret_holder(EXP_CTX& ctx, char type, const std::vector<uint8_t>& value) {
  switch (type >= 'a' && type <= 'z' ? static_cast<char>(type - 'a' + 'A') : type) {
    case 'A':
    case 'M':
      ctx.ret_alpha(reinterpret_cast<const char*>(value.data()), static_cast<int32_t>(value.size()));
      return;
    case 'B':
      ctx.ret_logical(!value.empty() && value[0] != 0);
      return;
    case 'N':
    case 'D':
    case 'T': {
      EXP_CELL& c = *ctx.cur_cell;
      c.type = 'N';
      std::memset(c.num().b, 0, NUM_SIZE);
      std::memcpy(c.num().b, value.data(), std::min<std::size_t>(value.size(), NUM_SIZE));
      return;
    }
    case 'O': {
      BLOB_TYPE* b = builtin_ret_blob(ctx);
      b->length = static_cast<uint32_t>(value.size());
      blob_alloc_data(b);
      if (!value.empty()) std::memcpy(b->data, value.data(), value.size());
      return;
    }
    default: {
      EXP_CELL& c = *ctx.cur_cell;
      exp_cell_release(c);
      c.type = 0;
      c.is_null = 1;
      ++ctx.null_count;
      return;
    }
  }
}

// What the call replaces in the calling task and the evaluator, put back
// when it ends.
class CALL_KEEP {
 public:
  CALL_KEEP(EXP_CTX& ctx, RT_TASK* caller) : ctx_(ctx), caller_(caller), inst_(task_inst_of(caller)) {
    cell_ = ctx.cur_cell;
    code_pos_ = ctx.code_pos;
    in_eval_ = ctx.in_eval;
    ctx.in_eval = 1;
    if (caller_) {
      handler_task_ = caller_->handler_task;
      handler_rec_ = caller_->handler_rec;
    }
    if (inst_) {
      holder_ = std::move(inst_->holder);
      holder_type_ = inst_->holder_type;
      holder_ready_ = inst_->holder_ready;
      items_ = std::move(inst_->call_items);
      // A new holder of one byte, waiting for a result.
      inst_->holder.assign(1, 0);
      inst_->holder_type = 0;
      inst_->holder_ready = true;
      inst_->call_items.assign(CALL_ITEMS_LEAD, TASK_CALL_ITEM{});
    }
  }
  ~CALL_KEEP() {
    ctx_.cur_cell = cell_;
    ctx_.code_pos = code_pos_;
    ctx_.in_eval = in_eval_;
    if (caller_) {
      caller_->handler_task = handler_task_;
      caller_->handler_rec = handler_rec_;
    }
    if (inst_) {
      inst_->holder = std::move(holder_);
      inst_->holder_type = holder_type_;
      inst_->holder_ready = holder_ready_;
      inst_->call_items = std::move(items_);
    }
  }
  CALL_KEEP(const CALL_KEEP&) = delete;
  CALL_KEEP& operator=(const CALL_KEEP&) = delete;

  TASK_INST* inst() const { return inst_; }

 private:
  EXP_CTX& ctx_;
  RT_TASK* caller_;
  TASK_INST* inst_;
  EXP_CELL* cell_ = nullptr;
  const uint8_t* code_pos_ = nullptr;
  int32_t in_eval_ = 0;
  TASK_DEF* handler_task_ = nullptr;
  void* handler_rec_ = nullptr;
  std::vector<uint8_t> holder_;
  char holder_type_ = 0;
  bool holder_ready_ = false;
  std::vector<TASK_CALL_ITEM> items_;
};

// CallProg(program number, arguments...): the called program's result.
void body_callprog(EXP_CTX& ctx, int32_t argc) {
  GCTX* g = ctx.owner;
  if (!g) {
    ret_holder(ctx, 0, {});
    return;
  }
  COMP_REF ref{0, COMP_NONE};
  const int32_t number = builtin_arg_int(ctx, 1);
  if (number > 0) ctl_vec().prg_ref_from_num(&ref, number, &g->ctl_stack());
  if (ref.comp == COMP_NONE || ref.obj <= 0) {
    ret_holder(ctx, 0, {});
    return;
  }
  // The main program of an application is not called from an expression.
  if (ref.obj == 1) {
    const BUILTINS_SERVICES& s = builtins_services();
    if (!usr_background_mode(g->security.owner()) && s.msg_box)
      s.msg_box(ctx, MSG_MAIN_NOT_CALLABLE, ERROR_BOX_STYLE);
    else
      builtin_msg_show(ctx, MSG_MAIN_NOT_CALLABLE);
    ret_holder(ctx, 0, {});
    return;
  }
  std::vector<TASK_CALL_ITEM> items;
  for (int32_t k = 2; k <= argc; ++k) items.push_back(item_of(builtin_arg(ctx, k)));
  EXP_CELL* const result = ctx.cur_cell;
  char type = 0;
  std::vector<uint8_t> value;
  {
    CALL_KEEP keep(ctx, g->tree.cur.rt);
    if (TASK_INST* inst = keep.inst()) inst->call_items.insert(inst->call_items.end(), items.begin(), items.end());
    CALL_ARGS* args = call_args_new()->init_count(static_cast<int32_t>(items.size()));
    g->rt.task_call(ref, 1, args, 0, 0, TASK_CALL_HOLDER, 0, 0);
    if (TASK_INST* inst = keep.inst()) {
      type = inst->holder_type;
      value = std::move(inst->holder);
    }
  }
  ctx.cur_cell = result;
  ret_holder(ctx, type, value);
}

}  // namespace

int32_t prg_num_by_name(GCTX* g, const std::string& name, bool public_name) {
  const std::string key = name_key(name);
  if (!g || key.empty()) return 0;
  CTL_VEC& vec = ctl_vec();
  CTL_APP* app = vec.get_app(g->ctl_stack().top());
  if (!app) return 0;
  PRG_REPOS& own = app->sec.programs;
  for (int32_t i = 0; i < own.count(); ++i)
    if (entry_name(own.entry(i)) == key) return i + 1;
  int32_t base = own.count();
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    COMP_INFO* info = app->comp_info(p);
    const int32_t n = info ? info->kind_count(COMP_KIND_PRG) : 0;
    for (int32_t k = 0; k < n; ++k) {
      if (public_name) {
        if (name_key(info->item_name(COMP_KIND_PRG, k)) == key) return base + k + 1;
        continue;
      }
      // The program the component publishes, by its name in the
      // component's application (which must be loaded).
      const QUARN_COMP* q = app->comp_at(p);
      const int32_t slot = q ? q->app_index() : -1;
      CTL_APP* holder = slot > 0 ? vec.get_app(slot) : nullptr;
      if (!holder) break;
      const int32_t pos = holder->sec.programs.pos_of(static_cast<int32_t>(info->item_obj(COMP_KIND_PRG, k + 1)));
      if (pos >= 1 && entry_name(holder->sec.programs.entry(pos - 1)) == key) return base + k + 1;
    }
    base += n;
  }
  return 0;
}

void builtins_prog_register() {
  func_body_set(OP_PROGIDX, body_progidx);
  func_body_set(OP_CALLPROG, body_callprog);
}
