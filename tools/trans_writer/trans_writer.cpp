/*
 * Turns escaped text lines into pairs and pairs into one byte string: texts first, then a
 * hash-sorted index of fixed-width hex records, then the record count. Parsing only appends to the
 * caller's vector; the build step does the duplicate check and layout in memory, so a refused list
 * never reaches the disk.
 */
#include "trans_writer/trans_writer.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>

#include "base/sys/translation_file.h"
#include "base/text/str_hash.h"
#include "platform/file.h"

namespace {

// Eight digits for any 32-bit value keep each index record at 46 bytes and the trailer at 10, so
// the index starts 46 * n + 10 bytes before the end.
void put_hex(std::string* out, uint32_t v, const char* after) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X%s", static_cast<unsigned>(v), after);
  out->append(b);
}

std::string unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      // An unknown escape just loses its backslash, so "\#" lets a source begin with "#"; a lone
      // backslash at the end stays.
      r += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

bool trans_file_build(const std::vector<TRANS_PAIR>& pairs, std::string* out, std::string* error) {
  // Checked before *out is cleared, so a refusal leaves it untouched.
  std::set<std::string> seen;
  for (const TRANS_PAIR& p : pairs) {
    if (!seen.insert(p.source).second) {
      if (error) *error = "repeated source text: " + p.source;
      return false;
    }
  }
  struct REC {
    uint32_t hash, src_off, tr_off, src_len, tr_len;
  };
  std::vector<REC> recs;
  out->clear();
  for (const TRANS_PAIR& p : pairs) {
    REC r{};
    r.hash = hash_variant_a(p.source.data(), static_cast<int32_t>(p.source.size()));
    // Offsets count from the file start and lengths omit the CR LF: "Hi" and "Salut" first give 0
    // and 4, and the next source starts at 11.
    r.src_off = static_cast<uint32_t>(out->size());
    r.src_len = static_cast<uint32_t>(p.source.size());
    out->append(p.source).append("\r\n");
    r.tr_off = static_cast<uint32_t>(out->size());
    r.tr_len = static_cast<uint32_t>(p.translation.size());
    out->append(p.translation).append("\r\n");
    recs.push_back(r);
  }
  std::stable_sort(recs.begin(), recs.end(), [](const REC& a, const REC& b) { return a.hash < b.hash; });
  for (const REC& r : recs) {
    put_hex(out, r.hash, " ");
    put_hex(out, r.src_off, " ");
    put_hex(out, r.tr_off, " ");
    put_hex(out, r.src_len, " ");
    put_hex(out, r.tr_len, "\r\n");
  }
  put_hex(out, static_cast<uint32_t>(recs.size()), "\r\n");
  return true;
}

bool trans_file_write(const std::string& path, const std::vector<TRANS_PAIR>& pairs, std::string* error) {
  std::string bytes;
  if (!trans_file_build(pairs, &bytes, error)) return false;
  plat::file_replacement rep;
  if (!rep.begin(path)) {
    if (error) *error = "cannot create a work file for " + path;
    return false;
  }
  // A short write counts as failure and skips commit().
  if (plat::file_write(rep.fd(), bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) ||
      !rep.commit()) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool trans_pairs_parse(const std::string& text, std::vector<TRANS_PAIR>* pairs, std::string* error) {
  size_t pos = 0;
  int line_no = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      if (error) *error = "line " + std::to_string(line_no) + ": no TAB between source and translation";
      return false;
    }
    // Unescaping after the split keeps an escaped TAB from separating; further raw TABs stay in
    // the translation.
    pairs->push_back({unescape(line.substr(0, tab)), unescape(line.substr(tab + 1))});
  }
  return true;
}
