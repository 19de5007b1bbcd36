/*
 * Resolves references made from the current application into open applications and edits the menus
 * and HTML control names tied to them. File definitions are loaded and released through the shared
 * application table, with the owning application pushed on the caller's stack where the work needs
 * it current, then popped. The event and menu lookups turn ids into 1-based positions and back,
 * with 0 for not found, and the delete takes such a position. The HTML file name setter stands
 * apart: it normalises a path and hands it to the forms services.
 */
#include "repository/apps/app_refs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/local_lib.h"
#include "props/forms/forms_services.h"
#include "repository/apps/ctl_app.h"
#include "settings/lognames.h"

namespace {

// The environment's "SpecialConvAddSlash" (numbered setting 141).
constexpr int ENV_CONV_ADD_SLASH = 141;
// The control property that holds an HTML control's text.
constexpr int32_t CTRL_PROP_TEXT = 15;
// The window property of a form window's style word.
constexpr int32_t WIN_PROP_STYLE = 49;

// Slots outside 0 to SLOTS - 1 give null, so a failed resolve that yields -1 can be passed
// straight in.
CTL_APP* app_at(int32_t a) { return a >= 0 && a < CTL_VEC::SLOTS ? ctl_vec().get_app(a) : nullptr; }

// Definition obj of application a's files repository; null outside.
DSRC_DEF* file_entry(CTL_APP* app, int32_t obj) {
  if (!app || !app->sec.files.has_entries() || obj < 1 || obj > app->sec.files.count()) return nullptr;
  return app->sec.files.entry(obj);
}

// A null context falls back to slot 0; otherwise the application on top of the stack supplies the
// menus.
EVENT_REPOS* events_of(CTL_STACK* context) {
  CTL_APP* app = app_at(context ? context->top() : 0);
  return app && app->sec.menus.has_entries() ? &app->sec.menus : nullptr;
}

int32_t menu_key(MENU* const* slot) { return slot && *slot ? bytes::get_le32s((*slot)->header + MENU::ID_AT) : 0; }

int32_t item_word(const MENU_ITEM& e, int32_t at) { return bytes::get_le32s(e.image + at); }
void item_word_set(MENU_ITEM& e, int32_t at, int32_t v) { bytes::put_le32(e.image + at, static_cast<uint32_t>(v)); }

// A missing array or a negative stored count becomes 0, so callers can loop or range-check without
// testing the menu first.
int32_t items_of(const MENU* m) { return m && m->items ? std::max(0, m->item_count()) : 0; }
int32_t rows_of(const MENU* m) { return m && m->rows ? std::max(0, m->row_count()) : 0; }

}  // namespace

DSRC_DEF* file_def_load_ref(CTL_STACK& context, COMP_REF ref) {
  if (ref.comp == COMP_NONE) return nullptr;  // a component that is not loaded
  CTL_VEC& v = ctl_vec();
  // Saved before the resolve, which gets ref by address and may change it; the pair pushed below
  // carries the component the caller gave.
  const int32_t comp = ref.comp;
  const int32_t a = v.resolve_ref_idx(&ref, &context);
  DSRC_DEF* def = file_entry(app_at(a), ref.obj);
  if (!def) return nullptr;
  try {
    context.push_pair(a, comp);
  } catch (const CTL_STACK::ILLEGAL_BOUNDERY&) {
    return nullptr;  // a full stack: the application cannot be made current
  }
  // The read runs with application a on top of the stack; the pop must follow whatever the result,
  // or later lookups would use the wrong application.
  const int ok = v.file_def_read(def, 0, 0, &context);
  context.pop();
  return ok == 1 ? def : nullptr;
}

// The result depends on the path: obj itself when below 1, COMP_NONE for an unloaded component,
// the resolved negative comp for an own file, -1 for a full stack, otherwise what the pop returns.
int32_t file_def_release_ref(CTL_STACK& context, COMP_REF ref) {
  if (ref.obj < 1) return ref.obj;
  if (ref.comp == COMP_NONE) return COMP_NONE;  // a component that is not loaded: nothing to release
  CTL_VEC& v = ctl_vec();
  const int32_t a = v.resolve_ref_idx(&ref, &context);
  if (ref.comp == COMP_NONE) return COMP_NONE;
  if (ref.comp < 0) {
    // An own file.
    DSRC_DEF* def = file_entry(app_at(a), ref.obj);
    // An own file needs no push. The use count test makes a release of an unused definition do
    // nothing.
    if (def && def->use_count > 0) v.file_def_release(def, &context);
    return ref.comp;
  }
  try {
    context.push_pair(a, ref.comp);
  } catch (const CTL_STACK::ILLEGAL_BOUNDERY&) {
    return -1;
  }
  DSRC_DEF* def = file_entry(app_at(a), ref.obj);
  if (def && def->use_count > 0) v.file_def_release(def, &context);
  return context.pop();
}

// The first match wins. Empty slots are skipped explicitly because menu_key reads them as 0, which
// a search for key 0 would otherwise match.
int32_t event_pos_by_key(int32_t key, CTL_STACK* context) {
  EVENT_REPOS* events = events_of(context);
  if (!events) return 0;
  for (int32_t i = 0; i < events->count(); ++i)
    if (MENU* const* slot = events->entry(i); slot && *slot && menu_key(slot) == key) return i + 1;
  return 0;
}

int32_t event_key_at(int32_t pos, CTL_STACK* context) {
  EVENT_REPOS* events = events_of(context);
  if (!events || pos < 1 || pos > events->count()) return 0;
  return menu_key(events->entry(pos - 1));
}

int32_t menu_entry_pos(const MENU* menu, int32_t id) {
  const int32_t n = items_of(menu);
  for (int32_t i = 0; i < n; ++i)
    if (menu->items[i].id() == id) return i + 1;
  return 0;
}

// A null menu counts as having no entries, so the range check returns before it is dereferenced.
// The submenu and extra block go first, then the attached rows, then the entry itself, whose index
// must stay valid until the rows are renumbered.
void menu_entry_delete(int32_t pos, MENU* menu) {
  const int32_t n = items_of(menu);
  if (pos < 1 || pos > n) return;
  MENU_ITEM& gone = menu->items[pos - 1];
  if (gone.type() == MENU_ITEM::TYPE_SUBMENU || gone.sub) {
    menu_free(gone.sub);
    gone.sub = nullptr;
  }
  mem_release(gone.extra);
  gone.extra = nullptr;

  // Its attached records out of the table; the records behind them move down.
  const int32_t rows = rows_of(menu);
  // Both stored values are clamped to the table, so the copies below stay inside it: with 10 rows,
  // first 8 and count 5 remove only 2.
  const int32_t first = std::clamp(item_word(gone, MENU_ITEM_ARGS_FIRST_AT), 0, rows);
  const int32_t removed = std::clamp(item_word(gone, MENU_ITEM_ARGS_COUNT_AT), 0, rows - first);
  if (removed > 0) {
    std::vector<uint8_t> kept(menu->rows, menu->rows + static_cast<std::size_t>(first) * MENU_ROW_SIZE);
    kept.insert(kept.end(), menu->rows + static_cast<std::size_t>(first + removed) * MENU_ROW_SIZE,
                menu->rows + static_cast<std::size_t>(rows) * MENU_ROW_SIZE);
    menu_rows_set(menu, kept.data(), rows - removed);
    for (int32_t i = 0; i < n; ++i) {
      MENU_ITEM& e = menu->items[i];
      if (i == pos - 1 || item_word(e, MENU_ITEM_ARGS_COUNT_AT) <= 0) continue;
      const int32_t at = item_word(e, MENU_ITEM_ARGS_FIRST_AT);
      // With first 3 and removed 2, an entry starting at row 7 moves to 5; one starting at 4,
      // inside the removed range, stops at 3.
      if (at >= first) item_word_set(e, MENU_ITEM_ARGS_FIRST_AT, std::max(first, at - removed));
    }
  }

  // The gap in the entry array closed.
  const std::size_t left = n > 1 ? static_cast<std::size_t>(n) - 1 : 0;
  MENU_ITEM* items = left > 0 ? new MENU_ITEM[left] : nullptr;
  for (int32_t i = 0, j = 0; i < n; ++i) {
    if (i == pos - 1) continue;
    items[j] = menu->items[i];
    // The owner is set again on each copied entry so that it names this menu.
    items[j].owner = menu;
    ++j;
  }
  delete[] menu->items;
  menu->items = items;
  bytes::put_le32(menu->header + MENU::ITEM_COUNT_AT, static_cast<uint32_t>(n - 1));
}

// A negative comp is accepted without a lookup; any other needs a nonzero event index.
int user_event_ref_accept(const COMP_REF& ref, CTL_STACK* context) {
  if (ref.comp < 0) return 1;
  return comp_event_index(ref, context) != 0 ? 1 : 0;
}

int32_t html_ctrl_file_name_set(int32_t win, int32_t ctrl, const char* text, int32_t len, int make_absolute,
                                int path_flag) {
  char name[HTML_FILE_NAME_ROOM] = {};
  // One byte is kept back for the terminator, and the length is then cut at any NUL inside the
  // given text.
  int32_t n = text ? std::clamp(len, 0, HTML_FILE_NAME_ROOM - 1) : 0;
  if (n > 0) std::memcpy(name, text, static_cast<std::size_t>(n));
  n = static_cast<int32_t>(strnlen(name, static_cast<std::size_t>(n)));
  const APPS_WINDOW_SERVICES& s = apps_window_services();
  // Without the window service the style is 0, so neither path adjustment below applies.
  const int32_t style = s.win_prop_get ? s.win_prop_get(win, WIN_PROP_STYLE) : 0;
  if (path_flag && n != 0 && (style & (WIN_STYLE_HTML_FORM | WIN_STYLE_HTML_PAGE)) && path_is_relative(name)) {
    if (make_absolute) {
      lognames_current()->add_app_dir(name, HTML_FILE_NAME_ROOM);
    } else if (local_language_letter() != 'J' && env_setting_int(ENV_CONV_ADD_SLASH) && name[0] != '/' &&
               name[0] != '\\') {
      // (A name that already begins at the root keeps its one slash.)
      const int32_t keep = std::min(n, HTML_FILE_NAME_ROOM - 2);
      std::memmove(name + 1, name, static_cast<std::size_t>(keep));
      name[0] = '/';
      name[keep + 1] = 0;
    }
    n = static_cast<int32_t>(strnlen(name, HTML_FILE_NAME_ROOM - 1));
  }
  // Logical names are translated after the path step, whatever path_flag says, so the relative
  // test sees the untranslated name.
  n = lognames_translate(name, HTML_FILE_NAME_ROOM - 1, n, LOGNAMES_PUBLIC, nullptr, 0);
  n = std::clamp(n, 0, HTML_FILE_NAME_ROOM - 1);
  while (n > 0 && name[n - 1] == ' ') --n;
  name[n] = 0;
  const FORMS_WINDOW_SERVICES& f = forms_window_services();
  if (f.win_ctrl_prop_set) {
    WIN_CTRL_PROP p;
    p.prop = CTRL_PROP_TEXT;
    // Points into this function's local buffer, so the pointer is valid only until the function
    // returns.
    p.value = reinterpret_cast<intptr_t>(name);
    p.length = n;
    f.win_ctrl_prop_set(win, ctrl, 1, &p);
  }
  // The final length is returned even when no service was there to set the property.
  return n;
}
