// The section layer: every section written and read back field for field
// through the SQLite table form and the flat form, written again to the same
// bytes; the detail's reference count, the programs' kind-15 set, the
// writers' key words, damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "ctl_builder/ctl_builder.h"
#include "fm/fm_services.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/props_services.h"
#include "props/tables/prop_ids.h"
#include "repository/app/repos.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ktf_file.h"
#include "repository/folder/folders.h"
#include "rt/run/gctx.h"
#include "support/dsrc_pkey.h"
#include "support/shown_messages.h"
#include "support/ctl_table_fixture.h"
#include "support/task_levels.h"

namespace {

constexpr int32_t N = 2000;

// A constant key word makes the scrambled records the same from run to run and lets a test work
// out the next key by XOR.
uint32_t fixed_key() { return 0x5A5A1234u; }

// Records the writers produce, by (kind, key); the flat form's builder.
class COLLECT : public SECTION_SINK {
 public:
  explicit COLLECT(bool flat) : flat_(flat) {}
  // Keeps the latest record for each kind and key, so a second write replaces the first and
  // KTF_DELETE takes the record out. An empty record reports success but stores nothing, and an
  // earlier record under that key stays.
  int put(uint8_t kind, const uint8_t* key, const uint8_t* b, int32_t len, int mode, uint32_t) override {
    // A key starts with its own length byte, so a four-byte key is copied as five bytes. A null
    // key becomes an empty vector, under which a section with a single record is found.
    std::vector<uint8_t> k(key ? key : nullptr, key ? key + 1 + key[0] : nullptr);
    if (mode == KTF_DELETE) {
      recs.erase({kind, k});
      return 1;
    }
    if (len <= 0) return 1;
    recs[{kind, k}] = std::vector<uint8_t>(b, b + len);
    return 1;
  }
  bool flat_form() const override { return flat_; }
  // Adds the records in map order, by kind and then by key, and stops at the first error text. An
  // empty result means that all of them went in.
  std::string build(CTL_BUILDER& out) const {
    for (auto& [k, v] : recs) {
      const std::string e = out.add(k.first, k.second, v);
      if (!e.empty()) return e;
    }
    return "";
  }
  std::map<std::pair<uint8_t, std::vector<uint8_t>>, std::vector<uint8_t>> recs;

 private:
  bool flat_;
};

// One application of every kind of definition.
struct SAMPLE {
  // fill hands the application pointers to these lists, so a SAMPLE is declared before its
  // SECTION_APP and outlives it.
  FOLDERS file_folders, prg_folders, help_folders, right_folders;
  uint32_t rights_key = 0x10203040u;

  void fill(SECTION_APP& app) {
    // Clearing the record first gives a definite value to the words that fill does not set.
    std::memset(app.record.bytes, 0, APP_RECORD_SIZE);
    app_record_word_set(app.record, APP_REC_VERSION_AT, 940);
    // Files with their details.
    DSRC_DEF* d = app.files.alloc(2);
    // Slot 0 is reserved, so the two files sit at 1 and 2, with the numbers 10 and 20.
    for (int i = 1; i <= 2; ++i) {
      DSRC_DEF& f = d[i];
      f.number = static_cast<uint32_t>(10 * i);
      const std::string name = i == 1 ? "Customers" : "Orders";
      const std::string phys = i == 1 ? "CUST" : "ORD";
      f.name_len = static_cast<uint8_t>(name.size());
      f.len_phys = static_cast<int32_t>(phys.size());
      // The name and the physical name share one block with nothing between them; name_len and
      // len_phys tell where each ends. "CustomersCUST" is split as 9 and 4.
      f.texts = static_cast<char*>(mem_dup(f.name_len + f.len_phys, (name + phys).c_str()));
      f.field_count = 2;
      f.fields = dsrc_def_alloc_fields(2);
      fld_def_set_name(&f.fields[0], "Id");
      fld_def_set_name(&f.fields[1], i == 1 ? "Name" : "Total");
      dsrc_pkey_set(f);
      // The detail built here counts as loaded once. An entry read back has a use count of 0 until
      // its own detail is read.
      f.use_count = 1;
    }
    file_folders.resize(1);
    file_folders.at(0)->set_id(1);
    file_folders.at(0)->set_name("Sales");
    // Programs, one without letters.
    TASK_REC* p = app.programs.alloc(3);
    for (int i = 0; i < 3; ++i) {
      p[i].set_id(i + 1);
      p[i].set_name(i == 0 ? "Totals" : i == 1 ? "Invoice" : "Setup");
      p[i].image[TASK_REC::KIND_AT] = 'O';
    }
    // Three letters, five letters and none at all add up to the 8 that later checks expect in
    // letters_size. The third program covers the case of a program without a letters block.
    p[0].set_letters(reinterpret_cast<const uint8_t*>("ANN"), 3);
    p[1].set_letters(reinterpret_cast<const uint8_t*>("AAAND"), 5);
    // Folder 1 covers two programs, and folder 2 covers the one at index 2.
    prg_folders.resize(2);
    prg_folders.at(0)->set_id(1);
    prg_folders.at(0)->set_count(2);
    prg_folders.at(1)->set_id(2);
    prg_folders.at(1)->set_start(2);
    prg_folders.at(1)->set_count(1);
    // Helps: a prompt with a property list, one of an unknown kind.
    HELP_ENTRY* h = app.helps.alloc(2);
    h[0].set_id(1);
    h[0].set_kind('P');
    h[0].set_name("Customer number");
    help_props_create(&h[0]);
    h[1].set_id(2);
    h[1].set_kind('Q');
    h[1].set_folder(1);
    help_folders.resize(1);
    help_folders.at(0)->set_id(1);
    // Rights.
    RIGHT_ENTRY* r = app.rights.alloc(2);
    r[0].set_id(1);
    r[0].set_name("Manager");
    r[0].set_key("BOSS");
    r[1].set_id(2);
    r[1].set_name("Clerk");
    right_folders.resize(0);
    // The header.
    APP_HDR* hdr = app.header.alloc(1);
    std::memcpy(hdr->bytes + 28, "SECRET-ONE", 10);
    std::memcpy(hdr->bytes + 58, "SECRET-TWO", 10);
    std::memcpy(hdr->bytes + 100, "Sample application", 18);
    // Menus: one with a sub-menu, extra bytes and rows.
    MENU** menus = app.menus.alloc(2);
    // Item ids are 101 and 102 in the first menu and 201 and 202 in the second. Together with 111
    // in the sub-menu they are unique, which the path lookups by id rely on.
    for (int m = 0; m < 2; ++m) {
      menus[m] = menu_new();
      bytes::put_le32(menus[m]->header, m + 1);
      MENU_ITEM* it = menu_items_set(menus[m], 2);
      it[0].set_id(100 * (m + 1) + 1);
      it[0].set_text(m == 0 ? "File" : "Help");
      it[1].set_id(100 * (m + 1) + 2);
      it[1].set_text("Exit");
      // The pool holds the caption and more bytes.
      it[1].set_extra(reinterpret_cast<const uint8_t*>("Exitxyz"), 7);
    }
    MENU* sub = menu_new();
    MENU_ITEM* s = menu_items_set(sub, 1);
    s[0].set_id(111);
    s[0].set_text("Open");
    uint8_t rows[2 * MENU_ROW_SIZE];
    for (int i = 0; i < 2 * MENU_ROW_SIZE; ++i) rows[i] = static_cast<uint8_t>(i);
    menu_rows_set(sub, rows, 2);
    // Hangs the sub-menu under "File" of the first menu, so item 111 is reached through "File" and
    // then "Open".
    menu_item_set_sub(&menus[0]->items[0], sub);
    // Components and models.
    app.comps.splice(0, 0, 2);
    app.comps.comp_at(0)->make(1, "Ledger", "General ledger");
    app.comps.comp_at(1)->make(2, "Stock", "");
    app.models.models().splice(0, 0, 2);
    app.models.models()[0].set_id(1);
    app.models.models()[0].set_name("Money");
    app.models.models()[1].set_id(2);
    app.models.models()[1].set_name("Code");
    // Brings the header in line with the two models just added. write_all compares the length of
    // the written section with models_size from this header.
    app.models.refresh_hdr();
    app.files.set_folders(&file_folders);
    app.programs.set_folders(&prg_folders);
    app.helps.set_folders(&help_folders);
    app.rights.set_folders(&right_folders);
  }
};

// Writes every section of app, then the application record.
bool write_all(SECTION_APP& app, SAMPLE& s) {
  SECTION_ARGS a;
  bool ok = true;
  // Each file's detail is a record of its own, separate from the list of files, so it needs one
  // call per file.
  for (int i = 1; i <= app.files.count(); ++i) {
    SECTION_ARGS d;
    d.file = app.files.entry(i);
    ok &= ctl_section_write(app, SECT_FILE_DETAIL, 0, d) == 1;
  }
  a.count = app.files.count();
  // Starts at entry(1) because the reserved slot is not stored.
  a.entries = app.files.entry(1);
  a.folders = &s.file_folders;
  ok &= ctl_section_write(app, SECT_FILES, 0, a) == 1;
  // The folder count travels in the repository's header block, not with the folders. The loader
  // sizes its folder list from it before it reads the section.
  app.files.hdr().folder_count = s.file_folders.folder_count();
  a = SECTION_ARGS{};
  a.count = app.programs.count();
  a.entries = app.programs.entries();
  a.folders = &s.prg_folders;
  ok &= ctl_section_write(app, SECT_PROGRAMS, 0, a) == 1;
  app.programs.hdr().folder_count = s.prg_folders.folder_count();
  for (int i = 0; i < app.programs.count(); ++i) {
    SECTION_ARGS p;
    p.program = app.programs.entry(i);
    ok &= ctl_section_write(app, SECT_PROGRAM, 0, p) == 1;
  }
  // The property lists go out before the help entries; expect_same wants the stored entry of the
  // first help to show a props_size above 0.
  for (int i = 0; i < app.helps.count(); ++i) {
    SECTION_ARGS p;
    p.help = app.helps.entry(i);
    ok &= ctl_section_write(app, SECT_HELP_PROPS, 0, p) == 1;
  }
  a = SECTION_ARGS{};
  a.count = app.helps.count();
  a.entries = app.helps.entries();
  a.folders = &s.help_folders;
  ok &= ctl_section_write(app, SECT_HELPS, 0, a) == 1;
  app.helps.hdr().folder_count = s.help_folders.folder_count();
  a = SECTION_ARGS{};
  a.count = app.rights.count();
  a.entries = app.rights.entries();
  a.folders = &s.right_folders;
  // The section writer replaces the key word through this pointer. The new value must reach the
  // application record below, or the reader would unscramble with the wrong key.
  a.key_ptr = &s.rights_key;
  ok &= ctl_section_write(app, SECT_RIGHTS, 0, a) == 1;
  app_record_word_set(app.record, APP_REC_RIGHTS_KEY_AT, static_cast<int32_t>(s.rights_key));
  a = SECTION_ARGS{};
  a.buffer = app.header.entry(0);
  ok &= ctl_section_write(app, SECT_APP_HDR, 0, a) == 1;
  int32_t menus_len = 0;
  a = SECTION_ARGS{};
  a.count = app.menus.count();
  a.entries = app.menus.entries();
  a.out_length = &menus_len;
  ok &= ctl_section_write(app, SECT_MENUS, 0, a) == 1;
  // The reader has to know a menu record's length before it asks for it, so the length goes into
  // the application record. Components are handled in the same way.
  app_record_word_set(app.record, APP_REC_MENUS_LEN_AT, menus_len);
  int32_t comps_len = 0;
  a = SECTION_ARGS{};
  a.out_length = &comps_len;
  ok &= ctl_section_write(app, SECT_COMPS, 0, a) == 1;
  app_record_word_set(app.record, APP_REC_COMPS_LEN_AT, comps_len);
  int32_t models_len = 0;
  a.out_length = &models_len;
  ok &= ctl_section_write(app, SECT_MODELS, 0, a) == 1;
  EXPECT_EQ(models_len, app.models.hdr().models_size);
  app.files.hdr().folders_size = s.file_folders.stored_size();
  // Saves the words and header blocks set above; a change made after this call would not reach the
  // control file.
  ok &= app_record_save(app) == 1;
  return ok;
}

// Writes the sample's two menus; *len the record's length.
bool write_menus(SECTION_APP& app, int32_t* len) {
  SECTION_ARGS a;
  a.count = 2;
  a.entries = app.menus.entries();
  a.out_length = len;
  return ctl_section_write(app, SECT_MENUS, 0, a) == 1;
}

// Reads every section back into a fresh application.
struct LOADED {
  SECTION_APP app;
  FOLDERS file_folders, prg_folders, help_folders, right_folders;
  COMP_TABLE table;
  MENU* menus[4] = {};
  // Releases the menus that load put into the array. The two slots that load leaves unused are
  // null, and a test that hands the menus on must null their slots here, or they would be freed
  // twice.
  ~LOADED() {
    SECTION_ARGS a;
    a.count = 4;
    a.entries = menus;
    ctl_section_release(app, SECT_MENUS, a);
  }

  // Mirrors write_all from the reading side. The application record comes first, as the counts,
  // lengths and key word that the other sections need are taken from it.
  bool load(KTF_FILE* ctl) {
    app.ctl = ctl;
    app.comp_table = &table;
    // The result is inverted: a value other than 0 means that the record could not be read.
    if (app_record_read_failed(app)) return false;
    bool ok = true;
    const bool table_form = app.table_form();
    // Allocates by the stored count and then reads the stored header block over the repository's
    // header again. The files' block is the second one, hence one REPOS_HDR_SIZE past the start.
    app.files.alloc(app.files.hdr().count);
    app.files.hdr() = REPOS_HDR{};
    repos_hdr_read(&app.files.hdr(), app.record.bytes + APP_REC_HDRS_AT + REPOS_HDR_SIZE);
    // Folder lists are sized from the header in the table form only; in the flat form they stay
    // empty, and expect_same skips them.
    file_folders.resize(table_form ? app.files.hdr().folder_count : 0);
    SECTION_ARGS a;
    a.count = app.files.count();
    a.entries = app.files.entry(1);
    a.folders = &file_folders;
    ok &= ctl_section_read(app, SECT_FILES, 0, a) == 1;
    // The stored letter total is carried across alloc by hand, so the read below finds it whatever
    // alloc does to the header.
    const int32_t letters = app.programs.hdr().letters_size;
    app.programs.alloc(app.programs.hdr().count);
    app.programs.hdr().letters_size = letters;
    prg_folders.resize(table_form ? app.programs.hdr().folder_count : 0);
    a = SECTION_ARGS{};
    a.count = app.programs.count();
    a.entries = app.programs.entries();
    a.folders = &prg_folders;
    ok &= ctl_section_read(app, SECT_PROGRAMS, 0, a) == 1;
    app.helps.alloc(app.helps.hdr().count);
    help_folders.resize(table_form ? app.helps.hdr().folder_count : 0);
    a = SECTION_ARGS{};
    a.count = app.helps.count();
    a.entries = app.helps.entries();
    a.folders = &help_folders;
    ok &= ctl_section_read(app, SECT_HELPS, 0, a) == 1;
    app.rights.alloc(app.rights.hdr().count);
    a = SECTION_ARGS{};
    a.count = app.rights.count();
    a.entries = app.rights.entries();
    a.folders = &right_folders;
    // Reading takes the key word by value, the one write_all stored after the rights were
    // scrambled.
    a.key_word = static_cast<uint32_t>(app_record_word(app.record, APP_REC_RIGHTS_KEY_AT));
    ok &= ctl_section_read(app, SECT_RIGHTS, 0, a) == 1;
    app.header.alloc(1);
    a = SECTION_ARGS{};
    a.buffer = app.header.entry(0);
    ok &= ctl_section_read(app, SECT_APP_HDR, 0, a) == 1;
    a = SECTION_ARGS{};
    // The menus go into this struct's own array and not into app.menus, so the destructor is what
    // frees them.
    a.count = app.menus.hdr().count;
    a.length = app_record_word(app.record, APP_REC_MENUS_LEN_AT);
    a.entries = menus;
    ok &= ctl_section_read(app, SECT_MENUS, 0, a) == 1;
    ok &= app.comps.load(app, app_record_word(app.record, APP_REC_COMPS_LEN_AT)) == 1;
    ok &= app.models.load(app) == 1;
    return ok;
  }
};

class Sections : public CTL_TABLE_FIXTURE {
 protected:
  Sections() : CTL_TABLE_FIXTURE(N) {}
  void SetUp() override {
    CTL_TABLE_FIXTURE::SetUp();
    // The key source is shared by the whole process, so the old one is kept here and put back in
    // TearDown; otherwise later tests would run with the fixed key.
    saved_key = section_key_source_set(fixed_key);
  }
  void TearDown() override {
    section_key_source_set(saved_key);
    CTL_TABLE_FIXTURE::TearDown();
  }
  // Turns collected records into a flat control file in the fixture's directory and opens it for
  // reading. The entry and the flat path have to be set before open.
  std::unique_ptr<KTF_FILE> flat(const COLLECT& c) {
    CTL_BUILDER b;
    EXPECT_EQ(c.build(b), "");
    const std::string path = dir_.path() + "/APPCTL.kvf";
    EXPECT_EQ(b.write_flat(path), "");
    auto f = std::make_unique<KTF_FILE>(*a);
    f->set_entry(&row);
    f->set_flat(1, path.c_str());
    int created = 0;
    EXPECT_EQ(f->open('R', &created), 1);
    return f;
  }

  SECTION_KEY_FN saved_key = nullptr;
};

// Compares a loaded application with the one that was written. Details and help property lists are
// not part of their lists, so they are read here on demand. A failed ASSERT leaves only this
// function; the calling test goes on.
void expect_same(SECTION_APP& want, LOADED& got, bool table_form) {
  SECTION_APP& g = got.app;
  ASSERT_EQ(g.files.count(), want.files.count());
  for (int i = 1; i <= want.files.count(); ++i) {
    DSRC_DEF* w = want.files.entry(i);
    DSRC_DEF* h = g.files.entry(i);
    EXPECT_EQ(h->number, w->number);
    EXPECT_EQ(h->name_len, w->name_len);
    EXPECT_EQ(std::string(h->texts, dsrc_def_texts_size(h)), std::string(w->texts, dsrc_def_texts_size(w)));
    // Reading the list of files loads no details, so the count is still 0; the read below raises
    // it.
    EXPECT_EQ(h->use_count, 0);
    SECTION_ARGS d;
    d.file = h;
    ASSERT_EQ(ctl_section_read(g, SECT_FILE_DETAIL, 0, d), 1);
    ASSERT_NE(h->fields, nullptr);
    EXPECT_STREQ(fld_def_name(&h->fields[1]), fld_def_name(&w->fields[1]));
    // The key's name is four bytes counted by names_size, with no ending zero to rely on.
    EXPECT_EQ(std::string(h->names, h->names_size), "PKEY");
    EXPECT_EQ(h->keys[0].seg_count, 1);
    EXPECT_EQ(h->segs[0].field, 0);
  }
  ASSERT_EQ(g.programs.count(), 3);
  for (int i = 0; i < 3; ++i) {
    TASK_REC* w = want.programs.entry(i);
    TASK_REC* h = g.programs.entry(i);
    // The image holds the fixed part of a program. The letters live in a block of their own, so
    // they are compared separately below.
    EXPECT_EQ(std::memcmp(h->image, w->image, TASK_REC_SIZE), 0) << i;
    EXPECT_EQ(h->letters_len(), w->letters_len());
    if (w->letters_len() == 0) EXPECT_EQ(h->letters, nullptr);
    else EXPECT_EQ(std::memcmp(h->letters, w->letters, static_cast<std::size_t>(w->letters_len())), 0);
  }
  // The total is 3 + 5 + 0, from the three programs.
  EXPECT_EQ(g.programs.hdr().letters_size, 8);
  if (table_form) {
    ASSERT_EQ(got.prg_folders.folder_count(), 2);
    EXPECT_EQ(got.prg_folders.at(1)->start(), 2);
    ASSERT_EQ(got.file_folders.folder_count(), 1);
    EXPECT_STREQ(got.file_folders.at(0)->name(), "Sales");
  }
  ASSERT_EQ(g.helps.count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(g.helps.entry(i)->image, want.helps.entry(i)->image, HELP_ENTRY_SIZE), 0) << i;
    EXPECT_EQ(g.helps.entry(i)->props, nullptr);
  }
  ASSERT_GT(g.helps.entry(0)->props_size(), 0);
  ASSERT_EQ(help_props_read(g, g.helps.entry(0)), 1);
  ASSERT_NE(g.helps.entry(0)->props, nullptr);
  EXPECT_EQ(g.helps.entry(0)->props->ModelType(), MODEL_HELP_PROMPT);
  // The result is left unchecked on purpose: for a kind without a list, the outcome that counts is
  // the null pointer.
  help_props_read(g, g.helps.entry(1));
  EXPECT_EQ(g.helps.entry(1)->props, nullptr);  // kind 'Q': none
  ASSERT_EQ(g.rights.count(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(std::memcmp(g.rights.entry(i)->image, want.rights.entry(i)->image, RIGHT_ENTRY_SIZE), 0) << i;
  EXPECT_EQ(std::memcmp(g.header.entry(0)->bytes, want.header.entry(0)->bytes, APP_HDR_SIZE), 0);
  ASSERT_NE(got.menus[0], nullptr);
  ASSERT_NE(got.menus[1], nullptr);
  EXPECT_EQ(got.menus[2], nullptr);
  // Menus are trees of pointers, which can't be compared byte by byte, so the packed forms are
  // compared instead.
  std::vector<uint8_t> a, b;
  for (int m = 0; m < 2; ++m) {
    menu_pack(want.menus.entry(m)[0], a);
    menu_pack(got.menus[m], b);
  }
  EXPECT_EQ(a, b);
  // The owner is a pointer set up while loading and would not show in the packed bytes, so it is
  // checked on its own. It has to point to the new sub-menu.
  EXPECT_EQ(got.menus[0]->items[0].sub->items[0].owner, got.menus[0]->items[0].sub);
  ASSERT_EQ(g.comps.count(), 2);
  EXPECT_EQ(g.comps.comp_at(1)->id(), 2);
  // The global table starts empty, so the components get the indexes 0 and 1 there, and the slot
  // points back to the component.
  EXPECT_EQ(g.comps.comp_at(0)->comp_index(), 0);
  EXPECT_EQ(got.table.slots[1], g.comps.comp_at(1));
  ASSERT_EQ(g.models.models().count(), 2u);
  EXPECT_STREQ(g.models.models()[1].display_name(), "Code");
}

TEST_F(Sections, EverySectionRoundTripsThroughTheTableForm) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  auto f = fresh();
  app.ctl = f.get();
  app.menus.hdr().count = 2;
  ASSERT_TRUE(write_all(app, s));
  // The writer's fresh key word went into the rights key.
  EXPECT_EQ(s.rights_key, 0x10203040u ^ fixed_key());
  LOADED l;
  ASSERT_TRUE(l.load(f.get()));
  expect_same(app, l, true);
  // Written again from what was read: the same records.
  COLLECT first(false), second(false);
  // The first write changed this key, and the scrambled rights depend on it. Both collected writes
  // must start from the same value for their bytes to match.
  s.rights_key = 0x10203040u;
  app.sink = &first;
  // Both writes start from the same header key word.
  std::memset(app.header.entry(0)->bytes, 0, 4);
  ASSERT_TRUE(write_all(app, s));
  l.app.sink = &second;
  std::memset(l.app.header.entry(0)->bytes, 0, 4);
  // The loaded application's own folder lists are what it writes.
  SAMPLE as_loaded;
  as_loaded.rights_key = 0x10203040u;
  // Copies a folder list through its packed form. The target is resized first, then unpack fills
  // it from a cursor that runs from the first packed byte to the end of the buffer.
  auto copy = [](FOLDERS& to, FOLDERS& from) {
    to.resize(from.folder_count());
    std::vector<uint8_t> b;
    folders_pack_buffer(&from, b);
    FOLDER_READ_CURSOR c{b.data(), b.data() + b.size()};
    to.unpack(&c);
  };
  copy(as_loaded.file_folders, l.file_folders);
  copy(as_loaded.prg_folders, l.prg_folders);
  copy(as_loaded.help_folders, l.help_folders);
  // write_all takes its menus from app.menus, so the loaded menus move there. Nulling the old
  // slots keeps each menu with a single owner.
  l.app.menus.alloc(2);
  l.app.menus.entry(0)[0] = l.menus[0];
  l.app.menus.entry(1)[0] = l.menus[1];
  l.menus[0] = l.menus[1] = nullptr;
  // The word at 800 is the control file's cipher word, which the store sets.
  app_record_word_set(l.app.record, KTF_HEADER_WORD_AT, 0);
  ASSERT_TRUE(write_all(l.app, as_loaded));
  // Equal sizes plus every key of the first set found in the second mean that both hold the same
  // records.
  ASSERT_EQ(first.recs.size(), second.recs.size());
  for (auto& [k, v] : first.recs) {
    auto it = second.recs.find(k);
    ASSERT_NE(it, second.recs.end()) << int(k.first);
    EXPECT_EQ(it->second, v) << "kind " << int(k.first);
    // Names each offset that differs, which shows the damaged field far better than the comparison
    // of whole vectors above.
    for (std::size_t i = 0; i < v.size() && i < it->second.size(); ++i)
      if (v[i] != it->second[i]) ADD_FAILURE() << "kind " << int(k.first) << " at " << i;
  }
}

TEST_F(Sections, EverySectionRoundTripsThroughTheFlatForm) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(true);
  // The writers ask the sink for its form, so this collector makes them produce the flat layout.
  app.sink = &c;
  app.menus.hdr().count = 2;
  // The header record of a flat file is its application record.
  ASSERT_TRUE(write_all(app, s));
  // The key is a length byte of 8 followed by program id 1 and a zero word, both little-endian. A
  // record under it would mean that the table layout was used.
  EXPECT_EQ(c.recs.count({15, {8, 0, 0, 0, 1, 0, 0, 0, 0}}), 0u);  // programs travel in kind 9
  auto f = flat(c);
  LOADED l;
  ASSERT_TRUE(l.load(f.get()));
  expect_same(app, l, false);
  // Nothing is written to a flat control file.
  SECTION_ARGS a;
  a.buffer = &l.app.record;
  EXPECT_EQ(ctl_section_write(l.app, SECT_APP_RECORD, 0, a), 0);
}

// Traces the use count through 1, 2, 1 and 0. Only the step down to 0 frees the fields, and a
// further release leaves the count at 0 instead of taking it below.
TEST_F(Sections, DetailLoadedTwiceIsReadOnceAndFreedOnTheLastRelease) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  auto f = fresh();
  app.ctl = f.get();
  ASSERT_TRUE(write_all(app, s));
  LOADED l;
  ASSERT_TRUE(l.load(f.get()));
  DSRC_DEF* d = l.app.files.entry(2);
  SECTION_ARGS a;
  a.file = d;
  ASSERT_EQ(ctl_section_read(l.app, SECT_FILE_DETAIL, 0, a), 1);
  FLD_DEF* fields = d->fields;
  ASSERT_NE(fields, nullptr);
  // The second load reads nothing: a closed control file would fail it.
  l.app.ctl = nullptr;
  ASSERT_EQ(ctl_section_read(l.app, SECT_FILE_DETAIL, 0, a), 1);
  // The same pointer shows that the second load reused the fields and allocated no new ones.
  EXPECT_EQ(d->fields, fields);
  EXPECT_EQ(d->use_count, 2);
  ctl_section_release(l.app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(d->fields, fields);
  ctl_section_release(l.app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(d->fields, nullptr);
  EXPECT_EQ(d->use_count, 0);
  ctl_section_release(l.app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(d->use_count, 0);
  // A detail that cannot be read goes back to where it was.
  ASSERT_EQ(ctl_section_read(l.app, SECT_FILE_DETAIL, 0, a), 0);
  EXPECT_EQ(d->use_count, 0);
  EXPECT_EQ(d->field_count, 2);  // the entry keeps its counts
}

// The list of programs decides what is loaded. A record of kind 15 under an id outside that list
// must add neither a program nor its letters to the total.
TEST_F(Sections, ProgramsIgnoreAKind15RecordWhoseIdIsNotListed) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  auto f = fresh();
  app.ctl = f.get();
  ASSERT_TRUE(write_all(app, s));
  TASK_REC stray;
  stray.set_id(99);
  stray.set_letters(reinterpret_cast<const uint8_t*>("ZZZZ"), 4);
  SECTION_ARGS p;
  p.program = &stray;
  ASSERT_EQ(ctl_section_write(app, SECT_PROGRAM, 0, p), 1);
  // The letters of a loose program record are released by hand; here they are no longer needed
  // once the record is written.
  stray.free_letters();
  LOADED l;
  ASSERT_TRUE(l.load(f.get()));
  EXPECT_EQ(l.app.programs.pos_of(99), 0);
  EXPECT_EQ(l.app.programs.hdr().letters_size, 8);  // the stray's letters are not counted
  // The same total in the record image: the programs' header block is the third, and letters_size
  // lies 24 bytes into it, between folders_size at 20 and the keys at 28.
  EXPECT_EQ(app_record_word(l.app.record, APP_REC_HDRS_AT + 2 * REPOS_HDR_SIZE + 24), 8);
  EXPECT_EQ(l.app.programs.entry(2)->letters, nullptr);  // length 0: no block
  // One program read alone; a missing one gets its mark.
  TASK_REC one;
  one.set_id(2);
  p.program = &one;
  ASSERT_EQ(ctl_section_read(l.app, SECT_PROGRAM, 0, p), 1);
  EXPECT_EQ(one.letters_len(), 5);
  EXPECT_EQ(one.flags() & TASK_REC::FLAG_MISSING, 0u);
  one.free_letters();
  TASK_REC none;
  none.set_id(55);
  p.program = &none;
  // A failed read of a single program marks the entry as missing. Writing the program clears the
  // mark again, since the record now exists.
  EXPECT_EQ(ctl_section_read(l.app, SECT_PROGRAM, 0, p), 0);
  EXPECT_NE(none.flags() & TASK_REC::FLAG_MISSING, 0u);
  ASSERT_EQ(ctl_section_write(app, SECT_PROGRAM, 0, p), 1);
  EXPECT_EQ(none.flags() & TASK_REC::FLAG_MISSING, 0u);
}

TEST_F(Sections, AppRecordWriterRecomputesTheLetterTotal) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(false);
  app.sink = &c;
  // Offset of letters_size in the programs' header block, the third block of the record.
  const int32_t at = APP_REC_HDRS_AT + 2 * REPOS_HDR_SIZE + 24;
  app_record_word_set(app.record, at, 500);
  SECTION_ARGS a;
  a.buffer = &app.record;
  ASSERT_EQ(ctl_section_write(app, SECT_APP_RECORD, 0, a), 1);
  // The wrong 500 is replaced by the sum taken from the programs, 3 + 5 + 0.
  EXPECT_EQ(app_record_word(app.record, at), 8);
  SECTION_APP empty;
  empty.sink = &c;
  app_record_word_set(empty.record, at, 500);
  a.buffer = &empty.record;
  ASSERT_EQ(ctl_section_write(empty, SECT_APP_RECORD, 0, a), 1);
  // Without any program there is nothing to sum, and the stored word is left as it was.
  EXPECT_EQ(app_record_word(empty.record, at), 500);
  // The record that was not read shows 9999 and the inverted result says so.
  SECTION_APP unread;
  EXPECT_EQ(app_record_read_failed(unread), 1);
  EXPECT_EQ(app_record_word(unread.record, APP_REC_VERSION_AT), APP_REC_VERSION_UNREAD);
}

// The third argument of the write is the snapshot number. With 5 the key word stays 77; with 0 the
// writer XORs a fresh word into it and hands it back through key_ptr.
TEST_F(Sections, RightsKeyWordChangesOnlyWithSnapshotZero) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(false);
  app.sink = &c;
  uint32_t key = 77;
  SECTION_ARGS a;
  a.count = 2;
  a.entries = app.rights.entries();
  a.key_ptr = &key;
  ASSERT_EQ(ctl_section_write(app, SECT_RIGHTS, 5, a), 1);
  EXPECT_EQ(key, 77u);
  const auto stored = c.recs.at({12, {}});
  // The writer has to scramble a copy. If it worked on the caller's entries, the rights in memory
  // would be unreadable after a save.
  EXPECT_NE(std::memcmp(stored.data(), app.rights.entry(0)->image, RIGHT_ENTRY_SIZE), 0);  // scrambled
  EXPECT_EQ(std::string(reinterpret_cast<char*>(app.rights.entry(0)->image) + 4, 7), "Manager");  // the caller's stay clear
  ASSERT_EQ(ctl_section_write(app, SECT_RIGHTS, 0, a), 1);
  EXPECT_EQ(key, 77u ^ fixed_key());
}

TEST_F(Sections, EmptyTypesSucceedWithoutTheControlFile) {
  SECTION_APP app;  // no control file: any record operation would fail
  SECTION_ARGS a;
  // These types have no record of their own, so reading, writing and releasing them does nothing
  // and still reports success. Type 18 does need a record and fails here, as does the unknown 99.
  for (int32_t t : {4, 5, 7, 11, 14}) {
    EXPECT_EQ(ctl_section_read(app, t, 0, a), 1) << t;
    EXPECT_EQ(ctl_section_write(app, t, 0, a), 1) << t;
    EXPECT_EQ(ctl_section_release(app, t, a), 1) << t;
  }
  EXPECT_EQ(ctl_section_read(app, 18, 0, a), 0);
  EXPECT_EQ(ctl_section_read(app, 99, 0, a), 0);
}

TEST_F(Sections, TaskRecordsTravelWithTheirStoredSize) {
  auto f = fresh();
  SECTION_APP app;
  app.ctl = f.get();
  SECTION_TASK t;
  t.program_id = 3;
  t.task_id = 2;
  // All 3000 bytes are 7 at first; then the leading word is overwritten with the record's own
  // length, which the writer checks.
  t.record.assign(3000, 7);
  bytes::put_le32(t.record.data(), 3000);
  SECTION_ARGS a;
  a.task = &t;
  ASSERT_EQ(ctl_section_write(app, SECT_TASK, 0, a), 1);
  // Only the two ids are given. The reader has to find the length in the stored record and size
  // the vector itself.
  SECTION_TASK back;
  back.program_id = 3;
  back.task_id = 2;
  a.task = &back;
  ASSERT_EQ(ctl_section_read(app, SECT_TASK, 0, a), 1);
  EXPECT_EQ(back.record, t.record);
  ctl_section_release(app, SECT_TASK, a);
  EXPECT_TRUE(back.record.empty());
  back.task_id = 9;
  EXPECT_EQ(ctl_section_read(app, SECT_TASK, 0, a), 0);
  // Ten bytes are left while the leading word still says 3000, so the writer refuses the record.
  t.record.resize(10);  // its size word no longer says its length
  a.task = &t;
  EXPECT_EQ(ctl_section_write(app, SECT_TASK, 0, a), 0);
}

// Damaged records: every cut and a few changed words fail the read and
// leave the repository's entries as they were.
class SOURCE : public SECTION_SINK {
 public:
  int put(uint8_t, const uint8_t*, const uint8_t*, int32_t, int, uint32_t) override { return 1; }
  bool flat_form() const override { return false; }
  // Looks records up by kind alone and ignores the key, so it holds one record per kind. A request
  // for more bytes than are held fails, while a shorter one gets the leading bytes.
  int get(uint8_t kind, const uint8_t*, uint8_t* buf, int32_t len, uint32_t) override {
    auto it = recs.find(kind);
    if (it == recs.end() || it->second.size() < static_cast<std::size_t>(len)) return 0;
    std::memcpy(buf, it->second.data(), static_cast<std::size_t>(len));
    return 1;
  }
  std::map<uint8_t, std::vector<uint8_t>> recs;
};

TEST_F(Sections, DamagedMenusAndComponentsLoadNothing) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(false);
  app.sink = &c;
  int32_t len = 0;
  SECTION_ARGS a;
  ASSERT_TRUE(write_menus(app, &len));
  const auto menus = c.recs.at({2, {}});
  ASSERT_EQ(static_cast<int32_t>(menus.size()), len);
  SOURCE src;
  SECTION_APP r;
  r.sink = &src;
  // Steps of seven bytes put the cut into headers, items and texts alike without trying each
  // length.
  for (std::size_t cut = 0; cut < menus.size(); cut += 7) {
    src.recs[2] = std::vector<uint8_t>(menus.begin(), menus.begin() + static_cast<std::ptrdiff_t>(cut));
    MENU* out[2] = {};
    SECTION_ARGS b;
    b.count = 2;
    b.entries = out;
    // The length passed matches the cut, so the source can deliver what is asked for, and the
    // failure has to come from parsing the bytes.
    b.length = static_cast<int32_t>(cut);
    EXPECT_EQ(ctl_section_read(r, SECT_MENUS, 0, b), 0) << cut;
    // A menu that was complete before the cut must not be left behind in the caller's array.
    EXPECT_EQ(out[0], nullptr);
  }
  // An item count that runs past the record.
  auto bad = menus;
  // With the largest positive count, a size computed as count times item size would overflow 32
  // bits, so the reader can't rely on such a product to stay within the record.
  bytes::put_le32(bad.data() + MENU::ITEM_COUNT_AT, 0x7fffffff);
  src.recs[2] = bad;
  MENU* out[2] = {};
  SECTION_ARGS b;
  b.count = 2;
  b.entries = out;
  b.length = len;
  EXPECT_EQ(ctl_section_read(r, SECT_MENUS, 0, b), 0);
  // Components: a record cut short.
  int32_t size = 0;
  a = SECTION_ARGS{};
  a.out_length = &size;
  ASSERT_EQ(ctl_section_write(app, SECT_COMPS, 0, a), 1);
  auto comps = c.recs.at({18, {}});
  src.recs[18] = comps;
  // The record holds two components, so looking for a third runs past its end. The whole load then
  // fails and the count is 0, not 2.
  r.comps.hdr().count = 3;  // one more than stored
  EXPECT_EQ(r.comps.load(r, size), 0);
  EXPECT_EQ(r.comps.count(), 0);
  r.comps.hdr().count = 2;
  EXPECT_EQ(r.comps.load(r, size), 1);
  EXPECT_EQ(r.comps.count(), 2);
  // Without a global table to enter, a component keeps the index -1.
  EXPECT_EQ(r.comps.comp_at(0)->comp_index(), -1);  // no global table
}

// A changed word inside a record fails its section and leaves the entries.
TEST_F(Sections, DamagedWordsFailTheirSection) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(true);
  app.sink = &c;
  ASSERT_TRUE(write_all(app, s));
  // Builds a source from all collected records and overwrites one word in the record of the given
  // kind; a negative offset changes nothing. Where a kind has several records, the one with the
  // highest key wins, so the detail case below puts in its own.
  auto source_of = [&](uint8_t kind, int32_t at, int32_t value) {
    auto src = std::make_unique<SOURCE>();
    for (auto& [k, v] : c.recs) src->recs[k.first] = v;
    if (at >= 0) bytes::put_le32(src->recs.at(kind).data() + at, static_cast<uint32_t>(value));
    return src;
  };
  {  // a file whose text length runs past the texts
    // The word belongs to the second file's entry, so the first one is intact when the damage is
    // met. The caller's first entry must still keep 4242, which means that nothing may be stored
    // before the whole record is checked.
    auto src = source_of(6, FILE_ENTRY_SIZE + 4, 1 << 20);
    SECTION_APP r;
    r.sink = src.get();
    DSRC_DEF* d = r.files.alloc(2);
    d[1].number = 4242;
    SECTION_ARGS a;
    a.count = 2;
    a.entries = d + 1;
    EXPECT_EQ(ctl_section_read(r, SECT_FILES, 0, a), 0);
    EXPECT_EQ(d[1].number, 4242u);
    // Replacing the pointer destroys the source that r.sink still refers to, so the sink has to be
    // set again before the next read.
    src = source_of(6, -1, 0);
    r.sink = src.get();
    EXPECT_EQ(ctl_section_read(r, SECT_FILES, 0, a), 1);
    EXPECT_EQ(d[1].number, 10u);
  }
  {  // a program whose letters run past the record
    // The first program now claims 1000 letters, far more than the 8 that the sample has. The read
    // must fail without touching the id 77 and without leaving a letters block.
    auto src = source_of(9, TASK_REC::LETTERS_LEN_AT, 1000);
    SECTION_APP r;
    r.sink = src.get();
    r.programs.hdr().letters_size = 8;
    TASK_REC* p = r.programs.alloc(3);
    p[0].set_id(77);
    SECTION_ARGS a;
    a.count = 3;
    a.entries = p;
    EXPECT_EQ(ctl_section_read(r, SECT_PROGRAMS, 0, a), 0);
    EXPECT_EQ(p[0].id(), 77);
    EXPECT_EQ(p[0].letters, nullptr);
  }
  {  // a detail whose key names segments that are not there
    auto src = source_of(8, -1, 0);
    DSRC_DEF* file = app.files.entry(1);
    // The key rows follow the packed fields in a detail record, so the first key starts where the
    // fields end.
    const int32_t key_at = dsrc_packed_fields_size(file);
    uint8_t key[5];
    // Packs the file number into five bytes, the length byte 4 and then the number, the form under
    // which the collector files the record.
    key_pack4(key, file->number);
    auto& rec = c.recs.at({8, std::vector<uint8_t>(key, key + 5)});
    src->recs[8] = rec;
    bytes::put_le16(src->recs[8].data() + key_at + 18, 5);  // seg_count 5 of 1
    SECTION_APP r;
    r.sink = src.get();
    DSRC_DEF d{};
    // Taking the entry through its stored image gives d the counts that a detail read goes by, as
    // after a read of the files section.
    std::vector<uint8_t> image(FILE_ENTRY_SIZE);
    dsrc_def_image_write(file, image.data());
    dsrc_def_image_read(&d, image.data(), image.size());
    d.use_count = 0;  // as the files section leaves it
    SECTION_ARGS a;
    a.file = &d;
    EXPECT_EQ(ctl_section_read(r, SECT_FILE_DETAIL, 0, a), 0);
    EXPECT_EQ(d.use_count, 0);
    // The fields come before the keys in the record, so they may already be in place when the bad
    // key is found. Both have to be gone after the failure.
    EXPECT_EQ(d.keys, nullptr);
    EXPECT_EQ(d.fields, nullptr);
    // Reading the intact record into the same entry shows that the failed attempt left it usable.
    src->recs[8] = rec;
    EXPECT_EQ(ctl_section_read(r, SECT_FILE_DETAIL, 0, a), 1);
    EXPECT_EQ(d.use_count, 1);
    ctl_section_release(r, SECT_FILE_DETAIL, a);
    dsrc_def_free(&d, 0);
  }
  {  // models: a block shorter than its count says
    auto src = source_of(19, -1, 0);
    SECTION_APP r;
    r.sink = src.get();
    // Two models are stored, so a count of 3 runs out of bytes. The size is taken from the header
    // in both attempts, and only the count differs.
    r.models.hdr().count = 3;
    r.models.hdr().models_size = app.models.hdr().models_size;
    EXPECT_EQ(r.models.load(r), 0);
    EXPECT_EQ(r.models.models().count(), 0u);
    r.models.hdr().count = 2;
    EXPECT_EQ(r.models.load(r), 1);
    EXPECT_EQ(r.models.models().count(), 2u);
  }
}

// Loaded menus go into the shared table behind its system slots, and releasing them must bring the
// table back to exactly that size. The item paths are then looked up through this table.
TEST_F(Sections, MenusLoadBehindTheSystemSlotsAndLeaveAgain) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  COLLECT c(false);
  app.sink = &c;
  int32_t len = 0;
  ASSERT_TRUE(write_menus(app, &len));
  SOURCE src;
  src.recs[2] = c.recs.at({2, {}});
  SECTION_APP r;
  r.sink = &src;
  r.menus.hdr().count = 2;
  app_record_word_set(r.record, APP_REC_MENUS_LEN_AT, len);
  // The table is shared by the whole process. The check that follows stops the test if an earlier
  // one left menus behind, as the sizes below would be wrong.
  auto& table = menu_table();
  ASSERT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM));
  ASSERT_EQ(menus_load(r, 2), 1);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM + 2));
  char path[64];
  int32_t n = 0;
  // The path joins the captions from the top menu down with semicolons. Item 111 sits in the
  // sub-menu under "File"; item 202 is at the top of the second menu and gives its caption alone.
  menu_item_path(r, 111, path, &n, sizeof path);
  EXPECT_STREQ(path, "File;Open");
  menu_item_path(r, 202, path, &n, sizeof path);
  EXPECT_STREQ(path, "Exit");
  menus_release(r, 2);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM));
  // In background mode nothing is loaded.
  r.background = 1;
  ASSERT_EQ(menus_load(r, 2), 1);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM));
  // A damaged record adds no slots.
  r.background = 0;
  // The record and its length word are both set to 100, so the bytes can be delivered and the
  // damage has to be found while they are parsed.
  src.recs[2].resize(100);
  app_record_word_set(r.record, APP_REC_MENUS_LEN_AT, 100);
  EXPECT_EQ(menus_load(r, 2), 0);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM));
}

TEST(MenuPath, ItemPathsAcrossSubMenus) {
  SECTION_APP app;
  MENU* top = menu_new();
  MENU_ITEM* it = menu_items_set(top, 2);
  it[0].set_text("File");
  it[0].set_id(1);
  it[1].set_text("Exit");
  it[1].set_id(2);
  MENU* sub = menu_new();
  MENU_ITEM* s = menu_items_set(sub, 1);
  s[0].set_text("Recent");
  s[0].set_id(3);
  menu_item_set_sub(&it[0], sub);
  auto& table = menu_table();
  // Puts the menu straight into the shared table, without a section read. The count of 1 set below
  // tells the application that one slot behind the system ones is its own, and menus_release takes
  // it out again.
  table.push_back(top);
  app.menus.hdr().count = 1;
  char buf[64];
  int32_t n = -1;
  menu_item_path(app, 3, buf, &n, sizeof buf);
  EXPECT_STREQ(buf, "File;Recent");
  // Four characters, the separator and six more make 11; the ending zero is not counted.
  EXPECT_EQ(n, 11);
  menu_item_path(app, 2, buf, &n, sizeof buf);
  EXPECT_STREQ(buf, "Exit");
  // An id that no item has gives an empty text and the length 0, not a failure.
  menu_item_path(app, -1, buf, &n, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(n, 0);
  // "File;" and its ending zero need 6 of the 8 bytes, whereas the full path needs 12. A caption
  // that does not fit is left out whole and not cut.
  menu_item_path(app, 3, buf, &n, 8);  // "File;" fits, "Recent" does not
  EXPECT_STREQ(buf, "File;");
  menus_release(app, 1);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(MENU_TABLE_SYSTEM));
}

// The kind letter alone decides which property list a help gets. Unknown letters and a zero kind
// get none, and freeing such a help must work as well.
TEST(HelpProps, KindLettersChooseTheModelType) {
  struct Case {
    char kind;
    int32_t type;
  } cases[] = {{'I', MODEL_HELP_INTERNAL}, {'U', MODEL_HELP_URL}, {'P', MODEL_HELP_PROMPT},
               {'W', MODEL_HELP_WINDOWS},  {'T', MODEL_HELP_TOOLTIP}, {'X', 0}, {0, 0}};
  for (auto c : cases) {
    HELP_ENTRY h;
    h.set_kind(c.kind);
    help_props_create(&h);
    if (c.type == 0) EXPECT_EQ(h.props, nullptr) << c.kind;
    else {
      ASSERT_NE(h.props, nullptr);
      EXPECT_EQ(h.props->ModelType(), c.type);
    }
    help_props_free(&h);
    EXPECT_EQ(h.props, nullptr);
  }
}

// The last argument gives the direction, 1 for writing and 0 for reading. A key of 0 must still
// change the bytes, so the scrambling can't be a plain XOR with the key.
TEST(Scramblers, TheReaderUndoesTheWriter) {
  for (uint32_t key : {0u, 1u, 0xDEADBEEFu}) {
    RIGHT_ENTRY r;
    r.set_id(5);
    r.set_name("Manager");
    // Works on a copy, so the clear entry stays at hand for both comparisons.
    RIGHT_ENTRY s = r;
    rights_scramble(s.image, key, 1);
    EXPECT_NE(std::memcmp(s.image, r.image, RIGHT_ENTRY_SIZE), 0);
    rights_scramble(s.image, key, 0);
    EXPECT_EQ(std::memcmp(s.image, r.image, RIGHT_ENTRY_SIZE), 0);
    uint8_t f[10] = {'S', 'E', 'C', 'R', 'E', 'T', '-', 'O', 'N', 'E'}, g[10];
    std::memcpy(g, f, 10);
    app_hdr_scramble(g, 10, key, 1);
    EXPECT_NE(std::memcmp(f, g, 10), 0);
    app_hdr_scramble(g, 10, key, 0);
    EXPECT_EQ(std::memcmp(f, g, 10), 0);
  }
}

// Types 1 and 13 have a fixed size whatever the count, here 804 and 2948 bytes at a count of 0.
// The others multiply an entry size by the count, such as 3 * 88 = 264 for type 12.
TEST(SectionAlloc, SizesByType) {
  struct Case {
    int32_t type, count, bytes;
  } cases[] = {{1, 0, 804}, {13, 0, 2948}, {3, 2, 136}, {6, 2, 400}, {9, 1, 204}, {12, 3, 264}, {16, 2, 168}};
  for (auto c : cases) {
    void* b = nullptr;
    EXPECT_EQ(ctl_section_alloc(c.type, c.count, &b), 1);
    ASSERT_NE(b, nullptr) << c.type;
    EXPECT_EQ(mem_block_len(b), c.bytes) << c.type;
    EXPECT_EQ(ctl_section_free(c.type, &b), 1);
    EXPECT_EQ(b, nullptr);
  }
  // Pointing b at itself gives a known value that is not null, so any store made by the call would
  // show. The call reports success all the same.
  void* b = &b;
  EXPECT_EQ(ctl_section_alloc(8, 1, &b), 1);
  EXPECT_EQ(b, &b);  // nothing for other types
}

}  // namespace
namespace {
// Records shorter than the cipher's range (4 + 16 bytes) in one row.
TEST_F(Sections, ShortRecordsKeepTheirBytes) {
  for (int packing : {0, 1}) {
    auto f = fresh(packing, packing == 0);
    // Lengths 1 to 24 run across the 20-byte mark from both sides. Each length is also the
    // record's key, so no record overwrites another.
    for (int32_t len = 1; len <= 24; ++len) {
      uint8_t key[5];
      key_pack4(key, static_cast<uint32_t>(len));
      std::vector<uint8_t> b(static_cast<std::size_t>(len));
      // Puts a zero at each third byte, starting with the first: 0, 1, 2, 0, 4, 5, 0 and so on.
      for (int32_t i = 0; i < len; ++i) b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
      ASSERT_EQ(f->record_io(17, key, b.data(), len, KTF_WRITE), 1);
      // Filled with a value that no record here contains, so bytes the read leaves alone would
      // show up in the comparison.
      std::vector<uint8_t> r(b.size(), 0xEE);
      ASSERT_EQ(f->record_io(17, key, r.data(), len, KTF_READ), 1);
      EXPECT_EQ(r, b) << len << " packing " << packing;
    }
    f->close();
  }
}
}  // namespace
namespace {

// ---- the fields of a detail resolved for the application ----

// The main application of the table (made when none is there) holding one
// model of id 3, the first of its models; what it made is taken back at
// the end.
class MAIN_WITH_MODEL {
 public:
  // Looks up slot 0 under the table's lock and makes the main application only if there is none;
  // made_ remembers that for the destructor. added_ keeps the new model's position, counted from
  // 1.
  MAIN_WITH_MODEL() {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      made_ = true;
    }
    app_ = v.get_app(0);
    v.unlock();
    MODEL* m = app_->sec.models.models().append();
    m->set_id(3);
    added_ = app_->sec.models.models().count();
  }
  // Takes out just the model added here, before the slot that holds it can be freed. Slot 0 is
  // freed only if the constructor made it, so an application that was already there survives.
  ~MAIN_WITH_MODEL() {
    app_->sec.models.models().splice(added_ - 1, 1, 0);
    if (!made_) return;
    CTL_VEC& v = ctl_vec();
    v.lock();
    v.slot_free(0);
    v.unlock();
  }
  // A copy would remove the model and free the slot a second time.
  MAIN_WITH_MODEL(const MAIN_WITH_MODEL&) = delete;
  MAIN_WITH_MODEL& operator=(const MAIN_WITH_MODEL&) = delete;
  // Tells whether the added model is at position 1, which the expected references below depend on.
  bool first() const { return added_ == 1; }

 private:
  CTL_APP* app_ = nullptr;
  int32_t added_ = 0;
  bool made_ = false;
};

// The model reference of a field's or help's list.
COMP_REF model_ref(const PROP_LIST* props) {
  const OBJ_REF* r = props ? props->ModelRef() : nullptr;
  return r ? r->comp : COMP_REF{-99, -99};
}
void model_ref_set(PROP_LIST* props, COMP_REF c) {
  OBJ_REF m = OBJ_REF::make();
  m.comp = c;
  props->SetModelRef(&m, false);
}

// The fields' lists are resolved from the application that stored them:
// a stored own model reference of an application the table does not hold
// names nothing; left unresolved the references stay as stored.
TEST(FieldsResolve, LinksDatesToTheirTimeFields) {
  // The resolver is called for application 3 below, so the table must not hold one, or the
  // references could resolve to something.
  ASSERT_EQ(ctl_vec().get_app(3), nullptr);
  DSRC_DEF d{};
  d.field_count = 4;
  d.fields = dsrc_def_alloc_fields(4);
  FLD_DEF* f = d.fields;
  const char attrs[] = {'T', 'D', 'D', 'A'};
  for (int i = 0; i < 4; ++i) {
    fld_def_set_attr_model(&f[i], attrs[i], true);
    f[i].props->PropById(PROP_TYPE_ATTRIBUTE, false)->SetChar(static_cast<uint8_t>(attrs[i]), f[i].props);
    // Gives the fields the ids 5 to 8, so a date that names 5 means the time field f[0].
    f[i].lead = 5 + i;
  }
  const COMP_REF stored{5, COMP_OWN};
  auto refs_stored = [&] {
    for (int i = 0; i < 4; ++i) model_ref_set(f[i].props, stored);
  };
  auto expect_refs = [&](COMP_REF want) {
    for (int i = 0; i < 4; ++i) {
      const COMP_REF got = model_ref(f[i].props);
      EXPECT_EQ(got.obj, want.obj) << i;
      EXPECT_EQ(got.comp, want.comp) << i;
    }
  };
  refs_stored();
  // Field 2 names an id no field has; field 3 is no date.
  f[1].props->PropById(PROP_TYPE_PART_OF_DATETIME, false)->SetInt(5, f[1].props);
  f[2].props->PropById(PROP_TYPE_PART_OF_DATETIME, false)->SetInt(99, f[2].props);
  f[3].props->PropById(PROP_TYPE_PART_OF_DATETIME, false)->SetInt(5, f[3].props);
  f[3].props->PropById(PROP_TYPE_PICTURE, false)->SetStr("12", f[3].props);
  // Two links start out stale, so the null pointers expected later show that resolving clears a
  // link and doesn't only set new ones.
  f[2].datetime_link = &f[0];
  f[3].datetime_link = &f[0];
  // Nothing to resolve while the packed size is 0.
  dsrc_fields_props_resolve(&d, 1, 3, 4);
  expect_refs(stored);
  EXPECT_EQ(f[1].datetime_link, nullptr);
  // Asking for the packed size also records it in the entry. The resolve call after it is the same
  // as the one above that did nothing, and it now takes effect.
  ASSERT_GT(dsrc_fields_size(&d), 0);
  dsrc_fields_props_resolve(&d, 1, 3, 4);
  expect_refs(COMP_REF{0, COMP_NONE});
  EXPECT_EQ(f[0].datetime_link, nullptr);
  EXPECT_EQ(f[1].datetime_link, &f[0]);
  EXPECT_EQ(f[2].datetime_link, nullptr);
  EXPECT_EQ(f[3].datetime_link, nullptr);
  EXPECT_EQ(f[1].part_of_datetime, 5);
  // Left unresolved: the references stay, the links are made all the same.
  refs_stored();
  f[1].datetime_link = nullptr;
  // A second argument of 0 skips the model references but still makes the date links.
  dsrc_fields_props_resolve(&d, 0, 3, 4);
  expect_refs(stored);
  EXPECT_EQ(f[1].datetime_link, &f[0]);
  // The count is passed through a separate variable, as the call takes it by pointer.
  int32_t n = d.field_count;
  dsrc_def_free_fields(&d.fields, &n);
}


// The help's list is resolved for the current application after it is
// packed (the stored form keeps the model's id) and after it is unpacked:
// the main application's model of id 3 is its first, and an application
// the table does not hold names none.
TEST_F(Sections, HelpPropertyListsAreResolvedForTheApplication) {
  MAIN_WITH_MODEL main;
  ASSERT_TRUE(main.first());
  ASSERT_EQ(ctl_vec().get_app(5), nullptr);
  SECTION_APP app;
  HELP_ENTRY* h = app.helps.alloc(1);
  h->set_id(7);
  // The first help kind whose list carries a model reference.
  for (char kind : {'I', 'U', 'P', 'W', 'T'}) {
    h->set_kind(kind);
    help_props_create(h);
    if (h->props && h->props->PropExists(PROP_TYPE_MODEL)) break;
  }
  ASSERT_NE(h->props, nullptr);
  ASSERT_TRUE(h->props->PropExists(PROP_TYPE_MODEL));
  model_ref_set(h->props, COMP_REF{3, COMP_OWN});
  ASSERT_NE(h->props->ModelRef(), nullptr);
  auto f = fresh();
  app.ctl = f.get();
  app.app_index = 0;
  SECTION_ARGS a;
  a.help = h;
  // Writing stores the list with model id 3 and then resolves the list in memory, which therefore
  // refers to position 1 afterwards.
  ASSERT_EQ(ctl_section_write(app, SECT_HELP_PROPS, 0, a), 1);
  EXPECT_EQ(model_ref(h->props).obj, 1);
  EXPECT_EQ(model_ref(h->props).comp, COMP_OWN);
  // For application 0 the stored id 3 leads to position 1 again. Had the resolved 1 been stored
  // instead, no model of id 1 would be found here. Application 5 is not in the table, so its
  // reference becomes 0 with COMP_NONE.
  for (const auto& c : {std::pair<int32_t, COMP_REF>{0, {1, COMP_OWN}}, {5, {0, COMP_NONE}}}) {
    SCOPED_TRACE(c.first);
    // The old list is dropped first, so the values checked below come from the record.
    help_props_free(h);
    app.app_index = c.first;
    ASSERT_EQ(ctl_section_read(app, SECT_HELP_PROPS, 0, a), 1);
    ASSERT_NE(h->props, nullptr);
    EXPECT_EQ(model_ref(h->props).obj, c.second.obj);
    EXPECT_EQ(model_ref(h->props).comp, c.second.comp);
  }
  help_props_free(h);
  f->close();
}


// A full global component table: message 221 through the context's sink
// (the context the application loads for), the components loaded with
// global index -1 and the table untouched.
TEST_F(Sections, AFullComponentTableShowsMessage221) {
  SAMPLE s;
  SECTION_APP app;
  s.fill(app);
  auto f = fresh();
  app.ctl = f.get();
  ASSERT_TRUE(write_all(app, s));
  // The context has to be current and also be the one in app.ctx, and it must outlive the loaded
  // application that refers to it.
  GCTX ctx(GCTX_DEFAULT_ID);
  GCTX_USE use(&ctx);
  SHOWN_MESSAGES shown({221});
  ASSERT_TRUE(shown.loaded);
  for (int32_t room : {0, 1, 2}) {
    LOADED l;
    l.table.limit = 3;
    // Slots in use count by the vector's size, even when they hold null. With a limit of 3, room 0
    // gives three slots, room 1 two and room 2 one, so in the last case the components get the
    // indexes 1 and 2.
    l.table.slots.assign(static_cast<std::size_t>(3 - room), nullptr);
    l.app.ctx = &ctx;
    ASSERT_TRUE(l.load(f.get())) << room;
    ASSERT_EQ(l.app.comps.count(), 2);
    if (room < 2) {
      EXPECT_EQ(shown.numbers, std::vector<int32_t>{221}) << room;
      EXPECT_EQ(l.table.slots.size(), static_cast<std::size_t>(3 - room));
      for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(l.app.comps.comp_at(i)->comp_index(), -1);
      EXPECT_EQ(l.app.comps.comp_at(1)->id(), 2);
    } else {
      EXPECT_TRUE(shown.numbers.empty());
      EXPECT_EQ(l.app.comps.comp_at(0)->comp_index(), 1);
      EXPECT_EQ(l.app.comps.comp_at(1)->comp_index(), 2);
      EXPECT_EQ(l.table.slots[2], l.app.comps.comp_at(1));
    }
    // The messages are gathered across rounds, so they are cleared here; otherwise the next round
    // would see 221 twice.
    shown.clear();
  }
  f->close();
}

}  // namespace

namespace {

// One data file (id 5) whose two fields carry pictures that disagree with
// their stored sizes: an alpha field of stored length 30 with picture "12",
// a numeric field of stored whole digits 9 with picture "5.2".
void picture_file(DSRC_DEF& e) {
  e.number = 5;
  e.field_count = 2;
  e.fields = dsrc_def_alloc_fields(2);
  const char attrs[] = {'A', 'N'};
  const char* pics[] = {"12", "5.2"};
  for (int i = 0; i < 2; ++i) {
    FLD_DEF& f = e.fields[i];
    fld_def_set_attr_model(&f, attrs[i], true);
    // The attribute is set in the property list as well as in the field, because the list is what
    // gets stored.
    f.props->PropById(PROP_TYPE_ATTRIBUTE, false)->SetChar(static_cast<uint8_t>(attrs[i]), f.props);
    f.props->PropById(PROP_TYPE_PICTURE, false)->SetStr(pics[i], f.props);
    f.lead = i + 1;
  }
  e.fields[0].props->PropById(PROP_TYPE_LENGTH, false)->SetInt(30, e.fields[0].props);
  e.fields[1].props->PropById(PROP_TYPE_WHOLE, false)->SetChar(9, e.fields[1].props);
  e.use_count = 1;
}

// The entry as the files section gives it back: the stored words, no detail.
void entry_copy(DSRC_DEF& to, const DSRC_DEF& from) {
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
  to.fields = nullptr;
  to.keys = nullptr;
  to.segs = nullptr;
  to.fkeys = nullptr;
  to.names = nullptr;
  to.texts = nullptr;
  to.use_count = 0;
}

// Frees the fields of an entry built by hand and does nothing when there are none. The count goes
// through a local copy, so the entry's own count stays unchanged.
void fields_free(DSRC_DEF& d) {
  int32_t n = d.field_count;
  if (d.fields) dsrc_def_free_fields(&d.fields, &n);
}

// Finds the stored detail of one file among the collected records. The lookup throws if it was not
// written, and the reference is good only while the collector lives.
const std::vector<uint8_t>& detail_record(const COLLECT& c, uint32_t id) {
  uint8_t key[5];
  key_pack4(key, id);
  return c.recs.at({8, std::vector<uint8_t>(key, key + 5)});
}

}  // namespace

// The loaded field's size members follow its picture; its list keeps the
// stored values, so that the detail written again is the same record.
TEST_F(Sections, PicturesSizeTheLoadedFieldsAndTheStoredRecordStays) {
  SECTION_APP app;
  auto f = fresh();
  app.ctl = f.get();
  DSRC_DEF& e = app.files.alloc(1)[1];
  picture_file(e);
  SECTION_ARGS a;
  a.file = &e;
  COLLECT first(false);
  app.sink = &first;
  ASSERT_EQ(ctl_section_write(app, SECT_FILE_DETAIL, 0, a), 1);
  // Without a sink the same write goes to the control file, so the collected copy and the stored
  // record come from the same entry.
  app.sink = nullptr;
  ASSERT_EQ(ctl_section_write(app, SECT_FILE_DETAIL, 0, a), 1);
  DSRC_DEF r;
  entry_copy(r, e);
  a.file = &r;
  ASSERT_EQ(ctl_section_read(app, SECT_FILE_DETAIL, 0, a), 1);
  ASSERT_NE(r.fields, nullptr);
  // The picture "12" sets the loaded length to 12, while the property list still says 30.
  EXPECT_EQ(r.fields[0].length, 12);
  EXPECT_EQ(r.fields[0].props->PropById(PROP_TYPE_LENGTH, true)->GetWord(), 30u);
  // The picture "5.2" gives five whole digits and two decimals, while the list keeps the stored 9.
  EXPECT_EQ(r.fields[1].whole, 5);
  EXPECT_EQ(r.fields[1].dec, 2);
  EXPECT_EQ(r.fields[1].props->PropById(PROP_TYPE_WHOLE, true)->GetChar(), 9);
  COLLECT second(false);
  app.sink = &second;
  // Writes the loaded entry again. If the sizes taken from the pictures were stored back, the 30
  // and the 9 would be lost and the two records would differ.
  ASSERT_EQ(ctl_section_write(app, SECT_FILE_DETAIL, 0, a), 1);
  EXPECT_EQ(detail_record(second, 5), detail_record(first, 5));
  ctl_section_release(app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(r.fields, nullptr);
  fields_free(e);
}

// Contexts of one application level share a loaded detail through the
// application table's field cache: the fields and 40-byte rows are the
// cache's, the key rows, segments and key texts each context's own copy.
TEST_F(Sections, PerLevelContextsShareADetailThroughTheFieldCache) {
  // The cache is shared by the whole process, so entries of earlier tests are removed before
  // references are counted.
  field_cache().clear();
  SECTION_APP app;
  auto f = fresh();
  app.ctl = f.get();
  app.app_index = 3;
  DSRC_DEF& e = app.files.alloc(1)[1];
  picture_file(e);
  dsrc_pkey_set(e);
  SECTION_ARGS w;
  w.file = &e;
  ASSERT_EQ(ctl_section_write(app, SECT_FILE_DETAIL, 0, w), 1);
  DSRC_DEF one, two, own;
  entry_copy(one, e);
  entry_copy(two, e);
  entry_copy(own, e);
  // Set only after the detail is written; from here on, reads of a detail go through the cache,
  // filed under application 3 and file number 5.
  app.per_app = 1;
  SECTION_ARGS a;
  a.file = &one;
  ASSERT_EQ(ctl_section_read(app, SECT_FILE_DETAIL, 0, a), 1);
  ASSERT_EQ(field_cache().contains(3, 5), 1);
  // The second context reads nothing: a closed control file would fail it.
  app.ctl = nullptr;
  a.file = &two;
  ASSERT_EQ(ctl_section_read(app, SECT_FILE_DETAIL, 0, a), 1);
  // Equal pointers mean shared fields. The key rows and key texts below must differ in address but
  // agree in content, because each context frees its own.
  EXPECT_EQ(two.fields, one.fields);
  ASSERT_NE(two.keys, nullptr);
  EXPECT_NE(two.keys, one.keys);
  EXPECT_EQ(std::memcmp(two.keys, one.keys, sizeof(KEY_DEF)), 0);
  ASSERT_NE(two.names, nullptr);
  EXPECT_NE(two.names, one.names);
  EXPECT_EQ(std::memcmp(two.names, "PKEY", 4), 0);
  EXPECT_EQ(field_cache().item(3, 5)->refs, 2);
  // A program's main task asking with a sharing word reads its own: the
  // context's current task is a main program, as the runtime answers it.
  GCTX ctx(GCTX_DEFAULT_ID);
  TASK_LEVELS levels(ctx);
  ASSERT_NE(levels.push(levels.task("Main", 'B', true)), nullptr);
  app.ctx = &ctx;
  // The control file is needed again, as this detail does not come from the cache.
  app.ctl = f.get();
  a.file = &own;
  a.third = 1;
  ASSERT_EQ(ctl_section_read(app, SECT_FILE_DETAIL, 0, a), 1);
  EXPECT_NE(own.fields, one.fields);
  // The detail read for the main task takes no reference, so the cache still counts only the two
  // contexts.
  EXPECT_EQ(field_cache().item(3, 5)->refs, 2);
  // Releases: the shared fields stay with the cache; the own ones are freed.
  a.file = &two;
  // Dropping one context's share lowers the count from 2 to 1 and frees that context's own copies.
  // The other context must still be able to use the fields.
  ctl_section_release(app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(two.fields, nullptr);
  EXPECT_EQ(two.keys, nullptr);
  EXPECT_EQ(one.fields[0].length, 12);
  EXPECT_EQ(field_cache().item(3, 5)->refs, 1);
  a.file = &own;
  ctl_section_release(app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(own.fields, nullptr);
  EXPECT_EQ(field_cache().item(3, 5)->refs, 1);
  a.file = &one;
  ctl_section_release(app, SECT_FILE_DETAIL, a);
  EXPECT_EQ(one.fields, nullptr);
  // The last release leaves the item in the cache with 0 references, so the fields remain until
  // the cache is cleared below.
  EXPECT_EQ(field_cache().item(3, 5)->refs, 0);
  field_cache().clear();
  fields_free(e);
}
