// Linked into every fuzz target: the services tables as quarn's start-up
// fills them, before the first input (libFuzzer calls this; the replay's
// main does too).
#include "support/startup_context.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startup_tables_install();
  return 0;
}
