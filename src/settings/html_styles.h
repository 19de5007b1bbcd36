// The HTML style table: numbered styles whose value gives the HTML text that
// HTML output puts before and after a styled text.
//
// Style file (text): one style per line, the name, "=", the value. The value
// is the opening text, a comma and the closing text (which may itself hold
// commas). Style number n is the n-th line of the file that is not empty.
// A Ctrl-Z byte ends the file.
//
// A context holds two forms of the table: the run-time list that HTML output
// reads (a line without "=" is a style of that name with an empty value) and
// the editable list of the style editor (a line without "=" fails its load).
#pragma once

#include <cstdint>

class GCTX;

// Lines of a style file are read with at most this many characters.
inline constexpr int32_t HTML_STYLE_LINE_MAX = 266;
// An expression style is evaluated as a text of at most this many characters.
inline constexpr int32_t HTML_STYLE_EXPR_MAX = 128;

// Services of the repository and the expression engine, installed before
// any thread starts; html_style_services_set returns the previous table.
struct HTML_STYLE_SERVICES {
  // The HTML style file of the context's main application (a text of its
  // application header; a null context: the calling thread's); null or
  // empty when it has none, and then the "HTMLStyle" setting is used. The
  // runtime answers it from the main application's header.
  const char* (*app_style_file)(GCTX* owner) = nullptr;
  // Evaluates expression number `expression` of the owner's current task as
  // text, blank-padded into buffer (length characters, not terminated).
  // All blanks without a context. The runtime answers it.
  void (*eval_alpha)(GCTX* owner, int32_t expression, char* buffer, int32_t length) = nullptr;
};
HTML_STYLE_SERVICES html_style_services_set(const HTML_STYLE_SERVICES& services);
const HTML_STYLE_SERVICES& html_style_services();

// The style file's name into out (cut to size - 1, NUL-terminated): the given
// name when it is not null, else the main application's style file when it
// is not empty, else the "HTMLStyle" setting of the owner's environment
// record (its run-time value when the application set one); logical names
// translated. Returns its length.
int32_t html_style_file_name(const char* name, char* out, int32_t size, GCTX* owner = nullptr);

// One style: owned NUL-terminated texts (memory blocks).
struct HTML_STYLE_PAIR {
  char* name;
  char* value;
};

class HTML_STYLES {
 public:
  explicit HTML_STYLES(GCTX* owner = nullptr) : owner(owner) {}
  ~HTML_STYLES();
  HTML_STYLES(const HTML_STYLES&) = delete;
  HTML_STYLES& operator=(const HTML_STYLES&) = delete;

  // ---- run-time list ----
  // Loads the list from the style file (html_style_file_name) unless it is
  // loaded: 1, or 0 for an empty name or a file that cannot be opened.
  int load_runtime();
  // Frees the list and clears its loaded flag.
  void free_runtime();
  // The value of style number (1 to count); "" for any other number.
  const char* value_at(int32_t number) const;
  // The text HTML output inserts for a style: a negative style is the text
  // of expression -style (at most 128 characters, trailing blanks cut); a
  // positive one needs the run-time list loaded and takes its value. Part -1
  // is the whole text, part 0 the text before the first comma, part 1 the
  // text after it; a text that begins with a comma has no part 0, and its
  // part 1 runs to the next comma. The result is copied into out cut to
  // size - 1 characters and NUL-terminated; its length is returned.
  int32_t part(int32_t style, int32_t part, char* out, int32_t size);

  // ---- editable list ----
  // Loads the list unless it is loaded: 1; 0 for an empty name or a line
  // without "=" (nothing kept). A file that cannot be opened gives 1 and an
  // empty list.
  int load_list(const char* name);
  void free_list();
  // Writes the editable list to the file: 0, or the code of the failure
  // (message 71 with the name was shown; the old file stays as it was).
  int save(const char* name);

  GCTX* owner;
  // Editable list; the editor's per-row changed flags (a memory block, freed
  // with the list) and table-changed flag.
  HTML_STYLE_PAIR* list = nullptr;
  int32_t list_count = 0;
  uint8_t* row_changed = nullptr;
  int32_t table_changed = 0;
  int32_t list_loaded = 0;
  // Run-time list.
  HTML_STYLE_PAIR* styles = nullptr;
  int32_t style_count = 0;
  int32_t loaded = 0;
};
