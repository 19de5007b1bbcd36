// The set-up of expression text tests over an application made by the
// application builder and opened as the main application of a real
// context by the real load (app_run_rig.h), for the tests of the names its
// tasks, fields, rights and components give: the constant file of the
// authored texts, the screens' stand-in and the context's evaluator with
// its parser and unparser (exp_text_fixture.h). Its includer defines
// QUARN_CONST_SOURCES.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/app_run_rig.h"
#include "support/exp_text_fixture.h"

// A control file the application builder writes from a description into
// a scratch folder that goes with the object (a component's application,
// named by its path in the main description).
class EXP_TEXT_APP_FILE {
 public:
  EXP_TEXT_APP_FILE(const std::string& json, const std::string& name) {
    std::string t = (std::filesystem::temp_directory_path() / "qnexptXXXXXX").string();
    if (!mkdtemp(t.data())) {
      error = "no folder";
      return;
    }
    dir_ = t;
    path = dir_ + "/" + name;
    error = app_run_write(json, path);
  }
  ~EXP_TEXT_APP_FILE() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  EXP_TEXT_APP_FILE(const EXP_TEXT_APP_FILE&) = delete;
  EXP_TEXT_APP_FILE& operator=(const EXP_TEXT_APP_FILE&) = delete;

  std::string path;
  std::string error;

 private:
  std::string dir_;
};

// The application of a description opened as the main application of a
// real context (app_run_rig.h), the constant file of the authored texts,
// the screens' stand-in and the context's evaluator with its parser and
// unparser. open() puts a program's tasks on the context's task tree
// through the runtime's own load.
class EXP_TEXT_APP_FIXTURE {
 public:
  // The built-ins' evaluator table with the start-up's, for the
  // expressions the tests run.
  explicit EXP_TEXT_APP_FIXTURE(const std::string& json) : app((exp_rig_tables_install(), json)) {}

  APP_RUN_RIG app;
  CONST_TEXTS_FILE konst{QUARN_CONST_SOURCES};
  EXP_TEXT_IO io{app.ctx(), konst};
  EXPR_TEXT_SCREENS& text = io.text;
  EXP_CTX& ctx = io.ctx;

  PARSED parse(const std::string& s, char type = ' ', int strict = 0, int report = 0) {
    return io.parse(s, type, strict, report);
  }
  std::string print(const std::vector<uint8_t>& code, char mode = 'N', int32_t size = 4000) {
    return io.print(code, mode, size);
  }
  std::string print(const XCODE& code, char mode = 'N', int32_t size = 4000) { return io.print(code, mode, size); }
  static std::vector<std::string> lines_of(std::initializer_list<int32_t> messages) {
    return EXP_TEXT_IO::lines_of(messages);
  }
};
