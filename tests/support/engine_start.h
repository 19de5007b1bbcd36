// An engine started in this process by the real start-up (every layer's
// installer, the merge library beside the test program as beside the
// engine) in a scratch folder dir, which becomes the current directory,
// with the settings file of engine_test_ini.h; for the child of a death test
// only: a start that fails ends the process with code 99. "started" goes to
// the error stream. Its includer defines QUARN_BUILD_DIR (engine_test_ini.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "rt/run/gctx.h"
#include "support/engine_test_ini.h"
#include "support/startup_context.h"

inline void engine_start_in(const std::string& dir) {
  engine_test_ini_write(dir);
  std::filesystem::current_path(dir);
  const std::string line = "/INI=" + dir + "/test.ini";
  if (engine_init(line.c_str(), quarn_layers()) != STARTUP_GO_ON || !gctx_current()) {
    std::fprintf(stderr, "the engine did not start\n");
    std::_Exit(99);
  }
  std::fprintf(stderr, "started\n");
}

// The lines of a file the engine wrote (a log), their ends' blanks and
// carriage returns cut; blank lines dropped when drop_blank.
inline std::vector<std::string> engine_file_lines(const std::string& path, bool drop_blank = false) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!drop_blank || !line.empty()) out.push_back(line);
  }
  return out;
}
