// The engine's entry point.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr,
               "quarn: the start-up sequence is not built yet; this engine cannot run an application.\n");
  return 2;
}
