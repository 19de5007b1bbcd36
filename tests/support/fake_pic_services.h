// A fake of the property model and task runtime services of the picture
// engine: display items are records of this fake, installed for the
// lifetime of the object.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "base/value/picture.h"

// A display item as the fake sees it; tests cast its address to DIT*.
struct FAKE_DIT {
  bool table_or_static = false;
  int level = 0;
  int field = 0;
  int format_len = 0;
  char attribute = 'A';
  bool has_format = true;
  std::string format;
  int stored_flags = -1;  // -1: never stored
};

// One at a time; a nested one hides the outer one until it ends. The mask
// letter entries of the table in place stay as they are.
class FAKE_PIC_SERVICES final {
 public:
  FAKE_PIC_SERVICES() : outer_(active()) {
    PIC_SERVICES s = pic_services();
    s.dit_is_table_or_static = [](const DIT* d) { return of(d).table_or_static; };
    s.dit_data_level = [](const DIT* d) { return of(d).level; };
    s.dit_data_field = [](const DIT* d) { return of(d).field; };
    s.dit_format_len = [](const DIT* d) { return of(d).format_len; };
    s.dit_get_attribute = [](const DIT* d) { return of(d).attribute; };
    s.dit_get_format = [](const DIT* d) -> const char* { return of(d).has_format ? of(d).format.c_str() : nullptr; };
    s.dit_has_prop = [](const DIT* d, int id) { return id == PIC_PROP_TYPE_FORMAT && of(d).has_format; };
    s.dit_set_pic_flags = [](DIT* d, uint8_t flags) { of(d).stored_flags = flags; };
    s.task_field = [](int task, int level, int field, PIC_FIELD_DEF* out) {
      return active() && active()->field_of(task, level, field, out);
    };
    s.local_time_letters = [](const GCTX*) { return active() && active()->time_letters; };
    previous_ = pic_services_set(s);
    active() = this;
  }
  ~FAKE_PIC_SERVICES() {
    active() = outer_;
    pic_services_set(previous_);
  }
  FAKE_PIC_SERVICES(const FAKE_PIC_SERVICES&) = delete;
  FAKE_PIC_SERVICES& operator=(const FAKE_PIC_SERVICES&) = delete;

  static DIT* dit(FAKE_DIT& d) { return reinterpret_cast<DIT*>(&d); }
  static const FAKE_DIT& of(const DIT* d) { return *reinterpret_cast<const FAKE_DIT*>(d); }
  static FAKE_DIT& of(DIT* d) { return *reinterpret_cast<FAKE_DIT*>(d); }

  void add_field(int task, int level, int field, PIC_FIELD_DEF def) { fields_[{task, level, field}] = def; }
  bool time_letters = false;

 private:
  static FAKE_PIC_SERVICES*& active() {
    static FAKE_PIC_SERVICES* current = nullptr;
    return current;
  }
  bool field_of(int task, int level, int field, PIC_FIELD_DEF* out) const {
    auto it = fields_.find({task, level, field});
    if (it == fields_.end()) return false;
    *out = it->second;
    return true;
  }
  PIC_SERVICES previous_;
  FAKE_PIC_SERVICES* outer_;
  std::map<std::tuple<int, int, int>, PIC_FIELD_DEF> fields_;
};
