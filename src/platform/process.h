// Starting other programs: an argument vector split by us and handed to
// posix_spawn, never to a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Splits a command line the way programs of the stored command lines expect:
// blanks and tabs separate arguments; double quotes group blanks into one
// argument and are removed; inside quotes "" gives one quote; 2n backslashes
// before a quote give n backslashes and the quote keeps its meaning, 2n+1
// give n backslashes and a literal quote; other backslashes stay as they are.
std::vector<std::string> split_command_line(std::string_view line);

// Failures that have no errno of their own.
inline constexpr int SPAWN_LOGON_FAILURE = 0x10001;  // unknown user or wrong password

// Starts argv[0] (a name without a slash is searched in the caller's PATH,
// one with a slash or backslash goes through the path adapter) with the
// given environment ("NAME=value" texts, nothing else), in the working
// directory (empty: the caller's), with only the standard streams
// inherited. With wait, waits for the end and stores the exit code (128 +
// signal for a program ended by a signal); otherwise the program is reaped
// in the background. Returns 0 or an errno value (ENOENT missing program,
// ENOTDIR working directory not found, ENOEXEC not a program image, EACCES,
// ENOMEM/EAGAIN, ...).
int spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& environment,
          bool wait, int* exit_code);

// True when the process may start programs as other users (it runs as root).
bool can_switch_users();

// Starts the program as another user: refused with EPERM without the
// privilege; the user is checked with the password through the domain
// logon's PAM service (domain_auth.h; SPAWN_LOGON_FAILURE when unknown or
// refused); the child takes the user's groups, group and user id before it
// runs the program. Nothing of the caller's environment goes with it: the
// child gets HOME, SHELL, USER and LOGNAME of the user and a standard PATH,
// and only the standard streams. Wait and exit code as for spawn.
int spawn_as_user(const std::string& user, const std::string& password, const std::vector<std::string>& argv,
                  const std::string& cwd, bool wait, int* exit_code);

// The PATH of a program started as another user.
inline constexpr const char* SPAWN_USER_PATH = "/usr/local/bin:/usr/bin:/bin";

// Ends a process at once. False for an id that names no single process.
bool terminate(long pid);

}  // namespace plat
