// Checks of a key's tree against the node layout, for the ISAM tests: every
// child points back to its parent, tree nodes ascend strictly, a chain hangs
// under its head with the right flags, back links and the head's parent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "fm/Memory/memisam.h"

namespace knode_check {

// The tree's depth (0 when empty), or -1 after a reported failure. cmp(a, b)
// compares the key values of records a and b (negative, 0, positive); order
// gets every record number in key order, duplicates in chain order.
template <typename Cmp>
int32_t check_tree(const KNODE* root, Cmp cmp, std::vector<uint32_t>* order = nullptr) {
  if (order) order->clear();
  if (!root) return 0;
  if (root->parent) {
    ADD_FAILURE() << "root has a parent";
    return -1;
  }
  int32_t depth = 0;
  const KNODE* prev = nullptr;
  std::vector<std::pair<const KNODE*, int32_t>> stack;
  const KNODE* t = root;
  int32_t d = 1;
  for (;;) {
    for (; t; t = t->left, ++d) {
      if (t->left && t->left->parent != t) {
        ADD_FAILURE() << "left child of " << t->data_isn << " has another parent";
        return -1;
      }
      if (t->right && t->right->parent != t) {
        ADD_FAILURE() << "right child of " << t->data_isn << " has another parent";
        return -1;
      }
      stack.emplace_back(t, d);
    }
    if (stack.empty()) break;
    auto [n, nd] = stack.back();
    stack.pop_back();
    depth = std::max(depth, nd);
    if (prev && cmp(prev->data_isn, n->data_isn) >= 0) {
      ADD_FAILURE() << "tree nodes " << prev->data_isn << " and " << n->data_isn << " out of order";
      return -1;
    }
    prev = n;
    uint8_t want = n->duplicates ? (KNODE_DUP | KNODE_HEAD) : 0;
    if (n->flags != want) {
      ADD_FAILURE() << "tree node " << n->data_isn << " has flags " << int{n->flags};
      return -1;
    }
    if (order) order->push_back(n->data_isn);
    for (const KNODE *back = n, *m = n->duplicates; m; back = m, m = m->duplicates) {
      if (m->flags != KNODE_DUP || m->left != back || m->parent != n->parent || cmp(m->data_isn, n->data_isn) != 0) {
        ADD_FAILURE() << "chain member " << m->data_isn << " of " << n->data_isn << " badly linked";
        return -1;
      }
      if (order) order->push_back(m->data_isn);
    }
    t = n->right;
    d = nd + 1;
  }
  return depth;
}

// The depth of a key's tree without the order checks.
inline int32_t tree_depth(const KNODE* root) {
  int32_t depth = 0;
  std::vector<std::pair<const KNODE*, int32_t>> stack;
  if (root) stack.emplace_back(root, 1);
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    depth = std::max(depth, d);
    if (n->left) stack.emplace_back(n->left, d + 1);
    if (n->right) stack.emplace_back(n->right, d + 1);
  }
  return depth;
}

}  // namespace knode_check
