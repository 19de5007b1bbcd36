// A scratch folder that a death test's child shares with its parent: the
// child runs the test's set-up again and takes the parent's folder (handed
// down in the environment) instead of making one, so that the parent reads
// the files the child left. The parent removes it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class DEATH_TEST_FOLDER {
 public:
  DEATH_TEST_FOLDER() {
    if (const char* given = std::getenv(VARIABLE)) {
      path_ = given;
      return;
    }
    char templ[] = "/tmp/quarn_death_XXXXXX";
    if (!mkdtemp(templ)) return;
    path_ = templ;
    owner_ = true;
    setenv(VARIABLE, path_.c_str(), 1);
  }
  ~DEATH_TEST_FOLDER() {
    if (!owner_) return;
    unsetenv(VARIABLE);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  DEATH_TEST_FOLDER(const DEATH_TEST_FOLDER&) = delete;
  DEATH_TEST_FOLDER& operator=(const DEATH_TEST_FOLDER&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* VARIABLE = "QUARN_DEATH_TEST_FOLDER";
  std::string path_;
  bool owner_ = false;
};
