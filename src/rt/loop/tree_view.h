// The tree form of an online task: the records of the task's main source
// shown as a tree, each node's children being the records whose parent-id
// field equals the node's id field. The tree control (LOOP_WINDOW_SERVICES' tree
// entries) holds the items; each carries a TREE_NODE with the record's
// position key. A level is read from the view only when a node is expanded
// (or preloaded), and again only by a refresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rt/loop/online.h"
#include "rt/loop/tree_node.h"

// The tree properties of the form's tree item: task fields (0-based) and
// expressions of the task (0: none).
struct TREE_DEF {
  int32_t node_field = -1;    // the node id field
  int32_t parent_field = -1;  // the parent-id field
  int32_t root_expr = 0;      // the parent id of the top level (none: the parent field's default)
  int32_t show_root_expr = 0; // the record whose id is the root value is the one top node
  int32_t preload_expr = 0;   // a node's children are read when it is added
  int32_t auto_expand_expr = 0;  // a node opens when it is added
  int32_t keep_tree_expr = 0; // a loaded tree survives a reload of its root
};

// A tree form's state beside its ONLINE_TASK (the task's `tree`).
struct TREE_VIEW {
  TREE_DEF def;
  TREE_ITEM current = 0;     // the node being worked on (0: none)
  int32_t nodes = 0;         // nodes in the tree
  bool keep_tree = false;    // with a drop (410) queued for the window, the tree stays loaded
  int32_t source_ref = 0;    // the main source's reference, copied into each node
  int32_t window = 0;        // the tree control's window (events for it)
  int32_t reads = 0;         // the levels read from the view (loads and refreshes)
  TREE_ITEM before_new = 0;  // the node selected when a new record's node was added
};

// Makes the view ready for a tree: the node id and parent-id fields get a
// range segment of the main cursor (off until a level is read). false when
// the fields are not the view's or the view cannot be opened anew.
bool tree_setup(ONLINE_TASK& t);

// Reads the children of parent (0: the top level): 1 when a record was
// read. A parent whose children were loaded answers 1 at once unless
// refresh. expand: the parent is expanded after.
int tree_children_load(ONLINE_TASK& t, TREE_ITEM parent, int expand, int refresh);
// Loads (or with refresh reads again) the top level: the result of showing
// the selected record; 0 when nothing could be read.
int tree_root_load(ONLINE_TASK& t, int refresh);
// Selects the node of the current position key (message 94 and the first
// top node when none has it) and shows its record.
int tree_select_current(ONLINE_TASK& t);
// A node for the view's current record under parent after `after`: the
// new item (0 when the control refused it). no_eval: its auto-expand and
// preload values are not evaluated.
TREE_ITEM tree_node_add(ONLINE_TASK& t, TREE_ITEM parent, TREE_ITEM after, int no_eval);
// Action 378: the item's (0: the current node's) children loaded when not
// yet, and the item expanded; its record shown unless keep_view (then the
// record and the view's state stay as they were).
int tree_expand(ONLINE_TASK& t, TREE_ITEM item, int keep_view);
// Action 379: collapses the item (0: the current node).
void tree_collapse(ONLINE_TASK& t, TREE_ITEM item);
// Action 294 on a tree form: every level read again; the old record's node
// becomes current when it is found again, else the first top node.
int tree_refresh_all(ONLINE_TASK& t);
// Removes every node.
void tree_clear(ONLINE_TASK& t);
// Selects an item, makes its key the position and shows its record (with
// lock): 1 when shown.
int tree_item_show(ONLINE_TASK& t, TREE_ITEM item);
// Action 381 (event words: 2 the new item, 3 the item to go to when the
// new one vanished, 4 the selection's cause): another node was selected.
// 1 when a node's record is shown.
int tree_node_select(ONLINE_TASK& t, const EVENT_REC& e);
// Actions 37 (a sibling after the current node) and 380 (a child of it):
// a new record's node, selected and current. The new item, 0 when none.
TREE_ITEM tree_new_node(ONLINE_TASK& t, int child);
// The node actions of the record loop (37, 294, 378 to 381) on a tree
// form: true when the event was one of them and was executed.
bool tree_action(ONLINE_TASK& t, const EVENT_REC& e);
// ---- the record loop on a tree form: its one row is the selected node ----

// Loads the top level and makes the selected node the loop's row: rows
// shown 1, or 0 when the view gave nothing.
void tree_rows_fill(ONLINE_TASK& t);
// The dispatch of a tree form: the key filter's moves and the node
// actions. A new record's node sets *creating. true when the event was
// the tree's (the table's dispatch is skipped).
bool tree_loop_dispatch(ONLINE_TASK& t, bool* creating);
// A marked item replayed: shown (tree_item_show) and made the loop's row;
// 1 when shown, 0 when the item or its record went.
int tree_row_show(ONLINE_TASK& t, TREE_ITEM item);
// A settled record: its key (and id) go into its node.
void tree_node_settle(ONLINE_TASK& t);
// A new record left unchanged: its node goes, the node selected before
// comes back.
void tree_new_cancel(ONLINE_TASK& t);
// The current record was deleted: its node goes with its subtree and the
// item the control goes on with (the next sibling, else the previous one,
// else the parent) becomes the loop's row, its record shown.
void tree_node_deleted(ONLINE_TASK& t);

// The key filter of tree forms: turns navigation actions into tree moves;
// a handled event is cleared (code 0). true when handled.
bool tree_key_filter(ONLINE_TASK& t, EVENT_REC& e);
// The filter as the event manager's hook: the online task running on the
// calling thread, when it shows a tree, and its current event.
void rt_tree_key_hook(GCTX* ctx);
// The form control type code of a tree control.
inline constexpr int32_t CTRL_TYPE_TREE = 79;
// 1 when the mouse is over a tree control of the form of the online task
// running on the calling thread (the control found through a click event
// made for the mouse's place), else 0. For the tree control layer.
int tree_click_on_tree();

// The order in which a refresh read a level's records: each position key
// (its tag and bytes) with its place.
struct TREE_KEY_LIST {
  std::map<std::string, int64_t> place;
  static std::string text_of(const VAL_BUF& key);
  void add(const VAL_BUF& key);
  // The key's place; a key not in the list (or null) counts as 0.
  int64_t place_of(const VAL_BUF& key) const;
};
// The node compare of a refresh: -1 when a's key comes before b's key in
// the key list (a TREE_KEY_LIST), else 1.
int tree_node_compare(const TREE_NODE* a, const TREE_NODE* b, const void* keys);
