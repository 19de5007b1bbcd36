// A context for translation-file tests on the real layers: the tables the
// start-up installs answer a translation file of the context (the
// context's file table, its logical names, the current language of the
// settings' language list). A folder of its own is the logical name "TR"
// of the context (names beginning with "%TR%").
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
#include "rt/run/gctx.h"
#include "settings/languages.h"
#include "support/startup_context.h"
#include "trans_writer/trans_writer.h"

struct TRANS_TEST_CTX {
  GCTX context{GCTX_DEFAULT_ID};
  FILE_TBL& table = context.files;
  std::string dir;

  TRANS_TEST_CTX() {
    char tmpl[] = "/tmp/quarn_trans_XXXXXX";
    dir = ::mkdtemp(tmpl);
    name_override(context, "TR", dir);
  }
  ~TRANS_TEST_CTX() {
    context.translation.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TRANS_TEST_CTX(const TRANS_TEST_CTX&) = delete;
  TRANS_TEST_CTX& operator=(const TRANS_TEST_CTX&) = delete;

  GCTX* gctx() { return &context; }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Makes name, an entry of the settings' language list, the current
  // language of ctx (the list read again first). The selection opens the
  // context's own translation file; it is closed again, so that only the
  // files a test opens hold the file table.
  static bool language(GCTX& ctx, const char* name) {
    lang_list_load();
    if (lang_select(name, &ctx) != 1) return false;
    ctx.translation.close();
    return true;
  }
  bool language(const char* name) { return language(context, name); }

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
};
