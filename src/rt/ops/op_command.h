// The command and text-edit operations.
#pragma once

#include <cstdint>
#include <string>

class RT;

// Command entry (the 28-byte table): command expression (0: the stored
// text), show mode, stored text length and 1-based position in the task's
// text area, result level and field (0: not stored), wait letter 'Y'.
inline constexpr int32_t CMD_EXPR_AT = 0;
inline constexpr int32_t CMD_SHOW_AT = 4;
inline constexpr int32_t CMD_LEN_AT = 8;
inline constexpr int32_t CMD_POS_AT = 12;
inline constexpr int32_t CMD_LEVEL_AT = 16;
inline constexpr int32_t CMD_FIELD_AT = 20;
inline constexpr int32_t CMD_WAIT_AT = 24;
inline constexpr std::size_t CMD_TEXT_MAX = 2048;
// The messages of a command that could not start (with the command text):
// no memory, not found (or not a program), failed; and the data layer's
// result that passes through as the command's result, unshown.
inline constexpr int32_t CMD_MSG_NOT_FOUND = 259;
inline constexpr int32_t CMD_MSG_NO_MEMORY = 260;
inline constexpr int32_t CMD_MSG_FAILED = 261;
inline constexpr int32_t CMD_RESULT_PASSED = 63;
// The engine state reported while a waited command runs (modal).
inline constexpr int32_t CMD_MODAL_STATE = 6;

// Text-edit entry (the second 12-byte table): file-name expression, form
// number (0: form 1 at depth 2 or less, else none), option letter 'H', mode
// letter 'E' editable.
inline constexpr int32_t TED_EXPR_AT = 0;
inline constexpr int32_t TED_FORM_AT = 4;
inline constexpr int32_t TED_OPTION_AT = 8;
inline constexpr int32_t TED_MODE_AT = 9;

// Runs the command of entry detail through the data layer's command run
// (fm_os_command), reporting engine state 6 while a waited one runs
// outside background mode; with a result field stores its result (the exit
// code with wait 'Y'; 0 without waiting; 63 when the data layer answers
// so; -1 when it could not start, shown as a message, or was refused) as
// an integer number. In server mode it runs only when the environment value
// "AllowServerCommands" is Y.
void op_command(RT& rt, int32_t detail);
// The command line as it is logged: values of words naming secrets
// ("password=...", "--token x") replaced by "***".
std::string command_line_masked(const std::string& line);
void op_text_edit(RT& rt, int32_t detail);
