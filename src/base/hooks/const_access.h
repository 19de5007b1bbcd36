// Texts of the constant file, as the foundation reads them.
//
// The constant file belongs to the application repository, which stands
// above the foundation: the repository installs CONST_SERVICES at start-up
// (const_services_install).
#pragma once

struct CONST_SERVICES {
  // Copies constant-file text <number> (1-based) into dest, at most cap
  // bytes, not NUL-terminated; returns the bytes copied (0 for an unknown
  // number or while no constant file is open).
  int (*text)(int number, char* dest, int cap) = nullptr;
  // The name of an internal action (the constant file's action table) into
  // out, width bytes, blank-filled; returns its length without the blanks
  // (0 for an unnamed action).
  int (*action_name)(int action, char* out, int width) = nullptr;
  // The name of keyboard state 1 to 32 (the constant file's state table),
  // in the same way.
  int (*state_name)(int state, char* out, int width) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start (start-up, or a test's own set-up).
CONST_SERVICES const_services_set(const CONST_SERVICES& services);
const CONST_SERVICES& const_services();

// Bounded read of constant-file text <number>: at most cap bytes, no NUL.
inline int const_text_get(int number, char* dest, int cap) {
  const CONST_SERVICES& s = const_services();
  return dest && cap > 0 ? s.text(number, dest, cap) : 0;
}
