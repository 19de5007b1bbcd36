// The fixture of the online loops' tests: the data layer over the SQLite
// gateway in a fresh folder, the environment bound and an event rig with
// one action level.
#pragma once

#include <memory>
#include <string>

#include "support/event_rig.h"
#include "support/sql_gw_fixture.h"

class ONLINE_SQLITE_FIXTURE : public SQL_GW_FIXTURE {
 protected:
  ONLINE_SQLITE_FIXTURE() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    rig = std::make_unique<EVENT_RIG>();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    rig->push_level({});
  }
  void TearDown() override {
    rig.reset();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    SQL_GW_FIXTURE::TearDown();
  }

  std::unique_ptr<EVENT_RIG> rig;
};
