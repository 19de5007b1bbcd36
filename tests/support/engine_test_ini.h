// The settings file of an engine that a test starts in its own process, in
// a scratch folder dir: background start, the build's constant, colour and
// font files, the error and activity logs in dir, then the includer's own
// lines. Its includer defines QUARN_BUILD_DIR.
#pragma once

#include <fstream>
#include <string>

inline void engine_test_ini_write(const std::string& dir, const std::string& more = "") {
  std::ofstream(dir + "/test.ini", std::ios::binary)
      << "[QUARN_ENV]\r\n"
      << "ApplicationStartup = B\r\n"
      << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
      << "ColorDefinitionFile = " QUARN_BUILD_DIR "/color.new\r\n"
      << "FontDefinitionFile = " QUARN_BUILD_DIR "/fonts.new\r\n"
      << "GeneralErrorLog = " << dir << "/qnerror.log\r\n"
      << "LoadMonitor = Y\r\nMonitor2File = " << dir << "/act.log\r\n"
      << "AccessEnvironment = N\r\n"
      << more;
}
