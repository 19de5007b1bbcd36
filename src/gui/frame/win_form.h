// The window layer's side of a form's window: opening the window of a form
// and setting one window-level property of an open window. The property
// model hands a form's settings over through these (DSP::apply_window_props
// reaches them through FORMS_WINDOW_SERVICES, which win_form_services_install
// installs).
#pragma once

#include <cstdint>

#include "props/forms/dsp.h"
#include "props/forms/forms_services.h"

// Sets window property prop (WPROP_*) of the open window win; the members of
// value the property uses are read (a plain value; a text and its length; a
// unit and a pointer to the pair vertical factor, horizontal factor; a
// pointer to a rectangle, to a single-precision number or to the placement
// object; an array of records and its count). An unknown window id is a
// fatal error "win_prop_set", an unknown property number one with
// "win_prop_set - unknown prop".
void win_prop_set(int32_t win, int32_t prop, const WIN_PROP_VAL& value);

// Opens the window of a form (parent window id or 0, owner or 0, four
// options) with placement and style from its property list; the new id.
int32_t win_open_form(DSP* form, int32_t parent, int32_t owner, int32_t opt1, int32_t opt2, int32_t opt3,
                      int32_t opt4);

// Installs the forms' window table whole with these two entries (the
// control layer's and the hyperlink records' come with that layer). Called
// before any thread starts; nothing calls it until the window system is
// built (the tests' form window stand-in does).
inline void win_form_services_install() {
  FORMS_WINDOW_SERVICES s;
  s.win_prop_set = win_prop_set;
  s.win_open_form = win_open_form;
  forms_window_services_set(s);
}
