// The display text of control values by attribute letter, against the
// formatters of the foundation and the trimming rules of the control text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "base/value/valtext.h"
#include "props/forms/ctrl_value_text.h"
#include "props/forms/forms_services.h"

namespace {

NUM_TYPE number(int32_t v) {
  NUM_TYPE n;
  num_from_int(n, v);
  return n;
}

std::string shown(char attr, const void* value, const char* picture, int32_t value_len, const char* range,
                  int32_t room = CTRL_TEXT_ROOM) {
  std::string buf(static_cast<std::size_t>(room) + 1, '\0');
  char* p = buf.data();
  int32_t len = room;
  const char* text = ctrl_value_text(attr, value, picture, value_len, range, &p, &len);
  std::string out(text, static_cast<std::size_t>(len));
  if (p != buf.data()) mem_release(p);
  return out;
}

// The formatter's own numeric text with trailing and leading blanks cut.
std::string formatted_number(char letter, int32_t v, const char* picture, bool keep_trailing) {
  PIC_FMT fmt;
  char field[CTRL_NUMBER_FIELD];
  int32_t len = 0;
  fmt.value_to_text(field, CTRL_NUMBER_FIELD, number(v), letter, picture, &len, nullptr);
  std::string s(field, static_cast<std::size_t>(len));
  if (!keep_trailing) s.erase(s.find_last_not_of(" \0", std::string::npos, 2) + 1);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

}  // namespace

TEST(CtrlValueText, StorageClassOfEveryLetter) {
  const struct {
    char letter, cls;
  } cases[] = {{' ', 'A'}, {'A', 'A'}, {'M', 'A'}, {'B', 'B'}, {'N', 'N'}, {'D', 'N'}, {'T', 'N'},
               {'V', 'O'}, {'O', 'O'}, {'L', 'L'}, {'X', 'X'}};
  for (const auto& k : cases) EXPECT_EQ(ctrl_storage_class(k.letter), k.cls) << k.letter;
}

TEST(CtrlValueText, ByAttributeLetterTable) {
  const char* alpha30 = "  Thirty bytes of alpha text  ";
  const NUM_TYPE n42 = number(42), n0 = number(0), neg = number(-7), day = number(738000), secs = number(3661);
  const unsigned char yes = 1, no = 0;
  struct CASE {
    char attr;
    const void* value;
    const char* picture;
    int32_t len;
    const char* range;
    std::string want;
  };
  const CASE cases[] = {
      {'A', alpha30, "", 30, "", "  Thirty bytes of alpha text"},  // leading blanks kept
      {' ', alpha30, "", 30, "", "  Thirty bytes of alpha text"},  // blank is alpha
      {'M', alpha30, "", 30, "", "  Thirty bytes of alpha text"},  // memo is alpha
      {'A', "abcdef", "3", 6, "", "abc"},                         // cut to the field given by the room
      {'B', &yes, "5", 0, "", "True"},
      {'B', &no, "5", 0, "", "False"},
      {'B', &yes, "5", 0, "Oui,Non", "Oui"},
      {'N', &n42, "5", 0, "", formatted_number('N', 42, "5", false)},
      {'N', &n0, "5", 0, "", formatted_number('N', 0, "5", false)},
      {'N', &neg, "N5", 0, "", formatted_number('N', -7, "N5", false)},
      {'D', &day, "##/##/####", 0, "", formatted_number('D', 738000, "##/##/####", false)},
      {'T', &secs, "HH:MM:SS", 0, "", formatted_number('T', 3661, "HH:MM:SS", false)},
      {'O', alpha30, "", 30, "", ""},  // large objects have no display text
      {'L', alpha30, "", 30, "", ""},
      {'X', alpha30, "", 30, "", ""},
      {'V', alpha30, "", 30, "", ""},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(std::string(1, k.attr) + " " + k.picture);
    EXPECT_EQ(shown(k.attr, k.value, k.picture, k.len, k.range), k.want);
  }
  EXPECT_EQ(shown('N', &n42, "5", 0, ""), "42");
}

TEST(CtrlValueText, DoubleByteModeKeepsTrailingBlanksOfNumbers) {
  const NUM_TYPE n42 = number(42);
  local_language_letter_set('J');
  const std::string j = shown('N', &n42, "L5", 0, "");
  local_language_letter_set('E');
  const std::string e = shown('N', &n42, "L5", 0, "");
  EXPECT_EQ(e, "42");
  EXPECT_EQ(j, formatted_number('N', 42, "L5", true));
  EXPECT_GE(j.size(), e.size());
}

TEST(CtrlValueText, BuffersAtAndPastTheRoom) {
  for (int32_t width : {1023, 1024, 1025, 2000}) {
    std::string value(static_cast<std::size_t>(width), 'x');
    char own[CTRL_TEXT_ROOM + 1] = {};
    char* p = own;
    int32_t len = CTRL_TEXT_ROOM;
    ctrl_value_text('A', value.data(), "", width, "", &p, &len);
    EXPECT_EQ(p != own, width > CTRL_TEXT_ROOM) << width;
    EXPECT_EQ(len, width);
    if (p != own) {
      EXPECT_EQ(mem_block_len(p), width + 1);
      EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), value);
      mem_release(p);
    }
  }
  // A numeric text in a room smaller than the numeric field stays in it.
  const NUM_TYPE n42 = number(42);
  EXPECT_EQ(shown('N', &n42, "5", 0, "", 16), "42");
}

TEST(CtrlValueText, SetHandsTheTextToTheControl) {
  static std::string seen;
  static int32_t seen_win, seen_ctrl, seen_prop;
  FORMS_WINDOW_SERVICES s = forms_window_services();
  s.win_ctrl_prop_set = [](int32_t win, int32_t ctrl, int32_t count, const WIN_CTRL_PROP* p) {
    ASSERT_EQ(count, 1);
    seen_win = win;
    seen_ctrl = ctrl;
    seen_prop = p->prop;
    seen.assign(reinterpret_cast<const char*>(p->value), static_cast<std::size_t>(p->length));
  };
  const FORMS_WINDOW_SERVICES before = forms_window_services_set(s);
  std::string wide(1500, 'w');
  ctrl_value_text_set(3, 4, 'A', wide.data(), "", 1500, "");
  EXPECT_EQ(seen, wide);
  const unsigned char yes = 1;
  ctrl_value_text_set(3, 4, 'B', &yes, "5", 0, "");
  forms_window_services_set(before);
  EXPECT_EQ(seen, "True");
  EXPECT_EQ(seen_win, 3);
  EXPECT_EQ(seen_ctrl, 4);
  EXPECT_EQ(seen_prop, 15);
}
