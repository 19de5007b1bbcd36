// TRANS_REG: the tree of a runtime's task transactions.
#include <cstdlib>

#include "base/core/fatal.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/trans/trans.h"

// Keeps a runtime's transaction records in a tree: add hangs a record under its parent, searches
// go depth first by id, and remove lifts a node's children into its place. An added record belongs
// to the tree, which deletes it on removal or teardown; the root record is not owned and is
// reached through id 0. A bad add or remove goes to fail, which calls the abnormal termination.
RT_TRANS_REC::~RT_TRANS_REC() {
  // A record freed with its snapshot still held (the registry torn down
  // with the runtime) gives its blocks back.
  std::free(saved_records);
  std::free(saved_status);
  saved_records = nullptr;
  saved_status = nullptr;
}

TRANS_REG::TRANS_REG(RT* owner_rt) : rt(owner_rt) {
  root_rec.kind = 1;
  root_rec.mode = ' ';
  root_rec.second = ' ';
  root_rec.header_letter = 'S';
  root.rec = &root_rec;
  root.owns = false;
}

namespace {

void node_free(TRANS_NODE* n) {
  TRANS_NODE* c = n->first_child;
  while (c) {
    // The sibling link is read first because node_free deletes c.
    TRANS_NODE* next = c->next;
    node_free(c);
    c = next;
  }
  if (n->owns) delete n->rec;
  delete n;
}

// Depth first: the node, its subtree from its first child, its siblings.
template <class F>
TRANS_NODE* walk(TRANS_NODE* from, F&& match) {
  for (TRANS_NODE* n = from; n; n = n->next) {
    if (match(n)) return n;
    if (TRANS_NODE* hit = walk(n->first_child, match)) return hit;
  }
  return nullptr;
}

}  // namespace

TRANS_REG::~TRANS_REG() {
  TRANS_NODE* c = root.first_child;
  while (c) {
    TRANS_NODE* next = c->next;
    node_free(c);
    c = next;
  }
  root.first_child = root.last_child = nullptr;
}

void TRANS_REG::fail(const char* text) const {
  GCTX* ctx = rt ? rt->context() : nullptr;
  abnormal_termination_ctx(ctx ? &ctx->win_fatal : nullptr, text, 0, 1);
}

TRANS_NODE* TRANS_REG::find(int32_t id, bool with_root) const {
  // Id 0 means the root, and only for callers that ask for it: add with parent 0 makes a top-level
  // transaction, while lookup(0) gives null.
  if (id == 0) return with_root ? const_cast<TRANS_NODE*>(&root) : nullptr;
  return walk(root.first_child, [id](TRANS_NODE* n) { return n->rec->id == id; });
}

// The tree takes the record over only when this returns 1; after a 0 it is still the caller's. Ids
// must be unique, since find stops at the first match.
int32_t TRANS_REG::add(RT_TRANS_REC* rec, int32_t parent_id) {
  if (!rec || rec->id == 0 || rec->owner == 0) {
    fail("Error, Tranaction error - Add - invalid data");
    return 0;
  }
  TRANS_NODE* parent = find(parent_id, true);
  if (!parent) {
    fail("Error, Tranaction error - Add");
    return 0;
  }
  auto* n = new TRANS_NODE;
  n->rec = rec;
  n->owns = true;
  n->parent = parent;
  n->prev = parent->last_child;
  if (parent->last_child) parent->last_child->next = n; else parent->first_child = n;
  parent->last_child = n;
  return 1;
}

void TRANS_REG::remove(int32_t id) {
  TRANS_NODE* n = find(id, false);
  if (!n) {
    fail("Error, Tranaction error - RemoveTrans");
    return;
  }
  TRANS_NODE* parent = n->parent;
  GCTX* ctx = rt ? rt->context() : nullptr;
  // The owner's inherited id is read now because the record that names the owner is deleted before
  // the id is handed on.
  RT_TASK* owner = ctx ? ctx->tree.rt_task_by_id(static_cast<int32_t>(n->rec->owner)) : nullptr;
  const int32_t parent_trans = owner ? owner->inherited_trans_id : 0;
  TRANS_NODE* before = n->prev;
  TRANS_NODE* after = n->next;
  // The children take the node's place in order: siblings A, n, B with children x, y under n
  // become A, x, y, B.
  if (n->first_child) {
    TRANS_NODE* first = n->first_child;
    TRANS_NODE* last = n->last_child;
    for (TRANS_NODE* c = first; c; c = c->next) c->parent = parent;
    first->prev = before;
    last->next = after;
    if (before) before->next = first; else parent->first_child = first;
    if (after) after->prev = last; else parent->last_child = last;
  } else {
    if (before) before->next = after; else parent->first_child = after;
    if (after) after->prev = before; else parent->last_child = before;
  }
  n->first_child = n->last_child = nullptr;
  if (n->owns) delete n->rec;
  delete n;
  if (!ctx) return;
  // This runs over all children now under the parent, the earlier siblings as well as those just
  // lifted. Their owners inherit what the removed owner inherited, or 0 if that task is gone.
  for (TRANS_NODE* c = parent->first_child; c; c = c->next) {
    if (RT_TASK* t = ctx->tree.rt_task_by_id(static_cast<int32_t>(c->rec->owner))) t->inherited_trans_id = parent_trans;
  }
}

RT_TRANS_REC* TRANS_REG::lookup(int32_t id) const {
  TRANS_NODE* n = find(id, false);
  return n ? n->rec : nullptr;
}

RT_TRANS_REC* TRANS_REG::first_active(int32_t kind) const {
  TRANS_NODE* n = walk(root.first_child, [kind](TRANS_NODE* x) {
    const RT_TRANS_REC* r = x->rec;
    // Kind 0 accepts any active record and kind 2 also accepts 3, but asking for 3 does not accept
    // 2.
    return r->active && (kind == 0 || r->kind == kind || (kind == 2 && r->kind == 3));
  });
  return n ? n->rec : nullptr;
}

bool TRANS_REG::is_top_level(int32_t id) const {
  TRANS_NODE* n = find(id, false);
  return n && n->parent == &root;
}

// Lists direct children only, in sibling order; id 0 gives the top-level transactions. The ids are
// copied, so later changes to the tree leave the list intact.
std::vector<int32_t> TRANS_REG::children(int32_t id) const {
  std::vector<int32_t> out;
  TRANS_NODE* n = find(id, true);
  if (!n) return out;
  for (TRANS_NODE* c = n->first_child; c; c = c->next) out.push_back(c->rec->id);
  return out;
}
