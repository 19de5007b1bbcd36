// A fake of the context layers for the logical names: contexts that own a
// translator, an environment record, an override dictionary and a file
// table, with the base directory of their main application; a fake data
// layer that resolves names (logical names translated, "(" database ")"
// split off) and opens files through the context's file table. One context
// is the calling thread's, one the main context (the same one unless set).
// FAKE_LOGNAMES_SERVICES installs the hooks for its lifetime.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/sys/file_tbl.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/lognames_fm.h"
#include "settings/param_dict.h"

struct FAKE_LOGNAMES_CTX {
  LOGICAL_NAMES translator;
  ENV_RECORD env;
  PARAM_DICT overrides;
  FILE_TBL files;
  std::string base_dir;
  double id;
  // Names that the fake I/O layer was asked to open.
  std::vector<std::string> opened;

  explicit FAKE_LOGNAMES_CTX(double number = -1)
      : translator(gctx()), env(gctx()), overrides(gctx()), id(number) {}
  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static FAKE_LOGNAMES_CTX* of(GCTX* c) { return reinterpret_cast<FAKE_LOGNAMES_CTX*>(c); }

  // An override as the run-time settings store it ("[QUARN_LOGICAL_NAMES]" name).
  void set_override(const std::string& name, const std::string& value) {
    std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + name;
    overrides.set(key.c_str(), static_cast<int32_t>(value.size()), value.data(), 'A', 0, 0, 1);
  }
};

class FAKE_LOGNAMES_SERVICES {
 public:
  explicit FAKE_LOGNAMES_SERVICES(FAKE_LOGNAMES_CTX* current, FAKE_LOGNAMES_CTX* main = nullptr) {
    current_ = current;
    main_ = main ? main : current;
    LOGNAMES_SERVICES s;
    s.current = []() -> GCTX* { return current_ ? current_->gctx() : nullptr; };
    s.main = []() -> GCTX* { return main_ ? main_->gctx() : nullptr; };
    s.translator = [](GCTX* c) -> LOGICAL_NAMES* { return &FAKE_LOGNAMES_CTX::of(c)->translator; };
    s.env = [](GCTX* c) -> ENV_RECORD* { return &FAKE_LOGNAMES_CTX::of(c)->env; };
    s.overrides = [](GCTX* c) -> PARAM_DICT* { return &FAKE_LOGNAMES_CTX::of(c)->overrides; };
    s.file_table = [](GCTX* c) -> FILE_TBL* { return &FAKE_LOGNAMES_CTX::of(c)->files; };
    s.context_id = [](GCTX* c) -> double { return FAKE_LOGNAMES_CTX::of(c)->id; };
    s.app_base_dir = [](GCTX* c) -> const char* { return FAKE_LOGNAMES_CTX::of(c)->base_dir.c_str(); };
    previous_ = lognames_services_set(s);
    LOGNAMES_FM_SERVICES fm;
    fm.db_file_path = [](const char* name, char* path, int32_t* file_part, char* database, int) {
      std::snprintf(path, LOGNAMES_PATH_SIZE + 1, "%.260s", name);
      int32_t len = lognames_translate(path, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(path)), 1,
                                       nullptr, 1);
      path[len] = '\0';
      std::snprintf(database, LOGNAMES_PATH_SIZE, "DEFAULT");
      *file_part = 0;
      if (path[0] == '(') {
        const char* close = std::strchr(path, ')');
        if (close) {
          std::snprintf(database, LOGNAMES_PATH_SIZE, "%.*s", static_cast<int>(close - path - 1), path + 1);
          *file_part = static_cast<int32_t>(close - path + 1);
        }
      }
    };
    fm.io_file_open = [](GCTX* c, int32_t* handle, const char* name, char access, char share, char, char) -> int {
      FAKE_LOGNAMES_CTX* ctx = FAKE_LOGNAMES_CTX::of(c ? c : main_->gctx());
      ctx->opened.emplace_back(name);
      char path[LOGNAMES_PATH_SIZE + 2];
      std::snprintf(path, sizeof path, "%.260s", name);
      int32_t len = lognames_translate(path, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(path)), 1,
                                       nullptr, 1);
      path[len] = '\0';
      // The "(" database ")" prefix split off, as the I/O files do.
      const char* file = path;
      if (path[0] == '(' && std::strchr(path, ')')) file = std::strchr(path, ')') + 1;
      int index = -1;
      int rc = ctx->files.open(&index, file, access, share);
      *handle = index;
      return rc;
    };
    previous_fm_ = lognames_fm_services_set(fm);
  }
  ~FAKE_LOGNAMES_SERVICES() {
    lognames_fm_services_set(previous_fm_);
    lognames_services_set(previous_);
    current_ = nullptr;
    main_ = nullptr;
  }
  FAKE_LOGNAMES_SERVICES(const FAKE_LOGNAMES_SERVICES&) = delete;
  FAKE_LOGNAMES_SERVICES& operator=(const FAKE_LOGNAMES_SERVICES&) = delete;

 private:
  static inline FAKE_LOGNAMES_CTX* current_ = nullptr;
  static inline FAKE_LOGNAMES_CTX* main_ = nullptr;
  LOGNAMES_SERVICES previous_;
  LOGNAMES_FM_SERVICES previous_fm_;
};
