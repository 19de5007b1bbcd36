// The record a task's view read, for tests over tasks made by hand (the
// operation rig's, tests/rt/ops/ops_rig.h): a real view of a main table
// that holds a number column per variable of the task (variable n is the
// view's field n), prepared as a task's start prepares it (no database is
// opened), hung from the task's runtime record as the start hangs it. A
// value set here is written into the main cursor's record and kept as the
// record read by the view's own keep: what the runtime's read of the other
// letters (the record as the view read it) then gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view/view_def.h"
#include "rt/view/view_hold.h"
#include "support/fm_fields.h"
#include "support/view_fixture.h"

struct READ_VIEW {
  TEST_DSRC src;
  FM_OPEN_FILE table{};
  VIEW_DEF def;
  TEST_VIEW_EVAL eval;
  VIEW_HOLD hold;
  RT_TASK& rt;

  READ_VIEW(RT_TASK& task, int32_t variables) : src(variables, 1, 1, 0, 0), rt(task) {
    for (int32_t i = 0; i < variables; ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], FLD_SPEC{'N', 4, 4, 9, 0});
      fld_def_set_name(&src.d.fields[i], ("N" + std::to_string(i + 1)).c_str());
    }
    src.unique_first_key();
    table.def = &src.d;
    table.slot = -1;
    def.task_kind = 'B';
    def.main_ref = 1;
    def.main_table = &table;
    def.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    for (int32_t c = 1; c <= variables; ++c) {
      VIEW_FIELD f;
      f.column = c;
      def.fields.push_back(f);
    }
    hold.view = std::make_unique<TASK_VIEW>(&def, &eval, nullptr);
    eval.view = hold.view.get();
    hold.view->view_cursors_prepare('n');
    link_write_init(*hold.view, hold.writes);
    rt.views = &hold;
  }
  ~READ_VIEW() {
    rt.views = nullptr;
    hold.view.reset();
  }
  READ_VIEW(const READ_VIEW&) = delete;
  READ_VIEW& operator=(const READ_VIEW&) = delete;

  // Variable n's (1-based) value in the record as read (not null).
  void set(int32_t n, const NUM_TYPE& value) {
    VIEW_CRSR* c = hold.view->main ? hold.view->main->main : nullptr;
    ASSERT_NE(c, nullptr);
    const int32_t slot = c->slot_of(n - 1);
    ASSERT_GE(slot, 0);
    std::memcpy(c->value_at(slot), value.b, NUM_SIZE);
    c->status[static_cast<std::size_t>(slot)] = 0;
    link_write_keep(*hold.view, hold.writes, 0);
  }
};
