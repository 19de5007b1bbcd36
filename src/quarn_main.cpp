// The engine's entry point: the command line as one text, the start-up, the
// main frame and the shut-down.
#include <string>

#include "gui/frame/startup.h"
#include "quarn_layers.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return engine_main(line.c_str(), quarn_layers());
}
