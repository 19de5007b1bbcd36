// The builder end to end: a description written through the section
// writers in either form, every section read back field for field through
// the control-file object, and written again into byte-identical records;
// the fixed-seed option for the scramble key words.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "base/core/byte_codec.h"
#include "fm/def/key_flags.h"
#include "fm/def/stor_conv.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/ctl/ktf_file.h"
#include "support/ctl_table_fixture.h"

namespace {

// Takes descriptions through the builder and back: a description is parsed into an APP_DESC, its
// expressions are compiled, app_build turns it into the records of a CTL_BUILDER, and these are
// stored in a flat file or a table. app_read_back then fills an APP_BUILT through the open
// KTF_FILE, and the checks compare that object, or the raw records, with the description. The
// fixture parses its shared description anew for every test, so a test may change it. The table
// form uses one table, which a test closes and drops before it builds again. The builder's calls
// report errors as text, and an empty text means success.
const std::string APPS = QUARN_APPS_DIR;

// The length comes from the call's result and not from a terminator; trailing blanks are then cut,
// so a padded text compares equal to its plain form. The index picks the key for key texts (1 is
// the second key) and stays 0 for texts of the file itself.
std::string text_of(const DSRC_DEF* d, int kind, int32_t index = 0) {
  char buf[DSRC_TEXT_ROOM + 1] = {};
  const int32_t n = dsrc_def_text(buf, DSRC_TEXT_ROOM, d, index, kind);
  std::string s(buf, static_cast<std::size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// For fixed-width fields, padded with blanks or zeros. Only the end is trimmed: a zero inside the
// field stays in the result and makes a comparison fail, and a field of nothing but padding gives
// an empty string.
std::string trimmed(const uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

// An empty text counts as found. The text should be plain ASCII, because where char is signed a
// character above 127 is negative and equals no byte.
bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Gives the first record of the kind, or null if there is none; for a kind with several records
// the others are not reached. The pointer leads into the builder's list, so the builder has to
// outlive it.
const CTL_RECORD* record(const CTL_BUILDER& b, uint8_t kind) {
  for (const CTL_RECORD& r : b.records())
    if (r.kind == kind) return &r;
  return nullptr;
}

class AppBuild : public CTL_TABLE_FIXTURE {
 protected:
  // ROW can be handed to the base before this class's members exist because it is a compile-time
  // constant.
  AppBuild() : CTL_TABLE_FIXTURE(ROW) {}
  void SetUp() override {
    CTL_TABLE_FIXTURE::SetUp();
    // A fatal failure in SetUp makes googletest skip the test's body, so the tests can count on a
    // parsed and compiled description.
    ASSERT_EQ(app_desc_read_file(APPS + "/all_sections.json", desc), "");
    ASSERT_EQ(app_compile_exprs(desc), "");
  }
  // The seed is fixed by default because the byte comparisons need it: with fresh key words, two
  // builds of one description would differ in their rights records.
  APP_BUILD_OPTIONS options(bool flat, uint64_t seed = 11) {
    APP_BUILD_OPTIONS o;
    o.flat = flat;
    o.row_length = ROW;
    o.fixed_seed = true;
    o.seed = seed;
    return o;
  }
  // Opens the flat file of the records, or writes them into a new table.
  std::unique_ptr<KTF_FILE> open(const CTL_BUILDER& b, bool flat) {
    if (flat) {
      // The flat file is written in full before the object is opened on it, for reading only.
      // set_flat has to name the path before open.
      const std::string path = dir_.path() + "/APPCTL.kvf";
      // EXPECT and not ASSERT, since an ASSERT returns without a value and this function has to
      // return the file.
      EXPECT_EQ(b.write_flat(path), "");
      auto f = make(1, false);
      f->set_flat(1, path.c_str());
      int created = 0;
      EXPECT_EQ(f->open('R', &created), 1);
      return f;
    }
    // The table form goes the other way round: the table is opened for writing first, the records
    // go in through the open object, and that same object is returned for reading. In both forms
    // the caller closes it.
    auto f = make(1, true);
    int created = 0;
    EXPECT_EQ(f->open('W', &created), 1);
    EXPECT_EQ(b.write_table(*f), "");
    return f;
  }

  // The table form's control table, dropped for the next build.
  void drop_table() {
    // Works through a connection of its own, so the callers close their KTF_FILE first; a table
    // still in use there could be locked against the drop.
    sqlite3* db = nullptr;
    sqlite3_open(location.c_str(), &db);
    sqlite3_exec(db, "DROP TABLE \"APPCTL\"", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // The row length of the fixture's table and the default one for the builds; the header test
  // builds with half of it on purpose.
  static constexpr int32_t ROW = 2000;
  FM_MODEL_DEFAULTS model_defaults_;
  APP_DESC desc;
};

// Every section of the all-sections description, read back, against the
// description.
void expect_sections(APP_BUILT& b, const APP_DESC& d, bool table) {
  // A failed ASSERT below leaves only this function; the calling test goes on with its next line.
  SECTION_APP& app = b.app;
  // The application's name sits at byte 10 of its record, in a padded room of 30 bytes.
  EXPECT_EQ(trimmed(app.record.bytes + 10, 30), d.name);

  ASSERT_EQ(app.files.count(), 2);
  // Data files are numbered from 1 here, while the programs, helps, rights, menus and components
  // below are indexed from 0.
  const DSRC_DEF* parts = app.files.entry(1);
  EXPECT_EQ(parts->number, 1u);
  EXPECT_EQ(text_of(parts, DSRC_TEXT_NAME), "Parts");
  EXPECT_EQ(text_of(parts, DSRC_TEXT_PHYS), "parts");
  EXPECT_EQ(text_of(parts, DSRC_TEXT_DATABASE), "Tests");
  EXPECT_EQ(text_of(app.files.entry(2), DSRC_TEXT_DATABASE), "Other");
  EXPECT_EQ(parts->position_key, 0);
  ASSERT_EQ(parts->field_count, 6);
  // The three arrays run in parallel: index 1 expects Title with attribute 'A' and length 40.
  const char* names[6] = {"PartNo", "Title", "InStock", "Added", "At", "Weight"};
  const char attrs[6] = {'N', 'A', 'B', 'D', 'T', 'N'};
  const int32_t lengths[6] = {4, 40, 1, 4, 4, 8};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(parts->fields[i].name, names[i]);
    EXPECT_EQ(parts->fields[i].attribute, attrs[i]);
    EXPECT_EQ(parts->fields[i].length, lengths[i]);
  }
  EXPECT_EQ(parts->fields[0].storage, STOR_SIGNED);
  EXPECT_EQ(parts->fields[5].dec, 3);
  EXPECT_EQ(parts->fields[5].negative, 1);
  // The column's name in the database is kept apart from the field's own name, Weight.
  EXPECT_STREQ(parts->fields[5].db_name, "weight_kg");
  EXPECT_STREQ(parts->fields[1].picture, "40");
  ASSERT_EQ(parts->key_count, 2);
  ASSERT_EQ(parts->seg_count, 3);
  // Key flag 1 marks a key that allows duplicates: ByNo is unique, ByTitle not.
  EXPECT_EQ(parts->keys[0].flags & KEY_ALLOWS_DUPLICATES, 0u);
  EXPECT_EQ(parts->keys[1].flags & KEY_ALLOWS_DUPLICATES, KEY_ALLOWS_DUPLICATES);
  // The keys share one list of segments, and first_seg is an index into it from 0. ByNo has
  // segment 0; ByTitle starts at 1 with two segments, so segs[1] (field 1, Title, descending) and
  // segs[2] (field 0, PartNo) are its own, three in total.
  EXPECT_EQ(parts->keys[1].first_seg, 1);
  EXPECT_EQ(parts->keys[1].seg_count, 2);
  EXPECT_EQ(parts->segs[1].field, 1);
  EXPECT_EQ(parts->segs[1].flags & SEG_DESCENDING, SEG_DESCENDING);
  EXPECT_EQ(parts->segs[2].field, 0);
  EXPECT_EQ(text_of(parts, DSRC_TEXT_KEY_NAME, 1), "ByTitle");
  EXPECT_EQ(text_of(parts, DSRC_TEXT_KEY_DBNAME, 1), "parts_title");
  EXPECT_EQ(text_of(parts, DSRC_TEXT_KEY_DBNAME, 0), "ByNo");

  ASSERT_EQ(app.programs.count(), 3);
  // Deliberately not ascending: the programs keep the description's order and are not sorted by
  // id, so entry 0 is program 7.
  const int32_t ids[3] = {7, 2, 9};
  const char kinds[3] = {'O', 'R', 'B'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app.programs.entry(i)->id(), ids[i]);
    EXPECT_EQ(trimmed(reinterpret_cast<const uint8_t*>(app.programs.entry(i)->name()), 30), d.programs[static_cast<std::size_t>(i)].name);
    EXPECT_EQ(app.programs.entry(i)->image[TASK_REC::KIND_AT], kinds[i]);
    EXPECT_EQ(app.programs.entry(i)->flags() & TASK_REC::FLAG_MISSING, 0u);
  }
  // Here 9 is both the highest id and that of the last entry.
  EXPECT_EQ(app.programs.hdr().last_id, 9);

  ASSERT_EQ(app.helps.count(), 4);
  HELP_ENTRY* tip = app.helps.entry(0);
  EXPECT_EQ(tip->id(), 4);
  EXPECT_EQ(tip->kind(), 'T');
  EXPECT_EQ(tip->folder(), 1);
  // Checked with ASSERT because the next line goes through the pointer.
  ASSERT_NE(tip->props, nullptr);
  EXPECT_STREQ(tip->props->PropById(PROP_TYPE_TEXT, false)->GetStr(), "A tooltip text");
  ASSERT_NE(app.helps.entry(1)->props, nullptr);
  EXPECT_STREQ(app.helps.entry(1)->props->PropById(PROP_TYPE_TEXT, false)->GetStr(), "Enter a part");
  EXPECT_EQ(app.helps.entry(2)->kind(), 'U');
  ASSERT_NE(app.helps.entry(3)->props, nullptr);
  EXPECT_STREQ(app.helps.entry(3)->props->PropById(PROP_TYPE_FILE, false)->GetStr(), "parts.hlp");

  ASSERT_EQ(app.rights.count(), 2);
  EXPECT_EQ(app.rights.entry(0)->id(), 1);
  EXPECT_EQ(trimmed(app.rights.entry(0)->image + RIGHT_ENTRY::NAME_AT, RIGHT_ENTRY::NAME_LEN), "Read parts");
  // The key comes back as plain text, so reading has undone the scramble under which the rights
  // are stored.
  EXPECT_EQ(trimmed(app.rights.entry(1)->image + RIGHT_ENTRY::KEY_AT, RIGHT_ENTRY::KEY_LEN), "PARTS.WRITE");
  EXPECT_EQ(app.rights.entry(0)->folder(), 1);

  ASSERT_EQ(app.menus.count(), 2);
  // entry gives the address of a slot that holds the menu's pointer, hence the dereference; the
  // slot itself may be null and is checked next.
  MENU* main = *app.menus.entry(0);
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->item_count(), 2);
  char text[64];
  main->items[0].text(text, sizeof text);
  EXPECT_STREQ(text, "&File");
  ASSERT_EQ(main->items[0].type(), MENU_ITEM::TYPE_SUBMENU);
  MENU* file = main->items[0].sub;
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->item_count(), 3);
  // A program item: its program and the right that shows it, by id in the
  // own application.
  const MENU_ITEM& first = file->items[0];
  EXPECT_EQ(first.type(), MENU_ITEM::TYPE_PROGRAM);
  // The reference is an id and not a position: program 7 is the first entry of the program list.
  EXPECT_EQ(first.ref_obj(MENU_ITEM::PROGRAM_AT), 7);
  EXPECT_EQ(first.ref_comp(MENU_ITEM::PROGRAM_AT), COMP_OWN);
  EXPECT_EQ(first.ref_obj(MENU_ITEM::RIGHT_AT), 1);
  EXPECT_EQ(first.ref_comp(MENU_ITEM::RIGHT_AT), COMP_OWN);
  first.text(text, sizeof text);
  EXPECT_STREQ(text, "&First");
  // The caption and the name both name the pool.
  EXPECT_EQ(bytes::get_le32(first.image + MENU_ITEM::NAME_AT + 4), 6u);
  // "&First" has six characters. The item's extra data is also 6 bytes and not 12, so caption and
  // name share one copy of the text.
  EXPECT_EQ(first.extra_len(), 6);
  const MENU_ITEM& sep = file->items[1];
  EXPECT_EQ(sep.id(), 15);
  EXPECT_EQ(sep.type(), MENU_ITEM::TYPE_SEPARATOR);
  EXPECT_EQ(sep.extra_len(), 0);
  // An object number of 0 means no reference; the same holds below for an item without a right.
  EXPECT_EQ(sep.ref_obj(MENU_ITEM::PROGRAM_AT), 0);
  EXPECT_EQ(sep.ref_obj(MENU_ITEM::RIGHT_AT), 0);
  EXPECT_EQ(file->items[2].id(), 12);
  ASSERT_NE(file->items[2].sub, nullptr);
  file->items[2].sub->items[0].text(text, sizeof text);
  EXPECT_STREQ(text, "Second");
  EXPECT_EQ(file->items[2].sub->items[0].ref_obj(MENU_ITEM::RIGHT_AT), 0);
  EXPECT_EQ((*app.menus.entry(1))->items[0].id(), 20);
  EXPECT_EQ((*app.menus.entry(1))->items[0].ref_obj(MENU_ITEM::PROGRAM_AT), 7);

  ASSERT_EQ(app.comps.count(), 2);
  EXPECT_EQ(app.comps.comp_at(0)->id(), 5);
  EXPECT_EQ(app.comps.comp_at(1)->id(), 8);

  ASSERT_EQ(app.models.models().count(), 2u);
  EXPECT_EQ(app.models.models()[0].id(), 3);
  EXPECT_STREQ(app.models.models()[0].display_name(), "Code");
  EXPECT_EQ(app.models.models()[0].folder(), 2);
  // Field models keep their properties.
  MODEL& code = app.models.models()[0];
  MODEL& money = app.models.models()[1];
  EXPECT_EQ(code.props()->ModelType(), MODEL_FIELD);
  EXPECT_EQ(code.get_attribute(), 'A');
  EXPECT_EQ(code.class_letter(), 'B');
  EXPECT_STREQ(code.props()->PropById(PROP_TYPE_PICTURE, true)->GetStr(), "8");
  EXPECT_EQ(code.props()->PropById(PROP_TYPE_LENGTH, true)->GetWord(), 8u);
  EXPECT_EQ(money.get_attribute(), 'N');
  EXPECT_EQ(money.props()->PropById(PROP_TYPE_WHOLE, true)->GetChar(), 9);
  EXPECT_EQ(money.props()->PropById(PROP_TYPE_DEC, true)->GetChar(), 2);
  EXPECT_EQ(money.props()->PropById(PROP_TYPE_NEGATIVE, true)->GetWord(), 1u);

  // Folder words of data files and components.
  EXPECT_EQ(dsrc_folder(app.files.entry(1)), 0);
  // A folder word holds the folder's id and not its position: the description has a single file
  // folder, yet the word is 5. The words are checked in both forms, as they are stored with the
  // entries and not with the folder lists.
  EXPECT_EQ(dsrc_folder(app.files.entry(2)), 5);
  EXPECT_EQ(app.comps.comp_at(0)->folder(), 0);
  EXPECT_EQ(app.comps.comp_at(1)->folder(), 1);

  // Folder lists travel in the table form only.
  if (table) {
    ASSERT_EQ(b.file_folders.folder_count(), 1);
    EXPECT_STREQ(b.file_folders.at(0)->name(), "Stock");
    ASSERT_EQ(b.program_folders.folder_count(), 1);
    // Program folders hold a range instead of relying on a word in each program. Start 0 and count
    // 2 cover the entries 0 and 1, so entry 1 lies in folder 1 and entry 2 in none, which gives 0.
    EXPECT_EQ(b.program_folders.at(0)->start(), 0);
    EXPECT_EQ(b.program_folders.at(0)->count(), 2);
    EXPECT_EQ(prg_folder_of(&b.program_folders, 1), 1);
    EXPECT_EQ(prg_folder_of(&b.program_folders, 2), 0);
    EXPECT_EQ(b.right_folders.folder_count(), 1);
    EXPECT_EQ(b.help_folders.folder_count(), 1);
    EXPECT_EQ(b.model_folders.folder_count(), 1);
    EXPECT_STREQ(b.comp_folders.at(0)->name(), "Libraries");
    // The folders count their entries through the folder words.
    EXPECT_EQ(b.file_folders.entry_count(5), 1);
    EXPECT_EQ(b.file_folders.entry_count(0), 1);
    EXPECT_EQ(b.comp_folders.entry_count(1), 1);
    EXPECT_EQ(b.comp_folders.entry_count(0), 1);
  } else {
    EXPECT_EQ(b.file_folders.folder_count(), 0);
    EXPECT_EQ(b.program_folders.folder_count(), 0);
  }
}

TEST_F(AppBuild, EverySectionReadsBackAndWritesAgainByteForByteInBothForms) {
  for (bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "table");
    CTL_BUILDER first;
    ASSERT_EQ(app_build(desc, options(flat), first), "");
    // The table form has one record per program and folder lists; the flat
    // form has all programs in its kind 9.
    EXPECT_EQ(std::count_if(first.records().begin(), first.records().end(), [](const CTL_RECORD& r) { return r.kind == 15; }),
              flat ? 0 : 3);
    auto f = open(first, flat);
    APP_BUILT back;
    ASSERT_EQ(app_read_back(*f, back), "");
    expect_sections(back, desc, !flat);
    CTL_BUILDER again;
    // The second write gets only what was read back, never the description, so a value lost or
    // changed on the way shows up as a differing record. Both writes use the same seed, or the
    // scrambled records could not match.
    ASSERT_EQ(app_write(back, options(flat), again), "");
    // Equal counts are required before the loop, which indexes both lists with one counter.
    ASSERT_EQ(again.records().size(), first.records().size());
    for (std::size_t i = 0; i < first.records().size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i) + " kind " + std::to_string(first.records()[i].kind));
      EXPECT_EQ(again.records()[i].kind, first.records()[i].kind);
      EXPECT_EQ(again.records()[i].key, first.records()[i].key);
      EXPECT_EQ(again.records()[i].bytes, first.records()[i].bytes);
    }
    // Closed before the drop, and dropped before the next pass; the flat form has no table to
    // remove.
    f->close();
    if (!flat) drop_table();
  }
}

TEST_F(AppBuild, TheFixedSeedGivesTheSameBytesAndRightsAreStoredScrambled) {
  // Two builds share seed 5 and the third takes 6: a against b shows that the bytes repeat, a
  // against c shows what depends on the seed.
  CTL_BUILDER a, b, c;
  ASSERT_EQ(app_build(desc, options(true, 5), a), "");
  ASSERT_EQ(app_build(desc, options(true, 5), b), "");
  ASSERT_EQ(app_build(desc, options(true, 6), c), "");
  std::vector<uint8_t> fa, fb;
  ASSERT_EQ(a.flat_bytes(fa), "");
  ASSERT_EQ(b.flat_bytes(fb), "");
  EXPECT_EQ(fa, fb);
  const CTL_RECORD* ra = record(a, 12);
  const CTL_RECORD* rc = record(c, 12);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rc, nullptr);
  EXPECT_NE(ra->bytes, rc->bytes);
  // The rights' keys must be unreadable in both places that hold them, the records of kind 12 and
  // of kind 13.
  EXPECT_FALSE(contains(ra->bytes, "PARTS.READ"));
  EXPECT_FALSE(contains(record(a, 13)->bytes, "PARTS.READ"));
  // The key words live in the records: kind 1's rights word, kind 13's first word.
  EXPECT_NE(bytes::get_le32(record(a, 1)->bytes.data() + APP_REC_RIGHTS_KEY_AT),
            bytes::get_le32(record(c, 1)->bytes.data() + APP_REC_RIGHTS_KEY_AT));
  EXPECT_NE(bytes::get_le32(record(a, 13)->bytes.data()), bytes::get_le32(record(c, 13)->bytes.data()));
  // Without the option the words are fresh on every build.
  APP_BUILD_OPTIONS o = options(true);
  // The options still carry seed 11; with the switch off it must have no effect, so the two builds
  // below have to differ.
  o.fixed_seed = false;
  CTL_BUILDER d, e;
  ASSERT_EQ(app_build(desc, o, d), "");
  ASSERT_EQ(app_build(desc, o, e), "");
  EXPECT_NE(record(d, 12)->bytes, record(e, 12)->bytes);
  // Everything but the scrambled records and the record holding the words
  // is the same whatever the words are.
  ASSERT_EQ(a.records().size(), c.records().size());
  for (std::size_t i = 0; i < a.records().size(); ++i) {
    const uint8_t k = a.records()[i].kind;
    if (k != 1 && k != 12 && k != 13) {
      EXPECT_EQ(a.records()[i].bytes, c.records()[i].bytes) << int(k);
    }
  }
}

TEST_F(AppBuild, TheSampleApplicationBuildsInBothFormsAndReadsBack) {
  APP_DESC sample;
  ASSERT_EQ(app_desc_read_file(APPS + "/sample_orders.json", sample), "");
  ASSERT_EQ(app_compile_exprs(sample), "");
  for (bool flat : {true, false}) {
    CTL_BUILDER recs;
    ASSERT_EQ(app_build(sample, options(flat), recs), "");
    auto f = open(recs, flat);
    APP_BUILT back;
    ASSERT_EQ(app_read_back(*f, back), "");
    // The file count is made certain first, because entry(3) is used right after it.
    ASSERT_EQ(back.app.files.count(), 3);
    EXPECT_EQ(text_of(back.app.files.entry(3), DSRC_TEXT_PHYS), "order_lines");
    EXPECT_EQ(back.app.files.entry(3)->field_count, 5);
    EXPECT_EQ(back.app.programs.count(), 4);
    // Every task of the four programs (2 + 2 + 2 + 1) has its record.
    EXPECT_EQ(back.tasks.size(), 7u);
    ASSERT_EQ(back.app.menus.count(), 1);
    // "Orders": compute totals (program 2, right 2), a separator, print
    // invoices (program 3, right 1).
    const MENU* orders = (*back.app.menus.entry(0))->items[0].sub;
    ASSERT_NE(orders, nullptr);
    ASSERT_EQ(orders->item_count(), 3);
    const int types[3] = {MENU_ITEM::TYPE_PROGRAM, MENU_ITEM::TYPE_SEPARATOR, MENU_ITEM::TYPE_PROGRAM};
    // In parallel with the types; the zeros in the middle are the separator, which refers to
    // neither a program nor a right.
    const int32_t programs[3] = {2, 0, 3}, rights[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(orders->items[i].type(), types[i]) << i;
      EXPECT_EQ(orders->items[i].ref_obj(MENU_ITEM::PROGRAM_AT), programs[i]) << i;
      EXPECT_EQ(orders->items[i].ref_obj(MENU_ITEM::RIGHT_AT), rights[i]) << i;
    }
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(dsrc_folder(back.app.files.entry(n)), 1);
    EXPECT_EQ(back.app.models.models()[0].get_attribute(), 'N');
    f->close();
    if (!flat) drop_table();
  }
}

// The menus' headers are stored alone too (kind 3), each with its kind
// word (the main menu 4, the others 8); a flat control file's headers
// count no folders, the table form's count those it stores.
// The description's null arithmetic travels in the application header.
TEST_F(AppBuild, NullArithmeticIsStoredInTheApplicationHeader) {
  for (bool on : {true, false}) {
    APP_DESC d;
    // The smallest description, a name and the switch. It holds no expressions, so it goes to
    // app_build without the compile step.
    const std::string text = std::string(R"({"name": "Nulls", "null_arithmetic": )") + (on ? "true" : "false") + "}";
    ASSERT_EQ(app_desc_parse(text, "nulls.json", d), "");
    EXPECT_EQ(d.null_arithmetic, on);
    CTL_BUILDER recs;
    ASSERT_EQ(app_build(d, options(true), recs), "");
    auto f = open(recs, true);
    APP_BUILT back;
    ASSERT_EQ(app_read_back(*f, back), "");
    EXPECT_EQ(back.app.header.entry(0)->bytes[APP_HDR_NULL_ARITH_AT], on ? 1 : 0);
    f->close();
  }
  APP_DESC d;
  // Only true and false are accepted: the number 1 is refused with a message and not taken as
  // true.
  EXPECT_NE(app_desc_parse(R"({"name": "Nulls", "null_arithmetic": 1})", "nulls.json", d), "");
}

// A data file's owner is its definition's text 20; without one the text
// is empty; more than 260 characters are refused.
TEST_F(AppBuild, ADataFilesOwnerIsStoredInItsDefinition) {
  // The owner's text is spliced in right before "fields", so a caller that passes one has to end
  // it with a comma. An empty string leaves the first file without an owner.
  const auto describe = [](const std::string& owner) {
    return std::string(R"({"name": "Owners", "database": "Tests", "files": [)") +
           R"({"id": 1, "name": "A", )" + owner + R"("fields": [{"name": "X", "attribute": "N", "picture": "4"}]},)" +
           R"({"id": 2, "name": "B", "fields": [{"name": "Y", "attribute": "N", "picture": "4"}]}]})";
  };
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(describe(R"("owner": "%SCHEMA%_stock", )"), "owners.json", d), "");
  CTL_BUILDER recs;
  ASSERT_EQ(app_build(d, options(true), recs), "");
  auto f = open(recs, true);
  APP_BUILT back;
  ASSERT_EQ(app_read_back(*f, back), "");
  // The percent signs come back as written: building and reading do not replace the name between
  // them.
  EXPECT_EQ(text_of(back.app.files.entry(1), DSRC_TEXT_20), "%SCHEMA%_stock");
  EXPECT_EQ(text_of(back.app.files.entry(2), DSRC_TEXT_20), "");
  f->close();
  APP_DESC too_long;
  // 261 characters, one more than allowed, are refused while parsing, before anything is built.
  const std::string err =
      app_desc_parse(describe(R"("owner": ")" + std::string(261, 'o') + R"(", )"), "owners.json", too_long);
  // Searched for within the message, as the description's name may stand before the path. The path
  // counts files from 0, though this file's id is 1.
  EXPECT_NE(err.find("/files/0/owner: needs at most 260 characters"), std::string::npos) << err;
}

TEST_F(AppBuild, MenuHeadersAreWrittenAndTheFlatFormCountsNoFolders) {
  ASSERT_GE(desc.menus.size(), 1u);
  for (bool flat : {true, false}) {
    CTL_BUILDER recs;
    ASSERT_EQ(app_build(desc, options(flat), recs), "");
    const CTL_RECORD* hdrs = record(recs, 3);
    ASSERT_NE(hdrs, nullptr) << flat;
    // The record of kind 3 is a plain array of headers in the description's order, one for each
    // menu.
    ASSERT_EQ(hdrs->bytes.size(), desc.menus.size() * MENU_HDR_SIZE);
    // Each header keeps its kind word at byte 44, so the second menu's word lies at MENU_HDR_SIZE
    // + 44.
    for (std::size_t i = 0; i < desc.menus.size(); ++i)
      EXPECT_EQ(bytes::get_le32(hdrs->bytes.data() + i * MENU_HDR_SIZE + 44), i == 0 ? 4u : 8u) << i;
    auto f = open(recs, flat);
    APP_BUILT back;
    ASSERT_EQ(app_read_back(*f, back), "");
    int32_t folders = 0;
    // The repository kinds count from 1 up to and including REPOS_KINDS.
    for (int32_t k = 1; k <= REPOS_KINDS; ++k) {
      const REPOS_HDR& h = back.app.repos_by_kind(k)->hdr();
      folders += h.folder_count;
      if (flat) {
        EXPECT_EQ(h.folder_count, 0) << k;
        EXPECT_EQ(h.folders_size, 0) << k;
      }
    }
    if (!flat) {
      // The table form is held only to the sum, since a kind without folders rightly counts 0.
      EXPECT_GT(folders, 0);
    }
    EXPECT_EQ(bytes::get_le32((*back.app.menus.entry(0))->header + 44), 4u);
    f->close();
    if (!flat) drop_table();
  }
}

// Records built for another row length, written into a table: the header
// names the table's row length, and the table opens and reads back.
TEST_F(AppBuild, TheTableFormsHeaderNamesTheOpenTablesRowLength) {
  APP_BUILD_OPTIONS o = options(false);
  // Half of the table's 2000, so the records are built with 1000 in mind; the header read below
  // must nevertheless say 2000.
  o.row_length = ROW / 2;
  CTL_BUILDER recs;
  ASSERT_EQ(app_build(desc, o, recs), "");
  // Closed at once and opened again through a second object, so the checks see what the table
  // stores and not what the first object remembers.
  open(recs, false)->close();
  auto f = make(1, false);
  int created = 0;
  ASSERT_EQ(f->open('R', &created), 1);
  EXPECT_EQ(f->row_len(), ROW);
  std::vector<uint8_t> head(KTF_HEADER_LEN, 0);
  // Record 1 is the header and is read without a key; its first four bytes are the row length, low
  // byte first.
  ASSERT_EQ(f->record_io(1, nullptr, head.data(), KTF_HEADER_LEN, KTF_READ), 1);
  EXPECT_EQ(bytes::get_le32(head.data()), static_cast<uint32_t>(ROW));
  APP_BUILT back;
  EXPECT_EQ(app_read_back(*f, back), "");
  f->close();
  drop_table();
}

TEST_F(AppBuild, ARightKeyLongerThanItsRoomIsRefused) {
  // 31 characters, one over the limit. The key is changed after the description was parsed, so the
  // refusal has to come from app_build, and no file or table is written.
  desc.rights[0].key = std::string(31, 'K');
  CTL_BUILDER recs;
  const std::string err = app_build(desc, options(true), recs);
  EXPECT_NE(err.find("/rights/0/key: is longer than 30 characters"), std::string::npos) << err;
}

}  // namespace
namespace {

// Records shorter than the cipher's block read back whole in the table form
// (the cipher covers the row past the record's end).
TEST_F(AppBuild, ShortRecordsReadBackInTheTableForm) {
  auto f = make(1, true);
  int created = 0;
  ASSERT_EQ(f->open('W', &created), 1);
  // The header goes in as record 1 before the others, as in a real control table.
  auto h = ctl_header_record(ROW, 0, "S");
  ASSERT_EQ(f->record_io(1, nullptr, h.data(), static_cast<int32_t>(h.size()), KTF_WRITE), 1);
  // The lengths run from a single byte to 33, close together around 20.
  for (uint32_t n : {1u, 5u, 12u, 16u, 19u, 20u, 21u, 33u}) {
    std::vector<uint8_t> r(n);
    // The bytes are 1 up to n, at most 33, so neither a zero nor the filler 0xEE below can pass
    // for a right value.
    for (uint32_t q = 0; q < n; ++q) r[q] = static_cast<uint8_t>(q + 1);
    // The length serves as the key too, which gives each record a row of its own.
    auto k = CTL_BUILDER::key1(n);
    ASSERT_EQ(f->record_io(17, k.data(), r.data(), static_cast<int32_t>(n), KTF_WRITE), 1);
    // Filled beforehand, so a byte that the read leaves untouched shows up in the comparison.
    std::vector<uint8_t> back(n, 0xEE);
    ASSERT_EQ(f->record_io(17, k.data(), back.data(), static_cast<int32_t>(n), KTF_READ), 1);
    EXPECT_EQ(back, r) << n;
  }
  f->close();
}

}  // namespace
