// The view of the sort tests over a table of SQL_TABLE's shape: ID, NAME
// and a virtual V computed from the ID, the table filled with records 1 to
// n and their names.
#pragma once

#include <functional>
#include <string>

#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

// Records 1 .. n, each with name_of(id), through the data context c.
inline void sort_orders_fill(FM_CTX& c, SQL_TABLE& t, int n, const std::function<std::string(int32_t)>& name_of) {
  SQL_VIEW v(t);
  ASSERT_EQ(view_open_on(c, t, v, 'W', 'W'), 0);
  for (int i = 1; i <= n; ++i) {
    v.set(i, name_of(i).c_str(), "X");
    ASSERT_EQ(c.fm_exec('I', &v.rec, 1), 0);
  }
  view_close_on(c, t, v);
}

// ID, NAME and the virtual V (expression 1: v_of the record's ID) of a task
// of the kind given.
inline VIEW_DEF sort_orders_view(SQL_TABLE& t, VIEW_VIRTUALS& virt, TEST_VIEW_EVAL& eval, char kind,
                                 std::function<int32_t(int32_t)> v_of) {
  VIEW_DEF d;
  d.task_kind = kind;
  d.main_ref = 1;
  d.main_table = &t.ofr;
  d.virtual_table = &virt.ofr;
  d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
  VIEW_FIELD id, name, v;
  id.column = 1;
  name.column = 2;
  v.kind = 'V';
  v.column = 1;
  v.init = 1;
  d.fields = {id, name, v};
  d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}};
  eval.at(1).fill = [&eval, v_of](const FLD_DEF*, uint8_t* out, int32_t size, int* is_null) {
    uint8_t* st = nullptr;
    test_put_num(out, size, v_of(test_get_num(eval.view->field_value(0, &st))));
    *is_null = 0;
  };
  return d;
}
