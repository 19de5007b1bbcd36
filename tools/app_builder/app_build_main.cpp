// quarn-app-build DESCRIPTION.json [--data DIR]
// Reads an application's description, compiles its expressions and, with
// --data, writes its generated data set into DIR (the SQLite file the
// description names).
#include <cstdio>
#include <cstring>
#include <string>

#include "app_builder/app_data.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quarn-app-build DESCRIPTION.json [--data DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string data_dir;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
      data_dir = argv[++i];
    else
      return usage();
  }
  APP_DESC desc;
  std::string err = app_desc_read_file(argv[1], desc);
  if (err.empty()) err = app_compile_exprs(desc);
  if (err.empty() && !data_dir.empty()) {
    if (!desc.data.present)
      err = std::string(argv[1]) + ": the description has no \"data\"";
    else
      err = app_data_write_sqlite(desc, app_data_generate(desc), data_dir + "/" + desc.data.database_file);
  }
  if (!err.empty()) {
    std::fprintf(stderr, "quarn-app-build: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
