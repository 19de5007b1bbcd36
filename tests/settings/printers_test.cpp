// The printer table of the environment record: the section's lines, the
// run-time overrides laid over them, lookups and copies.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "support/ini_lines_scope.h"

namespace {

// The tests give an ENV_RECORD section lines and overrides, build its table with load_printers,
// and compare the result as ROW values. Lines and overrides reach the table at the next
// load_printers, so they are set up first. The fixture makes one record both the main one and the
// one bound to the thread, since printer_name reads the former and printer_index_current the
// latter. Positions given to printer_at start at 0; printer_index and printer_name count from 1,
// and an index of 0 means not found.
struct ROW {
  std::string name, device, sequence, chars;
  int32_t page;
  bool operator==(const ROW&) const = default;
};

// GoogleTest picks this up to print a ROW when a comparison fails.
std::ostream& operator<<(std::ostream& os, const ROW& r) {
  return os << r.name << "[" << r.device << "|" << r.sequence << "|" << r.chars << "|" << r.page << "]";
}

// Copies the text into strings, so the result stays usable after the record frees or reloads its
// printers.
std::vector<ROW> rows(const ENV_RECORD& env) {
  std::vector<ROW> out;
  for (int32_t i = 0; i < env.printers.count(); ++i) {
    const PRINTER_DEF* p = env.printer_at(i);
    out.push_back({p->name, p->device, p->sequence_file, p->char_table_file, p->page_length});
  }
  return out;
}

class Printers : public ::testing::Test {
 protected:
  Printers() : bind_(&env) { env_main_set(&env); }
  // Runs before env is destroyed, so the main pointer does not outlive the record.
  ~Printers() override { env_main_set(nullptr); }

  INI_LINES_SCOPE ini;
  ENV_RECORD env;

 private:
  // Declared after env, so the record exists when it is bound and the binding ends first.
  ENV_BINDING bind_;
};

TEST_F(Printers, SectionValuesGiveTheirFields) {
  struct CASE {
    const char* value;
    ROW row;
    const char* written;
  };
  // The page length is made of the digits in the fourth field, others skipped: "66 lines" gives
  // 66, "6,6" gives 66, and no digits give 0. Writing puts out all four fields, so "LPT1" comes
  // back as "LPT1,,,0".
  const CASE cases[] = {
      {"LPT1", {"P", "LPT1", "", "", 0}, "LPT1,,,0"},
      {"LPT1,laser.seq,laser.chr,66 lines", {"P", "LPT1", "laser.seq", "laser.chr", 66}, "LPT1,laser.seq,laser.chr,66"},
      {"/dev/lp0,a.seq,,72", {"P", "/dev/lp0", "a.seq", "", 72}, "/dev/lp0,a.seq,,72"},
      {",,,", {"P", "", "", "", 0}, ",,,0"},
      {"d,s,c,no digits", {"P", "d", "s", "c", 0}, "d,s,c,0"},
      // The page length field takes the rest of the line.
      {"d,s,c,6,6", {"P", "d", "s", "c", 66}, "d,s,c,66"},
      // Blanks after a comma belong to the field.
      {"d, s.seq", {"P", "d", " s.seq", "", 0}, "d, s.seq,,0"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.value);
    // Drops the previous case's line; the check below wants exactly one row.
    ini_reset();
    ini.file_line(PRINTERS_SECTION, "P", c.value);
    env.load_printers();
    ASSERT_EQ(rows(env), std::vector<ROW>{c.row});
    Mstring out;
    printer_format_value(env.printer_at(0), out);
    EXPECT_STREQ(out.c_str(), c.written);
  }
}

TEST_F(Printers, KeysAndValuesAreCutTo1023Characters) {
  ini.file_line(PRINTERS_SECTION, std::string(1500, 'K'), std::string(1500, 'd') + ",s.seq,c.chr,66");
  // A normal line after the overlong one shows that the cut-off rest does not spill into the next
  // entry.
  ini.file_line(PRINTERS_SECTION, "Next", "LPT2,,,60");
  env.load_printers();
  ASSERT_EQ(env.printers.count(), 2);
  // The value is cut before its later fields: only the device is left.
  EXPECT_EQ(rows(env)[0], (ROW{std::string(1023, 'K'), std::string(1023, 'd'), "", "", 0}));
  EXPECT_EQ(rows(env)[1], (ROW{"Next", "LPT2", "", "", 60}));
}

TEST_F(Printers, OverridesReplaceInPlaceOrAppend) {
  ini.file_text("[QUARN_PRINTERS]\nFirst=LPT1,f.seq,f.chr,60\nLaser=LPT2,l.seq,l.chr,66\nLast=LPT3,,,50\n"
                "[QUARN_OTHER]\nNot=a,printer,at,all\n");
  // Matches "Laser" despite the case; the row keeps its place and the section's spelling and takes
  // all its other fields from the override.
  EXPECT_EQ(env.set_printer_override("LASER", "/dev/usb/lp0,new.seq,new.chr,72"), 1);
  EXPECT_EQ(env.set_printer_override("Added", "file.prn"), 1);
  EXPECT_EQ(env.set_printer_override("ADDED", "file2.prn,,,10"), 1);  // refills the override
  EXPECT_EQ(env.set_printer_override(nullptr, "x"), 0);
  EXPECT_EQ(env.set_printer_override("x", nullptr), 0);
  EXPECT_EQ(env.printer_overrides.count(), 2);

  for (int pass = 0; pass < 2; ++pass) {  // a reload starts afresh
    env.load_printers();
    EXPECT_EQ(rows(env), (std::vector<ROW>{{"First", "LPT1", "f.seq", "f.chr", 60},
                                          {"Laser", "/dev/usb/lp0", "new.seq", "new.chr", 72},
                                          {"Last", "LPT3", "", "", 50},
                                          {"Added", "file2.prn", "", "", 10}}));
  }
  env.free_printer_overrides();
  EXPECT_EQ(env.printer_overrides.count(), 0);
  // Built from the section alone again: three rows, with Laser back on LPT2.
  env.load_printers();
  EXPECT_EQ(env.printers.count(), 3);
  EXPECT_STREQ(env.printer_at(1)->device, "LPT2");
}

TEST_F(Printers, LookupsIgnoreCaseAndStayInsideTheTable) {
  EXPECT_EQ(env.printer_index("Laser"), 0);  // empty table
  EXPECT_EQ(env.printer_at(0), nullptr);
  EXPECT_STREQ(printer_name(1), "");

  ini.file_text("[QUARN_PRINTERS]\nFirst=LPT1\nLaser=LPT2\nlaser=LPT9\n");
  env.load_printers();
  ASSERT_EQ(env.printers.count(), 3);
  // Both spellings stay in the table as rows 2 and 3, but a search by name stops at row 2.
  EXPECT_EQ(env.printer_index("LASER"), 2);  // the first of that name
  EXPECT_EQ(env.printer_index("laser"), 2);
  EXPECT_EQ(env.printer_index("first"), 1);
  EXPECT_EQ(env.printer_index("Lase"), 0);
  EXPECT_EQ(env.printer_index(nullptr), 0);
  EXPECT_EQ(printer_index_current("fIRST"), 1);
  EXPECT_EQ(env.printer_at(3), nullptr);
  EXPECT_EQ(env.printer_at(-1), nullptr);
  EXPECT_STREQ(printer_name(1), "First");
  EXPECT_STREQ(printer_name(3), "laser");
  EXPECT_STREQ(printer_name(0), "");
  EXPECT_STREQ(printer_name(4), "");

  // The calling thread's context answers printer_index_current, the main
  // context printer_name.
  ENV_RECORD other;
  ENV_BINDING bind(&other);
  EXPECT_EQ(printer_index_current("First"), 0);
  EXPECT_STREQ(printer_name(1), "First");
}

TEST_F(Printers, CopiesAreIndependent) {
  ini.file_text("[QUARN_PRINTERS]\nA=LPT1,a.seq,a.chr,60\nB=LPT2,,,66\n");
  env.load_printers();
  ENV_RECORD copy;
  copy.copy_printers(env);
  ASSERT_EQ(rows(copy), rows(env));
  for (int32_t i = 0; i < env.printers.count(); ++i) {
    // These compare pointers, not text: each field needs its own storage, even the empty ones of
    // B.
    EXPECT_NE(copy.printer_at(i)->name, env.printer_at(i)->name);
    EXPECT_NE(copy.printer_at(i)->device, env.printer_at(i)->device);
    EXPECT_NE(copy.printer_at(i)->sequence_file, env.printer_at(i)->sequence_file);
    EXPECT_NE(copy.printer_at(i)->char_table_file, env.printer_at(i)->char_table_file);
  }
  const std::vector<ROW> before = rows(env);
  env.free_printers();
  EXPECT_EQ(env.printers.entries(), nullptr);
  EXPECT_EQ(env.printers.count(), 0);
  EXPECT_EQ(rows(copy), before);
  // Copying onto itself must not free the rows before they are read.
  copy.copy_printers(copy);
  EXPECT_EQ(rows(copy), before);

  // A new context's record takes the main record's printers.
  ENV_RECORD fresh;
  // env was emptied above, so the filled copy stands in as the main record.
  env_main_set(&copy);
  env_context_init(fresh);
  EXPECT_EQ(rows(fresh), before);
  // Puts env back before copy goes out of scope while still the main record.
  env_main_set(&env);
  // Copying an empty table empties the target.
  copy.copy_printers(env);
  EXPECT_EQ(copy.printers.count(), 0);
}

}  // namespace
