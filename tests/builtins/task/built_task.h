// A task of an application made by the application builder, read back from
// its task image as the runtime loads it.
#pragma once

#include <cstdint>

#include "app_builder/app_build.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"

// Task task_id's definition (owned by the caller), its record of kind
// letter `kind` (0: none); null when the image does not read.
inline TASK_DEF* built_task_load(const APP_BUILT& built, int32_t task_id, char kind = 0) {
  for (const SECTION_TASK& t : built.tasks) {
    if (t.task_id != task_id) continue;
    TASK_DEF* def = task_def_new();
    def->rec = new TASK_REC();
    bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(task_id));
    def->rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
    DSP_SET forms;
    if (task_image_read(def, &forms, t.record.data(), t.record.size(), 0) == TASK_IMG_OK) return def;
    task_def_delete(def);
  }
  return nullptr;
}
