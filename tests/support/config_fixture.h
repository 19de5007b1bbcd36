// A fixture for the settings tables read from configuration text files: a
// scratch folder, a context whose I/O layer opens files through its file
// table (FAKE_LOGNAMES_CTX), the calling thread bound to its environment
// record, the shown system messages collected and work-file writes that can
// be made to fail.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"
#include "support/fake_lognames_ctx.h"
#include "support/file_bytes.h"

// The process counts as the application server for the scope's lifetime.
class SERVER_MODE_ON {
 public:
  SERVER_MODE_ON() : saved_(env_globals().background_mode) { env_globals().background_mode = 1; }
  ~SERVER_MODE_ON() { env_globals().background_mode = saved_; }
  SERVER_MODE_ON(const SERVER_MODE_ON&) = delete;
  SERVER_MODE_ON& operator=(const SERVER_MODE_ON&) = delete;

 private:
  int32_t saved_;
};

class CONFIG_FIXTURE : public ::testing::Test {
 protected:
  CONFIG_FIXTURE() : services_(&ctx), binding_(&ctx.env) {
    char templ[] = "/tmp/quarn_cfg_XXXXXX";
    dir_ = ::mkdtemp(templ);
    messages().clear();
    fail_writes() = false;
    INI_SERVICES s = ini_services();
    saved_ini_ = s;
    s.message = [](int n, const char* t) { messages().emplace_back(n, t ? t : ""); };
    ini_services_set(s);
    // The INI layer's own injection point fails the work files' writes.
    INI_TEST_POINTS p;
    p.write = [](int fd, const void* d, int64_t n) -> int64_t {
      return fail_writes() ? -1 : plat::file_write(fd, d, n);
    };
    saved_points_ = ini_test_points_set(p);
  }
  ~CONFIG_FIXTURE() override {
    ini_services_set(saved_ini_);
    ini_test_points_set(saved_points_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The full path of a file in the scratch folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file into the scratch folder; its full path.
  std::string put(const std::string& name, const std::string& bytes) const {
    spit(path(name), bytes);
    return path(name);
  }
  std::string read(const std::string& name) const { return slurp(path(name)); }
  // Entries of the scratch folder other than the given files (left-over
  // work files).
  std::vector<std::string> others(const std::vector<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      bool listed = false;
      for (const auto& k : known) listed = listed || k == n;
      if (!listed) out.push_back(n);
    }
    return out;
  }

  static std::vector<std::pair<int, std::string>>& messages() {
    static std::vector<std::pair<int, std::string>> m;
    return m;
  }
  static bool& fail_writes() {
    static bool f = false;
    return f;
  }

  FAKE_LOGNAMES_CTX ctx;

 private:
  FAKE_LOGNAMES_SERVICES services_;
  ENV_BINDING binding_;
  INI_SERVICES saved_ini_;
  INI_TEST_POINTS saved_points_;
  std::string dir_;
};
