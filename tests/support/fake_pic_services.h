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

class FAKE_PIC_SERVICES final : public PIC_SERVICES {
 public:
  FAKE_PIC_SERVICES() : previous_(pic_services_set(this)) {}
  ~FAKE_PIC_SERVICES() override { pic_services_set(previous_); }
  FAKE_PIC_SERVICES(const FAKE_PIC_SERVICES&) = delete;
  FAKE_PIC_SERVICES& operator=(const FAKE_PIC_SERVICES&) = delete;

  static DIT* dit(FAKE_DIT& d) { return reinterpret_cast<DIT*>(&d); }
  static const FAKE_DIT& of(const DIT* d) { return *reinterpret_cast<const FAKE_DIT*>(d); }
  static FAKE_DIT& of(DIT* d) { return *reinterpret_cast<FAKE_DIT*>(d); }

  void add_field(int task, int level, int field, PIC_FIELD_DEF def) { fields_[{task, level, field}] = def; }
  bool time_letters = false;

  bool dit_is_table_or_static(const DIT* d) override { return of(d).table_or_static; }
  int dit_data_level(const DIT* d) override { return of(d).level; }
  int dit_data_field(const DIT* d) override { return of(d).field; }
  int dit_format_len(const DIT* d) override { return of(d).format_len; }
  char dit_get_attribute(const DIT* d) override { return of(d).attribute; }
  const char* dit_get_format(const DIT* d) override { return of(d).has_format ? of(d).format.c_str() : nullptr; }
  bool dit_has_prop(const DIT* d, int id) override { return id == PIC_PROP_TYPE_FORMAT && of(d).has_format; }
  void dit_set_pic_flags(DIT* d, uint8_t flags) override { of(d).stored_flags = flags; }
  bool task_field(int task, int level, int field, PIC_FIELD_DEF* out) override {
    auto it = fields_.find({task, level, field});
    if (it == fields_.end()) return false;
    *out = it->second;
    return true;
  }
  bool local_time_letters(const GCTX*) override { return time_letters; }

 private:
  PIC_SERVICES* previous_;
  std::map<std::tuple<int, int, int>, PIC_FIELD_DEF> fields_;
};
