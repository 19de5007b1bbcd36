// The records a task's view holds, as read and as changed (see
// view_hold.h), and the instance's field records hooked into the view.
#include "rt/view/view_hold.h"

#include <algorithm>
#include <cstring>

#include "props/field/fld_def.h"
#include "rt/task/field_rt.h"
#include "rt/task/task_inst.h"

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
    // A record whose bytes are those as read has no field changed.
    if (c->values == was.values && c->status == was.status) {
      if (n == 0)
        std::fill_n(c->changed.begin(), std::min(c->changed.size(), static_cast<std::size_t>(std::max(c->rec.field_count, 0))),
                    uint8_t{0});
      continue;
    }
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

// The field records of the instance back on its own buffers, each with
// the value it had in the view.
void view_records_unhook(RT_TASK& rt, TASK_VIEW& v) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  for (int32_t f = 0; f < v.field_count() && static_cast<std::size_t>(f + 1) < inst->recs.size(); ++f) {
    FIELD_RT& r = inst->recs[static_cast<std::size_t>(f + 1)];
    const std::size_t at = static_cast<std::size_t>(f);
    if (at >= inst->layout.field_offset.size()) break;
    uint8_t* own = inst->layout.current.data() + inst->layout.field_offset[at];
    uint8_t* own_null = inst->layout.current_null.data() + inst->layout.field_column[at];
    if (r.value == own) continue;
    const int32_t size = inst->layout.field_length[at];
    if (r.value && size > 0) std::memcpy(own, r.value, static_cast<std::size_t>(size));
    *own_null = r.null_flag ? *r.null_flag : 0;
    r.value = own;
    r.null_flag = own_null;
  }
  rt_task_fields_set(rt, inst->recs.data(), static_cast<int32_t>(inst->recs.size() - 1));
}

// The field records pointing into the view's records: the operations and
// the expressions read and change what the view reads and writes. Each
// keeps the value it had (parameters, initial values).
void view_records_hook(RT_TASK& rt, TASK_VIEW& v) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  for (int32_t f = 0; f < v.field_count() && static_cast<std::size_t>(f + 1) < inst->recs.size(); ++f) {
    FIELD_RT& r = inst->recs[static_cast<std::size_t>(f + 1)];
    uint8_t* status = nullptr;
    uint8_t* value = v.field_value(f, &status);
    const FLD_DEF* fd = v.field_def(f);
    if (!value || !status || !fd) continue;
    const int32_t size = fld_def_value_size(fd);
    if (r.value && size > 0) std::memcpy(value, r.value, static_cast<std::size_t>(size));
    *status = r.null_flag ? *r.null_flag : 0;
    r.value = value;
    r.null_flag = status;
  }
  rt_task_fields_set(rt, inst->recs.data(), static_cast<int32_t>(inst->recs.size() - 1));
}

int32_t task_view_remake(RT_TASK* rt, int32_t (*remake)(TASK_VIEW& v, void* arg), void* arg) {
  VIEW_HOLD* h = view_hold_of(rt);
  if (!h || !h->view || !remake) return -1;
  TASK_VIEW& v = *h->view;
  view_records_unhook(*rt, v);
  const int32_t r = remake(v, arg);
  if (v.main) {
    // The records as read and the links' bytes belong to the old cursors.
    const char second_exit = h->writes.second_exit;
    const int32_t sort_keys = h->writes.sort_key_count;
    const int locate_or_sort = h->writes.locate_or_sort;
    link_write_init(v, h->writes);
    h->writes.second_exit = second_exit;
    h->writes.sort_key_count = sort_keys;
    h->writes.locate_or_sort = locate_or_sort;
    verify_pass(h->verify);
    h->verify.first.clear();
    view_records_hook(*rt, v);
  }
  return r;
}
