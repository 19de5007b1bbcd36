// Fuzz target of the request arguments: an argument list as a request may
// bring it, published, loaded into a task's fields and written back.
//
// Input: a flag byte (bit 0 SOAP, bit 1 linked first task, bit 2 the caller
// wants its arguments back, bit 3 serialised arguments allowed, bit 4 a
// result value wanted), a field count byte (at most 8) and one byte per
// field (attribute, parameter flag, size from a table), then entries: a
// type byte, a length byte and that many bytes. No entry may be read past
// the input; the write-back must keep every argument's bytes addressable
// for its length; an unwrapped text is never longer than its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "request/mrg/req_args.h"

namespace {

struct FUZZ_FIELD {
  REQ_FIELD def;
  std::vector<uint8_t> value;
  std::string blob;
  bool null = false;
  bool modified = false;
};

class FUZZ_TASK : public REQ_TASK {
 public:
  std::vector<FUZZ_FIELD> cells;
  int32_t params = 0;
  int32_t field_count() override { return static_cast<int32_t>(cells.size()); }
  int32_t param_count() override { return params; }
  REQ_FIELD field(int32_t n) override { return cells[n].def; }
  uint8_t* value(int32_t n) override { return cells[n].value.data(); }
  std::string blob_get(int32_t n) override { return cells[n].blob; }
  void blob_set(int32_t n, const void* data, size_t length) override {
    cells[n].blob.assign(static_cast<const char*>(data), length);
  }
  void ref_set(int32_t n, const BLOB_TYPE& ref) override {
    cells[n].blob.assign(ref.data ? reinterpret_cast<const char*>(ref.data) : "", ref.data ? ref.length : 0);
  }
  bool null_get(int32_t n) override { return cells[n].null; }
  void null_set(int32_t n, bool null) override { cells[n].null = null; }
  bool modified_get(int32_t n) override { return cells[n].modified; }
  void modified_clear(int32_t n) override { cells[n].modified = false; }
  void default_set(int32_t n) override { std::fill(cells[n].value.begin(), cells[n].value.end(), 0); }
  void call_args_count_set(int32_t) override {}
  bool result_eval(REQ_VALUE* out) override {
    if (cells.empty()) return false;
    out->letter = cells[0].def.attr;
    out->bytes.assign(cells[0].value.begin(), cells[0].value.end());
    return true;
  }
  std::string where() override { return "Fuzz.Task"; }
};

struct KIND {
  char attr;
  int32_t size;
  const char* picture;
};
constexpr KIND kKinds[] = {{'A', 6, ""},      {'A', 1, ""},        {'N', 20, "5.2"}, {'N', 20, "9"},
                           {'D', 20, "DD/MM/YYYY"}, {'T', 20, "HH:MM"}, {'B', 1, ""},    {'B', 4, ""},
                           {'O', 24, ""},     {'M', 8, ""}};

// The request road reads its settings from the engine's settings file, as
// a server always has one: a file of the target's own, written once.
bool settings_file_made() {
  static const bool made = [] {
    char dir[] = "/tmp/qnreqargsXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string path = std::string(dir) + "/quarn.ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs("[QUARN_ENV]\r\n", f);
    std::fclose(f);
    static std::string made_dir;
    made_dir = dir;
    std::atexit([] {
      std::remove((made_dir + "/quarn.ini").c_str());
      std::remove(made_dir.c_str());
    });
    return setenv("QNENV", path.c_str(), 1) == 0;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!settings_file_made()) std::abort();
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t nfields = std::min<size_t>(data[1], 8);
  size_t at = 2;
  if (size < at + nfields) return 0;
  FUZZ_TASK task;
  for (size_t i = 0; i < nfields; ++i) {
    const uint8_t b = data[at++];
    const KIND& k = kKinds[b % (sizeof kKinds / sizeof kKinds[0])];
    FUZZ_FIELD f;
    f.def.name = "F" + std::to_string(i);
    f.def.attr = k.attr;
    f.def.size = k.size;
    f.def.picture = k.picture;
    f.def.parameter = (b & 0x80) != 0;
    f.def.kind = (b & 0x40) ? 'R' : 'V';
    f.def.range = (b & 0x20) ? "Yes,No" : "";
    f.value.assign(static_cast<size_t>(k.size), 0);
    if (f.def.parameter) ++task.params;
    task.cells.push_back(f);
  }
  std::deque<std::string> bytes;
  std::vector<MRG_ARG> list;
  while (at + 2 <= size) {
    const int8_t type = static_cast<int8_t>(data[at]);
    const size_t len = data[at + 1];
    at += 2;
    if (at + len > size) break;
    bytes.emplace_back(reinterpret_cast<const char*>(data + at), len);
    at += len;
    list.push_back(MRG_ARG{bytes.back().data(), static_cast<uint32_t>(len), type});
  }
  for (const std::string& b : bytes) {
    std::string out(b.size(), '\0');
    uint32_t n = 0;
    if (appsrv_hyper_args_unescape(b.data(), static_cast<uint32_t>(b.size()), out.data(), &n) && n > b.size())
      std::abort();
  }
  REQ_ARGS args;
  args.allow_serialised_set((flags & 8) != 0);
  uint32_t rflags = 0;
  if (flags & 1) rflags |= RQ_FLAG_SOAP;
  if (flags & 4) rflags |= RQ_FLAG_RESULTS;
  if (flags & 16) rflags |= RQ_FLAG_RETURN_VALUE;
  PARAM_DICT params;
  args.request_begin(-1, list.data(), static_cast<int32_t>(list.size()), rflags, RQ_KIND_PROGRAM);
  const int32_t r = args.to_task(task, params, (flags & 2) != 0);
  if (r > static_cast<int32_t>(list.size())) std::abort();
  for (size_t i = 0; i < task.cells.size(); ++i) {
    task.cells[i].modified = ((flags >> 5) + i) % 2 == 0;
    task.cells[i].null = i % 3 == 2 && (flags & 0x80);
  }
  args.from_task(task, params);
  volatile uint8_t sink = 0;
  for (const MRG_ARG& a : list)
    for (uint32_t i = 0; a.data && i < a.length; ++i) sink = sink ^ static_cast<uint8_t>(a.data[i]);
  if (const MRG_ARG* res = args.result())
    if (res->data[res->length] != 0) std::abort();
  (void)sink;
  args.request_end();
  return 0;
}
