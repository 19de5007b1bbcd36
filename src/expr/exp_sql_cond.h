// SQL condition tokens and range text. A task that reads an SQL database can
// carry a free SQL condition in which task variables stand as host
// variables (":A", ":BC"); the task keeps it as a token stream so that the
// variables stay bound to their fields:
//
//   text            3, length (16 bits, high byte first), the characters
//   value variable  1, flags (bit 0: written with a leading '@'), level (16), index (16)
//   column variable 2, index (16): a field of the task's own main source or a 'J'/'O' link
//
// The range text shows a task's whole current range: its field ranges, its
// SQL condition and its range expression.
#pragma once

#include <cstdint>
#include <string>

class EXP_CTX;

inline constexpr int32_t SQL_COND_MAX = 4000;  // bytes of a token stream; of a display text

enum : int {
  EXP_ERR_HOST_VAR = 3063,   // a colon not followed by 1 to 3 letters that name a variable
  EXP_ERR_COND_LONG = 669,   // the token stream would pass 4000 bytes
};

enum : uint8_t { SQL_TOK_VALUE = 1, SQL_TOK_COLUMN = 2, SQL_TOK_TEXT = 3 };

// Splits condition text into tokens (room for SQL_COND_MAX bytes). 0, or an
// error code, which is also shown.
int sql_cond_tokenize(EXP_CTX& ctx, const char* text, int32_t length, uint8_t* tokens, int32_t* out_length);
// Tokenises text and stores it as the current task's condition; 0 or the
// error of the tokenizer (nothing stored then).
int sql_cond_store_text(EXP_CTX& ctx, const char* text, int32_t length);
// The text of a token stream: editable (variables as ":" and their letters,
// "@" kept) or, with display, every variable by its field or column name.
// False when a display text would pass SQL_COND_MAX (nothing written then).
bool sql_tokens_to_text(EXP_CTX& ctx, const uint8_t* tokens, int32_t length, bool display, std::string& out);
// The current task's stored condition as text into buffer (room bytes,
// NUL-terminated, cut to the room): 1, or 0 when the task has none.
int sql_cond_to_text(EXP_CTX& ctx, char* buffer, int32_t room, int display);
// Types a host variable into the edited field: ':' and the name posted to
// the front of the event queue as typed characters.
void sql_cond_type_var(EXP_CTX& ctx, const char* name, int32_t length);

// The range text of the current task in a NUL-terminated memory block the
// caller releases (*text); its length.
int32_t range_text(EXP_CTX& ctx, char** text);
