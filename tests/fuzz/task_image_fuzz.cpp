// Fuzz target of the task-image reader.
//
// Input: one flags byte (bit 0: the task record carries the extra record,
// bit 1: the SQL column record), then the image. The image is copied into a
// block of exactly its size, so ASan sees any read past it. Checks that a
// read image makes an image again that reads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"

namespace {

TASK_DEF* fresh(uint32_t flags) {
  TASK_DEF* d = task_def_new();
  d->rec = new TASK_REC();
  d->rec->set_id(1);
  d->rec->set_flags(flags);
  d->forms = new DSP_SET();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 22)) return 0;
  const uint32_t flags = ((data[0] & 1) ? TASK_FLAG_EXTRA : 0) | ((data[0] & 2) ? TASK_FLAG_SQL : 0);
  std::vector<uint8_t> image(data + 1, data + size);
  TASK_DEF* d = fresh(flags);
  const int32_t err = task_image_read(d, d->forms, image.empty() ? nullptr : image.data(), image.size(), 0);
  if (err == TASK_IMG_OK) {
    std::vector<uint8_t> once;
    if (!task_image_make(d, d->forms, once)) std::abort();
    TASK_DEF* again = fresh(flags);
    if (task_image_read(again, again->forms, once.data(), once.size(), 0) != TASK_IMG_OK) std::abort();
    std::vector<uint8_t> twice;
    if (!task_image_make(again, again->forms, twice) || twice != once) std::abort();
    task_def_delete(again);
  }
  task_def_delete(d);
  return 0;
}
