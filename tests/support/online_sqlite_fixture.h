// The fixture of the online loops' tests: the data layer over the SQLite
// gateway in a fresh folder, the environment bound and an event rig with
// one action level. The fixture's data-layer contexts belong to the rig's
// context: their lock waits run on its timer table, its clock the rig's.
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
    a->owner = rig->gctx();
    b->owner = rig->gctx();
  }
  // The data-layer contexts end before the context they belong to.
  void TearDown() override {
    SQL_GW_FIXTURE::TearDown();
    loop_rig_stop(rig, env_.rec);
  }
  std::unique_ptr<EVENT_RIG> rig;
};
