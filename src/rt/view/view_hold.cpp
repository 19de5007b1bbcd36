// The records a task's view holds, as read and as changed (see
// view_hold.h).
#include "rt/view/view_hold.h"

#include <cstring>

// The view's records as read: the base of the writes and of the
// verification, at the start of a record.
void view_hold_records_keep(VIEW_HOLD& h) {
  TASK_VIEW* v = h.view.get();
  if (!v) return;
  // A link read by itself that found no record has no key: it is not the
  // record an earlier one found or created.
  for (std::size_t l = 0; l < v->links.size(); ++l)
    if (!v->def->joins(static_cast<int32_t>(l)) && !v->links[l].fetched) v->links[l].key.is_null = 1;
  for (int32_t n = 0; n <= static_cast<int32_t>(v->links.size()); ++n) link_write_keep(*v, h.writes, n);
  verify_pass(h.verify);
  verify_keep(*v, h.verify);
}

// Marks what the record's operations changed against the records as read:
// the main record's changed fields and byte, each link's stored byte.
void view_hold_changes_mark(VIEW_HOLD& h) {
  TASK_VIEW* v = h.view.get();
  if (!v) return;
  for (int32_t n = 0; n <= static_cast<int32_t>(v->links.size()); ++n) {
    VIEW_CRSR* c = n == 0 ? (v->main ? v->main->main : nullptr) : v->links[static_cast<std::size_t>(n - 1)].crsr;
    if (!c || static_cast<std::size_t>(n) >= h.writes.read.size()) continue;
    const LINK_WRITE_STATE::COPY& was = h.writes.read[static_cast<std::size_t>(n)];
    if (was.values.size() != c->values.size() || was.status.size() != c->status.size()) continue;
    bool any = false;
    for (int32_t s = 0; s < c->rec.field_count; ++s) {
      const FLD_SLOT& slot = c->rec.slots[s];
      const bool differs =
          c->status[static_cast<std::size_t>(s)] != was.status[static_cast<std::size_t>(s)] ||
          std::memcmp(c->values.data() + slot.offset, was.values.data() + slot.offset,
                      static_cast<std::size_t>(slot.size)) != 0;
      if (n == 0 && static_cast<std::size_t>(s) < c->changed.size()) c->changed[static_cast<std::size_t>(s)] = differs ? 1 : 0;
      any = any || differs;
    }
    if (!any) continue;
    if (n == 0) v->main->changed = 1;
    else {
      v->links[static_cast<std::size_t>(n - 1)].changed = 1;
      if (h.writes.stored.size() >= static_cast<std::size_t>(n)) h.writes.stored[static_cast<std::size_t>(n - 1)] = 1;
    }
  }
}

void task_view_records_keep(RT_TASK* rt) {
  if (VIEW_HOLD* h = view_hold_of(rt)) view_hold_records_keep(*h);
}

void task_view_changes_mark(RT_TASK* rt) {
  if (VIEW_HOLD* h = view_hold_of(rt)) view_hold_changes_mark(*h);
}

LINK_WRITE_STATE* task_writes_of(const RT_TASK* rt) {
  VIEW_HOLD* h = view_hold_of(rt);
  return h ? &h->writes : nullptr;
}
