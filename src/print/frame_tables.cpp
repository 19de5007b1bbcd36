#include "print/form_out.h"

#include <mutex>
#include <string>

#include "repository/const_file.h"

void form_out_frames_load(FORM_OUT_CTX& ctx) {
  char text[256];
  const int32_t single = const_file_loaded() ? const_msg_get(text, 12) : 0;
  ctx.single = frame_chars_from(text, single);
  const int32_t dbl = const_file_loaded() ? const_msg_get(text, 13) : 0;
  ctx.dbl = frame_chars_from(text, dbl);
}

const char* frame_chars_of_style(char style) {
  // The constant file's two frame sets, read once it is loaded; the texts
  // stay for the run (raw printing indexes them once per process).
  static std::mutex lock;
  static std::string sets[2];
  static bool read[2] = {false, false};
  const int which = style == 'S' ? 0 : style == 'D' ? 1 : -1;
  if (which < 0) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (!read[which] && const_file_loaded()) {
    char text[256];
    const int32_t length = const_msg_get(text, which == 0 ? 12 : 13);
    // A set the file does not hold has no characters (the plain fill-in of
    // form output would make '+', '|' and '-' frame characters).
    if (length >= FC_COUNT) sets[which].assign(text, FC_COUNT);
    read[which] = true;
  }
  return read[which] && !sets[which].empty() ? sets[which].c_str() : nullptr;
}
