// Questions on the current task's transaction and the binding of its
// cursors to a transaction.
#include "rt/trans/trans_local.h"
#include "rt/view/task_view.h"

using namespace trans_detail;

namespace {

// The current task's record when its owner is the current task and it is
// active.
RT_TRANS_REC* own_active(RT& rt, RT_TASK* task) {
  // The owner is not compared here, so an active record owned by another task passes;
  // in_transaction and trans_owned_in_mode make that comparison themselves.
  if (!task || !task->trans_id) return nullptr;
  RT_TRANS_REC* r = rt.trans_registry()->lookup(task->trans_id);
  return r && r->active ? r : nullptr;
}

bool kind23(const RT_TRANS_REC* r) { return r && r->active && (r->kind == 2 || r->kind == 3); }

// Visits main, second, join, join2 and then the links, stopping at the first link without a
// cursor. with_main governs only v->main->main; the second cursor is visited either way.
template <class F>
void each_cursor(TASK_VIEW* v, bool with_main, F&& f) {
  if (!v) return;
  if (v->main) {
    if (with_main && v->main->main) f(v->main->main);
    if (v->main->second) f(v->main->second);
  }
  if (v->join) f(v->join);
  if (v->join2) f(v->join2);
  for (LINK_VIEW& l : v->links) {
    if (!l.crsr) break;
    f(l.crsr);
  }
}

}  // namespace

// Answers from the task's own mode letter and never looks at the registry, so it gives a kind even
// when no transaction is open.
int32_t RT::task_trans_kind() {
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!task) return 0;
  switch (task->trans_mode) {
    case 'P': return 1;
    case 'D': return 2;
    case 'N': return 3;
    default: return 0;
  }
}

// Reads the record without testing active, so one that is registered but inactive still gives its
// letter. Kinds 2 and 3 both come out as 'D'.
uint8_t RT::trans_kind_letter() {
  RT_TASK* task = ctx_->tree.cur.rt;
  RT_TRANS_REC* r = task && task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr;
  if (!r) return TRANS_NONE;
  if (r->kind == 1) return 'P';
  if (r->kind == 2 || r->kind == 3) return 'D';
  return TRANS_NONE;
}

// The registered record wins over the task's setting: a task with trans_mode 'N' gives 'P' while
// its record has kind 1, and 'N' once it has no record.
char RT::trans_letter() {
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!task) return 'A';
  const uint8_t l = trans_kind_letter();
  if (l != TRANS_NONE) return static_cast<char>(l);
  return task->trans_mode ? task->trans_mode : 'A';
}

int32_t RT::in_transaction(int32_t letter) {
  if (trans_open_count == 0) return 0;
  // TRANS_NONE asks about the whole runtime, so the open count alone answers it; the other letters
  // need an active record owned by the current task.
  if (letter == TRANS_NONE) return 1;
  RT_TASK* task = ctx_->tree.cur.rt;
  RT_TRANS_REC* r = own_active(*this, task);
  if (!r || r->owner != static_cast<uint32_t>(task->rt_id)) return 0;
  switch (letter) {
    case 'T': return 1;
    case 'R': return r->mode == 'R';
    // Mode 'R' with no second letter satisfies 'T', 'R', 'O' and 'L' alike; once a second letter
    // is set, only 'T' and 'R' still hold.
    case 'O': return r->mode == 'O' || (r->mode == 'R' && r->second == TRANS_NONE);
    case 'L': return r->mode == 'R' && r->second == TRANS_NONE;
    default: return 0;
  }
}

// The outputs are written only when the result is 1, and each pointer may be null. The owner
// returned may be a task other than the current one.
int32_t RT::trans_info(uint8_t* mode, uint8_t* second, int32_t* value, int32_t* owner) {
  RT_TRANS_REC* r = own_active(*this, ctx_->tree.cur.rt);
  if (!r) return 0;
  if (mode) *mode = r->mode;
  if (second) *second = r->second;
  if (value) *value = r->value;
  if (owner) *owner = static_cast<int32_t>(r->owner);
  return 1;
}

int32_t RT::trans_owned_in_mode(uint8_t mode, int32_t value) {
  uint8_t m = 0, s = 0;
  int32_t v = 0, owner = 0;
  RT_TASK* task = ctx_->tree.cur.rt;
  // trans_info must come first: it returns 0 without a current task, which keeps task->rt_id from
  // being read through null.
  if (!trans_info(&m, &s, &v, &owner) || owner != task->rt_id || m != mode) return 0;
  // The value counts only for mode 'O'; other modes match on the letter and the owner alone.
  return mode != 'O' || v == value;
}

int32_t RT::trans_owned_in_modes(uint8_t mode, uint8_t second, int32_t value) {
  if (!trans_owned_in_mode(mode, value)) return 0;
  uint8_t s = 0;
  trans_info(nullptr, &s, nullptr, nullptr);
  // A record without a second letter passes as 'P'.
  return s == second || (s == TRANS_NONE && second == 'P');
}

int32_t RT::trans_value_is(int32_t value) {
  RT_TRANS_REC* r = own_active(*this, ctx_->tree.cur.rt);
  return r && r->value == value;
}

int32_t RT::trans_is_kind23(RT_TASK* task) {
  if (!task) task = ctx_->tree.cur.rt;
  if (!task) return 0;
  TRANS_REG* reg = trans_registry();
  if (task->trans_id) {
    RT_TRANS_REC* own = reg->lookup(task->trans_id);
    // An active record of the task's own settles the answer, whatever it inherits: own kind 1 with
    // inherited kind 2 gives 0. The inherited id is tried only without such a record.
    if (own && own->active) return kind23(own);
  }
  return task->inherited_trans_id && kind23(reg->lookup(task->inherited_trans_id));
}

uint8_t RT::trans_view_letter(uint8_t definition_letter, RT_TASK* task) {
  if (!task) task = ctx_->tree.cur.rt;
  RT_TRANS_REC* r = task && task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr;
  return r ? r->header_letter : definition_letter;
}

int32_t RT::trans_client_word() {
  RT_TASK* task = ctx_->tree.cur.rt;
  RT_TRANS_REC* r = task && task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr;
  return r ? r->user_word : 0;
}

void RT::trans_client_word_set(int32_t value) {
  RT_TASK* task = ctx_->tree.cur.rt;
  if (RT_TRANS_REC* r = task && task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr) r->user_word = value;
}

int32_t RT::task_trans_owner(int32_t task_id, uint8_t* mode, int32_t* owner) {
  RT_TASK* t = ctx_->tree.rt_task_by_id(task_id);
  RT_TRANS_REC* r = t && t->trans_id ? trans_registry()->lookup(t->trans_id) : nullptr;
  // A result of 0 has two meanings: here the outputs stay untouched, while below they are filled
  // and name another owner.
  if (!r || !r->active) return 0;
  if (mode) *mode = r->mode;
  if (owner) *owner = static_cast<int32_t>(r->owner);
  return r->owner == static_cast<uint32_t>(task_id);
}

int32_t RT::task_trans_pending(int32_t task_id) {
  RT_TASK* t = ctx_->tree.rt_task_by_id(task_id);
  if (!t || !t->trans_id || !trans_registry()->lookup(t->trans_id)) return 0;
  return fm_trans_has_pending(ctx_, t->trans_id, nullptr);
}

int32_t RT::cursor_trans_pending(const FM_OPREC* cursor) {
  if (!cursor || !cursor->trans_key) return 0;
  RT_TRANS_REC* r = trans_registry()->lookup(cursor->trans_key);
  // Kind 1 answers 0 without asking the data layer. For kinds 2 and 3 the question is narrowed to
  // the cursor's own table.
  if (!r || (r->kind != 2 && r->kind != 3)) return 0;
  return fm_trans_has_pending(ctx_, cursor->trans_key, cursor->open_table);
}

void RT::trans_id_to_cursors(int32_t id) {
  each_cursor(view_of(ctx_, ctx_->tree.cur.rt), true, [id](VIEW_CRSR* c) { c->rec.trans_key = id; });
}

void RT::trans_owner_cursors_release(int32_t id) {
  RT_TRANS_REC* r = id ? trans_registry()->lookup(id) : nullptr;
  if (!r) return;
  RT_TASK* owner = ctx_->tree.rt_task_by_id(static_cast<int32_t>(r->owner));
  if (!owner) return;
  // Without a main data source the owner's main cursor is left out of the release; its second,
  // join and link cursors still take part.
  const bool has_main = owner->main_dsrc_ref.obj != 0;
  GCTX* ctx = ctx_;
  each_cursor(view_of(ctx_, owner), has_main, [&](VIEW_CRSR* c) {
    // A cursor with no position of its own is skipped and sends no release to the data layer.
    if (c->own_position.is_null || c->own_position.size == 0) return;
    fm_cursor_slot_release(ctx, &c->rec);
  });
}
