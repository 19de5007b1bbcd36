// Record verification before write.
#include "rt/view/verify.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fm/cycle/fm_wait.h"
#include "rt/event/event_ctx.h"
#include "rt/run/gctx.h"
#include "rt/view/task_view.h"

namespace {

VERIFY_SCREENS_SERVICES g_services;

VERIFY_STATE::COPY copy_of(VIEW_CRSR* c) {
  VERIFY_STATE::COPY k;
  if (c) {
    k.values = c->values;
    k.status = c->status;
  }
  return k;
}

void put_back(VIEW_CRSR* c, const VERIFY_STATE::COPY& k) {
  if (!c || k.values.size() != c->values.size() || k.status.size() != c->status.size()) return;
  c->values = k.values;
  c->status = k.status;
  c->rec.values = c->values.data();
  c->rec.nulls = c->status.data();
}

// The cursor of source n (0 main, n link n).
VIEW_CRSR* source_crsr(TASK_VIEW& v, int32_t n) {
  if (n == 0) return v.main ? v.main->main : nullptr;
  return n <= static_cast<int32_t>(v.links.size()) ? v.links[static_cast<size_t>(n - 1)].crsr : nullptr;
}

int32_t source_count(const TASK_VIEW& v) { return 1 + static_cast<int32_t>(v.links.size()); }

// The data layer's error policy for the code on data source n, with the
// task's position: its handlers and letters ('I' keeps the user's values).
char policy(TASK_VIEW& v, int32_t code, int32_t source) {
  VIEW_CRSR* c = source_crsr(v, source);
  FM_OPEN_FILE* t = c ? c->rec.open_table : nullptr;
  if (!t && source == 0) t = v.def->main_table;
  int32_t status = code;
  return fm_policy_ask(*v.fm, t && t->phys_name ? t->phys_name : "", t ? t->def : nullptr, &status, &v.position, 1,
                       0, 0);
}

// Messages 103, 104, 123 and 150 go to the running context's sink.
void message(int32_t n) {
  if (GCTX* ctx = gctx_current()) ctx->msgs.show(n, 1, nullptr, 0, 0, 0, 0);
}

// A refused record becomes the running task's pending exit code, with the
// error policy's letter when one answered; without a running task the
// view keeps it.
void exit_code_set(TASK_VIEW& v, int32_t action, int32_t code, char letter, char answer) {
  GCTX* ctx = gctx_current();
  if (!ctx || !ctx->tree.cur.rt) {
    v.exit_code = code;
    return;
  }
  if (answer)
    ctx->rt.exit_code_set_mode(action, code, static_cast<uint8_t>(letter), static_cast<uint8_t>(answer));
  else
    ctx->rt.exit_code_set(action, code, static_cast<uint8_t>(letter));
}


// The record as the other user left it becomes the transaction's snapshot.
void snapshot_refresh() {
  GCTX* ctx = gctx_current();
  if (ctx && ctx->tree.cur.rt) ctx->rt.trans_snapshot_refresh();
}

// Reads the main record again ('G' at the task's position); 1 when read.
int reread(TASK_VIEW& v) {
  VIEW_CRSR* c = v.serving();
  if (!v.def->has_main()) {
    v.position.is_null = 0;
    return 1;
  }
  if (!c || v.position.is_null) return 0;
  v.fm->fm_opts_push('R', 'M');
  v.fm->fm_opts_push(v.def->task_kind == 'B' ? 'o' : 'O', ' ');
  VAL_BUF::assign(&v.main->position, &v.position);
  const int32_t r = v.fm->fm_exec('G', &c->rec, 0);
  v.fm->fm_opts_pop();
  v.fm->fm_opts_pop();
  if (r != 0 && r != 1) v.position.is_null = 1;
  v.exit_code = r;
  return r == 0 ? 1 : 0;
}

// The running task's pending exit code; without a running task the
// view's own.
int32_t pending_code(const TASK_VIEW& v) {
  GCTX* ctx = gctx_current();
  return ctx && ctx->tree.cur.rt ? ctx->rt.pending_code : v.exit_code;
}

// The running context's current event record (null without one).
EVENT_REC* current_event() {
  GCTX* ctx = gctx_current();
  return ctx ? &ctx->events.current : nullptr;
}

// The lock the check asks for, had under a transaction where one must
// hold it: a record-level transaction begun for it outside a transaction
// (or inside a deferred one of its own or its parent's while its own
// letter is physical). 0 when the check cannot go on now: the begin
// failed, or the view holds its locks and no transaction may be begun
// for them (message 150, a second's wait, the exit letter 'l').
int lock_strategy(TASK_VIEW& v, VERIFY_STATE& st, const VERIFY_CALL& call) {
  st.lock_request = v.view_has_locking_cursor();
  GCTX* ctx = gctx_current();
  if (!st.lock_request || !ctx || !ctx->tree.cur.rt) return 1;
  const char begin = call.trans_begin;
  const bool letter = begin == 'L' || begin == 'P';
  if (!v.lock_hold && !letter) return 1;
  RT& rt = ctx->rt;
  // 255: a transaction of any kind; kind 1 the physical one.
  if (rt.in_transaction(255) && !(rt.trans_is_kind23() && rt.task_trans_kind() == 1)) return 1;
  if ((v.lock_hold && (begin == 'P' || call.lock_test)) || letter) {
    // 255: no second letter.
    return rt.trans_decide(rt.task_trans_kind(), 'R', 255, 0) ? 1 : 0;
  }
  message(VERIFY_MSG_LOCK);
  ctx->timers.wait(1000, false, true);
  rt.exit_letter = EXIT_WRITE_FAILED;
  return 0;
}

}  // namespace

VERIFY_SCREENS_SERVICES verify_screens_services_set(const VERIFY_SCREENS_SERVICES& services) { return std::exchange(g_services, services); }
const VERIFY_SCREENS_SERVICES& verify_screens_services() { return g_services; }

void verify_keep(TASK_VIEW& v, VERIFY_STATE& st) {
  // Copied into the buffers of the record before (no allocation a record).
  const int32_t count = source_count(v);
  // The room a released view left serves first (each copy is overwritten).
  while (st.first.size() < static_cast<size_t>(std::max(count, 0)) && !st.spare.empty()) {
    st.first.push_back(std::move(st.spare.back()));
    st.spare.pop_back();
  }
  st.first.resize(static_cast<size_t>(std::max(count, 0)));
  for (int32_t n = 0; n < count; ++n) {
    VERIFY_STATE::COPY& k = st.first[static_cast<size_t>(n)];
    if (const VIEW_CRSR* c = source_crsr(v, n)) {
      k.values.assign(c->values.begin(), c->values.end());
      k.status.assign(c->status.begin(), c->status.end());
    } else {
      k.values.clear();
      k.status.clear();
    }
  }
}

void verify_pass(VERIFY_STATE& st) {
  st.handled = 0;
  st.verified = 0;
}

int32_t verify_changed_source(TASK_VIEW& v, const VERIFY_STATE& st) {
  for (int32_t n = 0; n < source_count(v) && n < static_cast<int32_t>(st.first.size()); ++n) {
    if (n == 0 && (v.mode == 'C' || !v.def->has_main())) continue;
    VIEW_CRSR* c = source_crsr(v, n);
    if (!c) continue;
    if (n > 0) {
      const LINK_VIEW& lv = v.links[static_cast<size_t>(n - 1)];
      const char kind = v.link(n - 1).kind;
      if (lv.key.is_null && (kind == 'W' || kind == 'A')) continue;
      if ((kind == 'J' || kind == 'O') && !lv.fetched) continue;
    }
    const VERIFY_STATE::COPY& k = st.first[static_cast<size_t>(n)];
    if (k.status.size() != c->status.size() || k.values.size() != c->values.size()) return n;
    const size_t fields = c->rec.field_count > 0 ? static_cast<size_t>(c->rec.field_count) : 0;
    for (size_t f = 0; f < fields && f < c->status.size(); ++f) {
      if (k.status[f] != c->status[f]) return n;
      if (c->status[f]) continue;
      const FLD_SLOT& s = c->rec.slots[f];
      if (std::memcmp(k.values.data() + s.offset, c->values.data() + s.offset, static_cast<size_t>(s.size)) != 0)
        return n;
    }
  }
  return -1;
}

int verify_needed(const VERIFY_NEED& n, int* verified) {
  if (!n.multi_user || n.lock_letter == 'M') *verified = 1;
  if (*verified) return 0;
  if (n.handler_level == 'H' && n.handler_db_error_1) return 0;
  if (n.task_mode == 'L' || n.task_mode == 'R') return 0;
  if (n.task_mode == 'E' && n.task_kind == 'B' && !n.allow_update_in_query) return 0;
  if (n.handler_level == 'T') return 0;
  if (n.record_size == 0 && !n.has_main) return 0;
  if (n.task_mode != 'C' || n.has_links || (n.task_kind != 'O' && !n.position_null)) {
    if (n.lock_letter == 'I') return n.level == 'B' ? 1 : 0;
    if (n.lock_letter != 'O') return n.level == 'U' ? 1 : 0;
    if (!n.op) return 1;
    return (n.op->condition && n.op->kind == 'T') || !n.op->all_by_reference || n.op->has_result ? 1 : 0;
  }
  return 0;
}

int32_t view_record_verify(TASK_VIEW& v, VERIFY_STATE& st, int multi_user, const VERIFY_CALL& call) {
  if (st.handled) return 0;
  const bool level_o = st.level == 'O';
  if (level_o) st.level = 'B';
  VERIFY_NEED need;
  need.multi_user = multi_user;
  need.lock_letter = st.lock_letter;
  need.level = st.level;
  need.task_mode = v.mode;
  need.task_kind = v.def->task_kind;
  need.allow_update_in_query = call.allow_update_in_query;
  need.handler_level = call.handler_level;
  need.handler_db_error_1 = call.handler_db_error_1;
  need.has_main = v.def->has_main() ? 1 : 0;
  need.record_size = static_cast<int>(v.def->fields.size());
  need.has_links = v.def->links.empty() ? 0 : 1;
  need.position_null = v.position.is_null ? 1 : 0;
  need.op = call.op;
  const bool batch = v.def->task_kind == 'B';
  const bool online = v.def->task_kind == 'O';
  // Before a batch task leaves its record: the next record is fetched,
  // verified or not.
  const bool fetch = batch && st.level == 'B' && !level_o;
  if (!verify_needed(need, &st.verified)) {
    if (level_o) st.level = 'O';
    if (fetch && v.mode != 'C') return call.fetch ? call.fetch(v, call.fetch_arg) : v.view_scan_run();
    return 1;
  }
  EVENT_REC* event = current_event();
  const EVENT_REC kept_event = event ? *event : EVENT_REC{};
  const bool create = v.mode == 'C' && (!batch || v.position.is_null);
  if (!lock_strategy(v, st, call)) {
    if (level_o) st.level = 'O';
    return 0;
  }
  if (create && batch) {
    st.verified = 1;
    if (level_o) st.level = 'O';
    return 1;
  }
  // The user's values, put back when the record may be written (a fetch
  // leaves the record: none kept).
  std::vector<VERIFY_STATE::COPY> user;
  if (!fetch)
    for (int32_t n = 0; n < source_count(v); ++n) user.push_back(copy_of(source_crsr(v, n)));
  st.in_verify = 1;
  char outcome = 0;
  bool fetch_failed = false;
  if (fetch) {
    if (call.fetch ? call.fetch(v, call.fetch_arg) : v.view_scan_run()) {
      const int32_t code = pending_code(v);
      if ((code == 1 || code == 22) && !v.links.empty() && view_lock_missing(v, v.mode != 'C', multi_user) >= 0)
        outcome = 'l';
    } else {
      // The records ran out: nothing to report.
      outcome = pending_code(v) == VIEW_END ? 'n' : 'l';
      fetch_failed = outcome == 'l';
    }
  } else if (!create) {
    const int ok = reread(v);
    if (!ok) {
      if (v.exit_code == 47 && batch) outcome = 'o';
      else if (v.position.is_null) outcome = v.exit_code == 1 ? 'l' : 'd';
      else outcome = 'l';
    } else if (v.position.is_null) {
      outcome = 'd';
    }
  }
  int32_t changed = -1;
  if (outcome == 0 && st.lock_letter != 'M' && st.lock_letter != 'I' && st.level != 'B') {
    changed = verify_changed_source(v, st);
    if (changed >= 0) outcome = 'u';
  }
  char answer = 0;
  if (outcome == 'd') {
    answer = policy(v, 47, 0);
    if (answer != 'I') message(VERIFY_MSG_GONE);
  } else if (outcome == 'u') {
    answer = policy(v, 5, changed);
    if (answer != 'I') message(v.def->task_kind == 'O' ? VERIFY_MSG_CHANGED_ONLINE : VERIFY_MSG_CHANGED_BATCH);
    snapshot_refresh();
    if (answer == 'I') {
      outcome = 0;
    } else {
      // The other user's values replace the user's.
      verify_keep(v, st);
      if (g_services.rows_refresh) g_services.rows_refresh();
    }
  }
  // An online task that checks at the update step: the event that led to
  // the check is taken (event 33 in its place) unless a lock is awaited.
  if (outcome != 'l' && online && (st.lock_letter == 'M' || st.lock_letter == 'B') && event) {
    event_rec_clear(*event);
    event->code = EV_PUT_BACK;
  }
  if (outcome == 'o') {
    // Gone behind a batch task: said once, and the task ends.
    message(VERIFY_MSG_GONE);
    exit_code_set(v, EXIT_CODE_END, 47, 0, 0);
    st.handled = 1;
  } else if (fetch_failed) {
    // The fetch recorded its own exit (its code and letter).
    st.handled = 1;
  } else if (outcome != 0 && outcome != 'n' && answer != 'I') {
    const int32_t code = outcome == 'd' ? 47 : outcome == 'u' ? 5 : fetch ? pending_code(v) : v.exit_code;
    exit_code_set(v, code, code, 'h', answer);
    st.handled = 1;
  }
  if (fetch) {
    if (outcome == 0) st.verified = 1;
  } else if (outcome == 0 || (outcome == 'd' && answer == 'I')) {
    for (int32_t n = 0; n < source_count(v); ++n) put_back(source_crsr(v, n), user[static_cast<size_t>(n)]);
    // Checked when the operation asked: the event it ran for stands.
    if (outcome == 0 && st.lock_letter == 'O' && online && event) *event = kept_event;
    st.verified = 1;
  }
  st.in_verify = 0;
  if (level_o) st.level = 'O';
  return st.verified;
}

int32_t view_lock_missing(const TASK_VIEW& v, int flag, int multi_user) {
  if (!multi_user) return -1;
  if (flag && v.def->has_main() && !v.main_locked) return 0;
  const bool joined = v.view_is_joined() != 0;
  for (int32_t l = 0; l < static_cast<int32_t>(v.links.size()); ++l) {
    if (joined && v.def->joins(l)) continue;
    if (v.links[static_cast<size_t>(l)].lock_failed) return l + 1;
  }
  return -1;
}
