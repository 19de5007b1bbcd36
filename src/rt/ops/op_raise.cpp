// The raise-event operation: at once in the own context (the handlers run
// before the operation ends and write changed parameters back), or queued
// with its computed values into the own context's queue or into the queue of
// another context of the same user, waiting a bounded time on a full queue.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/trigger.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"
#include "rt/ops/marked_rows.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "settings/env_keys.h"

namespace {

// Gives an expression's text with trailing blanks cut. The evaluator may leave p on its own
// storage instead of room, so the text is copied from p and not from room. A result that is not
// alpha, or is all blanks, comes back empty, which the callers take as no name given.
std::string alpha_of(GCTX& ctx, int32_t expr) {
  char room[256];
  char* p = room;
  int32_t n = static_cast<int32_t>(sizeof room) - 1;
  std::string s;
  if (ctx.evaluator.eval_alpha_ptr(expr, &n, &p) == 'A' && p && n > 0) s.assign(p, static_cast<std::size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Upper bound of the bytes an evaluated value keeps in the pack, by its attribute letter. The
// default equals the 2048-byte buffer of pack_build, so a size cut to it stays inside that buffer.
int32_t value_size(char a) {
  switch (a) {
    case 'B': return 1;
    case 'D':
    case 'N':
    case 'T': return 20;
    case 'O': return 24;
    default: return 2048;
  }
}

// The event argument pack of the entry's arguments (null without any).
EVENT_VALUES* pack_build(GCTX& ctx, const CALL_ARG* args, int32_t count) {
  if (count <= 0 || !args) return nullptr;
  // The pack is parallel arrays over one run of bytes: value i starts at the sum of the sizes
  // before it. For "AB" followed by a logical the sizes are 2 and 1, and the logical lies at
  // offset 2. Every argument takes its place, even one that yields nothing (type 'A', size 0), so
  // that later arguments keep their positions.
  std::vector<char> types(static_cast<std::size_t>(count), 'A');
  std::vector<int32_t> sizes(static_cast<std::size_t>(count), 0);
  std::vector<uint8_t> nulls(static_cast<std::size_t>(count), 0);
  std::vector<uint8_t> data;
  for (int32_t i = 0; i < count; ++i) {
    const CALL_ARG& a = args[i];
    std::vector<uint8_t> v;
    if (a.expr) {
      v.assign(2048, 0);
      int32_t length = 2048;
      void* buffer = v.data();
      int32_t is_null = 0;
      const char t = ctx.evaluator.eval_expr(a.expr, 0, &length, &buffer, 'N', &is_null, 0, nullptr);
      types[static_cast<std::size_t>(i)] = t ? t : 'A';
      // The evaluator may point buffer at its own storage; the value is then brought into v, which
      // the steps below cut to size.
      if (buffer != v.data() && buffer && length > 0) std::memcpy(v.data(), buffer, std::min<std::size_t>(2048, length));
      int32_t size = t ? std::min(length, value_size(t)) : 0;
      // Numeric values are packed as the whole NUM_TYPE whatever length was reported; reopen_mode
      // refuses a shorter one.
      if (t == 'N' || t == 'D' || t == 'T') size = static_cast<int32_t>(sizeof(NUM_TYPE));
      if (t == 'A' || t == 'M')
        while (size > 0 && v[static_cast<std::size_t>(size - 1)] == ' ') --size;
      v.resize(static_cast<std::size_t>(std::max(size, 0)));
      nulls[static_cast<std::size_t>(i)] = is_null ? 1 : 0;
    } else {
      // a.level counts tasks upward from the selected one: with selected level 3, level 0 gives
      // index 2 and level 2 gives index 0. Level 3 gives -1, hence no task and an empty value.
      const int32_t at = ctx.tree.selected_level() - 1 - a.level;
      RT_TASK* r = at >= 0 ? ctx.tree.rt_task_at(at) : nullptr;
      if (r && r->fields && a.field >= 1 && a.field <= r->field_count && r->fields[a.field].def) {
        FIELD_RT& f = r->fields[a.field];
        const char t = f.def->attribute;
        types[static_cast<std::size_t>(i)] = t;
        const int32_t size = (t == 'N' || t == 'D' || t == 'T') ? static_cast<int32_t>(sizeof(NUM_TYPE))
                                                               : fld_def_value_size(f.def);
        // The field's bytes are copied now, so later changes to the field do not reach the queued
        // event. An 'O' field passes only its type and null flag, with size 0.
        if (t != 'O') v.assign(static_cast<const uint8_t*>(f.value), static_cast<const uint8_t*>(f.value) + size);
        nulls[static_cast<std::size_t>(i)] = f.null_flag ? *f.null_flag : 0;
      }
    }
    sizes[static_cast<std::size_t>(i)] = static_cast<int32_t>(v.size());
    data.insert(data.end(), v.begin(), v.end());
  }
  auto* p = static_cast<EVENT_VALUES*>(mem_zalloc(static_cast<int32_t>(sizeof(EVENT_VALUES))));
  p->count = count;
  p->types = static_cast<char*>(mem_dup(count, types.data()));
  p->sizes = static_cast<int32_t*>(mem_dup(count * static_cast<int32_t>(sizeof(int32_t)), sizes.data()));
  p->flags = static_cast<uint8_t*>(mem_dup(count, nulls.data()));
  p->data_size = static_cast<int32_t>(data.size());
  // With no bytes at all a one-byte block is still allocated, so data_size, not the pointer, tells
  // that the pack is empty.
  p->data = static_cast<uint8_t*>(data.empty() ? mem_zalloc(1) : mem_dup(p->data_size, data.data()));
  return p;
}

// The mode word of a raised action 295 (re-open the view): the first
// value when it is a number that is present and not null, else as it was.
int32_t reopen_mode(const EVENT_VALUES* pack, int32_t word) {
  if (!pack || pack->count < 1 || !pack->types || !pack->sizes || !pack->data) return word;
  if (pack->types[0] != 'N' || (pack->flags && pack->flags[0]) || pack->sizes[0] <= 0) return word;
  if (pack->sizes[0] < static_cast<int32_t>(sizeof(NUM_TYPE))) return word;
  NUM_TYPE n;
  std::memcpy(&n, pack->data, sizeof n);
  const auto* b = reinterpret_cast<const uint8_t*>(&n);
  // A leading 0xFF marks a number held as a 32-bit integer in the next four bytes, in the
  // machine's own byte order; it is read directly. Any other number goes through num_to_long.
  if (b[0] == 0xFF) {
    int32_t v = 0;
    std::memcpy(&v, b + 1, sizeof v);
    return v;
  }
  return num_to_long(n, num_precision());
}

// The synchronous raise: every matching handler runs now through the
// handler runner with the arguments, changed parameters written back; the
// context's runtime event, pending handler and the current task's handler
// words are as they were before.
void raise_now(GCTX& ctx, const TriggerClass& desc, const CALL_ARG* args, int32_t count) {
  DISPATCH_STATE* st = dispatch_state(&ctx);
  if (!st) return;
  // Both the event and its snapshot are copied before the raise, because raise and the handlers
  // work on the same dispatch state that an outer handler may still be using.
  RT_EVENT saved(&ctx);
  saved.assign(st->event);
  EVT_SNAPSHOT saved_snap(&ctx);
  saved_snap.assign(st->snapshot);
  RT_TASK* cur = ctx.tree.cur.rt;
  TASK_DEF* cur_task = ctx.tree.cur.task;
  const int32_t pending = cur ? cur->handler_pending : 0;
  const int32_t running = cur ? cur->handler_running : 0;
  // Cleared only for the nested run; the saved word is put back below.
  if (cur) cur->handler_running = 0;
  std::vector<HANDLER_ARG> hargs;
  for (int32_t i = 0; i < count; ++i) hargs.push_back({args[i].level, args[i].field, args[i].expr, args[i].value_only});
  int32_t cond_false = 0;
  // When raise reports nothing to run, the runner is skipped, but the restoring below still takes
  // place, since raise itself works on st->event.
  if (st->event.raise(0, 0, desc, -1, -1, &cond_false, "")) {
    st->runner.dispatch(st->event.result_get(), cur_task, cur, nullptr, 0, 0, &desc);
    // The invoking task's arguments lie relative to it: the handler reads
    // them from the raising task.
    st->runner.run('I', count, hargs.empty() ? nullptr : hargs.data(), 1, 1);
  }
  if (cur) {
    cur->handler_running = running;
    cur->handler_pending = pending;
  }
  st->snapshot.assign(saved_snap);
  st->event.assign(saved);
}

}  // namespace

// Unpacks the event, settles the destination, then either runs the handlers through raise_now or
// packs the arguments and queues the event. detail is 1-based and indexes both the raise table and
// entry_args, which must run in parallel; an entry missing from either, or a descriptor that does
// not unpack, ends the operation without effect.
void op_raise_event(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_OP_RAISES, detail - 1) : nullptr;
  if (!e || detail - 1 >= static_cast<int32_t>(task->entry_args.size())) return;
  TriggerClass desc;
  const TASK_ARG& packed = task->entry_args[static_cast<std::size_t>(detail - 1)];
  const uint8_t* cursor = packed.bytes.data();
  if (packed.bytes.empty() || desc.unpack(cursor, cursor + packed.bytes.size()) != TRIG_UNPACK_OK) return;
  const OPS_REQUEST_SERVICES& rq = ops_request_services();
  const int32_t dest_expr = ent_word(e, RE_DEST_AT);
  const int32_t wait = ctx.evaluator.eval_yes_no(ent_word(e, RE_WAIT_AT));
  const int32_t count = ent_word(e, RE_ARGC_AT), first = ent_word(e, RE_ARG_FIRST_AT);
  const CALL_ARG* args = nullptr;
  // Both ends of the argument range are checked before it is read as an array: first 5 with count
  // 3 needs entries 4 and 6 (0-based).
  if (count > 0 && task->entry(TT_TEXTS, first - 1) && task->entry(TT_TEXTS, first - 1 + count - 1))
    args = reinterpret_cast<const CALL_ARG*>(task->entry(TT_TEXTS, first - 1));
  // 0 stands for the own context from here on.
  double dest = 0;
  bool queue = true;
  // Refused as soon as a destination expression exists, before it is evaluated, so even one that
  // would name the own context cannot be waited for.
  if (dest_expr && wait) {
    flwmtr_error(nullptr, "%s", "Raise event operation in Destination context must be asynchronous");
    return;
  }
  if (dest_expr) {
    const std::string name = alpha_of(ctx, dest_expr);
    if (!name.empty()) {
      dest = rq.context_id_by_name(rt, name.c_str());
      if (dest == 0) {
        flwmtr_error(nullptr, "Destination context %s is not found", name.c_str());
        return;
      }
      const bool same = rq.context_same_user(rt, dest);
      if (!same) {
        flwmtr_error(nullptr, "Raise event into context %s of another user refused", name.c_str());
        return;
      }
      // Naming the own context is the same as naming none: the event then takes the own main
      // queue, without the lock and the size limit.
      if (dest == ctx.context_id()) dest = 0;
    }
  }
  // In the own context a public name is resolved here, turning the event into a plain user event
  // ('U'). For another context it stays 'P' and the name is sent along as text further down.
  if (dest == 0 && desc.kind == 'P' && desc.expr_number > 0) {
    const std::string name = alpha_of(ctx, desc.expr_number);
    if (!name.empty() && name.size() <= 30) {
      DISPATCH_STATE* st = dispatch_state(&ctx);
      if (st && st->event.user_event_by_name(name.c_str(), static_cast<int32_t>(name.size()), &desc.reference)) {
        desc.kind = 'U';
        desc.expr_number = 0;
      } else {
        // An unknown name only prevents queuing; a waited raise still goes to raise_now with the
        // event as 'P'.
        queue = false;
      }
    }
  }
  if (dest == 0 && desc.kind == 'U') {
    if (DISPATCH_STATE* st = dispatch_state(&ctx)) {
      // Filled for the own context only; the seconds member carries the user event's task id here.
      desc.key_code = st->event.user_event_id(desc);
      desc.seconds = st->event.user_event_task_id(desc);
    }
  }
  // Waited raises leave before the marked-rows test, so they run for each replayed row, not just
  // the last.
  if (wait) {
    raise_now(ctx, desc, args, count);
    return;
  }
  if (!queue) return;
  // A replay of marked rows raises the event once, at its last entry; a
  // marking action raised there is dropped.
  int32_t replay_index = 0, replay_count = 0;
  RT_TASK* cur = ctx.tree.cur.rt;
  RT_TASK* owner = cur && cur->invoker_rt ? cur->invoker_rt : cur;
  if (owner && marked_rows_replay(owner, &replay_index, &replay_count)) {
    // replay_index is 1-based, 0 meaning no replay: with three marked rows, indexes 1 and 2 return
    // here and 3 goes on.
    if (replay_index != 0 && replay_index < replay_count) return;
    const int32_t c = desc.internal_code;
    if (replay_index != 0 && desc.kind == 'I' && ((c >= 314 && c <= 321) || (c >= 395 && c <= 399))) {
      if (flwmtr_on() || flwmtr_remote_on()) flwmtr_info(nullptr, "%s", "Raise event ignored due to MultiMark");
      return;
    }
  }
  const int32_t replay = replay_index != 0 ? 1 : 0;
  // Built after the early returns above, so they have nothing to free. From here each path must
  // either hand the pack to a queue or release it.
  EVENT_VALUES* pack = pack_build(ctx, args, count);
  const EVENT_QUEUE_SERVICES& es = event_queue_services();
  EVENT_Q* q = nullptr;
  bool locked = false;
  if (dest != 0) {
    // "SpecialEventQSizeLimit" and "SpecialEventQMaxInterval": a full
    // destination queue is waited on for at most ten intervals.
    const int32_t limit = env_globals().special_event_q_size_limit;
    const int32_t interval = env_globals().special_event_q_max_interval;
    // Widened to 64 bits before multiplying. An interval of 200 gives up at the first look made
    // 2000 ms or more after the start.
    const int64_t bound = static_cast<int64_t>(interval) * 10;
    const auto start = std::chrono::steady_clock::now();
    es.ctx_queue_lock();
    locked = true;
    q = es.ctx_queue_get(dest, true);
    // A limit of 0 or less turns the waiting off. The lock is dropped before sleeping so that the
    // queue can be emptied meanwhile, and the queue is looked up again after each relock because
    // the old pointer is not relied on outside the lock.
    while (q && limit > 0 && q->count() >= limit) {
      es.ctx_queue_unlock();
      locked = false;
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (waited >= bound) {
        flwmtr_error(nullptr, "Raise event: the destination's queue stayed full for %lld ms", static_cast<long long>(waited));
        event_values_release(pack);
        return;
      }
      if (interval > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      else
        std::this_thread::yield();
      es.ctx_queue_lock();
      locked = true;
      q = es.ctx_queue_get(dest, true);
    }
  } else {
    q = &ctx.events.main_queue();
  }
  // Tells who owns the pack at the end: set once a put call has received it, otherwise it is
  // released below, as for a missing queue or an unhandled kind.
  bool taken = false;
  if (q) {
    switch (desc.kind) {
      case 'I': {
        EVENT_REC rec;
        event_rec_set(rec, desc.internal_code);
        rec.word[8] = 'R';  // byte 40, the raise letter: raised by an operation
        // Only this action reads its mode from the first argument; the pack still travels with the
        // record.
        if (desc.internal_code == 295) rec.w(2) = reopen_mode(pack, rec.w(2));
        q->put_event(rec, 0, pack, replay);
        taken = true;
        break;
      }
      case 'S': {
        INPUT_REC in{};
        // Only the low byte of the key code is queued: 0x141 becomes 0x41.
        in.key = static_cast<uint8_t>(desc.key_code & 0xFF);
        q->put_input(in, 0, pack, replay);
        taken = true;
        break;
      }
      case 'U':
        q->put_args(desc, 0, pack, replay, nullptr);
        taken = true;
        break;
      case 'P':
        // An event still 'P' in the own context has no resolved name and is dropped. For another
        // context the name is evaluated here, in the raising context, and one that is empty or
        // longer than 30 characters is dropped too.
        if (dest != 0) {
          const std::string name = alpha_of(ctx, desc.expr_number);
          if (!name.empty() && name.size() <= 30) {
            q->put_args(desc, 0, pack, replay, name.c_str());
            taken = true;
          }
        }
        break;
      default: break;
    }
  }
  // Held until after the put, so the fullness test and the insertion happen under one lock.
  if (locked) es.ctx_queue_unlock();
  if (!taken) event_values_release(pack);
}
