#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

// Provisional: reports on stderr and exits. The context-aware fatal exit
// replaces this.
void abnormal_termination(const char* message, int32_t code, int /*end_context*/) {
  std::fprintf(stderr, FATAL_REPORT_FORMAT, message ? message : "", static_cast<long>(code));
  std::fputc('\n', stderr);
  std::exit(1);
}
