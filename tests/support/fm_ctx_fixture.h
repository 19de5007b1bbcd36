// A data-layer test over the test gateways: the property model's defaults,
// the main environment with the server "DEFAULT" (local) and the database
// "SALES" of the test gateway's DBMS (index 4), the data layer's answers to
// the lower layers, its error box and status line recorded (FM_TEST_MESSAGES),
// and one data-layer context (fm_init at the start, fm_term at the end); a
// test table and a view of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_gateways.h"
#include "support/fm_messages.h"

// A table of the database "SALES": ID (N, signed integer of 4 bytes) and
// NAME (A, string of 10 bytes), with its open-file record.
struct FM_TEST_TABLE {
  TEST_DSRC src{2, 0, 0, 0, 0};
  FM_OPEN_FILE ofr{};
  explicit FM_TEST_TABLE(const char* phys = "customers", const char* database = "SALES", int32_t dbms = TGW_DBMS) {
    DSRC_DEF& d = src.d;
    d.dbms = static_cast<uint8_t>(dbms);
    d.number = 7;
    src.set_text(DSRC_TEXT_NAME, "Customers");
    src.set_text(DSRC_TEXT_PHYS, phys);
    src.set_text(DSRC_TEXT_DATABASE, database);
    fld_def_free(&d.fields[0]);
    fld_make(&d.fields[0], FLD_SPEC{'N', 4, 4, 9, 0});
    fld_def_set_name(&d.fields[0], "ID");
    fld_def_free(&d.fields[1]);
    fld_make(&d.fields[1], FLD_SPEC{'A', 1, 10});
    fld_def_set_name(&d.fields[1], "NAME");
    ofr.def = &d;
    ofr.slot = -1;
  }
  // The names the data layer recorded stay with the record while its file
  // is open (a test may end with the file open).
  ~FM_TEST_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
  FM_TEST_TABLE(const FM_TEST_TABLE&) = delete;
  FM_TEST_TABLE& operator=(const FM_TEST_TABLE&) = delete;
};

// A view of the test table: both fields, its values area and position.
struct FM_TEST_VIEW {
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  explicit FM_TEST_VIEW(FM_TEST_TABLE& t) {
    rec_view_init(&rec, &t.ofr, 2, fields, 255, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
  }
  ~FM_TEST_VIEW() {
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
  int32_t id() const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data(), NUM_SIZE);
    return num_to_long(n, NUM_PREC_STD);
  }
  std::string name() const { return std::string(reinterpret_cast<const char*>(values.data()) + 20, 10); }
};

class FM_CTX_FIXTURE : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    env_.rec.set_server_line("DEFAULT", "1,NONE");
    env_.rec.set_database_line("SALES", "5,,,,,/data/sales");
    gw = FM_TEST_GATEWAYS::state(TGW_DBMS);
    ASSERT_NE(gw, nullptr);
  }
  void TearDown() override {
    if (ctx) ctx->fm_term();
    ctx.reset();
    env_.rec.free_databases();
    env_.rec.free_servers();
  }

  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  FM_TEST_GATEWAYS gateways_;
  FM_TEST_MESSAGES messages_;
  std::unique_ptr<FM_CTX> ctx;
  TGW_STATE* gw = nullptr;
};
