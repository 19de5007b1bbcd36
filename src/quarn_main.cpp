// The engine's entry point: the command line as one text, the start-up, the
// main frame and the shut-down.
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/frame/startup.h"
#include "quarn_layers.h"

namespace {

const char kUsage[] =
    "usage: quarn [VERSION] [/INI=file] [/KVF=control file | /KTF=control file] [/QNCONST]\n"
    "\n"
    "Starts the application that the INI file's \"StartApplication\" names, in the mode its\n"
    "\"ApplicationStartup\" gives (B: in the background, without windows).\n"
    "\n"
    "  VERSION             print the engine's version and end\n"
    "  /INI=file           the INI file (else the file the QNENV variable names, else QUARN.INI\n"
    "                      in the engine's folder)\n"
    "  /KVF=file           the flat control file to start, /KTF=file a control file\n"
    "  /QNCONST            maintain the constant file (background toolkit mode)\n"
    "  --help, -h          print this text and end\n"
    "\n"
    "A background run that fails says why in one line on standard error, after the engine's\n"
    "name, and ends with exit code 1.\n";

// The help words: alone they ask for the usage, and nothing runs.
bool help_word(const char* a) {
  return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "-?") == 0 ||
         std::strcmp(a, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (help_word(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return engine_main(line.c_str(), quarn_layers());
}
