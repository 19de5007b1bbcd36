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

#include "repository/app/repos.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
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

// What the application fixture's parts are made from: the application
// and the constant file, made before the parts that read them.
struct EXP_TEXT_APP_PARTS {
  // The built-ins' evaluator table with the start-up's, for the
  // expressions the tests run.
  explicit EXP_TEXT_APP_PARTS(const std::string& json) : app(json) {}
  APP_RUN_RIG app;
  CONST_TEXTS_FILE konst{QUARN_CONST_SOURCES};
};

// The application of a description opened as the main application of a
// real context (app_run_rig.h), the constant file of the authored texts,
// the screens' stand-in and the context's evaluator with its parser and
// unparser (EXP_TEXT_IO). app.open() puts a program's tasks on the
// context's task tree through the runtime's own load.
class EXP_TEXT_APP_FIXTURE : public EXP_TEXT_APP_PARTS, public EXP_TEXT_IO {
 public:
  explicit EXP_TEXT_APP_FIXTURE(const std::string& json) : EXP_TEXT_APP_PARTS(json), EXP_TEXT_IO(app.ctx(), konst) {}
};

// An application with its own rights (ids 501, 502, ... in order) and the
// component Books, whose application, with the rights Ledger (899) and
// Audit (900), opens with it.
class EXP_TEXT_NAMES_APP {
 public:
  explicit EXP_TEXT_NAMES_APP(const std::vector<std::string>& own) : f(json(own, books.path)) {}

  EXP_TEXT_APP_FILE books{R"({"name": "Books",
    "rights": [{"id": 899, "name": "Ledger"}, {"id": 900, "name": "Audit"}]})",
                          "BOOKS.kvf"};
  EXP_TEXT_APP_FIXTURE f;

  // Empty when both applications opened, else why not.
  std::string error() const {
    if (!books.error.empty()) return books.error;
    if (!f.app.error.empty()) return f.app.error;
    CTL_APP* main = ctl_vec().get_app(0);
    if (!main || main->comp_count() != 1 || !holder()) return "the component's application is not open";
    return std::string();
  }
  // The main application's rights repository.
  static REPOS* rights() {
    CTL_APP* a = ctl_vec().get_app(0);
    return a ? a->repos_by_kind(COMP_KIND_RGHT) : nullptr;
  }
  // Books publishes a right of its application: the item added to the
  // component's record and bound by its name, as the load binds the items
  // a component's record publishes.
  void publish_right(uint32_t public_id, const std::string& name) {
    COMP_INFO* info = ctl_vec().get_app(0)->comp_info(0);
    CTL_APP* app = holder();
    info->item_add(COMP_KIND_RGHT, public_id, name.c_str());
    info->resolve_items([app](int32_t kind, const std::string& n) { return app->obj_id_by_name(kind, n); });
  }

 private:
  // The component's application.
  static CTL_APP* holder() {
    CTL_APP* main = ctl_vec().get_app(0);
    const int32_t slot = main && main->comp_count() > 0 ? main->comp_at(0)->app_index() : -1;
    return slot > 0 ? ctl_vec().get_app(slot) : nullptr;
  }
  static std::string json(const std::vector<std::string>& own, const std::string& books) {
    std::string rights;
    for (std::size_t i = 0; i < own.size(); ++i)
      rights += std::string(i ? ", " : "") + R"({"id": )" + std::to_string(501 + i) + R"(, "name": ")" + own[i] + "\"}";
    return R"({"name": "Names", "rights": [)" + rights + R"(],
      "components": [{"id": 1, "name": "Books", "file": ")" + books + R"(", "immediate": true}]})";
  }
};
