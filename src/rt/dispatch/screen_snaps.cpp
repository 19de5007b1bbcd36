/*
 * Keeps the windows of closed tasks in a vector and decides by comparing paths whether one can be
 * reused. current_path builds the path in the form that push stores and fits compares. A push
 * towards level 0 sets the valid mark on the new entry and on kept entries deeper under it, and
 * fits clears that mark on the deeper ones once it accepts a valid entry. fits removes nothing;
 * release empties the vector, also from the destructor.
 */
#include "rt/dispatch/screen_snaps.h"

#include <algorithm>

#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/rt_event.h"
#include "repository/task/task_def.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

SCREEN_SNAPS::~SCREEN_SNAPS() { release(); }

SNAP_PATH SCREEN_SNAPS::current_path() const {
  SNAP_PATH path;
  TASK_TREE* tree = dispatch_tree(ctx_);
  if (!tree) return path;
  const int32_t n = std::min(task_tree_depth(*tree), SNAP_PATH_MAX);
  for (int32_t i = 0; i < n; ++i) {
    // The linked flag (the definition was loaded as a program), the
    // runtime task's application and the header's two first words.
    SNAP_LEVEL l;
    const TASK_DEF* task = tree->task_at(i);
    const RT_TASK* rt = tree->rt_task_at(i);
    l.linked = task && task->program != 0 ? 1 : 0;
    l.app_key = rt ? rt->app_index : 0;
    if (task && task->hdr) {
      l.header[0] = task->hdr->word(0);
      l.header[1] = task->hdr->word(4);
    }
    path.push_back(l);
  }
  return path;
}

bool SCREEN_SNAPS::matches_path(const SCREEN_SNAP& e, const SNAP_PATH& path) { return e.path == path; }

bool SCREEN_SNAPS::prefix_matches(const SCREEN_SNAP& e, const SNAP_PATH& path) {
  // The length test has to come first, since std::equal reads path.size() elements of e.path.
  // Equal paths match too.
  return !e.valid && e.path.size() >= path.size() && std::equal(path.begin(), path.end(), e.path.begin());
}

// The reference points into entries_, so a later push or release can leave it dangling.
SCREEN_SNAP& SCREEN_SNAPS::push(int32_t dest_level, int level_given, const SNAP_PATH& path, SCREEN_SNAP state) {
  state.path.assign(path.begin(), path.begin() + std::min<std::size_t>(path.size(), SNAP_PATH_MAX));
  state.valid = 0;
  entries_.push_back(state);
  const std::size_t mine = entries_.size() - 1;
  // Closed towards a level above the root (given or not): kept, not valid.
  (void)level_given;
  if (dest_level != 0) return entries_[mine];
  entries_[mine].valid = 1;
  // With A/B and A/B/C kept unmarked, pushing A towards level 0 marks both.
  for (std::size_t i = 0; i < mine; ++i)
    if (prefix_matches(entries_[i], entries_[mine].path)) entries_[i].valid = 1;
  return entries_[mine];
}

namespace {

// The levels from the last linked one on (the whole path without one).
SNAP_PATH tail_of(const SNAP_PATH& path) {
  std::size_t from = 0;
  for (std::size_t i = path.size(); i-- > 0;)
    if (path[i].linked) {
      from = i;
      break;
    }
  return SNAP_PATH(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
}

}  // namespace

bool SCREEN_SNAPS::fits(int32_t index, int32_t call_option, const SNAP_PATH& path) {
  if (index < 0 || index >= count()) return false;
  SCREEN_SNAP& e = entries_[static_cast<std::size_t>(index)];
  if (e.call_option != call_option) return false;
  if (call_option == 0 && !e.valid && e.path.size() != path.size()) return false;
  // Levels above the last linked one don't count: with linked flags 1, 0, 1, 0 only indices 2 and
  // 3 are compared.
  if (tail_of(e.path) != tail_of(path)) return false;
  // Reached only after every test has passed, so a refused entry leaves the other marks alone.
  if (e.valid) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      SCREEN_SNAP& o = entries_[i];
      if (static_cast<int32_t>(i) == index || !o.valid || o.path.size() <= e.path.size()) continue;
      if (std::equal(e.path.begin(), e.path.end(), o.path.begin())) o.valid = 0;
    }
  }
  return true;
}

void SCREEN_SNAPS::release() {
  const DISPATCH_WINDOW_SERVICES& s = dispatch_window_services();
  const DISPATCH_SCREENS_SERVICES& sc = dispatch_screens_services();
  // Read before the loop, which selects each window in turn, and selected again at the end.
  const int32_t kept = s.window_current ? s.window_current(ctx_) : 0;
  for (SCREEN_SNAP& e : entries_) {
    if (s.window_select) s.window_select(ctx_, e.window);
    if (s.window_close) s.window_close(ctx_, e.window);
    if (sc.snap_free && (e.controls || e.form)) sc.snap_free(ctx_, e.controls, e.form);
    e.controls = e.form = nullptr;
  }
  entries_.clear();
  if (s.window_select) s.window_select(ctx_, kept);
}
