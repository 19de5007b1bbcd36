// What the section tables ask of the user interface: the system-modal error
// box of a refused configuration line and the choosers of a system's control
// location. Each entry waits for its layer (the window system, the browser
// client, the screens); section_ui_services_set returns the previous table.
#pragma once

#include <cstdint>

struct SECTION_UI_SERVICES {
  // A system-modal error box with the text. None: waits for the window
  // system; the text goes to the trace log.
  void (*error_box)(const char* text) = nullptr;
  // The browser of flat control files: the chosen entry's text (at most
  // room - 1 characters, the browser gives up to 79); 0 when none was
  // chosen. None: waits for the browser client; nothing is chosen.
  int (*flat_ctl_browse)(char* out, int32_t room) = nullptr;
  // The file chooser: the chosen file name; 0 when none was chosen. None:
  // waits for the screens; nothing is chosen.
  int (*file_choose)(const char* current, char* out, int32_t room) = nullptr;
};
SECTION_UI_SERVICES section_ui_services_set(const SECTION_UI_SERVICES& services);
const SECTION_UI_SERVICES& section_ui_services();
