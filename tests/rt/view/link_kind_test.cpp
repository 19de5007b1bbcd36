// The kind a link takes when its task opens: an outer link of a task whose
// main file is on a record-oriented DBMS is read as a read link. The DBMS
// table is the data layer's over the built gateway modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <memory>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "base/core/byte_codec.h"
#include "fm/def/dsrc_def.h"
#include "fm/gw/dbms_table.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"
#include "rt/view/view_def.h"
#include "rt/view_install.h"
#include "support/app_table_reset.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"

namespace {

// The in-memory gateway at the index of the internal database's DBMS.
constexpr int32_t kSqlite = 3, kPg = 4, kMem = 21, kNone = 7;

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

// Items with four links to Groups, of kinds O, J, R and W, in a task that
// writes its files.
const char* const kDesc = R"({"name": "Kinds", "database": "D",
  "files": [{"id": 1, "name": "Items", "table": "items",
    "fields": [{"name": "Id", "attribute": "N", "whole": 6}, {"name": "GrpId", "attribute": "N", "whole": 4}],
    "keys": [{"name": "ById", "unique": true, "segments": ["Id"]}]},
   {"id": 2, "name": "Groups", "table": "grp",
    "fields": [{"name": "GrpId", "attribute": "N", "whole": 4}, {"name": "Name", "attribute": "A", "length": 20}],
    "keys": [{"name": "ById", "unique": true, "segments": ["GrpId"]}]}],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root", "file": 1, "key": 1, "mode": "M", "expressions": ["B"],
    "links": [{"file": 2, "key": 1, "locate": [1], "kind": "O"}, {"file": 2, "key": 1, "locate": [1], "kind": "J"},
              {"file": 2, "key": 1, "locate": [1], "kind": "R"}, {"file": 2, "key": 1, "locate": [1], "kind": "W"}],
    "columns": [{"name": "Id", "field": "Id"}, {"name": "GrpId", "field": "GrpId"},
                {"name": "OName", "link": 1, "field": "Name"}, {"name": "JName", "link": 2, "field": "Name"},
                {"name": "RName", "link": 3, "field": "Name"}, {"name": "WName", "link": 4, "field": "Name"}]
  }}]})";

// The task open's sources over the main application's data files: the main
// file on each DBMS of the table.
TEST_F(LinkKindOpened, TheOpenReadsTheOuterLinksOfAMainFileOnARecordOrientedDbms) {
  APP_DESC desc;
  ASSERT_EQ(app_desc_parse(kDesc, "kinds.json", desc), "");
  ASSERT_EQ(app_compile_exprs(desc), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(desc, built), "");
  ASSERT_EQ(built.tasks.size(), 1u);
  TASK_DEF* def = task_def_new();
  def->rec = new TASK_REC();
  bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, 1);
  DSP_SET forms;
  ASSERT_EQ(task_image_read(def, &forms, built.tasks[0].record.data(), built.tasks[0].record.size(), 0), TASK_IMG_OK);
  app_table_reset();
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_NE(app, nullptr);
  DSRC_DEF* files = app->sec.files.alloc(2);
  files[2].dbms = static_cast<uint8_t>(kSqlite);
  CTL_STACK context;
  const char image[] = {'O', 'J', 'R', 'W'};
  // A view kept across the opens (with more sources than the task's) and a
  // view definition made again in place read as the fresh ones.
  std::unique_ptr<TASK_SPEC> kept = task_spec_from_def(*def);
  kept->sources.resize(7);
  kept->sources[6].default_name = "a name the task does not have";
  kept->sources[0].none = true;
  VIEW_DEF reused;
  for (const int32_t dbms : {kSqlite, kPg, kMem, kNone}) {
    SCOPED_TRACE(dbms);
    files[1].dbms = static_cast<uint8_t>(dbms);
    const bool records = dbms == kMem;
    std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def);
    task_spec_sources(context, *def, *spec);
    ASSERT_EQ(spec->links.size(), 4u);
    ASSERT_EQ(spec->sources.size(), 5u);
    EXPECT_EQ(spec->sources[0].dbms, dbms);
    for (std::size_t l = 0; l < 4; ++l) {
      SCOPED_TRACE(l);
      const char want = image[l] == 'O' && records ? 'R' : image[l];
      EXPECT_EQ(spec->links[l].join, want);
      // A joined, outer or write link writes its file; a read link only reads it.
      EXPECT_EQ(spec->sources[l + 1].letters[0], want == 'R' ? 'R' : 'W');
      // The image keeps its letter.
      EXPECT_EQ(def->entry(TT_LINKS, static_cast<int32_t>(l))[LK_KIND_AT], image[l]);
    }
    // The view the task's instance reads.
    VIEW_DEF v;
    view_def_from_task(*def, {files + 2, files + 2, files + 2, files + 2}, v);
    ASSERT_EQ(v.links.size(), 4u);
    EXPECT_EQ(v.links[0].kind, 'O');
    view_links_as_opened(*spec, v);
    EXPECT_EQ(v.links[0].kind, records ? 'R' : 'O');
    EXPECT_EQ(v.joins(0), !records);
    EXPECT_EQ(v.links[1].kind, 'J');

    task_spec_refresh(*def, *kept);
    task_spec_sources(context, *def, *kept);
    ASSERT_EQ(kept->sources.size(), spec->sources.size());
    for (std::size_t i = 0; i < spec->sources.size(); ++i) {
      SCOPED_TRACE(i);
      const TASK_SPEC_SOURCE &got = kept->sources[i], &want = spec->sources[i];
      EXPECT_EQ(got.ref.obj, want.ref.obj);
      EXPECT_EQ(got.ref.comp, want.ref.comp);
      EXPECT_EQ(std::string(got.letters, 3), std::string(want.letters, 3));
      EXPECT_EQ(got.default_name, want.default_name);
      EXPECT_EQ(got.fixed_name, want.fixed_name);
      EXPECT_EQ(got.dbms, want.dbms);
      EXPECT_EQ(got.record_size, want.record_size);
      EXPECT_EQ(got.app_index, want.app_index);
      EXPECT_EQ(got.none, want.none);
    }
    for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(kept->links[l].join, spec->links[l].join) << l;
    view_def_from_task(*def, {files + 2, files + 2, files + 2, files + 2}, reused);
    ASSERT_EQ(reused.links.size(), 4u);
    ASSERT_EQ(reused.fields.size(), 6u);
    for (std::size_t l = 0; l < 4; ++l) {
      EXPECT_EQ(reused.links[l].kind, image[l]) << l;
      EXPECT_EQ(reused.links[l].first_field, v.links[l].first_field) << l;
      EXPECT_EQ(reused.links[l].field_count, v.links[l].field_count) << l;
    }
    for (std::size_t f = 0; f < 6; ++f) {
      EXPECT_EQ(reused.fields[f].source, v.fields[f].source) << f;
      EXPECT_EQ(reused.fields[f].column, v.fields[f].column) << f;
      EXPECT_EQ(reused.fields[f].locate_from, v.fields[f].locate_from) << f;
    }
    EXPECT_EQ(reused.steps.size(), v.steps.size());
  }
  app->sec.files.release();
  app_table_reset();
  task_def_delete(def);
}

}  // namespace

// The view reads the links as the open left them: an outer link the open
// made a read link is read by itself, its file only read; a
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
