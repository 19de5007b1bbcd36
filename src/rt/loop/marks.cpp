// Marked rows of an online task's table or tree: the actions that mark
// ranges of records through the position cache (395 to the beginning, 396
// to the end, 397 all, 399 invert) and the replay of one action (84) over
// every marked record in turn.
#include <algorithm>

#include "rt/dispatch/event_callback.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/loop/tree_view.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

// The events passed on once instead of being replayed per marked row.
// Raw input of this kind is posted once, not replayed.
constexpr uint8_t INPUT_ONCE = 0xA1;

bool not_replayed(uint16_t code) {
  return (code >= 62 && code <= 72) || code == 12 || code == 1 || code == 293 || code == 294 || code == 295 ||
         (code >= 383 && code <= 386);
}

void keys_free(std::vector<VAL_BUF>& keys) {
  for (VAL_BUF& k : keys) VAL_BUF::free(&k);
  keys.clear();
}

// The marking control is the form's tree.
bool tree_marks(const ONLINE_TASK& t) { return t.marking_kind == 1; }

// An entry of the batch marked (on) or unmarked: a tree's by its item, a
// table's by its key.
void entry_mark(ONLINE_TASK& t, std::size_t i, bool on) {
  if (tree_marks(t)) {
    if (i < t.mark_items.size() && W().tree_mark_set) W().tree_mark_set(t, t.mark_items[i], on);
  } else if (i < t.marks.entries.size() && W().mark_set) {
    W().mark_set(t, t.marks.entries[i], on);
  }
}

// The tree's marked items (the selected one among them when it is marked)
// as the batch's entries, each with its node's position key.
void tree_entries_take(ONLINE_TASK& t) {
  std::vector<TREE_ITEM> items;
  if (W().tree_marks_list) W().tree_marks_list(t, &items);
  for (TREE_ITEM item : items) {
    const TREE_NODE* n = item && W().tree_node ? W().tree_node(t, item) : nullptr;
    if (!n) continue;
    VAL_BUF k{};
    loop_key_copy(k, n->position);
    t.mark_items.push_back(item);
    t.marks.entries.push_back(k);
  }
}

}  // namespace

bool ONLINE_TASK::cache_complete(int backward) {
  if (!view || !cache) return false;
  if (backward ? cache->has_first() : cache->has_last()) return true;
  VAL_BUF edge{};
  VAL_BUF::setup(&edge, position().size);
  edge.is_null = 1;
  if (cache->rows() > 0) loop_key_copy(edge, backward ? *cache->first_pos() : *cache->last_pos());
  bool ok = scan_open(backward, edge);
  if (ok) {
    while (scan_next()) {
      if (!edge.is_null && VAL_BUF::equal(&position(), &edge)) continue;
      if (backward) cache->row_prepend(&position());
      else cache->row_append(&position());
    }
    ok = view->exit_code == VIEW_END || view->exit_code == 0;
    scan_close();
  }
  VAL_BUF::free(&edge);
  if (!ok) {
    message(3312);
    return false;
  }
  if (backward) cache->set_has_first(1);
  else cache->set_has_last(1);
  return true;
}

int ONLINE_TASK::marks_range_action(uint16_t code) {
  if (!marking || !cache_serves() || rows_shown < 1) return 0;
  VAL_BUF keep{};
  loop_key_copy(keep, row_keys[static_cast<std::size_t>(cur_row - 1)]);
  bool ok = true;
  if (code == 395 || code == 397 || code == 399) ok = cache_complete(1);
  if (ok && code != 395) ok = cache_complete(0);
  if (ok) {
    const int32_t rows = static_cast<int32_t>(cache->rows());
    const int32_t at = cache_index_of(&keep);
    int32_t from = 0, to = rows - 1;
    if (code == 395) to = at;
    if (code == 396) from = at < 0 ? 0 : at;
    std::vector<VAL_BUF> was;
    if (code == 399 && W().marks_list) W().marks_list(*this, &was);
    if (code == 399 && W().marks_clear) W().marks_clear(*this);
    for (int32_t i = from; i <= to && W().mark_set; ++i) W().mark_set(*this, *cache->row_pos(static_cast<uint32_t>(i + 1)), true);
    for (const VAL_BUF& k : was)
      if (W().mark_set) W().mark_set(*this, k, false);
    keys_free(was);
    if (code == 395 && rows > 0) row_goto_key(cache->first_pos());
    else if (code == 396 && rows > 0) row_goto_key(cache->last_pos());
    else row_goto_key(&keep);
  }
  VAL_BUF::free(&keep);
  return ok ? 1 : 0;
}

void ONLINE_TASK::marks_batch_end(bool restore) {
  if (W().marks_in_use) W().marks_in_use(*this, false);
  if (W().marks_clear) W().marks_clear(*this);
  if (restore)
    for (std::size_t i = 0; i < marks.entries.size(); ++i) entry_mark(*this, i, true);
  keys_free(marks.entries);
  mark_items.clear();
  marks.index = 0;
  marks.running = marks.finished = false;
  // The replay's steps stopped the levels' timers.
  if (ctx) timers_switch(ctx, false, false);
}

void ONLINE_TASK::marks_replay_start() {
  marks_repost = MARK_REPOST{};
  EVENT_REC ev;
  event_rec_set(ev, 0);
  if (!W().marks_event || !W().marks_event(*this, &ev)) return;
  if (not_replayed(ev.code)) {
    // Posted once; the marks go.
    if (events) events->event_post(ev, 0, false, 0);
    if (W().marks_clear) W().marks_clear(*this);
    return;
  }
  INPUT_REC input{};
  if (W().marks_input) W().marks_input(*this, &input);
  if (input.key == INPUT_ONCE) {
    // Raw input of this kind is posted once; the marks go.
    if (events) events->input_post(input, 0, 0);
    if (W().marks_clear) W().marks_clear(*this);
    return;
  }
  keys_free(marks.entries);
  mark_items.clear();
  if (tree_marks(*this)) tree_entries_take(*this);
  else if (W().marks_list) W().marks_list(*this, &marks.entries);
  if (marks.entries.empty()) return;
  MARK_REPOST& r = marks_repost;
  r.drag = ev.code == 409;
  r.args.reset('N');
  TriggerClass action;
  if (ev.code == 242 && W().control_action && W().control_action(*this, ev.w(EVENT_CONTROL_WORD), &action)) {
    // The clicked control's action property: an internal action replaces
    // the click, a character becomes the input, a user event the arguments.
    if (action.kind == 'I') ev.code = action.internal_code;
    else if (action.kind == 'S') input.key = static_cast<uint8_t>(action.key_code & 0xFF);
    else if (action.kind == 'U') {
      r.args = action;
      r.use_args = true;
    }
  }
  TriggerClass own;
  if (W().marks_args && W().marks_args(*this, &own) && own.kind != 'N') {
    r.args = own;
    r.use_args = true;
  }
  r.event = ev;
  r.input = input;
  r.use_event = input.key == 0 && input.ch == 0 && !r.use_args;
  marks.code = ev.code;
  marks.index = 0;
  marks.running = true;
  marks.finished = false;
  marks.moved = marks.no_restore = false;
  marks_repos = false;
  if (W().marks_in_use) W().marks_in_use(*this, true);
}

bool ONLINE_TASK::marks_replay_over() {
  if (marks_repost.drag && W().drag_end) W().drag_end(*this);
  // The key moves and repositions the replayed records asked for are
  // applied now, to the record it ended on; after a move the marks stay off.
  const bool moved = marks.moved, repos = marks_repos;
  if (moved) marks.no_restore = true;
  marks_batch_end(!marks.no_restore);
  marks.moved = marks.no_restore = false;
  marks_repos = false;
  marks_repost = MARK_REPOST{};
  return !(moved || repos) || settled_reposition(moved, repos, false);
}

void ONLINE_TASK::marks_changed() {
  if (!marks.running && !marks.finished) return;
  // A running replay ends here: what its records asked for is applied at
  // once, so that the page shows where they stand.
  if (marks.running) marks_replay_over();
  if (events) events->events_flush(0);
}

bool ONLINE_TASK::marks_replay_step(bool creating) {
  if (!marks.running) return marks.finished ? marks_replay_over() : true;
  if (marks_repost.ending) return true;
  // No timer event comes between the replayed records.
  if (ctx) timers_switch(ctx, true, true);
  if (marks.index > 0) entry_mark(*this, static_cast<std::size_t>(marks.index - 1), false);
  // A table's entry is reached when the page stands on its key; a tree's
  // when its item's record is shown.
  const std::size_t at = static_cast<std::size_t>(marks.index);
  bool reached;
  if (tree_marks(*this)) {
    reached = at < mark_items.size() && tree_row_show(*this, mark_items[at]) != 0;
  } else {
    const VAL_BUF& key = marks.entries[at];
    row_goto_key(&key);
    reached = view && VAL_BUF::equal(&position(), &key);
  }
  if (!view || !reached || position().is_null) {
    // The entry cannot be reached (gone or locked): 344, before anything
    // queued, ends the replay.
    marks_repost.ending = true;
    EVENT_REC end;
    event_rec_set(end, 344);
    if (events) {
      events->post_to_front();
      events->event_post(end, 0, false, 0);
      events->post_to_end();
    }
    return true;
  }
  pos_cache_sync(&position());
  nav_actions_update(creating ? 1 : 0);
  const MARK_REPOST& r = marks_repost;
  if (events) {
    if (r.use_event || r.use_args) {
      if (r.use_event) {
        events->post_to_front();
        events->event_post(r.event, 0, false, 0);
        events->post_to_end();
      } else {
        handler_event_post(r.args);
      }
    } else {
      events->post_to_front();
      events->input_post(r.input, 0, 0);
      events->post_to_end();
    }
  }
  if (++marks.index >= static_cast<int32_t>(marks.entries.size())) {
    marks.running = false;
    marks.finished = true;
  }
  return true;
}
