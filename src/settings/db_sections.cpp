/*
 * Reads, formats and saves two sections of the settings file, one describing DBMS types and one
 * describing databases, and answers lookups by database name. Each line is split into positional
 * fields that the parse and line functions must number alike. Definitions own their texts, so
 * copies duplicate them and each removed row is freed. Databases live in a process-wide table, in
 * per-context lists searched before it, and in three built-in definitions. The DBMS settings must
 * be in place before db_table_load, which drops databases whose DBMS has none.
 */
#include "settings/db_sections.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/secret_fields.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {

template <class F>
void walk_section(const char* section, int32_t room, F&& line) {
  sect_walk_each(section, room, [&](char* key, const char* value) {
    line(key, value);
    // Every line answers true, so a return inside the callback skips that line and not the rest of
    // the section.
    return true;
  });
}

// ---- DBMS section ----

struct SWITCH_WORD {
  uint32_t bit;
  const char* on;
  const char* off;
};

// Four characters, case-sensitive, are enough to tell a word from its opposite: "Allo" against
// "NotA". CheckKey and CheckDefinition both start with "Chec", so it is the field's position that
// separates them.
bool starts4(const std::string& field, const char* word) { return std::strncmp(field.c_str(), word, 4) == 0; }

bool starts3_ci(const std::string& field, const char* word) {
  // The size test comes first because the comparison is told to read three characters.
  return field.size() >= 3 && text_same_nocase(field.data(), 3, word, 3);
}

char log_mode_of(const std::string& f) {
  const char c = f.empty() ? 'N' : f[0];
  // strchr also finds the terminating NUL, hence the test of c. A lower-case "d" is not in the set
  // and gives 'N'.
  return c && std::strchr("NDSC", c) ? c : 'N';
}


void add_int(Mstring& out, int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%d", v);
  out.append_cstr(b);
}

// Applied to keys both when they are read and when they are written, so the two sides must stay
// paired. It changes the text in place; callers that must keep the original pass a copy.
void rtl(char* name) {
  if (sect_language_letter() == 'H') sect_reverse(name);
}

// ---- databases ----

DB_TABLE& table() {
  static DB_TABLE t;
  return t;
}

DB_DEF g_internal{};
DB_DEF g_tdlx_work{};
DB_DEF g_tdlx{};
// True while both TDLX definitions are filled; until then their names may be null and must not be
// compared.
bool g_builtins = false;
int32_t g_default_dbms = 0;
// Successful attaches not yet undone by db_tdlx_detach.
int32_t g_tdlx_count = 0;

constexpr const char* INTERNAL_NAME = "QuarnInternalDataBase";
constexpr const char* TDLX_WORK_NAME = "QuarnTDLXDataBase";
constexpr const char* TDLX_NAME = "TDLX";

void build_internal() {
  // The name doubles as the mark that the definition exists, so it is built once and kept across
  // reloads of the table.
  if (g_internal.name) return;
  std::memset(&g_internal, 0, sizeof g_internal);
  g_internal.name = sect_text(INTERNAL_NAME);
  // Zero-based like every dbms field here: 21 is number 22 in a section line.
  g_internal.dbms = 21;
  for (char** t : {&g_internal.text_a, &g_internal.server, &g_internal.text_b, &g_internal.text_c,
                   &g_internal.location, &g_internal.user, &g_internal.password, &g_internal.text_d,
                   &g_internal.sql_text_a, &g_internal.sql_text_b})
    *t = sect_text("");
  g_internal.options = sect_text("FILE_CHUNK_SIZE=50");
  db_def_stamp(&g_internal);
}

void renamed(DB_DEF* def, const char* name) {
  sect_text_set(&def->name, name);
  db_def_stamp(def);
}

// Writes 22 fields in the order db_def_parse indexes them, from the DBMS number as f[0] to
// file_name as f[21]. Adding or moving one means changing both functions.
void line_text(const DB_DEF& d, Mstring& out, const char* sep) {
  const auto word = [&](uint32_t bit, const char* on, const char* off) { out.append_cstr((d.flags & bit) ? on : off); };
  const auto field = [&](const char* t) {
    out.append_cstr(sep);
    out.append_cstr(t ? t : "");
  };
  add_int(out, d.dbms + 1);
  field(d.text_a);
  field(d.server);
  field(d.text_b);
  field(d.text_c);
  field(d.location);
  // A user or password that did not come from the file is written as an empty field, so values set
  // elsewhere do not end up in it.
  field(d.user_from_file ? d.user : "");
  field(d.password_from_file ? d.password : "");
  out.append_cstr(sep);
  word(DB_RECORD_LOCK, "QuarnRecordLock", "NoQuarnRecordLock");
  out.append_cstr(sep);
  word(DB_CHANGE_FILE_IN_TOOLKIT, "ChangeFileInToolkit", "DontChangeFileInToolkit");
  out.append_cstr(sep);
  word(DB_CHECK_DEFINITION, "CheckDefinition", "NoCheckDefinition");
  out.append_cstr(sep);
  word(DB_CHECK_KEY, "CheckKey", "NoCheckKey");
  out.append_cstr(sep);
  word(DB_FILE_LOCKS, "FileLocks", "NoFileLocks");
  field(d.text_d);
  field(d.options);
  field(d.sql_text_a);
  out.append_cstr(sep);
  word(DB_CHECK_EXIST, "CheckExist", "NoCheckExist");
  out.append_cstr(sep);
  // Clamped to at most four digits: -3 is written as 0 and 12000 as 9999.
  add_int(out, d.sql_number < 0 ? 0 : d.sql_number > 9999 ? 9999 : d.sql_number);
  field(d.sql_text_b);
  out.append_cstr(sep);
  word(DB_XA_TRANS, "XATrans", "NoXATrans");
  out.append_cstr(sep);
  word(DB_AS400_SRVR_SORT, "AS400SrvrSort", "NoAS400SrvrSort");
  field(d.file_name);
}

// A context's definition hides a shared one of the same name, and both hide the built-ins. The
// pointer may lead into a row of a list, so it holds only until that list changes.
DB_DEF* find_in(const DB_LIST* context, const char* name) {
  if (!name) return nullptr;
  if (context)
    if (DB_DEF* d = context->find(name)) return d;
  if (DB_DEF* d = table().find(name)) return d;
  build_internal();
  if (text_same_nocase(INTERNAL_NAME, name)) return &g_internal;
  if (g_builtins && text_same_nocase(g_tdlx_work.name, name)) return &g_tdlx_work;
  if (g_builtins && text_same_nocase(g_tdlx.name, name)) return &g_tdlx;
  return nullptr;
}

// The line as the section's own save writes it: ", " separators, the
// password included when it came from the file.
void db_def_line(const DB_DEF& d, Mstring& out) { line_text(d, out, ", "); }

}  // namespace

// ---- DBMS section ----

void dbms_def_parse(DBMS_DEF* d, const char* key, const char* value) {
  // The count must cover the highest index read below, f[13].
  const auto f = sect_split(value, 14, true);
  sect_text_set(&d->name, key);
  d->number = sect_digits(f[0].c_str());
  d->flags = 0;
  if (starts4(f[1], "TwoPhaseCommit")) d->flags |= DBMS_OPT_TWO_PHASE;
  if (starts4(f[2], "AllowNull")) d->flags |= DBMS_OPT_ALLOW_NULL;
  if (starts4(f[3], "TransLockExcl")) d->flags |= DBMS_OPT_TRANS_LOCK_EXCL;
  if (starts4(f[6], "ShowPlan")) d->flags |= DBMS_OPT_SHOW_PLAN;
  if (starts4(f[9], "LogSync")) d->flags |= DBMS_OPT_LOG_SYNC;
  if (starts4(f[12], "CheckExist")) d->flags |= DBMS_OPT_CHECK_EXIST;
  sect_text_set(&d->picture, f[4].c_str(), 30);
  sect_text_set(&d->text_a, f[5].c_str(), 250);
  d->log_mode = log_mode_of(f[7]);
  sect_text_set(&d->log_file, f[8].c_str(), 260);
  d->number_a = sect_digits(f[10].c_str());
  d->number_b = sect_digits(f[11].c_str());
  std::memset(d->default_file_name, 0, sizeof d->default_file_name);
  // Copies one byte less than the array holds; the memset before it supplies the terminator.
  std::strncpy(d->default_file_name, f[13].c_str(), sizeof d->default_file_name - 1);
}

void dbms_def_line(const DBMS_DEF& d, Mstring& out) {
  const auto bit = [&](int32_t b, const char* on, const char* off) {
    out.append_cstr(", ");
    out.append_cstr((d.flags & b) ? on : off);
  };
  const auto text = [&](const char* t) {
    out.append_cstr(", ");
    out.append_cstr(t ? t : "");
  };
  // Numbers keep their low digits here instead of being clamped: number_a 12345 is written as
  // 2345.
  add_int(out, d.number % 100);
  bit(DBMS_OPT_TWO_PHASE, "TwoPhaseCommit", "OnePhaseCommit");
  bit(DBMS_OPT_ALLOW_NULL, "AllowNull", "NotAllowNull");
  bit(DBMS_OPT_TRANS_LOCK_EXCL, "TransLockExcl", "NotTransLockExcl");
  text(d.picture);
  text(d.text_a);
  bit(DBMS_OPT_SHOW_PLAN, "ShowPlan", "NotShowPlan");
  out.append_cstr(", ");
  out.append_char(d.log_mode ? d.log_mode : 'N');
  text(d.log_file);
  bit(DBMS_OPT_LOG_SYNC, "LogSync", "NotLogSync");
  out.append_cstr(", ");
  add_int(out, d.number_a % 10000);
  out.append_cstr(", ");
  add_int(out, d.number_b % 10000);
  bit(DBMS_OPT_CHECK_EXIST, "CheckExist", "NotCheckExist");
  text(d.default_file_name);
}

void dbms_def_free(DBMS_DEF* d) {
  // default_file_name is an array inside the definition and needs no release.
  for (char** t : {&d->name, &d->text_a, &d->picture, &d->log_file}) sect_text_free(t);
}

void dbms_section_apply(char decimal_separator, char date_mode) {
  walk_section(DBMS_SECTION, DBMS_VALUE_MAX, [&](const char* key, const char* value) {
    DBMS_DEF d{};
    dbms_def_parse(&d, key, value);
    DBMS_SETTINGS* e = d.number >= 1 && d.number <= 29 ? sect_dbms(d.number) : nullptr;
    if (e) {
      constexpr uint32_t kOnOnly = DBMS_OPT_TWO_PHASE | DBMS_OPT_ALLOW_NULL | DBMS_OPT_TRANS_LOCK_EXCL;
      constexpr uint32_t kOnOff = DBMS_OPT_SHOW_PLAN | DBMS_OPT_LOG_SYNC | DBMS_OPT_CHECK_EXIST;
      const uint32_t f = static_cast<uint32_t>(d.flags);
      // The first three options can be switched on by a line but not off; the other three follow
      // the line both ways. With AllowNull and ShowPlan set, a line saying NotAllowNull and
      // NotShowPlan leaves AllowNull on and clears ShowPlan.
      e->dbms_options = (e->dbms_options | (f & kOnOnly)) & ~kOnOff;
      e->dbms_options |= f & kOnOff;
      sect_text_set(&e->picture, d.picture);
      sect_text_set(&e->text_a, d.text_a);
      sect_text_set(&e->log_file, d.log_file);
      e->log_mode = d.log_mode;
      e->number_a = d.number_a;
      e->number_b = d.number_b;
      sect_text_set(&e->default_file_name, d.default_file_name);
      e->decimal_separator = decimal_separator;
      e->language_letter = sect_language_letter();
    }
    // The settings took their own copies of the texts, so the parsed definition can go.
    dbms_def_free(&d);
  });
  // Run after the walk for all 29 numbers, because the date mode also applies to a DBMS without a
  // line in the section.
  dbms_date_mode_refresh(date_mode);
}

void dbms_date_mode_refresh(char date_mode) {
  for (int n = 1; n <= 29; ++n)
    if (DBMS_SETTINGS* e = sect_dbms(n)) e->date_mode = date_mode;
}

void DBMS_LIST::load() {
  free();
  walk_section(DBMS_SECTION, DBMS_VALUE_MAX, [&](const char* key, const char* value) {
    DBMS_DEF d{};
    dbms_def_parse(&d, key, value);
    // The row takes over the texts, so d is not freed here.
    rows_.push_back(d);
  });
  // Rows dropped as duplicates are released through the second callback.
  sect_sort_unique(rows_, [](const DBMS_DEF& d) { return d.name; }, [](DBMS_DEF& d) { dbms_def_free(&d); });
}

void DBMS_LIST::copy(const DBMS_LIST& other) {
  // Without this test free would destroy the source before it is copied.
  if (&other == this) return;
  free();
  for (const DBMS_DEF& o : other.rows_) {
    // Copies the other row's pointers, which the next four lines replace. A text member added to
    // DBMS_DEF needs a line here as well, or two rows would free the same text.
    DBMS_DEF d = o;
    d.name = sect_text(o.name);
    d.text_a = sect_text(o.text_a);
    d.picture = sect_text(o.picture);
    d.log_file = sect_text(o.log_file);
    rows_.push_back(d);
  }
}

namespace {
// Writes the changed rows, then removes the names in loaded that no row carries any more. After a
// rename from A to B with B marked as changed, B is written and A is removed. A null changed array
// writes all named rows.
template <class ROWS, class NAME, class LINE>
int section_save(const char* section, int32_t room, const ROWS& rows, const uint8_t* changed,
                 const char* const* loaded, int32_t loaded_count, NAME&& name_of, LINE&& line_of) {
  ini_lock();
  ini_open(0);
  SECT_SAVE save(section, room);
  for (uint32_t i = 0; i < rows.count(); ++i) {
    if (changed && !changed[i]) continue;
    std::string name = name_of(rows[i]);
    if (name.empty()) continue;
    Mstring v;
    line_of(rows[i], v);
    save.line(name.c_str(), v.c_str());
  }
  for (int32_t j = 0; j < loaded_count; ++j) {
    bool kept = false;
    for (uint32_t i = 0; i < rows.count() && !kept; ++i) kept = text_same_nocase(rows[i].name, loaded[j]);
    if (!kept) {
      std::string name = loaded[j];
      // Row names pass through rtl in name_of; loaded names of the database section need the same
      // treatment to match the key in the file.
      if (std::strcmp(section, DB_SECTION) == 0) rtl(name.data());
      save.remove(name.c_str());
    }
  }
  int rc = save.write();
  // The flush is skipped when the write failed, but close and unlock run in either case to balance
  // the calls at the top.
  if (rc == 0) rc = ini_flush();
  ini_close();
  ini_unlock();
  return rc;
}
}  // namespace

int DBMS_LIST::save(const uint8_t* changed, const char* const* loaded, int32_t loaded_count, char decimal_separator,
                    char date_mode) const {
  const int rc = section_save(
      DBMS_SECTION, DBMS_VALUE_MAX, *this, changed, loaded, loaded_count, [](const DBMS_DEF& d) { return std::string(d.name ? d.name : ""); },
      [](const DBMS_DEF& d, Mstring& v) { dbms_def_line(d, v); });
  // Re-reads the section into the live DBMS settings whether or not the save succeeded.
  dbms_section_apply(decimal_separator, date_mode);
  return rc;
}

// ---- databases ----

void db_def_init_default(DB_DEF* d) {
  d->dbms = static_cast<uint8_t>(g_default_dbms);
  sect_text_set(&d->name, "");
  sect_text_set(&d->text_a, "QUARN");
  for (char** t : {&d->server, &d->text_b, &d->text_c, &d->location, &d->user, &d->password, &d->text_d,
                   &d->options, &d->sql_text_a, &d->sql_text_b})
    sect_text_set(t, "");
  d->sql_number = 0;
  std::memset(d->file_name, 0, sizeof d->file_name);
  // g_default_dbms is zero-based while sect_dbms counts from 1.
  const DBMS_SETTINGS* e = sect_dbms(g_default_dbms + 1);
  if (e && e->default_file_name) std::strncpy(d->file_name, e->default_file_name, DB_FILE_NAME_MAX);
  d->flags = DB_CHECK_DEFINITION | DB_CHECK_KEY | DB_FILE_LOCKS;
  // An ISAM type keeps the key check and adds ChangeFileInToolkit; other types lose the key check
  // but keep CheckDefinition and FileLocks.
  if (sect_dbms_isam(g_default_dbms + 1))
    d->flags |= DB_CHANGE_FILE_IN_TOOLKIT;
  else
    d->flags &= ~DB_CHECK_KEY;
  if (e && (e->dbms_options & DBMS_OPT_CHECK_EXIST)) d->flags |= DB_CHECK_EXIST;
  db_def_stamp(d);
}

namespace {
// The last change count given; a freed definition moves it on too.
std::atomic<uint64_t> g_row_changes{0};
}  // namespace

// The add returns the old count, so with the counter at 7 the stamp is 8. Stamps are never reused
// by another definition, and db_rows_changes moves whenever one is stamped or freed.
void db_def_stamp(DB_DEF* d) { d->stamp = g_row_changes.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint64_t db_rows_changes() { return g_row_changes.load(std::memory_order_acquire); }

void db_def_copy(DB_DEF* dst, const DB_DEF& s) {
  if (dst == &s) return;
  char* name = sect_text(s.name);
  db_entry_free(dst);
  // Brings over the numbers, flags and file_name, but also the source's text pointers. The loop
  // below must name every text member other than name, or both definitions would own the same
  // text.
  std::memcpy(dst, &s, sizeof s);
  dst->name = name;
  for (auto m : {&DB_DEF::text_a, &DB_DEF::server, &DB_DEF::text_b, &DB_DEF::text_c, &DB_DEF::location,
                 &DB_DEF::user, &DB_DEF::password, &DB_DEF::text_d, &DB_DEF::options, &DB_DEF::sql_text_a,
                 &DB_DEF::sql_text_b})
    dst->*m = sect_text(s.*m);
  db_def_stamp(dst);
}

// Releases the texts and leaves the other fields, so callers clear or overwrite the definition
// before using it again. It also runs on definitions never filled, whose pointers are null.
void db_entry_free(DB_DEF* d) {
  g_row_changes.fetch_add(1, std::memory_order_acq_rel);
  for (auto m : {&DB_DEF::name, &DB_DEF::text_a, &DB_DEF::server, &DB_DEF::text_b, &DB_DEF::text_c,
                 &DB_DEF::location, &DB_DEF::user, &DB_DEF::password, &DB_DEF::text_d, &DB_DEF::options,
                 &DB_DEF::sql_text_a, &DB_DEF::sql_text_b})
    sect_text_free(&(d->*m));
}

void db_def_parse(DB_DEF* d, const char* key, const char* value) {
  const auto f = sect_split(value, 22, true);
  const int32_t number = sect_digits(f[0].c_str());
  // Both callers have checked that the number is 1 to 29; a 0 would wrap to 255 in the byte.
  d->dbms = static_cast<uint8_t>(number - 1);
  sect_text_set(&d->name, key, 127);
  sect_text_set(&d->text_a, f[1].c_str(), 127);
  sect_text_set(&d->server, f[2].c_str());
  std::string b = f[3];
  while (!b.empty() && b.back() == ' ') b.pop_back();
  // Trailing blanks are removed before the limit of 260 is applied, so they do not use up its
  // room.
  sect_text_set(&d->text_b, b.c_str(), 260);
  sect_text_set(&d->text_c, f[4].c_str(), 127);
  sect_text_set(&d->location, f[5].c_str(), 260);
  sect_text_set(&d->user, f[6].c_str(), 127);
  sect_text_set(&d->password, f[7].c_str(), 127);
  sect_text_set(&d->text_d, f[13].c_str(), 260);
  sect_text_set(&d->options, f[14].c_str(), 127);
  sect_text_set(&d->sql_text_a, f[15].c_str(), 255);
  d->sql_number = sect_digits(f[17].c_str());
  sect_text_set(&d->sql_text_b, f[18].c_str(), 255);
  std::memset(d->file_name, 0, sizeof d->file_name);
  std::strncpy(d->file_name, f[21].c_str(), DB_FILE_NAME_MAX);
  d->flags = 0;
  if (starts4(f[8], "QuarnRecordLock")) d->flags |= DB_RECORD_LOCK;
  if (starts4(f[9], "ChangeFileInToolkit")) d->flags |= DB_CHANGE_FILE_IN_TOOLKIT;
  if (starts4(f[10], "CheckDefinition")) d->flags |= DB_CHECK_DEFINITION;
  if (starts4(f[12], "FileLocks")) d->flags |= DB_FILE_LOCKS;
  if (starts3_ci(f[16], "CheckExist")) d->flags |= DB_CHECK_EXIST;
  if (starts3_ci(f[19], "XATrans")) d->flags |= DB_XA_TRANS;
  if (starts3_ci(f[20], "AS400SrvrSort")) d->flags |= DB_AS400_SRVR_SORT;
  // For an ISAM type the key check comes from field 11. For other types that field is ignored and
  // the options text decides: "CHECK_KEY = yes" sets the flag, and leaving the word out leaves it
  // clear.
  if (sect_dbms_isam(number)) {
    if (starts4(f[11], "CheckKey")) d->flags |= DB_CHECK_KEY;
  } else if (const char* k = std::strstr(d->options, "CHECK_KEY")) {
    // 9 is the length of "CHECK_KEY"; the loop then passes over equals signs and blanks to the
    // answer.
    k += 9;
    while (*k == '=' || *k == ' ') ++k;
    if (*k == 'y' || *k == 'Y') d->flags |= DB_CHECK_KEY;
  }
  // Marks both values as the file's own, which lets line_text write them back.
  d->user_from_file = 1;
  d->password_from_file = 1;
  db_def_stamp(d);
}

// The line goes through secret_mask before it is handed out, with n giving the length to use. The
// save goes through db_def_line instead, because masked values must not reach the file.
void db_def_format(const DB_DEF& d, Mstring& out) {
  Mstring line;
  line_text(d, line, ",");
  std::string v = line.c_str();
  const int32_t n = secret_mask(DB_SECTION, d.name, v.data(), static_cast<int32_t>(v.size()));
  out.append_n(v.data(), static_cast<uint32_t>(n));
}


void DB_TABLE::load(bool present_only) {
  free();
  walk_section(DB_SECTION, DB_VALUE_MAX, [&](char* key, const char* value) {
    // Reads just the number first, so unsuitable lines are skipped before anything is allocated.
    const int32_t number = sect_digits(sect_split(value, 2, true)[0].c_str());
    if (number < 1 || number > 29) return;
    if (present_only && !sect_dbms(number)) return;
    rtl(key);
    DB_DEF d{};
    db_def_parse(&d, key, value);
    rows_.push_back(d);
  });
  sect_sort_unique(rows_, [](const DB_DEF& d) { return d.name; }, [](DB_DEF& d) { db_entry_free(&d); });
}

void DB_TABLE::copy(const DB_TABLE& other) {
  if (&other == this) return;
  free();
  rows_.reserve(other.rows_.size());
  for (const DB_DEF& o : other.rows_) {
    // Zeroed because db_def_copy frees the texts the destination holds.
    DB_DEF d{};
    db_def_copy(&d, o);
    rows_.push_back(d);
  }
}

void DB_TABLE::remove(uint32_t position) {
  if (position >= rows_.size()) return;
  db_entry_free(&rows_[position]);
  // Later rows move down by one, so positions and pointers behind this one change.
  rows_.erase(rows_.begin() + position);
}

int DB_TABLE::save(const uint8_t* changed, const char* const* loaded, int32_t loaded_count) const {
  return section_save(
      DB_SECTION, DB_VALUE_MAX, *this, changed, loaded, loaded_count,
      [](const DB_DEF& d) {
        // Works on a copy, since rtl changes its argument and the row must keep its name.
        std::string n = d.name ? d.name : "";
        rtl(n.data());
        return n;
      },
      [](const DB_DEF& d, Mstring& v) { db_def_line(d, v); });
}

void db_table_free() {
  table().free();
  db_entry_free(&g_tdlx_work);
  db_entry_free(&g_tdlx);
  // Stops find_in from reading the names just freed. The internal definition is left alone, as it
  // does not depend on the file.
  g_builtins = false;
}

void db_table_load(const DB_LIST* context, const char* default_database) {
  // Frees the old table before default_database is read, so that text must not belong to one of
  // its rows.
  db_table_free();
  table().load(true);
  build_internal();
  std::memset(&g_tdlx_work, 0, sizeof g_tdlx_work);
  db_def_init_default(&g_tdlx_work);
  renamed(&g_tdlx_work, TDLX_WORK_NAME);
  std::memset(&g_tdlx, 0, sizeof g_tdlx);
  const char* def_name = default_database ? default_database : "";
  // g_builtins is still false here, so the default database cannot resolve to a TDLX definition
  // that is only half built.
  DB_DEF* found = *def_name ? find_in(context, def_name) : nullptr;
  if (found)
    db_def_copy(&g_tdlx, *found);
  else
    db_def_init_default(&g_tdlx);
  renamed(&g_tdlx, TDLX_NAME);
  g_builtins = true;
}

const DB_TABLE& db_table() { return table(); }

DB_DEF* db_lookup(const DB_LIST* context, const char* name) { return find_in(context, name); }

// Positions count from 1 through the shared table, with the built-ins after it: with 5 rows they
// are 6, 7 and 8. An unknown name gives -1 and a null name 0. Context lists are not searched.
int32_t db_name_index(const char* name, int32_t length) {
  if (!name) return 0;
  const auto same = [&](const char* n) {
    return n && text_same_nocase(n, static_cast<int32_t>(std::strlen(n)), name, length);
  };
  const DB_TABLE& t = table();
  const int32_t c = static_cast<int32_t>(t.count());
  for (int32_t i = 0; i < c; ++i)
    if (same(t[static_cast<uint32_t>(i)].name)) return i + 1;
  if (same(INTERNAL_NAME)) return c + 1;
  if (same(TDLX_WORK_NAME)) return c + 2;
  if (same(TDLX_NAME)) return c + 3;
  return -1;
}

// A blank name stands for the default database. The work definition becomes a copy of the one
// found, so the latest attach decides its content; an unknown name changes nothing and is not
// counted.
void db_tdlx_attach(const DB_LIST* context, const char* default_database, const char* name) {
  std::string n = name ? name : "";
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty() && default_database) n = default_database;
  DB_DEF* d = find_in(context, n.c_str());
  if (!d || !g_builtins) return;
  ++g_tdlx_count;
  // Attaching the work definition to itself is counted but needs no copy.
  if (d == &g_tdlx_work) return;
  db_def_copy(&g_tdlx_work, *d);
  renamed(&g_tdlx_work, TDLX_WORK_NAME);
}

void db_tdlx_detach() {
  // With two attaches outstanding the first detach only lowers the count to 1, and the second
  // restores the defaults. A count already at 0 stays there.
  if (g_tdlx_count <= 0 || --g_tdlx_count > 0 || !g_builtins) return;
  db_entry_free(&g_tdlx_work);
  std::memset(&g_tdlx_work, 0, sizeof g_tdlx_work);
  db_def_init_default(&g_tdlx_work);
  renamed(&g_tdlx_work, TDLX_WORK_NAME);
}

int32_t db_dbms_of(const DB_LIST* context, const char* name) {
  const DB_DEF* d = name && *name ? db_lookup(context, name) : nullptr;
  // The result is zero-based, and 0 also stands for an unknown or empty name.
  return d ? d->dbms : 0;
}

int32_t db_default_dbms() { return g_default_dbms; }

void db_default_dbms_refresh(const DB_LIST* context, const char* default_database) {
  const char* name = default_database ? default_database : "";
  const DB_DEF* d = *name ? find_in(context, name) : nullptr;
  // Later defaults from db_def_init_default use this type; definitions already filled keep theirs.
  g_default_dbms = d ? d->dbms : 0;
}

void db_def_dbms_change(DB_DEF* d, int32_t dbms) {
  d->dbms = static_cast<uint8_t>(dbms);
  const DBMS_SETTINGS* e = sect_dbms(dbms + 1);
  // Leaving ISAM clears both flags, and changing back does not set them again.
  if (!sect_dbms_isam(dbms + 1)) d->flags &= ~(DB_CHECK_KEY | DB_FILE_LOCKS);
  if (e && (e->dbms_options & DBMS_OPT_CHECK_EXIST)) d->flags |= DB_CHECK_EXIST;
  // Without a default file name for the new type the definition keeps the one it has.
  if (e && e->default_file_name && *e->default_file_name) {
    std::memset(d->file_name, 0, sizeof d->file_name);
    std::strncpy(d->file_name, e->default_file_name, DB_FILE_NAME_MAX);
  }
  db_def_stamp(d);
}

// ---- per-context definitions ----

int DB_LIST::set_line(const char* key, const char* value) {
  if (!key || !value) return 0;
  const int32_t number = sect_digits(sect_split(value, 2, true)[0].c_str());
  if (number < 1 || number > 29 || !sect_dbms(number)) return 0;
  std::string name = key;
  // Reversed in a copy before the search, because rows hold names in this form.
  rtl(name.data());
  DB_DEF* d = find(name.c_str());
  if (d) {
    // An existing row is refilled where it is, keeping its position. The old texts are freed
    // before the clearing, which would otherwise lose their pointers.
    db_entry_free(d);
    std::memset(d, 0, sizeof *d);
  } else {
    d = append();
  }
  db_def_parse(d, name.c_str(), value);
  return 1;
}

