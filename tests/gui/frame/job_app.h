// The folder of an engine run over a control file of its own: a fresh
// folder holding a copy of the sample's database, with the model defaults
// that the application builder reads (both gone with it), and the control
// file built from a description into it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "props/model/model.h"

struct JOB_FOLDER {
  explicit JOB_FOLDER(const std::string& prefix) {
    std::string templ = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) return;
    path = templ;
    std::filesystem::copy_file(QUARN_BUILD_DIR "/data/apps/sample.db", path + "/sample.db");
    model_defaults().rebuild(nullptr);
  }
  ~JOB_FOLDER() {
    model_defaults().release();
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  JOB_FOLDER(const JOB_FOLDER&) = delete;
  JOB_FOLDER& operator=(const JOB_FOLDER&) = delete;

  std::string path;  // empty when the folder could not be made
};

// The description (JSON text; source names it in errors) read, its
// expressions compiled and the repositories filled. Empty on success.
inline std::string job_app_fill(const std::string& json, const char* source, APP_BUILT& built) {
  APP_DESC desc;
  std::string e = app_desc_parse(json, source, desc);
  if (e.empty()) e = app_compile_exprs(desc);
  if (e.empty()) e = app_fill(desc, built);
  return e;
}

// The filled application written as a flat control file. Empty on success.
inline std::string job_control_file_write(APP_BUILT& built, const std::string& kvf) {
  CTL_BUILDER records;
  APP_BUILD_OPTIONS options;
  std::string e = app_write(built, options, records);
  if (e.empty()) e = records.write_flat(kvf);
  return e;
}
