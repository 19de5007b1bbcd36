// A stand-in local-language library that takes the raw printing over. It
// keeps a log of the calls it got ("ini", "open:First/dev/7", "chr:0:65",
// ...), read back through local_quarn_flag.
#include <cstdint>
#include <string>

extern "C" {

namespace {
std::string g_log;
void note(const std::string& s) { g_log += s + ";"; }
}  // namespace

__attribute__((visibility("default"))) int32_t local_init(const void*, int32_t) { return 1; }
__attribute__((visibility("default"))) int32_t local_get_language() { return ' '; }

__attribute__((visibility("default"))) int32_t local_print_ini(void* module) {
  note(module ? "ini" : "ini:null");
  return 1;
}
__attribute__((visibility("default"))) void local_print_trm() { note("trm"); }
__attribute__((visibility("default"))) int32_t local_print_open(int32_t* slot, const char* printer,
                                                                const char* device, void*, void* frame,
                                                                void* settings, int32_t context) {
  note("open:" + std::string(printer) + "/" + device + "/" + std::to_string(context) + (frame ? "/frame" : "") +
       (settings ? "/settings" : ""));
  *slot = 42;
  return 1;
}
__attribute__((visibility("default"))) int32_t local_print_close(int32_t slot, int32_t context) {
  note("close:" + std::to_string(slot) + ":" + std::to_string(context));
  return 1;
}
__attribute__((visibility("default"))) int32_t local_print_chr(int32_t slot, int32_t byte) {
  note("chr:" + std::to_string(slot) + ":" + std::to_string(byte));
  return 5;
}
__attribute__((visibility("default"))) int32_t local_print_eol(int32_t slot) {
  note("eol:" + std::to_string(slot));
  return 6;
}
__attribute__((visibility("default"))) int32_t local_print_tof(int32_t slot) {
  note("tof:" + std::to_string(slot));
  return 7;
}
__attribute__((visibility("default"))) int32_t local_print_pass_through(int32_t slot, const char* data, int32_t n) {
  note("pass:" + std::to_string(slot) + ":" + std::string(data, static_cast<std::size_t>(n)));
  return 8;
}

// The log, read through the flag entry one character at a time: the key
// "len" gives its length, "at<N>" its N-th byte.
__attribute__((visibility("default"))) int32_t local_quarn_flag(const char* key) {
  std::string k = key;
  if (k == "len") return static_cast<int32_t>(g_log.size());
  if (k.rfind("at", 0) == 0) {
    std::size_t i = std::stoul(k.substr(2));
    return i < g_log.size() ? static_cast<unsigned char>(g_log[i]) : -1;
  }
  if (k == "clear") {
    g_log.clear();
    return 1;
  }
  return 0;
}
}
