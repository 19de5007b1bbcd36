// Opening, defining and releasing the view's cursors; the segment lists of
// their bounds; the join cursor; the main cursor's SQL range.
#include <cstring>

#include "base/core/memory.h"
#include "fm/cycle/join_ops.h"
#include "rt/view/sql_range.h"
#include "rt/view/view_util.h"

// ---- segment lists ----

void TASK_VIEW::crsr_segs_add(VIEW_CRSR* c, int32_t f, int32_t slot, int32_t source, int join) {
  // The source is -1 for the main source's second (locate) cursor, 0 for the main cursor and n for
  // link n. The second cursor keeps the locate and range pairs apart, the main cursor takes the
  // range pair only, and a link uses the field's locate pair as its range.
  const VIEW_FIELD& vf = field(f);
  int32_t loc_from = 0, loc_to = 0, rng_from = 0, rng_to = 0;
  if (source == -1) {
    loc_from = vf.locate_from;
    loc_to = vf.locate_to;
    rng_from = vf.range_from;
    rng_to = vf.range_to;
  } else if (source == 0) {
    rng_from = vf.range_from;
    rng_to = vf.range_to;
  } else {
    rng_from = vf.locate_from;
    rng_to = vf.locate_to;
  }
  // A range the user entered bounds a column of the main source too.
  const RANGE_VAL* ent = source <= 0 && vf.kind == 'R' ? entered_range(f) : nullptr;
  // An end counts as bounded when it has an expression or when the user entered a value for it, so
  // a field without any expression can still get a segment.
  const bool rf = rng_from || (ent && ent->from), rt = rng_to || (ent && ent->to);
  const bool has_loc = loc_from || loc_to, has_rng = rf || rt;
  if (!has_loc && !has_rng) return;
  // The lists grow only while the source is not opened yet. Once it is, entries are overwritten in
  // place, so the cursor keeps the segments it was prepared with. The parameter join hides the
  // member of the same name here.
  bool append;
  if (source == -1)
    append = true;
  else if (source == 0)
    append = !main->opened || (join && join_count > 0 && !join_defined);
  else
    append = !links[static_cast<std::size_t>(source - 1)].opened || (join && join_count > 0 && !join_defined);
  VIEW_SEG* b = nullptr;
  VIEW_SEG* l = nullptr;
  VIEW_SEG* r = nullptr;
  if (append) {
    c->bounded.push_back(VIEW_SEG{slot, 1, 1, f, 0, 0});
    b = &c->bounded.back();
    if (has_loc) {
      c->locate.push_back(VIEW_SEG{slot, 1, 1, f, loc_from, loc_to});
      l = &c->locate.back();
    }
    if (has_rng) {
      c->range.push_back(VIEW_SEG{slot, 1, 1, f, rng_from, rng_to});
      r = &c->range.back();
    }
  } else {
    // Entries were appended in ascending slot order, at most one per slot, so the entry of slot 2
    // can only be at index 0, 1 or 2. A slot that was not bounded when the source was opened is
    // left out.
    std::size_t i = 0;
    for (; i < c->bounded.size() && i <= static_cast<std::size_t>(slot); ++i)
      if (c->bounded[i].slot == slot) break;
    if (i >= c->bounded.size() || c->bounded[i].slot != slot) return;
    b = &c->bounded[i];
    *b = VIEW_SEG{slot, 1, 1, f, 0, 0};
    if (has_loc && i < c->locate.size()) {
      l = &c->locate[i];
      *l = VIEW_SEG{slot, 1, 1, f, loc_from, loc_to};
    }
    if (has_rng && i < c->range.size()) {
      r = &c->range[i];
      *r = VIEW_SEG{slot, 1, 1, f, rng_from, rng_to};
    }
  }
  // Entries start with both ends on, and the ends without a bound are switched off here. With
  // range_from 12 and range_to 0 and nothing entered, the range and the bounded entry both end as
  // from 1, to 0. An entered end stays on although its expression is 0.
  if (l && !loc_to) l->to = 0;
  if (r && !rt) r->to = 0;
  if (!loc_to && !rt) b->to = 0;
  if (l && !loc_from) l->from = 0;
  if (r && !rf) r->from = 0;
  if (!loc_from && !rf) b->from = 0;
  // The bounded entry is evaluated from the locate pair when there is one.
  b->from_expr = loc_from ? loc_from : rng_from;
  b->to_expr = loc_to ? loc_to : rng_to;
  // Exact bounds: one expression for both ends whose value is no pattern.
  const bool compatible = (loc_from == rng_from || !loc_from || !rng_from) && (loc_to == rng_to || !loc_to || !rng_to);
  const int32_t from_max = loc_from > rng_from ? loc_from : rng_from;
  const int32_t to_max = loc_to > rng_to ? loc_to : rng_to;
  // A link field with locate_from and locate_to both 7 has 7 as the larger number of each end and
  // passes; 7 and 8 do not. A separate locate pair, an entered range or a field of kind 'V' leaves
  // the ends at 1.
  if (compatible && from_max && from_max == to_max && !has_loc && !ent && vf.kind != 'V') {
    bool exact = true;
    const FLD_DEF* fd = field_def(f);
    // For an alpha field the expression is evaluated now, and blanks and zero bytes at the end are
    // passed over. In "AB*  " of size 5 the scan stops at length 3 and finds '*', so the bound is
    // not exact. A null or blank value stays exact.
    if (fd && fd->attribute == 'A' && eval) {
      const int32_t size = fld_def_value_size(fd);
      std::vector<uint8_t> v(static_cast<std::size_t>(size > 0 ? size : 1), ' ');
      int is_null = 0;
      if (eval->value(from_max, fd, v.data(), size, &is_null) && !is_null) {
        int32_t e = size;
        while (e > 0 && (v[static_cast<std::size_t>(e - 1)] == ' ' || v[static_cast<std::size_t>(e - 1)] == 0)) --e;
        if (e > 0 && (v[static_cast<std::size_t>(e - 1)] == '*' || v[static_cast<std::size_t>(e - 1)] == '?')) exact = false;
      }
    }
    if (exact) {
      b->from = b->to = 2;
      if (l && l->from_expr == from_max) l->from = l->to = 2;
      if (r && r->from_expr == from_max) r->from = r->to = 2;
    }
  }
}

// Gives each cursor the bounds of its source's fields, then hands the main cursor's lists to the
// join leader. With join_only set the main and link lists stay as they are and only the leader is
// given its copies.
void TASK_VIEW::view_segs_build(int join_only) {
  if (!main) return;
  std::vector<VIEW_SEG> before;
  const bool main_was_open = main->opened && main->main;
  if (main_was_open) before = main->main->bounded;
  for (int32_t n = -1; n <= link_count(); ++n) {
    VIEW_CRSR* c = nullptr;
    // The second cursor gets its lists only before the main source is opened; it reads the same
    // fields as the main cursor, hence source 0 below.
    if (n == -1) c = !main->opened ? main->second : nullptr;
    else if (n == 0) c = main->main;
    else if (!links.empty()) c = links[static_cast<std::size_t>(n - 1)].crsr;
    if (!c) continue;
    const int32_t src = n == -1 ? 0 : n;
    const bool fresh = (n == -1) || (n == 0 ? !main->opened : !links[static_cast<std::size_t>(n - 1)].opened);
    // Lists of an opened source are not cleared, because crsr_segs_add looks up its entries in
    // them.
    if (!join_only && fresh) {
      c->bounded.clear();
      c->locate.clear();
      c->range.clear();
    }
    // The entry is the slot in the cursor, advanced only when the task field is the cursor's next
    // column. With cursor columns 0 and 3 and task columns 1, 2 and 4 (1-based), column 1 gets
    // slot 0, column 2 is passed over and column 4 gets slot 1.
    int32_t entry = 0;
    for (int32_t f = 0; f < field_count(); ++f) {
      const VIEW_FIELD& vf = field(f);
      if (vf.kind != 'R' || vf.source != src) continue;
      if (entry >= static_cast<int32_t>(c->fields.size()) || c->fields[static_cast<std::size_t>(entry)] != vf.column - 1)
        continue;
      if (!join_only) crsr_segs_add(c, f, entry, n, 0);
      ++entry;
    }
    // A link's key segments located without a field of the task: bounded
    // after its fields, evaluated at each read of the link.
    if (n > 0 && !join_only && fresh)
      for (const auto& [pos, expr] : link(n - 1).key_locates) {
        const int32_t slot = c->slot_of(pos);
        if (slot >= 0 && expr) c->bounded.push_back(VIEW_SEG{slot, 1, 1, -1, expr, expr});
      }
    if (!join_only) c->lists_commit();
  }
  // The join leader reads in the main cursor's key and bounds.
  if (join && main->main) {
    // The leader has the main cursor's fields, so the slot numbers in these lists hold for it
    // unchanged. They are copied after the main cursor's lists are complete.
    join->bounded = main->main->bounded;
    join->locate.clear();
    join->range = main->main->range;
    join->lists_commit();
  }
  if (main_was_open && main->main->bounded.size() != before.size()) {
    fm->fm_exec('r', &main->main->rec, 1);
    main->opened = 0;
    if (join_defined && join) {
      fm_join_close(*fm, &join->rec);
      join_defined = 0;
    }
  }
}

// ---- the join cursor ----

int TASK_VIEW::join_links_changed() const {
  // Only joining links with condition letter 'T' are compared, between their present state and the
  // one last saved.
  for (int32_t l = 0; l < link_count(); ++l)
    if (def->joins(l) && link(l).cond_letter == 'T' &&
        link_active[static_cast<std::size_t>(l)] != link_active_saved[static_cast<std::size_t>(l)])
      return 1;
  return 0;
}

// A locate can be a join condition when each of its expressions is a plain reference to a real
// field of the main source or of a link that joins. A constant, a computed value or a virtual
// field gives 0, as does a view without an evaluator.
int TASK_VIEW::join_cond_field_ok(int32_t f) const {
  const VIEW_FIELD& vf = field(f);
  if (!vf.locate_from && !vf.locate_to) return 0;
  if (!eval) return 0;
  for (int32_t e : {vf.locate_from, vf.locate_to}) {
    if (!e) continue;
    if (e == vf.locate_to && vf.locate_to == vf.locate_from && e != vf.locate_from) continue;
    int32_t ref = -1;
    if (!eval->field_ref(e, &ref) || ref < 0 || ref >= field_count()) return 0;
    const VIEW_FIELD& rf = field(ref);
    if (rf.kind != 'R') return 0;
    if (rf.source != 0 && !def->joins(rf.source - 1)) return 0;
  }
  return 1;
}

// Takes the link fields that are no join condition but whose expressions are all fixed, so a field
// never counts as both condition and criterion. One expression that is not fixed rules the field
// out.
int TASK_VIEW::join_crit_field_ok(int32_t f) const {
  if (f < 0 || f >= field_count()) return 0;
  const VIEW_FIELD& vf = field(f);
  if (vf.kind != 'R' || vf.source == 0 || (!vf.locate_from && !vf.locate_to) || !eval) return 0;
  if (join_cond_field_ok(f)) return 0;
  for (int32_t e : {vf.locate_from, vf.locate_to})
    if (e && !eval->fixed(e)) return 0;
  return 1;
}

// Remembers the answer for each field: -1 means not asked yet, 0 and 1 are answers. The table is
// made anew when the number of fields differs.
int TASK_VIEW::join_cond_field_kept(int32_t f) const {
  if (f < 0 || f >= field_count()) return join_cond_field_ok(f);
  if (join_cond_ok_.size() != static_cast<std::size_t>(field_count())) join_cond_ok_.assign(static_cast<std::size_t>(field_count()), -1);
  int8_t& k = join_cond_ok_[static_cast<std::size_t>(f)];
  if (k < 0) k = static_cast<int8_t>(join_cond_field_ok(f));
  return k;
}

// The main source is member 0, and a link's own place is counted in. When links 0 and 2 join and
// link 1 does not, a field of source 3 (link 2) is at position 2. While reprepare is set, only
// links that join at present count.
int32_t TASK_VIEW::join_member_pos(int32_t f) const {
  const VIEW_FIELD& vf = field(f);
  if (vf.source == 0) return 0;
  int32_t p = 0;
  for (int32_t l = 0; l < vf.source && l < link_count(); ++l)
    if (def->joins(l) && (!reprepare || link_joins(l))) ++p;
  return p;
}

// The result counts from 0: the main cursor's fields, the extras, the fields of the joining links
// before, then those of the link itself before f. With 4 main fields, no extras and a joining
// first link of 3 fields, the second field of link 2 is column 4 + 3 + 1 = 8.
int32_t TASK_VIEW::join_col_of_field(int32_t f) const {
  const VIEW_FIELD& vf = field(f);
  int32_t col = 0;
  if (vf.source == 0) {
    for (int32_t i = 0; i < f; ++i)
      if (field(i).kind == 'R' && field(i).source == 0) ++col;
    return col;
  }
  col = (main && main->main ? static_cast<int32_t>(main->main->fields.size()) : 0) + join_extras;
  for (int32_t i = 0; i < field_count(); ++i) {
    const VIEW_FIELD& o = field(i);
    if (o.kind != 'R' || o.source == 0) continue;
    if (o.source < vf.source && def->joins(o.source - 1)) ++col;
    if (o.source == vf.source && i < f) ++col;
  }
  return col;
}

// Returns the length in every pass and writes only in pass 2, without a closing zero. Member 2
// gives "C." and length 2; member 27 gives 27 / 26 = 1 and 27 % 26 = 1, so "BB." and length 3.
int32_t TASK_VIEW::join_alias(char* out, int32_t f, int pass) const {
  const int32_t p = join_member_pos(f);
  if (p < 26) {
    if (pass == 2) {
      out[0] = static_cast<char>('A' + p);
      out[1] = '.';
    }
    return 2;
  }
  if (pass == 2) {
    out[0] = static_cast<char>('A' + p / 26);
    out[1] = static_cast<char>('A' + p % 26);
    out[2] = '.';
  }
  return 3;
}

// Replaces whatever the slot held. Without a main cursor the slot still gets a new cursor, but one
// without fields or table.
void TASK_VIEW::join_crsr_prepare(VIEW_CRSR** slot, int second) {
  reprepare = 0;
  view_crsr_delete(*slot);
  auto* c = view_crsr_new();
  *slot = c;
  VIEW_CRSR* m = main ? main->main : nullptr;
  if (!m) return;
  // The leader reads the main source in the main cursor's fields and key.
  c->source = 0;
  c->second = second;
  c->fields = m->fields;
  c->rec.open_table = m->rec.open_table;
  // The view counts keys from 1 with 0 for none, the record from 0 with 255 for none: key 3
  // becomes 2, key 0 becomes 255.
  c->rec.key_index = key > 0 ? static_cast<uint8_t>(key - 1) : 255;
  c->direction = second ? def->second_dir : def->main_dir;
  c->rec.cursor_letter = static_cast<uint8_t>(c->direction);
  for (uint8_t o : {OPT_UPDATE, OPT_DELETE, OPT_INSERT}) c->rec.options.set_flag(o);
  c->layout_build();
  c->rec.options.set_flag(OPT_START_POS);
  if (second) c->rec.options.set_flag(OPT_NO_CACHE);
  c->rec.cache_handle = -1;
  c->share = trans_letter == 'P' ? 'N' : (def->tables.empty() ? 'N' : def->tables.front().share);
  if (trans_letter == 'D') c->rec.options2.reset_flag(OPT2_NO_TRANS); else c->rec.options2.set_flag(OPT2_NO_TRANS);
  // A position of its own until view_open or view_crsrs_define points the leader at the main
  // source's.
  VAL_BUF::setup(&c->own_position, view_position_len(c->rec.open_table));
  c->rec.position = &c->own_position;
  join_lock_word = 1;
  join_count = 1;
  // Counts the main source and every link defined to join; view_open later sets the count to the
  // members that really take part.
  for (int32_t l = 0; l < link_count(); ++l)
    if (def->joins(l)) ++join_count;
  join_extras = 0;
}

void TASK_VIEW::join_crsr_reprepare(VIEW_CRSR** slot, int second) {
  reprepare = 1;
  if (!*slot) join_crsr_prepare(slot, second);
  // Set again because join_crsr_prepare resets it.
  reprepare = 1;
}

// ---- SQL range ----

namespace {

// The task's own fields as the SQL range reads them.
class VIEW_SQL_FIELDS : public SQL_RANGE_FIELDS {
 public:
  explicit VIEW_SQL_FIELDS(TASK_VIEW& v) : v_(v) {}
  bool param(int32_t level, int32_t f, const FLD_DEF** def, const uint8_t** value, int* is_null,
             int32_t* source_dbms) override {
    // Only fields of this very task, level 0, can be answered here. A virtual field has no source
    // and reports DBMS -1.
    if (level != 0 || f < 0 || f >= v_.field_count()) return false;
    const VIEW_FIELD& vf = v_.field(f);
    const DSRC_DEF* src = vf.kind == 'V' ? nullptr : v_.source_def(vf.source);
    *source_dbms = src ? src->dbms : -1;
    uint8_t* status = nullptr;
    *def = v_.field_def(f);
    *value = v_.field_value(f, &status);
    *is_null = status && *status ? 1 : 0;
    return *def && *value;
  }
  int32_t main_dbms() override {
    const DSRC_DEF* d = v_.source_def(0);
    return d ? d->dbms : -1;
  }
  std::string column(int32_t f) override {
    if (f < 0 || f >= v_.field_count()) return std::string();
    const FLD_DEF* d = v_.field_def(f);
    // The database name wins over the field's own name, and blanks at the end are cut so that they
    // do not end up inside the quotes.
    std::string name = d && d->db_name && *d->db_name ? d->db_name : (d ? d->name : "");
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const DSRC_DEF* src = v_.source_def(v_.field(f).source);
    if (name.empty() && src && src->dbms == 16) name = "FLD" + std::to_string(v_.field(f).column);
    // A quoted identifier: the column as the table was made, whatever its case.
    std::string quoted = "\"";
    // A quote inside the name is doubled, so a"b becomes "a""b".
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    name = quoted + "\"";
    // In a join several members may have a column of the same name, so the member's alias goes in
    // front, as in A."NAME". This makes the text depend on join_count at the time the range is
    // built.
    if (v_.join_count > 0) {
      char alias[4] = {};
      const int32_t n = v_.join_alias(alias, f, 2);
      name = std::string(alias, static_cast<std::size_t>(n)) + name;
    }
    return name;
  }

 private:
  TASK_VIEW& v_;
};

}  // namespace

void TASK_VIEW::sql_range_build(VIEW_CRSR* c) {
  // The old range goes in any case, so a view without the header flag, or with transaction letter
  // 'D' or 'N', ends with none.
  delete c->sql_range;
  c->sql_range = nullptr;
  if (!(def->header_flags & TASK_HDR_SQL_RANGE) || trans_letter == 'D' || trans_letter == 'N') return;
  VIEW_SQL_FIELDS fields(*this);
  c->sql_range = sql_range_from_tokens(def->sql_range.data(), static_cast<int32_t>(def->sql_range.size()), fields);
}

void TASK_VIEW::sql_cond_add(VIEW_CRSR* c) {
  if (!def->sql_cond_expr || !eval) return;
  // The condition may stand alone: without a range from the tokens an empty one is made to carry
  // it. Its text is evaluated now and not again until the range is renewed.
  if (!c->sql_range) c->sql_range = new SQL_RANGE;
  sql_range_cond_add(c->sql_range, eval->text(def->sql_cond_expr));
}

void TASK_VIEW::sql_range_renew() {
  VIEW_CRSR* m = main ? main->main : nullptr;
  // A direct-SQL result's main cursor carries its statement's parameters.
  if (!m || def->sql_result()) return;
  sql_range_build(m);
  if (!view_dbms_b(m) && def->sql_cond_expr) sql_cond_add(m);
  if (m->sql_range) sql_range_bind(m->sql_range);
  m->rec.sql_cond = m->sql_range ? &m->sql_range->cond : nullptr;
  // The main cursor owns the range; the second and the join cursors only borrow its condition.
  // Their pointers must be set anew whenever the range is rebuilt, because the old one has been
  // deleted.
  for (VIEW_CRSR* k : {main->second, join, join2})
    if (k) k->rec.sql_cond = m->rec.sql_cond;
}

// ---- open ----

int TASK_VIEW::view_open(int reopen) {
  // Opens what is not open yet and gives sources already open their saved cache handles back.
  // Returns 1 on success; 0 leaves the error in open_code and the data source in open_failed.
  // view_crsrs_define comes after it.
  open_code = 0;
  open_failed = nullptr;
  // A failed open names its data source.
  const auto failed = [this](const VIEW_CRSR* c) {
    open_failed = c && c->rec.open_table ? c->rec.open_table->def : nullptr;
    return 0;
  };
  if (!reopen) link_conditions_eval(1);
  // Here j counts the links defined to join and i those that join in this run. A link whose
  // condition is off counts in j only.
  int32_t j = 0, i = 0;
  bool changed = false;
  for (int32_t l = 0; l < link_count(); ++l) {
    if (!def->joins(l)) continue;
    ++j;
    if (link(l).cond_letter == 'T' && link_active[static_cast<std::size_t>(l)] != link_active_saved[static_cast<std::size_t>(l)])
      changed = true;
    if (link_joins(l)) ++i;
  }
  // The main source is added so that j compares with prepared_join. Two joining links give 3; if
  // one of the three cursors was released, prepared_join is 2 and the join is left alone here.
  if (j > 0) ++j;
  if (j > 0 && j == prepared_join) {
    if (i == 0) {
      join_crsrs_free(reopen);
      join_count = 0;
      view_cache_words_set(!def->sql_result());
    } else if ((changed && join_defined) || !join) {
      // The links that join changed since the last run (or the join was
      // dropped for lack of links): the join is built anew and defined below,
      // over the links as they stand now.
      trace(" Preparing join");
      // Asked before the join cursors are freed, since that sets join2 to null.
      const bool second = join2 != nullptr || (main && main->second);
      join_crsrs_free(reopen);
      // Saved now so that the next run compares with the link states this join is built for.
      link_active_saved = link_active;
      join_crsr_prepare(&join, 0);
      if (main && main->main) join->kind_word = main->main->kind_word;
      if (second) {
        join_crsr_prepare(&join2, 1);
        join2->kind_word = join->kind_word;
      }
      // Only the new leader needs lists; those of the main cursor and the links still hold.
      view_segs_build(1);
    }
  }
  if (i == 0) join_count = 0;
  VIEW_CRSR* m = main ? main->main : nullptr;
  // A view whose statement carries an SQL range reads its links by
  // themselves: the condition names the main table's columns.
  if (m && (def->header_flags & TASK_HDR_SQL_RANGE) && trans_letter != 'D' && trans_letter != 'N' && join) {
    join_crsrs_free(reopen);
    join_count = 0;
  }
  // Has to follow the decisions about the join, because column names get an alias only while
  // join_count is above 0, and to precede the prepares, which find the condition in the record.
  sql_range_renew();
  if (main && !main->opened) {
    main->opened = 1;
    if (m) {
      // A key the user entered (0 or more) goes before the key expression. A result above
      // key_bound means no key.
      if (def->key_expr && eval && entered_key < 0) {
        key = eval->number(def->key_expr);
        if (key > def->key_bound) key = 0;
      }
      if (!def->sql_result()) {
        const VIEW_TABLE* t = def->table(def->main_ref);
        const DSRC_DEF* d = def->main_table->def;
        const int32_t count = view_key_count ? view_key_count : (d ? d->key_count : 0);
        // A key outside the table's range falls back to 0 instead of failing: with 4 keys, key 5
        // becomes 0 and the record's key_index 255. A nonzero view_key_count replaces the
        // definition's count as the limit.
        if (key < 0 || key > count || (t && t->open == 'R')) key = 0;
      }
      m->rec.key_index = key > 0 ? static_cast<uint8_t>(key - 1) : 255;
      if (join) join->rec.key_index = m->rec.key_index;
      const uint32_t plen = view_position_len(m->rec.open_table);
      // Positions have the length the table's DBMS needs, so all of them are sized anew before a
      // cursor is prepared over them.
      for (VAL_BUF* p : {&main->position, &main->position2, &main->position3, &main->saved_position}) view_val_reset(p, plen);
      view_val_reset(&position, plen);
      view_val_reset(&saved_position, plen);
      m->rec.position = &main->position;
      fetch_value = 0;
      if (!view_dbms_b(m) && def->fetch_expr && eval) fetch_value = eval->number(def->fetch_expr);
      m->fetch_word = (def->task_kind == 'O' || def->task_kind == 'R') && main->fetch_word_ok ? fetch_value : 0;
      m->rec.fetch_mode = m->fetch_word;
      m->kind_word = def->task_kind == 'O' || def->task_kind == 'R' ? 1 : 2;
      crsr_mark_view_fields(m, 0);
      if (def->sql_result()) {
        main->saved_cache = -1;
      } else {
        if ((open_code = fm->fm_exec('p', &m->rec, 0)) != 0) return failed(m);
        m->table_open = 1;
        // Kept apart because a defined join puts its own handle into the main cursor's record
        // further down; the next view_open takes it back from here.
        main->saved_cache = m->rec.cache_handle;
      }
      if (VIEW_CRSR* s = main->second) {
        crsr_mark_view_fields(s, 0);
        s->rec.key_index = m->rec.key_index;
        // The second cursor reads the shared condition through its record and must not own a range
        // of its own.
        s->sql_range = nullptr;
        if ((open_code = fm->fm_exec('p', &s->rec, 0)) != 0) return failed(s);
        s->table_open = 1;
      }
    }
  } else if (m) {
    m->rec.cache_handle = main->saved_cache;
  }
  for (int32_t k = 0; k < static_cast<int32_t>(links.size()); ++k) {
    LINK_VIEW& lv = links[static_cast<std::size_t>(k)];
    if (!lv.crsr) continue;
    if (!lv.opened) {
      // Marked before the prepare, since view_crsrs_release passes by links not marked opened;
      // after a failure the link's cursor and keys are then still cleaned up.
      lv.opened = 1;
      const uint32_t plen = view_position_len(lv.crsr->rec.open_table);
      view_val_reset(&lv.key, plen);
      view_val_reset(&lv.saved_key, plen);
      lv.crsr->rec.position = &lv.key;
      if (lv.fetch_word_ok) lv.crsr->fetch_word = 1;
      lv.crsr->kind_word = def->task_kind == 'O' || def->task_kind == 'R' ? 1 : 2;
      crsr_mark_view_fields(lv.crsr, k + 1);
      if ((open_code = fm->fm_exec('p', &lv.crsr->rec, 0)) != 0) return failed(lv.crsr);
      lv.crsr->table_open = 1;
      lv.saved_cache = lv.crsr->rec.cache_handle;
    } else {
      lv.crsr->rec.cache_handle = lv.saved_cache;
    }
  }
  if (join_count > 0 && join) {
    if (!join_defined) {
      join_defined = 1;
      // The members: the main source, then each link that joins, with the
      // conditions its plain field references give.
      join_members.clear();
      join_links.clear();
      join_members.push_back(FM_JOIN_MEMBER{&m->rec, 'I', 0, nullptr});
      join_links.emplace_back();
      // Member numbers are given as links are reached, and -1 marks a link that is no member or
      // comes later. When links 0 and 2 of three join, the table ends as 1, -1, 2. A condition on
      // a link still at -1 is dropped below.
      std::vector<int32_t> member_of_link(static_cast<std::size_t>(link_count()), -1);
      for (int32_t l = 0; l < link_count(); ++l) {
        if (!def->joins(l) || !link_joins(l)) continue;
        member_of_link[static_cast<std::size_t>(l)] = static_cast<int32_t>(join_members.size());
        VIEW_CRSR* lc = links[static_cast<std::size_t>(l)].crsr;
        lc->join_kind = static_cast<uint8_t>(link(l).kind);
        join_members.push_back(FM_JOIN_MEMBER{&lc->rec, static_cast<uint8_t>(link(l).kind == 'O' ? 'O' : 'I'), 0, nullptr});
        std::vector<FM_JOIN_LINK> conds;
        for (int32_t f = link(l).first_field; f < link(l).first_field + link(l).field_count; ++f) {
          if (field(f).kind != 'R' || !join_cond_field_ok(f)) continue;
          int32_t ref = -1;
          // The reference is certain to be found, because join_cond_field_ok has passed this
          // field.
          eval->field_ref(field(f).locate_from ? field(f).locate_from : field(f).locate_to, &ref);
          const VIEW_FIELD& rf = field(ref);
          const int32_t other = rf.source == 0 ? 0 : member_of_link[static_cast<std::size_t>(rf.source - 1)];
          VIEW_CRSR* oc = rf.source == 0 ? m : links[static_cast<std::size_t>(rf.source - 1)].crsr;
          if (other < 0 || !oc) continue;
          conds.push_back(FM_JOIN_LINK{lc->slot_of(field(f).column - 1), other, oc->slot_of(rf.column - 1)});
        }
        join_links.push_back(std::move(conds));
      }
      // The pointers are taken when the lists are complete. The leader's record points into
      // join_members and they into join_links, so neither list may be changed while the join is
      // defined.
      for (std::size_t n = 0; n < join_members.size(); ++n) {
        join_members[n].link_count = static_cast<int32_t>(join_links[n].size());
        join_members[n].links = join_links[n].empty() ? nullptr : join_links[n].data();
      }
      join_crits_eval();
      join_count = static_cast<int32_t>(join_members.size());
      join->rec.members = join_members.data();
      join->rec.member_count = join_count;
      if ((open_code = fm_join_define(*fm, &join->rec, 0)) != 0) {
        // Only a refusal falls back to reading the links singly; any other error fails the whole
        // open.
        if (!fm_join_refused(open_code)) return failed(m);
        // Their database cannot join these members (another DBMS, another
        // connection, a server's join with criteria of a member): the
        // view reads its links by themselves, each with all its criteria.
        open_code = 0;
        trace(" Join refused, links read by themselves");
        join_crsrs_free(0);
        join_members.clear();
        join_links.clear();
        join_count = 0;
        return 1;
      }
      join->table_open = 1;
      join_lock_word = join->rec.options.is_flag_set(OPT_MEMBER_LOCKS) ? 1 : 0;
      join->kind_word = m->kind_word;
      // On a first open view_crsrs_define binds the leader; on a reopen it is done here.
      if (reopen) {
        join->rec.position = &main->position;
        fm->fm_exec('b', &join->rec, 0);
      }
    } else if (m) {
      m->rec.cache_handle = join->rec.cache_handle;
    }
  }
  return 1;
}

// Binds the prepared cursors to their buffers. The leader, the main and the second cursor share
// main->position, so a position read through one is at hand for the others. Cursors whose table is
// not open are passed over.
void TASK_VIEW::view_crsrs_define() {
  if (def->has_main() && main && main->main) {
    if (join_count > 0 && join && join_defined) {
      join->rec.position = &main->position;
      fm->fm_exec('b', &join->rec, 0);
    }
    main->main->rec.position = &main->position;
    if (main->main->table_open) fm->fm_exec('b', &main->main->rec, 0);
    if (main->second && main->second->table_open) {
      main->second->rec.position = &main->position;
      fm->fm_exec('b', &main->second->rec, 0);
    }
  }
  for (LINK_VIEW& lv : links)
    if (lv.crsr && lv.crsr->table_open) fm->fm_exec('b', &lv.crsr->rec, 0);
}

void TASK_VIEW::view_crsrs_undefine() {
  if (def->has_main() && main) {
    if (join_count > 0 && join && join->table_open) fm->fm_exec('e', &join->rec, 0);
    if (main->main && main->main->table_open) fm->fm_exec('e', &main->main->rec, 0);
    if (main->second && main->second->table_open) fm->fm_exec('e', &main->second->rec, 0);
  }
  for (LINK_VIEW& lv : links)
    if (lv.crsr && lv.crsr->table_open) fm->fm_exec('e', &lv.crsr->rec, 0);
}

// A join leader is closed with its own call and close is then not looked at; other cursors are
// released only when close is set. With neither, or a table not open, only the memory goes. The
// slot ends null, so a second call does nothing.
void TASK_VIEW::crsr_free(VIEW_CRSR** slot, int close, int join_flag) {
  VIEW_CRSR* c = *slot;
  if (!c) return;
  if (join_flag && c->table_open) {
    fm_join_close(*fm, &c->rec);
    c->table_open = 0;
  } else if (close && c->table_open) {
    fm->fm_exec('r', &c->rec, 1);
    c->table_open = 0;
  }
  view_crsr_delete(c);
  *slot = nullptr;
}

void TASK_VIEW::join_crsrs_free(int release) {
  if (release && join_defined)
    for (VIEW_CRSR* c : {join, join2})
      if (c && c->table_open) fm->fm_exec('e', &c->rec, 0);
  crsr_free(&join, 0, 1);
  crsr_free(&join2, 0, 0);
  join_defined = 0;
}

// Letter 'n' releases everything down to the structures; another letter releases only the sources
// marked release_on_close and keeps the rest for the next run.
void TASK_VIEW::view_crsrs_release(char letter) {
  const bool all = letter == 'n';
  const int32_t remembered = prepared_join;
  // The join goes first: its members are the cursors below.
  int32_t jo = 0;
  for (int32_t l = 0; l < link_count(); ++l)
    if (def->joins(l)) ++jo;
  if (main) {
    if (main->main) {
      delete main->main->sql_range;
      main->main->sql_range = nullptr;
      main->main->rec.sql_cond = nullptr;
      if (main->second) main->second->rec.sql_cond = nullptr;
    }
    if ((main->opened || main->main) && (all || main->release_on_close)) {
      if (join) {
        trace(" Releasing Join");
        crsr_free(&join2, 1, 0);
        crsr_free(&join, 1, 1);
        join_members.clear();
        join_links.clear();
        join_defined = 0;
        join_count = 0;
      }
      if (main->main && def->main_table)
        trace(" Releasing main crsr , db - %d", def->main_table->def ? static_cast<int>(def->main_table->def->number) : 0);
      // A direct-SQL result's main cursor is not released like a table's; with 'n' its structure
      // is deleted at the end.
      if (!def->sql_result()) crsr_free(&main->main, 1, 0);
      crsr_free(&main->second, 1, 0);
      // Counting down tells the next view_open that not all join members are prepared any more.
      if (prepared_join > 0) --prepared_join;
      if (main->virt) {
        trace(" Releasing virtual crsr");
        crsr_free(&main->virt, 0, 0);
      }
      main->opened = 0;
    }
  }
  for (int32_t k = 0; k < static_cast<int32_t>(links.size()); ++k) {
    LINK_VIEW& lv = links[static_cast<std::size_t>(k)];
    if (lv.opened && (all || lv.release_on_close)) {
      // The join reads through this link's record, so it cannot outlive the link's cursor, even
      // when the main source stays.
      if (join) {
        trace(" Releasing Join");
        crsr_free(&join2, 1, 0);
        crsr_free(&join, 1, 1);
        join_defined = 0;
        join_count = 0;
      }
      trace(" Releasing crsr %d, db - %d", k + 1,
            link(k).table && link(k).table->def ? static_cast<int>(link(k).table->def->number) : 0);
      crsr_free(&lv.crsr, 1, 0);
      VAL_BUF::free(&lv.key);
      VAL_BUF::free(&lv.saved_key);
      if (def->joins(k) && prepared_join > 0) --prepared_join;
      lv.opened = 0;
    } else if (all) {
      crsr_free(&lv.crsr, 0, 0);
    }
  }
  if (jo > 0 && join_defined && remembered == jo + 1 && prepared_join != remembered) {
    trace(" Releasing Join");
    crsr_free(&join2, 1, 0);
    crsr_free(&join, 1, 1);
    join_defined = 0;
    join_count = 0;
  }
  if (all) {
    trace(" Releasing crsrs structures");
    crsr_free(&join2, 0, 0);
    crsr_free(&join, 0, 1);
    if (main) {
      // Slots freed above are null by now, so these calls only reach cursors that were never
      // opened or were left out before.
      crsr_free(&main->main, 0, 0);
      crsr_free(&main->second, 0, 0);
      crsr_free(&main->virt, 0, 0);
      for (VAL_BUF* p : {&main->position, &main->position2, &main->position3, &main->saved_position}) VAL_BUF::free(p);
      delete main;
      main = nullptr;
    }
    for (LINK_VIEW& lv : links) {
      VAL_BUF::free(&lv.key);
      VAL_BUF::free(&lv.saved_key);
    }
    links.clear();
    link_active.clear();
    link_active_saved.clear();
    prepared_join = 0;
  } else {
    // The cursors stay, so the link states are kept for the next run to compare with.
    link_active_saved = link_active;
  }
}

bool TASK_VIEW::cursors_kept() const {
  if (join_defined) return true;
  if (main && main->opened) return true;
  for (const LINK_VIEW& lv : links)
    if (lv.opened) return true;
  return false;
}

// Moves ownership, so this view must hold no cursors of its own. The main object is handed over
// whole and the lists are swapped, so pointers into them, such as the position of a link's record,
// remain valid.
void TASK_VIEW::cursors_take(TASK_VIEW& from) {
  main = from.main;
  from.main = nullptr;
  links.swap(from.links);
  link_active.swap(from.link_active);
  link_active_saved.swap(from.link_active_saved);
  key = from.key;
  prepared_join = from.prepared_join;
  join_defined = from.join_defined;
  join = from.join;
  join2 = from.join2;
  join_count = from.join_count;
  join_lock_word = from.join_lock_word;
  join_extras = from.join_extras;
  join_members.swap(from.join_members);
  join_links.swap(from.join_links);
  from.join = from.join2 = nullptr;
  from.prepared_join = from.join_defined = from.join_count = from.join_lock_word = from.join_extras = 0;
  // The swaps left this view's former lists in from; cleared, they give its later release nothing
  // to work on.
  from.links.clear();
  from.link_active.clear();
  from.link_active_saved.clear();
  from.join_members.clear();
  from.join_links.clear();
  from.quiet = true;
}

// ---- entered ranges ----

void TASK_VIEW::view_entered_range_set(int32_t f, const RANGE_VAL* r) {
  if (f < 0 || f >= field_count()) return;
  if (entered.size() < def->fields.size()) entered.resize(def->fields.size());
  RANGE_VAL& e = entered[static_cast<std::size_t>(f)];
  // The old entry is emptied before r is looked at, so a null r, or one without both ends, removes
  // the range.
  range_val_release(&e);
  e = RANGE_VAL{};
  const FLD_DEF* fd = field_def(f);
  if (!r || !fd || (!r->from && !r->to)) return;
  range_val_copy(&e, r, fld_def_value_size(fd));
}

void TASK_VIEW::view_entered_ranges_clear() {
  for (RANGE_VAL& e : entered) range_val_release(&e);
  entered.clear();
}

const RANGE_VAL* TASK_VIEW::entered_range(int32_t f) const {
  if (f < 0 || static_cast<std::size_t>(f) >= entered.size()) return nullptr;
  const RANGE_VAL& e = entered[static_cast<std::size_t>(f)];
  // An empty entry is reported as null, so callers need test only the pointer. It points into
  // entered and does not outlast a clear or a resize of that list.
  return e.from || e.to ? &e : nullptr;
}

int TASK_VIEW::view_reopen(int positioned) {
  VAL_BUF kept{};
  // view_open resets the position buffers, so the view's position is copied out first and put back
  // once the cursors are defined.
  if (positioned) VAL_BUF::assign(&kept, &position);
  view_crsrs_undefine();
  view_crsrs_release('n');
  // The full release deleted the main source and the links, so they are made anew, and the segment
  // lists are built before view_open prepares the cursors with them.
  view_cursors_prepare('n');
  view_segs_build(0);
  view_cache_words_set(1);
  int ok = view_open(0);
  if (ok) {
    view_crsrs_define();
    if (positioned) VAL_BUF::assign(&position, &kept);
  } else {
    view_crsrs_release('n');
  }
  VAL_BUF::free(&kept);
  return ok;
}

void TASK_VIEW::view_keys_drop(int32_t first, int32_t count) {
  if (first < 1 || count < 1) return;
  const DSRC_DEF* d = source_def(0);
  const int32_t own = d ? d->key_count : 0;
  // The count never falls below the definition's own keys. With 3 own keys and 6 in the view,
  // dropping 2 from key 4 leaves 4; an entered key 6 becomes 4, and an entered key 5 becomes -1,
  // which lets the key expression choose again.
  if (view_key_count > own) view_key_count = view_key_count - count < own ? own : view_key_count - count;
  // The keys after the dropped ones move down; a dropped one is left for
  // the definition's.
  if (entered_key >= first + count) entered_key -= count;
  else if (entered_key >= first) entered_key = -1;
}

// Looks only at real fields of the main source. A condition range that is switched off does not
// count as a locate; without an evaluator every expression counts.
int TASK_VIEW::view_has_locate() const {
  for (const VIEW_FIELD& f : def->fields) {
    if (f.kind != 'R' || f.source != 0) continue;
    for (int32_t e : {f.locate_from, f.locate_to})
      if (e && !(eval && eval->is_cndrange(e) && eval->cndrange_is_off(e))) return 1;
  }
  return 0;
}
