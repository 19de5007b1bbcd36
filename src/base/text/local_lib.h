// The local-language library: an optional shared module of the double-byte
// and other local editions that may take over a fixed set of operations.
//
// Start-up binds it once (local_dll_load); every wrapper of the engine asks
// local_entry() for its cell and falls back to its own behaviour when the
// cell is null. The cells are written only by load and unload, both on the
// main thread while no other thread runs.
#pragma once

#include <cstdint>

// The entries the engine looks up by name, in table order.
enum LOCAL_ENTRY : int {
  LOCAL_INIT,
  LOCAL_TRM,
  LOCAL_SET_CALLBACK,
  LOCAL_STR_CHR_1_BYT,
  LOCAL_STR_CHR_1ST_BYT,
  LOCAL_STR_CHR_2ND_BYT,
  LOCAL_STR_CHR_LOCAL_1_BYT,
  LOCAL_STR_INI,
  LOCAL_STR_TRM,
  LOCAL_STR_QN_2_NATIVE,
  LOCAL_STR_QN_4_NATIVE,
  LOCAL_STR_SET_CST_INI,
  LOCAL_STR_UPPER,
  LOCAL_STR_LOWER,
  LOCAL_STR_CONV_EDIT_CODE,
  LOCAL_STR_SPECIFIC_2BYTE,
  LOCAL_MEMCMP,
  LOCAL_MEMCMP_AS400,
  LOCAL_IME_INIT,
  LOCAL_IME_GET_RESULT_STR,
  LOCAL_NEED_SIMULATION,
  LOCAL_KBD_TRANS,
  LOCAL_SET_READONLY_EDIT,
  LOCAL_DATE_2_A_PIC,
  LOCAL_DATE_A_2_I,
  LOCAL_PIC_DATE_PRS,
  LOCAL_PIC_DATE_PRS2,
  LOCAL_PIC_ALPH_PRS,
  LOCAL_PIC_TRANS_4_PIC,
  LOCAL_PIC_DRAW,
  LOCAL_CHK_PIC_AS400,
  LOCAL_IS_CHAR_VALID,
  LOCAL_IS_CHAR_VALID_AS400,
  LOCAL_FUNCTIONS,
  LOCAL_EXP_EXECUTE,
  LOCAL_PRINT_INI,
  LOCAL_PRINT_TRM,
  LOCAL_PRINT_OPEN,
  LOCAL_PRINT_CLOSE,
  LOCAL_PRINT_CHR,
  LOCAL_PRINT_EOL,
  LOCAL_PRINT_TOF,
  LOCAL_PRINT_PASS_THROUGH,
  LOCAL_SET_DEVMODE,
  LOCAL_START_PRINT_VIEW,
  LOCAL_END_PRINT_VIEW,
  LOCAL_SET_PRINTER_DC,
  LOCAL_TRIM_PRINT_QUEUE,
  LOCAL_PRINT_CANCEL,
  LOCAL_PRINT_LINE,
  LOCAL_DIT_PUT_IN_BUF,
  LOCAL_DRAW_TEXT,
  LOCAL_MACHINE_INI,
  LOCAL_MACHINE_TRM,
  LOCAL_GET_MACHINE_TYPE,
  LOCAL_GET_LANGUAGE,
  LOCAL_HELP_ABOUT,
  LOCAL_QUARN_FLAG,
  LOCAL_DEFAULT_FONT_FACE,
  LOCAL_CHECK_RESOURCE,
  LOCAL_STR_CNV_DBCS_CODE,
  LOCAL_MIME_GET_INFO,
  LOCAL_MIME_GET_REQUIRED_BUF_SIZE,
  LOCAL_MIME_ENCODE_STRING,
  LOCAL_ENTRY_COUNT
};
static_assert(LOCAL_ENTRY_COUNT == 64, "the entry table has 64 names");

// The exported name of an entry ("local_init", ...); null out of range.
const char* local_entry_name(int entry);

// The record of engine services handed to the library (C layout).
extern "C" {
struct LOCAL_SERVICES {
  int32_t count;  // 6
  void* (*alloc)(int32_t size);
  int32_t (*ini_read)(const char* section, const char* key, char* buffer, int32_t size);
  int32_t (*setting_query)(const char* text);
  void (*release)(void* block);
  void* (*array_append)(void** array, int32_t element_size, int32_t* count);
  void* (*array_splice)(void** array, int32_t element_size, int32_t* count, int32_t position,
                        int32_t removed, int32_t inserted);
};

// Signatures of the entries that this layer calls itself.
using local_init_fn = int32_t (*)(const LOCAL_SERVICES* services, int32_t reserved);
using local_set_callback_fn = void (*)(const LOCAL_SERVICES* services);
using local_byte_test_fn = int32_t (*)(const char* text, int32_t position);
using local_str_ini_fn = void (*)(const unsigned char* ansi_to_oem, const unsigned char* oem_to_ansi);
using local_void_fn = void (*)();
using local_pad_copy_fn = int32_t (*)(char* destination, int32_t destination_length,
                                      const char* source, int32_t source_length);
using local_set_cst_ini_fn = void (*)(const unsigned char* upper, const unsigned char* lower, int32_t on);
using local_case_fn = void (*)(char* text, int32_t length);
using local_get_language_fn = int32_t (*)();
using local_quarn_flag_fn = int32_t (*)(const char* key);
// The picture hooks that add mask letters: an alpha letter (its character
// and repeat count, -1 without digits: 0 not the library's, 255 consumed
// without positions, other a code for count positions); a date letter (its
// character and run length: a code, or 0; it may set the state word); the
// end of a date picture whose state word is set (the mask and its length);
// the template character of a code outside 1 to 20 (0 leaves it).
using local_pic_alph_prs_fn = int32_t (*)(int32_t ch, int32_t count);
using local_pic_date_prs_fn = int32_t (*)(int32_t ch, int32_t run, uint32_t* state);
using local_pic_date_prs2_fn = void (*)(uint8_t* mask, int32_t length, uint32_t state);
using local_pic_draw_fn = int32_t (*)(int32_t code);
// The date hooks of the mask codes the engine does not know. Writing: the
// unknown code at position pos of the mask (len positions) for the date
// year, month, day into dst; the positions filled (at least 1). Reading:
// the unknown code at pos of the text (len characters) into the reading
// state (year, month, day, year-given flag, year offset added at the end);
// -1 makes the date invalid, a positive count consumes that many positions,
// 0 moves one position on. The last argument is reserved (0).
using local_date_2_a_pic_fn = int32_t (*)(char* dst, int32_t len, int32_t pos, const unsigned char* mask,
                                          int32_t year, int32_t month, int32_t day);
using local_date_a_2_i_fn = int32_t (*)(const char* text, int32_t len, int32_t pos, const unsigned char* mask,
                                        int32_t* year, int32_t* month, int32_t* day, int32_t* year_given,
                                        int32_t* year_offset, int32_t reserved);
}

// The bound entry point, or null (no library, or the library lacks it).
void* local_entry(LOCAL_ENTRY entry);

template <typename FN>
inline FN local_entry_as(LOCAL_ENTRY entry) {
  return reinterpret_cast<FN>(local_entry(entry));
}

// Binds the library once; called by start-up before the INI file is read.
// Later calls change nothing.
void local_dll_load();
// Unloads a bound library at shutdown (its local_trm is not called) and
// clears every cell.
void local_dll_unload();
// 1 while a library is bound.
int local_dll_active();
// The library's yes/no answer for a switch of the local editions by name,
// or the default without a library or without that entry.
int local_flag_ask(const char* key, int default_value);

// The local-language letter of the edition ('J', 'H', ...): the library's
// when it gave one, else what start-up set from the constant file, else 0.
char local_language_letter();
// Start-up sets the constant file's language byte here; a letter given by
// the library is kept.
void local_language_letter_set(char letter);

// The setting query of the service record: "E" and a letter gives a setting
// of the calling thread's context, any other text 0.
int32_t local_setting_query(const char* text);

// What the library's bindings need of the task runtime, answered whole by
// its text_fill (rt/services_install.cpp) before start-up binds the
// library.
struct LOCAL_LIB_SERVICES {
  // The INI reader handed to the library: the value of the key into buffer
  // (at most size bytes, credentials masked); the characters copied.
  int32_t (*ini_read)(const char* section, const char* key, char* buffer, int32_t size) = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
LOCAL_LIB_SERVICES local_lib_services_set(const LOCAL_LIB_SERVICES& services);

// What the library's bindings need of the expression engine, answered whole
// by its expr_local_hook_install (expr/func_tab.h) before start-up binds the
// library.
struct LOCAL_LIB_EXPR_SERVICES {
  // The import of the library's functions into the function table, called
  // once when the bound library has local_functions.
  void (*functions_import)() = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
LOCAL_LIB_EXPR_SERVICES local_lib_expr_services_set(const LOCAL_LIB_EXPR_SERVICES& services);

// The two-letter locale codes that choose a library of their own ("TH",
// "JP", "KR", "CH"), from a POSIX locale name such as "ja_JP.UTF-8"; null
// for every other language.
const char* local_locale_code(const char* locale_name);
