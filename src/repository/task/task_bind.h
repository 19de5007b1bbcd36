// Binding a loaded task to the running application: the stored
// identifiers of its tables and expressions (component ids, object ids,
// field and form ids of other task levels, key ids, user-event ids) are
// rewritten in place into the numbers the running engine uses.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"

class CTL_STACK;
class DIT;
class DSP;

// Level words: 0 the own task, 0x8000 the current application's main
// program, n the task n levels above.
inline constexpr int32_t TASK_LEVEL_ROOT = 0x8000;

// The mappings of a (relative level, id) pair, with the depth of the
// context's task tree: the 1-based position of the field, form or 116-byte
// entry with that id in the task at that level; 0 when absent or beyond
// the root.
int32_t field_pos(CTL_STACK& context, int32_t level, int32_t id);
int32_t form_pos(CTL_STACK& context, int32_t level, int32_t id);
int32_t entry_pos(CTL_STACK& context, int32_t level, int32_t id);
// The reverse field mapping: the id of the field at 1-based position pos.
int32_t field_id_of_pos(CTL_STACK& context, int32_t level, int32_t pos);
// Applies field_pos to count (level, value) word pairs stride bytes apart.
void map_pairs(CTL_STACK& context, uint8_t* level, uint8_t* value, int32_t count, int32_t stride);
// The 1-based position of a user event (reference object = its id) in the
// task the reference names (the last match); 0 when none.
int32_t event_pos(CTL_STACK& context, COMP_REF* ref, int32_t level);

// Reads the data-file definitions of the source tables of the own fields'
// display models and of the display items of form index (-1: every form);
// a model or item whose definition cannot be read loses its source table.
void task_props_read(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, int32_t form_index);
// Gives back what task_props_read read: the definitions of the own fields'
// display models' source tables and of the display items of form index
// (-1: every form), but an item's that is its virtual field's.
void task_props_release(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, int32_t form_index);
// Gives display items their range entries: an item showing a virtual field
// of its own task through a 'V' model, with a range count inherited from
// its model, gets a copy of the field's display model's entries (new ids);
// an item whose source table has no object number loses it; the own
// fields' display models give their entries back and inherit them again,
// and give back the definitions of their source tables.
void task_ranges_import(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms);
// True when display item d shows a virtual field of def's own task through
// a 'V' model and takes its source table inherited from that model: the
// data-file definition it names is the field's, not the item's own.
bool task_item_source_from_virtual(TASK_DEF* def, DIT* d);
// Range table upkeep (the range entries of the task; 1-based
// positions): the entries of an item whose range count is its own are
// removed, and every holder (an own field's display model, a display item
// with a source table whose range position is its own) whose range count
// is not 0 and whose position lies at or after p + removed moves by
// inserted - removed.
void task_range_remove(TASK_DEF* def, DSP_SET* forms, DIT* item);
void task_ranges_shift(TASK_DEF* def, DSP_SET* forms, int32_t p, int32_t removed, int32_t inserted);
// Remembers which display item of the form shows each task field of its own
// task (the field's word at TF_ITEM_AT; the last item wins).
void field_items_map(TASK_DEF* def, DSP* form);
// The dependents of the task field that operation op (1-based) names: the
// form (index 0) when one of its own property expressions uses that field
// of its own task, and the 1-based index of every display item one of whose
// own property expressions uses it. Each list is appended to the task's
// 4-byte table and recorded in the field (TF_DEP_FORM_AT / _CNT_AT, start
// + 1 and count; TF_DEP_ITEM_AT / _CNT_AT). False when the operation or its
// field is not in the task (nothing is changed).
bool field_dependents_build(TASK_DEF* def, int32_t op, DSP* form);

// Binds def, the context's current task (it must be the tree's newest
// level): every step of the set-up's relocation. False when an expression
// or the reference list was damaged (the task stays usable; the damaged
// code is flagged for its check).
bool task_relocate(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms);
// The reverse of event_pos for a reference stored again: the position
// becomes the id of the event there (0 when out of range or the task is not
// found), then the reference takes its stored form.
void event_ref_to_id(CTL_STACK& context, COMP_REF* ref, int32_t level);
// Reads the data-file definitions of def's data-file references; a
// definition that cannot be read clears its reference (and the main
// reference when it is the same).
void task_files_read(CTL_STACK& context, TASK_DEF* def);
// Gives the text entries of def their field positions; a text whose field
// is lost becomes empty unless it keeps it (TX_FLAG_KEEP).
void texts_relocate(CTL_STACK& context, TASK_DEF* def);
