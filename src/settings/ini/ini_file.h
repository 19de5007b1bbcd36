// The INI file layer: the engine's configuration file, read once into
// memory, read key by key or section by section, changed in memory and
// written back atomically; settings in the command-line form laid over it
// without ever reaching the disk.
//
// Lines: a physical line ends with CR LF, LF or CR; at most 1024 characters
// of it are read and its trailing blanks dropped; a line ending in "+"
// continues on the next one. Lines the engine writes are "key = value";
// logical lines longer than 75 characters are written as pieces ending in
// "+", cut after a blank among the last nine characters of a piece when
// there is one. A line that ends in "+" is written with a second "+" and an
// empty line after it, which reading joins back to it.
//
// All state is process-wide, but for the position of a section walk, which
// each thread has of its own. Every read, walk step, change, open and close
// takes the INI lock (a recursive lock, always before the use counter's);
// callers that read or change several keys as one step hold ini_lock()
// around ini_open() ... ini_close().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct INI_INDEX;

// A counted array of owned, NUL-terminated lines (memory blocks), with an
// index of its sections and keys that every change below keeps up to date.
struct INI_LINES {
  char** lines = nullptr;
  int32_t count = 0;
  char* text = nullptr;        // the lines read from a file, one block
  uint32_t generation = 0;     // counts the changes of the lines
  INI_INDEX* index = nullptr;  // built on the first lookup
};

void ini_lines_free(INI_LINES* lines);
// Replaces the lines by the logical lines of a file's bytes.
void ini_lines_parse(INI_LINES* lines, const char* data, int64_t length);
// Inserts a copy of n bytes of text as line `position` (0..count).
void ini_lines_insert(INI_LINES* lines, int32_t position, const char* text, int32_t n);
void ini_lines_remove(INI_LINES* lines, int32_t position);

// The file lines and the override lines (for inspection by tests and by the
// crash report; change them only through the operations of this layer).
const INI_LINES* ini_file_lines();
const INI_LINES* ini_override_lines();

class NUM_CTX;

// What the layer asks of the runtime above it: the calling context's message
// sink and numeric context. Installed at start-up by the runtime
// (engine_services_install), before any thread starts (the table is
// copied); ini_services_set returns the previous table.
struct INI_SERVICES {
  // Shows a numbered system message with a text argument on the calling
  // context's message sink; a thread without a context writes it as a line
  // of the trace log. The runtime answers it (ini_fill).
  void (*message)(int number, const char* text) = nullptr;
  // The calling context's numeric context, through which the typed readers
  // read numbers (the runtime's ini_fill); a thread without a context (null
  // answer) reads through one numeric context of its own.
  NUM_CTX* (*num_ctx)() = nullptr;
};
INI_SERVICES ini_services_set(const INI_SERVICES& services);
INI_SERVICES ini_services();

// The layer's own injection points, for tests: the wait between attempts
// to open the file (plat::sleep_ms) and the write of a write-back's work
// file (plat::file_write). A null member keeps the platform's call.
struct INI_TEST_POINTS {
  void (*delay)(int32_t ms) = nullptr;
  int64_t (*write)(int fd, const void* data, int64_t n) = nullptr;
};
INI_TEST_POINTS ini_test_points_set(const INI_TEST_POINTS& points);
// Writes a work file's bytes (the configuration texts' writer uses it too);
// the bytes written, -1 on failure.
int64_t ini_work_write(int fd, const void* data, int64_t n);

// ---- The file's name -------------------------------------------------------

inline constexpr const char* INI_DEFAULT_NAME = "QUARN.INI";
inline constexpr const char* INI_ENV_VARIABLE = "QNENV";
inline constexpr int32_t INI_NAME_MAX = 260;

// The name, chosen on the first call: from "/INI=", else QNENV, else
// "QUARN.INI".
const char* ini_file_name();
// The name chosen so far, or null.
const char* ini_file_name_get();
// Frees a name taken from "/INI=" and forgets the choice (clean-up).
void ini_file_name_free();
// Takes "/INI=name" (or "/INI=\"name\"") out of a command-line text: the
// name becomes the file's name and the option is blanked in the text.
void ini_take_file_option(char* command_line);
// The file's path as opening resolves it (lognames_file_path): logical
// names substituted by the main context's translator, and the engine's
// folder when no file exists under the name but one exists there (out
// holds INI_NAME_MAX + 1 bytes).
void ini_resolved_path(char* out);

// Once per process: the arguments joined (each followed by a blank, at
// most 1023 characters) and applied as command-line settings.
void ini_cmdline_settings(int argc, const char* const* argv);
// Forgets that the command line was applied (tests and clean-up).
void ini_cmdline_reset();

// ---- Open, close, write back -------------------------------------------------

inline constexpr int INI_OPEN_ATTEMPTS = 4;
// The largest INI file that is read (32 MiB): a bigger one does not open.
inline constexpr int64_t INI_FILE_MAX = int64_t{32} << 20;
inline constexpr int32_t INI_OPEN_RETRY_MS = 1000;
inline constexpr int INI_MSG_WRITE_FAILED = 71;
inline constexpr int INI_MSG_NO_COMMA = 1593;
inline constexpr const char* INI_OPEN_FAILED_TEXT = "Can not open QUARN.INI";

// Makes the file lines available; the first user reads the file. With log
// set the milestone is written. A file that cannot be read ends the engine
// after four attempts one second apart (at once when it is larger than
// INI_FILE_MAX); where the fatal exit returns (a server session) the caller
// goes on with no lines, counted as no user.
void ini_open(int log);
// Reads a whole file of at most limit bytes into a new memory block of
// *length + 1 bytes (a NUL after the bytes; the caller releases it): ok,
// failed (cannot be opened or read) or too_big (nothing kept).
enum class INI_READ { ok, failed, too_big };
INI_READ ini_read_whole(const char* path, int64_t limit, char** block, int64_t* length);
// The same into a string.
INI_READ ini_read_whole(const char* path, int64_t limit, std::string* data);
// Writes back a pending change, then counts one user down; the last one
// lets the file lines go, unless the write-back failed: then they stay,
// with their change, for the next open and the next attempt. The lines let
// go are kept for reads: until an open reads the file again, ini_read and
// the section walk find them, so a key reads as the process last read (or
// wrote) it on any thread, whether anyone holds the file open or not, and
// whether the file is still there or not.
void ini_close();
// Writes the file lines back through a work file in the file's folder,
// synced and renamed over it: 0, or the error code (the old file stays and
// the write stays pending). Lines that were never read from the file are
// not written (FILE_ERR_OPEN, message 71).
int ini_flush();
int ini_flush_pending();

void ini_lock();
void ini_unlock();

// ---- Reading -------------------------------------------------------------------

// Blank-fills the buffer, copies the key's value (override lines first, no
// NUL, cut to length): the characters copied, 0 when missing or empty. The
// file lines are the loaded ones, else those the last close kept.
int32_t ini_read(const char* section, const char* key, char* buffer, int32_t length);
// Enumerate a section: override entries first, then the file's entries
// whose key the overrides do not hold; comments, lines without "=" or
// beginning with it and lines with nothing after it are skipped. Each call
// blank-fills value over length bytes and copies the value (cut, no NUL),
// copies the key (trailing blanks removed, NUL-terminated, cut to
// key_room - 1 bytes) and returns the value length; 0 at the end.
// Each thread walks with a position of its own, and each call takes the INI
// lock; lines that other threads add or remove meanwhile do not make a walk
// skip or repeat the lines it has not changed.
int32_t ini_section_first(const char* section, char* key, int32_t key_room, char* value, int32_t length);
int32_t ini_section_next(const char* section, char* key, int32_t key_room, char* value, int32_t length);

// ---- Secrets -------------------------------------------------------------------

// Which part of a section's entry holds a credential: -1 none, 0 the whole
// value, n the n-th comma-separated field (from 1). Covers the QUARN_ENV
// passwords ("Password", "SSLClientCertificatePassword"), the LDAP bind
// password logical name ("LDAP_PASS"), and the password fields of the
// databases (8), servers (4) and services (4) sections.
int ini_secret_field(const char* section, const char* key);
// Masks the credential in a value of `length` characters (not necessarily
// NUL-terminated) in place: the whole value or the field becomes empty.
// Returns the new length.
int32_t ini_secret_mask(const char* section, const char* key, char* value, int32_t length);
// ini_read with the credential masked (the road by which values leave for
// an application).
int32_t ini_read_masked(const char* section, const char* key, char* buffer, int32_t length);

// ---- Changing ----------------------------------------------------------------

// Changes the in-memory lines (file lines, or the override lines with the
// command-line switch); length 0 deletes the key. A section, key or value
// that holds CR or LF is refused (nothing changes, a trace line says so).
void ini_write(const char* section, const char* key, const char* value, int32_t length, int command_line);
// 1, with the trace line, when the write of this section, key and value
// would be refused for a line break; 0 otherwise.
int ini_write_refused(const char* section, const char* key, const char* value, int32_t length);

// Settings change mask bits of ini_parse_settings.
enum INI_CHANGE : int32_t {
  INI_CHG_ENV = 0x1,
  INI_CHG_COLORS = 0x2,
  INI_CHG_LOGNAMES = 0x4,
  INI_CHG_PRINTERS = 0x8,
  INI_CHG_KBDMAP = 0x10,
  INI_CHG_COLLATE = 0x20,
  INI_CHG_DEFAULT_DB = 0x40,
  INI_CHG_TEMP_DB = 0x80,
  INI_CHG_LANGUAGE = 0x100,
  INI_CHG_SERVICES = 0x400,
  INI_CHG_SYSTEMS = 0x800,
};
inline constexpr int32_t INI_SETTINGS_MAX = 1023;
inline constexpr int32_t INI_AT_NAME_MAX = 263;
inline constexpr int INI_AT_DEPTH_MAX = 16;
// "@" files: the largest one read (1 MiB), and the most includes one
// settings text may make, nested ones counted.
inline constexpr int64_t INI_AT_FILE_MAX = int64_t{1} << 20;
inline constexpr int INI_AT_INCLUDES_MAX = 64;

// The "@" files one settings text reads: the files being read (innermost
// last) and the number of includes made. Every reader of settings texts
// (the INI layer's and the environment record's run-time settings) keeps
// one per text.
struct INI_INCLUDES {
  std::vector<std::string> chain;
  int includes = 0;
  bool capped = false;
  // Puts the file on the chain and, with data, reads it whole into it:
  // false (logged) for a file already on the chain, one nested deeper than
  // INI_AT_DEPTH_MAX, one past INI_AT_INCLUDES_MAX includes and, with data,
  // one larger than INI_AT_FILE_MAX or one that cannot be read.
  bool enter(const std::string& name, std::string* data);
  // Takes the file entered last off the chain.
  void leave() { chain.pop_back(); }
};

// Applies a settings text option by option ("@file" includes further
// texts; a file already being read, one beyond INI_AT_FILE_MAX and the
// includes beyond INI_AT_INCLUDES_MAX are skipped); returns the change mask.
int32_t ini_parse_settings(const char* text, int command_line, int environment);
// Splits one option in place at *cursor: 1 when more text follows (cursor on
// it), 0 at the end. Section, key and value point into the text.
int ini_parse_option(char** cursor, char** section, char** key, char** value);
// Commas that a section's entries may hold in a settings text.
int ini_section_commas(const char* section);

void ini_override_free();

// The key of a numbered entry: prefix and index + 1.
void ini_numbered_key(char* out, const char* prefix, int index);
// Message 71 with the file name.
void ini_write_failed(const char* name);

// Clean-up and tests: frees the lines, forgets the name, the pending flag and
// the use count.
void ini_reset();

// ---- A private file of lines -------------------------------------------------

// The INI layer's reads, writes and atomic write-back over lines of a file
// of their own (a component's private settings file), outside the INI lock
// and the process-wide file: the caller keeps the lines to itself.
// ini_lines_read is ini_read over the lines (no override lines).
int32_t ini_lines_read(INI_LINES* lines, const char* section, const char* key, char* buffer, int32_t length);
// Sets or (length 0) deletes a key; a section, key or value that would not
// read back (a line break, a key beginning with "[", ";" or a blank, or
// holding "=", a section holding "]") is refused: 0, else 1.
int ini_lines_write(INI_LINES* lines, const char* section, const char* key, const char* value, int32_t length);
// Writes the lines as the INI file is written, through a work file renamed
// over path (a new file is 0600, a replaced one keeps its owner and mode):
// 0, or the error code (the old file stays).
int ini_lines_save(const INI_LINES* lines, const char* path);
