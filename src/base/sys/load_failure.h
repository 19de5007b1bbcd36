// Reports of the engine's lazily bound libraries that cannot be loaded, and
// the report box of the data access layer that shows them.
#pragma once

#include <cstdint>

// Notifications of the lazy binding.
inline constexpr int DLL_NOTE_LOAD_FAILED = 3;   // a library failed to load
inline constexpr int DLL_NOTE_ENTRY_FAILED = 4;  // an entry point is missing

struct DLL_LOAD_INFO {
  const char* library = nullptr;
  const char* entry = nullptr;  // null when the entry is given by ordinal
  int32_t ordinal = 0;
};

// The process-wide failure hook of the lazily bound libraries and of the
// modules opened with reporting on (platform/dynlib.h): reports a library
// that failed to load and answers null (no replacement) for every
// notification, so the use that needed it fails as without the hook.
void* dll_load_failure_hook(int notification, const DLL_LOAD_INFO* info);
// The hook of callers that handle the load error themselves: reports failed
// libraries and missing entries; answers null.
void* dll_load_failure_hook_ext(int notification, const DLL_LOAD_INFO* info);

// Installs the default hook for the whole process (engine_init, once the
// data layer's report box is installed).
void dll_load_failure_hook_install();
// Swaps to the extended hook (on) or back to the default one (off); callers
// of the directory-login and encryption libraries do this around their calls.
void dll_load_failure_hook_use_ext(int on);
// The extended hook for one scope, the default one again at its end (also
// when the call fails).
struct DLL_EXT_HOOK_SCOPE {
  DLL_EXT_HOOK_SCOPE() { dll_load_failure_hook_use_ext(1); }
  ~DLL_EXT_HOOK_SCOPE() { dll_load_failure_hook_use_ext(0); }
  DLL_EXT_HOOK_SCOPE(const DLL_EXT_HOOK_SCOPE&) = delete;
  DLL_EXT_HOOK_SCOPE& operator=(const DLL_EXT_HOOK_SCOPE&) = delete;
};

// What the reports need of the data access layer, which installs it
// (fm_lower_services_install).
struct LOAD_FAILURE_SERVICES {
  // The report box: a system-modal error box, or in background mode the
  // default context's message sink.
  void (*driver_error_show)(const char* text) = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
LOAD_FAILURE_SERVICES load_failure_services_set(const LOAD_FAILURE_SERVICES& services);
void driver_error_show(const char* text);
