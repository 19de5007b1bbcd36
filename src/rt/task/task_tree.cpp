/*
 * Keeps a context's open tasks as linked nodes, with a flat array of the nodes on the active chain
 * so that a task can be read by level index. append_node hangs a link under the current one, and
 * levels_rebuild then makes a link current and copies its ancestors into levels_. goto_level and
 * path_back work as a pair to look at another branch and return. Application roots live in roots_
 * and may also hang in the tree as nodes their links do not own. Structural changes draw a new
 * shape epoch, and task_tree_select_level must run afterwards to refill the current-task block.
 */
#include "rt/task/task_tree.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "expr/exp_level_epoch.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/event/trigger.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"

namespace {

// A link made by push_new owns its node and the control list holder it made.
constexpr int32_t OWNS_NODE_AND_HOLDER = 2;

// An application's kept main program: its node's definition and control
// list, while it runs; false otherwise.
bool app_main_program(int32_t app, TASK_DEF** task, CTRL_LIST_HOLDER** ctrls) {
  CTL_APP* a = ctl_vec().get_app(app);
  const auto* node = a && a->main_prg_active() ? static_cast<const TASK_NODE*>(a->main_prg_record()) : nullptr;
  // On false both outputs stay untouched: app_root_make's new node keeps its nulls and
  // app_root_ctrls_refresh leaves the old holder in place.
  if (!node || !node->task) return false;
  *task = node->task;
  *ctrls = node->ctrls;
  return true;
}

}  // namespace

namespace {
// Both sets are process-wide, not per context; the setters hand back the previous set so that a
// caller can put it back.
TASK_WINDOW_SERVICES g_window_services;
TASK_SCREENS_SERVICES g_screen_services;
}  // namespace

TASK_WINDOW_SERVICES task_window_services_set(const TASK_WINDOW_SERVICES& services) {
  TASK_WINDOW_SERVICES previous = g_window_services;
  g_window_services = services;
  // The tree mode decides the contexts' trees.
  exp_level_epoch_advance();
  return previous;
}

const TASK_WINDOW_SERVICES& task_window_services() { return g_window_services; }

TASK_SCREENS_SERVICES task_screens_services_set(const TASK_SCREENS_SERVICES& services) {
  return std::exchange(g_screen_services, services);
}

const TASK_SCREENS_SERVICES& task_screens_services() { return g_screen_services; }

// ---- walker ----------------------------------------------------------------------

namespace {
// The parts of a node, null without one.
TASK_DEF* task_of(const TASK_NODE* n) { return n ? n->task : nullptr; }
RT_TASK* rt_of(const TASK_NODE* n) { return n ? n->rt_task : nullptr; }
CTRL_LIST_HOLDER* ctrls_of(const TASK_NODE* n) { return n ? n->ctrls : nullptr; }
TASK_DEF* link_task(const TASK_LINK* l) { return l ? task_of(l->node) : nullptr; }
RT_TASK* link_rt(const TASK_LINK* l) { return l ? rt_of(l->node) : nullptr; }
// A link without a runtime task matches no id, not even 0.
bool rt_has_id(const TASK_LINK* l, int32_t id) {
  const RT_TASK* rt = link_rt(l);
  return rt && rt->rt_id == id;
}
}  // namespace

TASK_DEF* TASK_WALK::task() const { return link_task(link_); }
RT_TASK* TASK_WALK::rt_task() const { return link_rt(link_); }
RT_TASK* TASK_WALK::parent_rt_task() const { return link_ ? link_rt(link_->parent) : nullptr; }

// A null result does not prove that the walker stayed: a link whose node has no definition is
// moved to and also gives null. Compare link() before and after to tell the two apart.
TASK_DEF* TASK_WALK::move(TASK_LINK* to) {
  if (!to) return nullptr;
  link_ = to;
  return link_task(to);
}

TASK_DEF* TASK_WALK::up() { return link_ ? move(link_->parent) : nullptr; }
TASK_DEF* TASK_WALK::next_down() { return link_ ? move(link_->first_child) : nullptr; }
TASK_DEF* TASK_WALK::last_down() { return link_ ? move(link_->last_child) : nullptr; }
TASK_DEF* TASK_WALK::next() { return link_ ? move(link_->next) : nullptr; }
TASK_DEF* TASK_WALK::previous() { return link_ ? move(link_->prev) : nullptr; }

// ---- tree ------------------------------------------------------------------------------

// A tree made or released: another may take its place.
TASK_TREE::TASK_TREE(GCTX* context) : ctx_(context) {
  // Draws a first epoch of at least 1, since 0 is the value that names no epoch.
  shape_moved();
  exp_level_epoch_advance();
}

namespace {
// Atomic because trees of different contexts, each on its own thread, draw from the one count.
std::atomic<uint64_t> g_shape_epochs{0};
}  // namespace

// With the count at 7 the tree gets 8 and the next draw gives 9. Relaxed order is enough: the
// number has to be unique, and no other data is published through it.
void TASK_TREE::shape_moved() { shape_epoch_ = g_shape_epochs.fetch_add(1, std::memory_order_relaxed) + 1; }

TASK_TREE::~TASK_TREE() {
  clear();
  exp_level_epoch_advance();
}

bool TASK_TREE::per_app() const {
  const TASK_WINDOW_SERVICES& s = task_window_services();
  return s.tree_per_app && s.tree_per_app(ctx_);
}
int32_t TASK_TREE::current_app() const {
  GCTX* c = gctx_of(ctx_);
  return c ? c->ctl_stack().top() : 0;
}
bool TASK_TREE::is_app_task(const TASK_DEF* task) const { return task && task->main_program(); }

// Frees the subtree children first, without repairing the neighbours' pointers, which is
// link_remove's part. Definitions and runtime tasks are not freed here. The recursion stays within
// TASK_LEVELS_MAX because append_node refuses deeper links.
void TASK_TREE::link_destroy(TASK_LINK* link) {
  if (!link) return;
  for (TASK_LINK* child = link->first_child; child;) {
    // Read before the child is freed, as the sibling pointer lives in the child.
    TASK_LINK* next = child->next;
    link_destroy(child);
    child = next;
  }
  // At 0 the node belongs to someone else, such as the application's entry in roots_, and outlives
  // the link.
  if (link->owns_node) {
    // A holder the tree made with the node goes with it.
    if (link->owns_node == OWNS_NODE_AND_HOLDER && link->node) delete link->node->ctrls;
    delete link->node;
  }
  delete link;
}

// Closes the gap among the siblings, then frees the subtree. With children A and B, removing B
// sets A's next to null and the parent's last_child to A. root_ is not adjusted, so pop handles
// the root itself.
void TASK_TREE::link_remove(TASK_LINK* link) {
  if (link->prev)
    link->prev->next = link->next;
  else if (link->parent)
    link->parent->first_child = link->next;
  if (link->next)
    link->next->prev = link->prev;
  else if (link->parent)
    link->parent->last_child = link->prev;
  link_destroy(link);
}

void TASK_TREE::clear() {
  shape_moved();
  link_destroy(root_);
  root_ = current_ = nullptr;
  // Filling up to levels_used_ is enough, since the entries beyond it are null already.
  std::fill(levels_, levels_ + levels_used_, nullptr);
  levels_used_ = 0;
  depth_ = selected_ = 0;
  for (APP_ROOT& r : roots_) {
    // A holder that was not adopted is the running main program's own, taken over by pointer in
    // app_main_program, so only an adopted one is deleted.
    if (r.owns_ctrls && r.node) delete r.node->ctrls;
    delete r.node;
  }
  roots_.clear();
}

TASK_LINK* TASK_TREE::append_node(TASK_NODE* node, bool owns) {
  shape_moved();
  // There can be a root without a current link, for example after path_back to an empty selection;
  // the new link then goes under the root.
  TASK_LINK* parent = current_ ? current_ : root_;
  // Link levels index levels_, so the deepest is 257: a parent there gives 258 and is refused. The
  // node is not taken on refusal and stays the caller's to free.
  if (parent && parent->level + 1 >= TASK_LEVELS_MAX) return nullptr;
  auto* link = new TASK_LINK;
  link->node = node;
  link->owns_node = owns ? 1 : 0;
  if (!parent) {
    root_ = link;
    return link;
  }
  link->parent = parent;
  link->level = parent->level + 1;
  link->prev = parent->last_child;
  if (parent->last_child)
    parent->last_child->next = link;
  else
    parent->first_child = link;
  parent->last_child = link;
  return link;
}

bool task_def_is_shared(const TASK_DEF& task) { return task.program == 1 && task.number == 1; }

// Appends before making the definition and holder, so a refusal leaves just the bare node to
// delete. The new link is not made current.
TASK_LINK* TASK_TREE::push_new() {
  auto* node = new TASK_NODE;
  TASK_LINK* link = append_node(node, true);
  if (!link) {
    delete node;
    return nullptr;
  }
  node->task = task_def_new();
  node->ctrls = new CTRL_LIST_HOLDER;
  // Raised from 1 once the holder exists, so that link_destroy deletes it too. The definition is
  // not covered by this mark; pop with free_task frees it.
  link->owns_node = OWNS_NODE_AND_HOLDER;
  return link;
}

// Without the walker flag the result is null on success as well, so such a caller has to compare
// current() before and after to learn whether a link was added.
TASK_WALK* TASK_TREE::push_app_root(int32_t app, bool walker) {
  TASK_NODE* node = app_root_node(app);
  if (!node) return nullptr;
  TASK_LINK* link = append_node(node, false);
  if (!link) return nullptr;
  levels_rebuild(link);
  return walker ? new TASK_WALK(link) : nullptr;
}

int32_t TASK_TREE::pop(bool free_task) {
  if (!current_) return depth_;
  shape_moved();
  // Popping the root takes every link with it, and free_task plays no part in this branch.
  if (current_ == root_) {
    link_destroy(root_);
    root_ = current_ = nullptr;
    std::fill(levels_, levels_ + levels_used_, nullptr);
    levels_used_ = 0;
  } else {
    TASK_NODE* node = current_->node;
    if (free_task && node) {
      if (node->task && !task_def_is_shared(*node->task)) task_def_delete(node->task);
      // The fields are cleared before link_remove so that link_destroy does not delete the holder
      // a second time, and so that a node not owned by the link keeps no dangling pointers.
      node->task = nullptr;
      delete node->ctrls;
      node->ctrls = nullptr;
    }
    // Read now, because link_remove frees the current link.
    TASK_LINK* parent = current_->parent;
    // The levels from the popped link on no longer name live nodes.
    const int32_t from = std::min(current_->level, TASK_LEVELS_MAX);
    if (from < levels_used_) {
      std::fill(levels_ + from, levels_ + levels_used_, nullptr);
      levels_used_ = from;
    }
    link_remove(current_);
    current_ = parent;
  }
  // The depth comes from the selected level, which itself stays as it was: with 3 selected, depth
  // becomes 2 and selected_ remains 3. Callers therefore follow with a selection of the level
  // above.
  depth_ = std::max(selected_ - 1, 0);
  return depth_;
}

// Walks from the link to the root, storing each node at its own level and counting the links. A
// link at level 2 fills entries 2, 1 and 0 and gives depth and selection 3. Deeper entries are
// left as they were, and a null link gives depth 0 with no current link.
void TASK_TREE::levels_rebuild(TASK_LINK* link) {
  shape_moved();
  int32_t n = 0;
  for (TASK_LINK* l = link; l; l = l->parent, ++n)
    if (l->level < TASK_LEVELS_MAX) {
      levels_[l->level] = l->node;
      levels_used_ = std::max(levels_used_, l->level + 1);
    }
  depth_ = selected_ = n;
  current_ = link;
}

void TASK_TREE::levels_clear() {
  shape_moved();
  const int32_t n = depth_ > 0 ? std::min(depth_, TASK_LEVELS_MAX) : 255;
  std::fill(levels_, levels_ + n, nullptr);
  // The mark drops only when everything below it was cleared. With depth 3 and five entries used,
  // entries 0 to 2 are cleared and the mark stays at 5, as 3 and 4 may still be set.
  if (n >= levels_used_) levels_used_ = 0;
  depth_ = selected_ = 0;
}

// Extends the array and the depth alone: no link is made and the selection stays. A full array
// ignores the node.
void TASK_TREE::level_push_node(TASK_NODE* node) {
  shape_moved();
  if (depth_ < TASK_LEVELS_MAX) {
    levels_[depth_++] = node;
    levels_used_ = std::max(levels_used_, depth_);
  }
}

void TASK_TREE::level_pop_node() {
  shape_moved();
  // The entry itself stays in the array, so levels_used_ still covers it.
  if (depth_ > 0) --depth_;
}

void TASK_TREE::select_level(int32_t n) {
  // A negative level asks for the main program: the current application's level in per-application
  // mode, else level 1.
  if (n < 0) n = per_app() ? app_level(current_app()) : 1;
  if (n > depth_) {
    // A level beyond the depth goes down a single link, to the newest child of the current one or
    // to the root when nothing is current. This is how a task just appended becomes current.
    TASK_LINK* to = current_ ? current_->last_child : root_;
    if (to) levels_rebuild(to);
  }
  // levels_rebuild has drawn an epoch already and may have set the same level; this covers a
  // selection that changes without a rebuild.
  if (selected_ != n) shape_moved();
  selected_ = n;
}

// Pushes one history item on every path, even when nothing is found, so each call needs its own
// path_back or path_drop.
void TASK_TREE::goto_level(int32_t n) {
  if (n <= 0) {
    RT_TASK* rt = per_app() ? app_root_rt(current_app()) : rt_task_at(0);
    history_.push(PATH_HISTORY_ITEM{current_, rt ? rt->rt_id : -1});
    if (rt) select_by_id(rt->rt_id, true);
    return;
  }
  TASK_LINK* previous = current_;
  // Climbs until the link's 1-based level is at most n: from a link at level 4, which is level 5
  // here, n = 3 stops at the link with level 2. A deeper n stays on the current link.
  TASK_LINK* link = current_;
  while (link && link->level + 1 > n && link->parent) link = link->parent;
  const RT_TASK* rt = link_rt(link);
  history_.push(PATH_HISTORY_ITEM{previous, rt ? rt->rt_id : -1});
  if (link) levels_rebuild(link);
}

// The history holds plain link pointers, so the link returned to must still be alive. The
// selection becomes that link's full depth, as levels_rebuild sets both alike.
void TASK_TREE::path_back() {
  shape_moved();
  const PATH_HISTORY_ITEM item = history_.pop();
  if (item.link) {
    levels_rebuild(item.link);
  } else {
    levels_clear();
    current_ = nullptr;
  }
}

void TASK_TREE::path_drop() { history_.pop(); }

TASK_NODE* TASK_TREE::root_level_node() const { return per_app() ? app_root_node(current_app()) : levels_[0]; }

void* TASK_TREE::task_extra_at(int32_t i) const {
  TASK_DEF* t = task_at(i);
  return t ? t->extra : nullptr;
}

void TASK_TREE::rt_task_set(int32_t n, RT_TASK* rt) {
  // n is 1-based. Level 0 gives index -1, for which level_node answers null, so nothing is stored;
  // node_at would have given the main program's node instead.
  if (TASK_NODE* node = level_node(n - 1)) node->rt_task = rt;
  shape_moved();
}

// ---- finding ------------------------------------------------------------------------------

TASK_LINK* TASK_TREE::find_chain(TASK_LINK* start, int32_t id) {
  for (TASK_LINK* l = start; l; l = l->first_child)
    if (rt_has_id(l, id)) return l;
  return nullptr;
}

// The start link, then its first child's search, then its next sibling's.
TASK_LINK* TASK_TREE::find_all(TASK_LINK* start, int32_t id) {
  // The sibling is pushed before the child so that the child is popped first, which keeps the
  // depth-first order without recursion.
  std::vector<TASK_LINK*> stack;
  if (start) stack.push_back(start);
  while (!stack.empty()) {
    TASK_LINK* l = stack.back();
    stack.pop_back();
    if (rt_has_id(l, id)) return l;
    if (l->next) stack.push_back(l->next);
    if (l->first_child) stack.push_back(l->first_child);
  }
  return nullptr;
}

TASK_LINK* TASK_TREE::find(int32_t id) const {
  // The chain of first children is what find_all visits first anyway, so trying it alone gives the
  // same link and spares the stack.
  TASK_LINK* l = find_chain(root_, id);
  return l ? l : find_all(root_, id);
}

bool TASK_TREE::select_by_id(int32_t id, bool roots) {
  if (TASK_LINK* l = find(id)) {
    levels_rebuild(l);
    return true;
  }
  if (!roots) return false;
  for (const APP_ROOT& r : roots_) {
    if (!r.node || !r.node->rt_task || r.node->rt_task->rt_id != id) continue;
    shape_moved();
    // An application root need not hang in the tree, so a two-level chain is made up for it: the
    // tree's root below, the application's node above. No link stands for that node, hence
    // current_ is the root link.
    levels_[0] = root_ ? root_->node : nullptr;
    levels_[1] = r.node;
    levels_used_ = std::max(levels_used_, 2);
    depth_ = selected_ = 2;
    current_ = root_;
    return true;
  }
  return false;
}

TASK_NODE* TASK_TREE::node_by_id(int32_t id) const {
  TASK_LINK* l = find(id);
  return l ? l->node : nullptr;
}

TASK_DEF* TASK_TREE::task_by_id(int32_t id) const { return link_task(find(id)); }
RT_TASK* TASK_TREE::rt_task_by_id(int32_t id) const { return link_rt(find(id)); }

// The node `relative` levels above the task with the id, found with the
// application roots; the path history brings the selection back.
TASK_NODE* TASK_TREE::node_by_id_at(int32_t id, int32_t relative) {
  // Called for its history push, which the path_back below takes off again whether or not the id
  // is found.
  goto_level(selected_);
  TASK_NODE* out = nullptr;
  if (select_by_id(id, true)) {
    const RT_TASK* found = rt_task_at(selected_ - 1);
    const bool main = relative == TASK_LEVEL_MAIN;
    GCTX* c = main ? gctx_of(ctx_) : nullptr;
    // The main program wanted is that of the found task's application, so that application is put
    // on top while node_at runs.
    if (c) c->app_push(found ? found->app_index : 0);
    // With level 3 selected, relative 1 gives index 1, the task one level up. TASK_LEVEL_MAIN
    // gives 3 - 32768 - 1, a negative index, which node_at answers with the main program's node.
    out = node_at(selected_ - relative - 1);
    if (c) c->app_pop();
  }
  path_back();
  return out;
}

RT_TASK* TASK_TREE::rt_task_by_id_at(int32_t id, int32_t relative) {
  // Relative 0 needs no move of the selection, and it searches the links alone, not the
  // application roots.
  if (relative == 0) return rt_task_by_id(id);
  const TASK_NODE* n = node_by_id_at(id, relative);
  return n ? n->rt_task : nullptr;
}

TASK_DEF* TASK_TREE::task_by_id_at(int32_t id, int32_t relative) {
  if (relative == 0) return task_by_id(id);
  const TASK_NODE* n = node_by_id_at(id, relative);
  return n ? n->task : nullptr;
}

TASK_WALK* TASK_TREE::walker_by_id(int32_t id) const {
  TASK_LINK* l = find(id);
  return l ? new TASK_WALK(l) : nullptr;
}

// ---- levels and owners -----------------------------------------------------------------

int32_t TASK_TREE::owner_level(int32_t n) const {
  if (n < 2) return 0;
  // Goes up past application main programs: for n = 4 with a main program at level 3 and another
  // task at level 2 the answer is 2. A level without a definition counts as an owner.
  for (int32_t l = n - 1; l >= 1; --l)
    if (!is_app_task(task_at(l - 1))) return l;
  return 0;
}

TASK_NODE* TASK_TREE::first_main_node() const {
  for (TASK_LINK* l = root_; l; l = l->first_child)
    if (!l->node || !l->node->task || !is_app_task(l->node->task)) return l->node;
  return nullptr;
}

TASK_DEF* TASK_TREE::first_main_task() const {
  const TASK_NODE* n = first_main_node();
  return n ? n->task : nullptr;
}

RT_TASK* TASK_TREE::owner_task_rec() const {
  const TASK_NODE* n = first_main_node();
  return n ? n->rt_task : nullptr;
}

int32_t TASK_TREE::app_level(int32_t app) const {
  // Searches from the selected level towards the root, so the nearest main program of the
  // application wins. The clamp keeps the index inside levels_.
  for (int32_t l = std::min(selected_, TASK_LEVELS_MAX); l >= 1; --l) {
    const TASK_NODE* n = levels_[l - 1];
    if (n && is_app_task(n->task) && n->rt_task && n->rt_task->app_index == app) return l;
  }
  return 0;
}

int32_t TASK_TREE::relative_index(int32_t relative) const {
  // With level 5 selected, relative 1 gives index 3, which is level 4. Callers must test for a
  // negative result before using task_at, which reads it as the main program.
  if (relative != TASK_LEVEL_MAIN) return selected_ - relative - 1;
  const int32_t app = current_app();
  if (app == 0) return 0;
  const int32_t l = app_level(app);
  return l ? l - 1 : -1;
}

// ---- groups ----------------------------------------------------------------------------------

int32_t TASK_TREE::group_collect(int32_t group, int32_t* ids) const {
  int32_t n = 0;
  std::vector<TASK_LINK*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty() && n < TASK_LEVELS_MAX) {
    TASK_LINK* l = stack.back();
    stack.pop_back();
    if (const RT_TASK* rt = link_rt(l); rt && rt->group_word == group) ids[n++] = rt->rt_id;
    if (l->next) stack.push_back(l->next);
    if (l->first_child) stack.push_back(l->first_child);
  }
  return n;
}

// The runtime task of the group's id that `better` prefers among those
// `take` accepts; null when none.
template <class TAKE, class BETTER>
RT_TASK* TASK_TREE::group_pick(int32_t group, TAKE take, BETTER better) const {
  int32_t ids[TASK_LEVELS_MAX];
  const int32_t n = group_collect(group, ids);
  bool any = false;
  int32_t best = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!take(ids[i])) continue;
    // The first accepted id is taken without a comparison, since best holds no real id until then.
    if (!any || better(ids[i], best)) best = ids[i];
    any = true;
  }
  return any ? rt_task_by_id(best) : nullptr;
}

RT_TASK* TASK_TREE::group_first_other(int32_t excluded, int32_t group) const {
  return group_pick(
      group, [excluded](int32_t id) { return id != excluded; }, [](int32_t a, int32_t b) { return a < b; });
}

// For group ids 4, 9 and 12, bound 10 gives 9 and bound 0, meaning no bound, gives 12.
RT_TASK* TASK_TREE::group_last_below(int32_t group, int32_t bound) const {
  return group_pick(
      group, [bound](int32_t id) { return bound == 0 || id < bound; }, [](int32_t a, int32_t b) { return a > b; });
}

bool TASK_TREE::is_below(int32_t a, int32_t b) const {
  TASK_LINK* la = find_all(root_, a);
  return la && find_all(la, b);
}

// ---- per-application roots ------------------------------------------------------------------

void TASK_TREE::app_root_make(int32_t app) {
  if (app < 0 || app_root_node(app)) return;
  shape_moved();
  // Application 5 in an empty table makes six entries, the first five without a node. Growing
  // moves the entries, so no APP_ROOT reference may be held across it; the nodes are allocated
  // apart and stay put.
  if (app >= app_root_count()) roots_.resize(static_cast<std::size_t>(app) + 1);
  auto* node = new TASK_NODE;
  app_main_program(app, &node->task, &node->ctrls);
  roots_[static_cast<std::size_t>(app)].node = node;
}

bool TASK_TREE::app_root_adopt(int32_t app) {
  TASK_NODE* root = app_root_node(app);
  TASK_LINK* link = current_;
  if (!root || !link || link == root_ || !link->parent || link->parent->node != root || !link->node) return false;
  // An occupied root is never overwritten.
  if (root->task || root->rt_task) return false;
  TASK_NODE* node = link->node;
  shape_moved();
  root->task = node->task;
  root->rt_task = node->rt_task;
  root->ctrls = node->ctrls;
  // The duty to delete the holder moves along only when the tree made it; otherwise its owner
  // still frees it.
  roots_[static_cast<std::size_t>(app)].owns_ctrls = link->owns_node == OWNS_NODE_AND_HOLDER;
  node->task = nullptr;
  node->rt_task = nullptr;
  node->ctrls = nullptr;
  // pop takes the new depth from the selection, so the link's own level is selected first: a link
  // at level 2 selects 3 and leaves depth 2.
  select_level(link->level + 1);
  pop(false);
  return true;
}

void TASK_TREE::app_root_release(int32_t app) {
  if (app < 0 || app >= app_root_count()) return;
  APP_ROOT& r = roots_[static_cast<std::size_t>(app)];
  // The node may also hang in the tree through push_app_root, so that link has to be popped first.
  // The entry and its words stay, which keeps the other applications' indexes valid.
  shape_moved();
  if (r.owns_ctrls && r.node) delete r.node->ctrls;
  delete r.node;
  r.node = nullptr;
  r.owns_ctrls = false;
}

TASK_NODE* TASK_TREE::app_root_node(int32_t app) const {
  return app >= 0 && app < app_root_count() ? roots_[static_cast<std::size_t>(app)].node : nullptr;
}

TASK_DEF* TASK_TREE::app_root_task(int32_t app) const { return task_of(app_root_node(app)); }

CTRL_LIST_HOLDER* TASK_TREE::app_root_ctrls(int32_t app) const { return ctrls_of(app_root_node(app)); }

RT_TASK* TASK_TREE::app_root_rt(int32_t app) const { return rt_of(app_root_node(app)); }

void TASK_TREE::app_root_ctrls_refresh(int32_t app) {
  TASK_NODE* n = app_root_node(app);
  if (!n) return;
  TASK_DEF* task = nullptr;
  CTRL_LIST_HOLDER* ctrls = nullptr;
  if (app_main_program(app, &task, &ctrls)) n->ctrls = ctrls;
  shape_moved();
}

void TASK_TREE::app_word_set(int32_t app, int word, int32_t value) {
  if (app < 0 || word < 1 || word > 4) return;
  // Growing the table here puts the index below in range.
  if (app >= app_root_count()) app_root_make(app);
  roots_[static_cast<std::size_t>(app)].words[word - 1] = value;
}

bool TASK_TREE::app_word_isset(int32_t app, int word) const {
  if (app < 0 || app >= app_root_count() || word < 1 || word > 4) return false;
  return roots_[static_cast<std::size_t>(app)].words[word - 1] != 0;
}

TASK_NODE* TASK_TREE::app_root_node_by_id(int32_t id) const {
  if (levels_[0] && levels_[0]->rt_task && levels_[0]->rt_task->rt_id == id) return levels_[0];
  // Starts at 1: for application 0 the node at levels_[0] is consulted above instead.
  for (std::size_t i = 1; i < roots_.size(); ++i) {
    TASK_NODE* n = roots_[i].node;
    if (n && n->rt_task && n->rt_task->rt_id == id) return n;
  }
  return nullptr;
}

TASK_DEF* TASK_TREE::app_root_task_by_id(int32_t id) const { return task_of(app_root_node_by_id(id)); }

CTRL_LIST_HOLDER* TASK_TREE::app_root_ctrls_by_id(int32_t id) const { return ctrls_of(app_root_node_by_id(id)); }

RT_TASK* TASK_TREE::app_root_rt_by_id(int32_t id) const { return rt_of(app_root_node_by_id(id)); }

// ---- the current-task block --------------------------------------------------------------------

bool user_event_declarer(const TASK_TREE& tree, const TriggerClass& desc, int32_t top, TASK_DEF** task, RT_TASK** rt) {
  *task = nullptr;
  *rt = nullptr;
  const TriggerClass::OBJ_REF& ref = desc.reference;
  if (ref.comp.comp < 0) {
    const int32_t i = ref.task_level == TASK_LEVEL_MAIN ? tree.relative_index(TASK_LEVEL_MAIN) : top - 1 - ref.task_level;
    // A negative index has to be refused here, because task_at would answer it with the main
    // program.
    if (i < 0 || i >= tree.depth()) return false;
    *task = tree.task_at(i);
    *rt = tree.rt_task_at(i);
  } else {
    CTL_VEC& v = ctl_vec();
    v.lock();
    const QUARN_COMP* q = v.comp(ref.comp.comp);
    const int32_t app = q ? q->app_index() : -1;
    // The slot is range-checked before get_app, and just this flag and the index leave the lock.
    const bool loaded = app >= 0 && app < CTL_VEC::SLOTS && app < v.count() && v.get_app(app);
    v.unlock();
    if (!loaded) return false;
    *task = tree.app_root_task(app);
    *rt = tree.app_root_rt(app);
  }
  if (*task) return true;
  *rt = nullptr;
  return false;
}

void task_tree_select_level(TASK_TREE& tree, int32_t n) {
  tree.select_level(n);
  // Read back because a negative n has been resolved to a real level.
  const int32_t s = tree.selected_level();
  TASK_NODE* node = s > 0 ? tree.level_node(s - 1) : nullptr;
  // Another current task or runtime task: the current level's lookup
  // answers anew.
  if (tree.cur.task != (node ? node->task : nullptr) || tree.cur.rt != (node ? node->rt_task : nullptr))
    exp_level_epoch_advance();
  tree.cur = TASK_CURRENT{};
  if (!node) return;
  tree.cur.task = node->task;
  tree.cur.ctrls = node->ctrls;
  tree.cur.rt = node->rt_task;
  if (node->task) tree.cur.header = node->task->hdr;
}

void task_tree_select_parent(TASK_TREE& tree) { task_tree_select_level(tree, tree.selected_level() - 1); }
// Keeps the level and refills the block, needed after push_app_root or levels_rebuild, which do
// not touch cur.
void task_tree_select_top(TASK_TREE& tree) { task_tree_select_level(tree, tree.selected_level()); }
int32_t task_stack_below_depth(const TASK_TREE& tree) { return tree.owner_level(tree.selected_level()); }

int32_t task_tree_effective_level(const TASK_TREE& tree, int32_t n) {
  const TASK_DEF* task = tree.task_at(n - 1);
  int32_t level = task && task->main_program() ? n + 1 : n;
  while (level >= 1) {
    const RT_TASK* rt = tree.rt_task_at(level - 1);
    if (!rt || !rt->skip_flag) break;
    // Jumps to the owner level, so main programs between are passed over too: a skipped task at
    // level 4 above a main program at 3 leads to level 2. Without an owner the result is 0.
    level = tree.owner_level(level);
  }
  return level;
}
