// A recording stand-in of the window layer's form interface
// (gui/frame/win_form.h): every window property set and every window opened
// is recorded, with the values the pointers reached copied out at the time
// of the call. One recorder at a time; it installs itself into the forms'
// services table for its lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/frame/win_form.h"

struct WIN_PROP_CALL {
  int32_t win;
  int32_t prop;
  int32_t value;
  const void* ptr;  // as given (valid only during the call)
  int32_t count;
  std::string text;              // the text at ptr: count bytes, or up to the NUL when count is 0
  std::vector<int32_t> words;    // unit pair (2 words) or rectangle (4 words)
  float number = 0;              // the single-precision number at ptr
};

class FAKE_WIN_FORM {
 public:
  FAKE_WIN_FORM();
  ~FAKE_WIN_FORM();
  FAKE_WIN_FORM(const FAKE_WIN_FORM&) = delete;
  FAKE_WIN_FORM& operator=(const FAKE_WIN_FORM&) = delete;

  static FAKE_WIN_FORM* active();

  std::vector<WIN_PROP_CALL> calls;
  std::vector<DSP*> opened;
  int32_t next_window = 100;

  std::vector<int32_t> props() const {
    std::vector<int32_t> out;
    for (const auto& c : calls) out.push_back(c.prop);
    return out;
  }
  const WIN_PROP_CALL* find(int32_t prop) const {
    for (const auto& c : calls)
      if (c.prop == prop) return &c;
    return nullptr;
  }

 private:
  FORMS_WINDOW_SERVICES previous_;
};
