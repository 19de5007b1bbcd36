// Snapshots of a task transaction: the record images and status bytes of
// every open task level, the current task's position, counter and lock
// mode and, for mode 'R', its view state, saved when the transaction
// begins and put back by its rollback.
#include <cstdlib>
#include <cstring>

#include "repository/task/task_def.h"
#include "rt/task/task_inst.h"
#include "rt/trans/trans_local.h"
#include "rt/view/task_view.h"

using namespace trans_detail;

namespace {

// Shared empty list for levels without a record layout, so that blob_offsets can be dereferenced
// without a null test.
const std::vector<int32_t> kNoBlobs;

// The record and status pointers lead into the live layout rather than to copies, which is how a
// restore writes straight back through them.
bool level_of(GCTX*, RT_TASK* rt, TASK_DEF* task, TRANS_LEVEL* out) {
  *out = TRANS_LEVEL{};
  out->kind = rt->kind ? rt->kind : task_kind(task);
  out->blob_offsets = &kNoBlobs;
  if (REC_LAYOUT* L = rt->rec_layout) {
    out->record = L->current.data();
    out->record_length = static_cast<int32_t>(L->current.size());
    out->status = L->current_null.data();
    out->status_length = static_cast<int32_t>(L->current_null.size());
    out->blob_offsets = &L->blob_offsets;
  }
  out->main_program = task && task->main_program();
  return true;
}

// Calls f(level n, RT_TASK, TRANS_LEVEL) from the selected level up to the
// top, stopping at a level without a runtime task; selects the starting
// level again at the end.
template <class F>
void walk_levels(GCTX* ctx, F&& f) {
  TASK_TREE& tree = ctx->tree;
  const int32_t start = task_tree_depth(tree);
  for (int32_t n = start; n >= 1; --n) {
    // Each step changes tree.cur, so callers fetch the current task, record and view before the
    // walk, and a callback must use the task it is handed.
    task_tree_select_level(tree, n);
    RT_TASK* rt = tree.cur.rt;
    if (!rt) break;
    TRANS_LEVEL lv;
    if (!level_of(ctx, rt, tree.cur.task, &lv)) break;
    if (!f(n, rt, lv)) break;
  }
  task_tree_select_level(tree, start);
}

RT_TRANS_REC* current_rec(RT& rt, GCTX* ctx) {
  RT_TASK* task = ctx->tree.cur.rt;
  return task && task->trans_id ? rt.trans_registry()->lookup(task->trans_id) : nullptr;
}

}  // namespace

void RT::trans_snapshot_save() {
  RT_TRANS_REC* rec = current_rec(*this, ctx_);
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!rec || !task) return;
  // An earlier snapshot has to go first, because the allocations below overwrite its pointers and
  // sizes.
  if (rec->snapshot) trans_snapshot_free();
  TASK_VIEW* view = view_of(ctx_, task);
  VAL_BUF::free(&rec->saved_position);
  rec->saved_position = VAL_BUF{};
  if (view) {
    VAL_BUF::setup(&rec->saved_position, view->position.size);
    VAL_BUF::assign(&rec->saved_position, &view->position);
  }
  rec->saved_counter = task->record_counter;
  rec->saved_lock_mode = view ? view->lock_mode : 0;
  int32_t records = 0, status = 0;
  // The first walk only adds up sizes; the second copies. Both start at the selected level, so the
  // deepest level lies first: lengths 10, 20, 30 from level 3 up to level 1 give offsets 0, 10, 30
  // and a total of 60.
  walk_levels(ctx_, [&](int32_t, RT_TASK*, const TRANS_LEVEL& lv) {
    records += lv.record_length;
    status += lv.status_length;
    return true;
  });
  rec->records_size = records;
  rec->status_size = status;
  // The extra byte keeps the request above zero when no level has a record, as calloc may return
  // null for a size of 0.
  rec->saved_records = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(records) + 1, 1));
  rec->saved_status = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(status) + 1, 1));
  int32_t at = 0, st = 0;
  walk_levels(ctx_, [&](int32_t, RT_TASK*, const TRANS_LEVEL& lv) {
    if (at + lv.record_length > records || st + lv.status_length > status) return false;
    if (lv.record_length)
      TASK_VIEW::record_image_copy(lv.record, rec->saved_records + at, lv.record_length, *lv.blob_offsets, 1);
    if (lv.status_length) std::memcpy(rec->saved_status + st, lv.status, static_cast<size_t>(lv.status_length));
    at += lv.record_length;
    st += lv.status_length;
    return true;
  });
  // The view state is kept only for mode 'R' and with no lock pending; otherwise the null makes
  // the restore leave the view state alone.
  rec->saved_view = view && view->lock_pending == 0 && rec->mode == 'R' ? view->view_state_save() : nullptr;
  rec->snapshot = 1;
}

void RT::trans_snapshot_restore() {
  RT_TRANS_REC* rec = current_rec(*this, ctx_);
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!rec || !task || !rec->snapshot) return;
  TRANS_LEVEL first;
  level_of(ctx_, task, ctx_->tree.cur.task, &first);
  // The kind of the level that rolls back is taken before the walk, since it decides whether main
  // program levels are restored.
  const bool first_r = first.kind == 'R';
  TASK_VIEW* view = view_of(ctx_, task);
  if (view) VAL_BUF::assign(&view->position, &rec->saved_position);
  task->record_counter = rec->saved_counter;
  int32_t at = 0, st = 0;
  walk_levels(ctx_, [&](int32_t, RT_TASK* rt, const TRANS_LEVEL& lv) {
    if (at + lv.record_length > rec->records_size || st + lv.status_length > rec->status_size) return false;
    const bool skip_main = first_r && lv.main_program;
    // A level of kind 'R' gets its image back only if its task carries this transaction's id;
    // levels of other kinds are not tested for it.
    const bool mine = lv.kind != 'R' || rt->trans_id == rec->id;
    if (!skip_main && mine) {
      if (lv.record_length) {
        TASK_VIEW::record_image_copy(rec->saved_records + at, lv.record, lv.record_length, *lv.blob_offsets, 1);
      }
      if (lv.status_length) std::memcpy(lv.status, rec->saved_status + st, static_cast<size_t>(lv.status_length));
    }
    // The offsets advance for skipped levels too, or each level above would receive its
    // neighbour's bytes.
    at += lv.record_length;
    st += lv.status_length;
    return true;
  });
  if (rec->saved_view && view) {
    // Locks taken since a save that had none are released before the older view state is put back.
    if (view->lock_mode && rec->saved_lock_mode == 0) view->view_locks_release(1, 0, 0);
    view->view_state_restore(rec->saved_view, 0, 1);
    // Cleared so that trans_snapshot_free does not pass the state to view_state_free after the
    // restore has used it.
    rec->saved_view = nullptr;
  }
  // A snapshot serves one restore; another call does nothing until a new save.
  trans_snapshot_free();
}

void RT::trans_snapshot_refresh() {
  RT_TRANS_REC* rec = current_rec(*this, ctx_);
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!rec || !task || !in_transaction(TRANS_NONE) || fm_letter != 'R' || !rec->snapshot) return;
  // Goes on only when the owner's id equals the current task's or is higher.
  if (rec->owner < static_cast<uint32_t>(task->rt_id)) return;
  TRANS_LEVEL lv;
  level_of(ctx_, task, ctx_->tree.cur.task, &lv);
  int32_t at = 0, st = 0;
  if (rec->owner != static_cast<uint32_t>(task->rt_id)) {
    int32_t up_records = 0, up_status = 0;
    walk_levels(ctx_, [&](int32_t, RT_TASK*, const TRANS_LEVEL& l) {
      up_records += l.record_length;
      up_status += l.status_length;
      return true;
    });
    // The saved images end with the top level, so a slot is found by counting back from the end.
    // With lengths 10, 20, 30 saved from level 3, a call at level 2 sums 20 + 30 = 50 and lands at
    // 60 - 50 = 10, the start of level 2's image.
    at = rec->records_size - up_records;
    st = rec->status_size - up_status;
  }
  if (at < 0 || st < 0 || at + lv.record_length > rec->records_size || st + lv.status_length > rec->status_size) return;
  if (lv.record_length) std::memcpy(rec->saved_records + at, lv.record, static_cast<size_t>(lv.record_length));
  if (lv.status_length) std::memcpy(rec->saved_status + st, lv.status, static_cast<size_t>(lv.status_length));
}

// Offsets are rebuilt from the levels now open, so the level selected must be the one the snapshot
// was saved from.
void RT::trans_snapshot_blobs_free(RT_TRANS_REC* rec) {
  if (!rec || !rec->saved_records) return;
  int32_t at = 0;
  walk_levels(ctx_, [&](int32_t, RT_TASK*, const TRANS_LEVEL& lv) {
    if (at + lv.record_length > rec->records_size) return false;
    if (lv.record_length) TASK_VIEW::record_blobs_free(rec->saved_records + at, *lv.blob_offsets);
    at += lv.record_length;
    return true;
  });
}

void RT::trans_snapshot_free() {
  RT_TRANS_REC* rec = current_rec(*this, ctx_);
  if (!rec || !rec->snapshot) return;
  if (rec->saved_view) {
    TASK_VIEW::view_state_free(rec->saved_view);
    rec->saved_view = nullptr;
  }
  VAL_BUF::free(&rec->saved_position);
  // Must run before the buffers and sizes are cleared, because it finds the blobs through the
  // saved images and checks against records_size.
  trans_snapshot_blobs_free(rec);
  std::free(rec->saved_records);
  std::free(rec->saved_status);
  rec->saved_records = nullptr;
  rec->saved_status = nullptr;
  rec->records_size = rec->status_size = 0;
  rec->snapshot = 0;
}
