// One primary key for a hand-made data-file definition: key 1 of one
// segment on the first field, key text "PKEY" (owned by the definition).
#pragma once

#include "base/core/memory.h"
#include "fm/def/dsrc_def.h"

inline void dsrc_pkey_set(DSRC_DEF& f) {
  f.key_count = 1;
  f.keys = static_cast<KEY_DEF*>(mem_zalloc(sizeof(KEY_DEF)));
  f.keys[0].number = 1;
  f.keys[0].seg_count = 1;
  f.keys[0].len_name = 4;
  f.seg_count = 1;
  f.segs = static_cast<KEY_SEG*>(mem_zalloc(sizeof(KEY_SEG)));
  f.segs[0].field = 0;
  f.names_size = 4;
  f.names = static_cast<char*>(mem_dup(4, "PKEY"));
}
