// A fake of the context layer for the temporary files: contexts that own a
// file table, a context number and a TempPath value (already translated).
// FAKE_FILE_SERVICES installs the hooks for its lifetime.
#pragma once

#include <cstdio>
#include <string>

#include "base/sys/file_tbl.h"
#include "base/sys/temp_files.h"

struct FAKE_FILE_CTX {
  FILE_TBL table;
  double id = -1;
  std::string temp_path;
  explicit FAKE_FILE_CTX(double number = -1, std::string path = {}) : id(number), temp_path(std::move(path)) {}
  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static FAKE_FILE_CTX* of(GCTX* c) { return reinterpret_cast<FAKE_FILE_CTX*>(c); }
};

class FAKE_FILE_SERVICES {
 public:
  FAKE_FILE_SERVICES() {
    TEMP_CTX_SERVICES s;
    s.file_table = [](GCTX* c) -> FILE_TBL* { return c ? &FAKE_FILE_CTX::of(c)->table : nullptr; };
    s.context_id = [](GCTX* c) -> double { return c ? FAKE_FILE_CTX::of(c)->id : -1.0; };
    s.temp_path = [](GCTX* c, char* out, int32_t room) {
      std::snprintf(out, static_cast<std::size_t>(room), "%s", c ? FAKE_FILE_CTX::of(c)->temp_path.c_str() : "");
    };
    previous_ = temp_ctx_services_set(s);
  }
  ~FAKE_FILE_SERVICES() { temp_ctx_services_set(previous_); }
  FAKE_FILE_SERVICES(const FAKE_FILE_SERVICES&) = delete;
  FAKE_FILE_SERVICES& operator=(const FAKE_FILE_SERVICES&) = delete;

 private:
  TEMP_CTX_SERVICES previous_;
};
