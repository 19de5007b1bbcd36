// TASK_TREE, the tree of a context's open tasks: a called task hangs under
// its caller, tasks opened side by side are siblings. The tree keeps the
// nodes along the active chain (the levels), a selected level, a path
// history to look at another branch and come back, a table of
// per-application root entries, and the current-task block filled by
// task_tree_select_level. Levels are 1-based in every interface (level 0 =
// none). A tree belongs to one context and is used by its thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/containers.h"

class GCTX;
class TriggerClass;
struct TASK_DEF;
struct RT_TASK;

// A form's runtime control list, held in one word (null when new).
struct CTRL_LIST_HOLDER {
  void* list = nullptr;
};

struct TASK_NODE {
  TASK_DEF* task = nullptr;
  RT_TASK* rt_task = nullptr;  // null while not started
  CTRL_LIST_HOLDER* ctrls = nullptr;
};

struct TASK_LINK {
  TASK_NODE* node = nullptr;
  int32_t spare = 0;
  int32_t level = 0;  // depth in the tree; the root is 0
  TASK_LINK* parent = nullptr;
  TASK_LINK* first_child = nullptr;
  TASK_LINK* last_child = nullptr;
  TASK_LINK* prev = nullptr;
  TASK_LINK* next = nullptr;
  int32_t owns_node = 0;  // 1: the node; 2: the node and the holder the tree made for it
};

struct PATH_HISTORY_ITEM {
  TASK_LINK* link;
  int32_t rt_id;  // the runtime id of the task gone to, or -1
};

struct APP_ROOT {
  int32_t words[4] = {0, 0, 0, 0};
  TASK_NODE* node = nullptr;
  bool owns_ctrls = false;  // the node's control list holder goes with it (app_root_adopt)
};

// The selected level's task, control list, task header and runtime task;
// all null when level 0 is selected. (The definition's task properties
// live in its header.)
struct TASK_CURRENT {
  TASK_DEF* task = nullptr;
  CTRL_LIST_HOLDER* ctrls = nullptr;
  void* header = nullptr;
  RT_TASK* rt = nullptr;
};

// A definition whose first two words (loaded as program, object number)
// are both 1 is shared: the tree never frees it.
bool task_def_is_shared(const TASK_DEF& task);

inline constexpr int32_t TASK_LEVELS_MAX = 258;
// The relative level that names the current application's main program.
inline constexpr int32_t TASK_LEVEL_MAIN = 0x8000;

class TASK_WALK {
 public:
  explicit TASK_WALK(TASK_LINK* link) : link_(link) {}
  TASK_DEF* task() const;
  RT_TASK* rt_task() const;
  RT_TASK* parent_rt_task() const;
  // Each move returns the new link's task; null and no move when there is
  // nowhere to go.
  TASK_DEF* up();
  TASK_DEF* next_down();
  TASK_DEF* last_down();
  TASK_DEF* next();
  TASK_DEF* previous();
  TASK_LINK* link() const { return link_; }

 private:
  TASK_DEF* move(TASK_LINK* to);
  TASK_LINK* link_;
};

class TASK_TREE {
 public:
  explicit TASK_TREE(GCTX* context);
  ~TASK_TREE();
  TASK_TREE(const TASK_TREE&) = delete;
  TASK_TREE& operator=(const TASK_TREE&) = delete;

  GCTX* context() const { return ctx_; }
  // The shape epoch: moves on every change of the links, the levels, the
  // selected level, the application roots or a node's runtime task, so that
  // what was resolved through the tree can be kept while it stands. Drawn
  // from a process-wide count: no two trees (nor one tree at two times)
  // share an epoch, and 0 names none.
  uint64_t shape_epoch() const { return shape_epoch_; }
  TASK_LINK* root() const { return root_; }
  TASK_LINK* current() const { return current_; }

  // ---- building and walking ----
  void clear();
  // A new link as the last child of the current link (the root when the
  // tree is empty); the current link stays. Null when the chain is full.
  TASK_LINK* append_node(TASK_NODE* node, bool owns);
  // An owning link whose node gets a new empty task definition and a new
  // empty control list holder.
  TASK_LINK* push_new();
  // The application's root node appended (not owned) and made current;
  // with the flag a new walker on it (the caller deletes it).
  TASK_WALK* push_app_root(int32_t app, bool walker);
  // Pops the current link (the whole tree at the root); with free_task the
  // node's definition (unless shared: task_def_is_shared) and control list
  // holder are freed.
  // Returns the new depth, the selected level - 1.
  int32_t pop(bool free_task);
  void levels_rebuild(TASK_LINK* link);
  void levels_clear();
  void level_push_node(TASK_NODE* node);
  void level_pop_node();
  void select_level(int32_t n);
  int32_t selected_level() const { return selected_; }
  int32_t depth() const { return depth_; }
  void goto_level(int32_t n);
  // Pop the path history (rebuilding from the link popped), or drop its
  // top; an empty history throws QN_STACK<PATH_HISTORY_ITEM>::ILLEGAL_BOUNDERY.
  void path_back();
  void path_drop();
  int32_t path_count() const { return history_.count(); }
  // levels[i]; i < 0: the current application's root node in
  // per-application mode, else levels[0].
  TASK_NODE* node_at(int32_t i) const {
    if (i < 0) return root_level_node();
    return i < TASK_LEVELS_MAX ? levels_[i] : nullptr;
  }
  TASK_DEF* task_at(int32_t i) const {
    const TASK_NODE* n = node_at(i);
    return n ? n->task : nullptr;
  }
  RT_TASK* rt_task_at(int32_t i) const {
    const TASK_NODE* n = node_at(i);
    return n ? n->rt_task : nullptr;
  }
  CTRL_LIST_HOLDER* ctrls_at(int32_t i) const {
    const TASK_NODE* n = node_at(i);
    return n ? n->ctrls : nullptr;
  }
  void* task_extra_at(int32_t i) const;
  TASK_NODE* level_node(int32_t i) const { return i >= 0 && i < TASK_LEVELS_MAX ? levels_[i] : nullptr; }
  void rt_task_set(int32_t n, RT_TASK* rt);

  // ---- finding by runtime id ----
  static TASK_LINK* find_chain(TASK_LINK* start, int32_t id);
  static TASK_LINK* find_all(TASK_LINK* start, int32_t id);
  TASK_LINK* find(int32_t id) const;
  bool select_by_id(int32_t id, bool roots);
  TASK_NODE* node_by_id(int32_t id) const;
  TASK_DEF* task_by_id(int32_t id) const;
  RT_TASK* rt_task_by_id(int32_t id) const;
  RT_TASK* rt_task_by_id_at(int32_t id, int32_t relative);
  TASK_DEF* task_by_id_at(int32_t id, int32_t relative);
  TASK_WALK* walker_by_id(int32_t id) const;

  // ---- levels and owners ----
  int32_t owner_level(int32_t n) const;
  TASK_NODE* first_main_node() const;
  TASK_DEF* first_main_task() const;
  RT_TASK* owner_task_rec() const;
  int32_t app_level(int32_t app) const;
  // The level index of a relative level: the selected level - r - 1; for
  // 0x8000 the current application's main program (0 for application 0,
  // -1 when it is not on the chain).
  int32_t relative_index(int32_t relative) const;
  // Whether the context keeps its main program and task tree per current
  // application (TASK_WINDOW_SERVICES::tree_per_app).
  bool per_app() const;

  // ---- groups ----
  int32_t group_collect(int32_t group, int32_t* ids) const;
  RT_TASK* group_first_other(int32_t excluded, int32_t group) const;
  RT_TASK* group_last_below(int32_t group, int32_t bound) const;
  bool is_below(int32_t a, int32_t b) const;

  // ---- per-application roots ----
  void app_root_make(int32_t app);
  // The instance of the current link, a child of application app's root
  // link (the main program its start ran), taken into the root node: the
  // root then holds the main program's definition, runtime task and
  // controls, and the child link is popped. False (nothing moved) when the
  // current link is not such a child or the root already holds a task.
  bool app_root_adopt(int32_t app);
  void app_root_release(int32_t app);
  bool app_root_exists(int32_t app) const { return app_root_node(app) != nullptr; }
  int32_t app_root_count() const { return static_cast<int32_t>(roots_.size()); }
  TASK_NODE* app_root_node(int32_t app) const;
  TASK_DEF* app_root_task(int32_t app) const;
  CTRL_LIST_HOLDER* app_root_ctrls(int32_t app) const;
  RT_TASK* app_root_rt(int32_t app) const;
  void app_root_ctrls_refresh(int32_t app);
  void app_word_set(int32_t app, int word, int32_t value);
  bool app_word_isset(int32_t app, int word) const;
  void app_word1_set(int32_t app, int32_t v) { app_word_set(app, 1, v); }
  void app_word2_set(int32_t app, int32_t v) { app_word_set(app, 2, v); }
  void app_word3_set(int32_t app, int32_t v) { app_word_set(app, 3, v); }
  void app_word4_set(int32_t app, int32_t v) { app_word_set(app, 4, v); }
  bool app_word1_isset(int32_t app) const { return app_word_isset(app, 1); }
  bool app_word2_isset(int32_t app) const { return app_word_isset(app, 2); }
  bool app_word3_isset(int32_t app) const { return app_word_isset(app, 3); }
  bool app_word4_isset(int32_t app) const { return app_word_isset(app, 4); }
  TASK_NODE* app_root_node_by_id(int32_t id) const;
  TASK_DEF* app_root_task_by_id(int32_t id) const;
  CTRL_LIST_HOLDER* app_root_ctrls_by_id(int32_t id) const;
  RT_TASK* app_root_rt_by_id(int32_t id) const;

  // The current-task block: task_tree_select_level fills it (and advances
  // the level epoch when its task or runtime task changes); nothing else
  // writes it.
  TASK_CURRENT cur;

 private:
  int32_t current_app() const;
  // node_at(-1): the current application's root node in per-application
  // mode, else levels[0].
  TASK_NODE* root_level_node() const;
  bool is_app_task(const TASK_DEF* task) const;
  void link_destroy(TASK_LINK* link);
  TASK_NODE* node_by_id_at(int32_t id, int32_t relative);
  template <class TAKE, class BETTER>
  RT_TASK* group_pick(int32_t group, TAKE take, BETTER better) const;
  void link_remove(TASK_LINK* link);

  GCTX* ctx_;
  void shape_moved();

  uint64_t shape_epoch_ = 0;
  TASK_LINK* root_ = nullptr;
  TASK_LINK* current_ = nullptr;
  QN_STACK<PATH_HISTORY_ITEM> history_;
  TASK_NODE* levels_[TASK_LEVELS_MAX] = {};
  // Every entry of levels_ from this one on is null.
  int32_t levels_used_ = 0;
  int32_t selected_ = 0;
  int32_t depth_ = 0;
  std::vector<APP_ROOT> roots_;
};

// The selected level.
inline int32_t task_tree_depth(const TASK_TREE& tree) { return tree.selected_level(); }
// The task that declares the user event of a 'U' descriptor, with its
// runtime record: a task level up the chain from the level below top, the
// current application's main program, or the root of the loaded component's
// application. False (both null) when there is none.
bool user_event_declarer(const TASK_TREE& tree, const TriggerClass& desc, int32_t top, TASK_DEF** task, RT_TASK** rt);
// select_level, then the current-task block filled from the selected level.
void task_tree_select_level(TASK_TREE& tree, int32_t n);
void task_tree_select_parent(TASK_TREE& tree);
void task_tree_select_top(TASK_TREE& tree);
int32_t task_stack_below_depth(const TASK_TREE& tree);
// The level whose task really owns level n: past an application task, and
// over runtime tasks with the skip flag, to their owner levels.
int32_t task_tree_effective_level(const TASK_TREE& tree, int32_t n);
