// The kind a link takes when its task opens: an outer link of a task whose
// main file is on a record-oriented DBMS is read as a read link. The DBMS
// table is the data layer's over the built gateway modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fm/def/dsrc_def.h"
#include "fm/gw/dbms_table.h"
#include "rt/task/task_inst.h"
#include "rt/view/view_def.h"
#include "rt/view_install.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"

namespace {

constexpr int32_t kSqlite = 3, kPg = 4, kMem = 20, kNone = 7;

struct LinkKindOpened : ::testing::Test {
  ENV_INI_FILE ini{"[QUARN_ENV]\n"};
  DBMS_GATEWAYS gateways{{kSqlite, "QNSQLITE"}, {kPg, "QNPGSQL"}, {kMem, "QNMEM"}};
};

TEST_F(LinkKindOpened, AnOuterLinkIsReadOverAnInterfaceBDbmsOnly) {
  ASSERT_TRUE(dbms_loaded(kSqlite));
  ASSERT_TRUE(dbms_loaded(kPg));
  ASSERT_TRUE(dbms_loaded(kMem));
  ASSERT_FALSE(dbms_loaded(kNone));
  struct ROW {
    int32_t dbms;
    bool records;  // the DBMS keeps record-oriented files
  };
  // The table's own report of each DBMS's interface decides, not its name.
  const ROW rows[] = {
      {kSqlite, false}, {kPg, false}, {kMem, true},
      {kNone, false},  // the placeholder: interface B, but no gateway
  };
  EXPECT_FALSE(dbms_is_b(dbms_entry(kSqlite)));
  EXPECT_FALSE(dbms_is_b(dbms_entry(kPg)));
  EXPECT_TRUE(dbms_is_b(dbms_entry(kMem)));
  EXPECT_TRUE(dbms_is_b(dbms_entry(kNone)));
  for (const ROW& r : rows) {
    DSRC_DEF main_file;
    std::memset(&main_file, 0, sizeof main_file);
    main_file.dbms = static_cast<uint8_t>(r.dbms);
    for (const char kind : {'O', 'J', 'R', 'W', 'A', 'L'}) {
      SCOPED_TRACE(std::string("DBMS ") + std::to_string(r.dbms) + " kind " + kind);
      const char want = kind == 'O' && r.records ? 'R' : kind;
      EXPECT_EQ(link_kind_opened(kind, &main_file), want);
    }
  }
  // Without a main file no link turns.
  for (const char kind : {'O', 'J', 'R'}) EXPECT_EQ(link_kind_opened(kind, nullptr), kind);
}

}  // namespace

// The view reads the links as the open left them: an outer link the open
// made a read link is read by itself and written back to no record; a
// joined one stays joined.
TEST(ViewLinksAsOpened, TheOuterLinksTheOpenTurnedAreReadLinks) {
  VIEW_DEF d;
  TASK_SPEC spec;
  const char image[] = {'O', 'O', 'J', 'R', 'W'};
  const char opened[] = {'R', 'O', 'J', 'R', 'W'};
  for (std::size_t l = 0; l < sizeof image; ++l) {
    VIEW_LINK lk;
    lk.kind = image[l];
    d.links.push_back(lk);
    TASK_SPEC_LINK sl;
    sl.join = opened[l];
    sl.source = static_cast<int32_t>(l) + 1;
    spec.links.push_back(sl);
  }
  view_links_as_opened(spec, d);
  const char want[] = {'R', 'O', 'J', 'R', 'W'};
  for (std::size_t l = 0; l < sizeof want; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(d.links[l].kind, want[l]);
    EXPECT_EQ(d.joins(static_cast<int32_t>(l)), want[l] == 'J' || want[l] == 'O');
  }
  // An instance with fewer links than the view leaves the rest as they are.
  spec.links.clear();
  d.links[1].kind = 'O';
  view_links_as_opened(spec, d);
  EXPECT_EQ(d.links[1].kind, 'O');
}
