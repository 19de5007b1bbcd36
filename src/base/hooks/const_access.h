// Texts of the constant file, as the foundation reads them.
//
// The constant file belongs to the application repository, which stands
// above the foundation: the repository installs CONST_SERVICES at start-up
// (and a test installs its fake).
#pragma once

struct CONST_SERVICES {
  // Copies constant-file text <number> (1-based) into dest, at most cap
  // bytes, not NUL-terminated; returns the bytes copied (0 for an unknown
  // number). None installed: every text is empty (0).
  int (*text)(int number, char* dest, int cap) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start (start-up, or a test's own set-up).
CONST_SERVICES const_services_set(const CONST_SERVICES& services);
const CONST_SERVICES& const_services();

// Bounded read of constant-file text <number>: at most cap bytes, no NUL.
inline int const_text_get(int number, char* dest, int cap) {
  const CONST_SERVICES& s = const_services();
  return dest && cap > 0 && s.text ? s.text(number, dest, cap) : 0;
}
