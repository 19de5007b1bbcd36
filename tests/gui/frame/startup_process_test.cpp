// The engine started as a process on settings of its own: the version run,
// the fatal steps of the start-up and the clear stop of a windowed start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_run.h"

namespace {

class EngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_start_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    std::filesystem::copy_file(QUARN_BUILD_DIR "/color.new", dir_ + "/color.new");
    std::filesystem::copy_file(QUARN_BUILD_DIR "/fonts.new", dir_ + "/fonts.new");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The INI file: the environment lines given, after the constant file.
  void ini(const std::string& env_lines) {
    std::ofstream f(dir_ + "/test.ini", std::ios::binary);
    f << "[QUARN_ENV]\r\n"
      << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
      << "GeneralErrorLog = " << dir_ << "/qnerror.log\r\n"
      << env_lines << "\r\n[QUARN_GATEWAYS]\r\nQNDB04 = QNSQLITE\r\n";
  }
  // The INI file named by QNENV: the command line holds only the words given.
  RUN run(const std::string& args) { return run_engine(dir_, args, "QNENV='" + dir_ + "/test.ini' "); }
  std::string dir_;
};

TEST_F(EngineProcess, VersionRunPrintsTheVersionLineAndEndsWithZero) {
  // The version run stops before the colour and font maps are read.
  ini("ApplicationStartup = B\r\n");
  for (const char* word : {"VERSION", "V", "ver"}) {
    const RUN r = run(word);
    EXPECT_EQ(r.code, 0) << word << ": " << r.out;
    EXPECT_NE(r.out.find("9.4 SP8c"), std::string::npos) << word << ": " << r.out;
  }
  // "/INI=" before it makes the line no version request.
  const RUN r = run_engine(dir_, "/INI=" + dir_ + "/test.ini VERSION", "");
  EXPECT_EQ(r.out.find("9.4 SP8c"), std::string::npos) << r.out;
}

TEST_F(EngineProcess, HelpPrintsTheUsageAndRunsNothing) {
  // No INI file at all: the usage needs none.
  for (const char* word : {"--help", "-h"}) {
    const RUN r = run_engine(dir_, word, "QNENV='" + dir_ + "/none.ini' ");
    EXPECT_EQ(r.code, 0) << word << ": " << r.out;
    EXPECT_EQ(r.out.rfind("usage: quarn", 0), 0u) << word << ": " << r.out;
    EXPECT_NE(r.out.find("QNENV"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("quarn: "), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/qnerror.log"));
  }
}

TEST_F(EngineProcess, AMissingIniFileIsNamedWithWhereItsNameCameFrom) {
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/none.ini' ");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Can not open QUARN.INI: " + dir_ + "/none.ini (no such file)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QNENV"), std::string::npos) << r.out;
}

TEST_F(EngineProcess, AMissingColourMapIsFatal) {
  ini("ApplicationStartup = B\r\nColorDefinitionFile = " + dir_ + "/none.new\r\nFontDefinitionFile = " + dir_ +
      "/fonts.new\r\n");
  const RUN r = run("");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("COLOR MAP FILE - Could not open " + dir_ + "/none.new"), std::string::npos) << r.out;
}

TEST_F(EngineProcess, AMissingFontMapIsFatal) {
  ini("ApplicationStartup = B\r\nColorDefinitionFile = " + dir_ + "/color.new\r\nFontDefinitionFile = " + dir_ +
      "/none.new\r\n");
  const RUN r = run("");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("FONT MAP FILE - Could not open " + dir_ + "/none.new"), std::string::npos) << r.out;
}

TEST_F(EngineProcess, AMissingKeyboardMapIsFatalOnlyWhenNamed) {
  const std::string tables =
      "ApplicationStartup = B\r\nColorDefinitionFile = " + dir_ + "/color.new\r\nFontDefinitionFile = " + dir_ +
      "/fonts.new\r\n";
  ini(tables + "KeyboardMappingFile = " + dir_ + "/kbd.new\r\n");
  const RUN named = run("");
  EXPECT_EQ(named.code, 1) << named.out;
  EXPECT_NE(named.out.find("KEYBOARD MAP FILE - Could not open " + dir_ + "/kbd.new"), std::string::npos)
      << named.out;
  // Without a name the map is not missed: the one line is that there is no
  // application to start.
  ini(tables);
  const RUN unnamed = run("");
  EXPECT_EQ(unnamed.code, 1) << unnamed.out;
  EXPECT_EQ(unnamed.out.find("KEYBOARD"), std::string::npos) << unnamed.out;
  EXPECT_EQ(unnamed.out.rfind("quarn: no application to start: \"StartApplication\" is not set", 0), 0u) << unnamed.out;
  EXPECT_EQ(std::count(unnamed.out.begin(), unnamed.out.end(), '\n'), 1) << unnamed.out;
}

TEST_F(EngineProcess, AMissingConstantFileStopsTheStartUp) {
  std::ofstream(dir_ + "/test.ini", std::ios::binary)
      << "[QUARN_ENV]\r\nApplicationStartup = B\r\nConstFile = " << dir_ << "/none.eng\r\n";
  const RUN r = run("");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Constant file cannot be opened"), std::string::npos) << r.out;
}

TEST_F(EngineProcess, AWindowedStartStopsWithAClearMessage) {
  ini("ApplicationStartup = N\r\nColorDefinitionFile = " + dir_ + "/color.new\r\nFontDefinitionFile = " + dir_ +
      "/fonts.new\r\n");
  const RUN r = run("");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("window system"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ApplicationStartup = B"), std::string::npos) << r.out;
}

}  // namespace
