// The record cache: items by position (and key values), chunk growth, a
// model check against std::map, and the reaction to transaction steps.
#include "fm/txn/rec_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/txn/txn_ctx.h"
#include "support/fm_fields.h"
#include "support/num_text.h"

namespace {

// A view of KEY (A, 6) and VAL (A, 6) over a definition of those two fields.
struct CACHE_VIEW {
  TEST_DSRC src{2, 0, 0, 0, 0};
  FM_OPEN_FILE ofr{};
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> flags;
  FM_SEG_ITEM seg{0, 1, 0, {0, 0}};
  FM_SEG_BUFS seg_buf{};
  uint8_t seg_value[6] = {};
  // A keyed view carries the one-record option and a segment over KEY, which makes rec_cache_open
  // build a keyed entry. The handle stays -1 until that open.
  explicit CACHE_VIEW(bool keyed) {
    for (int i = 0; i < 2; ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], FLD_SPEC{'A', 1, 6});
    }
    ofr.def = &src.d;
    rec.open_table = &ofr;
    rec.field_count = 2;
    rec.field_list = fields;
    rec.cache_handle = -1;
    VAL_BUF::setup(&position, 8);
    rec.position = &position;
    // The layout needs the table and field list set above and gives values_len and the slot
    // offsets, so the value buffer can be sized only after it.
    rec_layout_build(&rec);
    values.assign(static_cast<std::size_t>(rec.values_len), ' ');
    rec.values = values.data();
    flags.assign(2, 0);
    rec.before_flags = flags.data();
    if (keyed) {
      rec.options.set_flag(OPT_ONE_RECORD);
      rec.seg_count = 1;
      rec.segs = &seg;
      seg_buf.low = seg_value;
      rec.seg_values = &seg_buf;
    }
  }
  ~CACHE_VIEW() {
    // The segment pointers lead to members of this object, so they are taken off the record before
    // rec_layout_free gets it.
    rec.segs = nullptr;
    rec.seg_values = nullptr;
    rec.seg_count = 0;
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
  }
  void at(uint64_t p) {
    // The highest byte goes first, so comparing the bytes from the left gives number order: 258 is
    // stored as six zeros, 1 and 2. The check for ascending positions counts on this.
    for (int b = 0; b < 8; ++b) position.data()[b] = static_cast<uint8_t>(p >> (8 * (7 - b)));
    position.is_null = 0;
  }
  void set(const char* key, const char* val) {
    std::memset(values.data(), ' ', values.size());
    std::memcpy(values.data() + rec.slots[0].offset, key, std::strlen(key));
    std::memcpy(values.data() + rec.slots[1].offset, val, std::strlen(val));
  }
  // The key sought lies in the segment buffer, apart from the record's values, so a test can look
  // for one key while the view holds another.
  void want(const char* key) {
    std::memset(seg_value, ' ', sizeof seg_value);
    std::memcpy(seg_value, key, std::strlen(key));
  }
  std::string val() const {
    std::string s(reinterpret_cast<const char*>(values.data()) + rec.slots[1].offset, 6);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

class REC_CACHE_T : public ::testing::Test {
 protected:
  void TearDown() override { txn_ctx_free(ctx); }
  FM_CTX ctx{nullptr};
};

TEST_F(REC_CACHE_T, StoredRecordsComeBackByPositionAndRefreshDecides) {
  CACHE_VIEW v(false);
  const int32_t h = rec_cache_open(ctx, &v.rec);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v.rec.cache_handle, 0);
  v.at(5);
  v.set("k5", "five");
  rec_cache_put(ctx, &v.rec, 0, 0);
  v.at(3);
  v.set("k3", "three");
  rec_cache_put(ctx, &v.rec, 0, 0);
  REC_CACHE* c = rec_cache_entry(ctx, h);
  const int32_t stamp = c->stamp;
  // Same position again: nothing changes without refresh, the stamp advances.
  v.at(5);
  v.set("k5", "other");
  rec_cache_put(ctx, &v.rec, 0, 0);
  EXPECT_EQ(c->stamp, stamp + 1);
  EXPECT_EQ(c->count, 2);
  // Blanking the values first shows that the text comes from the cache and is not left over from
  // set.
  v.set("", "");
  EXPECT_EQ(rec_cache_get(ctx, &v.rec), 1);
  EXPECT_EQ(v.val(), "five");
  v.set("k5", "new");
  rec_cache_put(ctx, &v.rec, 0, 1);
  v.set("", "");
  EXPECT_EQ(rec_cache_get(ctx, &v.rec), 1);
  EXPECT_EQ(v.val(), "new");
  v.at(4);
  EXPECT_EQ(rec_cache_get(ctx, &v.rec), 0);
  int32_t hits = 0, total = 0;
  rec_cache_stats(ctx, h, &hits, &total);
  // Position 5 was found twice and position 4 was not: three lookups, two hits. Puts do not count.
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(total, 3);
  rec_cache_stats(ctx, 7, &hits, &total);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(total, 0);
  rec_cache_stats(ctx, -1, &hits, &total);
  EXPECT_EQ(total, 0);
}

TEST_F(REC_CACHE_T, TheTwentyFirstRecordAddsAChunk) {
  CACHE_VIEW v(false);
  const int32_t h = rec_cache_open(ctx, &v.rec);
  REC_CACHE* c = rec_cache_entry(ctx, h);
  EXPECT_EQ(c->capacity, 20);
  for (int i = 0; i < 20; ++i) {
    // Positions run from 100 down to 81, so each new item goes in front of the ones already
    // stored.
    v.at(static_cast<uint64_t>(100 - i));
    rec_cache_put(ctx, &v.rec, 0, 0);
  }
  EXPECT_EQ(c->capacity, 20);
  EXPECT_EQ(c->chunks.size(), 1u);
  v.at(7);
  rec_cache_put(ctx, &v.rec, 0, 0);
  EXPECT_EQ(c->capacity, 40);
  EXPECT_EQ(c->chunks.size(), 2u);
  EXPECT_EQ(c->count, 21);
}

TEST_F(REC_CACHE_T, AModelOfPutsRemovesMovesAndResets) {
  CACHE_VIEW v(false);
  const int32_t h = rec_cache_open(ctx, &v.rec);
  REC_CACHE* c = rec_cache_entry(ctx, h);
  std::map<uint64_t, std::string> model;
  // A fixed seed and plain remainders give the same steps on each run, so a failure can be
  // repeated from its step number.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const uint64_t p = rng() % 60;
    const int op = static_cast<int>(rng() % 10);
    v.at(p);
    if (op < 5) {
      const std::string val = std::to_string(step % 100000);
      v.set("k", val.c_str());
      // Of the put cases 0 to 4, 1 and 3 refresh. Without refresh a stored position keeps its old
      // value, and the model does the same.
      const bool refresh = (op & 1) != 0;
      rec_cache_put(ctx, &v.rec, 0, refresh ? 1 : 0);
      if (!model.count(p) || refresh) model[p] = val;
    } else if (op < 7) {
      rec_cache_remove(ctx, &v.rec);
      model.erase(p);
    } else if (op == 7) {
      // Targets lie in 100 to 159, apart from the sources in 0 to 59, but can already be taken by
      // an earlier move. The moved item then replaces the one there, and the count falls by one.
      const uint64_t to = 100 + rng() % 60;
      const std::string val = "m" + std::to_string(step % 10000);
      v.set("k", val.c_str());
      VAL_BUF old{}, now{};
      VAL_BUF::setup(&old, 8);
      VAL_BUF::setup(&now, 8);
      VAL_BUF::assign(&old, &v.position);
      v.at(to);
      VAL_BUF::assign(&now, &v.position);
      v.at(p);
      // The moved item takes its values from the view, and a source that is not cached leaves the
      // cache as it was.
      rec_cache_move(ctx, &v.rec, &old, &now);
      if (model.count(p)) {
        model.erase(p);
        model[to] = val;
      }
      VAL_BUF::free(&old);
      VAL_BUF::free(&now);
    } else if (step % 997 == 0) {
      EXPECT_EQ(rec_cache_reset(ctx, h), 0);
      model.clear();
    } else {
      v.set("", "");
      const int got = rec_cache_get(ctx, &v.rec);
      ASSERT_EQ(got, model.count(p) ? 1 : 0) << step;
      if (got) {
        ASSERT_EQ(v.val(), model[p]) << step;
      }
    }
    ASSERT_EQ(c->count, static_cast<int32_t>(model.size())) << step;
  }
  // The position order is ascending.
  for (int32_t i = 1; i < c->count; ++i) {
    // by_pos holds item numbers in position order; item 25 lies in chunk 25 / 20 = 1 at place 25 %
    // 20 = 5.
    REC_ITEM& a = c->chunks[static_cast<std::size_t>(c->by_pos[i - 1] / 20)][c->by_pos[i - 1] % 20];
    REC_ITEM& b = c->chunks[static_cast<std::size_t>(c->by_pos[i] / 20)][c->by_pos[i] % 20];
    EXPECT_EQ(VAL_BUF::greater(&b.position, &a.position), 1);
  }
  EXPECT_EQ(rec_cache_reset(ctx, -1), 60);
}

TEST_F(REC_CACHE_T, AKeyedEntryFindsByKeyAndDropsAnOldKeyOfThePosition) {
  CACHE_VIEW v(true);
  const int32_t h = rec_cache_open(ctx, &v.rec);
  REC_CACHE* c = rec_cache_entry(ctx, h);
  EXPECT_EQ(c->keyed, 1);
  ASSERT_EQ(c->key_segs.size(), 1u);
  const char* keys[] = {"mm", "aa", "zz"};
  for (int i = 0; i < 3; ++i) {
    v.at(static_cast<uint64_t>(i + 1));
    v.set(keys[i], keys[i]);
    v.want(keys[i]);
    rec_cache_put(ctx, &v.rec, 0, 0);
  }
  EXPECT_EQ(c->count, 3);
  v.want("zz");
  // A successful search remembers the item for rec_cache_has_found and rec_cache_load_found; a
  // failed one, as for bb below, forgets it. So the load belongs right after a search that gave 1.
  ASSERT_EQ(rec_cache_find_key(ctx, &v.rec, 0), 1);
  EXPECT_EQ(rec_cache_has_found(ctx, &v.rec), 1);
  v.set("", "");
  rec_cache_load_found(ctx, &v.rec);
  EXPECT_EQ(v.val(), "zz");
  v.want("bb");
  EXPECT_EQ(rec_cache_find_key(ctx, &v.rec, 0), 0);
  EXPECT_EQ(rec_cache_has_found(ctx, &v.rec), 0);
  // Position 1 comes back under a new key: the old item goes.
  v.at(1);
  v.set("qq", "qq");
  v.want("qq");
  // One position has one item: qq comes in and mm goes, so the count stays 3.
  rec_cache_put(ctx, &v.rec, 0, 0);
  EXPECT_EQ(c->count, 3);
  v.want("mm");
  EXPECT_EQ(rec_cache_find_key(ctx, &v.rec, 0), 0);
  v.want("qq");
  EXPECT_EQ(rec_cache_find_key(ctx, &v.rec, 0), 1);
}

TEST_F(REC_CACHE_T, AOneRecordViewsFetchIsAnsweredOnceByKey) {
  CACHE_VIEW v(true);
  rec_cache_open(ctx, &v.rec);
  v.at(4);
  v.set("kk", "val");
  v.want("kk");
  rec_cache_put(ctx, &v.rec, 0, 0);
  // 1 opens the view afresh and 0 fetches. A fetch gives 0 when the cache answered, 60 when the
  // one record was already given and -1 when the database must be asked.
  EXPECT_EQ(rec_cache_fetch(ctx, &v.rec, 1), -1);
  v.set("", "");
  ASSERT_EQ(rec_cache_fetch(ctx, &v.rec, 0), 0);
  EXPECT_EQ(v.val(), "val");
  EXPECT_EQ(rec_cache_fetch(ctx, &v.rec, 0), 60);  // the one record was given
  // Opened again: answered again; a key not cached goes to the database.
  rec_cache_fetch(ctx, &v.rec, 1);
  EXPECT_EQ(rec_cache_fetch(ctx, &v.rec, 0), 0);
  rec_cache_fetch(ctx, &v.rec, 1);
  v.want("zz");
  EXPECT_EQ(rec_cache_fetch(ctx, &v.rec, 0), -1);
  // Not a one-record view: never answered by key.
  CACHE_VIEW plain(false);
  rec_cache_open(ctx, &plain.rec);
  EXPECT_EQ(rec_cache_fetch(ctx, &plain.rec, 0), -1);
}

TEST_F(REC_CACHE_T, TransactionStepsFlagAndEmptyTheEntriesOfTheirKey) {
  CACHE_VIEW a(false), b(false);
  a.rec.trans_key = 5;
  b.rec.trans_key = 6;
  const int32_t ha = rec_cache_open(ctx, &a.rec);
  const int32_t hb = rec_cache_open(ctx, &b.rec);
  a.at(1);
  rec_cache_put(ctx, &a.rec, 1, 0);  // before any transaction: not flagged
  EXPECT_EQ(rec_cache_entry(ctx, ha)->trans_flag, 0);
  rec_cache_trans(ctx, 1, 5, 0);
  EXPECT_EQ(txn_ctx(ctx).cache_trans, 1);
  a.at(2);
  rec_cache_put(ctx, &a.rec, 1, 0);
  b.at(2);
  // b's key is 6, yet its put is flagged as well: the flag depends on a transaction being open in
  // the context, and the key counts when a step is handled.
  rec_cache_put(ctx, &b.rec, 1, 0);
  EXPECT_EQ(rec_cache_entry(ctx, ha)->trans_flag, 1);
  // A rollback with no_drop only clears the flag.
  rec_cache_trans(ctx, 7, 5, 1);
  EXPECT_EQ(rec_cache_entry(ctx, ha)->count, 2);
  EXPECT_EQ(rec_cache_entry(ctx, ha)->trans_flag, 0);
  rec_cache_trans(ctx, 1, 5, 0);
  a.at(3);
  rec_cache_put(ctx, &a.rec, 1, 0);
  // Step 7 without no_drop empties the flagged entry of key 5 altogether, including the record put
  // before the transaction.
  rec_cache_trans(ctx, 7, 5, 0);
  EXPECT_EQ(rec_cache_entry(ctx, ha)->count, 0);  // emptied
  EXPECT_EQ(rec_cache_entry(ctx, hb)->count, 1);  // another key
  EXPECT_EQ(rec_cache_entry(ctx, hb)->trans_flag, 1);
  EXPECT_EQ(txn_ctx(ctx).cache_trans, 0);  // no transaction record open
  // Step 6 clears the flag but keeps the records, unlike step 7.
  rec_cache_trans(ctx, 6, 6, 0);
  EXPECT_EQ(rec_cache_entry(ctx, hb)->trans_flag, 0);
  EXPECT_EQ(rec_cache_entry(ctx, hb)->count, 1);
  // A closed entry is reused.
  rec_cache_close(ctx, &a.rec);
  CACHE_VIEW c(false);
  EXPECT_EQ(rec_cache_open(ctx, &c.rec), ha);
}

}  // namespace
