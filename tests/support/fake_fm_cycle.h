// A fake of the record cycle's cursor and fetch operations for data-layer
// tests ('b', 'o', 'F', 'c', 'e'): each calls its gateway slot on the
// table's cursor record, and the fetch converts the stored record into the
// view's values. No ranges, locks, record cache or transactions. Installed
// for the scope's lifetime.
#pragma once

#include <cstring>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/stor_conv.h"

class FAKE_FM_CYCLE {
 public:
  FAKE_FM_CYCLE() {
    FM_CYCLE c = fm_cycle();
    saved_ = c;
    c.cursor_define = define;
    c.cursor_open = [](FM_CTX& ctx, FM_OPREC* rec) { return call(ctx, rec, &DB_GATEWAY_A::cursor_open); };
    c.fetch = fetch;
    c.cursor_close = [](FM_CTX& ctx, FM_OPREC* rec) { return call(ctx, rec, &DB_GATEWAY_A::cursor_close); };
    c.cursor_release = release;
    fm_cycle_set(c);
  }
  ~FAKE_FM_CYCLE() { fm_cycle_set(saved_); }
  FAKE_FM_CYCLE(const FAKE_FM_CYCLE&) = delete;
  FAKE_FM_CYCLE& operator=(const FAKE_FM_CYCLE&) = delete;

 private:
  using SLOT = int32_t (*DB_GATEWAY_A::*)(DB_GATEWAY*, FM_CURSOR*);
  static int32_t call(FM_CTX& ctx, FM_OPREC* rec, SLOT slot) {
    FM_CURSOR* cur = fm_cursor_of(ctx, rec);
    if (!cur || !rec->open_table) return 23;
    DB_GATEWAY* g = dbms_object(ctx, rec->open_table->def->dbms);
    if (!g) return 11;
    return (gw_slots_a(g)->*slot)(g, cur);
  }
  static int32_t define(FM_CTX& ctx, FM_OPREC* rec) {
    FM_CURSOR* cur = fm_cursor_of(ctx, rec);
    if (!cur) return 23;
    const int32_t n = cur->rec_len > 0 ? cur->rec_len : 1;
    cur->values = static_cast<uint8_t*>(mem_zalloc(n));
    cur->before = static_cast<uint8_t*>(mem_zalloc(n));
    cur->changed = static_cast<uint8_t*>(mem_zalloc(cur->field_count + 1));
    cur->before_flags = static_cast<uint8_t*>(mem_zalloc(cur->field_count + 1));
    cur->position = rec->position;
    return call(ctx, rec, &DB_GATEWAY_A::cursor_define);
  }
  static int32_t fetch(FM_CTX& ctx, FM_OPREC* rec) {
    const int32_t r = call(ctx, rec, &DB_GATEWAY_A::fetch);
    if (r != 0) return r;
    FM_CURSOR* cur = fm_cursor_of(ctx, rec);
    const DSRC_DEF* def = rec->open_table->def;
    for (int32_t i = 0; i < rec->field_count; ++i) {
      const FLD_DEF* f = def->fields + rec->field_list[i];
      fld_from_storage(stor_conv_thread(), f, cur->values + cur->field_ofs[i].offset,
                       rec->values + rec->slots[i].offset);
    }
    return 0;
  }
  static int32_t release(FM_CTX& ctx, FM_OPREC* rec) {
    const int32_t r = call(ctx, rec, &DB_GATEWAY_A::cursor_release);
    FM_CURSOR* cur = fm_cursor_of(ctx, rec);
    if (cur) {
      for (uint8_t** b : {&cur->values, &cur->before, &cur->changed, &cur->before_flags}) {
        mem_release(*b);
        *b = nullptr;
      }
    }
    return r;
  }
  FM_CYCLE saved_;
};
