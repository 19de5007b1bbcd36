// Fakes of the layers above the property model (repository, task runtime,
// expression engine, screens, control and data layers), installed as the
// property model's services for the lifetime of the object. Only one may
// live at a time.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "props/props_services.h"

// Serves every call from one live object: the lambdas capture nothing and reach the test's data
// through me(). Lookups answer from the public maps and vectors, which a test fills before the
// code under test runs, while other entries follow fixed number rules or log the call for the test
// to read back. The constructor sets me() before it installs the table, and the destructor puts
// the earlier table back before it clears me(), so an installed entry finds an object.
class FAKE_PROPS_SERVICES {
 public:
  FAKE_PROPS_SERVICES() {
    me() = this;
    PROPS_SERVICES s;
    s.model_find = [](const OBJ_REF* r) -> MODEL* {
      auto it = me()->models.find({r->comp.comp, r->comp.obj});
      return it == me()->models.end() ? nullptr : it->second;
    };
    s.task_field = [](int32_t level, int32_t field) -> FLD_DEF* {
      auto it = me()->fields.find({level, field});
      return it == me()->fields.end() ? nullptr : it->second;
    };
    s.task_expr_count = [] { return me()->expr_count; };
    // An expression without an entry yields the caller's default, so a stored 0 differs from an
    // absent one.
    s.eval_logical = [](int32_t expr, int32_t dflt) {
      auto it = me()->expr_values.find(expr);
      return it == me()->expr_values.end() ? dflt : it->second;
    };
    // Item n counts from 1. With text 235 and count 2, n = 2 writes "No"; with count 1 the same n
    // returns early and buf keeps its old content.
    s.choice_item_text = [](int32_t text, int32_t count, int32_t n, char* buf, int32_t len) {
      auto it = me()->choices.find(text);
      if (it == me()->choices.end() || n < 1 || n > count || n > static_cast<int32_t>(it->second.size())) return;
      std::snprintf(buf, static_cast<std::size_t>(len), "%s", it->second[static_cast<std::size_t>(n - 1)].c_str());
    };
    // Field 3 at level 1 gives "C1".
    s.column_letters = [](int32_t level, int32_t field, char* buf, int32_t len) {
      std::snprintf(buf, static_cast<std::size_t>(len), "%c%d", 'A' + field - 1, level);
    };
    s.task_chain_depth = [] { return me()->chain_depth; };
    s.task_field_id = [](int32_t level, int32_t pos) { return level * 1000 + pos; };
    // Undoes task_field_id for the same level: position 5 at level 2 has id 2005, and 2005 - 2000
    // is 5 again.
    s.task_field_pos = [](void*, int32_t level, int32_t id) { return id - level * 1000; };
    s.task_param_counter_next = [] { return ++me()->param_counter; };
    // The index counts from 0 here. The pointer leads into the vector, so growing task_params may
    // invalidate it.
    s.task_param = [](int32_t index) -> const PROP_PARAM* {
      if (index < 0 || index >= static_cast<int32_t>(me()->task_params.size())) return nullptr;
      return &me()->task_params[static_cast<std::size_t>(index)];
    };
    s.comp_ref_remap = [](int32_t, int32_t, int32_t kind, COMP_REF* ref) {
      me()->remapped.push_back(kind);
      ref->obj += 100;
    };
    // Adds 1000 where the remap adds 100, so the number shows which ran: object 5 becomes 105,
    // 1005, or 1105 after both.
    s.comp_ref_to_own = [](int32_t kind, COMP_REF* ref) {
      me()->owned.push_back(kind);
      ref->obj += 1000;
      ref->comp = COMP_OWN;
    };
    s.main_object_count = [](int32_t) { return me()->main_count; };
    s.comp_app_index = [](int32_t comp) { return comp; };
    // The handle is the fake's own address; the other file entries ignore it, and closing only
    // counts.
    s.file_def_open_ref = [](int32_t, const COMP_REF*) -> void* { return me()->file_open ? me() : nullptr; };
    s.file_def_open = [](int32_t, int32_t) -> void* { return me()->file_open ? me() : nullptr; };
    s.file_field_pos = [](void*, int32_t id) { return me()->field_pos(id); };
    s.file_field_id = [](void*, int32_t pos) { return pos >= 1 && pos <= 9 ? 700 + pos : 0; };
    s.file_index_pos = [](void*, int32_t id) { return id == 50 ? 2 : 0; };
    s.file_index_id = [](void*, int32_t pos) { return pos == 2 ? 50 : 0; };
    s.file_def_close = [](void*) { ++me()->closed; };
    s.task_pos_of_id = [](int32_t id) { return id == 333 ? 4 : 0; };
    s.task_id_at = [](int32_t pos) { return 330 + pos; };
    s.task_count = [] { return 5; };
    s.range_table_present = [] { return true; };
    // Reading a position never set yields 0 and also adds it to ranges.
    s.range_field = [](int32_t pos) { return me()->ranges[pos]; };
    s.range_field_set = [](int32_t pos, int32_t v) { me()->ranges[pos] = v; };
    // Logs the request only; the values in ranges stay.
    s.range_table_release = [](int32_t pos, int32_t count) { me()->released.push_back({pos, count}); };
    // Any dbms other than 7 leaves the field untouched.
    s.storage_pick = [](FLD_DEF* f, int32_t dbms) {
      if (dbms != 7) return false;
      f->storage = 9;
      f->length = 77;
      f->database_definition = 2;
      return true;
    };
    previous_ = props_services_set(s);
  }
  ~FAKE_PROPS_SERVICES() {
    props_services_set(previous_);
    me() = nullptr;
  }
  // A copy's destructor would restore the table and clear me() while the original still lives.
  FAKE_PROPS_SERVICES(const FAKE_PROPS_SERVICES&) = delete;
  FAKE_PROPS_SERVICES& operator=(const FAKE_PROPS_SERVICES&) = delete;

  // Application models by (component index, object number).
  std::map<std::pair<int32_t, int32_t>, MODEL*> models;
  // Fields of the running task tree by (relative level, field index).
  std::map<std::pair<int32_t, int32_t>, FLD_DEF*> fields;
  int32_t expr_count = 0;
  std::map<int32_t, int32_t> expr_values;
  // Choice lists by constant-file text number.
  std::map<int32_t, std::vector<std::string>> choices{{235, {"Yes", "No"}}};
  int32_t chain_depth = 0;
  int32_t param_counter = 0;
  std::vector<PROP_PARAM> task_params;
  std::vector<int32_t> remapped;
  std::vector<int32_t> owned;
  int32_t main_count = 0;
  bool file_open = true;
  int32_t closed = 0;
  // Data-file field identifiers of positions 1 to 9 are 701 to 709.
  int32_t field_pos(int32_t id) const { return id >= 701 && id <= 709 ? id - 700 : 0; }
  std::map<int32_t, int32_t> ranges;
  std::vector<std::pair<int32_t, int32_t>> released;

 private:
  static FAKE_PROPS_SERVICES*& me() {
    static FAKE_PROPS_SERVICES* instance = nullptr;
    return instance;
  }
  PROPS_SERVICES previous_;
};
