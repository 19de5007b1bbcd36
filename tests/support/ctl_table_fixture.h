// A control table on the embedded SQLite gateway: the applications-list row
// naming it and new KTF_FILE objects over it, for the control-file store,
// the section loaders and the application builder tests.
#pragma once

#include <memory>
#include <string>

#include "ctl_builder/ctl_builder.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ktf_file.h"
#include "support/sql_gw_fixture.h"

class CTL_TABLE_FIXTURE : public SQL_GW_FIXTURE {
 protected:
  // row_len: the row length of a control table the store creates.
  explicit CTL_TABLE_FIXTURE(int32_t row_len) : SQL_GW_FIXTURE("QNSQLITE"), row_len_(row_len) {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    row.prefix = "APP";
    row.ctl_name = "APPCTL";
    row.dbms = SQL_DBMS;
    row.database = "SALES";
  }
  // A store object over the table, not yet open.
  std::unique_ptr<KTF_FILE> make(int packing, bool create = true) {
    auto f = std::make_unique<KTF_FILE>(*a);
    f->set_entry(&row);
    f->set_may_create(create ? 1 : 0);
    f->set_new_row_len(row_len_);
    f->set_packing(packing);
    return f;
  }
  // A control file with its header, open for writing; new: the table is
  // expected not to exist yet.
  std::unique_ptr<KTF_FILE> fresh(int packing = 1, bool is_new = true) {
    auto f = make(packing);
    int created = 0;
    EXPECT_EQ(f->open('W', &created), 1);
    EXPECT_EQ(created, is_new ? 1 : 0);
    auto h = ctl_header_record(row_len_, packing, "Sample");
    EXPECT_EQ(f->record_io(1, nullptr, h.data(), KTF_HEADER_LEN, KTF_WRITE), 1);
    return f;
  }
  APP_LIST_ROW row;

 private:
  int32_t row_len_;
};
