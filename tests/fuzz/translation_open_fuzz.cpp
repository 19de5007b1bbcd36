// The translation file reader on arbitrary bytes: opening and looking up
// never crash; a damaged file leaves translation off.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/sys/translation_file.h"
#include "rt/run/gctx.h"

namespace {

// The process's context: its file table opens the files.
GCTX* g_ctx = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quarn_trans_fuzz_" + std::to_string(::getpid());
  if (!g_ctx) g_ctx = new GCTX(GCTX_DEFAULT_ID);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  TRANSLATION_FILE tf(g_ctx);
  if (tf.open(path.c_str())) {
    for (const char* text : {"Cancel", "OK", "Text 30604", "Text 41194", ""}) {
      const char* r = tf.translate(text, static_cast<int32_t>(std::char_traits<char>::length(text)));
      if (!r) __builtin_trap();
    }
    for (int32_t i = 0; i < tf.entry_count() && i < 64; ++i) {
      const TRANSLATION_FILE::ENTRY* e = tf.entry(i);
      if (e->translation_length > TRANS_TEXT_MAX) __builtin_trap();
    }
  }
  tf.close();
  ::unlink(path.c_str());
  return 0;
}
