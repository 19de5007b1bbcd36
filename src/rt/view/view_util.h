// Small helpers shared by the view's files.
#pragma once

#include "fm/ctx/datafile.h"
#include "fm/gw/dbms_table.h"
#include "rt/view/task_view.h"

// The table's DBMS is driven through gateway interface B.
inline bool view_dbms_b(const DSRC_DEF* d) {
  const DBMS_ENTRY* e = d ? dbms_entry(d->dbms) : nullptr;
  return e && dbms_is_b(e);
}
inline bool view_dbms_b(const VIEW_CRSR* c) {
  return c && c->rec.open_table && view_dbms_b(c->rec.open_table->def);
}
inline uint32_t view_position_len(const FM_OPEN_FILE* t) {
  return t && t->def ? static_cast<uint32_t>(dsrc_def_position_len(t->def)) : VAL_BUF_INLINE;
}
// A value buffer set up again at a size, null.
inline void view_val_reset(VAL_BUF* v, uint32_t size) {
  VAL_BUF::free(v);
  VAL_BUF::setup(v, size);
  v->is_null = 1;
}
