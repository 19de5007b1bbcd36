// The window properties of a form, handed to the window layer when the
// form's window opens, chosen by the form's kind.
#include <cstdio>
#include <cstring>

#include "props/forms/dsp.h"
#include "props/forms/forms_services.h"
#include "settings/lognames.h"

namespace {

// Sends the properties of a form to its window as numbered values, each through the win_prop_set
// service. The model type of the form's list picks the set and order of properties; layout values
// are gathered beforehand, from the list for a dialog and from the form's own members otherwise.
// The setter wraps each value, and its pointer and count where needed, in a WIN_PROP_VAL and does
// nothing while the service is empty. Many pointers passed on refer to locals of
// apply_window_props, so they are good just during the call.
struct WINDOW_SETTER {
  const FORMS_WINDOW_SERVICES& s;
  int32_t win;
  void set(int32_t prop, int32_t value, const void* ptr = nullptr, int32_t count = 0) const {
    WIN_PROP_VAL v;
    v.value = value;
    v.ptr = ptr;
    v.count = count;
    if (s.win_prop_set) s.win_prop_set(win, prop, v);
  }
  // Measures the text just when asked to and when there is one: "abc" is sent with count 3, a null
  // text with count 0.
  void text(int32_t prop, const char* t, bool with_length) const {
    set(prop, 0, t, with_length && t ? static_cast<int32_t>(std::strlen(t)) : 0);
  }
};

// These readers pass false for follow.
int32_t word(PROP_LIST* l, int32_t id) { return pacc_get<PACC::WORD>(l, id, false); }
uint16_t short16(PROP_LIST* l, int32_t id) { return pacc_get<PACC::SHORT>(l, id, false); }
const char* text(PROP_LIST* l, int32_t id) { return pacc_get<PACC::TEXT>(l, id, false); }

}  // namespace

int32_t DSP::apply_window_props(int32_t win) {
  PROP_LIST* l = props_;
  // A form without a list gets MODEL_TYPE_NONE, which has no case in the switch: its window can
  // still be opened, but no property is sent.
  const int32_t kind = l ? l->ModelType() : MODEL_TYPE_NONE;

  // Layout values: a built-in dialog's from its properties, a task form's
  // from its layout cache.
  int32_t unit;
  int32_t factors[2];  // vertical, horizontal
  PROP_RECT rect;
  if (l && l->IsDialog()) {
    // The unit is stored as an unsigned 16-bit value and widened by sign here: 0xFFFF becomes -1,
    // not 65535.
    unit = static_cast<int16_t>(short16(l, PROP_TYPE_UOM));
    factors[0] = word(l, PROP_TYPE_VER_FAC);
    factors[1] = word(l, PROP_TYPE_HOR_FAC);
    get_rect(&rect);
  } else {
    unit = uom_;
    factors[0] = ver_fac_;
    factors[1] = hor_fac_;
    rect = rect_;
  }

  const FORMS_SERVICES& s = forms_services();
  const FORMS_WINDOW_SERVICES& ws = forms_window_services();
  // A win other than 0 is a window that is already open and is reused. Without an open service the
  // id stays 0, and that is what the caller gets back.
  if (win == 0) win = ws.win_open_form ? ws.win_open_form(this, 0, 0, 0, 0, 0, 0) : 0;
  const WINDOW_SETTER w{ws, win};
  const uint16_t form_class = hdr_ ? hdr_->form_class : 0;

  auto look = [&] {
    w.set(WPROP_COLOR, word(l, PROP_TYPE_COLOR));
    w.set(WPROP_FONT, word(l, PROP_TYPE_FONT));
    w.text(WPROP_NAME, text(l, PROP_TYPE_NAME), true);
  };
  auto frame = [&] {
    // Any title bar value other than 0 gives the titled frame.
    w.set(WPROP_FRAME, word(l, PROP_TYPE_TITLE_BAR) == 0 ? WFRAME_NO_TITLE : WFRAME_TITLE);
    w.set(WPROP_SYSTEM_MENU, word(l, PROP_TYPE_SYSTEM_MENU));
    w.set(WPROP_MAXBOX, word(l, PROP_TYPE_MAXBOX));
    w.set(WPROP_MINBOX, word(l, PROP_TYPE_MINBOX));
  };
  auto layout = [&] {
    // The pointer goes to the pair in the order vertical, horizontal, which the receiver depends
    // on.
    w.set(WPROP_UNIT, unit, factors);
    w.set(WPROP_RECT, 0, &rect);
    w.set(WPROP_FORM_CLASS, form_class);
  };

  switch (kind) {
    case MODEL_FORM_GUI0: {
      w.set(WPROP_MIRROR, word(l, PROP_TYPE_MIRROR_MODE));
      w.text(WPROP_WALLPAPER, text(l, PROP_TYPE_WALLPAPER), false);
      w.set(WPROP_BORDER_STYLE, short16(l, PROP_TYPE_BORDER_STYLE));
      look();
      frame();
      // The form is modal by its own property or when the event context has any flag set; the
      // flags are asked for just when the property is 0.
      const bool modal = word(l, PROP_TYPE_MODAL_WINDOW) != 0 || s.event_flags() != 0;
      w.set(WPROP_MODAL, modal ? 1 : 0);
      layout();
      w.set(WPROP_PLACEMENT, 0, get_placement());
      // The percent becomes a fraction, so 25 is sent as 0.25 through a pointer to the float.
      const float offset = static_cast<float>(get_split_offset_percent()) / 100.0f;
      w.set(WPROP_SPLIT_OFFSET, 0, &offset);
      break;
    }
    case MODEL_FORM_HTML: {
      w.set(WPROP_HIDE_WALLPAPER, word(l, PROP_TYPE_HIDE_WALLPAPER));
      char path[WALLPAPER_PATH_ROOM];
      const char* wallpaper = text(l, PROP_TYPE_WALLPAPER);
      // Works on a local copy because add_app_dir edits the path in place. A null wallpaper
      // becomes an empty path, and one longer than 260 characters is cut to fit the NUL.
      std::snprintf(path, sizeof path, "%s", wallpaper ? wallpaper : "");
      if (path[0] && s.wallpaper_app_dir && s.wallpaper_app_dir())
        if (LOGICAL_NAMES* names = lognames_current()) names->add_app_dir(path, WALLPAPER_PATH_ROOM);
      w.text(WPROP_WALLPAPER, path, false);
      look();
      w.set(WPROP_FORM_CLASS, form_class);
      w.set(WPROP_HTML_FORM, word(l, PROP_TYPE_HTML_FORM));
      w.text(WPROP_HTML_HEADER_FILE, text(l, PROP_TYPE_HTML_HEADER_FILE), true);
      w.set(WPROP_HTML_INTERNAL_ATTRIBUTE, static_cast<int16_t>(short16(l, PROP_TYPE_HTML_INTERNAL_ATTRIBUTE)));
      int32_t count = 0;
      const void* links = ws.hyperlink_records ? ws.hyperlink_records(this, &count) : nullptr;
      // A count without an array must not reach the window layer.
      if (!links) count = 0;
      w.set(WPROP_HYPERLINKS, 0, links, count);
      // The records are released right after the set, so the window layer has to finish with them,
      // or copy them, before win_prop_set returns.
      if (links && ws.hyperlink_records_free) ws.hyperlink_records_free(links, count);
      w.set(WPROP_UNIT, unit, factors);
      break;
    }
    case MODEL_FORM_BROWSER:
      w.text(WPROP_WALLPAPER, text(l, PROP_TYPE_WALLPAPER), false);
      w.text(WPROP_NAME, text(l, PROP_TYPE_NAME), true);
      frame();
      layout();
      w.set(WPROP_PLACEMENT, 0, get_placement());
      break;
    case MODEL_FORM_FRAMESET:
      look();
      w.set(WPROP_FORM_CLASS, form_class);
      w.set(WPROP_FRAMESET_BORDER, word(l, PROP_TYPE_FRAMESET_BORDER));
      w.set(WPROP_RELATIVE, word(l, PROP_TYPE_RELATIVE));
      w.set(WPROP_FRAMESET_SPACING, short16(l, PROP_TYPE_FRAMESET_SPACEING));
      w.set(WPROP_HTML_INTERNAL_ATTRIBUTE, static_cast<int16_t>(short16(l, PROP_TYPE_HTML_INTERNAL_ATTRIBUTE)));
      break;
    case MODEL_FORM_GUI1:
    case MODEL_FORM_TEXT:
      w.set(WPROP_MIRROR, word(l, PROP_TYPE_MIRROR_MODE));
      w.set(WPROP_COLOR, word(l, PROP_TYPE_COLOR));
      w.set(WPROP_FONT, word(l, PROP_TYPE_FONT));
      layout();
      w.text(WPROP_NAME, text(l, PROP_TYPE_NAME), true);
      break;
    default:
      break;
  }
  return win;
}
