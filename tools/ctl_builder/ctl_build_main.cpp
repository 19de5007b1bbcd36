// ctl_build OUT.kvf [KIND[:KEY1[:KEY2]]=FILE ...]
// Writes a flat control file from record files: each argument names the
// record's kind, its key values (none, one or two 32-bit numbers) and the
// file holding its bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ctl_builder/ctl_builder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ctl_build OUT.kvf [KIND[:KEY1[:KEY2]]=FILE ...]\n");
    return 2;
  }
  CTL_BUILDER b;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "ctl_build: %s: expected KIND[:KEY1[:KEY2]]=FILE\n", argv[i]);
      return 2;
    }
    std::string what = a.substr(0, eq);
    // Unfilled slots stay 0, and count records how many values the text really gave. "8:5:7" ends
    // with v = {8, 5, 7} and count 3.
    unsigned long v[3] = {0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    while (count < 3) {
      char* end = nullptr;
      v[count++] = std::strtoul(what.c_str() + pos, &end, 10);
      pos = static_cast<std::size_t>(end - what.c_str());
      if (pos >= what.size() || what[pos] != ':') break;
      ++pos;
    }
    // strtoul stops at the first character that is not a digit, so leftover text shows as pos
    // short of the end: "8x" stops at 1 of 2, and "8:5:7:9" at 6 of 7. An empty kind parses as 0
    // and fails the range test.
    if (pos != what.size() || v[0] < 1 || v[0] > 19) {
      std::fprintf(stderr, "ctl_build: %s: bad kind or key\n", argv[i]);
      return 2;
    }
    std::ifstream in(a.substr(eq + 1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ctl_build: cannot read %s\n", a.substr(eq + 1).c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The number of values given picks the key form, not the values themselves, so "8:0" gets a
    // real four-byte key of zero while "1" gets the empty key.
    std::vector<uint8_t> key = count == 1   ? std::vector<uint8_t>{}
                               : count == 2 ? CTL_BUILDER::key1(static_cast<uint32_t>(v[1]))
                                            : CTL_BUILDER::key2(static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]));
    const std::string err = b.add(static_cast<uint8_t>(v[0]), key, bytes);
    if (!err.empty()) {
      std::fprintf(stderr, "ctl_build: %s\n", err.c_str());
      return 1;
    }
  }
  // The output is first touched here, after every argument has parsed and been added, so a bad
  // argument leaves an existing OUT as it was.
  const std::string err = b.write_flat(argv[1]);
  if (!err.empty()) {
    std::fprintf(stderr, "ctl_build: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
