// The break rules of form output by position and page-break letter, filler
// mode, a form written from a header handler into its own file, variable
// files, shared files, the replace mode's work file and a failed name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "builtins/xml/xml_doc.h"
#include "print_rig.h"

namespace {

class Paging : public PRINT_RIG {};

// Page 60 with a 5-line footer: a 10-line detail at position 45 still fits
// (it ends at 55); at 46 it breaks (55 < 56).
TEST_F(Paging, DetailFitsAtFortyFiveAndBreaksAtFortySix) {
  for (const int32_t at : {45, 46}) {
    auto foot = text_form(5, 10, 'F');
    add_static(*foot, 0, 0, 1, 10, "FOOT");
    auto detail = text_form(10, 10);
    add_static(*detail, 0, 0, 1, 10, "D");
    auto pad = text_form(at, 10);
    TASK_IOFILE f;
    f.foot = foot.get();
    open_file(f, "p" + std::to_string(at) + ".txt", 'P', 60);
    ASSERT_EQ(form_output(out, f, *pad, ' ', 1), 1);
    EXPECT_EQ(f.cells->position, at);
    ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
    if (at == 45) {
      EXPECT_EQ(f.cells->page_no, 1);
      EXPECT_EQ(f.cells->position, 55);
    } else {
      EXPECT_EQ(f.cells->page_no, 2);
      EXPECT_EQ(f.cells->position, 10);
    }
    form_output_file_close(out, f, true);
    const std::vector<std::string> l = text_lines(slurp(path("p" + std::to_string(at) + ".txt")));
    // The footer sits at line 55 of the first page either way.
    ASSERT_GT(l.size(), 56u);
    EXPECT_EQ(l[55], "FOOT");
    if (at == 46) EXPECT_EQ(l[60], "\fD");
    else EXPECT_EQ(l[45], "D");
  }
}

// Letters: 'T' starts a page below the header unless the position is the
// header's height; 'S' drops the form that overflows after the footer; 'A'
// writes the preceding header forms again after a break.
TEST_F(Paging, PageBreakLetters) {
  auto head = text_form(1, 10, 'H');
  add_static(*head, 0, 0, 1, 10, "HEAD");
  auto foot = text_form(1, 10, 'F');
  add_static(*foot, 0, 0, 1, 10, "FOOT");
  auto group = text_form(1, 10, 'H');
  add_static(*group, 0, 0, 1, 10, "GROUP");
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "D");
  const struct {
    char letter;
    int32_t details_before;
    int32_t page_after;
    int32_t position_after;
  } cases[] = {
      {'T', 0, 1, 2},  // position == header height: no break
      {'T', 2, 2, 2},  // something below the header: a new page
      {'S', 8, 1, 10},  // the overflowing form is dropped after the footer
      {' ', 8, 2, 2},
      {'A', 8, 2, 3},  // the group header comes again
  };
  int n = 0;
  for (const auto& c : cases) {
    TASK_IOFILE f;
    f.head = head.get();
    f.foot = foot.get();
    out.headers_before = [&](const DSP&) { return std::vector<const DSP*>{group.get()}; };
    open_file(f, "l" + std::to_string(++n) + ".txt", 'P', 10);
    for (int32_t i = 0; i < c.details_before; ++i) ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
    ASSERT_EQ(form_output(out, f, *detail, c.letter, 1), 1) << c.letter;
    EXPECT_EQ(f.cells->page_no, c.page_after) << c.letter << c.details_before;
    EXPECT_EQ(f.cells->position, c.position_after) << c.letter << c.details_before;
    form_output_file_close(out, f, true);
  }
  const std::vector<std::string> a = text_lines(slurp(path("l5.txt")));
  ASSERT_GE(a.size(), 13u);
  EXPECT_EQ(a[9], "FOOT");
  EXPECT_EQ(a[10], "\fHEAD");
  EXPECT_EQ(a[11], "GROUP");
  EXPECT_EQ(a[12], "D");
  const std::vector<std::string> s = text_lines(slurp(path("l3.txt")));
  // 'S': eight details, the footer once, and the dropped form nowhere.
  std::size_t ds = 0, feet = 0;
  for (const std::string& x : s) ds += x == "D" || x == "\fD", feet += x == "FOOT";
  EXPECT_EQ(ds, 8u);
  EXPECT_EQ(feet, 1u);
  EXPECT_EQ(s.size(), 11u);  // the header, eight details, the footer, the form feed
}

// After a form dropped by 'S' the next form starts the next page without a
// second footer on the first, and the close writes no footer again.
TEST_F(Paging, DroppedFormLeavesOneFooter) {
  auto foot = text_form(1, 10, 'F');
  add_static(*foot, 0, 0, 1, 10, "FOOT");
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "D");
  for (const bool more : {false, true}) {
    TASK_IOFILE f;
    f.foot = foot.get();
    open_file(f, more ? "s_more.txt" : "s_end.txt", 'P', 4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
    ASSERT_EQ(form_output(out, f, *detail, 'S', 1), 1);
    if (more) {
      ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
    }
    form_output_file_close(out, f, true);
  }
  EXPECT_EQ(slurp(path("s_end.txt")), "D\r\nD\r\nD\r\nFOOT\r\n\f");
  EXPECT_EQ(slurp(path("s_more.txt")), "D\r\nD\r\nD\r\nFOOT\r\n\fD\r\n\r\n\r\nFOOT\r\n\f");
}

// Filler mode writes only detail forms: a header form is skipped with 1.
TEST_F(Paging, FillerModeWritesOnlyDetails) {
  auto header = text_form(1, 10, 'H');
  add_static(*header, 0, 0, 1, 10, "H");
  auto detail = text_form(1, 10, 'N');
  add_static(*detail, 0, 0, 1, 10, "N");
  TASK_IOFILE f;
  open_file(f, "filler.txt", ' ', 0);
  EXPECT_EQ(form_output(out, f, *header, ' ', 0), 1);
  EXPECT_EQ(form_output(out, f, *detail, ' ', 0), 1);
  EXPECT_EQ(form_output(out, f, *header, ' ', 1), 1);
  form_output_file_close(out, f, true);
  EXPECT_EQ(slurp(path("filler.txt")), "N\r\nH\r\n");
}

// A filler output shows the static items of the detail form and none of
// its data items; a normal output shows both.
TEST_F(Paging, FillerOutputShowsOnlyTheStaticItems) {
  auto detail = text_form(1, 12, 'N');
  add_static(*detail, 0, 0, 1, 2, "#");
  DIT* value = add_edit(*detail, 0, 2, 6, "");
  values[value] = alpha("seven");
  TASK_IOFILE f;
  open_file(f, "blank.txt", ' ', 0);
  EXPECT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  EXPECT_EQ(form_output(out, f, *detail, ' ', 0), 1);
  EXPECT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  form_output_file_close(out, f, true);
  EXPECT_EQ(slurp(path("blank.txt")), "# seven\r\n#\r\n# seven\r\n");
}

// A Form Output from the page header's handler into the same file writes
// nothing; into another file it is written.
// While a page header or footer handler runs, the file's number counted
// over the open task levels is the header/footer file number; 0 before and
// after. Nothing takes an output over.
TEST_F(Paging, TheHeaderFileNumberIsTheFilesTreeNumberWhileItsHandlerRuns) {
  auto head = text_form(1, 10, 'H');
  add_static(*head, 0, 0, 1, 10, "HEAD");
  auto foot = text_form(1, 10, 'F');
  add_static(*foot, 0, 0, 1, 10, "FOOT");
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "D");
  TASK_IOFILE f;
  f.head = head.get();
  f.foot = foot.get();
  f.number = 2;
  f.tree_number = 7;
  open_file(f, "hfno.txt", 'P', 4);
  std::vector<std::pair<int32_t, int32_t>> seen;
  out.handler = [&](int32_t action, TASK_IOFILE&) { seen.push_back({action, head_foot_iofile_no(out)}); };
  EXPECT_EQ(head_foot_iofile_no(out), 0);
  EXPECT_EQ(form_output_hook(out, nullptr), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  EXPECT_EQ(head_foot_iofile_no(out), 0);
  form_output_file_close(out, f, true);
  const std::vector<std::pair<int32_t, int32_t>> want = {
      {ACT_PAGE_HEADER, 7}, {ACT_PAGE_FOOTER, 7}, {ACT_PAGE_HEADER, 7}, {ACT_PAGE_FOOTER, 7}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(head_foot_iofile_no(out), 0);
}

// The print attributes of text output: a form with a class written to a
// printer device carries its colour under all of its cells and each item's
// colour (its expression's value when it has one, its low byte) over the
// item's place; a sequential file, a variable and a form without a class
// carry none.
TEST_F(Paging, AFormWithAClassCarriesTheColoursOfItsItemsAsAttributes) {
  const struct {
    char kind;
    uint16_t cls;
    bool attributes;
  } cases[] = {{'P', 3, true}, {'C', 1, true}, {'F', 2, true}, {'S', 3, false}, {'I', 3, false},
               {'V', 3, false}, {'P', 0, false}};
  for (const auto& c : cases) {
    auto form = text_form(2, 10, 'N', c.cls);
    prop_int(form->props(), PROP_TYPE_COLOR, 2);
    DIT* a = add_static(*form, 0, 1, 1, 3, "abc");
    prop_int(a->props(), PROP_TYPE_COLOR, 5);
    DIT* b = add_static(*form, 1, 4, 1, 2, "de");
    b->props()->PropById(PROP_TYPE_COLOR)->SetAux(9, b->props());
    out.number = [](const DSP&, int32_t expr, int32_t* v) {
      *v = expr == 9 ? 0x107 : 0;
      return expr == 9;
    };
    TASK_IOFILE f;
    f.kind = c.kind;
    form_compose(out, f, *form, 2);
    std::string got;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 10; ++x) got += static_cast<char>('0' + out.grid.attr_at(y, x));
    // Without attributes the cells keep the grid's blank attribute byte.
    const std::string want = c.attributes ? "2555222222" "2222772222" : std::string(20, static_cast<char>('0' + 0x20));
    EXPECT_EQ(got, want) << c.kind << " class " << c.cls;
    out.number = nullptr;
  }
}

TEST_F(Paging, HeaderHandlerCannotWriteIntoItsOwnFile) {
  auto head = text_form(1, 10, 'H');
  add_static(*head, 0, 0, 1, 10, "HEAD");
  auto note = text_form(1, 10);
  add_static(*note, 0, 0, 1, 10, "NOTE");
  TASK_IOFILE f, other;
  f.head = head.get();
  open_file(f, "own.txt", 'P', 10);
  open_file(other, "other.txt", ' ', 0);
  int32_t inner = -1, seen = -1;
  out.handler = [&](int32_t action, TASK_IOFILE&) {
    EXPECT_EQ(action, ACT_PAGE_HEADER);
    seen = out.head_foot_no;
    inner = form_output(out, f, *note, ' ', 1);
    form_output(out, other, *note, ' ', 1);
  };
  ASSERT_EQ(form_output(out, f, *note, ' ', 1), 1);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(out.head_foot_no, 0);
  EXPECT_EQ(out.head_foot_file, nullptr);
  form_output_file_close(out, f, true);
  form_output_file_close(out, other, true);
  EXPECT_EQ(slurp(path("own.txt")), "HEAD\r\nNOTE\r\n\f");
  EXPECT_EQ(slurp(path("other.txt")), "NOTE\r\n");
}

// A kind 'V' file appends to its variable, reads it back line by line and
// reports the end.
TEST_F(Paging, VariableFileAppendsReadsAndEnds) {
  std::string var = "kept\r\n";
  auto detail = text_form(1, 10);
  DIT* e = add_edit(*detail, 0, 0, 6, "");
  TASK_IOFILE w;
  w.kind = 'V';
  w.access = 'A';
  w.var = &var;
  ASSERT_EQ(iofile_open(w, 2), 1);
  for (const char* s : {"one", "two"}) {
    values[e] = alpha(s);
    ASSERT_EQ(form_output(out, w, *detail, ' ', 1), 1);
  }
  form_output_file_close(out, w, true);
  EXPECT_EQ(var, "kept\r\none\r\ntwo\r\n");
  TASK_IOFILE r;
  r.kind = 'V';
  r.access = 'R';
  r.var = &var;
  ASSERT_EQ(iofile_open(r, 2), 1);
  std::string line;
  std::vector<std::string> got;
  while (iofile_read_line(r, &line) == 0) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"kept", "one", "two"}));
  EXPECT_EQ(iofile_read_line(r, &line), 2);
}

// An XML document carried by a file is written out at the close: into the
// variable for kind 'V', to the named file for kind 'D'; not for a run that
// failed, nor for a file read only.
TEST_F(Paging, XmlDocumentWrittenIntoVariableAndFile) {
  xml_platform_init();
  const std::string doc = "<order><line qty=\"3\">Widget</line></order>";
  auto make = [&] {
    auto x = std::make_shared<XML_DOC>();
    EXPECT_EQ(x->open(doc.data(), 0, static_cast<int64_t>(doc.size()), 0, 10), 1);
    return x;
  };
  // A variable file carrying the document, closed as a sound or a failed run.
  auto close_var = [&](std::string* var, bool sound) {
    TASK_IOFILE v;
    v.kind = 'V';
    v.var = var;
    v.xml = make();
    ASSERT_EQ(iofile_open(v, 2), 1);
    form_output_file_close(out, v, sound);
    EXPECT_EQ(v.xml, nullptr);
  };
  std::string var;
  close_var(&var, true);
  EXPECT_NE(var.find("<line qty=\"3\">Widget</line>"), std::string::npos) << var;
  TASK_IOFILE d;
  d.kind = 'D';
  d.access = 'W';
  d.name = path("doc.xml");
  d.fm = ctx.get();
  d.xml = make();
  ASSERT_EQ(iofile_open(d, 2), 1);
  form_output_file_close(out, d, true);
  EXPECT_NE(slurp(path("doc.xml")).find("<line qty=\"3\">Widget</line>"), std::string::npos);
  std::string untouched = "before";
  close_var(&untouched, false);
  EXPECT_EQ(untouched, "before");
}

// A subtask's shared file uses the owner's counters; its record goes back
// to the owner only when the owner's record did not change meanwhile.
TEST_F(Paging, SharedFileCopiedBackOnlyWhenOwnerUnchanged) {
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "X");
  for (const bool owner_changes : {false, true}) {
    TASK_IOFILE owner;
    open_file(owner, owner_changes ? "s2.txt" : "s1.txt", ' ', 0);
    TASK_IOFILE sub, snap;
    iofile_share(sub, owner, 1, &snap);
    EXPECT_EQ(sub.level_offset, 1);
    ASSERT_EQ(form_output(out, sub, *detail, ' ', 1), 1);
    EXPECT_EQ(owner.cells->position, 1);  // the counters are one
    if (owner_changes) owner.forms_on_page = 7;
    const bool copied = iofile_unshare(sub, owner, snap);
    EXPECT_EQ(copied, !owner_changes);
    EXPECT_EQ(owner.level_offset, 0);
    EXPECT_EQ(owner.forms_on_page, owner_changes ? 7 : 1);
    EXPECT_EQ(owner.last_form, owner_changes ? nullptr : detail.get());
    form_output_file_close(out, owner, true);
    EXPECT_EQ(slurp(path(owner_changes ? "s2.txt" : "s1.txt")), "X\r\n");
  }
}

// Replace mode writes a work file renamed at a sound close; a failed run
// leaves the previous output whole and no work file behind.
TEST_F(Paging, ReplaceModeKeepsThePreviousOutputOfAFailedRun) {
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "NEW");
  std::ofstream(path("r.txt")) << "OLD\r\n";
  TASK_IOFILE f;
  open_file(f, "r.txt", ' ', 0);
  ASSERT_FALSE(f.work_name.empty());
  ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  EXPECT_EQ(slurp(path("r.txt")), "OLD\r\n");  // untouched while the run goes on
  form_output_file_close(out, f, false);
  EXPECT_EQ(slurp(path("r.txt")), "OLD\r\n");
  EXPECT_NE(access(f.work_name.c_str(), F_OK), 0);
  TASK_IOFILE g;
  open_file(g, "r.txt", ' ', 0);
  const std::string work = g.work_name;
  ASSERT_EQ(form_output(out, g, *detail, ' ', 1), 1);
  form_output_file_close(out, g, true);
  EXPECT_EQ(slurp(path("r.txt")), "NEW\r\n");
  EXPECT_NE(access(work.c_str(), F_OK), 0);
  // Append mode writes the file itself.
  TASK_IOFILE a;
  open_file(a, "r.txt", ' ', 0, 'A');
  EXPECT_TRUE(a.work_name.empty());
  ASSERT_EQ(form_output(out, a, *detail, ' ', 1), 1);
  form_output_file_close(out, a, true);
  EXPECT_EQ(slurp(path("r.txt")), "NEW\r\nNEW\r\n");
}

// A work file's output is handed over in blocks: many forms written in
// replace mode give the same bytes as the same forms appended to a file
// written form by form, and the rows as they were formed.
TEST_F(Paging, ReplaceModeBlocksWriteTheSameBytesAsDirectWrites) {
  auto detail = text_form(1, 30);
  DIT* name = add_edit(*detail, 0, 0, 12, "");
  DIT* qty = add_edit(*detail, 0, 14, 8, "8");
  auto head = text_form(1, 30, 'H');
  add_static(*head, 0, 0, 1, 30, "HEAD");
  const int32_t forms = 12000;
  std::string plain;
  for (int32_t i = 0; i < forms; ++i) plain += "Row " + std::to_string(i) + "\r\n";
  for (const char media : {' ', 'P'}) {
    std::string got[2];
    for (const char access : {'W', 'A'}) {
      const std::string file = std::string("b") + access + (media == 'P' ? "p" : "n") + ".txt";
      TASK_IOFILE f;
      if (media == 'P') f.head = head.get();
      open_file(f, file, media, media == 'P' ? 25 : 0, access);
      EXPECT_EQ(f.work_name.empty(), access == 'A');
      for (int32_t i = 0; i < forms; ++i) {
        values[name] = alpha("Row " + std::to_string(i));
        values[qty] = i % 3 ? number(i) : FO_VALUE{};
        if (!(i % 3)) values[qty].null = true;
        ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
      }
      form_output_file_close(out, f, true);
      got[access == 'A'] = slurp(path(file));
    }
    EXPECT_GT(got[0].size(), 3 * IOFILE_BLOCK);
    EXPECT_TRUE(got[0] == got[1]) << media;
    if (media == ' ') {
      // Without the numbers the rows are the names.
      std::string names;
      std::size_t at = 0;
      while (at < got[0].size()) {
        const std::size_t end = got[0].find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string row = got[0].substr(at, end - at);
        row = row.substr(0, 12);
        row.erase(row.find_last_not_of(' ') + 1);
        names += row + "\r\n";
        at = end + 2;
      }
      EXPECT_TRUE(names == plain);
    } else {
      EXPECT_EQ(std::count(got[0].begin(), got[0].end(), '\f'), (forms + 23) / 24);
    }
  }
}

// A file whose name expression failed opens nothing, and a Form Output to
// it writes nothing; deferred opening completes at the first form.
TEST_F(Paging, FailedNameOpensNothingAndDeferredOpenCompletesAtFirstForm) {
  auto detail = text_form(1, 10);
  add_static(*detail, 0, 0, 1, 10, "X");
  TASK_IOFILE bad;
  bad.name = "";
  bad.name_failed = true;
  bad.fm = ctx.get();
  EXPECT_EQ(iofile_open(bad, 2), 0);
  EXPECT_EQ(form_output(out, bad, *detail, ' ', 1), 1);
  EXPECT_EQ(bad.slot, -1);
  TASK_IOFILE d;
  d.name = path("deferred.txt");
  d.fm = ctx.get();
  d.access = 'A';
  d.open_first_use = 'O';
  ASSERT_EQ(iofile_open(d, 1), 1);
  EXPECT_EQ(d.slot, -1);
  EXPECT_NE(access(d.name.c_str(), F_OK), 0);
  ASSERT_EQ(form_output(out, d, *detail, ' ', 1), 1);
  EXPECT_EQ(d.cells->open_level, 2);
  form_output_file_close(out, d, true);
  EXPECT_EQ(slurp(d.name), "X\r\n");
}

// A plain-lines file without page length never breaks; media 'N' writes
// every row at full width without line ends.
TEST_F(Paging, MediaNoneWritesFullRows) {
  auto detail = text_form(2, 4);
  add_static(*detail, 0, 0, 1, 4, "ab");
  TASK_IOFILE f;
  open_file(f, "n.txt", 'N', 0);
  ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  form_output_file_close(out, f, true);
  EXPECT_EQ(slurp(path("n.txt")), "ab      ");
}

}  // namespace
