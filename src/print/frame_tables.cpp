#include "print/form_out.h"
#include "repository/const_file.h"

void form_out_frames_load(FORM_OUT_CTX& ctx) {
  char text[256];
  const int32_t single = const_file_loaded() ? const_msg_get(text, 12) : 0;
  ctx.single = frame_chars_from(text, single);
  const int32_t dbl = const_file_loaded() ? const_msg_get(text, 13) : 0;
  ctx.dbl = frame_chars_from(text, dbl);
}
