// The tree form of an online task: loading and refreshing the levels of
// the tree from the view, the node actions of the record loop and the key
// filter that turns navigation actions into tree moves; and what the
// built-ins read of the tree.
#include "rt/loop/tree_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/def/stor_conv.h"
#include "rt/event/event_ctx.h"
#include "rt/view/task_view.h"

namespace {

// The entries of both service tables may be absent, so callers test an entry before using it.
// Without the tree control's entries the small helpers below answer 0 or null, or do nothing, and
// the code above them reads that as an empty tree.
const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

TREE_NODE* node_of(ONLINE_TASK& t, TREE_ITEM item) { return item && W().tree_node ? W().tree_node(t, item) : nullptr; }
// The letter picks the neighbour: 'C' first child, 'N' next sibling, 'P' parent, and 'R' the first
// top item, which is asked for with item 0. A result of 0 ends a walk.
TREE_ITEM link_of(ONLINE_TASK& t, TREE_ITEM item, char which) {
  return W().tree_link ? W().tree_link(t, item, which) : 0;
}
// Parent 0 stands for the tree itself, so a level can be walked the same way at the top and below
// a node.
TREE_ITEM first_child(ONLINE_TASK& t, TREE_ITEM parent) { return parent ? link_of(t, parent, 'C') : link_of(t, 0, 'R'); }
void freeze(ONLINE_TASK& t, bool on) {
  if (W().tree_freeze) W().tree_freeze(t, on);
}
void select(ONLINE_TASK& t, TREE_ITEM item, int32_t cause) {
  if (W().tree_select) W().tree_select(t, item, cause);
}
int32_t subtree(ONLINE_TASK& t, TREE_ITEM item) { return W().tree_subtree_size ? W().tree_subtree_size(t, item) : 0; }
// Removes an item with its subtree from the count and the control: the
// item to go on with.
TREE_ITEM remove_item(ONLINE_TASK& t, TREE_ITEM item) {
  // The subtree is counted before the delete, while the item can still be asked about; the 1 is
  // the item itself. An item with 3 nodes below it takes 4 off the count.
  t.tree->nodes -= subtree(t, item) + 1;
  if (t.tree->nodes < 0) t.tree->nodes = 0;
  // An item number must not stay current once its item is gone, as the built-ins would read the
  // tree from it.
  if (t.tree->current == item) t.tree->current = 0;
  return W().tree_delete ? W().tree_delete(t, item) : 0;
}

// The bounds test also catches the -1 that a tree property holds when no field was given.
const FLD_DEF* fdef(const ONLINE_TASK& t, int32_t f) {
  return t.view && f >= 0 && f < t.view->field_count() ? t.view->field_def(f) : nullptr;
}
int32_t value_size(const ONLINE_TASK& t, int32_t f) {
  const FLD_DEF* fd = fdef(t, f);
  return fd ? fld_def_value_size(fd) : 0;
}

// A value with its null flag, of a field's size.
struct VALUE {
  std::vector<uint8_t> bytes;
  int null = 0;
  // Two nulls are equal and a null differs from a value, so memcmp is not reached with a null v.
  // Otherwise v must hold at least as many bytes as this value.
  bool equals(const uint8_t* v, int is_null) const {
    if (null || is_null) return null && is_null;
    return std::memcmp(bytes.data(), v, bytes.size()) == 0;
  }
};

// The field's value in the view's current record.
VALUE field_now(ONLINE_TASK& t, int32_t f) {
  VALUE v;
  // The bytes get the field's size, zeroed, before the null test, so a null value still carries
  // its size for id_set.
  v.bytes.assign(static_cast<std::size_t>(value_size(t, f)), 0);
  uint8_t* st = nullptr;
  const uint8_t* p = t.view->field_value(f, &st);
  // A missing value pointer and a nonzero status byte both count as null.
  if (!p || (st && *st)) {
    v.null = 1;
    return v;
  }
  std::memcpy(v.bytes.data(), p, v.bytes.size());
  return v;
}

// Gives a new block that the caller owns and frees with mem_release; a null or zero-length value
// gives a null pointer, not an empty block.
uint8_t* block_of(const VALUE& v) {
  if (v.null || v.bytes.empty()) return nullptr;
  uint8_t* b = static_cast<uint8_t*>(mem_zalloc(static_cast<int32_t>(v.bytes.size())));
  std::memcpy(b, v.bytes.data(), v.bytes.size());
  return b;
}

// Replaces the node's id and frees the old block, so a pointer got earlier from node_value is no
// longer valid after this call.
void id_set(TREE_NODE* n, const VALUE& v) {
  mem_release(n->id_value);
  n->id_value = block_of(v);
  n->id_null = v.null;
  n->value_size = static_cast<int32_t>(v.bytes.size());
}

// The range of a field: both ends the value, or off. A null value does not
// bound the cursor; the scan then tests each record itself.
void field_range_set(ONLINE_TASK& t, int32_t f, const VALUE* v) {
  // Both ends point to one block, which makes the range a single value. At least 1 byte is
  // allocated, even for a field of size 0.
  RANGE_VAL r{};
  const int32_t size = value_size(t, f);
  r.from = static_cast<uint8_t*>(mem_zalloc(size > 0 ? size : 1));
  r.to = r.from;
  if (v) {
    // The copy reads the full size of field f, so v must be that long; tree_children_load resizes
    // its value to the range field for this reason.
    if (v->null) r.from_null = r.to_null = 1;
    else std::memcpy(r.from, v->bytes.data(), static_cast<std::size_t>(size));
  } else {
    r.from_off = r.to_off = 1;
  }
  t.view->view_entered_range_set(f, &r);
  range_val_release(&r);
}

// No expression, no view or no evaluator all count as false, so an unset tree property is off.
int logical(ONLINE_TASK& t, int32_t expr) { return expr && t.view && t.view->eval ? (t.view->eval->logical(expr) ? 1 : 0) : 0; }

// Shows the view's record at the position: with lock letter 'I' it is
// locked as it is read again. 1 when shown.
int record_show(ONLINE_TASK& t, int lock) {
  if (!t.view) return 0;
  // The lock mode must be set before the record is read again, as that read takes the lock. When
  // the read fails the mode is put back to 0.
  const bool locking = lock && t.lock_letter == 'I';
  if (locking) {
    t.write_kind = 'B';
    t.view->view_lock_mode_set(1);
  }
  const int ok = t.view->record_refetch(1);
  if (locking && !ok) t.view->view_lock_mode_set(0);
  if (ok && SC().row_paint) SC().row_paint(t, 1);
  return ok;
}

// The item whose node holds key, searched in the tree's order from item
// (0: the whole tree).
TREE_ITEM find_key(ONLINE_TASK& t, TREE_ITEM from, const VAL_BUF& key) {
  // Siblings are walked in the loop and children by recursion, so the depth of the recursion is
  // the depth of the tree. The nested call passes a nonzero item and so stays within that child
  // level and what is below it.
  for (TREE_ITEM i = from ? from : link_of(t, 0, 'R'); i; i = link_of(t, i, 'N')) {
    const TREE_NODE* n = node_of(t, i);
    if (n && VAL_BUF::equal(&n->position, &key)) return i;
    if (const TREE_ITEM c = link_of(t, i, 'C')) {
      if (const TREE_ITEM hit = find_key(t, c, key)) return hit;
    }
  }
  return 0;
}

int32_t count_items(ONLINE_TASK& t, TREE_ITEM first) {
  int32_t n = 0;
  // Counts first, the siblings after it and all that is below them: an item with two children and
  // one sibling gives 1 + 2 + 1 = 4.
  for (TREE_ITEM i = first; i; i = link_of(t, i, 'N')) n += 1 + count_items(t, link_of(t, i, 'C'));
  return n;
}

// The source of a field is read in the view (its link is active).
bool source_read(const ONLINE_TASK& t, int32_t f) {
  const VIEW_FIELD& vf = t.view->field(f);
  // A field that is not of kind 'R', or that has source 0, depends on no link. Otherwise the
  // source number is 1-based and the link list 0-based: source 3 looks at link_active[2], and a
  // number past the list counts as not read.
  if (vf.kind != 'R' || vf.source == 0) return true;
  const std::size_t l = static_cast<std::size_t>(vf.source - 1);
  return l < t.view->link_active.size() && t.view->link_active[l] != 0;
}

}  // namespace

TREE_NODE* tree_node_new() { return new TREE_NODE(); }

// The id, the parent value and the key are separate blocks and must go before the node that points
// to them.
void tree_node_free(TREE_NODE* n) {
  if (!n) return;
  mem_release(n->id_value);
  mem_release(n->parent_value);
  VAL_BUF::free(&n->position);
  delete n;
}

// The key's raw bytes become a map key. Lengths are given explicitly, so zero bytes inside a key
// do not cut it short, and the tag keeps keys with equal bytes but different tags apart.
std::string TREE_KEY_LIST::text_of(const VAL_BUF& key) {
  std::string s(reinterpret_cast<const char*>(&key.tag), sizeof key.tag);
  s.append(reinterpret_cast<const char*>(key.data()), key.size);
  return s;
}

void TREE_KEY_LIST::add(const VAL_BUF& key) {
  // The place is the number of keys already held, and a key met twice keeps its first place: A, B,
  // A, C gives A 0, B 1, C 2.
  if (!key.is_null) place.emplace(text_of(key), static_cast<int64_t>(place.size()));
}

int64_t TREE_KEY_LIST::place_of(const VAL_BUF& key) const {
  if (key.is_null) return 0;
  const auto it = place.find(text_of(key));
  return it == place.end() ? 0 : it->second;
}

int tree_node_compare(const TREE_NODE* a, const TREE_NODE* b, const void* arg) {
  // The list is a local of the tree_children_load call that sorts, so the control must be done
  // with it when tree_sort returns.
  const TREE_KEY_LIST& keys = *static_cast<const TREE_KEY_LIST*>(arg);
  return keys.place_of(a->position) < keys.place_of(b->position) ? -1 : 1;
}

bool tree_setup(ONLINE_TASK& t) {
  if (!t.tree || !t.view) return false;
  const TREE_DEF& d = t.tree->def;
  if (!fdef(t, d.node_field) || !fdef(t, d.parent_field)) return false;
  t.tree->source_ref = t.view->def->main_ref;
  // Each level is read over a range of one of the two fields: the main
  // cursor gets a segment for each, off until a level sets it.
  field_range_set(t, d.node_field, nullptr);
  field_range_set(t, d.parent_field, nullptr);
  return t.view->view_reopen(1) != 0;
}

// Builds the node from the view's current record, so the view must stand on that record when this
// is called. The item added is left as the tree's current node; the caller clears that when its
// work is done.
TREE_ITEM tree_node_add(ONLINE_TASK& t, TREE_ITEM parent, TREE_ITEM after, int no_eval) {
  TREE_NODE* n = tree_node_new();
  VAL_BUF::setup(&n->position, t.view->position.size);
  loop_key_copy(n->position, t.view->position);
  id_set(n, field_now(t, t.tree->def.node_field));
  n->source_ref = t.tree->source_ref;
  n->state = 'N';
  // Without evaluation both flags stay 0, so the node neither opens by itself nor has its children
  // read ahead.
  if (!no_eval) {
    n->auto_expand = logical(t, t.tree->def.auto_expand_expr);
    n->preload = logical(t, t.tree->def.preload_expr);
  }
  // With no control to take the node, it is freed here. After a successful insert it belongs to
  // the control and must not be freed by this code.
  if (!W().tree_insert) {
    tree_node_free(n);
    return 0;
  }
  const TREE_ITEM item = W().tree_insert(t, parent, after, n);
  if (!item) return 0;
  t.tree->current = item;
  ++t.tree->nodes;
  return item;
}

// Reads one level: finds the value that bounds it, scans the view over that value, adds or matches
// nodes, then goes down into the children that need reading. One view cursor serves all levels, so
// the scan of a level is finished before the next begins.
int tree_children_load(ONLINE_TASK& t, TREE_ITEM parent, int expand, int refresh) {
  if (!t.tree || !t.view) return 0;
  TREE_VIEW& tv = *t.tree;
  const TREE_DEF& d = tv.def;
  TREE_NODE* pnode = parent ? node_of(t, parent) : nullptr;
  if (parent && !pnode) return 0;
  // The value the level is read under, and the field it bounds.
  VALUE pv;
  int show_root = 0;
  pv.bytes.assign(static_cast<std::size_t>(value_size(t, d.parent_field)), 0);
  if (!parent) {
    // Without a root expression the top level is read under the parent field's default value. If
    // the field has no source definition, the value stays all zero bytes and not null.
    if (!d.root_expr) {
      const VIEW_FIELD& vf = t.view->field(d.parent_field);
      const DSRC_DEF* src = t.view->source_def(vf.kind == 'V' ? -1 : vf.source);
      int32_t is_null = 0;
      if (src)
        fld_default_value(stor_conv_thread(), src, vf.column - 1, pv.bytes.data(), static_cast<int32_t>(pv.bytes.size()),
                          &is_null);
      pv.null = is_null ? 1 : 0;
    } else {
      // A root expression that cannot be evaluated gives a null root value, so the top level is
      // then the records with a null parent id.
      int is_null = 0;
      if (!t.view->eval ||
          !t.view->eval->value(d.root_expr, fdef(t, d.parent_field), pv.bytes.data(), static_cast<int32_t>(pv.bytes.size()),
                               &is_null))
        is_null = 1;
      pv.null = is_null;
    }
    show_root = logical(t, d.show_root_expr);
  } else {
    // This return comes before any expanding, so expand has no effect on a level that is already
    // loaded; callers that need the node open expand it themselves.
    if (pnode->children_loaded && !refresh) return 1;
    pv.null = pnode->id_null;
    // The id field and the parent field may differ in size: the shorter length is copied and the
    // rest stays zero.
    if (!pv.null && pnode->id_value)
      std::memcpy(pv.bytes.data(), pnode->id_value,
                  std::min(pv.bytes.size(), static_cast<std::size_t>(pnode->value_size)));
  }
  // With a root value of 5, show_root reads the record whose id is 5 as the top node; without it
  // the top nodes are the records whose parent id is 5.
  const int32_t range_field = show_root ? d.node_field : d.parent_field;
  // The value was built in the parent field's size. It must now match the field that is scanned,
  // since the range and the compare both read that many bytes.
  pv.bytes.resize(static_cast<std::size_t>(value_size(t, range_field)), 0);
  // On a refresh: the level's nodes by key, all marked until found again.
  TREE_KEY_LIST keys;
  std::map<std::string, TREE_ITEM> old_nodes;
  if (refresh)
    for (TREE_ITEM c = first_child(t, parent); c; c = link_of(t, c, 'N'))
      if (TREE_NODE* n = node_of(t, c)) {
        // Marks this level alone; deeper levels are marked when the recursion reaches them. A node
        // with a null key, as a new record's node has, is not put in the map, so it stays 'D' and
        // is removed below.
        n->state = 'D';
        if (!n->position.is_null) old_nodes.emplace(TREE_KEY_LIST::text_of(n->position), c);
      }
  // Each successful begin is matched by a commit, also when the open fails. The levels below are
  // read before this level's commit, so the pairs nest.
  if (!t.read_trans(TRANS_READ_BEGIN)) return 0;
  field_range_set(t, range_field, &pv);
  if (t.view->view_open_at(0, 0, nullptr) != 0) {
    // The range has to be off again on this way out too, or it would still bound the next read of
    // the view.
    field_range_set(t, range_field, nullptr);
    t.read_trans(TRANS_READ_COMMIT);
    return 0;
  }
  ++tv.reads;
  int found = 0;
  TREE_ITEM prev = 0;
  while (t.view->view_scan_run()) {
    // The range may not bound a null value: each record is tested.
    const VALUE rv = field_now(t, range_field);
    // With a null value, records whose field is null pass and the others are skipped.
    if (!pv.equals(rv.bytes.data(), rv.null)) continue;
    found = 1;
    TREE_ITEM hit = 0;
    if (refresh) {
      // New and known records alike are listed in the order read; the sort at the end needs a
      // place for both.
      keys.add(t.view->position);
      if (!t.view->position.is_null) {
        const auto it = old_nodes.find(TREE_KEY_LIST::text_of(t.view->position));
        if (it != old_nodes.end()) hit = it->second;
      }
    }
    if (!hit) {
      // A new node goes after the item handled last. Old nodes A, B, C with C, X, A read: X is
      // inserted after C, B stays 'D' and is removed, and the sort then gives C, X, A.
      prev = tree_node_add(t, parent, prev, 0);
      // Top nodes have no parent node to ask, so they keep the value they were read under;
      // tree_value answers with it one step above the top.
      if (prev && !parent) {
        TREE_NODE* n = node_of(t, prev);
        mem_release(n->parent_value);
        n->parent_value = block_of(pv);
        n->parent_null = pv.null;
      }
    } else {
      TREE_NODE* n = node_of(t, hit);
      // The node is made current before its preload expression runs, so that tree built-ins in the
      // expression read this node.
      tv.current = hit;
      n->state = 'O';
      id_set(n, field_now(t, d.node_field));
      n->preload = logical(t, d.preload_expr);
      prev = hit;
    }
  }
  t.view->view_cursor_close();
  // The range goes off before the levels below are read.
  field_range_set(t, range_field, nullptr);
  if (pnode) {
    pnode->children_loaded = 1;
    // A node's auto-expand counts on a first load, or on a refresh that has just added the node.
    // One that was found again is left open or closed as it was.
    if (expand || ((!refresh || pnode->state == 'N') && pnode->auto_expand))
      if (W().tree_expand) W().tree_expand(t, parent, true);
  }
  bool any = false;
  for (TREE_ITEM c = first_child(t, parent); c;) {
    TREE_NODE* n = node_of(t, c);
    if (refresh && n && n->state == 'D') {
      // The next sibling is taken before the removal, as the item can't be asked for it
      // afterwards.
      const TREE_ITEM next = link_of(t, c, 'N');
      remove_item(t, c);
      c = next;
      continue;
    }
    any = true;
    if (n) {
      // A new node is gone into when it is preloaded or opens by itself, a node found again when
      // its children were loaded before or it is preloaded. A found node that was not opened and
      // has preload 0 is thus not read.
      const bool fresh = n->state == 'N' || !refresh;
      if ((fresh && (n->preload || n->auto_expand)) || (!fresh && (n->children_loaded || n->preload)))
        tree_children_load(t, c, 0, refresh);
    }
    c = link_of(t, c, 'N');
  }
  // After a scan that left no child the control is told so; tree_new_node sets this back to true
  // when it adds a child.
  if (parent && !any && W().tree_has_children) W().tree_has_children(t, parent, false);
  if (!t.read_trans(TRANS_READ_COMMIT)) found = 0;
  // The sort comes after the removals because a key that was not read has no place of its own and
  // would count as 0, level with the first record.
  if (refresh && W().tree_sort) W().tree_sort(t, parent, tree_node_compare, &keys);
  // From here the built-ins go by the control's selected item again, not by the last node handled
  // in the scan.
  tv.current = 0;
  return found;
}

int tree_select_current(ONLINE_TASK& t) {
  if (!t.tree || !t.view) return 0;
  // A position that no node holds shows message 94; with no position (a
  // first load) the first top node is taken without it.
  TREE_ITEM item = t.view->position.is_null ? 0 : find_key(t, 0, t.view->position);
  if (!item) {
    if (!t.view->position.is_null) t.message(94);
    item = link_of(t, 0, 'R');
  }
  if (!item) return 0;
  freeze(t, true);
  select(t, item, 0);
  freeze(t, false);
  // The item may be the fallback top node, so its key must become the position before record_show
  // reads the record at that position.
  if (const TREE_NODE* n = node_of(t, item)) loop_key_copy(t.view->position, n->position);
  t.tree->current = 0;
  return record_show(t, 1);
}

int tree_root_load(ONLINE_TASK& t, int refresh) {
  if (!t.tree || !t.view) return 0;
  TREE_VIEW& tv = *t.tree;
  // If either field comes from a link that is not active, its values can't be used to build the
  // tree, and nothing is touched.
  if (!source_read(t, tv.def.node_field) || !source_read(t, tv.def.parent_field)) return 0;
  const TREE_ITEM top = link_of(t, 0, 'R');
  if (!refresh && top) {
    // The tree is kept for a drop only when keep_tree is set and a 410 is queued for this window.
    // The keep-tree expression is evaluated only when that does not hold.
    const bool drop = tv.keep_tree && t.events && t.events->queued_event_exists(410, tv.window);
    if (drop || logical(t, tv.def.keep_tree_expr)) {
      tv.nodes = count_items(t, top);
      const TREE_ITEM sel = W().tree_current ? W().tree_current(t) : 0;
      // The kept tree decides the record: the selected node's, or the first top node's when
      // nothing is selected.
      if (const TREE_NODE* n = node_of(t, sel ? sel : top)) loop_key_copy(t.view->position, n->position);
      return record_show(t, 1);
    }
  }
  // The scans move the view's position, so the key is set aside here and put back before the node
  // to select is looked for.
  VAL_BUF kept{};
  loop_key_copy(kept, t.view->position);
  freeze(t, true);
  // A first load starts from an empty tree. A refresh keeps the nodes, since tree_children_load
  // matches the records read against them.
  if (!refresh) {
    tree_clear(t);
    if (W().tree_reset) W().tree_reset(t);
    tv.nodes = 0;
  }
  int r = 0;
  if (tree_children_load(t, 0, 0, refresh)) {
    loop_key_copy(t.view->position, kept);
    r = tree_select_current(t);
  }
  freeze(t, false);
  VAL_BUF::free(&kept);
  return r;
}

int tree_refresh_all(ONLINE_TASK& t) {
  if (!t.tree) return 0;
  const int r = tree_root_load(t, 1);
  // The count is taken afresh from the control's items, which replaces whatever the adds and
  // removals summed to.
  t.tree->nodes = count_items(t, link_of(t, 0, 'R'));
  return r;
}

void tree_clear(ONLINE_TASK& t) {
  if (!t.tree) return;
  while (const TREE_ITEM top = link_of(t, 0, 'R')) {
    // Without a delete entry the first top item would never change, and the loop would not end.
    if (!W().tree_delete) break;
    remove_item(t, top);
  }
  t.tree->nodes = 0;
  t.tree->current = 0;
}

int tree_item_show(ONLINE_TASK& t, TREE_ITEM item) {
  const TREE_NODE* n = node_of(t, item);
  if (!n || !t.view) return 0;
  freeze(t, true);
  select(t, item, 0);
  freeze(t, false);
  loop_key_copy(t.view->position, n->position);
  return record_show(t, 1);
}

int tree_expand(ONLINE_TASK& t, TREE_ITEM item, int keep_view) {
  if (!t.tree || !t.view) return 0;
  if (!item) item = W().tree_current ? W().tree_current(t) : 0;
  TREE_NODE* n = node_of(t, item);
  if (!n) return 0;
  // With keep_view the record and the view's state come back as they were.
  VIEW_SNAPSHOT* snap = nullptr;
  // The scan of the children overwrites the serving cursor's values and status, so copies of both
  // are kept besides the saved view state.
  VIEW_CRSR* c = keep_view ? t.view->serving() : nullptr;
  std::vector<uint8_t> values, status;
  const int lock = t.view->lock_mode;
  if (keep_view) {
    if (c) {
      values = c->values;
      status = c->status;
    }
    snap = t.view->view_state_save();
    // The lock mode is off while the children are read, so the scan does not run in it. It is set
    // again last, after the state is back.
    if (lock) t.view->view_lock_mode_set(0);
  }
  if (!n->children_loaded) {
    freeze(t, true);
    tree_children_load(t, item, 0, 0);
    freeze(t, false);
  }
  if (W().tree_expand) W().tree_expand(t, item, true);
  if (keep_view) {
    if (c) {
      c->values = values;
      c->status = status;
    }
    t.view->view_state_restore(snap, 0, 1);
    if (lock) t.view->view_lock_mode_set(lock);
    return 1;
  }
  // Without keep_view the expanded node's record becomes the one shown, read without a lock.
  loop_key_copy(t.view->position, n->position);
  return record_show(t, 0);
}

void tree_collapse(ONLINE_TASK& t, TREE_ITEM item) {
  if (!item) item = W().tree_current ? W().tree_current(t) : 0;
  if (item && W().tree_expand) W().tree_expand(t, item, false);
}

// Tries the event's node first and ends in one of three ways: its record is shown, the record is
// locked and the old one comes back, or the record is gone and other items are tried until one
// shows or none is left.
int tree_node_select(ONLINE_TASK& t, const EVENT_REC& e) {
  if (!t.tree || !t.view || e.target != t.tree->window) return 0;
  TREE_ITEM item = e.w(2);
  if (!node_of(t, item)) return 0;
  VAL_BUF old{};
  loop_key_copy(old, t.view->position);
  bool keep_old = false;
  int shown = 0;
  bool first = true;
  for (TREE_ITEM i = item; i;) {
    const TREE_NODE* n = node_of(t, i);
    if (!n) break;
    loop_key_copy(t.view->position, n->position);
    // The node is current while its record is read and painted, so expressions evaluated meanwhile
    // see the new node and not the old selection.
    t.tree->current = i;
    if (record_show(t, 1)) {
      item = i;
      shown = 1;
      break;
    }
    if (t.view->exit_code == VIEW_LOCKED) {
      // Another user holds it: the old selection stays.
      keep_old = true;
      loop_key_copy(t.view->position, old);
      // The failed read left the view without the old record, so it is read again at the restored
      // position.
      t.view->record_refetch(1);
      break;
    }
    // The record is gone: its node goes, and the move goes on with the
    // event's fallback item (or the one the removal gives), then with each
    // sibling after it.
    const TREE_ITEM next = link_of(t, i, 'N');
    const TREE_ITEM returned = remove_item(t, i);
    // The fallback is tested after the removal because it may have stood in the subtree just
    // removed. If node 7 is gone and word 3 is 9, node 9 is tried; if that is gone too, the
    // sibling after 9 follows.
    if (first) i = node_of(t, e.w(3)) ? e.w(3) : returned;
    else i = next;
    first = false;
  }
  t.tree->current = 0;
  // A locked record: the selection goes back to the node of the record
  // still shown.
  const TREE_ITEM sel = keep_old ? (old.is_null ? 0 : find_key(t, 0, old)) : shown ? item : 0;
  if (sel) {
    freeze(t, true);
    select(t, sel, e.w(4));
    freeze(t, false);
  }
  VAL_BUF::free(&old);
  return shown;
}

TREE_ITEM tree_new_node(ONLINE_TASK& t, int child) {
  if (!t.tree || !t.view) return 0;
  const TREE_ITEM cur = W().tree_current ? W().tree_current(t) : 0;
  // A sibling shares the current node's parent and stands right after that node. With nothing
  // selected both parent and after are 0, which is the top level.
  TREE_ITEM parent = child ? cur : (cur ? link_of(t, cur, 'P') : 0);
  TREE_ITEM after = child ? 0 : cur;
  if (child && cur) {
    // The level the child joins is read first (a refresh reads it again);
    // the new child comes after its last node.
    tree_children_load(t, cur, 1, 0);
    for (TREE_ITEM c = link_of(t, cur, 'C'); c; c = link_of(t, c, 'N')) after = c;
  }
  if (!t.record_create_start()) return 0;
  t.tree->before_new = cur;
  // The new record's node: its id is the record's as it stands.
  t.view->position.is_null = 1;
  const TREE_ITEM item = tree_node_add(t, parent, after, 1);
  if (!item) return 0;
  // The load above may have told the control that the parent has no children, so this is corrected
  // before the parent is expanded.
  if (parent && W().tree_has_children) W().tree_has_children(t, parent, true);
  if (parent && W().tree_expand) W().tree_expand(t, parent, true);
  freeze(t, true);
  select(t, item, 0);
  freeze(t, false);
  // The new item stays current after the return, until tree_node_settle or tree_new_cancel clears
  // it.
  t.tree->current = item;
  return item;
}

bool tree_action(ONLINE_TASK& t, const EVENT_REC& e) {
  if (!t.tree) return false;
  switch (e.code) {
    case 378:
      tree_expand(t, e.w(2), 0);
      return true;
    case 379:
      tree_collapse(t, e.w(2));
      return true;
    case 37:
    case 380:
      tree_new_node(t, e.code == 380);
      return true;
    case 381:
      tree_node_select(t, e);
      return true;
    case 294:
      tree_refresh_all(t);
      return true;
    default:
      return false;
  }
}

// Letters other than '-' go to the control's tree_move. '-' means the event is handled without a
// move; an event not listed is left as it came.
bool tree_key_filter(ONLINE_TASK& t, EVENT_REC& e) {
  if (!t.tree) return false;
  auto move = [&](char m) {
    if (W().tree_move) W().tree_move(t, m);
  };
  auto enabled = [&](uint16_t code) { return !t.events || t.events->action_enabled(code) != 0; };
  char m = 0;
  switch (e.code) {
    case 64: m = 'U'; break;
    case 65: m = 'D'; break;
    case 66: m = 'u'; break;
    case 67: m = 'd'; break;
    case 72: m = 'F'; break;
    case 73: m = 'L'; break;
    // These codes depend on whether the plain move is enabled: 318 moves 'D' while action 65 is
    // enabled, and is otherwise still consumed but moves nothing. Without an event context
    // everything counts as enabled.
    case 314: case 318: m = enabled(65) ? 'D' : '-'; break;
    case 315: case 319: m = enabled(64) ? 'U' : '-'; break;
    case 316: case 320: m = enabled(66) ? 'u' : '-'; break;
    case 317: case 321: m = enabled(67) ? 'd' : '-'; break;
    case 313:
      if (W().tree_event) W().tree_event(t, e);
      m = '-';
      break;
    case 383: m = 'P'; break;
    case 384:
      // The current node's children are loaded and opened first, so that the move 'C' has a child
      // to go to.
      tree_expand(t, 0, 0);
      m = 'C';
      break;
    case 385: m = 'p'; break;
    case 386: m = 'n'; break;
    default: return false;
  }
  if (m != '-') move(m);
  // Code 0 marks the event as used up, so that what runs after the filter does not act on it
  // again.
  e.code = 0;
  return true;
}

void rt_tree_key_hook(GCTX*) {
  ONLINE_TASK* t = loop_current();
  if (t && t->tree && t->events) tree_key_filter(*t, t->events->current);
}

int tree_click_on_tree() {
  ONLINE_TASK* t = loop_current();
  if (!t || !W().mouse_click || !SC().click_find || !W().control_type) return 0;
  EVENT_REC e{};
  int32_t row = 0, control = -1;
  // The click event is only built to find the control under the mouse; it is not posted.
  if (!W().mouse_click(*t, &e) || !SC().click_find(*t, e, &row, &control)) return 0;
  return W().control_type(*t, control) == CTRL_TYPE_TREE ? 1 : 0;
}

// ---- the record loop ----

namespace {

// The loop's one row follows the selected node.
void row_sync(ONLINE_TASK& t) {
  const TREE_ITEM sel = W().tree_current ? W().tree_current(t) : 0;
  const TREE_NODE* n = node_of(t, sel);
  // A new record's node has no key yet, so the loop's row is left as it was. Only a missing node
  // takes the row away.
  if (!n || n->position.is_null || t.row_keys.empty()) {
    if (!n) t.rows_shown = 0;
    return;
  }
  loop_key_copy(t.row_keys[0], n->position);
  t.rows_shown = 1;
  t.cur_row = 1;
}

}  // namespace

void tree_rows_fill(ONLINE_TASK& t) {
  t.rows_shown = 0;
  if (!t.tree) return;
  // The load also answers 0 when the record could not be shown. As long as the tree has a top
  // node, the row still follows the selection.
  if (!tree_root_load(t, 0) && !link_of(t, 0, 'R')) return;
  row_sync(t);
}

bool tree_loop_dispatch(ONLINE_TASK& t, bool* creating) {
  if (!t.tree || !t.events) return false;
  EVENT_REC& e = t.events->current;
  if (tree_key_filter(t, e)) return true;
  // Creating is handled here and not left to tree_action, because the mode, the create expression
  // and the main source must allow it first. If they don't, the event is still consumed.
  if (e.code == 37 || e.code == 380) {
    if (t.mode_allowed('C') && t.yes(t.create_expr, 1) && t.has_main) {
      // Locks held for the record being left are released before the new record starts.
      if (t.view) t.view->view_locks_release(0, 0, 0);
      if (tree_new_node(t, e.code == 380)) {
        *creating = true;
        if (W().mode_show) W().mode_show(t, t.mode);
        t.action(36, false);
      }
    }
    return true;
  }
  if (!tree_action(t, e)) return false;
  // The action may have moved the selection or removed nodes, so the row is matched to the
  // selected node again.
  row_sync(t);
  return true;
}

int tree_row_show(ONLINE_TASK& t, TREE_ITEM item) {
  if (!t.tree || !tree_item_show(t, item)) return 0;
  row_sync(t);
  // The pass that follows does not read the record again.
  t.record_fresh = t.rows_shown > 0;
  return t.rows_shown > 0 ? 1 : 0;
}

void tree_node_settle(ONLINE_TASK& t) {
  if (!t.tree || !t.view) return;
  // During a create the node worked on is current; otherwise the selected node is the one whose
  // record was settled.
  const TREE_ITEM item = t.tree->current ? t.tree->current : W().tree_current ? W().tree_current(t) : 0;
  TREE_NODE* n = node_of(t, item);
  if (!n) return;
  loop_key_copy(n->position, t.view->position);
  id_set(n, field_now(t, t.tree->def.node_field));
  t.tree->current = 0;
  // Once the record is settled there is no earlier node to go back to, so a later cancel can't
  // jump there.
  t.tree->before_new = 0;
}

void tree_new_cancel(ONLINE_TASK& t) {
  if (!t.tree) return;
  const TREE_ITEM item = t.tree->current ? t.tree->current : W().tree_current ? W().tree_current(t) : 0;
  const TREE_NODE* n = node_of(t, item);
  // The null key tells the new record's node from a stored one, which must stay in the tree.
  if (n && n->position.is_null) remove_item(t, item);
  // The earlier node is looked up again, as it may be 0 or may no longer have a node.
  if (node_of(t, t.tree->before_new)) select(t, t.tree->before_new, 0);
  t.tree->before_new = 0;
  t.tree->current = 0;
  row_sync(t);
}

void tree_node_deleted(ONLINE_TASK& t) {
  if (!t.tree || !t.view) return;
  const TREE_ITEM item = W().tree_current ? W().tree_current(t) : 0;
  if (!node_of(t, item)) return;
  const TREE_ITEM next = remove_item(t, item);
  // The row is cleared first, so that the loop is left with no row when neither the next item nor
  // the first top node can be shown.
  t.rows_shown = 0;
  if (next && tree_item_show(t, next)) row_sync(t);
  else if (const TREE_ITEM top = link_of(t, 0, 'R'); top && tree_item_show(t, top)) row_sync(t);
}

// ---- what the built-ins read ----

bool tree_form_active(const ONLINE_TASK* t) { return t && t->tree && t->view; }

namespace {

TREE_ITEM current_item(ONLINE_TASK& t) {
  // A node being loaded or created goes before the control's selection, so expressions evaluated
  // for it read its own place in the tree.
  if (t.tree->current) return t.tree->current;
  return W().tree_current ? W().tree_current(t) : 0;
}

// The first item in the tree's order from `first` on whose node match accepts.
TREE_ITEM find_match(ONLINE_TASK& t, TREE_ITEM first, const std::function<bool(const uint8_t*, int)>& match) {
  for (TREE_ITEM i = first; i; i = link_of(t, i, 'N')) {
    // An item without a node is passed over, but its children are still searched.
    if (const TREE_NODE* n = node_of(t, i)) {
      int is_null = 0;
      const uint8_t* v = n->node_value(&is_null);
      if (match(v, is_null)) return i;
    }
    if (const TREE_ITEM hit = find_match(t, link_of(t, i, 'C'), match)) return hit;
  }
  return 0;
}

}  // namespace

int32_t tree_level(const ONLINE_TASK* ct) {
  if (!tree_form_active(ct)) return 0;
  // The service calls take a task that is not const; the walk itself only reads.
  ONLINE_TASK& t = const_cast<ONLINE_TASK&>(*ct);
  int32_t level = 0;
  for (TREE_ITEM i = current_item(t); i; i = link_of(t, i, 'P')) ++level;
  return level;
}

const FLD_DEF* tree_value_field(const ONLINE_TASK* t) {
  return tree_form_active(t) ? fdef(*t, t->tree->def.node_field) : nullptr;
}

bool tree_value(const ONLINE_TASK* ct, int32_t levels, const uint8_t** value, int* is_null) {
  *value = nullptr;
  *is_null = 1;
  if (!tree_form_active(ct) || levels < 0) return false;
  ONLINE_TASK& t = const_cast<ONLINE_TASK&>(*ct);
  TREE_ITEM i = current_item(t);
  if (!i) return false;
  // For a current node at level 3, levels 0 gives its own value, 2 the top node's, 3 the root
  // value, and 4 answers false. The pointer given leads into the node's own block, so it is good
  // until that node's value is replaced or the node is freed.
  for (int32_t k = 0; k < levels; ++k) {
    const TREE_ITEM up = link_of(t, i, 'P');
    if (!up) {
      // One step past a top node: the value it was read under.
      if (k + 1 != levels) return false;
      const TREE_NODE* n = node_of(t, i);
      if (!n) return false;
      *is_null = n->parent_null || !n->parent_value ? 1 : 0;
      *value = *is_null ? nullptr : n->parent_value;
      return true;
    }
    i = up;
  }
  const TREE_NODE* n = node_of(t, i);
  if (!n) return false;
  *value = n->node_value(is_null);
  return true;
}

bool tree_node_goto(ONLINE_TASK* t, const std::function<bool(const uint8_t*, int)>& match) {
  if (!tree_form_active(t)) return false;
  const TREE_ITEM hit = find_match(*t, link_of(*t, 0, 'R'), match);
  if (!hit) return false;
  // This moves the selection alone. The record follows when the posted event reaches
  // tree_node_select, which takes only events whose target is the tree's window.
  select(*t, hit, 0);
  if (t->events) {
    EVENT_REC e{};
    event_rec_set(e, 381);
    e.target = t->tree->window;
    e.w(2) = hit;
    t->events->event_post(e, 0, false, 0);
  }
  return true;
}
