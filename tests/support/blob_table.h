// A table with a BLOB field for the record-cycle tests of the gateways and
// the remote face: ID (N, signed 4 bytes) with a unique key and DATA (O),
// and a view of both fields whose BLOB data it owns.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "fm/def/stor_conv.h"
#include "support/sql_gw_fixture.h"

struct BLOB_TABLE {
  TEST_DSRC src{2, 1, 1, 0, 0};
  FM_OPEN_FILE ofr{};
  explicit BLOB_TABLE(const char* phys, const char* database = "SALES") {
    const FLD_SPEC specs[2] = {FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0},
                               FLD_SPEC{'O', STOR_BLOB, static_cast<int32_t>(sizeof(BLOB_TYPE))}};
    const char* names[2] = {"ID", "DATA"};
    sql_def_fill(src, 8, "Documents", phys, database, specs, names, 2);
    src.unique_first_key();
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~BLOB_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
  BLOB_TABLE(const BLOB_TABLE&) = delete;
  BLOB_TABLE& operator=(const BLOB_TABLE&) = delete;
};

// A view of both fields in key order; set() gives the BLOB a block of the
// view's own, freed with the view.
struct BLOB_VIEW {
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  uint8_t changed[2] = {1, 1};
  explicit BLOB_VIEW(BLOB_TABLE& t) {
    sql_view_init(rec, &t.ofr, 2, fields, 0, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    rec.changed = changed;
  }
  ~BLOB_VIEW() {
    BLOB_TYPE b = blob();
    blob_free_data(&b, 1);
    sql_view_free(rec, &position);
  }
  BLOB_VIEW(const BLOB_VIEW&) = delete;
  BLOB_VIEW& operator=(const BLOB_VIEW&) = delete;
  BLOB_TYPE blob() const {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), values.data() + rec.slots[1].offset, sizeof b);
    return b;
  }
  void set(int32_t id, const std::string& data) {
    const NUM_TYPE n = num_int(id);
    std::memcpy(values.data() + rec.slots[0].offset, n.b, NUM_SIZE);
    BLOB_TYPE b = blob();
    b.length = static_cast<uint32_t>(data.size());
    blob_alloc_data(&b);
    if (!data.empty()) std::memcpy(b.data, data.data(), data.size());
    std::memcpy(values.data() + rec.slots[1].offset, static_cast<const void*>(&b), sizeof b);
  }
  int32_t id() const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[0].offset, NUM_SIZE);
    return num_to_long(n, NUM_PREC_STD);
  }
  std::string data() const {
    const BLOB_TYPE b = blob();
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
  }
};
