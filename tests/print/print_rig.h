// Forms built as the application builder builds text forms, an I/O file
// over the data layer's I/O files in a scratch folder, and the items'
// values from a table the test fills.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "print/form_out.h"
#include "print/iofile.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "support/fm_ctx_fixture.h"

inline void prop_int(PROP_LIST* l, int32_t id, int32_t v) {
  if (PROP_ENTRY* e = l->PropById(id)) e->SetInt(v, l);
}
inline void prop_str(PROP_LIST* l, int32_t id, const std::string& v) {
  if (PROP_ENTRY* e = l->PropById(id)) e->SetStr(v.c_str(), l);
}

// A text form of rows x cols cells with its form mode letter.
inline std::unique_ptr<DSP> text_form(int32_t rows, int32_t cols, char mode = 'N', uint16_t cls = 0) {
  auto f = std::make_unique<DSP>();
  f->init(MODEL_FORM_TEXT);
  const PROP_RECT r{0, 0, rows, cols};
  f->set_rect(r);
  prop_int(f->props(), PROP_TYPE_FORM_MODE, mode);
  f->header()->form_class = cls;
  return f;
}

// A static text (with static-type bits) or a line.
inline DIT* add_static(DSP& f, int32_t top, int32_t left, int32_t height, int32_t width, const std::string& text,
                       uint32_t bits = 0, int32_t halign = 1, int32_t line_width = 1) {
  DIT* d = f.items()->append();
  d->props()->SetModelType(MODEL_CTRL_TEXT_STATIC, false, PROP_MODE_DEFAULT);
  const PROP_RECT r{top, left, height, width};
  d->props()->SetRect(&r);
  d->rec()->id = f.dit_count();
  if (!text.empty()) prop_str(d->props(), PROP_TYPE_TEXT, text);
  if (bits) prop_int(d->props(), PROP_TYPE_STATIC_TYPE, static_cast<int32_t>(bits));
  prop_int(d->props(), PROP_TYPE_HORIZONTAL_ALIGNMENT, halign);
  if (line_width > 1) prop_int(d->props(), PROP_TYPE_LINE_WIDTH_TEMP, line_width);
  d->fill_record();
  return d;
}

// An edit with its picture; its value comes from RIG::values by id.
inline DIT* add_edit(DSP& f, int32_t top, int32_t left, int32_t width, const std::string& picture) {
  DIT* d = f.items()->append();
  d->props()->SetModelType(MODEL_CTRL_TEXT_EDIT, false, PROP_MODE_DEFAULT);
  const PROP_RECT r{top, left, 1, width};
  d->props()->SetRect(&r);
  d->rec()->id = f.dit_count();
  if (!picture.empty()) prop_str(d->props(), PROP_TYPE_FORMAT, picture);
  d->fill_record();
  return d;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of a text (CR LF separated; form feeds kept at their line start).
inline std::vector<std::string> text_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

class PRINT_RIG : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    char pattern[] = "/tmp/qn_print_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    out.value = [this](const DSP&, DIT& item, FO_VALUE* v) {
      auto it = values.find(&item);
      if (it == values.end()) return false;
      *v = it->second;
      return true;
    };
  }
  void TearDown() override {
    std::system(("rm -rf " + dir).c_str());
    FM_CTX_FIXTURE::TearDown();
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // A sequential file of the given media and page length, opened.
  void open_file(TASK_IOFILE& f, const std::string& name, char media, int32_t page_len, char access = 'W',
                 char kind = 'S') {
    f.kind = kind;
    f.media = media;
    f.access = access;
    f.name = path(name);
    f.number = 1;
    f.cells->page_len = page_len;
    f.fm = ctx.get();
    ASSERT_EQ(iofile_open(f, 2), 1);
  }
  static FO_VALUE number(int32_t n) {
    FO_VALUE v;
    v.attr = 'N';
    num_from_int(v.num, n);
    return v;
  }
  static FO_VALUE alpha(const std::string& s) {
    FO_VALUE v;
    v.attr = 'A';
    v.alpha = s;
    return v;
  }

  std::string dir;
  FORM_OUT_CTX out;
  std::map<const DIT*, FO_VALUE> values;
};
