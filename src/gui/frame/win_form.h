// The window layer's side of a form's window: opening the window of a form
// and setting one window-level property of an open window. The property
// model hands a form's settings over through these (DSP::apply_window_props
// reaches them through its services table, which win_form_services_install
// fills).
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

// Puts the two entries into the forms' services table (the others kept).
// Called at start-up before any thread starts.
inline void win_form_services_install() {
  FORMS_SERVICES s = forms_services();
  s.win_prop_set = win_prop_set;
  s.win_open_form = win_open_form;
  forms_services_set(s);
}
