// The constant file: the system's numbered texts (messages, labels, choice
// lists), the names of the internal actions and of the keyboard-map states,
// the upper- and lower-case tables of its language, the built-in menus and
// the built-in dialogs (forms).
//
// Layout (numbers 32-bit little-endian): a 580-byte header (version 9400,
// text count T, text pool size, menu count M, menu pool size, dialog block
// size, dialog count D, the language number at 60, the case tables at 64 and
// 320), the 594-byte state names (33 slots of 18), the 10224-byte action
// table (426 entries of 24), the text index (T x 8: 1-based pool offset, a
// length byte, 3 bytes), the run-length packed text pool, the menu index
// (M x 12: two words, the 0-based offset of the menu's image), the menu pool
// and the dialog block (D form images one after the other).
//
// The file is read whole once at start-up (every count, size and offset is
// checked against the bytes read; a damaged file is refused) and then shared
// read-only by all threads; unpacking goes through one scratch area under the
// text-table lock. The dialogs are decoded when first used, under their own
// lock: the block holds no image offsets, so an image's end is found only by
// decoding it and those before it, and a damaged image is refused when
// reached (the read error of a damaged file).
#pragma once

#include <cstddef>
#include <cstdint>

class DSP;
class DIT;
class Mstring;

inline constexpr uint32_t CONST_FILE_VERSION = 9400;
inline constexpr std::size_t CONST_HEADER_SIZE = 580;
inline constexpr int32_t CONST_STATE_SLOTS = 33;
inline constexpr int32_t CONST_NAME_WIDTH = 18;
inline constexpr std::size_t CONST_STATE_TABLE_SIZE = 594;
inline constexpr int32_t CONST_ACTION_COUNT = 426;
inline constexpr int32_t CONST_ACTION_ENTRY = 24;
inline constexpr std::size_t CONST_ACTION_TABLE_SIZE = 10224;
inline constexpr std::size_t CONST_INDEX_ENTRY = 8;
inline constexpr std::size_t CONST_MENU_ENTRY = 12;
inline constexpr uint32_t CONST_READ_CHUNK = 32767;
// Header offsets.
inline constexpr std::size_t CONST_OFF_LANGUAGE = 60;
inline constexpr std::size_t CONST_OFF_UPPER = 64;
inline constexpr std::size_t CONST_OFF_LOWER = 320;
inline constexpr std::size_t CONST_OFF_LANGUAGE_LETTER = 576;
inline constexpr std::size_t CONST_OFF_STATES = 580;
inline constexpr std::size_t CONST_OFF_ACTIONS = 1174;
inline constexpr std::size_t CONST_OFF_INDEX = 11398;
// Room of const_msg_str's result and of a text buffer object.
inline constexpr int32_t CONST_STR_ROOM = 500;

// The system's own texts of the loader.
inline constexpr const char* CONST_MSG_SERVER_COMM = " - Default Server's communication not loaded.";
inline constexpr const char* CONST_MSG_CANNOT_OPEN = " - Constant file cannot be opened.";
inline constexpr const char* CONST_MSG_VERSION = "Constant file version mismatch.";
inline constexpr const char* CONST_MSG_VERSION_SUPPORTED = "Constant file version supported is ";
inline constexpr const char* CONST_MSG_READ_ERROR = "Error while reading the constant file";

// Help references.
inline constexpr int32_t help_id_finder = 41;
inline constexpr int32_t help_id_contents = 1021;
inline constexpr int32_t help_id_none = 0;

// One entry of the text index.
struct CONST_TEXT_ENTRY {
  uint32_t offset;  // 1-based offset in the text pool
  uint8_t length;   // length of the unpacked text
};

// A 500-byte text buffer.
struct CONST_TEXT_BUF {
  char text[CONST_STR_ROOM];
};

// Reads the file named by the context's constant-file setting (numbered
// setting 86): 1 loaded (or already loaded), 0 on a version mismatch (after
// an error box). An open failure, a read failure or a damaged file ends the
// process through the fatal exit.
int const_file_load();
// Frees everything when the file was loaded.
void const_file_unload();
int const_file_loaded();
// The command-line switch "/qnconst": in background mode the dialogs are
// then not read (they stay empty forms). Set before const_file_load.
void const_file_qnconst_set(bool on);
// Lays out right to left every built-in dialog whose PROP_TYPE_MIRROR_MODE
// is set, or all of them in the Hebrew language mode (decoding them all).
void const_dialogs_mirror();

// The language number of the file (its low byte is the language letter).
int32_t const_file_language();
// Counts of the loaded file.
int32_t const_text_count();
int32_t const_menu_count();
int32_t const_dialog_count();

// ---- texts (numbers 1-based; 0 and numbers outside the index are empty) ----
CONST_TEXT_ENTRY const_text_entry(int32_t n);
const uint8_t* const_text_ptr(uint32_t offset);
int32_t const_msg_len(int32_t n);
const uint8_t* const_msg_packed(int32_t n);
// Unpacks text n into dest (blank-filled to its length); its length. 0 for
// n = 0 (dest untouched). dest has room for 255 bytes.
int32_t const_msg_get(char* dest, int32_t n);
int32_t const_msg_to_mstring(Mstring& out, int32_t n);
// Text n, NUL-terminated, in the calling thread's scratch string (cut at
// 499); valid until the thread's next call.
const char* const_msg_str(int32_t n);
CONST_TEXT_BUF& const_msg_cstr(CONST_TEXT_BUF& buf, int32_t n);
// The copy of packed text 93 kept at load (for the task set-up) and its
// length; null and 0 when the file has none.
const uint8_t* const_text93(int32_t* length);

// ---- choice lists ----
// Mode 'I' or 'P': the code of the item whose hot key (upper-cased) equals
// the upper-cased value. Other modes: the hot key of the item whose code
// equals the value; '&', 'E', 'N', 'X' and 'Y' also copy the item's text into
// out (blank-filled to out_len; '&' keeps every character, the others drop a
// single '&' and turn "&&" into '&'). 0 when nothing matches.
char choice_list_map(char mode, const char* codes, char value, const char* list, char* out, int32_t out_len);
char const_msg_choice(char mode, const char* codes, char value, int32_t n, char* out, int32_t out_len);

// ---- names ----
// The name of action 1..425 or of keyboard state 1..32 into out (width
// bytes, blank-filled); its length without trailing blanks. 0 when unnamed.
int32_t const_action_name(int32_t action, char* out, int32_t width);
int32_t const_state_name(int32_t state, char* out, int32_t width);
// The kind flag of an action (0, 1 or 2).
int32_t const_action_kind(int32_t action);

// ---- menus and dialogs ----
// The image of menu n (1-based) in the menu pool and the bytes from there to
// the pool's end; null outside the index.
const uint8_t* const_menu_image(int32_t n, std::size_t* available = nullptr);
// Dialog n (1-based), decoded with those before it on first use; throws
// VEC_TMPL<DSP>::ILLEGAL_BOUNDERY outside. A damaged image ends the process
// with the read error.
DSP* dsp_get(int32_t n);
int32_t dsp_set_cur(int32_t n);
int32_t dsp_cur_number();
DSP* dsp_cur();
DIT* dsp_cur_item(int32_t item);
// Fills a help chain: the item's help reference (a positive one as -(base +
// h), a negative one as base + h; without an item a negative base itself),
// the current window's reference negated, then -41. Returns its length.
int32_t dsp_help_chain(int32_t* out, int32_t item, int32_t base, int32_t window_help);

// The NULL display text of the built-in default field definition of an
// attribute letter (the field type model of the letter; the plain field
// default for a letter outside the table). Borrowed from the default store.
const char* attr_default_null_display(char attribute);

// The chunks in which a pool of size bytes is read: reader(ctx, dest, n)
// is called for each 32767-byte chunk and the remainder; false when a read
// fails.
bool const_read_chunked(bool (*reader)(void* ctx, uint8_t* dest, uint32_t n), void* ctx, uint8_t* dest,
                        uint32_t size);

// Installs the reader as the foundation's text provider and as the keyboard
// map's source of action and state names.
void const_services_install();
