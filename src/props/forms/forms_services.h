// What forms and display items ask of the layers above the property model:
// the task runtime (the context's formatters and event flags, the release
// of the data-file definitions an item holds: FORMS_SERVICES) and the
// window system (a form's window, its controls' properties, its hyperlink
// records: FORMS_WINDOW_SERVICES, which waits for that layer).
#pragma once

#include <cstdint>

class DSP;
class PIC_FMT;
class DIT;
struct COMP_REF;

// The values of one window property (the window layer reads the members the
// property uses): a plain value; a text or record pointer with its length or
// count; the unit with a pointer to the pair (vertical factor, horizontal
// factor); a pointer to a rectangle (top, left, height, width), to a
// single-precision number or to the placement object.
struct WIN_PROP_VAL {
  int32_t value = 0;
  const void* ptr = nullptr;
  int32_t count = 0;
};

// Window property numbers of a form's window.
enum : int32_t {
  WPROP_BORDER_STYLE = 1, WPROP_COLOR = 2, WPROP_FONT = 4, WPROP_NAME = 5, WPROP_FRAME = 6, WPROP_RECT = 7,
  WPROP_UNIT = 18, WPROP_SYSTEM_MENU = 24, WPROP_MINBOX = 25, WPROP_MAXBOX = 26, WPROP_MODAL = 27,
  WPROP_PLACEMENT = 28, WPROP_WALLPAPER = 35, WPROP_HYPERLINKS = 38, WPROP_HTML_FORM = 41,
  WPROP_FRAMESET_BORDER = 44, WPROP_FRAMESET_SPACING = 45, WPROP_RELATIVE = 46, WPROP_HIDE_WALLPAPER = 47,
  WPROP_FORM_CLASS = 52, WPROP_HTML_HEADER_FILE = 55, WPROP_HTML_INTERNAL_ATTRIBUTE = 57, WPROP_MIRROR = 64,
  WPROP_SPLIT_OFFSET = 76,
};
// Frame styles of WPROP_FRAME.
inline constexpr int32_t WFRAME_TITLE = 2;
inline constexpr int32_t WFRAME_NO_TITLE = 3;
// Room of the wallpaper path of an HTML form, with the NUL.
inline constexpr int32_t WALLPAPER_PATH_ROOM = 261;

// One control property of a get or set: its number, the column for column
// properties (0 otherwise), and its value (a number, or a text pointer with
// its length).
struct WIN_CTRL_PROP {
  int32_t prop = 0;
  int32_t column = 0;
  intptr_t value = 0;
  int32_t length = 0;
};

// What forms and display items ask of the task runtime, answered whole by
// its forms_fill at start-up (before any thread starts).
struct FORMS_SERVICES {
  // The picture engine and formatters of the calling thread's context;
  // null outside a context (the caller keeps a formatter of the thread's
  // own then).
  PIC_FMT* (*formatter)() = nullptr;
  // The flag word of the calling thread's event context (0 outside a
  // context).
  int32_t (*event_flags)() = nullptr;
  // Releases the data-file definition a source-table reference names (the
  // reference's application made current around the release), over the
  // application table in the calling thread's context.
  void (*source_release)(const COMP_REF* ref) = nullptr;
  // The process-wide switch that puts the current application's base
  // directory in front of a relative HTML wallpaper path. None: its source
  // is not defined yet (tests/support/unwired_services.txt); off.
  bool (*wallpaper_app_dir)() = nullptr;
};

// Installs the table (copied); returns the previous one. Called at start-up
// before any thread starts.
FORMS_SERVICES forms_services_set(const FORMS_SERVICES& services);
const FORMS_SERVICES& forms_services();

// What forms ask of the window system: a form's window, its controls'
// properties and its hyperlink records. Every entry waits for that layer,
// which will install the table whole (win_form_services_install of
// gui/frame/win_form.h declares its window entries); each says what
// happens while it is empty.
struct FORMS_WINDOW_SERVICES {
  // Sets one window property of the open window win. None: waits for the
  // window system (nothing is set).
  void (*win_prop_set)(int32_t win, int32_t prop, const WIN_PROP_VAL& value) = nullptr;
  // Opens the window of a form (parent window id or 0, owner or 0, four
  // options) and returns its id. None: waits for the window system (no
  // window opens, 0).
  int32_t (*win_open_form)(DSP* form, int32_t parent, int32_t owner, int32_t opt1, int32_t opt2, int32_t opt3,
                           int32_t opt4) = nullptr;
  // Reads count control properties of control ctrl in window win into the
  // value members. None: waits for the window system's control layer (every
  // value reads 0).
  void (*win_ctrl_prop_get)(int32_t win, int32_t ctrl, int32_t count, WIN_CTRL_PROP* props) = nullptr;
  // Sets count control properties in one call. None: waits for the window
  // system's control layer (nothing is set).
  void (*win_ctrl_prop_set)(int32_t win, int32_t ctrl, int32_t count, const WIN_CTRL_PROP* props) = nullptr;
  // The window records of the hyperlink entries of a form's
  // PROP_TYPE_HYPERLINK object: the array (null when there is none) and
  // *count. None: waits for the window system (null and 0).
  const void* (*hyperlink_records)(DSP* form, int32_t* count) = nullptr;
  // Releases an array hyperlink_records gave. None: waits for the window
  // system (nothing to release).
  void (*hyperlink_records_free)(const void* records, int32_t count) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
FORMS_WINDOW_SERVICES forms_window_services_set(const FORMS_WINDOW_SERVICES& services);
const FORMS_WINDOW_SERVICES& forms_window_services();
