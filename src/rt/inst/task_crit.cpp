// Range and locate value pairs, criteria lists and the working set of an entry.
#include "rt/inst/task_crit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/core/memory.h"
#include "base/value/num.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "rt/inst/crit_view.h"
#include "rt/inst/task_ext.h"

namespace {

// A missing definition or a negative size becomes 0, so the result can be cast to size_t for
// memcpy.
int32_t field_size(const FLD_DEF* def) { return def ? std::max<int32_t>(fld_def_value_size(def), 0) : 0; }

// D and T read as N, M as A.
char base_attr(const FLD_DEF* def) {
  const char a = def ? def->attribute : 0;
  if (a == 'D' || a == 'T') return 'N';
  if (a == 'M') return 'A';
  return a;
}

// Nothing is tested here: the record must already have an instance with a spec.
const TASK_SPEC& spec_of(RT_TASK& rt) { return *task_inst_of(&rt)->spec; }

int32_t fsize(RT_TASK& rt, int32_t i) {
  const TASK_SPEC& s = spec_of(rt);
  return i >= 0 && i < static_cast<int32_t>(s.fields.size()) ? field_size(s.fields[static_cast<size_t>(i)].def) : 0;
}

std::vector<int32_t> field_sizes(RT_TASK& rt) {
  const std::vector<TASK_SPEC_FIELD>& fields = spec_of(rt).fields;
  std::vector<int32_t> out;
  out.reserve(fields.size());
  for (const TASK_SPEC_FIELD& f : fields) out.push_back(field_size(f.def));
  return out;
}

// The source index of a main-source column.
int32_t source_index(const TASK_SPEC& s, int32_t i) { return s.fields[static_cast<size_t>(i)].column - 1; }

// The item of field i in a list; -1 when absent.
int32_t item_of(const TASK_SPEC& s, const CRSR_CRIT& c, const CRIT_LIST& l, int32_t i) {
  const int32_t src = source_index(s, i);
  for (int32_t k = 0; k < l.count(); ++k) {
    // Items name a position in the cursor's field_index, not a task field, so the position is
    // translated to a source column before it is matched.
    const int32_t pos = l.items[static_cast<size_t>(k)].pos;
    if (pos >= 0 && pos < static_cast<int32_t>(c.field_index.size()) && c.field_index[static_cast<size_t>(pos)] == src)
      return k;
  }
  return -1;
}

// The result 0 means no class; crit_value_compare then falls back to comparing raw bytes.
char attr_class(char a) {
  switch (a) {
    case 'A': case 'M': case 'U': return 'A';
    case 'N': case 'D': case 'T': return 'N';
    case 'B': return 'B';
    case 'O': return 'O';
    default: return 0;
  }
}

int value_compare(GCTX* ctx, RT_TASK& rt, int32_t i, const uint8_t* a, const uint8_t* b) {
  return crit_value_compare(ctx, &rt, i, a, b);
}

}  // namespace

int crit_value_compare(GCTX*, RT_TASK* rt, int32_t field, const uint8_t* a, const uint8_t* b) {
  TASK_INST* inst = task_inst_of(rt);
  const FLD_DEF* def = inst && field >= 0 && field < static_cast<int32_t>(inst->spec->fields.size())
                           ? inst->spec->fields[static_cast<size_t>(field)].def
                           : nullptr;
  const char cls = def ? attr_class(def->attribute) : 0;
  const int32_t size = def ? fld_def_value_size(def) : 0;
  // Without a definition the size is 0, so no byte is looked at and the two values count as equal.
  if (!cls || size <= 0) return std::memcmp(a, b, static_cast<size_t>(std::max(size, 0)));
  // D and T are compared as N; the other attributes, M and U included, are passed on as they are.
  return attr_value_compare(cls == 'N' ? 'N' : def->attribute, size, a, b, 1);
}

void TASK_INST_EXT_DELETE::operator()(TASK_INST_EXT* p) const { delete p; }

TASK_INST_EXT* task_ext(RT_TASK* rt) {
  TASK_INST* inst = task_inst_of(rt);
  if (!inst) return nullptr;
  // Asking for the extension creates it. limits_leave_criteria_fresh reads a null ext as an
  // untouched instance, so even a query through task_crit ends that state.
  if (!inst->ext) inst->ext.reset(new TASK_INST_EXT);
  return inst->ext.get();
}

TASK_CRIT* task_crit(RT_TASK* rt) {
  TASK_INST_EXT* x = task_ext(rt);
  return x ? &x->crit : nullptr;
}

// ---- pairs -------------------------------------------------------------------

uint8_t* pair_block_new(int32_t size, const uint8_t* src) {
  // At least one byte is asked for, so a field of size 0 still gets a block of its own and its
  // bound can be told from an unset one.
  auto* b = static_cast<uint8_t*>(mem_zalloc(std::max(size, 1)));
  if (src && size > 0) std::memcpy(b, src, static_cast<size_t>(size));
  return b;
}

void pair_block_free(uint8_t* block) { mem_release(block); }

void range_pair_clear(RANGE_PAIR& p) {
  // Both bounds may point at one block, which must be freed only once; it then goes through from.
  // The reset at the end leaves no stale pointers behind.
  if (p.to && p.to != p.from) pair_block_free(p.to);
  pair_block_free(p.from);
  p = RANGE_PAIR{};
}

void range_pair_copy(RANGE_PAIR& dst, const RANGE_PAIR& src, int32_t size) {
  // Copying a pair onto itself would free its blocks before they were read.
  if (&dst == &src) return;
  range_pair_clear(dst);
  // The flags come over with the whole struct; the two pointers are then replaced by fresh blocks,
  // so dst owns what it holds. A block shared by both bounds in src becomes one shared block in
  // dst.
  dst = src;
  dst.from = src.from ? pair_block_new(size, src.from) : nullptr;
  if (src.to == src.from)
    dst.to = dst.from;
  else
    dst.to = src.to ? pair_block_new(size, src.to) : nullptr;
}

// part selects the bounds compared: 1 only from, 2 only to, any other value both. Two null bounds
// are equal whatever their blocks hold, and the off flags are not compared.
bool pair_equal(const RANGE_PAIR* a, const RANGE_PAIR* b, int32_t size, int part) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  auto same = [size](const uint8_t* x, const uint8_t* y, uint8_t nx, uint8_t ny) {
    if (nx != ny) return false;
    if (nx) return true;  // both null
    if (!x || !y) return !x && !y;
    return std::memcmp(x, y, static_cast<size_t>(size)) == 0;
  };
  if (part != 2 && !same(a->from, b->from, a->from_null, b->from_null)) return false;
  if (part != 1 && !same(a->to, b->to, a->to_null, b->to_null)) return false;
  return true;
}

PAIR_TABLE::PAIR_TABLE(std::vector<int32_t> sizes) : pairs_(sizes.size()), sizes_(std::move(sizes)) {}
// Copying the members alone would leave two tables freeing the same blocks, so each pair gets
// blocks of its own.
PAIR_TABLE::PAIR_TABLE(const PAIR_TABLE& o) : pairs_(o.pairs_.size()), sizes_(o.sizes_) {
  for (size_t i = 0; i < pairs_.size(); ++i) range_pair_copy(pairs_[i], o.pairs_[i], sizes_[i]);
}
PAIR_TABLE::~PAIR_TABLE() {
  for (RANGE_PAIR& p : pairs_) range_pair_clear(p);
}
bool PAIR_TABLE::any() const {
  // A null bound counts as present even when it has no block.
  return std::any_of(pairs_.begin(), pairs_.end(), [](const RANGE_PAIR& p) {
    return p.from || p.to || p.from_null || p.to_null;
  });
}

// items and pairs run in parallel: items[k].size tells how many bytes of the blocks in pairs[k] to
// copy.
CRIT_LIST::CRIT_LIST(const CRIT_LIST& o) : items(o.items), pairs(o.pairs.size()) {
  for (size_t k = 0; k < pairs.size(); ++k) range_pair_copy(pairs[k], o.pairs[k], items[k].size);
}
CRIT_LIST& CRIT_LIST::operator=(const CRIT_LIST& o) {
  if (this == &o) return *this;
  // The copy is complete before the old blocks are freed. The swap then hands its blocks over,
  // leaving the temporary empty for its destructor.
  CRIT_LIST copy(o);
  clear();
  items.swap(copy.items);
  pairs.swap(copy.pairs);
  return *this;
}
CRIT_LIST::~CRIT_LIST() { clear(); }
RANGE_PAIR* CRIT_LIST::append(int32_t pos, int32_t size) {
  CRIT_ITEM it;
  it.pos = pos;
  it.size = size;
  items.push_back(it);
  pairs.push_back(RANGE_PAIR{});
  // The pointer lies inside a vector, so a later append or remove on this list can make it
  // invalid.
  return &pairs.back();
}
void CRIT_LIST::remove(int32_t at) {
  // Erasing a pair does not free its blocks, so it is cleared first. Both vectors lose the same
  // index to stay parallel.
  range_pair_clear(pairs[static_cast<size_t>(at)]);
  items.erase(items.begin() + at);
  pairs.erase(pairs.begin() + at);
}
void CRIT_LIST::clear() {
  for (RANGE_PAIR& p : pairs) range_pair_clear(p);
  items.clear();
  pairs.clear();
}

int32_t CRSR_CRIT::pos_of(int32_t source_index) const {
  for (size_t p = 0; p < field_index.size(); ++p)
    if (field_index[p] == source_index) return static_cast<int32_t>(p);
  return -1;
}

// This test decides where an edit keeps a field's pair: main-source columns in the cursor record's
// lists, other fields in the PAIR_TABLE indexed by task field.
bool field_is_main_column(const TASK_SPEC& spec, int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(spec.fields.size())) return false;
  const TASK_SPEC_FIELD& f = spec.fields[static_cast<size_t>(i)];
  return f.kind == 'R' && f.link == 0;
}

RANGE_PAIR* pair_in_list(RT_TASK& rt, RANGE_EDIT& e, int32_t i, int list) {
  if (!e.crsr) return nullptr;
  CRIT_LIST& l = e.crsr->lists[list];
  const int32_t k = item_of(spec_of(rt), *e.crsr, l, i);
  return k < 0 ? nullptr : &l.pairs[static_cast<size_t>(k)];
}

RANGE_PAIR* pair_in_edit(RT_TASK& rt, RANGE_EDIT& e, int32_t i, int list) {
  if (field_is_main_column(spec_of(rt), i)) return pair_in_list(rt, e, i, list);
  // Unlike pair_get, this only looks: a missing table or item gives null and nothing is created.
  return e.pairs ? &e.pairs->at(i) : nullptr;
}

namespace {

// i1 counts from 1. The field's item is found or appended and its states are set for the bound
// being written. Null comes back when the field is no main-source column, the cursor does not
// carry the column, or a drop removed the item.
RANGE_PAIR* crsr_upsert(RT_TASK& rt, CRSR_CRIT* crsr, int32_t i1, bool to_pass, bool drop, int list, bool keep) {
  const TASK_SPEC& s = spec_of(rt);
  const int32_t i = i1 - 1;
  if (!crsr || !field_is_main_column(s, i)) return nullptr;
  CRIT_LIST& l = crsr->lists[list];
  int32_t k = item_of(s, *crsr, l, i);
  if (k < 0) {
    const int32_t pos = crsr->pos_of(source_index(s, i));
    if (pos < 0) return nullptr;
    l.append(pos, fsize(rt, i));
    k = l.count() - 1;
  } else if (drop) {
    CRIT_ITEM& it = l.items[static_cast<size_t>(k)];
    RANGE_PAIR& p = l.pairs[static_cast<size_t>(k)];
    // A drop starts with both bounds in force, then switches off those that have neither a block
    // nor an expression to supply them. For an empty pair with locate_from 7, locate_to 0 and keep
    // false, from_state stays 1 and to_state becomes 0. With neither expression the whole item
    // goes.
    it.from_state = 1;
    it.to_state = 1;
    const TASK_SPEC_FIELD& f = s.fields[static_cast<size_t>(i)];
    const bool own_from = f.locate_from != 0 && !keep;
    const bool own_to = f.locate_to != 0 && !keep;
    if (!p.from && !p.to) {
      if (!own_from && !own_to) {
        l.remove(k);
        return nullptr;
      }
      if (!own_from) it.from_state = 0;
      if (!own_to) it.to_state = 0;
    } else if (!p.from) {
      if (f.locate_from == 0) it.from_state = 0;
    } else if (!p.to) {
      if (f.locate_to == 0 || keep) it.to_state = 0;
    }
    return &l.pairs[static_cast<size_t>(k)];
  }
  CRIT_ITEM& it = l.items[static_cast<size_t>(k)];
  if (!drop) {
    // Writing the from bound puts both bounds in force. Writing the to bound leaves a from_state
    // of 0 alone and turns only a 2 into 1.
    if (!to_pass || it.from_state == 2) it.from_state = 1;
    it.to_state = 1;
  }
  return &l.pairs[static_cast<size_t>(k)];
}

RANGE_PAIR* crsr_pair(RT_TASK& rt, CRSR_CRIT* c, int list, int32_t i) {
  if (!c) return nullptr;
  CRIT_LIST& l = c->lists[list];
  const int32_t k = item_of(spec_of(rt), *c, l, i);
  return k < 0 ? nullptr : &l.pairs[static_cast<size_t>(k)];
}

}  // namespace

RANGE_PAIR* pair_list_upsert(RT_TASK& rt, RANGE_EDIT& e, int32_t i1, bool to_pass, bool drop, int list, bool keep) {
  return crsr_upsert(rt, e.crsr.get(), i1, to_pass, drop, list, keep);
}

RANGE_PAIR* pair_get(RT_TASK& rt, RANGE_EDIT& e, int32_t i1, bool to_pass, bool drop, int list) {
  const TASK_SPEC& s = spec_of(rt);
  const int32_t i = i1 - 1;
  if (i < 0 || i >= static_cast<int32_t>(s.fields.size())) return nullptr;
  if (!field_is_main_column(s, i)) {
    // Non-column fields share one table, made on the first request and sized for all task fields
    // so that it can be indexed by field number.
    if (!e.pairs) e.pairs = std::make_unique<PAIR_TABLE>(field_sizes(rt));
    return &e.pairs->at(i);
  }
  // The locate list always keeps and the range list never does; for the first list it depends on
  // whether the edit is a locate.
  const bool keep = list == CRIT_LOCATE ? true : list == CRIT_RANGE ? false : e.locate;
  return pair_list_upsert(rt, e, i1, to_pass, drop, list, keep);
}

namespace {

const RANGE_PAIR* list_pair(RT_TASK& rt, const CRSR_CRIT* c, int list, int32_t i) {
  if (!c) return nullptr;
  const CRIT_LIST& l = c->lists[list];
  const int32_t k = item_of(spec_of(rt), *c, l, i);
  return k < 0 ? nullptr : &l.pairs[static_cast<size_t>(k)];
}

const RANGE_PAIR* entered_range(TASK_CRIT& c, int32_t i) {
  return c.range_pairs && i < c.range_pairs->count() ? &c.range_pairs->at(i) : nullptr;
}

// The entry's cursor slot: the live cursor when the view holds records,
// else the template.
std::unique_ptr<CRSR_CRIT>& entry_slot(TASK_CRIT& c, bool locate) {
  // The owning pointer itself is returned by reference, so criteria_apply can move a new record
  // into the slot.
  if (c.view_has_rows) return locate ? c.locate : c.main;
  return c.tmpl[locate ? 1 : 0];
}

}  // namespace

const RANGE_PAIR* locate_static_pair(RT_TASK& rt, int32_t i) {
  TASK_CRIT* c = task_crit(&rt);
  if (!c) return nullptr;
  if (!field_is_main_column(spec_of(rt), i)) return entered_range(*c, i);
  // The static pair of a column comes from the main cursor's first list, or from the first
  // template while there is no main cursor.
  return list_pair(rt, c->main ? c->main.get() : c->tmpl[0].get(), CRIT_FIRST, i);
}

const RANGE_PAIR* locate_entered_pair(RT_TASK& rt, int32_t i) {
  TASK_CRIT* c = task_crit(&rt);
  if (!c) return nullptr;
  if (!field_is_main_column(spec_of(rt), i)) return entered_range(*c, i);
  return list_pair(rt, c->tmpl[0].get(), CRIT_LOCATE, i);
}

bool pair_value_get(RT_TASK& rt, RANGE_EDIT& e, uint8_t* out, int32_t i1, bool to_pass, uint8_t* out_null) {
  const int32_t i = i1 - 1;
  const RANGE_PAIR* p = pair_in_edit(rt, e, i, CRIT_FIRST);
  if (!p) return false;
  const uint8_t* v = to_pass ? p->to : p->from;
  // A bound that is switched off is reported like one that was never set.
  if (!v || (to_pass ? p->to_off : p->from_off)) return false;
  const int32_t size = fsize(rt, i);
  // A locate edit may hold a static pair that criteria_pairs_copy put there. A bound equal to the
  // static one is therefore not reported as entered; part 2 compares the to side, part 1 the from
  // side.
  if (e.locate) {
    const RANGE_PAIR* st = locate_static_pair(rt, i);
    if (st && pair_equal(p, st, size, to_pass ? 2 : 1)) return false;
  }
  if (out) std::memcpy(out, v, static_cast<size_t>(size));
  if (out_null) *out_null = to_pass ? p->to_null : p->from_null;
  return true;
}

// A static bound may only narrow. For a lower bound, static 20 against entered 10 replaces it,
// while static 5 leaves 10 standing; for an upper bound the smaller value wins. An entered bound
// with no block takes a copy of the static one.
void pair_bound_merge(GCTX* ctx, RT_TASK& rt, int32_t i, uint8_t*& bound, uint8_t& bound_off, uint8_t* other,
                      const uint8_t* stat, uint8_t stat_off, bool lower) {
  if (!stat) return;
  const int32_t size = fsize(rt, i);
  if (bound) {
    const int cmp = value_compare(ctx, rt, i, stat, bound);
    if (!(lower ? cmp > 0 : cmp < 0)) return;
    if (bound == other) {
      bound = pair_block_new(size, stat);  // the shared block stays the other bound's
    } else {
      std::memcpy(bound, stat, static_cast<size_t>(size));
    }
  } else {
    bound = pair_block_new(size, stat);
  }
  // Reached only when the static value was taken, so the flag stays matched to the value in the
  // block.
  bound_off = stat_off;
}

void pair_intersect(GCTX* ctx, RT_TASK& rt, int32_t i, RANGE_PAIR& entered, const RANGE_PAIR* stat, uint8_t* value) {
  if (!stat) return;
  const int32_t size = fsize(rt, i);
  // Differing null flags end the narrowing before any bound is compared: the entered pair is
  // marked null on its from side and its blocks stay as they were. The callers pass the field's
  // own runtime value, so the reset below changes the task's data and not a copy.
  if (stat->from && (stat->from_null != entered.from_null || stat->to_null != entered.to_null)) {
    entered.from_null = 1;
    entered.to_null = 0;
    if (value && size > 0) {
      const char a = spec_of(rt).fields[static_cast<size_t>(i)].def->attribute;
      std::memset(value, 0, static_cast<size_t>(size));
      if (a == 'A' || a == 'M') {
        std::memset(value, ' ', static_cast<size_t>(size));
      } else if ((a == 'D' || a == 'N' || a == 'T') && size >= 5) {
        value[0] = 0xFF;  // the decimal short form of 0
      }
    }
    return;
  }
  // A static bound that is off takes no part, so the entered one stands as it is.
  if (!stat->from_off) pair_bound_merge(ctx, rt, i, entered.from, entered.from_off, entered.to, stat->from, stat->from_off, true);
  if (!stat->to_off) pair_bound_merge(ctx, rt, i, entered.to, entered.to_off, entered.from, stat->to, stat->to_off, false);
}

// ---- the working set -------------------------------------------------------

bool criteria_edit_begin(GCTX*, RT_TASK& rt, RANGE_EDIT& e, bool locate) {
  TASK_CRIT& c = *task_crit(&rt);
  e.locate = locate;
  bool new_cursor = false;
  // A first locate has no cursor record yet, so it starts from the range side's record and reports
  // new_cursor. If that is missing too, the edit starts from an empty record.
  CRSR_CRIT* from = entry_slot(c, locate).get();
  if (!from) {
    from = entry_slot(c, false).get();
    new_cursor = true;
  }
  // The edit works on a deep copy, lists included, so the record in the slot keeps its criteria
  // until criteria_apply moves the copy in.
  e.crsr = from ? std::make_unique<CRSR_CRIT>(*from) : std::make_unique<CRSR_CRIT>();
  if (locate) {
    e.crsr->cursor_word = 0;
    e.crsr->options |= CRSR_OPT_LOCATE;
    e.crsr->locate_dir = spec_of(rt).locate_dir;
  } else {
    e.crsr->options &= ~CRSR_OPT_LOCATE;
  }
  e.new_cursor = new_cursor;
  criteria_pairs_copy(rt, e, locate ? c.locate_pairs.get() : c.range_pairs.get(), new_cursor);
  return new_cursor;
}

void criteria_pairs_copy(RT_TASK& rt, RANGE_EDIT& e, const PAIR_TABLE* pairs, bool new_cursor) {
  // The edit then starts without a table; pair_get and criteria_merge make one when they need it.
  if (!pairs) {
    e.pairs.reset();
    return;
  }
  const TASK_SPEC& s = spec_of(rt);
  TASK_CRIT& c = *task_crit(&rt);
  e.pairs = std::make_unique<PAIR_TABLE>(field_sizes(rt));
  for (int32_t i = 0; i < static_cast<int32_t>(s.fields.size()) && i < pairs->count(); ++i) {
    const RANGE_PAIR& src = pairs->at(i);
    const int32_t size = fsize(rt, i);
    if (!field_is_main_column(s, i)) {
      range_pair_copy(e.pairs->at(i), src, size);
      continue;
    }
    bool received = false;
    if (src.from || src.to || src.from_null || src.to_null) {
      // Pairs of main-source columns go into the cursor's first list and not into the new table,
      // where pair_in_edit would not look for them. The upsert counts fields from 1, hence i + 1.
      RANGE_PAIR* p = pair_list_upsert(rt, e, i + 1, false, false, CRIT_FIRST, e.locate);
      if (p) {
        range_pair_copy(*p, src, size);
        received = true;
      }
    }
    // A locate with nothing entered for the column starts from the template's static pair, copied
    // into both the first and the range list, so each list has blocks of its own.
    if (!received && e.locate) {
      const RANGE_PAIR* st = list_pair(rt, c.tmpl[0].get(), CRIT_FIRST, i);
      if (st && (st->from || st->to)) {
        RANGE_PAIR* a = pair_list_upsert(rt, e, i + 1, false, false, CRIT_FIRST, true);
        if (a) range_pair_copy(*a, *st, size);
        RANGE_PAIR* b = pair_list_upsert(rt, e, i + 1, false, false, CRIT_RANGE, false);
        if (b) range_pair_copy(*b, *st, size);
        received = a != nullptr;
      }
    }
    // The copied cursor may still hold bounds that the table no longer has. A pair with both
    // blocks is cleared first and then dropped, because the drop sets the item's states by which
    // blocks are missing.
    if (!received && !new_cursor) {
      for (int list : {CRIT_FIRST, CRIT_LOCATE, CRIT_RANGE}) {
        RANGE_PAIR* p = pair_in_list(rt, e, i, list);
        if (p && p->from && p->to) {
          range_pair_clear(*p);
          pair_get(rt, e, i + 1, false, true, list);
        }
      }
    }
  }
}

void criteria_merge(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e) {
  const TASK_SPEC& s = spec_of(rt);
  TASK_CRIT& c = *task_crit(&rt);
  const int second = e.locate ? CRIT_LOCATE : CRIT_RANGE;
  for (int32_t i = 0; i < static_cast<int32_t>(s.fields.size()); ++i) {
    if (!field_is_main_column(s, i)) continue;
    const int32_t size = fsize(rt, i);
    const RANGE_PAIR* st_first = nullptr;
    const RANGE_PAIR* st_second = nullptr;
    if (e.locate) {
      st_first = locate_static_pair(rt, i);
      st_second = locate_entered_pair(rt, i);
      // For a locate this table is refilled with what was entered: each main-source column is
      // emptied here and gets its pair back below only if it differs from the static one.
      if (!e.pairs) e.pairs = std::make_unique<PAIR_TABLE>(field_sizes(rt));
      range_pair_clear(e.pairs->at(i));
    } else {
      st_first = st_second = c.static_pairs ? &c.static_pairs->at(i) : nullptr;
    }
    // The static pairs may lie in the cursor copy's own lists: narrow by copies.
    RANGE_PAIR a{}, b{};
    if (st_first) range_pair_copy(a, *st_first, size);
    if (st_second) range_pair_copy(b, *st_second, size);
    FIELD_RT* rec = task_field_rec(&rt, i + 1);
    uint8_t* value = rec ? static_cast<uint8_t*>(rec->value) : nullptr;
    if (RANGE_PAIR* p = pair_in_list(rt, e, i, CRIT_FIRST)) {
      // Saved before pair_intersect narrows the pair, so the table keeps the bounds as entered.
      if (e.locate && !pair_equal(p, st_first, size, 0)) range_pair_copy(e.pairs->at(i), *p, size);
      pair_intersect(ctx, rt, i, *p, st_first ? &a : nullptr, value);
    }
    if (RANGE_PAIR* p = pair_in_list(rt, e, i, second)) pair_intersect(ctx, rt, i, *p, st_second ? &b : nullptr, value);
    // a and b own their blocks and must be cleared by hand on each pass.
    range_pair_clear(a);
    range_pair_clear(b);
  }
  if (e.locate) e.crsr->options |= CRSR_OPT_LOCATE_LIST;
}

int32_t criteria_best_key(RT_TASK& rt, const RANGE_EDIT& e) {
  TASK_CRIT& c = *task_crit(&rt);
  // A result of 0 asks for no change of key; criteria_crsr_define then skips the switch.
  if (c.keys.empty() || !e.crsr) return 0;
  const TASK_SPEC& s = spec_of(rt);
  const size_t nk = c.keys.size();
  // Per key: excluded, and the segment positions that cover a ranged field.
  std::vector<uint8_t> excluded(nk, 0);
  std::vector<std::vector<uint8_t>> covers(nk);
  bool marked = false;
  const CRIT_LIST& l = e.crsr->lists[CRIT_FIRST];
  for (int32_t k = 0; k < l.count(); ++k) {
    const RANGE_PAIR& p = l.pairs[static_cast<size_t>(k)];
    // One bound in force is enough for the column to count as ranged.
    const bool ranged = (p.from && !p.from_off) || (p.to && !p.to_off);
    const int32_t pos = l.items[static_cast<size_t>(k)].pos;
    if (!ranged || pos < 0 || pos >= static_cast<int32_t>(e.crsr->field_index.size())) continue;
    const int32_t src = e.crsr->field_index[static_cast<size_t>(pos)];
    for (size_t key = 0; key < nk; ++key) {
      // A hidden key gets no marks, so it drops out at the first segment position that another key
      // covers.
      if (c.keys[key].flags & KEY_HIDDEN) continue;  // the flag of the key tested
      const KEY_SEGS& segs = c.keys[key].segments;
      for (size_t sg = 0; sg < segs.size(); ++sg)
        if (segs[sg] == src) {
          if (covers[key].size() <= sg) covers[key].resize(sg + 1, 0);
          covers[key][sg] = 1;
          marked = true;
        }
    }
  }
  (void)s;
  if (marked) {
    size_t longest = 0;
    for (const auto& cv : covers) longest = std::max(longest, cv.size());
    // Keys are eliminated position by position. With columns 5 and 7 ranged and keys of segments
    // {5, 7}, {7} and {5, 3}, all three cover the first position, but only the first key covers
    // the second, so the other two are excluded.
    for (size_t sg = 0; sg < longest; ++sg) {
      auto covered = [&](size_t key) { return sg < covers[key].size() && covers[key][sg]; };
      bool some = false;
      for (size_t key = 0; key < nk; ++key) some = some || (!excluded[key] && covered(key));
      // A position that no remaining key covers excludes none, so at least one key is always left.
      if (!some) continue;
      for (size_t key = 0; key < nk; ++key)
        if (!excluded[key] && !covered(key)) excluded[key] = 1;
    }
  }
  // The current key wins over other survivors, which avoids a needless switch; otherwise the
  // lowest key number is taken.
  if (c.key >= 1 && c.key <= static_cast<int32_t>(nk) && !excluded[static_cast<size_t>(c.key - 1)]) return c.key;
  for (size_t key = 0; key < nk; ++key)
    if (!excluded[key]) return static_cast<int32_t>(key + 1);
  return 0;
}

int32_t criteria_crsr_define(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e, int32_t key) {
  TASK_CRIT& c = *task_crit(&rt);
  if (key && key != c.key) {
    const bool switchable = key >= 1 && key <= static_cast<int32_t>(c.keys.size()) &&
                            (c.keys[static_cast<size_t>(key - 1)].flags & KEY_SWITCH) != 0;
    // The record counts keys from 0. A key added after the open changes the index only if it has
    // KEY_SWITCH; otherwise the record keeps the index it was copied with.
    if (key <= c.keys_at_open || switchable) e.crsr->key_index = static_cast<uint8_t>(key - 1);
    // This may already have changed c.key when the open below fails, so criteria_apply compares
    // the key with the old one and switches back.
    if (const int32_t r = key_switch(ctx, rt, key, false)) return r;
  }
  return crit_crsr_open(ctx, &rt, e.crsr.get(), c.view_has_rows);
}

// The runtime record's locate values are the locate table's pairs (one
// per task field), null without a table.
void locate_limits_set(RT_TASK& rt, TASK_CRIT& c) {
  // The runtime record borrows a raw pointer into the table, so code that replaces or resets
  // locate_pairs must call this again.
  rt.locate_limits = c.locate_pairs && c.locate_pairs->count() > 0 ? &c.locate_pairs->at(0) : nullptr;
}

void criteria_store(RT_TASK& rt, RANGE_EDIT& e) {
  TASK_CRIT& c = *task_crit(&rt);
  PAIR_TABLE_PTR& slot = e.locate ? c.locate_pairs : c.range_pairs;
  // The edit's table replaces the old one whole, so an edit without a table leaves the slot empty.
  slot = std::move(e.pairs);
  if (e.locate) locate_limits_set(rt, c);
  // Only a stored range table marks the links for refetching; a locate or an empty range leaves
  // the marks as they are.
  if (slot && !e.locate) std::fill(c.link_refetch.begin(), c.link_refetch.end(), 1);
  c.view_changed = 1;
}

void criteria_edit_end(RANGE_EDIT& e) {
  e.crsr.reset();
  e.pairs.reset();
}

int32_t criteria_apply(GCTX* ctx, RT_TASK& rt, RANGE_EDIT& e, bool best_key) {
  TASK_CRIT& c = *task_crit(&rt);
  const TASK_SPEC& s = spec_of(rt);
  // Fields outside the main-source columns have no item in the cursor's lists, so their static
  // bounds are applied here in the table. criteria_merge handles the columns.
  if (!e.locate && c.range_pairs && e.pairs)
    for (int32_t i = 0; i < e.pairs->count(); ++i)
      if (!field_is_main_column(s, i) && c.static_pairs && i < c.static_pairs->count()) {
        FIELD_RT* rec = task_field_rec(&rt, i + 1);
        pair_intersect(ctx, rt, i, e.pairs->at(i), &c.static_pairs->at(i),
                       rec ? static_cast<uint8_t*>(rec->value) : nullptr);
      }
  criteria_merge(ctx, rt, e);
  // Once key_choose has set key_chosen, no better key is searched for, and 0 leaves the current
  // one in place.
  const int32_t key = best_key && !c.key_chosen ? criteria_best_key(rt, e) : 0;
  const int32_t old_key = c.key;
  const int32_t r = criteria_crsr_define(ctx, rt, e, key);
  if (r != 0) {
    // The task goes on with its cursor, its key and its pairs.
    if (c.key != old_key) key_switch(ctx, rt, old_key, true);
    criteria_edit_end(e);
    return r;
  }
  std::unique_ptr<CRSR_CRIT>& slot = entry_slot(c, e.locate);
  // With a view, the open in criteria_crsr_define has already made e.crsr the served record. The
  // old record then fails the served test in crit_crsr_release, and the new cursors stay open.
  if (slot) crit_crsr_release(ctx, &rt, slot.get());
  slot = std::move(e.crsr);
  criteria_store(rt, e);
  criteria_edit_end(e);
  return 0;
}

// ---- limits ------------------------------------------------------------------

// The highest character of the database of task field i's column (the
// main source's or a link's); 255 for a virtual field.
uint8_t high_fill(RT_TASK& rt, int32_t i) {
  const TASK_SPEC& s = spec_of(rt);
  if (i < 0 || i >= static_cast<int32_t>(s.fields.size())) return 255;
  const TASK_SPEC_FIELD& f = s.fields[static_cast<size_t>(i)];
  const TASK_INST* inst = task_inst_of(&rt);
  // Link 0 is the main source, so files[0] belongs to it and files[n] to link n.
  if (f.kind != 'R' || f.link < 0 || static_cast<size_t>(f.link) >= inst->files.size()) return 255;
  const auto* file = static_cast<const FM_OPEN_FILE*>(inst->files[static_cast<size_t>(f.link)].handle);
  return file && file->def ? dsrc_alpha_bound_fill(file->def, 0) : 255;
}

void pair_eval(GCTX* ctx, RT_TASK& rt, RANGE_PAIR& p, int32_t from_expr, int32_t to_expr, int32_t i) {
  const FLD_DEF* def = spec_of(rt).fields[static_cast<size_t>(i)].def;
  const int32_t size = fsize(rt, i);
  auto eval = [&](int32_t expr, uint8_t*& block, uint8_t& null, uint8_t& off) {
    if (!block) block = pair_block_new(size);
    null = 0;
    off = 0;
    if (!crit_eval_into(ctx, expr, def, block, size, &null, &off)) {
      pair_block_free(block);  // a failed evaluation sets no bound
      block = nullptr;
      null = off = 0;
    }
  };
  if (from_expr) {
    // A shared block is detached from to before from is evaluated, since writing into it would
    // change both bounds.
    if (p.to == p.from) p.to = nullptr;
    eval(from_expr, p.from, p.from_null, p.from_off);
  }
  if (to_expr) {
    if (to_expr == from_expr) {
      if (p.to && p.to != p.from) pair_block_free(p.to);
      // The expression is evaluated once, but to gets a block of its own: the wildcard fill below
      // uses a different character for each bound and would clash in a shared block.
      p.to = p.from ? pair_block_new(size, p.from) : nullptr;
      p.to_null = p.from_null;
      p.to_off = p.from_off;
    } else {
      // The shared block is left to from, and eval allocates a new one for to.
      if (p.to == p.from) p.to = nullptr;
      eval(to_expr, p.to, p.to_null, p.to_off);
    }
  }
  // The fill changes the blocks in place, so it has to wait until both bounds are evaluated and
  // copied.
  if (base_attr(def) == 'A') {
    if (p.from) wildcard_fill(p.from, size, 0);
    if (p.to && p.to != p.from)
      wildcard_fill(p.to, size, high_fill(rt, i));
  }
}

std::string text_expr_copy(GCTX* ctx, int32_t expr) {
  std::string t;
  if (!expr || !crit_expr_text(ctx, expr, &t)) return {};
  return t + t;
}

// Evaluates the task's own range and locate expressions into the pair tables and the cursor lists.
// allocate discards all three tables first; recompute alone renews only the range table. The
// result tells whether a field put a pair into the range table.
bool limits_compute(GCTX* ctx, RT_TASK& rt, bool allocate, bool recompute) {
  TASK_CRIT& c = *task_crit(&rt);
  const TASK_SPEC& s = spec_of(rt);
  const int32_t n = static_cast<int32_t>(s.fields.size());
  // Allocating, each table is made anew when a field first gives it a
  // pair; a table no field gives one is none.
  auto table = [&](std::unique_ptr<PAIR_TABLE>& t) -> PAIR_TABLE& {
    if (!t) t = std::make_unique<PAIR_TABLE>(field_sizes(rt));
    return *t;
  };
  if (allocate) {
    c.link_pairs.reset();
    c.locate_pairs.reset();
    c.range_pairs.reset();
  } else if (recompute) {
    c.range_pairs = std::make_unique<PAIR_TABLE>(field_sizes(rt));
  }
  c.link_range_present.assign(s.links.size(), 0);
  if (allocate) c.link_locate_present.assign(s.links.size(), 0);
  // The refetch marks of known links survive, unlike the range marks, which start from 0 on each
  // call; added links begin at 0.
  c.link_refetch.resize(s.links.size(), 0);
  // With rows in the view the limits go into the templates, otherwise into main and locate;
  // entry_slot chooses the other way round.
  CRSR_CRIT* R = c.view_has_rows ? c.tmpl[0].get() : c.main.get();
  CRSR_CRIT* L = c.view_has_rows ? c.tmpl[1].get() : c.locate.get();
  const bool online = s.kind == 'O' || s.kind == 'R';
  bool main_got = false, link_got = false, locate_got = false;
  c.virtual_range = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TASK_SPEC_FIELD& f = s.fields[static_cast<size_t>(i)];
    if (f.kind != 'R' && f.virt_range) c.virtual_range = 1;
    const bool has_range = f.range_from || f.range_to;
    const bool has_locate = f.locate_from || f.locate_to;
    if (!has_range && !has_locate) continue;
    const int32_t size = fsize(rt, i);
    // A field with only a locate also passes when L exists; pair_eval then gets two zero
    // expressions and evaluates nothing.
    if (recompute && (has_range || (has_locate && L))) {
      if (f.kind != 'R' && f.link == 0) {
        pair_eval(ctx, rt, table(c.range_pairs).at(i), f.range_from, f.range_to, i);
        main_got = true;
      } else if (f.kind != 'R' && (allocate || c.link_pairs)) {
        pair_eval(ctx, rt, table(c.link_pairs).at(i), f.range_from, f.range_to, i);
        // Links count from 1 and the marks from 0, so link 3 sets entry 2.
        if (f.link >= 1 && f.link <= static_cast<int32_t>(c.link_range_present.size()))
          c.link_range_present[static_cast<size_t>(f.link - 1)] = 1;
        link_got = true;
      } else if (f.link == 0 && online && L && has_range) {
        // The column's range, in the locate cursor's lists and the main pair table.
        if (RANGE_PAIR* p = crsr_upsert(rt, L, i + 1, false, false, CRIT_FIRST, true)) {
          pair_eval(ctx, rt, *p, f.range_from, f.range_to, i);
          if (f.range_from) {
            RANGE_PAIR copy{};
            range_pair_copy(copy, *p, size);
            if (RANGE_PAIR* q = crsr_upsert(rt, L, i + 1, false, false, CRIT_LOCATE, true)) range_pair_copy(*q, copy, size);
            range_pair_clear(copy);
          }
        }
        // Evaluated into the table separately, so the pair is there even when L does not carry the
        // column and the upsert gave null.
        pair_eval(ctx, rt, table(c.range_pairs).at(i), f.range_from, f.range_to, i);
        main_got = true;
      }
    }
    if (has_locate) {
      if (f.kind == 'R' && f.link == 0) {
        if (!R) continue;
        RANGE_PAIR loc{};
        // The locate is evaluated once and copied to each list that takes it, so no two lists
        // share a block; the temporary is freed at the end.
        pair_eval(ctx, rt, loc, f.locate_from, f.locate_to, i);
        if (RANGE_PAIR* p = crsr_upsert(rt, R, i + 1, false, false, CRIT_FIRST, true)) range_pair_copy(*p, loc, size);
        if (RANGE_PAIR* p = crsr_upsert(rt, R, i + 1, false, false, CRIT_RANGE, false)) range_pair_copy(*p, loc, size);
        if (L) {
          if (RANGE_PAIR* p = crsr_upsert(rt, L, i + 1, false, false, CRIT_RANGE, false)) range_pair_copy(*p, loc, size);
          // An online task narrows the column's range in L's first list by the locate values.
          if (online)
            if (RANGE_PAIR* p = crsr_pair(rt, L, CRIT_FIRST, i)) {
              // A locate bound replaces the range bound when that side has no range expression or
              // is off. Otherwise it must be narrower: range from 10 and locate from 20 gives 20,
              // locate from 5 leaves 10. If either is null, or the locate is off, the range bound
              // stays.
              auto take = [&](uint8_t*& bound, uint8_t& bnull, uint8_t& boff, uint8_t* other, bool has_expr,
                              const uint8_t* lv, uint8_t lnull, uint8_t loff, bool lower) {
                if (!lv) return;
                bool replace = !has_expr || boff;
                if (!replace && bound && !bnull && !lnull && !loff) {
                  const int cmp = value_compare(ctx, rt, i, lv, bound);
                  replace = lower ? cmp > 0 : cmp < 0;
                }
                if (!replace) return;
                // A block that the other bound still uses is not freed here.
                if (bound && bound != other) pair_block_free(bound);
                bound = pair_block_new(size, lv);
                bnull = lnull;
                boff = loff;
              };
              take(p->from, p->from_null, p->from_off, p->to, f.range_from != 0, loc.from, loc.from_null,
                   loc.from_off, true);
              take(p->to, p->to_null, p->to_off, p->from, f.range_to != 0, loc.to, loc.to_null, loc.to_off, false);
            }
        }
        range_pair_clear(loc);
      } else if (allocate || c.locate_pairs) {
        pair_eval(ctx, rt, table(c.locate_pairs).at(i), f.locate_from, f.locate_to, i);
        locate_got = true;
        if (f.kind == 'R' && f.link >= 1 && f.link <= static_cast<int32_t>(c.link_locate_present.size()))
          c.link_locate_present[static_cast<size_t>(f.link - 1)] = 1;
      }
    }
  }
  if (allocate) {
    if (!link_got) c.link_pairs.reset();
    if (!locate_got) {
      c.locate_pairs.reset();
      std::fill(c.link_locate_present.begin(), c.link_locate_present.end(), 0);
    }
    if (!main_got) c.range_pairs.reset();
  }
  locate_limits_set(rt, c);
  return main_got;
}

namespace {

// An instance with no later state yet whose limits would leave its criteria
// as a fresh record's: no keys, no links, no field with a range, a locate or
// a virtual range, no range or locate condition.
bool limits_leave_criteria_fresh(const RT_TASK& rt) {
  const TASK_INST* inst = task_inst_of(&rt);
  // ext is read directly because task_crit would create it. An instance that already has one may
  // hold earlier limits and needs the full computation.
  if (!inst || inst->ext || !inst->spec) return false;
  const TASK_SPEC& s = *inst->spec;
  if (!s.keys.empty() || !s.links.empty() || s.locate_cond_expr || s.range_cond_expr) return false;
  // A virtual range counts too, since limits_compute would set virtual_range for it.
  return std::none_of(s.fields.begin(), s.fields.end(), [](const TASK_SPEC_FIELD& f) {
    return f.range_from || f.range_to || f.locate_from || f.locate_to || (f.kind != 'R' && f.virt_range);
  });
}

}  // namespace

void limits_init(GCTX* ctx, RT_TASK& rt) {
  // Such criteria are made, fresh, by their first use.
  if (limits_leave_criteria_fresh(rt)) {
    rt.locate_limits = nullptr;
    return;
  }
  TASK_CRIT& c = *task_crit(&rt);
  const TASK_SPEC& s = spec_of(rt);
  // The keys are taken from the spec only while the list is empty, so a repeated call keeps keys
  // built at run time and the hidden marks.
  if (c.keys.empty() && !s.keys.empty()) {
    c.keys.reserve(s.keys.size());
    for (const TASK_SPEC::KEY& k : s.keys) c.keys.push_back(TASK_KEY{k.flags, k.segments});
    // Keys added later get numbers above this count, which is how criteria_crsr_define tells them
    // apart.
    c.keys_at_open = static_cast<int32_t>(c.keys.size());
    c.first_buildable = s.first_buildable_key;
  }
  limits_compute(ctx, rt, true, true);
  c.locate_cond = text_expr_copy(ctx, s.locate_cond_expr);
  c.range_cond = text_expr_copy(ctx, s.range_cond_expr);
}

// ---- keys ----------------------------------------------------------------------

int32_t temp_keys_before(const TASK_CRIT& c, int32_t key) {
  // The key itself is counted too, so for a built key the result is its position from 1 among the
  // built ones. With first_buildable 3 and keys 3 and 5 built, key 5 gives 2.
  int32_t n = 0;
  for (int32_t k = std::max(c.first_buildable, 1); k <= key && k <= static_cast<int32_t>(c.keys.size()); ++k)
    if (c.keys[static_cast<size_t>(k - 1)].flags & KEY_BUILT) ++n;
  return n;
}

int32_t crsr_reopen_on_key(GCTX* ctx, RT_TASK& rt, CRSR_CRIT* c, int32_t key, bool positioned) {
  if (!c) return 0;
  // Released before the index changes, so the view is closed under the key it was opened with.
  crit_crsr_release(ctx, &rt, c);
  // Key 0 wraps to 255, which crit_view_open reads as no key.
  c->key_index = static_cast<uint8_t>(key - 1);
  return crit_crsr_open(ctx, &rt, c, positioned);
}

int32_t key_switch(GCTX* ctx, RT_TASK& rt, int32_t key, bool both) {
  TASK_CRIT& c = *task_crit(&rt);
  // Key 0 and numbers outside the list count as defined too, so only a key built at run time takes
  // the other branch, which reopens no cursor.
  const bool defined = key < 1 || key > static_cast<int32_t>(c.keys.size()) ||
                       !(c.keys[static_cast<size_t>(key - 1)].flags & KEY_BUILT);
  if (defined) {
    CRSR_CRIT* mc = c.view_has_rows ? c.main.get() : c.tmpl[0].get();
    CRSR_CRIT* lc = c.view_has_rows ? c.locate.get() : c.tmpl[1].get();
    if (mc && key != mc->key_index + 1) {
      const uint8_t old = mc->key_index;
      int32_t r = crsr_reopen_on_key(ctx, rt, mc, key, c.view_has_rows);
      // both carries the locate cursor along; a missing one counts as success.
      if (r == 0 && both) r = crsr_reopen_on_key(ctx, rt, lc, key, c.view_has_rows);
      // Set before the result is tested, so a failed switch also reports a changed view: its
      // cursors were reopened either way.
      c.view_changed = 1;
      if (r != 0) {
        // The current key stays; the cursor goes back to it.
        crsr_reopen_on_key(ctx, rt, mc, old + 1, c.view_has_rows);
        if (both && lc) crsr_reopen_on_key(ctx, rt, lc, old + 1, c.view_has_rows);
        return r;
      }
    }
    c.built_in_use = 0;
    // A defined key takes up the view's position again, while a built key starts with a null one.
    c.position = c.view_position;
    c.position_null = false;
  } else {
    c.position.clear();
    c.position_null = true;
    c.built_in_use = 1;
    const int32_t n = temp_keys_before(c, key);
    // The count from 1 becomes an index from 0, held within the list: with two built entries, n 2
    // gives 1 and n 3 also gives 1. An empty list gives -1.
    c.built_current = c.built.empty() ? -1 : std::min<int32_t>(std::max(n - 1, 0), static_cast<int32_t>(c.built.size()) - 1);
  }
  // Reached only when the reopening succeeded or was not needed, so a failed switch leaves the old
  // key number.
  c.key = key;
  return 0;
}

int32_t key_choose(GCTX* ctx, RT_TASK& rt) {
  TASK_CRIT& c = *task_crit(&rt);
  const TASK_SCREENS_SERVICES& w = task_screens_services();
  task_inst_trace(ctx, "event 0x190001");
  std::vector<uint8_t> hidden;
  for (const TASK_KEY& k : c.keys) hidden.push_back((k.flags & KEY_HIDDEN) ? 1 : 0);
  int32_t exit_event = 14;
  // A negative answer asks for a removal: -3 removes key 3 and the list is shown again. Without
  // the service the current key is the answer.
  int32_t chosen = w.key_list ? w.key_list(ctx, &rt, c.key, true, hidden, &exit_event) : c.key;
  bool removed = false;
  while (chosen < 0) {
    const int32_t k = -chosen;
    if (k <= static_cast<int32_t>(c.keys.size())) {
      if (c.keys[static_cast<size_t>(k - 1)].flags & KEY_BUILT) {
        // The position is counted while the key is still listed, and crit_key_drop walks the same
        // list to find it, so both must come before the erase.
        const int32_t pos = temp_keys_before(c, k);
        crit_key_drop(ctx, &rt, pos, 1);
        if (pos >= 1 && pos <= static_cast<int32_t>(c.built.size())) c.built.erase(c.built.begin() + (pos - 1));
        c.keys.erase(c.keys.begin() + (k - 1));
        // Later keys move down by one: after key 3 goes, current key 5 becomes 4. Removing the
        // current key itself leaves 0.
        if (c.key == k) c.key = 0;
        else if (c.key > k) --c.key;
      } else {
        // A defined key is only hidden, so the numbers of the other keys do not change.
        c.keys[static_cast<size_t>(k - 1)].flags |= KEY_HIDDEN;
      }
    }
    removed = true;
    // hidden runs parallel to the key list, which may have become shorter, so it is rebuilt before
    // the next call.
    hidden.clear();
    for (const TASK_KEY& kk : c.keys) hidden.push_back((kk.flags & KEY_HIDDEN) ? 1 : 0);
    chosen = w.key_list ? w.key_list(ctx, &rt, c.key, false, hidden, &exit_event) : c.key;
  }
  // Exit 14, the preset value, and 33 do not count as a choice; others set key_chosen, which stops
  // criteria_apply from picking a key itself.
  if (exit_event != 14 && exit_event != 33) c.key_chosen = true;
  // After a removal the switch runs even for an unchanged number, because the built key's index
  // may have moved.
  if (chosen != c.key || removed) return key_switch(ctx, rt, chosen, true);
  return 0;
}
