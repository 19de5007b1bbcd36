// Randomised comparison of the in-memory ISAM with a model: records in a
// std::map, each key a std::multimap whose equal values keep insertion order,
// and the positioning rules written out against them. Every answer of every
// operation is checked, and so is every cursor position.
//
// A few rules name nodes of the tree rather than records (the node an equal
// search ends on, the left subtree of a matched node, the node a delete leaves
// current). The tree's shape is not something the model can know, so for
// those the model reads the shape from the key's nodes and applies the rule to
// it; the shape itself is checked separately (parents, chains, order).
#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fm/Memory/knode_check.h"

namespace {

struct M {
  int32_t id;     // key 0, unique
  int32_t group;  // key 1, duplicates
  double val;     // key 2, unique, descending
  char pad[8];
};

M make(int32_t id, int32_t group, double val) {
  M m;
  std::memset(&m, 0, sizeof m);
  m.id = id;
  m.group = group;
  m.val = val;
  std::snprintf(m.pad, sizeof m.pad, "%d", id % 1000);
  return m;
}

constexpr int kKeys = 3;
// A key's value as an ascending number (key 2 is descending).
double kv(int k, const M& m) { return k == 0 ? m.id : k == 1 ? m.group : -m.val; }
int cmp(double a, double b) { return (a > b) - (a < b); }

using Index = std::multimap<double, int32_t>;
constexpr int32_t NONE = -1;

struct Model {
  std::map<int32_t, M> recs;
  std::vector<int32_t> free_stack;  // last freed, first reused
  Index idx[kKeys];
  // The cursor: its record and, per key, the record of its current node.
  int32_t isn = NONE;
  int32_t node[kKeys] = {NONE, NONE, NONE};

  Index::iterator find(int k, int32_t at) {
    auto [lo, hi] = idx[k].equal_range(kv(k, recs.at(at)));
    for (auto it = lo; it != hi; ++it)
      if (it->second == at) return it;
    ADD_FAILURE() << "model lost " << at;
    return idx[k].end();
  }
  bool value_taken(int k, const M& m, int32_t except) {
    auto [lo, hi] = idx[k].equal_range(kv(k, m));
    for (auto it = lo; it != hi; ++it)
      if (it->second != except) return true;
    return false;
  }
  // First and last record of the equal values at it.
  int32_t group_head(int k, Index::iterator it) { return idx[k].lower_bound(it->first)->second; }
  int32_t group_end(int k, Index::iterator it) { return std::prev(idx[k].upper_bound(it->first))->second; }
};

constexpr uint16_t NOKEY = MEMISAM_NO_KEY;

class MemIsamModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
    keys[0] = {MEMISAM_KEY_UNIQUE, 1, &seg_id};
    keys[1] = {0, 1, &seg_group};
    keys[2] = {MEMISAM_KEY_UNIQUE, 1, &seg_val};
    MEMISAM_DEF def{"model", sizeof(M), kKeys, keys, 100, 'M'};
    hdl = memisam_open(&def, &cur);
    ASSERT_GE(hdl, 0);
    memisam_cursor_init(&scan, hdl);
    memisam_cursor_init(&other, hdl);
  }
  void TearDown() override {
    memisam_cursor_free(&cur);
    memisam_cursor_free(&scan);
    memisam_cursor_free(&other);
    memisam_close(hdl);
    memisam_stop();
  }

  uint32_t rnd(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  // ---- the shape, read from the key's nodes

  struct Descent {
    const KNODE* last;  // null: empty tree
    int c;              // the value against the last node
  };
  // The search for value v in key k: the nodes it visits, by the model's values.
  Descent descend(int k, double v) {
    const KNODE* t = memisam_key_root(hdl, static_cast<uint16_t>(k));
    Descent d{nullptr, 0};
    while (t) {
      d.last = t;
      d.c = cmp(v, kv(k, model.recs.at(static_cast<int32_t>(t->data_isn))));
      if (d.c == 0) break;
      t = d.c < 0 ? t->left : t->right;
    }
    return d;
  }
  static int32_t isn_of(const KNODE* n) { return n ? static_cast<int32_t>(n->data_isn) : NONE; }

  // The node a removal of record at from key k leaves current.
  int32_t node_after_removal(int k, int32_t at) {
    auto it = model.find(k, at);
    int32_t head = model.group_head(k, it);
    if (head != at) return std::prev(it)->second;     // a chain member: the one before it
    if (model.group_end(k, it) != at) return std::next(it)->second;  // a head: its next member
    const KNODE* n = descend(k, it->first).last;     // a plain node
    if (n->left && n->right) return isn_of(n->right);
    if (n->left || n->right) return isn_of(n->left ? n->left : n->right);
    return isn_of(n->parent);
  }
  // The node a new record of value v joins in key k (its chain's end or its
  // parent), for a removal of that record right after.
  int32_t node_before_insert(int k, double v) {
    auto lo = model.idx[k].lower_bound(v);
    if (lo != model.idx[k].end() && lo->first == v) return model.group_end(k, lo);
    return isn_of(descend(k, v).last);
  }

  // ---- operations

  void expect_record(int32_t rc, const M& got, int32_t want_isn, const std::string& what) {
    ASSERT_EQ(rc, 0) << what;
    ASSERT_EQ(memisam_current_isn(&cur), want_isn) << what;
    ASSERT_EQ(std::memcmp(&got, &model.recs.at(want_isn), sizeof(M)), 0) << what;
    model.isn = want_isn;
  }

  void do_insert(const M& m) {
    int32_t refused_at = model.value_taken(0, m, NONE) ? 0 : model.value_taken(2, m, NONE) ? 2 : kKeys;
    int32_t undone[kKeys];
    for (int k = 0; k < refused_at; ++k) undone[k] = node_before_insert(k, kv(k, m));
    int32_t rc = _insert(hdl, &cur, &m);
    if (refused_at < kKeys) {
      ASSERT_EQ(rc, MEMISAM_DUPLICATE);
      ASSERT_EQ(memisam_current_isn(&cur), model.isn);
      // The keys that took the record before the refusal gave it back.
      for (int k = 0; k < refused_at; ++k) model.node[k] = undone[k];
      return;
    }
    ASSERT_EQ(rc, 0);
    int32_t at = static_cast<int32_t>(model.recs.size());
    if (!model.free_stack.empty()) {
      at = model.free_stack.back();
      model.free_stack.pop_back();
    }
    ASSERT_EQ(memisam_current_isn(&cur), at);
    model.recs[at] = m;
    for (int k = 0; k < kKeys; ++k) {
      model.idx[k].emplace(kv(k, m), at);  // after the equal ones
      model.node[k] = at;
    }
    model.isn = at;
  }

  std::map<int32_t, M>::iterator random_record() {
    int32_t slots = static_cast<int32_t>(model.recs.size() + model.free_stack.size());
    auto it = model.recs.lower_bound(static_cast<int32_t>(rnd(static_cast<uint32_t>(slots))));
    return it == model.recs.end() ? model.recs.begin() : it;
  }

  // Puts the cursor on a random record by its number.
  bool position_randomly() {
    if (model.recs.empty()) return false;
    auto it = random_record();
    M buf;
    std::memset(&buf, 0, sizeof buf);
    std::memcpy(&buf, &it->first, sizeof(int32_t));
    int32_t rc = _get(hdl, &cur, 0, MEMISAM_DIRECT, &buf);
    expect_record(rc, buf, it->first, "direct");
    return true;
  }

  void do_delete() {
    if (model.isn < 0 || !model.recs.count(model.isn) || rnd(2)) {
      if (!position_randomly()) return;
    }
    int32_t at = model.isn;
    int32_t after[kKeys];
    for (int k = 0; k < kKeys; ++k) after[k] = node_after_removal(k, at);
    ASSERT_EQ(_delete(hdl, &cur), 0);
    for (int k = 0; k < kKeys; ++k) {
      model.idx[k].erase(model.find(k, at));
      model.node[k] = after[k];
    }
    model.recs.erase(at);
    model.free_stack.push_back(at);
    model.isn = NONE;
    ASSERT_EQ(memisam_current_isn(&cur), NONE);
    ASSERT_EQ(_delete(hdl, &cur), MEMISAM_NO_CURRENT);
  }

  void do_update() {
    if (model.isn < 0 || !model.recs.count(model.isn) || rnd(3) == 0) {
      if (!position_randomly()) return;
    }
    int32_t at = model.isn;
    M old = model.recs.at(at);
    M m = old;
    if (rnd(3) == 0) m.id = static_cast<int32_t>(rnd(20000));
    if (rnd(3) == 0) m.group = static_cast<int32_t>(rnd(40));
    if (rnd(3) == 0) m.val = rnd(20000);
    m.pad[7] = static_cast<char>(rnd(100));
    bool dup = (m.id != old.id && model.value_taken(0, m, at)) || (m.val != old.val && model.value_taken(2, m, at));
    int32_t rc = _update(hdl, &cur, &m);
    if (dup) {
      ASSERT_EQ(rc, MEMISAM_DUPLICATE);
      ASSERT_EQ(memisam_current_isn(&cur), at);
      return;
    }
    ASSERT_EQ(rc, 0);
    for (int k = 0; k < kKeys; ++k) {
      if (kv(k, old) == kv(k, m)) continue;
      // Taken out and put back at the end of its new equal values.
      model.idx[k].erase(model.find(k, at));
      model.idx[k].emplace(kv(k, m), at);
      model.node[k] = at;
    }
    model.recs[at] = m;
    ASSERT_EQ(memisam_current_isn(&cur), at);
  }

  // A second cursor deletes a record, perhaps the first cursor's own or the
  // one a node of the first cursor holds.
  void do_other_delete() {
    if (model.recs.empty()) return;
    int32_t at = model.isn >= 0 && model.recs.count(model.isn) && rnd(4) == 0 ? model.isn : random_record()->first;
    M buf;
    std::memset(&buf, 0, sizeof buf);
    std::memcpy(&buf, &at, sizeof at);
    ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_DIRECT, &buf), 0);
    ASSERT_EQ(_delete(hdl, &other), 0);
    for (int k = 0; k < kKeys; ++k) model.idx[k].erase(model.find(k, at));
    model.recs.erase(at);
    model.free_stack.push_back(at);
    if (model.isn == at) {
      // The first cursor's record is gone: its changes and reads say so.
      M m = make(-7, 0, -7.0);
      ASSERT_EQ(_update(hdl, &cur, &m), MEMISAM_NO_CURRENT);
      ASSERT_EQ(_delete(hdl, &cur), MEMISAM_NO_CURRENT);
    }
  }

  // A search value: an existing record's, or a random one.
  M search_value() {
    if (!model.recs.empty() && rnd(2)) return random_record()->second;
    return make(static_cast<int32_t>(rnd(21000)) - 500, static_cast<int32_t>(rnd(42)) - 1, rnd(21000) - 500.0);
  }

  // Reads in physical order (the STEP modes, and every mode without a key),
  // and EQ without a key.
  void read_physical(uint16_t key, int32_t mode, const M& probe, const std::string& what) {
    M buf = probe;
    int32_t rc = _get(hdl, &cur, key, mode, &buf);
    ++results[rc];
    auto& r = model.recs;
    int32_t want = NONE, want_rc = 0;
    switch (mode) {
      case MEMISAM_FIRST: case MEMISAM_STEP_FIRST:
        if (r.empty()) want_rc = MEMISAM_EOF; else want = r.begin()->first;
        break;
      case MEMISAM_LAST: case MEMISAM_STEP_LAST:
        if (r.empty()) want_rc = MEMISAM_EOF; else want = r.rbegin()->first;
        break;
      case MEMISAM_NEXT: case MEMISAM_STEP_NEXT: {
        if (model.isn < 0) {
          want_rc = MEMISAM_NO_CURRENT;
          break;
        }
        auto it = r.upper_bound(model.isn);
        if (it == r.end()) want_rc = MEMISAM_EOF; else want = it->first;
        break;
      }
      case MEMISAM_PREV: case MEMISAM_LT: case MEMISAM_STEP_PREV: {
        if (model.isn < 0) {
          want_rc = MEMISAM_NO_CURRENT;
          break;
        }
        auto it = r.lower_bound(model.isn);
        if (it == r.begin()) want_rc = MEMISAM_EOF; else want = std::prev(it)->first;
        break;
      }
      case MEMISAM_EQ: {
        bool present = false;
        for (auto& [at, m] : r) present = present || std::memcmp(&m, &probe, sizeof(M)) == 0;
        ASSERT_EQ(rc, present ? 0 : MEMISAM_NOT_FOUND) << what;
        ASSERT_EQ(memisam_current_isn(&cur), model.isn) << what;  // the cursor stays
        return;
      }
      default:
        want_rc = MEMISAM_BAD_MODE;
    }
    if (want_rc != 0) {
      ASSERT_EQ(rc, want_rc) << what;
      ASSERT_EQ(std::memcmp(&buf, &probe, sizeof(M)), 0) << what;
      return;
    }
    expect_record(rc, buf, want, what);
  }

  void do_read() {
    static const int32_t modes[] = {MEMISAM_DIRECT,     MEMISAM_FIRST,     MEMISAM_LAST,      MEMISAM_NEXT,
                                    MEMISAM_PREV,       MEMISAM_EQ,        MEMISAM_GE,        MEMISAM_LT,
                                    MEMISAM_LE,         MEMISAM_STEP_FIRST, MEMISAM_STEP_LAST, MEMISAM_STEP_NEXT,
                                    MEMISAM_STEP_PREV,  MEMISAM_NEXT,      MEMISAM_PREV,      MEMISAM_NEXT};
    int32_t mode = modes[rnd(16)];
    uint16_t key = rnd(10) == 0 ? NOKEY : static_cast<uint16_t>(rnd(kKeys));
    M probe = search_value();
    M buf = probe;
    std::string what = "mode " + std::to_string(mode) + " key " + std::to_string(key);
    if (mode == MEMISAM_DIRECT) {
      int32_t at = static_cast<int32_t>(rnd(static_cast<uint32_t>(model.recs.size() + 8))) - 3;
      std::memcpy(&buf, &at, sizeof at);
      int32_t rc = _get(hdl, &cur, key, mode, &buf);
      if (model.recs.count(at))
        expect_record(rc, buf, at, what);
      else
        ASSERT_EQ(rc, MEMISAM_NOT_FOUND) << what << " isn " << at;
      return;
    }
    if (key == NOKEY || mode >= MEMISAM_STEP_FIRST) {
      ASSERT_NO_FATAL_FAILURE(read_physical(key, mode, probe, what));
      return;
    }
    int32_t rc = _get(hdl, &cur, key, mode, &buf);
    ++results[rc];
    int k = key;
    Index& ix = model.idx[k];
    double v = kv(k, probe);
    int32_t want = NONE, want_rc = 0;
    auto head_of = [&](Index::iterator it) { return model.group_head(k, it); };
    switch (mode) {
      case MEMISAM_FIRST:
        if (ix.empty()) want_rc = MEMISAM_NOT_FOUND; else want = ix.begin()->second;
        break;
      case MEMISAM_LAST:
        if (ix.empty()) want_rc = MEMISAM_NOT_FOUND; else want = ix.rbegin()->second;
        break;
      case MEMISAM_NEXT:
      case MEMISAM_PREV: {
        bool next = mode == MEMISAM_NEXT;
        if (model.isn < 0) {
          // No record: the remembered node, if it still holds its record.
          if (model.node[k] == NONE || !model.recs.count(model.node[k])) {
            want_rc = MEMISAM_NO_CURRENT;
            break;
          }
          model.isn = model.node[k];  // becomes the cursor's record, found or not
          if (next) {
            want = model.isn;
            break;
          }
        }
        if (!model.recs.count(model.isn)) {
          want_rc = MEMISAM_NOT_FOUND;  // the other cursor deleted it
          break;
        }
        auto it = model.find(k, model.isn);
        if (next) {
          ++it;
          if (it == ix.end()) want_rc = MEMISAM_EOF; else want = it->second;
        } else {
          if (it == ix.begin()) want_rc = MEMISAM_NOT_FOUND; else want = std::prev(it)->second;
        }
        break;
      }
      case MEMISAM_EQ: {
        auto lo = ix.lower_bound(v);
        if (lo != ix.end() && lo->first == v) {
          want = lo->second;  // the first of the equal ones
          break;
        }
        Descent d = descend(k, v);
        if (!d.last) {
          want_rc = MEMISAM_NOT_FOUND;
          break;
        }
        // The cursor stays on the last node visited; nothing is copied.
        ASSERT_EQ(rc, d.c < 0 ? MEMISAM_NEAR_GREATER : MEMISAM_NEAR_SMALLER) << what;
        ASSERT_EQ(std::memcmp(&buf, &probe, sizeof(M)), 0) << what;
        // The nearest node is the first of the next greater or smaller values.
        int32_t nearest = d.c < 0 ? lo->second : head_of(std::prev(lo));
        ASSERT_EQ(isn_of(d.last), nearest) << what;
        ASSERT_EQ(memisam_current_isn(&cur), nearest) << what;
        model.isn = model.node[k] = nearest;
        return;
      }
      case MEMISAM_GE: {
        auto it = ix.lower_bound(v);
        if (it == ix.end()) want_rc = MEMISAM_NOT_FOUND; else want = it->second;
        break;
      }
      case MEMISAM_LE: {
        // The first of the greatest equal values not above v.
        auto it = ix.upper_bound(v);
        if (it == ix.begin()) want_rc = MEMISAM_NOT_FOUND; else want = head_of(std::prev(it));
        break;
      }
      case MEMISAM_LT: {
        auto it = ix.lower_bound(v);
        if (it == ix.begin()) {
          want_rc = MEMISAM_NOT_FOUND;
          break;
        }
        auto below = std::prev(it);
        want = head_of(below);
        // An exact match whose node has a left subtree gives that subtree's
        // greatest record: the end of the equal values below.
        bool exact = it != ix.end() && it->first == v;
        if (exact && descend(k, v).last->left) want = model.group_end(k, below);
        break;
      }
    }
    if (want_rc != 0) {
      ASSERT_EQ(rc, want_rc) << what;
      ASSERT_EQ(std::memcmp(&buf, &probe, sizeof(M)), 0) << what;
      ASSERT_EQ(memisam_current_isn(&cur), model.isn) << what;
      return;
    }
    expect_record(rc, buf, want, what);
    model.node[k] = want;
  }

  // Walks every key both ways with a second cursor and checks each tree.
  void check_all() {
    ASSERT_EQ(memisam_record_count(hdl), static_cast<int32_t>(model.recs.size()));
    for (int k = 0; k < kKeys; ++k) {
      std::vector<int32_t> fwd, back, want;
      for (auto& [v, at] : model.idx[k]) want.push_back(at);
      M buf;
      auto key = static_cast<uint16_t>(k);
      for (int32_t rc = _get(hdl, &scan, key, MEMISAM_FIRST, &buf); rc == 0; rc = _get(hdl, &scan, key, MEMISAM_NEXT, &buf)) {
        fwd.push_back(memisam_current_isn(&scan));
        ASSERT_EQ(std::memcmp(&buf, &model.recs.at(fwd.back()), sizeof(M)), 0);
      }
      for (int32_t rc = _get(hdl, &scan, key, MEMISAM_LAST, &buf); rc == 0; rc = _get(hdl, &scan, key, MEMISAM_PREV, &buf))
        back.insert(back.begin(), memisam_current_isn(&scan));
      ASSERT_EQ(fwd, want) << "key " << k;
      ASSERT_EQ(back, want) << "key " << k;
      std::vector<uint32_t> order;
      auto by_key = [&](uint32_t a, uint32_t b) {
        return cmp(kv(k, model.recs.at(static_cast<int32_t>(a))), kv(k, model.recs.at(static_cast<int32_t>(b))));
      };
      ASSERT_GE(knode_check::check_tree(memisam_key_root(hdl, key), by_key, &order), 0) << "key " << k;
      ASSERT_EQ(std::vector<int32_t>(order.begin(), order.end()), want) << "key " << k;
    }
  }

  std::mt19937 rng{20261215};
  MEMISAM_SEG_DEF seg_id{0, 4, 'N', 0};
  MEMISAM_SEG_DEF seg_group{4, 4, 'N', 0};
  MEMISAM_SEG_DEF seg_val{8, 8, 'F', MEMISAM_SEG_DESCENDING};
  MEMISAM_KEY_DEF keys[kKeys];
  MEMISAM_CURSOR cur{}, scan{}, other{};
  int32_t hdl = -1;
  Model model;
  std::map<int32_t, int> results;
};

TEST_F(MemIsamModel, MixedOperationsAgreeWithTheModel) {
  int32_t ordered_base = 1000000;
  for (int op = 0; op < 100000; ++op) {
    if (op % 10000 == 5000) {
      // An ordered load: ascending ids, descending values; deep trees get rebuilt.
      for (int i = 0; i < 700; ++i, ++ordered_base)
        ASSERT_NO_FATAL_FAILURE(do_insert(make(ordered_base, static_cast<int32_t>(rnd(40)), ordered_base)));
    }
    uint32_t pick = rnd(100);
    if (pick < 30)
      ASSERT_NO_FATAL_FAILURE(do_insert(make(static_cast<int32_t>(rnd(20000)), static_cast<int32_t>(rnd(40)), rnd(20000))));
    else if (pick < 45)
      ASSERT_NO_FATAL_FAILURE(do_delete());
    else if (pick < 48)
      ASSERT_NO_FATAL_FAILURE(do_other_delete());
    else if (pick < 60)
      ASSERT_NO_FATAL_FAILURE(do_update());
    else
      ASSERT_NO_FATAL_FAILURE(do_read()) << "op " << op;
    if (op % 10000 == 9999) {
      ASSERT_NO_FATAL_FAILURE(check_all());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_all());
  // Every kind of answer came up.
  for (int32_t rc : {0, MEMISAM_NEAR_GREATER, MEMISAM_NEAR_SMALLER, MEMISAM_NOT_FOUND, MEMISAM_EOF, MEMISAM_NO_CURRENT})
    EXPECT_GT(results[rc], 0) << rc;
}

}  // namespace
