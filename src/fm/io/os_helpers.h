// Probes of the operating system, the user name, the user-interface
// language, the process's committed memory, and the launch of a document
// or command with its command-line splitter.
#pragma once

#include <cstdint>
#include <string>

class DSP;
class GCTX;
class PROP_LIST;

// Start-up and clean-up: records the probes that do not change while the
// engine runs.
void os_helpers_init();
void os_helpers_term();
// The system is a server edition (the distribution names a server variant).
bool os_is_server();
// The account the engine runs as, in a per-thread text of at most 257
// characters; empty on failure.
const char* os_user_name();
// The system version: major in the low byte, minor in the high byte.
uint16_t os_version_word();
bool os_version_at_least(int major, int minor);
bool os_is_xp_or_later();  // 5.1
bool os_is_me_or_later();  // 4.90
// Seven flags: NT family, 9x family, then versions 4.0, 4.90, 5.0, 5.1
// and 6.0 or later.
void os_probe(int32_t flags[7]);
// The user interface speaks Hebrew (language 1037).
bool os_hebrew_ui();
// Bytes of committed private memory of the process.
int64_t os_committed_private();

// Results of shell_launch.
inline constexpr int32_t SHELL_NO_MEMORY = -9999993;
inline constexpr int32_t SHELL_NOT_FOUND = -9999992;
inline constexpr int32_t SHELL_FAILED = -9999991;

// What the splitter makes of a command.
struct SHELL_COMMAND {
  std::string program;     // the program or document
  std::string parameters;  // the text after it
  bool interpreter = false;  // program is the command interpreter
  bool interpreter_run = false;  // with the rest as its command ("DOS ...")
};
// Leading blanks skipped; empty or "DOS" gives the interpreter alone, "DOS "
// and a rest gives the interpreter running the rest; otherwise the quoted
// first word (or the first word up to a blank) and the text after it.
// The interpreter is the environment's command processor with its logical
// names expanded ("/bin/sh" when none is set).
SHELL_COMMAND shell_split(const char* command);
// Runs a program with its parameters, or hands a document to the desktop;
// show mode 1 hidden, 2 normal, 3 maximised, 4 minimised (the desktop
// decides). 0 and *handle 1 when launched; SHELL_NO_MEMORY,
// SHELL_NOT_FOUND (program, document or folder missing) or SHELL_FAILED
// (anything else, and no desktop for a document).
int32_t shell_launch(GCTX* ctx, const char* command, int32_t show, int32_t* handle);
// Lets the context's events run for that many milliseconds.
void gui_wait(GCTX* ctx, int32_t ms);

// The length of the form's name when the form's type carries a name
// (property 46), else 0.
int32_t form_name_length(const DSP* form);
// The database name (property 178) of a field's property list into out
// (room bytes, cut and NUL-terminated): its length, 0 when the list has
// none.
int32_t prop_db_name_text(PROP_LIST* list, char* out, int32_t room);
