// A stand-in local-language library of the Japanese edition whose flag
// entry answers the key "I" with the letter the test puts in the
// environment variable PROPS_LOCAL_FLAG (0 when unset).
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

__attribute__((visibility("default"))) int32_t local_init(const void*, int32_t) { return 1; }

__attribute__((visibility("default"))) int32_t local_get_language() { return 'J'; }

__attribute__((visibility("default"))) int32_t local_quarn_flag(const char* key) {
  const char* v = std::getenv("PROPS_LOCAL_FLAG");
  return key && !std::strcmp(key, "I") && v ? v[0] : 0;
}

}  // extern "C"
