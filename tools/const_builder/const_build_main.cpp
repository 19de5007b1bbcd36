// const_build SOURCE_FOLDER OUTPUT_FILE: compiles the authored sources of the
// constant file into its binary form.
#include <cstdio>
#include <fstream>
#include <string>

#include "const_builder/const_writer.h"

// Exit code 2 means a wrong argument count, 1 a source, build or file failure with a message on
// stderr, and 0 a written output file.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: const_build SOURCE_FOLDER OUTPUT_FILE\n");
    return 2;
  }
  CONST_CONTENTS c;
  std::string error;
  if (!const_sources_read(argv[1], &c, &error)) {
    std::fprintf(stderr, "const_build: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  // An empty result can only mean failure, since a successful image starts with a 580-byte header.
  if (bytes.empty()) {
    std::fprintf(stderr, "const_build: %s\n", error.c_str());
    return 1;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    // The scope ends before the rename, so the stream has flushed and closed the temporary file by
    // then.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "const_build: %s cannot be written\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "const_build: %s cannot be replaced\n", argv[2]);
    return 1;
  }
  return 0;
}
