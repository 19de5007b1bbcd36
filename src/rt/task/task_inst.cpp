// Field records, record buffers, parameters and their return, modes.
#include "rt/task/task_inst.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "repository/task_mode_letters.h"
#include "rt/task/call_args.h"
#include "rt/task/obj_registry.h"
#include "rt/task/task_forms.h"
#include "rt/task/task_tree.h"
#include "settings/env_keys.h"
#include "settings/lognames.h"

namespace {

TASK_INST_SERVICES g_inst;
TASK_AUTO_SERVICES g_auto;
TASK_INST_TRACE_SERVICES g_inst_trace;

std::mutex g_states_lock;
std::map<GCTX*, std::unique_ptr<TASK_INST_STATE>> g_states;
// Moves with every release of a context's state: the thread's last look-up
// (t_last) stands while it has not moved.
std::atomic<uint64_t> g_states_released{0};
struct STATE_SEEN {
  GCTX* ctx = nullptr;
  uint64_t released = 0;
  TASK_INST_STATE* state = nullptr;
};
thread_local STATE_SEEN t_last;
TASK_WIN_SERVICES g_win;

bool is_num_attr(char a) { return a == 'N' || a == 'D' || a == 'T'; }
bool is_object_attr(char a) { return a == 'O' || a == 'V' || a == 'U' || a == 'I'; }

int32_t field_size(const FLD_DEF* def) { return def ? std::max<int32_t>(fld_def_value_size(def), 0) : 0; }

// The alignment of a field's value in the record buffers: an object value
// is a BLOB descriptor (it holds a pointer), a number a NUM_TYPE.
constexpr int32_t kRecordAlign = static_cast<int32_t>(alignof(BLOB_TYPE));
int32_t field_align(const FLD_DEF* def) {
  if (!def) return 1;
  if (is_object_attr(def->attribute)) return kRecordAlign;
  if (is_num_attr(def->attribute)) return static_cast<int32_t>(alignof(NUM_TYPE));
  return 1;
}
int32_t align_up(int32_t at, int32_t align) { return (at + align - 1) / align * align; }

// The empty value of a field: blanks, a zero logical, the number 0.
void empty_value(FIELD_RT& f, int32_t size) {
  if (!f.value || size <= 0) return;
  auto* p = static_cast<uint8_t*>(f.value);
  std::memset(p, 0, static_cast<size_t>(size));
  const char a = f.def ? f.def->attribute : 0;
  if (a == 'A') {
    std::memset(p, ' ', static_cast<size_t>(size));
  } else if (is_num_attr(a) && size >= static_cast<int32_t>(sizeof(NUM_TYPE))) {
    NUM_TYPE n;
    num_from_int(n, 0);
    std::memcpy(p, n.b, sizeof n.b);
  }
}

}  // namespace

TASK_INST_SERVICES task_inst_services_set(const TASK_INST_SERVICES& s) { return std::exchange(g_inst, s); }
const TASK_INST_SERVICES& task_inst_services() { return g_inst; }
TASK_AUTO_SERVICES task_auto_services_set(const TASK_AUTO_SERVICES& s) { return std::exchange(g_auto, s); }
const TASK_AUTO_SERVICES& task_auto_services() { return g_auto; }
TASK_INST_TRACE_SERVICES task_inst_trace_services_set(const TASK_INST_TRACE_SERVICES& s) {
  return std::exchange(g_inst_trace, s);
}
const TASK_INST_TRACE_SERVICES& task_inst_trace_services() { return g_inst_trace; }
TASK_WIN_SERVICES task_win_services_set(const TASK_WIN_SERVICES& s) { return std::exchange(g_win, s); }
const TASK_WIN_SERVICES& task_win_services() { return g_win; }

TASK_INST_STATE& task_inst_state(GCTX* ctx) {
  thread_local TASK_INST_STATE own;
  if (!ctx) return own;
  const uint64_t released = g_states_released.load(std::memory_order_acquire);
  if (t_last.ctx == ctx && t_last.released == released && t_last.state) return *t_last.state;
  std::lock_guard<std::mutex> g(g_states_lock);
  std::unique_ptr<TASK_INST_STATE>& s = g_states[ctx];
  if (!s) s = std::make_unique<TASK_INST_STATE>();
  t_last = STATE_SEEN{ctx, released, s.get()};
  return *s;
}

void task_inst_state_release(GCTX* ctx) {
  std::lock_guard<std::mutex> g(g_states_lock);
  g_states.erase(ctx);
  g_states_released.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The kept view's token still names def's decoded block.
bool spec_token_holds(const TASK_INST_STATE::SPEC_KEPT& k, const TASK_DEF& def) {
  return k.def == &def && def.decoded && !k.token.expired() && !k.token.owner_before(def.decoded) &&
         !def.decoded.owner_before(k.token);
}

}  // namespace

void task_spec_keep(GCTX* ctx, const TASK_DEF& def, std::unique_ptr<TASK_SPEC> spec) {
  if (!spec || !def.decoded) return;
  std::vector<TASK_INST_STATE::SPEC_KEPT>& kept = task_inst_state(ctx).specs_kept;
  auto same = std::find_if(kept.begin(), kept.end(), [&](const TASK_INST_STATE::SPEC_KEPT& k) { return k.def == &def; });
  if (same != kept.end()) kept.erase(same);
  if (kept.size() >= TASK_SPECS_KEPT) kept.pop_back();
  kept.insert(kept.begin(), TASK_INST_STATE::SPEC_KEPT{&def, def.decoded, std::move(spec)});
}

void rec_layout_room_keep(GCTX* ctx, REC_LAYOUT&& layout) { task_inst_state(ctx).layout_room = std::move(layout); }

void rec_layout_room_take(GCTX* ctx, REC_LAYOUT& layout) {
  REC_LAYOUT& room = task_inst_state(ctx).layout_room;
  if (room.current.capacity() > 0) layout = std::move(room);
  room = REC_LAYOUT{};
}

std::unique_ptr<TASK_SPEC> task_spec_take(GCTX* ctx, const TASK_DEF& def) {
  std::vector<TASK_INST_STATE::SPEC_KEPT>& kept = task_inst_state(ctx).specs_kept;
  for (auto k = kept.begin(); k != kept.end(); ++k) {
    if (k->def != &def) continue;
    std::unique_ptr<TASK_SPEC> spec = spec_token_holds(*k, def) ? std::move(k->spec) : nullptr;
    kept.erase(k);
    return spec;
  }
  return nullptr;
}

bool task_inst_tracing() { return g_inst_trace.taking(); }

void task_inst_trace(GCTX* ctx, const char* line) {
  g_inst_trace.trace(ctx, line);
}

std::string task_file_name_translate(const std::string& name) {
  char buf[LOGNAMES_PATH_SIZE + 2] = {};
  const size_t n = std::min<size_t>(name.size(), LOGNAMES_PATH_SIZE);
  std::memcpy(buf, name.data(), n);
  const int32_t len = lognames_translate(buf, LOGNAMES_PATH_SIZE, static_cast<int32_t>(n), 0, nullptr, 0);
  return std::string(buf, static_cast<size_t>(std::clamp<int32_t>(len, 0, LOGNAMES_PATH_SIZE)));
}

TASK_INST* task_inst_of(const RT_TASK* rt) { return rt ? rt->inst : nullptr; }

FIELD_RT* task_field_rec(RT_TASK* rt, int32_t n) {
  if (!rt || !rt->fields || n < 1 || n > rt->field_count) return nullptr;
  return &rt->fields[n];
}

void task_field_changed(RT_TASK* rt, int32_t n) {
  TASK_INST* inst = task_inst_of(rt);
  if (!inst || n < 1 || n > static_cast<int32_t>(inst->changed.size())) return;
  inst->changed[static_cast<size_t>(n - 1)] |= 1;
}

// ---- record buffers --------------------------------------------------------

void rec_buffers_layout(TASK_INST& inst) {
  const TASK_SPEC& spec = *inst.spec;
  REC_LAYOUT& L = inst.layout;
  // A new layout, in the lists' room a closed instance left
  // (rec_layout_room_keep).
  L.length = 0;
  L.columns = 0;
  L.slices.clear();
  L.blob_offsets.clear();
  const size_t n = spec.fields.size();
  L.field_offset.assign(n, 0);
  L.field_length.assign(n, 0);
  L.field_column.assign(n, 0);
  // Each view's record laid after the last, in buffer order: the main
  // view, the joined links, the variables, the other links.
  auto lay = [&](int32_t view) {
    // Every record starts on the buffers' alignment and every value on its
    // own; the gaps stay zero. (The buffers are memory only: what a view
    // reads and writes goes through its own record.)
    const int32_t start = align_up(L.length, kRecordAlign);
    REC_SLICE s;
    s.view = view;
    s.offset = start;
    s.first_col = L.columns;
    int32_t at = start;
    for (size_t f = 0; f < n; ++f) {
      const TASK_SPEC_FIELD& fd = spec.fields[f];
      const int32_t v = fd.kind == 'R' ? fd.link : -1;
      if (v != view) continue;
      const int32_t size = field_size(fd.def);
      at = align_up(at, field_align(fd.def));
      L.field_offset[f] = at;
      L.field_length[f] = size;
      L.field_column[f] = L.columns;
      if (fd.def && is_object_attr(fd.def->attribute)) L.blob_offsets.push_back(at);
      at += size;
      L.columns += 1;
      s.columns += 1;
    }
    if (view == 0 && spec.main_ref.obj == 0 && s.columns == 0) return;
    s.length = at - start;
    L.length = at;
    L.slices.push_back(s);
  };
  const size_t links = spec.links.size();
  auto joined = [&](size_t i) { return spec.links[i].join == 'J' || spec.links[i].join == 'O'; };
  lay(0);
  for (size_t i = 0; i < links; ++i)
    if (joined(i)) lay(static_cast<int32_t>(i + 1));
  lay(-1);
  for (size_t i = 0; i < links; ++i)
    if (!joined(i)) lay(static_cast<int32_t>(i + 1));
  // The whole length a multiple of the alignment: a snapshot lays the
  // buffers of several levels end to end.
  L.length = align_up(L.length, kRecordAlign);
  L.current.assign(static_cast<size_t>(L.length), 0);
  L.saved.assign(static_cast<size_t>(L.length), 0);
  L.current_null.assign(static_cast<size_t>(L.columns), 0);
  L.saved_null.assign(static_cast<size_t>(L.columns), 0);
}

void field_recs_alloc(TASK_INST& inst, RT_TASK& rt) {
  const TASK_SPEC& spec = *inst.spec;
  const size_t n = spec.fields.size();
  const bool sql = (spec.flags & 0x80000) != 0 && !inst.recs.empty();
  if (!sql) {
    inst.recs.assign(n + 1, FIELD_RT{});
    for (size_t f = 0; f < n; ++f) {
      FIELD_RT& r = inst.recs[f + 1];
      r.def = spec.fields[f].def;
      r.value = inst.layout.current.data() + inst.layout.field_offset[f];
      r.null_flag = inst.layout.current_null.data() + inst.layout.field_column[f];
      r.flags = 0;
      r.display_item = spec.fields[f].display_item;
      empty_value(r, inst.layout.field_length[f]);
    }
  }
  inst.recs[0].lead = static_cast<uintptr_t>(n);
  inst.changed.assign(n, 0);
  rt_task_fields_set(rt, inst.recs.data(), static_cast<int32_t>(n));
}

void fields_init(GCTX* ctx, TASK_INST& inst, RT_TASK& rt) {
  const TASK_SPEC& spec = *inst.spec;
  const size_t n = spec.fields.size();
  inst.recs.assign(n + 1, FIELD_RT{});
  inst.private_values.assign(n, {});
  inst.private_nulls.assign(n, 0);
  for (size_t f = 0; f < n; ++f) {
    FIELD_RT& r = inst.recs[f + 1];
    const int32_t size = field_size(spec.fields[f].def);
    inst.private_values[f].assign(static_cast<size_t>(std::max(size, 1)), 0);
    r.def = spec.fields[f].def;
    r.value = inst.private_values[f].data();
    r.null_flag = &inst.private_nulls[f];
    r.flags = 0;
    r.display_item = spec.fields[f].display_item;
    if (spec.fields[f].init_expr)
      g_inst.var_value_get(ctx, &rt, static_cast<int32_t>(f + 1), &r);
    else
      empty_value(r, size);
  }
  inst.recs[0].lead = static_cast<uintptr_t>(n);
  inst.changed.assign(n, 0);
  rt_task_fields_set(rt, inst.recs.data(), static_cast<int32_t>(n));
}

// ---- parameters ------------------------------------------------------------

namespace {

// The parameters of a task in order: field indexes (0-based), at most
// `args` of them. Without declared parameters they are the virtual fields
// by their position, the walk ending at the first beyond the arguments.
std::vector<int32_t> param_fields(const TASK_SPEC& spec, int32_t args) {
  std::vector<int32_t> out;
  if (spec.param_count < 1) {
    out.assign(static_cast<size_t>(std::max(args, 0)), -1);
    for (size_t f = 0; f < spec.fields.size(); ++f) {
      const TASK_SPEC_FIELD& fd = spec.fields[f];
      if (fd.kind == 'R') continue;
      if (fd.column > args) break;
      if (fd.column >= 1) out[static_cast<size_t>(fd.column - 1)] = static_cast<int32_t>(f);
    }
    while (!out.empty() && out.back() < 0) out.pop_back();
    return out;
  }
  for (size_t f = 0; f < spec.fields.size() && static_cast<int32_t>(out.size()) < args; ++f)
    if (spec.fields[f].kind != 'R' && spec.fields[f].param) out.push_back(static_cast<int32_t>(f));
  return out;
}

// Bytes into a field: copied up to its size, the rest blanks.
void store_padded(FIELD_RT& to, int32_t to_size, const void* from, int32_t from_size) {
  if (!to.value || to_size <= 0) return;
  const int32_t n = std::min(to_size, std::max(from_size, 0));
  if (n > 0) std::memmove(to.value, from, static_cast<size_t>(n));
  if (n < to_size) std::memset(static_cast<uint8_t*>(to.value) + n, ' ', static_cast<size_t>(to_size - n));
}

void own_default(GCTX* ctx, RT_TASK& rt, int32_t n, FIELD_RT& f) {
  g_inst.var_value_get(ctx, &rt, n, &f);
}

// One value item of a by-reference call into a parameter.
void item_into(GCTX* ctx, RT_TASK& rt, int32_t n, FIELD_RT& f, const TASK_CALL_ITEM& it) {
  const char a = f.def ? f.def->attribute : 0;
  const int32_t size = field_size(f.def);
  *f.null_flag = 0;
  const bool takes = (a == it.type) || (is_num_attr(a) && it.type == 'N') ||
                     (a == 'O' && it.type == 'A') || (a == 0 && it.type == 'O');
  if (it.by_ref || !takes) {
    own_default(ctx, rt, n, f);
    return;
  }
  switch (it.type) {
    case 'A':
      store_padded(f, size, it.bytes.data(), static_cast<int32_t>(it.bytes.size()));
      break;
    case 'B':
      if (size > 0) *static_cast<uint8_t*>(f.value) = it.bytes.empty() ? 0 : it.bytes[0];
      break;
    case 'N': {
      NUM_TYPE num;
      if (!num_read(num, it.bytes.data(), it.bytes.size())) num_from_int(num, 0);
      NUM_CTX nc(ctx);
      nc.round(num, f.def ? f.def->dec : 0);
      if (size >= static_cast<int32_t>(sizeof num.b)) std::memcpy(f.value, num.b, sizeof num.b);
      break;
    }
    default:
      *f.null_flag = 1;  // an object of another type
      break;
  }
}

}  // namespace

void params_from_args(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t caller_level) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || !rt.call_args) return;
  const TASK_SPEC& spec = *inst->spec;
  const bool holder = rt.return_holder_flag != 0;
  RT_TASK* caller = caller_level >= 1 ? tree.rt_task_at(caller_level - 1) : nullptr;
  TASK_INST* cinst = task_inst_of(caller);
  const int32_t args = holder && cinst ? std::max<int32_t>(static_cast<int32_t>(cinst->call_items.size()) - 2, 0)
                                       : rt.call_args->count_get();
  const std::vector<int32_t> params = param_fields(spec, args);
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] < 0) continue;
    const int32_t n = params[i] + 1;
    FIELD_RT& f = inst->recs[static_cast<size_t>(n)];
    const int32_t size = field_size(f.def);
    if (holder) {
      if (cinst) item_into(ctx, rt, n, f, cinst->call_items[i + 2]);
      f.flags = 0;
      continue;
    }
    const int32_t expr = rt.call_args->arg_expr(static_cast<int32_t>(i));
    if (expr != 0) {
      char type = 0;
      std::vector<uint8_t> value;
      const char want = f.def ? f.def->attribute : 'A';
      // The expression is the caller's: evaluated with the caller's level
      // current, against its expression table and its fields.
      const int32_t was = tree.selected_level();
      const bool moved = caller_level >= 1 && caller_level != was;
      if (moved) task_tree_select_level(tree, caller_level);
      const bool evaluated = g_inst.eval_result(ctx, expr, want, &type, &value);
      if (moved) task_tree_select_level(tree, was);
      if (evaluated) {
        *f.null_flag = 0;
        if (type == 'N' && is_num_attr(want) && value.size() >= sizeof(NUM_TYPE)) {
          NUM_TYPE num;
          num_read(num, value.data(), value.size());
          NUM_CTX(ctx).round(num, f.def ? f.def->dec : 0);
          std::memcpy(f.value, num.b, sizeof num.b);
        } else {
          store_padded(f, size, value.data(), static_cast<int32_t>(value.size()));
        }
      } else {
        own_default(ctx, rt, n, f);
      }
      f.flags = 0;
      continue;
    }
    const int32_t up = rt.call_args->arg_level(static_cast<int32_t>(i));
    const int32_t src_level = caller_level - up;
    RT_TASK* src_rt = src_level >= 1 ? tree.rt_task_at(src_level - 1) : nullptr;
    FIELD_RT* src = task_field_rec(src_rt, rt.call_args->arg_field(static_cast<int32_t>(i)));
    if (!src || !src->null_flag || *src->null_flag) {
      own_default(ctx, rt, n, f);
    } else if (src->def && is_object_attr(src->def->attribute)) {
      if (!(f.def && is_object_attr(f.def->attribute))) {
        // an object into a field that holds none: nothing is copied
      } else if (f.def->attribute != src->def->attribute) {
        *f.null_flag = 1;
      } else {
        store_padded(f, size, src->value, field_size(src->def));
        *f.null_flag = 0;
      }
    } else {
      *f.null_flag = 0;
      store_padded(f, size, src->value, field_size(src->def));
    }
    f.flags = 0;
  }
  inst->param_result = 0;
}

void params_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, bool no_args) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || no_args || rt.return_holder_flag || !rt.call_args || level < 1) return;
  const TASK_SPEC& spec = *inst->spec;
  const int32_t args = rt.call_args->count_get();
  const std::vector<int32_t> params = param_fields(spec, args);
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] < 0) continue;
    const int32_t ai = static_cast<int32_t>(i);
    if (rt.call_args->arg_value_only(ai) || rt.call_args->arg_expr(ai) != 0) continue;
    const int32_t n = params[i] + 1;
    FIELD_RT& f = inst->recs[static_cast<size_t>(n)];
    // Changed: the field's state bit 0 (set by every store) or the
    // instance's changed flag; a browser task compares with the values as
    // read instead.
    bool changed = (f.flags & 1) || (inst->changed[static_cast<size_t>(n - 1)] & 1);
    if (spec.kind == 'R') {
      const int32_t off = inst->layout.field_offset[static_cast<size_t>(n - 1)];
      const int32_t len = inst->layout.field_length[static_cast<size_t>(n - 1)];
      const bool differs = static_cast<size_t>(off + len) > inst->layout.saved.size() ||
                           std::memcmp(f.value, inst->layout.saved.data() + off, static_cast<size_t>(len)) != 0;
      inst->changed[static_cast<size_t>(n - 1)] = differs ? 1 : 0;
      changed = differs;
    }
    if (!changed) continue;
    const int32_t dst_level = level - rt.call_args->arg_level(ai);
    RT_TASK* dst_rt = dst_level >= 1 ? tree.rt_task_at(dst_level - 1) : nullptr;
    const int32_t dst_n = rt.call_args->arg_field(ai);
    FIELD_RT* dst = task_field_rec(dst_rt, dst_n);
    if (!dst) continue;
    store_padded(*dst, field_size(dst->def), f.value, field_size(f.def));
    *dst->null_flag = (f.null_flag && *f.null_flag) ? 1 : 0;
    // Marked changed in the task that owns it (state bit 1 passed on), its
    // record to be marked changed by the call that returns.
    dst->flags = static_cast<uint8_t>(dst->flags | 1 | (f.flags & 2));
    task_field_changed(dst_rt, dst_n);
    dst_rt->params_written = 1;
    char line[96];
    std::snprintf(line, sizeof line, "param %d -> level %d field %d", static_cast<int>(i + 1),
                  static_cast<int>(dst_level), static_cast<int>(dst_n));
    task_inst_trace(ctx, line);
  }
}

void result_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, int32_t call_mode, int32_t result_ref) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || !inst->spec->result_expr || level < 1) return;
  RT_TASK* target = tree.rt_task_at(level - 1);
  TASK_INST* tinst = task_inst_of(target);
  if (!tinst) return;
  if (call_mode == TASK_CALL_HOLDER) {
    char type = 0;
    std::vector<uint8_t> value;
    if (!tinst->holder_ready || !g_inst.eval_result(ctx, inst->spec->result_expr, '*', &type, &value))
      return;
    tinst->holder_type = type;
    tinst->holder = std::move(value);
    return;
  }
  if (result_ref < 1 || result_ref > static_cast<int32_t>(tinst->spec->call_results.size())) return;
  const int32_t word = tinst->spec->call_results[static_cast<size_t>(result_ref - 1)];
  if (word == 0) return;
  const int32_t dst_level = level - (word >> 16);
  RT_TASK* dst_rt = dst_level >= 1 ? tree.rt_task_at(dst_level - 1) : nullptr;
  const int32_t dst_n = word & 0xFFFF;
  FIELD_RT* dst = task_field_rec(dst_rt, dst_n);
  if (!dst) return;
  char want = dst->def ? dst->def->attribute : 'A';
  if (want == 'D' || want == 'T') want = 'N';
  if (want == 'M') want = 'A';
  if (want == 'V') want = 'O';
  char type = 0;
  std::vector<uint8_t> value;
  const bool ok = g_inst.eval_result(ctx, inst->spec->result_expr, want, &type, &value);
  if (!ok || type != want) {
    own_default(ctx, *dst_rt, dst_n, *dst);
  } else {
    store_padded(*dst, field_size(dst->def), value.data(), static_cast<int32_t>(value.size()));
    *dst->null_flag = 0;
  }
  task_field_changed(dst_rt, dst_n);
  char line[96];
  std::snprintf(line, sizeof line, "result -> level %d field %d%s", static_cast<int>(dst_level),
                static_cast<int>(dst_n), ok && type == want ? "" : " (default)");
  task_inst_trace(ctx, line);
}

// ---- modes -----------------------------------------------------------------

namespace {
constexpr const char* MODE_CODES = "MCDEPLRKSON ";
}

char mode_from_expr(GCTX* ctx, TASK_TREE& tree, int32_t expr, char default_letter) {
  if (expr == 0) return default_letter;
  std::string text;
  char buf[20] = {};
  if (g_inst.eval_text(ctx, expr, &text))
    std::memcpy(buf, text.data(), std::min<size_t>(text.size(), sizeof buf));
  char letter = 0;
  // With a constant file its mode choice list (text 84) maps the first
  // hot key in the text to its mode code.
  if (const_file_loaded())
    for (char c : buf) {
      const char code = static_cast<char>(task_mode_code(c));
      if (code && std::strchr(MODE_CODES, code)) {
        letter = code;
        break;
      }
    }
  if (!letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[0])));
    if (letter == 'F')
      letter = 'O';
    else if (letter == 'O')
      letter = 'N';
    else if (letter == 'Q')
      letter = 'E';
  }
  if (letter != 'P') return letter;
  const int32_t at = tree.selected_level();
  if (at < 2) return 'E';
  int32_t parent = at - 1;
  RT_TASK* prt = tree.rt_task_at(parent - 1);
  if (prt && prt->cross_app == 1 && parent >= 2) {
    parent -= 1;
    prt = tree.rt_task_at(parent - 1);
  }
  return prt ? prt->mode : 'E';
}

namespace {

bool yes_no(GCTX* ctx, TASK_YESNO v) {
  if (v < 0) return g_inst.eval_yes_no(ctx, -v);
  return v == 'Y';
}

}  // namespace

bool mode_allowed(GCTX* ctx, TASK_TREE& tree, char letter) {
  const int32_t at = tree.selected_level();
  RT_TASK* rt = at >= 1 ? tree.rt_task_at(at - 1) : nullptr;
  TASK_INST* inst = task_inst_of(rt);
  if (!inst) return false;
  const TASK_SPEC& s = *inst->spec;
  const bool has_main = rt->main_dsrc_ref.obj != 0 || s.main_ref.obj != 0;
  switch (letter) {
    case 'C': return rt->allow_create != 0;
    case 'M': return rt->allow_modify != 0;
    case 'D': return s.kind != 'O' && s.kind != 'R' && yes_no(ctx, s.perms.del);
    case 'E': return yes_no(ctx, s.perms.query);
    case 'G': return yes_no(ctx, s.perms.g);
    case 'L': return has_main && yes_no(ctx, s.perms.locate);
    case 'R': return has_main && yes_no(ctx, s.perms.range);
    case 'S': return has_main && yes_no(ctx, s.perms.sort);
    case 'K':
      return has_main && ((s.flags & 0x80000) || s.sources.empty() || s.sources[0].letters[2] != 'R') &&
             yes_no(ctx, s.perms.key);
    case 'O': return !s.io_files.empty() && yes_no(ctx, s.perms.io);
    default: return false;
  }
}

void mode_msg_show(GCTX* ctx, char letter) {
  TASK_INST_STATE& st = task_inst_state(ctx);
  st.mode_msg_flag = 1;
  int32_t msg = -1;
  const char* p = letter ? std::strchr("MCELRKS", letter) : nullptr;
  if (p) {
    msg = 129 + static_cast<int32_t>(p - "MCELRKS");
  } else if (letter == 'D') {
    msg = 140;
  } else {
    st.mode_msg_flag = 0;
    if (env_globals().background_mode) return;
    msg = 128;
  }
  if (g_win.status_msg) g_win.status_msg(ctx, msg);
}

char trans_mode_resolve(TASK_TREE& tree, const TASK_SPEC& spec) {
  if (spec.trans_mode != 'W') return spec.trans_mode;
  // The nearest task above (the first of the tree not examined) whose own
  // letter is neither 'W' nor 'O'.
  for (int32_t lv = tree.depth() - 1; lv >= 2; --lv) {
    TASK_INST* up = task_inst_of(tree.rt_task_at(lv - 1));
    if (up && up->spec->trans_mode != 'W' && up->spec->trans_mode != 'O') return up->spec->trans_mode;
  }
  return spec.kind == 'B' ? 'P' : 'D';
}

// ---- table rows and limits -------------------------------------------------

int32_t table_rows_resize(GCTX* ctx, RT_TASK& rt, int32_t new_rows, int32_t old_rows) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || new_rows < 0) return old_rows;
  // A form whose controls ctrls_build made resizes its row control table.
  if (row_ctrls_resize(ctx, rt, new_rows, old_rows)) return new_rows;
  const TASK_SPEC& spec = *inst->spec;
  if (inst->form < 1 || inst->form > static_cast<int32_t>(spec.forms.size())) return old_rows;
  const TASK_SPEC_FORM& form = spec.forms[static_cast<size_t>(inst->form - 1)];
  if (new_rows > old_rows && g_win.row_ctrl_create) {
    for (int32_t row = old_rows + 1; row <= new_rows; ++row) {
      // Items are numbered over those that are not table columns, as the
      // controls of the first rows were.
      int32_t number = 0;
      for (size_t i = 0; i < form.item_in_table.size(); ++i) {
        if (!form.item_in_table[i]) {
          ++number;
          continue;
        }
        g_win.row_ctrl_create(ctx, &rt, row, static_cast<int32_t>(i + 1), number + 1);
      }
    }
  } else if (new_rows < old_rows && g_win.row_ctrls_remove) {
    for (int32_t row = old_rows; row > new_rows; --row) g_win.row_ctrls_remove(ctx, &rt, row);
  }
  rt.rows_on_screen = new_rows;
  return new_rows;
}

bool wildcard_fill(uint8_t* block, int32_t size, uint8_t fill) {
  bool seen = false;
  for (int32_t i = 0; block && i < size; ++i) {
    if (block[i] == '*') {
      std::memset(block + i, fill, static_cast<size_t>(size - i));
      return true;
    }
    if (block[i] == '?') {
      block[i] = fill;
      seen = true;
    }
  }
  return seen;
}

// ---- refresh map -------------------------------------------------------------

void refresh_pair_add(REFRESH_MAP& map, int32_t field, int32_t item, int32_t reason) {
  if (field < 1 || field > static_cast<int32_t>(map.start.size())) return;
  const size_t f = static_cast<size_t>(field - 1);
  const size_t at = static_cast<size_t>(map.start[f] - 1 + map.length[f]);
  map.pairs.insert(map.pairs.begin() + static_cast<std::ptrdiff_t>(std::min(at, map.pairs.size())), {item, reason});
  map.length[f] += 2;
  for (size_t g = f + 1; g < map.start.size(); ++g) map.start[g] += 2;
}

void refresh_map_build(REFRESH_MAP& map, int32_t fields, const std::vector<std::vector<int32_t>>& expr_fields,
                       const std::vector<REFRESH_USE>& uses) {
  map.pairs.clear();
  map.start.assign(static_cast<size_t>(std::max(fields, 0)), 1);
  map.length.assign(static_cast<size_t>(std::max(fields, 0)), 0);
  for (const REFRESH_USE& u : uses) {
    if (u.expr < 1 || u.expr > static_cast<int32_t>(expr_fields.size())) continue;
    for (int32_t f : expr_fields[static_cast<size_t>(u.expr - 1)]) refresh_pair_add(map, f, u.item, u.reason);
  }
}

// ---- object collection -------------------------------------------------------

void obj_collect(GCTX* ctx, TASK_TREE& tree, const RT_TASK* closing) {
  if (obj_count(ctx, 1) + obj_count(ctx, 2) + obj_count(ctx, 3) == 0) return;
  std::vector<const void*> kept[4];
  std::vector<const RT_TASK*> tasks;
  for (int32_t lv = 1; lv <= tree.depth(); ++lv) {
    const RT_TASK* rt = tree.rt_task_at(lv - 1);
    if (rt && rt != closing && rt->fields) tasks.push_back(rt);
  }
  std::vector<OBJ_HELD> held;
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
    for (int32_t n = 1; n <= (*it)->field_count; ++n) {
      const FIELD_RT& f = (*it)->fields[n];
      if (!f.def || f.def->attribute != 'O') continue;
      held.clear();
      g_auto.objects_held(ctx, f, &held);
      for (const OBJ_HELD& h : held)
        if (h.kind >= 1 && h.kind <= 3) kept[h.kind].push_back(h.object);
    }
  for (int32_t kind : {3, 2, 1}) obj_sweep(ctx, kind, kept[kind]);
}
