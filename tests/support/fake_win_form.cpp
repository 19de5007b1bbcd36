/*
 * Implements the window layer's calls by writing them into the recorder that one file-wide pointer
 * names. Without a recorder, a property call is dropped and an open answers 0.
 */
#include "support/fake_win_form.h"

#include <cstring>

namespace {
FAKE_WIN_FORM* g_active = nullptr;
}

void win_prop_set(int32_t win, int32_t prop, const WIN_PROP_VAL& v) {
  FAKE_WIN_FORM* f = g_active;
  if (!f) return;
  WIN_PROP_CALL c{win, prop, v.value, v.ptr, v.count, {}, {}, 0};
  if (v.ptr) {
    // What ptr reaches depends on the property, so only the listed ones are copied; for others
    // just the raw pointer is kept.
    switch (prop) {
      case WPROP_NAME:
      case WPROP_WALLPAPER:
      case WPROP_HTML_HEADER_FILE: {
        const char* t = static_cast<const char*>(v.ptr);
        c.text = v.count > 0 ? std::string(t, static_cast<std::size_t>(v.count)) : std::string(t);
        break;
      }
      case WPROP_UNIT:
      case WPROP_RECT: {
        const int32_t* w = static_cast<const int32_t*>(v.ptr);
        c.words.assign(w, w + (prop == WPROP_UNIT ? 2 : 4));
        break;
      }
      case WPROP_SPLIT_OFFSET:
        std::memcpy(&c.number, v.ptr, sizeof c.number);
        break;
      default:
        break;
    }
  }
  f->calls.push_back(c);
}

int32_t win_open_form(DSP* form, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  FAKE_WIN_FORM* f = g_active;
  if (!f) return 0;
  f->opened.push_back(form);
  return f->next_window++;
}

// previous_ is read in the initializer list, before the install call replaces the services table
// the destructor must put back.
FAKE_WIN_FORM::FAKE_WIN_FORM() : previous_(forms_window_services()) {
  g_active = this;
  win_form_services_install();
}

FAKE_WIN_FORM::~FAKE_WIN_FORM() {
  forms_window_services_set(previous_);
  g_active = nullptr;
}

FAKE_WIN_FORM* FAKE_WIN_FORM::active() { return g_active; }
