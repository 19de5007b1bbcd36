// Builds translation files in the layout that TRANSLATION_FILE reads
// (base/translation_file.h): the texts, then the index sorted by hash, then
// the trailer with the entry count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TRANS_PAIR {
  std::string source;
  std::string translation;
};

// The bytes of a translation file. Each text is followed by CR LF in the
// text area; records of equal hash keep the order of the pairs. Sources must
// be unique (a repeated source is refused: false and the reason in *error).
bool trans_file_build(const std::vector<TRANS_PAIR>& pairs, std::string* out, std::string* error);

// Writes the file atomically (the old file stays when the write fails).
bool trans_file_write(const std::string& path, const std::vector<TRANS_PAIR>& pairs, std::string* error);

// Reads pairs from a text source: one pair a line, source and translation
// separated by a TAB; "\t", "\n" and "\\" stand for TAB, LF and backslash;
// empty lines and lines starting with "#" are skipped. False with the line
// number in *error on a line without a TAB.
bool trans_pairs_parse(const std::string& text, std::vector<TRANS_PAIR>* pairs, std::string* error);
