// The engine's default settings (the QUARN.INI the build writes into the
// engine's folder) name the sample application's database: its data files,
// read from the built sample control file, open on it and give the
// generated rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "repository/ctl/ktf_file.h"
#include "settings/db_sections.h"
#include "settings/srv_sections.h"
#include "support/sql_gw_fixture.h"

namespace {

const std::string SAMPLE_DIR = QUARN_SAMPLE_DIR;

// The process's INI file is the engine's default one (chosen once per
// process, before the first open).
void use_engine_ini() {
  std::string option = std::string("/INI=") + QUARN_ENGINE_INI;
  std::vector<char> cmd(option.begin(), option.end());
  cmd.push_back(0);
  ini_take_file_option(cmd.data());
}

// Every row of a data file through a view of all its fields, in key 1's
// order: the first field's values.
std::vector<int32_t> first_field_values(FM_CTX& c, DSRC_DEF* def) {
  FM_OPEN_FILE ofr{};
  ofr.def = def;
  ofr.slot = -1;
  std::vector<int32_t> fields(static_cast<std::size_t>(def->field_count));
  for (int32_t i = 0; i < def->field_count; ++i) fields[static_cast<std::size_t>(i)] = i;
  FM_OPREC rec{};
  VAL_BUF position{};
  sql_view_init(rec, &ofr, def->field_count, fields.data(), 0, &position);
  std::vector<uint8_t> values(static_cast<std::size_t>(rec.values_len), 0);
  std::vector<uint8_t> changed(fields.size(), 0);
  rec.values = values.data();
  rec.changed = changed.data();
  std::vector<int32_t> out;
  EXPECT_EQ(fm_datafile_open(c, &ofr, nullptr, 'R', 'W', 'N'), 0);
  EXPECT_EQ(c.fm_exec('p', &rec, 1), 0);
  EXPECT_EQ(c.fm_exec('b', &rec, 1), 0);
  EXPECT_EQ(c.fm_exec('o', &rec, 1), 0);
  for (int guard = 0; guard < 10000; ++guard) {
    const int32_t r = c.fm_exec('F', &rec, 1);
    if (r != 0) {
      EXPECT_EQ(r, 60);
      break;
    }
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[0].offset, NUM_SIZE);
    out.push_back(num_to_long(n, NUM_PREC_STD));
  }
  c.fm_exec('c', &rec, 1);
  c.fm_exec('e', &rec, 1);
  c.fm_exec('r', &rec, 1);
  if (ofr.open_count) fm_datafile_close(c, &ofr);
  sql_view_free(rec, &position);
  mem_release(ofr.phys_name);
  mem_release(ofr.dsrc_name);
  return out;
}

TEST(SampleSettings, TheDefaultSettingsOpenTheSampleData) {
  use_engine_ini();
  FM_TEST_ENV env;
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_MESSAGES messages;
  ini_open(0);
  gw_folder_set(QUARN_GW_DIR);
  gw_cache_init();
  {
    FM_CTX c(nullptr);
    c.fm_init();
    // A database line counts once its DBMS is loaded.
    server_table_load(nullptr);
    db_table_load(nullptr, nullptr);
    // The database the sample's description names, on the embedded DBMS.
    const DB_DEF* db = db_lookup(nullptr, "Sample");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->dbms, SQL_DBMS);
    ASSERT_NE(db->location, nullptr);
    EXPECT_EQ(std::string(db->location), SAMPLE_DIR + "/sample.db");
    KTF_FILE ctl(c);
    ctl.set_flat(1, (SAMPLE_DIR + "/sample_orders.kvf").c_str());
    int created = 0;
    ASSERT_EQ(ctl.open('R', &created), 1);
    APP_BUILT app;
    app.app.env = &env.rec;
    ASSERT_EQ(app_read_back(ctl, app), "");
    ASSERT_EQ(app.app.files.count(), 3);
    // Customers, orders and order lines: the rows the description asks for,
    // numbered from 1.
    const std::size_t rows[3] = {20, 50, 150};
    for (int32_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      DSRC_DEF* d = app.app.files.entry(n);
      EXPECT_EQ(d->dbms, SQL_DBMS);  // taken from the database line
      const std::vector<int32_t> ids = first_field_values(c, d);
      ASSERT_EQ(ids.size(), rows[n - 1]);
      EXPECT_EQ(ids.front(), 1);
    }
    ctl.close();
    c.fm_term();
  }
  gw_cache_free();
  gw_folder_set("");
  db_table_free();
  server_table_free();
  ini_close();
}

}  // namespace
