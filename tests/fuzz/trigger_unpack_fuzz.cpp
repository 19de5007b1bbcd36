// Fuzz target of the event descriptor reader.
//
// Input: packed descriptors one after the other. The bytes are copied into a
// block of exactly their size, so ASan sees any read past them. Each read
// either fails, leaving cursor and descriptor as they were, or advances the
// cursor within the bytes; a descriptor read packs again to bytes that read
// back to an equal descriptor with the same name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rt/event/trigger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  const uint8_t* p = block.data();
  const uint8_t* end = p + block.size();
  while (p < end) {
    TriggerClass t;
    const uint8_t* at = p;
    const int code = t.unpack(p, end);
    if (code != TRIG_UNPACK_OK) {
      if (p != at || !t.is_no_event() || t.name) std::abort();
      break;
    }
    if (p <= at || p > end) std::abort();
    std::vector<uint8_t> again(static_cast<std::size_t>(t.packed_size()));
    uint8_t* w = again.data();
    t.pack(w);
    if (w != again.data() + again.size()) std::abort();
    TriggerClass back;
    const uint8_t* r = again.data();
    if (back.unpack(r, again.data() + again.size()) != TRIG_UNPACK_OK || r != w) std::abort();
    if (!back.equal(t)) std::abort();
    if ((t.name == nullptr) != (back.name == nullptr)) std::abort();
    if (t.name && std::strcmp(t.name, back.name) != 0) std::abort();
  }
  return 0;
}
