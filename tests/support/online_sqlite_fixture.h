// The fixture of the online loops' tests: the data layer over the SQLite
// gateway in a fresh folder, the environment bound and an event rig with
// one action level; the update unit's record writes for the scripted runs.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "rt/loop/online.h"
#include "rt/view/task_view.h"
#include "support/event_rig.h"
#include "support/loop_rig.h"
#include "support/sql_gw_fixture.h"
#include "support/sqlite_run.h"

class ONLINE_SQLITE_FIXTURE : public SQL_GW_FIXTURE {
 protected:
  ONLINE_SQLITE_FIXTURE() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    rig = loop_rig_start(env_.rec);
  }
  void TearDown() override {
    loop_rig_stop(rig, env_.rec);
    SQL_GW_FIXTURE::TearDown();
  }
  // The record writes of the update unit, on the view's main cursor.
  static int32_t write_unit(ONLINE_TASK& t, char level, char kind, int32_t mode, int32_t) {
    if (level != 'R' || kind != 'U') return 0;
    VIEW_CRSR* c = t.view->serving();
    const char op = mode == 'i' ? 'I' : mode == 'd' ? 'D' : 'U';
    const int32_t r = t.view->fm->fm_exec(op, &c->rec, 1);
    if (r == 0 && op != 'D' && c->rec.position) VAL_BUF::assign(&t.view->position, c->rec.position);
    return r == 0 ? 0 : 255;
  }

  std::unique_ptr<EVENT_RIG> rig;
};
