// The node record of a tree form's items, and what the expression
// built-ins read of a tree form: the current node's level, the tree value
// some levels above it, and the move to the node holding a value.
//
// A tree form shows the records of its task's main source as a tree: each
// item of the tree control carries a TREE_NODE (the record's position key
// and the node id field's value). The tree control owns the nodes: it
// frees one with tree_node_free when its item goes. Everything runs on the
// thread of the task's context.
#pragma once

#include <cstdint>
#include <functional>

#include "fm/def/val_buf.h"

struct ONLINE_TASK;
struct FLD_DEF;

// A tree control's item (0: none).
using TREE_ITEM = int32_t;

struct TREE_NODE {
  // The node id field's value (a memory block of value_size bytes), absent
  // when the id is null.
  uint8_t* id_value = nullptr;
  int32_t id_null = 0;
  // The parent id (top-level nodes only: the root value they were read
  // under).
  uint8_t* parent_value = nullptr;
  int32_t parent_null = 0;
  int32_t value_size = 0;
  // During a refresh: 'N' new, 'D' not found again (yet), 'O' found again.
  char state = 'N';
  VAL_BUF position{};          // the record's position in the view
  int32_t children_loaded = 0; // 1 once the children were read
  int32_t auto_expand = 0;     // the record's auto-expand value
  int32_t preload = 0;         // the record's preload value
  int32_t source_ref = 0;      // the main source's reference when made

  // The node id value and whether it is null (then the result is null).
  const uint8_t* node_value(int* is_null) const {
    *is_null = id_null || !id_value ? 1 : 0;
    return *is_null ? nullptr : id_value;
  }
};

TREE_NODE* tree_node_new();
// Frees a node and its blocks; null is accepted.
void tree_node_free(TREE_NODE* node);

// ---- what the built-ins read (t: loop_current(), null: no online task) ----

// The task shows a tree: its form's tree control is the one worked on.
bool tree_form_active(const ONLINE_TASK* t);
// The level of the tree's current node (1: a top node); 0 without a tree
// or without a current node.
int32_t tree_level(const ONLINE_TASK* t);
// The node id field's definition (its attribute and size: the type of the
// tree's value); null without a tree.
const FLD_DEF* tree_value_field(const ONLINE_TASK* t);
// The tree's value `levels` parents above the current node (0: its own).
// A walk that ends one step past a top node gives the value that node was
// read under (the root value). *value null with *is_null set: a null
// value. false without a tree, a current node, or when the walk goes
// further.
bool tree_value(const ONLINE_TASK* t, int32_t levels, const uint8_t** value, int* is_null);
// Searches the tree in its order (each node before its children) for the
// first node whose value `match` accepts (value null when is_null), selects
// it and posts the node move (381) for it; false when none matched or
// without a tree.
bool tree_node_goto(ONLINE_TASK* t, const std::function<bool(const uint8_t* value, int is_null)>& match);
