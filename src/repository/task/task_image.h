// The task image: the flat form of a task definition, stored as the task's
// record of kind 10 and in the task swap file. The header comes first, then
// every table and the packed forms of the objects the tables own, in a fixed
// order of 36 sections; counts are words of the header.
//
// Images come from files: the reader checks every count, length and offset
// against the bytes present and answers an error code for a damaged image
// (the definition is then left released), never reading past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repository/task/task_def.h"

class CTL_STACK;

enum TASK_IMG_ERR : int32_t {
  TASK_IMG_OK = 0,
  TASK_IMG_SHORT = 1,       // a section runs past the bytes present
  TASK_IMG_BAD_COUNT = 2,   // a negative or impossible count
  TASK_IMG_BAD_SIZE = 3,    // the header's size word disagrees with the bytes
  TASK_IMG_BAD_ARG = 4,     // a damaged event descriptor
  TASK_IMG_BAD_FIELDS = 5,  // a damaged own-field block
  TASK_IMG_BAD_FORM = 6,    // a damaged form
  TASK_IMG_BAD_EVENT = 7,   // a damaged user event
  TASK_IMG_TOO_BIG = 8,     // above 16 MB
};
const char* task_img_err_text(int32_t err);

// The image size of def with its forms (the own-field block size refreshed
// first); -1 when it is above 16 MB ("Task Is Too Big" is logged).
int64_t task_image_size(TASK_DEF* def, const DSP_SET* forms);
// Writes the image (the size goes into the header's word 0 and the
// record's image-size word). False when it is too big (out untouched).
bool task_image_make(TASK_DEF* def, const DSP_SET* forms, std::vector<uint8_t>& out);
// Reads an image into def (whose record is set and whose tables are empty)
// and forms; app_index is the application the own fields belong to. On an
// error def's tables are freed again.
int32_t task_image_read(TASK_DEF* def, DSP_SET* forms, const uint8_t* image, std::size_t len, int32_t app_index);

// ---- the task swap file ----
// The tasks of the main context's tree saved before a nested run that may
// replace them, restored after it. Main thread only; at most ten nested
// levels.
inline constexpr int32_t TASK_SWAP_LEVELS = 10;
// Starts a save level: all tasks of the tree (all) or the current one.
// False: the eleventh level, or the file could not be written.
bool task_swap_save(CTL_STACK& context, bool all);
// Restores the newest level's tasks and ends it; false when none is open or
// the file is damaged.
bool task_swap_restore(CTL_STACK& context);
// Ends the newest level without restoring; the new level count.
int32_t task_swap_drop();
int32_t task_swap_level();
// True while a save or restore runs.
bool task_swap_marker();
// The swap file's name while one is open (empty otherwise).
std::string task_swap_file_name();
