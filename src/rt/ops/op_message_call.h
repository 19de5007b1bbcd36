// The message and call operations, the program call and the dynamic
// resolution of a component's published program.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
class RT;
struct CALL_ARGS;
class TASK_TREE;

// Message entry (the 20-byte table): expression (0 none), text length, text
// position (1-based, in the task's text area), kind letter ('E' error, 'W'
// warning, 'R' revert), display letter ('S' status line, 'B' box).
inline constexpr int32_t MSG_EXPR_AT = 0;
inline constexpr int32_t MSG_LEN_AT = 4;
inline constexpr int32_t MSG_POS_AT = 8;
inline constexpr int32_t MSG_KIND_AT = 12;
inline constexpr int32_t MSG_DISPLAY_AT = 13;

// Call entry (132 bytes) words beside the target reference (0) and the kind
// letter (100): argument count, first argument (1-based, in the 36-byte
// argument table), save condition, mode word, and the component-file, path
// and public-name expressions of kind 'B'.
inline constexpr int32_t CL_ARG_COUNT_AT = 8;
inline constexpr int32_t CL_ARG_FIRST_AT = 12;
inline constexpr int32_t CL_SAVE_COND_AT = 16;
inline constexpr int32_t CL_MODE_AT = 20;
inline constexpr int32_t CL_COMP_FILE_AT = 24;
inline constexpr int32_t CL_COMP_PATH_AT = 28;
inline constexpr int32_t CL_PUBLIC_AT = 32;

// A COM call entry (kind 'C'): the object variable (level offset, field
// index), the member path as a text of the task's byte pool (length,
// 1-based position), the HRESULT variable (level offset, field index; 0
// none) and the call letter ('G' property get, 'M' method, 'S' property
// set). Its operands are the call's arguments; an operand record keeps its
// VARTYPE (16 bits) and its flags byte (2 never written back, 4 always) in
// its own bytes, and its name as the entry's text.
inline constexpr int32_t CL_COM_OBJ_LEVEL_AT = 36;
inline constexpr int32_t CL_COM_OBJ_FIELD_AT = 40;
inline constexpr int32_t CL_COM_MEMBER_LEN_AT = 44;
inline constexpr int32_t CL_COM_MEMBER_POS_AT = 48;
inline constexpr int32_t CL_COM_HR_LEVEL_AT = 52;
inline constexpr int32_t CL_COM_HR_FIELD_AT = 56;
inline constexpr int32_t CL_COM_LETTER_AT = 102;
inline constexpr int32_t CA_COM_VT_AT = 28;
inline constexpr int32_t CA_COM_FLAGS_AT = 30;

// Limits of a dynamic call's texts.
inline constexpr int32_t DYN_FILE_MAX = 128;
inline constexpr int32_t DYN_PATH_MAX = 261;
inline constexpr int32_t DYN_PUBLIC_MAX = 30;

// 1, or 0 when the operation stops the handler.
int32_t op_message(RT& rt, int32_t detail, int32_t index);
// The call operation: the task call's result, or 0.
int32_t op_call(RT& rt, int32_t detail);
// A program (program_flag 1) or subtask call through the task call.
int32_t program_call(RT& rt, COMP_REF target, int32_t program_flag, CALL_ARGS* args, int32_t detail, int32_t mode);
// The records of the tasks of the tree into whose fields a called task
// wrote parameters back marked changed (the write-back's words cleared).
void params_written_mark(TASK_TREE& tree);
// The target of a kind-'B' call entry: 0 resolved into out; -1 failed (the
// message shown when message is set).
int32_t dyn_component_resolve(RT& rt, int32_t detail, COMP_REF* out, int32_t message);
// Forgets every dynamically loaded component (tests; the end of the process).
void dyn_components_clear();
// Unloads every dynamically loaded component: its application's tasks
// closed and the application closed unless another open keeps it; every
// application's list of dynamic components emptied and their entries of
// the global component table freed.
void dyn_comps_unload_all(GCTX& ctx);
