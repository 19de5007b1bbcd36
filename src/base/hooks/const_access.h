// Texts of the constant file, as the foundation reads them.
//
// The constant file belongs to the application repository, which stands
// above the foundation: the repository installs a provider at start-up (and a
// test installs its fake). Without one every text is empty.
#pragma once

class CONST_PROVIDER {
 public:
  virtual ~CONST_PROVIDER() = default;
  // Copies constant-file text <number> (1-based) into dest, at most cap bytes,
  // not NUL-terminated; returns the bytes copied (0 for an unknown number).
  virtual int text(int number, char* dest, int cap) = 0;
};

// Installs the provider (process-wide). Returns the previous one; null
// restores the built-in empty answers.
CONST_PROVIDER* const_provider_set(CONST_PROVIDER* provider);
CONST_PROVIDER* const_provider();

// Bounded read of constant-file text <number>: at most cap bytes, no NUL.
inline int const_text_get(int number, char* dest, int cap) {
  return dest && cap > 0 ? const_provider()->text(number, dest, cap) : 0;
}
