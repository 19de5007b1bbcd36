// What the property model asks of the layers above it: the application
// repository (models, data files, component references), the task runtime
// (running tasks, their fields and expressions), the expression engine,
// the screens and the control layer; and, in tables of their own, the
// frame's drawing layer, the automation layer and the window system.
//
// The runtime answers PROPS_SERVICES whole once at start-up, before any
// thread starts (props_services_install: the repository's and the data
// layer's blocks through their fills). Each entry says who answers it; the
// entries still empty after the start-up say what they wait for and what
// happens meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

struct COMP_REF;
struct FLD_DEF;
struct OBJ_REF;
struct PROP_ENTRY;
struct PROP_PARAM;
struct TriggerClass;
class MODEL;
class PROP_LIST;

// Object kinds of component references.
enum : int32_t { REF_KIND_MODEL = 1, REF_KIND_FILE = 2, REF_KIND_PROGRAM = 3, REF_KIND_HELP = 4, REF_KIND_TASK = 5 };

struct PROPS_SERVICES {
  // ---- repository ----
  // The application model named by a kind-'M' reference whose component
  // reference names an object: component index -1 the main application,
  // another the application the repository resolves from the context's
  // current one; null when there is none (the defaults serve).
  MODEL* (*model_find)(const OBJ_REF* ref) = nullptr;
  // Translates a component reference of an object kind from one
  // application's numbering into another's.
  void (*comp_ref_remap)(int32_t from_app, int32_t to_app, int32_t kind, COMP_REF* ref) = nullptr;
  // Translates a reference into the main application's numbering.
  void (*comp_ref_to_own)(int32_t kind, COMP_REF* ref) = nullptr;
  // Relocates a stored reference to its run-time form for the application
  // being loaded.
  void (*comp_ref_relocate)(int32_t from_app, int32_t to_app, int32_t kind, COMP_REF* ref, int32_t mode, bool sw1,
                            bool sw2) = nullptr;
  // The process-wide switch that stops the translation to the main
  // application.
  bool (*refs_no_conversion)() = nullptr;
  // The main application's count of objects of a kind (programs, files).
  int32_t (*main_object_count)(int32_t kind) = nullptr;
  // The application index of component comp in the main application
  // (-1 none).
  int32_t (*comp_app_index)(int32_t comp) = nullptr;
  // The application table's component flag word.
  int32_t (*has_components)() = nullptr;
  // Loads the definition of data file obj of an application (the
  // application stack pushed around the read when it is another one):
  // an opaque handle, or null when it cannot be loaded.
  void* (*file_def_open)(int32_t app, int32_t obj) = nullptr;
  // The same for the file a reference names after it was remapped into
  // application to_app.
  void* (*file_def_open_ref)(int32_t to_app, const COMP_REF* ref) = nullptr;
  // Field and index of an open file definition: 1-based position of an
  // identifier (0 when absent) and the identifier at a position (0 when out
  // of range).
  int32_t (*file_field_pos)(void* def, int32_t id) = nullptr;
  int32_t (*file_field_id)(void* def, int32_t pos) = nullptr;
  int32_t (*file_index_pos)(void* def, int32_t id) = nullptr;
  int32_t (*file_index_id)(void* def, int32_t pos) = nullptr;
  void (*file_def_close)(void* def) = nullptr;

  // ---- task runtime ----
  // The field definition at a relative task level (0 the current task) and
  // 1-based field index of the running task tree, or null when the level or
  // the index is not valid.
  FLD_DEF* (*task_field)(int32_t level, int32_t field) = nullptr;
  // The number of expressions of the current task.
  int32_t (*task_expr_count)() = nullptr;
  // The depth of the current task chain.
  int32_t (*task_chain_depth)() = nullptr;
  // The identifier of the field at a 1-based position of the task level
  // steps up the current chain (level 0x8000: the application's root task);
  // 0 when out of range.
  int32_t (*task_field_id)(int32_t level, int32_t pos) = nullptr;
  // The reverse through a runtime context object: the 1-based position of
  // the field with that identifier; 0 when absent.
  int32_t (*task_field_pos)(void* rt_ctx, int32_t level, int32_t id) = nullptr;
  // Increments the current task definition's parameter counter and gives
  // its new value. None: the loaded task header holds no such counter yet
  // (tests/support/unwired_services.txt); 0.
  int32_t (*task_param_counter_next)() = nullptr;
  // Record i (0-based) of the current task definition's parameter table, or
  // null outside it. None: the loaded task image has no parameter table yet
  // (tests/support/unwired_services.txt); null.
  const PROP_PARAM* (*task_param)(int32_t index) = nullptr;
  // The current program's tasks: the identifier of the task at a 1-based
  // position (0 outside), the position of an identifier (0 when absent)
  // and their count.
  int32_t (*task_id_at)(int32_t pos) = nullptr;
  int32_t (*task_pos_of_id)(int32_t id) = nullptr;
  int32_t (*task_count)() = nullptr;
  // The current task's range table: whether it exists, the field of entry
  // pos (1-based) and its replacement, and the release of count entries
  // from pos.
  bool (*range_table_present)() = nullptr;
  int32_t (*range_field)(int32_t pos) = nullptr;
  void (*range_field_set)(int32_t pos, int32_t field) = nullptr;
  void (*range_table_release)(int32_t pos, int32_t count) = nullptr;
  // The column letters of a field of the task chain.
  void (*column_letters)(int32_t level, int32_t field, char* buf, int32_t len) = nullptr;

  // ---- expression engine ----
  // Evaluates a task expression as a logical (default when it gives none).
  int32_t (*eval_logical)(int32_t expr, int32_t default_value) = nullptr;

  // ---- triggers (argument descriptors of the task operations) ----
  int32_t (*trigger_pack_size)(const TriggerClass* t) = nullptr;
  void (*trigger_pack)(const TriggerClass* t, uint8_t* out) = nullptr;
  // A new descriptor from len bytes (after the tag), *used its size; null
  // when the bytes do not hold one.
  TriggerClass* (*trigger_unpack)(const uint8_t* data, std::size_t len, int32_t* used) = nullptr;
  void (*trigger_free)(TriggerClass* t) = nullptr;
  // Kind 'S' with a zero first number.
  bool (*trigger_is_default)(const TriggerClass* t) = nullptr;
  char (*trigger_kind)(const TriggerClass* t) = nullptr;
  // The user-event reference of a trigger (kind 'U'), or null.
  COMP_REF* (*trigger_event_ref)(TriggerClass* t) = nullptr;
  // A user-event reference translated between two applications through the
  // application stack, or into the main application's numbering.
  void (*user_event_remap)(int32_t from_app, int32_t to_app, COMP_REF* ref) = nullptr;
  void (*user_event_to_own)(COMP_REF* ref) = nullptr;

  // ---- screens, controls and the window layer ----
  // Item n of a constant-file choice list of count items, trailing blanks
  // removed, NUL-terminated in buf.
  void (*choice_item_text)(int32_t text, int32_t count, int32_t n, char* buf, int32_t len) = nullptr;
  // The text of a PROP_TYPE_MODEL or PROP_TYPE_CELL_MODEL value (the
  // repository: the model's name).
  void (*obj_ref_text)(const PROP_LIST* list, const OBJ_REF* ref, char* buf, int32_t len) = nullptr;

  // ---- data layer ----
  // Lets a DBMS pick the storage of a field record (storage 0 on entry):
  // true when it did.
  bool (*storage_pick)(FLD_DEF* fld, int32_t dbms) = nullptr;
};

// Installs the table (copied); returns the previous one. Called at start-up
// before any thread starts.
PROPS_SERVICES props_services_set(const PROPS_SERVICES& services);
const PROPS_SERVICES& props_services();

// What the property model asks of the frame's drawing layer: dialog units
// (factor 4 horizontally, 8 vertically) converted to a unit of measure,
// rounded. Answered whole by draw_services_install.
struct PROPS_FRAME_SERVICES {
  int32_t (*uom_from_dialog)(int32_t value, int32_t factor, int32_t unit, bool horizontal) = nullptr;
};
PROPS_FRAME_SERVICES props_frame_services_set(const PROPS_FRAME_SERVICES& services);
const PROPS_FRAME_SERVICES& props_frame_services();

// What the property model asks of the automation layer: the class name of
// a class identifier. Answered whole by com_runtime_install.
struct PROPS_COM_SERVICES {
  void (*class_name)(const uint8_t* guid, char* buf, int32_t len) = nullptr;
};
PROPS_COM_SERVICES props_com_services_set(const PROPS_COM_SERVICES& services);
const PROPS_COM_SERVICES& props_com_services();

// What the property model asks of the window system's control types. None:
// it is not built yet.
struct PROPS_WINDOW_SERVICES {
  // The control type's property text routine (request of kind 6): 1 when
  // the generic value text is to be used. None: 1.
  int (*ctrl_prop_text)(int32_t id, const PROP_LIST* list, int32_t request_word, int32_t request_value, char* buf,
                        int32_t len) = nullptr;
};
PROPS_WINDOW_SERVICES props_window_services_set(const PROPS_WINDOW_SERVICES& services);
const PROPS_WINDOW_SERVICES& props_window_services();
