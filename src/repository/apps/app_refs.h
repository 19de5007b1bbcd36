// Small operations that follow references between applications and lists:
// a data-file definition loaded and released through a component
// reference, the events repository's keys and positions, the runtime menus'
// entries found and deleted, the user-event reference check, and the file
// name of an HTML image or sound control.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class CTL_STACK;
struct DSRC_DEF;
struct MENU;

// Loads definition ref.obj of the application that holds it, made current
// on the context's stack (with the reference's component index) for the
// read; the previous application is current again afterwards. The
// definition, or null when the reference names none or the load fails.
DSRC_DEF* file_def_load_ref(CTL_STACK& context, COMP_REF ref);
// Releases a definition file_def_load_ref loaded: nothing for an object
// number below 1 (which it returns). A component's application is made
// current for the release and taken off the stack again. The component
// index when it is negative (also for a component that is not loaded),
// else the application index taken off the stack.
int32_t file_def_release_ref(CTL_STACK& context, COMP_REF ref);

// The 1-based position of the event whose key word is key in the events
// repository (the menus) of the context's current application (application
// 0 without a context); 0 when none.
int32_t event_pos_by_key(int32_t key, CTL_STACK* context);
// The key word of the event at a 1-based position; 0 for position 0 or a
// position outside the repository.
int32_t event_key_at(int32_t pos, CTL_STACK* context);

// A menu entry's attached records in its menu's table of 24-byte rows:
// their count and the 0-based index of the first.
inline constexpr int32_t MENU_ITEM_ARGS_COUNT_AT = 124;
inline constexpr int32_t MENU_ITEM_ARGS_FIRST_AT = 128;
// The 1-based position of the first entry of the menu whose id is id; 0
// for a null or empty menu or when none matches.
int32_t menu_entry_pos(const MENU* menu, int32_t id);
// Removes the entry at a 1-based position (nothing outside): its sub-menu
// and text pool are freed, its attached records taken out of the menu's
// table, and every entry whose records lie behind them has its first index
// moved down by the number removed.
void menu_entry_delete(int32_t pos, MENU* menu);

// 1 when a user-event reference may be used from the context: an own
// event always, a component's only when the component publishes an event
// of that name.
int user_event_ref_accept(const COMP_REF& ref, CTL_STACK* context);

// Window property 49 of an HTML form window: the bits of a browser form.
inline constexpr int32_t WIN_STYLE_HTML_FORM = 0x40000000;
inline constexpr int32_t WIN_STYLE_HTML_PAGE = 0x4;
// Room of an HTML control's file name, with the NUL.
inline constexpr int32_t HTML_FILE_NAME_ROOM = 261;
// Sets the text (control property 15) of an HTML image or sound control to
// a file name: at most 260 characters of text (len bytes). With path_flag,
// on a browser form, a relative name (no leading '[', no scheme) gets the
// application's base directory in front (make_absolute), else, outside
// the Japanese language mode and with "SpecialConvAddSlash" on, a leading
// "/" (unless it begins with one). Logical names are substituted and trailing blanks cut. The length
// of the name set.
int32_t html_ctrl_file_name_set(int32_t win, int32_t ctrl, const char* text, int32_t len, int make_absolute,
                                int path_flag);
