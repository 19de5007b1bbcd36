// A model of the view: random views (ranges on random fields of several
// storage types, bounds switched off, a range on a virtual field, a joined,
// outer-joined or plain link, a joined link's criterion that the join does
// not carry, every key as the sort order) over generated SQLite
// tables give exactly the rows, in the same order, of the query written by
// hand and run through sqlite3, with the link record's label.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

// goods: ID (signed 4), QTY (signed 2), PRICE (float 8, 2 decimals), NAME
// (alpha 6); keys (ID), (QTY, ID), (NAME, ID), (PRICE descending, ID).
struct GOODS {
  TEST_DSRC src{4, 4, 7, 0, 0};
  FM_OPEN_FILE ofr{};
  GOODS() {
    const char* names[4] = {"ID", "QTY", "PRICE", "NAME"};
    const FLD_SPEC specs[4] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'N', 4, 2, 4, 0}, FLD_SPEC{'N', 6, 8, 7, 2},
                               FLD_SPEC{'A', 1, 6}};
    sql_def_fill(src, 11, "Goods", "goods", "SALES", specs, names, 4);
    src.unique_first_key();
    DSRC_DEF& d = src.d;
    auto key = [&](int k, int first, std::initializer_list<std::pair<int, bool>> segs) {
      d.keys[k].first_seg = static_cast<int16_t>(first);
      d.keys[k].seg_count = static_cast<int16_t>(segs.size());
      int i = first;
      for (auto [f, desc] : segs) {
        d.segs[i].field = f;
        d.segs[i].flags = desc ? SEG_DESCENDING : 0;
        ++i;
      }
    };
    key(1, 1, {{1, false}, {0, false}});
    key(2, 3, {{3, false}, {0, false}});
    key(3, 5, {{2, true}, {0, false}});
    ofr.def = &d;
    ofr.slot = -1;
  }
};

// groups: ID (signed 4), LABEL (alpha 8); key (ID).
struct GROUPS {
  TEST_DSRC src{2, 1, 1, 0, 0};
  FM_OPEN_FILE ofr{};
  GROUPS() {
    const char* names[2] = {"ID", "LABEL"};
    const FLD_SPEC specs[2] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 8}};
    sql_def_fill(src, 12, "Groups", "groups", "SALES", specs, names, 2);
    src.unique_first_key();
    ofr.def = &src.d;
    ofr.slot = -1;
  }
};

// A record buffer over every field of a table, for the inserts.
struct WRITER {
  FM_OPREC rec{};
  std::vector<int32_t> fields;
  VAL_BUF position{};
  std::vector<uint8_t> values, changed;
  WRITER(FM_OPEN_FILE* t, int n) {
    for (int i = 0; i < n; ++i) fields.push_back(i);
    sql_view_init(rec, t, n, fields.data(), 0, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(static_cast<std::size_t>(n), 1);
    rec.changed = changed.data();
  }
  ~WRITER() { sql_view_free(rec, &position); }
  uint8_t* at(int f) { return values.data() + rec.slots[f].offset; }
};

// Quarter steps are exact in a float and in two decimals.
NUM_TYPE num_of(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", v);
  return num_dec(t);
}
void put_price(uint8_t* out, double v) {
  const NUM_TYPE n = num_of(v);
  std::memcpy(out, n.b, NUM_SIZE);
}

class ViewModel : public SQL_GW_FIXTURE {
 protected:
  ViewModel() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }

  struct ROW {
    int id, qty;
    double price;
    std::string name;
  };
  std::vector<ROW> rows;
  std::mt19937 rng{20261216};
  std::mt19937 crit_rng{48};
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  std::string name_of(int i) {
    static const char* parts[] = {"A", "AB", "B", "BA", "C", "CAB", "D", "DD", "E"};
    return std::string(parts[i % 9]) + static_cast<char>('A' + (i / 9) % 26);
  }

  void fill(GOODS& g, GROUPS& gr, int n) {
    rows.clear();
    for (int i = 1; i <= n; ++i) rows.push_back(ROW{i, pick(0, 12), pick(0, 80) * 0.25, name_of(pick(0, 60))});
    std::shuffle(rows.begin(), rows.end(), rng);
    {
      WRITER w(&g.ofr, 4);
      ASSERT_EQ(fm_datafile_open(*a, &g.ofr, nullptr, 'W', 'W', 'N'), 0);
      ASSERT_EQ(a->fm_exec('p', &w.rec, 1), 0);
      ASSERT_EQ(a->fm_exec('b', &w.rec, 1), 0);
      for (const ROW& r : rows) {
        test_put_num(w.at(0), NUM_SIZE, r.id);
        test_put_num(w.at(1), NUM_SIZE, r.qty);
        put_price(w.at(2), r.price);
        test_put_alpha(w.at(3), 6, r.name);
        ASSERT_EQ(a->fm_exec('I', &w.rec, 1), 0);
      }
      a->fm_exec('e', &w.rec, 1);
      a->fm_exec('r', &w.rec, 1);
    }
    {
      WRITER w(&gr.ofr, 2);
      ASSERT_EQ(fm_datafile_open(*a, &gr.ofr, nullptr, 'W', 'W', 'N'), 0);
      ASSERT_EQ(a->fm_exec('p', &w.rec, 1), 0);
      ASSERT_EQ(a->fm_exec('b', &w.rec, 1), 0);
      // Groups 0 .. 12 but 3 and 7 (an inner join drops their goods).
      for (int id = 0; id <= 12; ++id) {
        if (id == 3 || id == 7) continue;
        test_put_num(w.at(0), NUM_SIZE, id);
        test_put_alpha(w.at(1), 8, "G" + std::to_string(id));
        ASSERT_EQ(a->fm_exec('I', &w.rec, 1), 0);
      }
      a->fm_exec('e', &w.rec, 1);
      a->fm_exec('r', &w.rec, 1);
    }
  }

  // The rows of a query run by sqlite3 on the database file: "id" or
  // "id:label" when it selects a second column.
  std::vector<std::string> by_hand(const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::string row = std::to_string(sqlite3_column_int(s, 0));
      if (sqlite3_column_count(s) > 1) {
        const unsigned char* t = sqlite3_column_text(s, 1);
        row += ":" + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  TASK_VIEW* current = nullptr;
};

// One bound of a random range: its SQL and its expression.
struct BOUND {
  bool set = false;
  bool off = false;
  double value = 0;
  std::string text;
};

TEST_F(ViewModel, RandomViewsGiveTheRowsOfTheHandWrittenQuery) {
  GOODS g;
  GROUPS gr;
  fill(g, gr, 120);
  const char* cols[4] = {"\"ID\"", "\"QTY\"", "\"PRICE\"", "\"NAME\""};
  const char* key_order[4] = {"g.\"ID\"", "g.\"QTY\", g.\"ID\"", "g.\"NAME\", g.\"ID\"", "g.\"PRICE\" DESC, g.\"ID\""};
  int32_t checked = 0, total_rows = 0;
  for (int round = 0; round < 2000; ++round) {
    VIEW_DEF d;
    d.task_kind = pick(0, 1) ? 'B' : 'O';
    d.main_ref = 1;
    d.main_table = &g.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}, VIEW_TABLE{2, 'R', 'N', 'N', 'W'}};
    d.key = pick(1, 4);
    eval.exprs.clear();
    int32_t next_expr = 10;
    std::string where;
    auto cond = [&](const std::string& c) { where += (where.empty() ? " WHERE " : " AND ") + c; };
    // The main fields, in a random order; each may carry a range.
    std::vector<int> order = {0, 1, 2, 3};
    std::shuffle(order.begin(), order.end(), rng);
    const int ranged = pick(0, 2);
    for (int i = 0; i < 4; ++i) {
      VIEW_FIELD f;
      f.column = order[i] + 1;
      if (i < ranged) {
        const int col = order[i];
        BOUND lo, hi;
        auto make = [&](BOUND& b) {
          b.set = pick(0, 3) != 0;
          b.off = b.set && pick(0, 5) == 0;
          if (col == 3) {
            b.text = name_of(pick(0, 60)).substr(0, static_cast<std::size_t>(pick(1, 3)));
          } else if (col == 2) {
            b.value = pick(0, 80) * 0.25;
          } else {
            b.value = col == 0 ? pick(0, 125) : pick(0, 13);
          }
        };
        make(lo);
        make(hi);
        const bool same = pick(0, 4) == 0 && lo.set;
        auto expr = [&](const BOUND& b) {
          const int32_t n = next_expr++;
          if (col == 3) {
            eval.alpha(n, b.text);
          } else {
            const double v = b.value;
            eval.at(n).fill = [v](const FLD_DEF*, uint8_t* out, int32_t, int* z) {
              const NUM_TYPE x = num_of(v);
              std::memcpy(out, x.b, NUM_SIZE);
              *z = 0;
            };
          }
          eval.at(n).cndrange = b.off;
          eval.at(n).off = b.off;
          return n;
        };
        auto lit = [&](const BOUND& b) {
          if (col == 3) return "'" + b.text + "'";
          std::ostringstream o;
          o << b.value;
          return o.str();
        };
        if (same) {
          f.range_from = f.range_to = expr(lo);
          if (!lo.off) cond(std::string("g.") + cols[col] + " = " + lit(lo));
        } else {
          if (lo.set) {
            f.range_from = expr(lo);
            if (!lo.off) cond(std::string("g.") + cols[col] + " >= " + lit(lo));
          }
          if (hi.set) {
            f.range_to = expr(hi);
            if (!hi.off) cond(std::string("g.") + cols[col] + " <= " + lit(hi));
          }
        }
      }
      d.fields.push_back(f);
    }
    // The virtual V = ID mod m, maybe ranged.
    const int m = pick(2, 7);
    {
      VIEW_FIELD v;
      v.kind = 'V';
      v.column = 1;
      v.init = 1;
      int32_t id_field = 0;
      for (int i = 0; i < 4; ++i)
        if (order[i] == 0) id_field = i;
      eval.at(1).fill = [this, m, id_field](const FLD_DEF*, uint8_t* out, int32_t size, int* z) {
        uint8_t* st = nullptr;
        test_put_num(out, size, test_get_num(current->field_value(id_field, &st)) % m);
        *z = 0;
      };
      if (pick(0, 1)) {
        const int lo = pick(0, m - 1), hi = pick(lo, m - 1);
        eval.num(2, lo);
        eval.num(3, hi);
        v.range_from = 2;
        v.range_to = 3;
        cond("(g.\"ID\" % " + std::to_string(m) + ") BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi));
      }
      d.fields.push_back(v);
    }
    for (int i = 0; i < 5; ++i) d.steps.push_back(VIEW_STEP{1, i});
    // A link to groups by QTY, joined or outer-joined.
    std::string from = " FROM \"goods\" AS g";
    // 1 joined, 2 outer-joined, 3 read by itself (its fields blank without a record).
    const int link = pick(0, 3);
    if (link) {
      VIEW_LINK l;
      l.kind = link == 1 ? 'J' : link == 2 ? 'O' : 'R';
      l.key = 1;
      l.table_ref = 2;
      l.table = &gr.ofr;
      l.first_field = 5;
      l.field_count = 2;
      d.links.push_back(l);
      VIEW_FIELD lid, label;
      lid.source = label.source = 1;
      lid.column = 1;
      label.column = 2;
      int32_t qty_field = 0;
      for (int i = 0; i < 4; ++i)
        if (order[i] == 1) qty_field = i;
      lid.locate_from = lid.locate_to = 4;
      eval.ref(4, qty_field);
      // Now and then a joined link's label has a criterion that the join
      // does not carry (a value, not a field), tested on each joined row
      // (its own random numbers: the views drawn stay those of the others).
      std::string on_label;
      if (link != 3 && crit_rng() % 3 == 0) {
        const std::string want = "G" + std::to_string(crit_rng() % 13);
        label.locate_from = label.locate_to = 5;
        eval.alpha(5, want);
        on_label = " AND r.\"LABEL\" = '" + want + "'";
      }
      d.fields.push_back(lid);
      d.fields.push_back(label);
      d.steps.push_back(VIEW_STEP{3, 0});
      from += std::string(link == 1 ? " JOIN" : " LEFT JOIN") + " \"groups\" AS r ON r.\"ID\" = g.\"QTY\"" + on_label;
    }
    const std::string sql =
        std::string("SELECT g.\"ID\"") + (link ? ", COALESCE(r.\"LABEL\", '')" : "") + from + where +
        " ORDER BY " + key_order[d.key - 1] + ", g.rowid";
    // The view.
    TASK_VIEW v(&d, &eval, a.get());
    current = &v;
    ASSERT_EQ(test_view_start(v, eval), 1) << sql;
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0) << sql;
    std::vector<std::string> ids;
    int32_t id_field = 0;
    for (int i = 0; i < 4; ++i)
      if (order[i] == 0) id_field = i;
    while (v.view_scan_run()) {
      uint8_t* st = nullptr;
      std::string row = std::to_string(test_get_num(v.field_value(id_field, &st)));
      if (link) {
        std::string label(reinterpret_cast<const char*>(v.field_value(6, &st)), 8);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        row += ":" + label;
      }
      ids.push_back(row);
    }
    v.view_cursor_close();
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
    const std::vector<std::string> want = by_hand(sql);
    ASSERT_EQ(ids, want) << "round " << round << ": " << sql;
    total_rows += static_cast<int32_t>(want.size());
    ++checked;
  }
  EXPECT_EQ(checked, 2000);
  // The views were not all empty.
  EXPECT_GT(total_rows, 2000 * 10);
  fm_datafile_close(*a, &gr.ofr);
  fm_datafile_close(*a, &g.ofr);
}

}  // namespace
