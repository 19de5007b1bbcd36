/*
 * Reads name=value style files into two independent lists, one for lookups at run time and one for
 * editing and saving. Both are filled by pairs_read, which hands over an allocated array with its
 * texts, and released by pairs_free. load_runtime finds its file through html_style_file_name,
 * which calls the installed services, so these must be set first. It must also succeed before part
 * can answer for a list number; negative numbers go to the expression service instead.
 */
#include "settings/html_styles.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "settings/config_text.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/sect_hooks.h"

namespace {

HTML_STYLE_SERVICES g_hooks;  // the installed services

// Both arguments are references, so the owner's fields are reset and a second call finds nothing
// to release.
void pairs_free(HTML_STYLE_PAIR*& pairs, int32_t& count) {
  for (int32_t i = 0; pairs && i < count; ++i) {
    sect_text_free(&pairs[i].name);
    sect_text_free(&pairs[i].value);
  }
  if (pairs) mem_release(pairs);
  pairs = nullptr;
  count = 0;
}

// A file that does not open is kept apart from a failed read because the callers differ: load_list
// takes it as an empty list, load_runtime as a failure.
enum class READ { OK, NOT_OPENED, FAILED };

// Reads the style lines of a file: empty lines skipped, each other line split
// at its first "=". strict: a line without "=" fails the read. On failure
// nothing is kept.
READ pairs_read(GCTX* owner, const char* name, bool strict, HTML_STYLE_PAIR*& pairs, int32_t& count) {
  pairs = nullptr;
  count = 0;
  CONFIG_TEXT_IN in(owner, name);
  if (!in.is_open()) return READ::NOT_OPENED;
  std::vector<HTML_STYLE_PAIR> read;
  // The pairs hold plain pointers, so destroying the vector would not release their texts; each
  // failure after this point has to call drop.
  const auto drop = [&read] {
    for (HTML_STYLE_PAIR& p : read) {
      sect_text_free(&p.name);
      sect_text_free(&p.value);
    }
  };
  char line[HTML_STYLE_LINE_MAX + 1];
  int32_t n = 0;
  while (in.next(line, HTML_STYLE_LINE_MAX, &n)) {
    if (n == 0) continue;
    const char* eq = static_cast<const char*>(std::memchr(line, '=', static_cast<size_t>(n)));
    if (!eq && strict) {
      drop();
      return READ::FAILED;
    }
    HTML_STYLE_PAIR p;
    // "a=b=c" becomes name "a" and value "b=c". Without strict, a line "abc" becomes a name with
    // an empty value.
    p.name = sect_text(line, eq ? static_cast<int32_t>(eq - line) : n);
    p.value = sect_text(eq ? eq + 1 : "");
    read.push_back(p);
  }
  // The loop ends both at the end of the file and on a read error; only this test tells them
  // apart.
  if (in.failed()) {
    drop();
    return READ::FAILED;
  }
  if (!read.empty()) {
    // The array comes from mem_zalloc to match mem_release in pairs_free. The byte copy passes the
    // texts to it, so drop must not run afterwards. A file without pairs leaves a null array and
    // count 0, still with OK.
    pairs = static_cast<HTML_STYLE_PAIR*>(mem_zalloc(static_cast<int32_t>(read.size() * sizeof(HTML_STYLE_PAIR))));
    std::memcpy(pairs, read.data(), read.size() * sizeof(HTML_STYLE_PAIR));
    count = static_cast<int32_t>(read.size());
  }
  return READ::OK;
}

// Returns the number of characters copied, not the full length: 9 characters into a size of 5 give
// 4 and a NUL.
int32_t copy_out(const char* text, int32_t length, char* out, int32_t size) {
  if (!out || size <= 0) return 0;
  if (length > size - 1) length = size - 1;
  if (length < 0) length = 0;
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
  return length;
}

}  // namespace

HTML_STYLE_SERVICES html_style_services_set(const HTML_STYLE_SERVICES& services) {
  return std::exchange(g_hooks, services);
}

const HTML_STYLE_SERVICES& html_style_services() { return g_hooks; }

int32_t html_style_file_name(const char* name, char* out, int32_t size, GCTX* owner) {
  const char* source = name;
  // Only a null name is replaced, first by the application's file and then by the record's
  // setting; an empty name is used as it stands.
  if (!source) {
    const char* app = g_hooks.app_style_file(owner);
    if (app && *app) source = app;
  }
  if (!source) {
    ENV_RECORD* env = config_env(owner);
    // Through the resolved setting: the application may set it at run time.
    source = env ? env->html_style() : "";
  }
  char path[LOGNAMES_PATH_SIZE + 1] = {};
  // strncpy writes no NUL when it cuts, but the array is zeroed and one byte longer than the copy,
  // so the text still ends.
  std::strncpy(path, source, LOGNAMES_PATH_SIZE);
  const LOGNAMES_SERVICES& s = lognames_services();
  LOGICAL_NAMES* translator = owner ? s.translator(owner) : nullptr;
  if (!translator) translator = lognames_current();
  int32_t length = translator->translate(path, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(path)), 1,
                                         nullptr, 1);
  if (length < 0) length = 0;
  if (length > LOGNAMES_PATH_SIZE) length = LOGNAMES_PATH_SIZE;
  return copy_out(path, length, out, size);
}

HTML_STYLES::~HTML_STYLES() {
  free_runtime();
  free_list();
}

// ---- run-time list ----

int HTML_STYLES::load_runtime() {
  if (loaded) return 1;
  char name[LOGNAMES_PATH_SIZE + 1];
  if (html_style_file_name(nullptr, name, sizeof name, owner) == 0) return 0;
  // On failure loaded stays 0, so the next call tries again.
  if (pairs_read(owner, name, false, styles, style_count) != READ::OK) return 0;
  loaded = 1;
  return 1;
}

void HTML_STYLES::free_runtime() {
  pairs_free(styles, style_count);
  loaded = 0;
}

// Numbers start at 1. The text belongs to the list and is gone after free_runtime.
const char* HTML_STYLES::value_at(int32_t number) const {
  if (number < 1 || number > style_count || !styles) return "";
  const char* v = styles[number - 1].value;
  return v ? v : "";
}

// which selects the whole text (-1), the part before the first comma (0) or the part after it (1).
// "a,b,c" gives "a" for 0 and "b,c" for 1. With a leading comma, ",a,b" gives nothing for 0 and
// only "a" for 1, up to the next comma.
int32_t HTML_STYLES::part(int32_t style, int32_t which, char* out, int32_t size) {
  if (out && size > 0) out[0] = '\0';
  char expr[HTML_STYLE_EXPR_MAX + 1];
  const char* text = "";
  int32_t length = 0;
  if (style < 0) {
    std::memset(expr, ' ', HTML_STYLE_EXPR_MAX);
    expr[HTML_STYLE_EXPR_MAX] = '\0';
    // INT32_MIN has no positive counterpart, so it is not evaluated; the blanks filled in above
    // are then trimmed to an empty text.
    if (style != INT32_MIN) g_hooks.eval_alpha(owner, -style, expr, HTML_STYLE_EXPR_MAX);
    expr[HTML_STYLE_EXPR_MAX] = '\0';
    length = static_cast<int32_t>(std::strlen(expr));
    while (length > 0 && expr[length - 1] == ' ') --length;
    expr[length] = '\0';
    text = expr;
  } else {
    if (!loaded) return 0;
    text = value_at(style);
    length = static_cast<int32_t>(std::strlen(text));
  }
  const char* end = text + length;
  const char* comma = static_cast<const char*>(std::memchr(text, ',', static_cast<size_t>(length)));
  switch (which) {
    case -1:
      break;
    case 0:
      if (comma == text) return 0;
      if (comma) end = comma;
      break;
    case 1:
      if (!comma) return 0;
      if (comma == text) {
        text = comma + 1;
        const char* next = static_cast<const char*>(std::memchr(text, ',', static_cast<size_t>(end - text)));
        if (next) end = next;
      } else {
        text = comma + 1;
      }
      break;
    default:
      return 0;
  }
  return copy_out(text, static_cast<int32_t>(end - text), out, size);
}

// ---- editable list ----

int HTML_STYLES::load_list(const char* name) {
  // Once loaded, the list stays even if another name is passed; free_list has to run before a
  // different file can be read.
  if (list_loaded) return 1;
  if (!name || !*name) return 0;
  switch (pairs_read(owner, name, true, list, list_count)) {
    case READ::FAILED:
      return 0;
    case READ::NOT_OPENED:
    case READ::OK:
      break;
  }
  list_loaded = 1;
  return 1;
}

void HTML_STYLES::free_list() {
  pairs_free(list, list_count);
  if (row_changed) mem_release(row_changed);
  row_changed = nullptr;
  table_changed = 0;
  list_loaded = 0;
}

int HTML_STYLES::save(const char* name) {
  CONFIG_TEXT_OUT out(name, name);
  std::string line;
  for (int32_t i = 0; list && i < list_count; ++i) {
    const std::string_view name(list[i].name ? list[i].name : "");
    line.assign(name);
    // Written even when the value is empty, because load_list reads strictly and fails on a line
    // without it.
    line += '=';
    line += list[i].value ? list[i].value : "";
    // Only what the load reads back is written: the line whole, split at
    // the name's end (a name holding "=" would move its tail into the value).
    if (!config_line_fits(line, HTML_STYLE_LINE_MAX) || name.find('=') != std::string_view::npos) {
      out.refuse("an HTML style that would not read back");
      break;
    }
    out.line(line);
  }
  return out.commit();
}
