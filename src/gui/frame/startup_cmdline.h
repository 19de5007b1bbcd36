// What the start-up reads from the command line: the version run, the
// constant-maintenance switch, the choice of the application's control
// file ("/KTF=" and "/KVF=" against the applications list), and the crash
// report's settings file with the "@" files of the command line.
#pragma once

#include <cstdint>
#include <string>

// Moves the text left over its leading blanks, in place, blank-filling the
// freed tail; its length without trailing blanks.
int32_t cmdline_trimmed_len(char* text);
// The first n characters (n > 0) are a prefix of "VERSION" or "version".
bool cmdline_is_version(const char* text, int32_t n);
// The text (length > 0) begins with "/QNCONST" or "/qnconst".
bool cmdline_is_qnconst(const char* text, int32_t length);

// 1-based number of the applications-list entry that a name names, or -1.
// A two-character name (two_char set on return) is compared with the
// entries' prefixes (the last component of their directory), a longer one
// with their control-file paths, without regard to case; a normal file
// (non_flat) matches only entries of the normal kind, a flat one only flat
// entries.
int32_t system_find(const char* name, int* two_char, int non_flat);
// Appends an entry for a name from the command line: its number.
int32_t system_add(const char* name, int two_char, int non_flat);

// The result of the control-file choice.
struct CTL_CHOICE {
  int decided = 0;           // a "/KTF" or "/KVF" word was found
  int flat = 0;              // it was "/KVF"
  int32_t application = 0;   // the chosen entry, 0 for none
  std::string refused;       // the text of the warning shown, when refused
};
// Cuts the command line into words at "/" and lets the first word longer
// than three characters that begins with "KTF" or "KVF" choose the start-up
// application: found by system_find (a two-character prefix tried when the
// name is that prefix followed by "CTL.KTF" or "CTL.KVF"), else appended.
// The number becomes the environment's "StartApplication" (0 above the
// list's size). A "/KTF=" name holding ".KVF" is refused with a warning.
CTL_CHOICE ctl_file_from_cmdline(const char* cmdline);

// The crash directory: "TempPath" (long form), else the current folder;
// always ending in a separator.
std::string crash_report_dir();
// Writes "XCrashReport.ini" into the crash directory: 0, 4 when the file
// cannot be made, else the file layer's error. The directory is returned.
int crash_report_ini_write(const char* cmdline, std::string* dir_out);
// The unhandled-error filter: 0 (go on searching) unless the crash-report
// setting is on, the crash-report module loads, its entry exists and the
// settings file was written; then the entry's own answer.
int crash_report_record(void* info, const char* tag);
