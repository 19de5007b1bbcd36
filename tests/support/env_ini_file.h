// A scratch INI file for environment tests: written into a fresh folder and
// chosen as the process's INI file (the name is chosen once per process).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/ini/ini_file.h"

class ENV_INI_FILE {
 public:
  explicit ENV_INI_FILE(const std::string& text) {
    char templ[] = "/tmp/quarn_env_XXXXXX";
    dir_ = mkdtemp(templ);
    path_ = dir_ + "/QUARN.INI";
    write(text);
    std::string option = "/INI=" + path_;
    std::vector<char> cmd(option.begin(), option.end());
    cmd.push_back(0);
    ini_take_file_option(cmd.data());
  }
  ~ENV_INI_FILE() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& text) const {
    if (FILE* f = std::fopen(path_.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// A minimal INI file chosen for the whole test program (contexts other than
// the default one copy its settings and open their language's files).
class ENV_INI_ENVIRONMENT : public ::testing::Environment {
 public:
  explicit ENV_INI_ENVIRONMENT(std::string text = "[QUARN_ENV]\r\nOwner = Quarn Test\r\n") : text_(std::move(text)) {}
  void SetUp() override { ini_ = std::make_unique<ENV_INI_FILE>(text_); }
  void TearDown() override { ini_.reset(); }

 private:
  std::string text_;
  std::unique_ptr<ENV_INI_FILE> ini_;
};
