// Starting other programs, also as another user, and the desktop tiling
// pseudo-command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Results of process_start.
inline constexpr int32_t PROCESS_OK = 0;
inline constexpr int32_t PROCESS_FILE_NOT_FOUND = -160;
inline constexpr int32_t PROCESS_PATH_NOT_FOUND = -161;
inline constexpr int32_t PROCESS_BAD_IMAGE = -162;
inline constexpr int32_t PROCESS_LOGON_FAILURE = -163;
inline constexpr int32_t PROCESS_PRIVILEGE_NOT_HELD = -164;
inline constexpr int32_t PROCESS_QUOTA = -167;
inline constexpr int32_t PROCESS_ACCESS_DENIED = -169;

// Services of the window layer, installed at start-up.
struct PROCESS_SERVICES {
  // Tiles the desktop's top-level windows; 0 or the platform's error.
  // None (waits for the window system): the tiling pseudo-command fails
  // with ENOSYS.
  int32_t (*tile_windows)(int horizontal) = nullptr;
};
// Installs the table (copied); returns the previous one. Safe at any time:
// the table is swapped under a lock.
PROCESS_SERVICES process_services_set(const PROCESS_SERVICES& services);

// Starts the program of the command line (arguments split by the engine,
// never by a shell) in the working directory (empty or null: none; quotes
// around it removed), with the engine's environment less every variable
// that holds a secret (secret_env_var). With a user name (domain\user or user) the program
// runs as that user. With wait the exit code goes to out and the result is
// 0; a failure gives one of the codes above (or the platform's error number)
// in the result and in out.
int32_t process_start(const char* command_line, const char* directory, const char* user, const char* password,
                      int32_t* out, int wait);

// The same for an argument vector already split by the caller (no user,
// no pseudo-command); argv[0] is the program.
int32_t process_start_argv(const std::vector<std::string>& argv, const char* directory, int32_t* out, int wait);
// The engine's environment without the variables that hold secrets, for
// programs the engine starts.
std::vector<std::string> process_child_environment();

// The other-user road of process_start: 1 when the program started, else 0
// (the reason in the calling thread's last error, below). The program gets
// a minimal environment of its own (platform/process.h) and only the
// standard streams.
int process_start_as_user(const char* user, const char* domain, const char* password, const char* command_line,
                          const char* directory, int32_t* exit_code, int wait = 0);
// The platform error of the last failing start on this thread (0 none).
int process_last_error();

// Ends the process at once; non-zero on success.
int process_terminate(int32_t pid);
