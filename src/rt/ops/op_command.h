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

// Text-edit entry (the second 12-byte table): file-name expression, form
// number (0: form 1 at depth 2 or less, else none), option letter 'H', mode
// letter 'E' editable.
inline constexpr int32_t TED_EXPR_AT = 0;
inline constexpr int32_t TED_FORM_AT = 4;
inline constexpr int32_t TED_OPTION_AT = 8;
inline constexpr int32_t TED_MODE_AT = 9;

// Runs the command of entry detail; with a result field stores its exit
// code (with wait 'Y'; 0 without waiting; -1 when it could not start or
// was refused) as an integer number. In server mode it runs only when
// the environment value "AllowServerCommands" is Y.
void op_command(RT& rt, int32_t detail);
// The command line as it is logged: values of words naming secrets
// ("password=...", "--token x") replaced by "***".
std::string command_line_masked(const std::string& line);
void op_text_edit(RT& rt, int32_t detail);
