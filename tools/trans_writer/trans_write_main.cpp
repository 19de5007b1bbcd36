// trans_write SOURCE TARGET: builds the translation file TARGET from the
// TAB-separated pairs of SOURCE (see trans_pairs_parse).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "trans_writer/trans_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trans_write SOURCE TARGET\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "trans_write: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<TRANS_PAIR> pairs;
  std::string error;
  if (!trans_pairs_parse(text.str(), &pairs, &error) || !trans_file_write(argv[2], pairs, &error)) {
    std::fprintf(stderr, "trans_write: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
