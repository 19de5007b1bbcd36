// Applications written as control files by the section writers (flat, or
// the table form into an open control file), and the fixture that opens
// them over a real SQL gateway.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apps_fixture.h"
#include "support/dsrc_pkey.h"
#include "base/core/memory.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "ctl_builder/ctl_builder.h"
#include "repository/apps/app_open.h"
#include "support/sql_gw_fixture.h"

namespace apps_test {

// Records the writers produce; written as one flat control file.
class COLLECT : public SECTION_SINK {
 public:
  explicit COLLECT(bool flat = true) : flat_(flat) {}
  int put(uint8_t kind, const uint8_t* key, const uint8_t* b, int32_t len, int mode, uint32_t) override {
    std::vector<uint8_t> k(key ? key : nullptr, key ? key + 1 + key[0] : nullptr);
    if (mode == KTF_DELETE) {
      recs.erase({kind, k});
      return 1;
    }
    if (len > 0) recs[{kind, k}] = std::vector<uint8_t>(b, b + len);
    return 1;
  }
  bool flat_form() const override { return flat_; }
  std::map<std::pair<uint8_t, std::vector<uint8_t>>, std::vector<uint8_t>> recs;

 private:
  bool flat_;
};

struct APP_SPEC {
  std::vector<std::pair<int32_t, const char*>> programs;
  std::vector<COMP_INFO*> comps;
  int flag_byte = 0;
  int version = 940;
  bool damaged_programs = false;
  // Texts of the application header at their offsets.
  std::map<int32_t, std::string> header_texts = {};
  // Fifth access key of the programs (object word; component -1).
  int32_t programs_key5 = 0;
  // Data files (number, name), each with one field "Id" and its key.
  std::vector<std::pair<uint32_t, std::string>> files = {};
  // Models (id, name) of the models repository.
  std::vector<std::pair<int32_t, std::string>> models = {};
  // The model (an id of the models above) every file's field names; 0: none.
  int32_t field_model = 0;
};

// Writes a flat control file at path, or with table the table form into
// the open control file.
void write_app(const std::string& path, const APP_SPEC& spec, KTF_FILE* table = nullptr) {
  SECTION_APP app;
  COLLECT c(table == nullptr);
  app.sink = &c;
  std::memset(app.record.bytes, 0, APP_RECORD_SIZE);
  app_record_word_set(app.record, APP_REC_VERSION_AT, spec.version);
  app.record.bytes[8] = static_cast<uint8_t>(spec.flag_byte);
  if (table) app_record_word_set(app.record, 0, 2000);  // the control table's row length
  DSRC_DEF* d = spec.files.empty() ? nullptr : app.files.alloc(static_cast<int32_t>(spec.files.size()));
  for (std::size_t i = 0; i < spec.files.size(); ++i) {
    DSRC_DEF& f = d[i + 1];
    const std::string& name = spec.files[i].second;
    f.number = spec.files[i].first;
    f.name_len = static_cast<uint8_t>(name.size());
    f.texts = static_cast<char*>(mem_dup(f.name_len, name.c_str()));
    f.field_count = 1;
    f.fields = dsrc_def_alloc_fields(1);
    fld_def_set_name(&f.fields[0], "Id");
    dsrc_pkey_set(f);
    f.use_count = 1;
    SECTION_ARGS one;
    one.file = &f;
    if (spec.field_model) {
      // The model reference in its stored form: the model's id in the own
      // application.
      OBJ_REF m = OBJ_REF::make();
      m.comp = {spec.field_model, COMP_OWN};
      f.fields[0].props->SetModelRef(&m, false);
      one.leave_unresolved = 1;
    }
    ASSERT_EQ(ctl_section_write(app, SECT_FILE_DETAIL, 0, one), 1);
  }
  if (d) {
    SECTION_ARGS fa;
    fa.count = app.files.count();
    fa.entries = app.files.entry(1);
    ASSERT_EQ(ctl_section_write(app, SECT_FILES, 0, fa), 1);
  }
  TASK_REC* p = app.programs.alloc(static_cast<int32_t>(spec.programs.size()));
  for (std::size_t i = 0; i < spec.programs.size(); ++i) {
    p[i].set_id(spec.programs[i].first);
    p[i].set_name(spec.programs[i].second);
  }
  for (const auto& [id, name] : spec.models) {
    MODEL* m = app.models.models().append();
    m->set_id(id);
    m->set_lookup_name(name.c_str());
  }
  if (!spec.models.empty()) {
    SECTION_ARGS ma;
    ASSERT_EQ(ctl_section_write(app, SECT_MODELS, 0, ma), 1);
  }
  app.header.alloc(1);
  for (const auto& [at, text] : spec.header_texts)
    std::memcpy(app.header.entry(0)->bytes + at, text.data(), text.size());
  app_record_word_set(app.record, APP_REC_PRGS_KEY5_AT, spec.programs_key5);
  app_record_word_set(app.record, APP_REC_PRGS_KEY5_AT + 4, -1);
  app.comps.splice(0, 0, static_cast<int32_t>(spec.comps.size()));
  for (std::size_t i = 0; i < spec.comps.size(); ++i) {
    std::vector<uint8_t> rec(static_cast<std::size_t>(spec.comps[i]->record_size()));
    spec.comps[i]->record_write(rec.data());
    ASSERT_GT(app.comps.comp_at(static_cast<int32_t>(i))->record_read(rec.data(), rec.size()), 0);
  }
  SECTION_ARGS a;
  a.count = app.programs.count();
  a.entries = app.programs.entries();
  ASSERT_EQ(ctl_section_write(app, SECT_PROGRAMS, 0, a), 1);
  for (int32_t i = 0; table && i < app.programs.count(); ++i) {
    SECTION_ARGS one;
    one.program = app.programs.entry(i);
    ASSERT_EQ(ctl_section_write(app, SECT_PROGRAM, 0, one), 1);
  }
  a = SECTION_ARGS{};
  a.buffer = app.header.entry(0);
  ASSERT_EQ(ctl_section_write(app, SECT_APP_HDR, 0, a), 1);
  int32_t len = 0;
  a = SECTION_ARGS{};
  a.out_length = &len;
  ASSERT_EQ(ctl_section_write(app, SECT_COMPS, 0, a), 1);
  app_record_word_set(app.record, APP_REC_COMPS_LEN_AT, len);
  ASSERT_EQ(app_record_save(app), 1);
  CTL_BUILDER b;
  for (auto& [k, v] : c.recs) {
    if (spec.damaged_programs && k.first == 9) v.resize(3);
    ASSERT_EQ(b.add(k.first, k.second, v), "");
  }
  if (table)
    ASSERT_EQ(b.write_table(*table), "");
  else
    ASSERT_EQ(b.write_flat(path), "");
}

COMP_INFO* flat_comp(int32_t id, const char* name, const std::string& file, int immediate = 1) {
  auto* c = new COMP_INFO();
  c->id = static_cast<uint32_t>(id);
  c->name = name;
  c->flat = 1;
  c->immediate = static_cast<uint32_t>(immediate);
  c->set_app_file(file.c_str());
  return c;
}

class AppOpen : public SQL_GW_FIXTURE {
 protected:
  AppOpen() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    table_reset();
  }
  void TearDown() override {
    for (COMP_INFO* c : owned_) delete c;
    SQL_GW_FIXTURE::TearDown();
  }
  std::string path(const char* n) { return dir_.path() + "/" + n + ".kvf"; }
  COMP_INFO* comp(int32_t id, const char* name, const char* file, int immediate = 1) {
    owned_.push_back(flat_comp(id, name, path(file), immediate));
    return owned_.back();
  }
  void ctx_for(APP_CTX& ctx, const char* main) {
    ctx.fm = a.get();
    ctx.main_row.flat = 1;
    ctx.main_flat_path = path(main);
  }
  int32_t used_slots() {
    int32_t n = 0;
    for (int32_t i = 0; i < CTL_VEC::SLOTS; ++i) n += ctl_vec().get_app(i) != nullptr;
    return n;
  }
  // Writes an application into a control table of the database "SALES".
  void write_table(const char* prefix, const char* table, const APP_SPEC& spec) {
    APP_LIST_ROW row;
    row.prefix = prefix;
    row.ctl_name = table;
    row.dbms = SQL_DBMS;
    row.database = "SALES";
    KTF_FILE f(*a);
    f.set_entry(&row);
    f.set_may_create(1);
    f.set_new_row_len(2000);
    int created = 0;
    ASSERT_EQ(f.open('W', &created), 1);
    write_app("", spec, &f);
    f.close();
  }
  // The context's databases: "SALES" on the SQL gateway, a table DBMS.
  static int sales_db(APP_CTX*, const char* name, int32_t* dbms, int* table) {
    if (std::string(name) != "SALES") return 0;
    *dbms = SQL_DBMS;
    *table = 1;
    return 1;
  }
  std::vector<COMP_INFO*> owned_;
};

}  // namespace apps_test
