// Task variables: a task field resolved to the field definition that
// describes it, its name, the flat numbering of the variables of all open
// tasks (root first) with its column letters (A .. ZZZ), the lookup of a
// variable by name, and the id-first tables of tasks and data files.
#pragma once

#include <cstdint>

#include "fm/def/dsrc_def.h"
#include "repository/task/task_def.h"

class CTL_STACK;

// The level code that names the level of the application's main program.
inline constexpr int32_t TASK_LEVEL_MAIN_CODE = 0x8000;

// The data-file definition (FILE_REPOS entry) a run-time reference names
// in the application that holds it; null when none.
DSRC_DEF* task_ref_file(CTL_STACK& context, COMP_REF ref);
// The definition holding task field index (1-based) of def and the field's
// position in it: the own fields for kind 'V', else the file of data-file
// reference n (word 28), or the main data file. Null and 0 when none.
void task_field_def(CTL_STACK& context, TASK_DEF* def, int32_t index, DSRC_DEF** out, int32_t* pos);
// The name text of task field index, blank-padded to len: its own name
// text (kind 'R' with a length), else the definition's field name; "??"
// for a position outside the definition.
void task_field_name_text(char* buf, int32_t len, const TASK_DEF* def, int32_t index, const DSRC_DEF* d, int32_t pos);
// The same for (level code, index) of the context's tree.
void task_field_name(CTL_STACK& context, char* buf, int32_t len, int32_t level, int32_t index);

// The tree level (0 = root) of a level code; -1 when the main program's
// level is not found.
int32_t level_of_code(CTL_STACK& context, int32_t code);
// Flat number v to (level code, index): (0, 0) for 0 and beyond all levels.
void flat_field_locate(CTL_STACK& context, int32_t* level, int32_t* index, int32_t v);
// (level code, index) to the flat number; index 0 gives 0.
int32_t flat_field_number(CTL_STACK& context, int32_t level, int32_t index);

// The three column letters of a flat number into buf (not terminated):
// "???" for 0, "***" beyond 17576; the number of letters written.
int32_t col_letters(char buf[3], int32_t v);
// The reverse: 0 when the first character is not a letter.
int32_t col_letters_parse(const char text[3]);
int32_t field_letters(CTL_STACK& context, char buf[3], int32_t level, int32_t index);
void flat_field_from_letters(CTL_STACK& context, int32_t* level, int32_t* index, const char text[3]);

// The innermost variable called name (len bytes): its task, 1-based index
// and flat number; false when none.
bool find_field_by_name(CTL_STACK& context, const char* name, int32_t len, TASK_DEF** task, int32_t* index,
                        int32_t* flat);

// 1-based position of the sub-task with that task id in the current task's
// sub-task table; 0 when none or the id is 0.
int32_t task_pos_by_id(CTL_STACK& context, int32_t task_id);
// Id-first tables: a data file's fields and keys, a task's 116-byte entries
// and fields, a form set's forms.
int32_t fld_isn_at(const DSRC_DEF* d, int32_t pos);
int32_t file_fld_pos_by_isn(const DSRC_DEF* d, int32_t id);
int32_t key_isn_at(const DSRC_DEF* d, int32_t pos);
int32_t key_pos_of(const DSRC_DEF* d, int32_t id);
int32_t twofld_pos_of(const TASK_DEF* def, int32_t id);
int32_t task_fld_isn_at(const TASK_DEF* def, int32_t pos);
int32_t form_pos_of(const DSP_SET* forms, int32_t id);
