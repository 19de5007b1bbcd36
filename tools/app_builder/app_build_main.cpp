// quarn-app-build DESCRIPTION.json [--out FILE] [--fixed-seed N] [--data DIR] [--constants DIR]
// Reads an application's description, compiles its expressions, writes its
// flat control file (--out) and, with --data, its generated data set into
// DIR (the SQLite file the description names). --fixed-seed draws the
// scramble key words from a sequence of N (the same bytes on every run).
// --constants names the constant file's sources whose literal words the
// expression text uses (default: the build's data/constants).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_data.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "props/model/model.h"
#include "rt/services_install.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quarn-app-build DESCRIPTION.json [--out FILE] [--fixed-seed N] [--data DIR]"
               " [--constants DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string data_dir, out, constants = QUARN_CONST_SOURCES_DIR;
  APP_BUILD_OPTIONS options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--constants") == 0 && i + 1 < argc) {
      constants = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--fixed-seed") == 0 && i + 1 < argc) {
      char* end = nullptr;
      options.seed = std::strtoull(argv[++i], &end, 10);
      if (!end || *end) return usage();
      options.fixed_seed = true;
    } else {
      return usage();
    }
  }
  // The property model, the data-file definitions and the expressions the
  // builder uses ask their services of the engine's layers, outside any
  // context.
  engine_services_install();
  model_defaults().rebuild(nullptr);
  APP_DESC desc;
  std::string err = app_desc_read_file(argv[1], desc);
  if (err.empty()) err = app_compile_exprs(desc, constants);
  if (err.empty() && !out.empty()) {
    CTL_BUILDER records;
    err = app_build(desc, options, records);
    if (err.empty()) err = records.write_flat(out);
  }
  if (err.empty() && !data_dir.empty()) {
    if (!desc.data.present)
      err = std::string(argv[1]) + ": the description has no \"data\"";
    else
      err = app_data_write_sqlite(desc, app_data_generate(desc), data_dir + "/" + desc.data.database_file);
  }
  model_defaults().release();
  if (!err.empty()) {
    std::fprintf(stderr, "quarn-app-build: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
