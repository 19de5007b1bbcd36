// Randomised comparison of the in-memory ISAM with a model built on std
// containers: every answer of every operation is checked.
#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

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

double kv(int k, const M& m) { return k == 0 ? m.id : k == 1 ? m.group : -m.val; }

using Index = std::multimap<double, int32_t>;

struct Model {
  std::map<int32_t, M> recs;
  std::vector<int32_t> free_stack;
  Index idx[3];
  // Cursor.
  int32_t isn = -1;
  int32_t step_isn = -1;
  bool gap_valid = false;
  int32_t succ[3] = {-1, -1, -1}, pred[3] = {-1, -1, -1};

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
  void add_keys(int32_t at) {
    for (int k = 0; k < 3; ++k) idx[k].emplace(kv(k, recs.at(at)), at);  // after the equal ones
  }
};

constexpr uint16_t NOKEY = MEMISAM_NO_KEY;

class MemIsamModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
    keys[0] = {MEMISAM_KEY_UNIQUE, 1, &seg_id};
    keys[1] = {0, 1, &seg_group};
    keys[2] = {MEMISAM_KEY_UNIQUE, 1, &seg_val};
    MEMISAM_DEF def{"model", sizeof(M), 3, keys, 100, 'M'};
    hdl = memisam_open(&def, &cur);
    ASSERT_GE(hdl, 0);
    memisam_cursor_init(&scan, hdl);
  }
  void TearDown() override {
    memisam_cursor_free(&cur);
    memisam_cursor_free(&scan);
    memisam_close(hdl);
    memisam_stop();
  }

  uint32_t rnd(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  void expect_record(int32_t rc, const M& got, int32_t want_isn, const std::string& what) {
    ASSERT_EQ(rc, 0) << what;
    ASSERT_EQ(memisam_current_isn(&cur), want_isn) << what;
    ASSERT_EQ(std::memcmp(&got, &model.recs.at(want_isn), sizeof(M)), 0) << what;
    model.isn = want_isn;
    model.step_isn = -1;
  }

  void do_insert(const M& m) {
    bool dup = model.value_taken(0, m, -1) || model.value_taken(2, m, -1);
    int32_t rc = _insert(hdl, &cur, &m);
    if (dup) {
      ASSERT_EQ(rc, MEMISAM_DUPLICATE);
      ASSERT_EQ(memisam_current_isn(&cur), model.isn);
      model.gap_valid = false;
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
    model.add_keys(at);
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
    if (model.isn < 0 || rnd(2)) {
      if (!position_randomly()) return;
    }
    int32_t at = model.isn;
    for (int k = 0; k < 3; ++k) {
      auto it = model.find(k, at);
      auto next = std::next(it);
      model.succ[k] = next == model.idx[k].end() ? -1 : next->second;
      model.pred[k] = it == model.idx[k].begin() ? -1 : std::prev(it)->second;
    }
    ASSERT_EQ(_delete(hdl, &cur), 0);
    for (int k = 0; k < 3; ++k) model.idx[k].erase(model.find(k, at));
    model.recs.erase(at);
    model.free_stack.push_back(at);
    model.isn = -1;
    model.step_isn = at;
    model.gap_valid = true;
    ASSERT_EQ(_delete(hdl, &cur), MEMISAM_NO_CURRENT);
  }

  void do_update() {
    if (model.isn < 0 || rnd(3) == 0) {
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
      return;
    }
    ASSERT_EQ(rc, 0);
    for (int k = 0; k < 3; ++k) {
      if (kv(k, old) == kv(k, m)) continue;
      model.idx[k].erase(model.find(k, at));
      model.idx[k].emplace(kv(k, m), at);
    }
    model.recs[at] = m;
    ASSERT_EQ(memisam_current_isn(&cur), at);
  }

  // A search value: an existing record's, or a random one.
  M search_value() {
    if (!model.recs.empty() && rnd(2)) {
      return random_record()->second;
    }
    return make(static_cast<int32_t>(rnd(21000)) - 500, static_cast<int32_t>(rnd(42)) - 1, rnd(21000) - 500.0);
  }

  void do_read() {
    static const int32_t modes[] = {MEMISAM_DIRECT,     MEMISAM_FIRST,     MEMISAM_LAST,      MEMISAM_NEXT,
                                    MEMISAM_PREV,       MEMISAM_EQ,        MEMISAM_GE,        MEMISAM_LT,
                                    MEMISAM_LE,         MEMISAM_STEP_FIRST, MEMISAM_STEP_LAST, MEMISAM_STEP_NEXT,
                                    MEMISAM_STEP_PREV,  MEMISAM_NEXT,      MEMISAM_PREV,      MEMISAM_NEXT};
    int32_t mode = modes[rnd(16)];
    uint16_t key = rnd(10) == 0 ? NOKEY : static_cast<uint16_t>(rnd(3));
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
    if (key == NOKEY) {
      switch (mode) {
        case MEMISAM_FIRST: mode = MEMISAM_STEP_FIRST; break;
        case MEMISAM_LAST: mode = MEMISAM_STEP_LAST; break;
        case MEMISAM_NEXT: mode = MEMISAM_STEP_NEXT; break;
        case MEMISAM_PREV: case MEMISAM_LT: mode = MEMISAM_STEP_PREV; break;
        case MEMISAM_EQ: {
          bool present = false;
          for (auto& [at, m] : model.recs) present = present || std::memcmp(&m, &probe, sizeof(M)) == 0;
          ASSERT_EQ(_get(hdl, &cur, key, mode, &buf), present ? 0 : MEMISAM_NOT_FOUND) << what;
          return;
        }
        case MEMISAM_GE: case MEMISAM_LE:
          ASSERT_EQ(_get(hdl, &cur, key, mode, &buf), MEMISAM_BAD_MODE) << what;
          return;
      }
    }
    int32_t rc = _get(hdl, &cur, key, mode, &buf);
    ++results[rc];
    int32_t want = -1, want_rc = 0;
    if (mode >= MEMISAM_STEP_FIRST) {
      int32_t from = model.isn >= 0 ? model.isn : model.step_isn;
      auto& r = model.recs;
      if (mode == MEMISAM_STEP_FIRST) {
        want = r.empty() ? -1 : r.begin()->first;
      } else if (mode == MEMISAM_STEP_LAST) {
        want = r.empty() ? -1 : r.rbegin()->first;
      } else if (from < 0) {
        want_rc = MEMISAM_NO_CURRENT;
      } else if (mode == MEMISAM_STEP_NEXT) {
        auto it = r.upper_bound(from);
        want = it == r.end() ? -1 : it->first;
      } else {
        auto it = r.lower_bound(from);
        want = it == r.begin() ? -1 : std::prev(it)->first;
      }
      if (want < 0 && want_rc == 0) want_rc = MEMISAM_EOF;
    } else {
      Index& ix = model.idx[key];
      double v = kv(key, probe);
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
          if (model.isn >= 0) {
            auto it = model.find(key, model.isn);
            if (next) {
              ++it;
              if (it == ix.end()) want_rc = MEMISAM_EOF; else want = it->second;
            } else {
              if (it == ix.begin()) want_rc = MEMISAM_NOT_FOUND; else want = std::prev(it)->second;
            }
          } else if (!model.gap_valid || (model.succ[key] < 0 && model.pred[key] < 0)) {
            want_rc = MEMISAM_NO_CURRENT;
          } else if (next) {
            if (model.succ[key] >= 0) want = model.succ[key]; else want_rc = MEMISAM_EOF;
          } else {
            if (model.pred[key] >= 0) want = model.pred[key]; else want_rc = MEMISAM_NOT_FOUND;
          }
          break;
        }
        case MEMISAM_EQ: {
          auto lo = ix.lower_bound(v);
          if (lo != ix.end() && lo->first == v) {
            want = lo->second;
            break;
          }
          ASSERT_TRUE(rc == MEMISAM_NEAR_GREATER || rc == MEMISAM_NEAR_SMALLER || (ix.empty() && rc == MEMISAM_NOT_FOUND))
              << what << " rc " << rc;
          ASSERT_EQ(std::memcmp(&buf, &probe, sizeof(M)), 0) << what;  // nothing copied
          if (ix.empty()) return;
          int32_t nearest;
          if (rc == MEMISAM_NEAR_GREATER) {
            ASSERT_NE(lo, ix.end()) << what;
            nearest = lo->second;
          } else {
            ASSERT_NE(lo, ix.begin()) << what;
            auto p = std::prev(lo);
            nearest = ix.lower_bound(p->first)->second;  // the first of its equal ones
          }
          ASSERT_EQ(memisam_current_isn(&cur), nearest) << what;
          model.isn = nearest;
          model.step_isn = -1;
          return;
        }
        case MEMISAM_GE: {
          auto it = ix.lower_bound(v);
          if (it == ix.end()) want_rc = MEMISAM_NOT_FOUND; else want = it->second;
          break;
        }
        case MEMISAM_LE:
        case MEMISAM_LT: {
          auto it = mode == MEMISAM_LE ? ix.upper_bound(v) : ix.lower_bound(v);
          if (it == ix.begin()) want_rc = MEMISAM_NOT_FOUND; else want = std::prev(it)->second;
          break;
        }
      }
    }
    if (want_rc != 0) {
      ASSERT_EQ(rc, want_rc) << what;
      ASSERT_EQ(std::memcmp(&buf, &probe, sizeof(M)), 0) << what;
      return;
    }
    expect_record(rc, buf, want, what);
  }

  // Walks every key both ways with a second cursor.
  void check_all() {
    ASSERT_EQ(memisam_record_count(hdl), static_cast<int32_t>(model.recs.size()));
    for (int k = 0; k < 3; ++k) {
      std::vector<int32_t> fwd, back, want;
      for (auto& [v, at] : model.idx[k]) want.push_back(at);
      M buf;
      for (int32_t rc = _get(hdl, &scan, static_cast<uint16_t>(k), MEMISAM_FIRST, &buf); rc == 0;
           rc = _get(hdl, &scan, static_cast<uint16_t>(k), MEMISAM_NEXT, &buf)) {
        fwd.push_back(memisam_current_isn(&scan));
        ASSERT_EQ(std::memcmp(&buf, &model.recs.at(fwd.back()), sizeof(M)), 0);
      }
      for (int32_t rc = _get(hdl, &scan, static_cast<uint16_t>(k), MEMISAM_LAST, &buf); rc == 0;
           rc = _get(hdl, &scan, static_cast<uint16_t>(k), MEMISAM_PREV, &buf))
        back.insert(back.begin(), memisam_current_isn(&scan));
      ASSERT_EQ(fwd, want) << "key " << k;
      ASSERT_EQ(back, want) << "key " << k;
      ASSERT_LE(memisam_key_depth(hdl, static_cast<uint16_t>(k)), 700);
    }
  }

  std::mt19937 rng{20261215};
  MEMISAM_SEG_DEF seg_id{0, 4, 'N', 0};
  MEMISAM_SEG_DEF seg_group{4, 4, 'N', 0};
  MEMISAM_SEG_DEF seg_val{8, 8, 'F', MEMISAM_SEG_DESCENDING};
  MEMISAM_KEY_DEF keys[3];
  MEMISAM_CURSOR cur{}, scan{};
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
    else if (pick < 48)
      ASSERT_NO_FATAL_FAILURE(do_delete());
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
