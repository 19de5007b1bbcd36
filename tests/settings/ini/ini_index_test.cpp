// The INI layer's lookups, walks and writes against a model that scans the
// lines one by one, as the file's rules read them: random changes of the
// file and override lines (entries, headers, comments, duplicates, names in
// other letter cases, a changed case fold) must never make the two differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "settings/ini/ini_file.h"

namespace {

using LINES = std::vector<std::string>;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Only the tail is cut. Leading blanks stay, so the key "  K1" remains a different key from "K1".
std::string trimmed(std::string s) {
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

// Tests whether b stands in a at the given offset. The length check comes first and keeps the
// compare inside a. What follows b is left to the caller, so a match here may still be the start
// of a longer name.
bool same(const std::string& a, size_t at, const std::string& b) {
  return a.size() >= at + b.size() && text_same_nocase(a.data() + at, static_cast<int32_t>(b.size()), b.data(),
                                                       static_cast<int32_t>(b.size()));
}

LINES lines_of(const INI_LINES* l) {
  LINES out;
  for (int32_t i = 0; i < l->count; ++i) out.emplace_back(l->lines[i]);
  return out;
}

// ---- the model: every lookup scans the lines ----

int section_of(const LINES& l, const std::string& section) {
  // Blanks are cut from the end of the asked name but not from the header: "S2 " finds "[S2]",
  // while "[S2 ]" is found by no name.
  const std::string s = trimmed(section);
  // The first match wins, and text after the bracket is ignored, so "[s1] tail" opens S1 too. An
  // empty line is harmless here because index 0 of an empty std::string yields a zero character.
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i][0] == '[' && same(l[i], 1, s) && l[i].size() > s.size() + 1 && l[i][s.size() + 1] == ']')
      return static_cast<int>(i);
  return -1;
}

// A "[" in the first column ends a section even if the line is no usable header, as with
// "[NOCLOSE". The last section ends at the line count.
int end_of(const LINES& l, int header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < l.size() && l[i][0] != '[') ++i;
  return static_cast<int>(i);
}

// The line of a key and where its value starts, or -1.
int key_of(const LINES& l, const std::string& section, const std::string& key, size_t* value = nullptr) {
  const int h = section_of(l, section);
  const std::string k = trimmed(key);
  if (h < 0 || k.empty()) return -1;
  // The first matching line wins, so later duplicates stay hidden until it is removed.
  for (int i = h + 1; i < end_of(l, h); ++i) {
    const std::string& line = l[static_cast<size_t>(i)];
    if (!same(line, 0, k)) continue;
    // After the name only blanks may come before "=", which rejects longer keys that merely begin
    // with it. For "K1 = r", p goes from 2 to the "=" at 3 and then to the value at 5. For "K1 ="
    // the key is found with an empty value.
    size_t p = k.size();
    while (p < line.size() && blank(line[p])) ++p;
    if (p >= line.size() || line[p] != '=') continue;
    ++p;
    while (p < line.size() && blank(line[p])) ++p;
    if (value) *value = p;
    return i;
  }
  return -1;
}

std::string model_read(const LINES& over, const LINES& file, const std::string& section, const std::string& key) {
  size_t v = 0;
  int i = key_of(over, section, key, &v);
  if (i >= 0) return over[static_cast<size_t>(i)].substr(v);
  i = key_of(file, section, key, &v);
  return i >= 0 ? file[static_cast<size_t>(i)].substr(v) : std::string();
}

// Walks the override lines first, then the file lines. Duplicates within one list are all
// reported, unlike in a read, which stops at the first.
std::vector<std::string> model_walk(const LINES& over, const LINES& file, const std::string& section) {
  std::vector<std::string> out;
  for (int phase = 0; phase < 2; ++phase) {
    const LINES& l = phase == 0 ? over : file;
    const int h = section_of(l, section);
    if (h < 0) continue;
    for (int i = h + 1; i < end_of(l, h); ++i) {
      const std::string& line = l[static_cast<size_t>(i)];
      size_t p = 0;
      while (p < line.size() && blank(line[p])) ++p;
      // Blanks may precede the ";" of a comment, but an "=" counts as a missing key only in the
      // first column.
      if ((p < line.size() && line[p] == ';') || line[0] == '=') continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      size_t v = eq + 1;
      while (v < line.size() && blank(line[v])) ++v;
      // An entry without a value is left out although key_of finds it: the layer's walk returns
      // the value's length, and 0 means its end.
      if (v >= line.size()) continue;
      // A walk cuts at the first "=", so "a=b = ab" comes out as key "a" with value "b = ab". A
      // read of the key "a=b" gets "ab" from the same line.
      const std::string k = trimmed(line.substr(0, eq));
      // A file entry is hidden when an override has its key, compared as a read would compare it.
      if (phase == 1 && key_of(over, section, k) >= 0) continue;
      out.push_back(k + "|" + line.substr(v));
    }
  }
  return out;
}

// An existing key is replaced at its old position, and an empty value only deletes. Just the first
// duplicate goes, so a delete can bring a later one into view.
void model_put(LINES& l, const std::string& section, const std::string& key, const std::string& value) {
  int pos = key_of(l, section, key);
  if (pos >= 0) l.erase(l.begin() + pos);
  if (value.empty()) return;
  const std::string line = trimmed(key) + " = " + value;
  if (pos < 0) {
    const int h = section_of(l, section);
    if (h < 0) {
      // A new section is set off by one empty line, unless the list is empty or already ends in
      // one.
      if (!l.empty() && !l.back().empty()) l.emplace_back();
      l.push_back("[" + trimmed(section) + "]");
      pos = static_cast<int>(l.size());
    } else {
      // A new key goes above the empty lines that close its section. With "[S1]", "K1 = r", "",
      // "[S2]" the end is 3 and the key is put at 2. The bound h + 1 keeps it below the header.
      pos = end_of(l, h);
      while (pos > h + 1 && l[static_cast<size_t>(pos - 1)].empty()) --pos;
    }
  }
  l.insert(l.begin() + pos, line);
}

// ---- the layer ----

std::string layer_read(const std::string& section, const std::string& key) {
  char buf[128];
  const int32_t n = ini_read(section.c_str(), key.c_str(), buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> layer_walk(const std::string& section) {
  std::vector<std::string> out;
  char key[64], value[128];
  for (int32_t n = ini_section_first(section.c_str(), key, 64, value, 128); n > 0;
       n = ini_section_next(section.c_str(), key, 64, value, 128))
    out.push_back(std::string(key) + "|" + std::string(value, static_cast<size_t>(n)));
  return out;
}

// The case tables are shared by the whole process, so the fixture restores them after a test that
// swaps them. It keeps copies of the bytes, which later calls of set_case_tables cannot alter.
class IniIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_reset();
    on_ = case_tables_on();
    std::memcpy(upper_, case_table_upper(), 256);
    std::memcpy(lower_, case_table_lower(), 256);
  }
  void TearDown() override {
    set_case_tables(on_, upper_, lower_);
    ini_reset();
  }
  int on_ = 0;
  unsigned char upper_[256], lower_[256];
};

TEST_F(IniIndexTest, RandomChangesReadAsTheLineByLineModel) {
  const std::vector<std::string> sections = {"S1", "s1", "S2", "Other", "A]B", "S2 ", "NEW"};
  const std::vector<std::string> keys = {"K1", "k1", "K2", "Key Two", "K1 ", ";c", "a=b", "  K1"};
  const std::vector<std::string> values = {"", "v", "x y", "ends+", "+", "a=b", "  lead"};
  const std::vector<std::string> raw = {"[S1]",   "[s1] tail", "[S2]", "[A]B]", "[NOCLOSE", "[S2 ]", "",
                                        "K1 = r", "k1=R2",     "  K1 = i", ";c = c", "=x", "K2\t= t", "K1 =",
                                        "Key Two = kt", "a=b = ab"};
  unsigned char identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);

  // The fixed seed makes a run repeatable, so the step number in a failure message leads back to
  // the same change.
  std::mt19937 rng(20261215);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  LINES file, over;
  // Inserts and removals on this pointer bypass ini_write, which is how headers, comments and
  // duplicates that it would refuse get in.
  auto* file_lines = const_cast<INI_LINES*>(ini_file_lines());
  for (int step = 0; step < 4000; ++step) {
    // Of 100 draws, 0 to 9 write an override, 10 to 44 write the file, 45 to 74 insert a raw line,
    // 75 to 94 remove one, 95 to 97 set the fold and 98 to 99 parse a new text.
    const int op = std::uniform_int_distribution<int>(0, 99)(rng);
    if (op < 45) {
      const std::string& s = pick(sections);
      const std::string& k = pick(keys);
      const std::string& v = pick(values);
      const int cmd = op < 10;
      ini_write(s.c_str(), k.c_str(), v.data(), static_cast<int32_t>(v.size()), cmd);
      // Keys the reader would not read back as keys, and section names
      // holding "]", are refused (they still come in as raw lines below).
      const bool refused = k[0] == ';' || k[0] == '[' || k[0] == ' ' || k[0] == '\t' ||
                           k.find('=') != std::string::npos || s.find(']') != std::string::npos;
      if (!trimmed(k).empty() && !refused) {
        if (cmd) {
          model_put(over, s, k, v);
        } else {
          model_put(file, s, k, v);
          // A write to the file also drops the override of that key. Otherwise reads would go on
          // giving the override's value.
          const int i = key_of(over, s, k);
          if (i >= 0) over.erase(over.begin() + i);
        }
      }
    } else if (op < 75) {
      // The upper bound is the line count itself, so a line can also be appended.
      const auto at = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(file.size()))(rng);
      const std::string& line = pick(raw);
      ini_lines_insert(file_lines, at, line.data(), static_cast<int32_t>(line.size()));
      file.insert(file.begin() + at, line);
    } else if (op < 95) {
      if (file.empty()) continue;
      const auto at = std::uniform_int_distribution<int32_t>(0, static_cast<int32_t>(file.size()) - 1)(rng);
      ini_lines_remove(file_lines, at);
      file.erase(file.begin() + at);
    } else if (op < 98) {
      // Another fold: with the identity table letter case counts.
      set_case_tables(1, op == 95 ? identity : upper_, lower_);
    } else {
      // Parsing replaces the file lines only; the override lines must survive it.
      const std::string text = "[S1]\nK1 = parsed\n[S2]\nK2 = p2\n";
      ini_lines_parse(file_lines, text.data(), static_cast<int64_t>(text.size()));
      file = {"[S1]", "K1 = parsed", "[S2]", "K2 = p2"};
    }
    // The lines are compared before the lookups, so a failure further down points at a read or a
    // walk and not at a write.
    ASSERT_EQ(lines_of(ini_file_lines()), file) << "step " << step;
    ASSERT_EQ(lines_of(ini_override_lines()), over) << "step " << step;
    for (const std::string& s : sections) {
      for (const std::string& k : keys)
        ASSERT_EQ(layer_read(s, k), model_read(over, file, s, k)) << "step " << step << " [" << s << "] " << k;
      ASSERT_EQ(layer_walk(s), model_walk(over, file, s)) << "step " << step << " [" << s << "]";
    }
  }
}

TEST_F(IniIndexTest, AWalkGoesOnAfterItsLineWasRewrittenOrRemoved) {
  ini_write("S", "A", "1", 1, 0);
  ini_write("S", "B", "2", 1, 0);
  ini_write("S", "C", "3", 1, 0);
  ini_write("S", "D", "4", 1, 0);
  char key[16], value[16];
  std::vector<std::string> seen;
  ASSERT_GT(ini_section_first("S", key, 16, value, 15), 0);
  seen.push_back(key);
  ini_write("S", "A", "9", 1, 0);          // the line returned last is rewritten in place
  // This shifts the section down by one line, so a walk that kept a bare line number would return
  // the wrong entry.
  ini_lines_insert(const_cast<INI_LINES*>(ini_file_lines()), 0, "; moved", 7);
  ASSERT_GT(ini_section_next("S", key, 16, value, 15), 0);
  seen.push_back(key);
  // C moves up into the place of B, and the next call must return it instead of skipping to D.
  ini_write("S", "B", "", 0, 0);           // the line returned last is removed
  ASSERT_GT(ini_section_next("S", key, 16, value, 15), 0);
  seen.push_back(key);
  ASSERT_GT(ini_section_next("S", key, 16, value, 15), 0);
  seen.push_back(key);
  EXPECT_EQ(ini_section_next("S", key, 16, value, 15), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D"}));
}

}  // namespace
