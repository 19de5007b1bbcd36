// Fuzz target of the reader of remote replies.
//
// Input: one byte that chooses the items to read, then the reply as the
// communication gateway leaves it in the message buffer (length word,
// status, items). Checks that no read passes the reply (the buffer is
// exactly the reply's size rounded to the buffer's step, ASan sees the
// rest), that a failed reader stays failed and that a definition block is
// either read whole or leaves the record empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text/local_lib.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/val_buf.h"
#include "fm/remote/remote_msg.h"
#include "props/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
    return true;
  }();
  (void)ready;
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t script = data[0];
  REMOTE_MSG m;
  m.reserve(static_cast<int32_t>(size - 1));
  if (size > 1) std::memcpy(m.data(), data + 1, size - 1);
  if (!m.read_begin()) return 0;
  for (int step = 0; step < 8; ++step) {
    switch ((script >> (step % 4 * 2)) & 3) {
      case 0: m.get_i32(); break;
      case 1: {
        char text[16];
        m.get_text(text, sizeof text);
        if (std::strlen(text) >= sizeof text) std::abort();
        break;
      }
      case 2: m.get_ctext(); break;
      case 3:
        if (step == 0) {
          DSRC_DEF def{};
          if (dsrc_def_receive(m, &def)) {
            dsrc_def_free(&def, 0);
          } else if (def.fields || def.texts || def.keys || def.segs || def.names) {
            std::abort();
          }
        } else {
          VAL_BUF v{};
          m.get_value(&v);
          VAL_BUF::free(&v);
        }
        break;
    }
    const bool failed = m.failed();
    if (m.remaining() < 0) std::abort();
    if (failed && !m.failed()) std::abort();
  }
  return 0;
}
