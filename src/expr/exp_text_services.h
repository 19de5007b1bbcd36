// What the text side of the expression engine (parser, unparser, right
// names, the names use count, run-time expressions, SQL condition tokens)
// asks of the layers above it: the application repository (field names and
// attributes, data-file, program and right numbering, components, the
// rights repository's lock) and the task runtime (the message sink, the
// event queue, the security manager, controls, error codes), answered whole
// by the task runtime at start-up, before any thread evaluates or parses
// (rt/expr_text_install.h); the callers call each entry. What it asks of
// the task screens (the right picker, the range and SQL-condition editors,
// the expression editor) and of the window system (the expression editor's
// window) waits for those layers, in tables of their own: each entry says
// what happens until it is answered.
#pragma once

#include <cstdint>

class EXP_CTX;

// What the first user of a context's application-names use count acquired:
// the application slot and its rights repository (object null: nothing
// held).
struct EXP_NAMES_HOLD {
  int32_t slot = -1;
  void* object = nullptr;
};
class USR_SECURITY;
class TRANSLATION_FILE;

// One field of a task's range: its column text (the alias in front when the
// task has links of kind 'J' or 'O') and the numbers of its minimum and
// maximum expressions (0: none). A field of such a link gives the link's
// values instead.
struct EXP_RANGE_FIELD {
  char column[64];
  int32_t column_len;
  int32_t min_expr;
  int32_t max_expr;
  bool link;
};

struct EXPR_TEXT_SERVICES {
  // ---- variables of the active task chain ----
  // The attribute letter and object sub-kind of variable `index` of the
  // task `level` levels up. False when there is no such variable.
  bool (*var_attr)(EXP_CTX& ctx, int32_t level, int32_t index, char* attr, int32_t* sub_kind) = nullptr;
  // The display name of that variable (at most room bytes, not terminated);
  // its length.
  int32_t (*field_name)(EXP_CTX& ctx, int32_t level, int32_t index, char* out, int32_t room) = nullptr;
  // Whether field names shown in display text are translated (a subtask
  // runs and the application's run state is 3 or 4).
  bool (*names_translated)(EXP_CTX& ctx) = nullptr;
  // The context's translation file.
  TRANSLATION_FILE* (*translation)(EXP_CTX& ctx) = nullptr;

  // ---- literals of the repository ----
  // The task-mode code of a typed letter (the choice list of the task-mode
  // letters, input mode); 0 when the letter names no mode.
  uint8_t (*mode_code)(EXP_CTX& ctx, char letter) = nullptr;
  // The application table's component flag (non-zero when components are
  // loaded).
  int32_t (*has_components)(EXP_CTX& ctx) = nullptr;
  // The data-file number n as the current task's component numbers it, when
  // the current task belongs to a component.
  int32_t (*comp_file_number)(EXP_CTX& ctx, int32_t n) = nullptr;
  // The component index of the object that the absolute data-file (kind 2)
  // or program (kind 3) number n lands on: -1 for the application's own
  // objects.
  int32_t (*obj_comp_of_num)(EXP_CTX& ctx, int kind, int32_t n) = nullptr;
  // The identity number of the application's n-th data file (kind 2) or
  // program (kind 3).
  int32_t (*obj_identity)(EXP_CTX& ctx, int kind, int32_t n) = nullptr;
  // The number component c (1-based) gives for its n-th published object of
  // a kind (2 data file, 3 program, 5 right); 0 when the application has no
  // component c.
  int32_t (*comp_obj_number)(EXP_CTX& ctx, int kind, int32_t comp, int32_t n) = nullptr;

  // ---- rights (the main application's rights repository and components) ----
  // Components of the main application: their count, the name of one (30
  // characters, blank-padded, 0-based position) and the application-table
  // slot of its loaded application (negative when not loaded).
  int32_t (*comp_count)(EXP_CTX& ctx) = nullptr;
  void (*comp_name)(EXP_CTX& ctx, int32_t position, char name30[30]) = nullptr;
  int32_t (*comp_app_slot)(EXP_CTX& ctx, int32_t position) = nullptr;
  // The number the main application's rights list gives right `id` of the
  // application of the component at a position, when the component
  // publishes it; 0 when it does not.
  int32_t (*comp_published_right)(EXP_CTX& ctx, int32_t position, int32_t id) = nullptr;
  // The absolute right number of a right reference, and back (own rights
  // first, then those published by each component in turn).
  int32_t (*right_flat_num)(EXP_CTX& ctx, int32_t obj, int32_t comp) = nullptr;
  void (*right_ref_from_num)(EXP_CTX& ctx, int32_t flat, int32_t* obj, int32_t* comp) = nullptr;
  // The context's security manager.
  USR_SECURITY* (*security)(EXP_CTX& ctx) = nullptr;
  // Whether the application on top of the context's application stack is
  // the main application, and the index of the current component.
  bool (*current_is_main)(EXP_CTX& ctx) = nullptr;
  int32_t (*current_comp)(EXP_CTX& ctx) = nullptr;
  // Acquires the context's current application's rights repository for
  // reading through the lock table of application objects, into *hold;
  // false when nothing was acquired. The release gives back what the hold
  // names.
  bool (*names_acquire)(EXP_CTX& ctx, EXP_NAMES_HOLD* hold) = nullptr;
  void (*names_release)(EXP_CTX& ctx, const EXP_NAMES_HOLD& hold) = nullptr;
  // Whether the context is the default context, or no default context
  // exists.
  bool (*default_context)(EXP_CTX& ctx) = nullptr;

  // ---- actions, keys, controls, errors ----
  // The internal action whose trimmed name starts with the text: the
  // shortest such name, the lowest code on a tie; 0 when none.
  int32_t (*action_by_name_prefix)(EXP_CTX& ctx, const char* text, int32_t length) = nullptr;
  // The name of an internal action into out (at most room bytes); its
  // length.
  int32_t (*action_name)(EXP_CTX& ctx, int32_t code, char* out, int32_t room) = nullptr;
  // The (level, index) of the form control with a flat number; false when
  // there is none.
  bool (*ctrl_by_flat_number)(EXP_CTX& ctx, int32_t flat, int32_t* level, int32_t* index) = nullptr;
  // The error code of a status text (at most 255; 0 when none) and the
  // status text of a code in a 60-character blank-padded field.
  int32_t (*error_code_by_name)(EXP_CTX& ctx, const char* text, int32_t length) = nullptr;
  void (*status_text)(EXP_CTX& ctx, int32_t code, char out60[60]) = nullptr;

  // ---- messages and the event queue ----
  // Shows a numbered message through the context's message sink (flush
  // flag set).
  void (*message_show)(EXP_CTX& ctx, int32_t number) = nullptr;
  // An internal action posted to the context's event queue.
  void (*action_post)(EXP_CTX& ctx, int32_t action) = nullptr;
  // Posts typed characters to the front of the context's event queue, in
  // order; later posts go to the end again.
  void (*chars_post_front)(EXP_CTX& ctx, const char* text, int32_t length) = nullptr;
};

// Installs the table (copied); returns the previous one. Called at start-up
// before any thread parses or evaluates.
EXPR_TEXT_SERVICES expr_text_services_set(const EXPR_TEXT_SERVICES& services);

// What the text side asks of the task screens. None: they are not built
// yet; each entry says what is done without it.
struct EXPR_TEXT_SCREENS_SERVICES {
  // Runs the right picker with a right preselected (0 none); the chosen
  // right's absolute number, 0 when none was chosen. None: 0.
  int32_t (*right_picker)(EXP_CTX& ctx, int32_t preselected) = nullptr;

  // ---- SQL condition and range text of the current task ----
  // Their only callers are the screens' range and SQL-condition editors.
  // Whether variable (level, index) is a field of the current task's own
  // main data source or of a link of kind 'J' or 'O', and not virtual.
  // None: false (every host variable is a value).
  bool (*sql_column)(EXP_CTX& ctx, int32_t level, int32_t index) = nullptr;
  // The database name of such a column (at most room bytes) and whether
  // the task's links of kind 'J' or 'O' put the data source's alias and its
  // separator in front of it; its length, 0 when the field is not found.
  // None: 0.
  int32_t (*column_text)(EXP_CTX& ctx, int32_t index, char* out, int32_t room) = nullptr;
  // Stores a token stream as the current task's SQL condition (the task
  // record's has-condition flag set when the stream is not empty, cleared
  // otherwise). None: nothing is stored.
  void (*sql_cond_store)(EXP_CTX& ctx, const uint8_t* tokens, int32_t length) = nullptr;
  // The current task's stored SQL condition. None: false (none stored).
  bool (*sql_cond_get)(EXP_CTX& ctx, const uint8_t** tokens, int32_t* length) = nullptr;
  // The fields of the current task's main data view that have a range, in
  // order, into out (at most room); their count. None: 0.
  int32_t (*range_fields)(EXP_CTX& ctx, struct EXP_RANGE_FIELD* out, int32_t room) = nullptr;
  // The database kind of the task's main data source (16 writes "*AND" and
  // "%RANGE"), and its range expression's number (0 none). None: 0, 0.
  int32_t (*db_kind)(EXP_CTX& ctx) = nullptr;
  int32_t (*range_expr)(EXP_CTX& ctx) = nullptr;

  // ---- the current task's expression table ----
  // Appends an expression of `length` bytes to the current task definition
  // (a zeroed entry whose first word takes the header's incremented
  // expression id counter, code offset the old pool size + 1) and returns
  // its number. None (the screens' expression editor is the only maker of
  // expressions from text): 0 (nothing appended).
  int32_t (*expr_append)(EXP_CTX& ctx, const uint8_t* code, int32_t length) = nullptr;
};
EXPR_TEXT_SCREENS_SERVICES expr_text_screens_services_set(const EXPR_TEXT_SCREENS_SERVICES& services);

// What the text side asks of the window system. None: it is not built yet.
struct EXPR_TEXT_WINDOW_SERVICES {
  // Whether the expression editor window is open. None: closed.
  bool (*editor_open)(EXP_CTX& ctx) = nullptr;
};
EXPR_TEXT_WINDOW_SERVICES expr_text_window_services_set(const EXPR_TEXT_WINDOW_SERVICES& services);

namespace expr_detail {
extern EXPR_TEXT_SERVICES text_services;
extern EXPR_TEXT_SCREENS_SERVICES text_screens_services;
extern EXPR_TEXT_WINDOW_SERVICES text_window_services;
}
inline const EXPR_TEXT_SERVICES& expr_text_services() { return expr_detail::text_services; }
inline const EXPR_TEXT_SCREENS_SERVICES& expr_text_screens_services() { return expr_detail::text_screens_services; }
inline const EXPR_TEXT_WINDOW_SERVICES& expr_text_window_services() { return expr_detail::text_window_services; }
