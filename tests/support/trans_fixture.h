// A context for translation-file tests: a file table, a folder of its own
// and a current-language file name, installed as the translation services
// for the fixture's lifetime. Names beginning with "%TR%" have it replaced by
// the folder (a logical name).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sys/file_tbl.h"
#include "base/sys/translation_file.h"
#include "trans_writer/trans_writer.h"

struct TRANS_TEST_CTX {
  static inline TRANS_TEST_CTX* instance = nullptr;
  FILE_TBL table;
  std::string dir;
  std::string current;  // empty: no current language file
  bool have_current = false;

  TRANS_TEST_CTX() {
    instance = this;
    char tmpl[] = "/tmp/quarn_trans_XXXXXX";
    dir = ::mkdtemp(tmpl);
    TRANSLATION_SERVICES s;
    s.file_table = [](GCTX*) { return &instance->table; };
    s.name_translate = [](GCTX*, const char* name, char* out, int32_t room) {
      std::string n = name;
      if (n.rfind("%TR%", 0) == 0) n = instance->dir + n.substr(4);
      std::snprintf(out, static_cast<size_t>(room), "%s", n.c_str());
    };
    s.current_file = [](GCTX*) -> const char* {
      return instance->have_current ? instance->current.c_str() : nullptr;
    };
    previous_ = translation_services_set(s);
  }
  ~TRANS_TEST_CTX() {
    translation_services_set(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    instance = nullptr;
  }
  TRANS_TEST_CTX(const TRANS_TEST_CTX&) = delete;
  TRANS_TEST_CTX& operator=(const TRANS_TEST_CTX&) = delete;

  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Writes a translation file of the pairs; its path.
  std::string write(const std::string& name, const std::vector<TRANS_PAIR>& pairs) {
    std::string error;
    const std::string p = path(name);
    if (!trans_file_write(p, pairs, &error)) std::fprintf(stderr, "trans_file_write: %s\n", error.c_str());
    return p;
  }
  std::string write_bytes(const std::string& name, const std::string& bytes) {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  static std::string build(const std::vector<TRANS_PAIR>& pairs) {
    std::string bytes, error;
    trans_file_build(pairs, &bytes, &error);
    return bytes;
  }

 private:
  TRANSLATION_SERVICES previous_;
};
