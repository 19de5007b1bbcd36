// Code pages and conversions between them (iconv).
//
// The ANSI code page is the setting "AnsiCodePage" of the calling context
// (default CP1252; CP1255 in the 'H' edition, CP932 in the 'J' edition), the
// OEM code page the setting "OemCodePage" (default CP850). A setting holds a
// code page number ("1252", "65001") or a converter name ("CP1252"); one the
// converter does not know gives the default and a trace line.
//
// Conversions never write past the room they are given and stop at a
// character boundary. A byte sequence that does not decode gives U+FFFD; a
// character that the target code page lacks gives '?'.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* ANSI_CODE_PAGE_KEY = "AnsiCodePage";
inline constexpr const char* OEM_CODE_PAGE_KEY = "OemCodePage";
inline constexpr char16_t CODE_PAGE_BAD_INPUT = 0xFFFD;
inline constexpr char CODE_PAGE_MISSING_CHAR = '?';

// Converter names of the code pages in effect for the calling context.
std::string code_page_ansi();
std::string code_page_oem();
// The converter name of a code page number: 0 the ANSI code page, 65001
// UTF-8, any other n "CP<n>".
std::string code_page_name(int32_t code_page);

// Converts in_length bytes between two code pages into at most room bytes;
// returns the bytes written.
int32_t code_page_convert(const std::string& from, const std::string& to, const char* in, int32_t in_length,
                          char* out, int32_t room);
// Multibyte text in a code page to 16-bit values and back; results count
// values or bytes written.
int32_t code_page_to_utf16(const std::string& code_page, const char* bytes, int32_t count, char16_t* out,
                           int32_t room);
int32_t code_page_from_utf16(const std::string& code_page, const char16_t* values, int32_t count, char* out,
                             int32_t room);
