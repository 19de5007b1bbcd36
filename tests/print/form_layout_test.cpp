// Form output keeps each form's layout between outputs: numbers through the
// pictures it parsed once are the formatter's own texts, a property changed
// between two outputs shows in the second, a form made again at the same
// address is read again, and placement expressions are evaluated at every
// output.
#include "print/form_out.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "print_rig.h"

namespace {

class FormLayout : public PRINT_RIG {
 protected:
  // A row of cols blanks with texts placed at their columns, cut at cols and
  // after its last non-blank character (as a written line is).
  static std::string row(int32_t cols, const std::vector<std::pair<int32_t, std::string>>& texts) {
    std::string r(static_cast<std::size_t>(cols), ' ');
    for (const auto& [col, t] : texts)
      for (std::size_t i = 0; i < t.size() && col + i < r.size(); ++i) r[col + i] = t[i];
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
  }
  static FO_VALUE decimal(const char* digits) {
    FO_VALUE v;
    v.attr = 'N';
    NUM_CTX n;
    n.from_text(v.num, digits, static_cast<int32_t>(std::strlen(digits)), nullptr);
    return v;
  }
};

TEST_F(FormLayout, NumbersThroughKeptPicturesAreTheFormattersTexts) {
  // Plain digit pictures beside the C library; every picture beside the
  // formatter parsing its picture for each value.
  const struct {
    const char* picture;
    const char* printf_format;  // null: the formatter only
  } pictures[] = {
      {"6", "%6d"},   {"8", "%8d"},   {"7.2", "%10.2f"}, {"9.2", "%12.2f"}, {"N6", nullptr},   {"N7.2C", nullptr},
      {"5C", nullptr}, {"L6", nullptr}, {"P*8", nullptr},  {"Z*6", nullptr},  {"##-##", nullptr}, {"N5+;-", nullptr},
      {"3", nullptr},  {"", nullptr},   {".3", nullptr},   {"N4.2+[,];-(,)", nullptr},          {"300", nullptr},
  };
  const int32_t ints[] = {0, 1, -1, 7, 42, -42, 999, 1000, 12345, -98765, 123456, 2147483647, -2147483647};
  const char* decimals[] = {"0.5", "-0.25", "3.14159", "-1234.5", "99999.99", "0.001"};
  constexpr int32_t kWidth = 40;
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.picture);
    auto form = text_form(1, kWidth + 2);
    DIT* item = add_edit(*form, 0, 1, kWidth, p.picture);
    std::vector<FO_VALUE> vs;
    for (int32_t n : ints) vs.push_back(number(n));
    for (const char* d : decimals) vs.push_back(decimal(d));
    TASK_IOFILE f;
    open_file(f, "numbers.txt", ' ', 0);
    for (const FO_VALUE& v : vs) {
      values[item] = v;
      ASSERT_EQ(form_output(out, f, *form, ' ', 1), 1);
    }
    form_output_file_close(out, f, true);
    const std::vector<std::string> got = text_lines(slurp(path("numbers.txt")));
    ASSERT_EQ(got.size(), vs.size());
    for (std::size_t i = 0; i < vs.size(); ++i) {
      const std::string want = row(kWidth + 2, {{1, form_value_text(vs[i], p.picture, kWidth).substr(0, kWidth)}});
      EXPECT_EQ(got[i], want) << i;
      // The C library beside it for the numbers that fit the picture
      // without a sign.
      if (p.printf_format && i < std::size(ints) && ints[i] >= 0) {
        char buf[64];
        if (std::strchr(p.printf_format, 'f'))
          std::snprintf(buf, sizeof buf, p.printf_format, static_cast<double>(ints[i]));
        else
          std::snprintf(buf, sizeof buf, p.printf_format, ints[i]);
        const std::string peer = buf;
        if (peer.size() == static_cast<std::size_t>(std::atoi(p.printf_format + 1))) {
          EXPECT_EQ(got[i], row(kWidth + 2, {{1, peer}})) << i;
        }
      }
    }
  }
}

TEST_F(FormLayout, APropertyChangedBetweenOutputsShowsInTheNext) {
  auto form = text_form(1, 30);
  DIT* label = add_static(*form, 0, 0, 1, 8, "Total");
  DIT* amount = add_edit(*form, 0, 10, 8, "5");
  values[amount] = number(42);
  TASK_IOFILE f;
  open_file(f, "changes.txt", ' ', 0);
  auto text = [&](const char* picture) { return form_value_text(number(42), picture, 8); };
  std::vector<std::string> want;
  auto write = [&](std::string expected) {
    ASSERT_EQ(form_output(out, f, *form, ' ', 1), 1);
    want.push_back(std::move(expected));
  };
  write(row(30, {{0, "Total"}, {10, text("5")}}));
  prop_str(label->props(), PROP_TYPE_TEXT, "Sum");
  write(row(30, {{0, "Sum"}, {10, text("5")}}));
  prop_str(amount->props(), PROP_TYPE_FORMAT, "5.1");
  write(row(30, {{0, "Sum"}, {10, text("5.1")}}));
  const PROP_RECT moved{0, 14, 1, 8};
  amount->props()->SetRect(&moved);
  write(row(30, {{0, "Sum"}, {14, text("5.1")}}));
  prop_int(label->props(), PROP_TYPE_HORIZONTAL_ALIGNMENT, 3);
  write(row(30, {{5, "Sum"}, {14, text("5.1")}}));
  add_static(*form, 0, 25, 1, 3, "!");
  write(row(30, {{5, "Sum"}, {14, text("5.1")}, {25, "!"}}));
  form->set_rect(PROP_RECT{0, 0, 1, 16});
  write(row(16, {{5, "Sum"}, {14, text("5.1")}}));
  form_output_file_close(out, f, true);
  EXPECT_EQ(text_lines(slurp(path("changes.txt"))), want);
}

TEST_F(FormLayout, AFormMadeAgainAtTheSameAddressIsReadAgain) {
  std::optional<DSP> slot;
  TASK_IOFILE f;
  open_file(f, "again.txt", ' ', 0);
  // Two forms of the same shape, one after the other in the same place.
  const struct {
    const char* label;
    const char* picture;
  } forms[] = {{"AAAA", "4"}, {"BBBB", "4.1"}, {"CCCC", "N3"}};
  std::vector<std::string> want;
  const DSP* first = nullptr;
  for (const auto& c : forms) {
    values.clear();
    slot.emplace();
    DSP& form = *slot;
    if (!first) first = &form;
    ASSERT_EQ(&form, first);
    form.init(MODEL_FORM_TEXT);
    form.set_rect(PROP_RECT{0, 0, 1, 20});
    add_static(form, 0, 0, 1, 4, c.label);
    DIT* amount = add_edit(form, 0, 6, 8, c.picture);
    values[amount] = number(-7);
    ASSERT_EQ(form_output(out, f, form, ' ', 1), 1);
    want.push_back(row(20, {{0, c.label}, {6, form_value_text(number(-7), c.picture, 8)}}));
    EXPECT_EQ(out.layouts.size(), 1u);
  }
  out.layouts.forget(*slot);
  EXPECT_EQ(out.layouts.size(), 0u);
  form_output_file_close(out, f, true);
  EXPECT_EQ(text_lines(slurp(path("again.txt"))), want);
}

TEST_F(FormLayout, PlacementExpressionsAreEvaluatedAtEveryOutput) {
  auto form = text_form(1, 20);
  DIT* mark = add_static(*form, 0, 0, 1, 1, "x");
  mark->props()->PropById(PROP_TYPE_LEFT)->SetAux(5, mark->props());
  int32_t left = 0;
  int32_t calls = 0;
  out.number = [&](const DSP&, int32_t expr, int32_t* v) {
    if (expr != 5) return false;
    ++calls;
    *v = left;
    return true;
  };
  TASK_IOFILE f;
  open_file(f, "placed.txt", ' ', 0);
  std::vector<std::string> want;
  for (const int32_t l : {3, 7, 0, 12, -4}) {
    left = l;
    ASSERT_EQ(form_output(out, f, *form, ' ', 1), 1);
    want.push_back(row(20, {{std::max(l, 0), "x"}}));
  }
  form_output_file_close(out, f, true);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(text_lines(slurp(path("placed.txt"))), want);
}

}  // namespace
