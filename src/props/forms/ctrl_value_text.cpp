// The display text of a control's value.
#include "props/forms/ctrl_value_text.h"

#include <algorithm>
#include <cstring>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "base/value/valtext.h"
#include "props/forms/forms_services.h"

namespace {

PIC_FMT& formatter() {
  if (PIC_FMT* f = forms_services().formatter()) return *f;
  thread_local PIC_FMT own;
  return own;
}

bool is_large_object(char cls) { return cls == 'O' || cls == 'L' || cls == 'X'; }

}  // namespace

char ctrl_storage_class(char attribute) {
  switch (attribute) {
    case ' ':
    case 'A':
    case 'M':
      return 'A';
    case 'B':
      return 'B';
    case 'N':
    case 'D':
    case 'T':
      return 'N';
    case 'V':
      return 'O';
    default:
      return attribute;
  }
}

const char* ctrl_value_text(char attribute, const void* value, const char* picture, int32_t value_len,
                            const char* range, char** buffer, int32_t* length) {
  if (attribute == ' ') attribute = 'A';
  const char cls = ctrl_storage_class(attribute);
  if (!picture) picture = "";
  if (!range) range = "";
  PIC_FMT& fmt = formatter();
  const char* v = static_cast<const char*>(value);

  if (is_large_object(cls) || !v) {
    // A large object has no display text; neither has a missing value.
    *length = 0;
    return *buffer;
  }
  if (cls == 'A') {
    if (value_len < 0) value_len = 0;
    const int32_t pic_len = fmt.picture().display_len(picture, static_cast<int>(std::strlen(picture)), 'A');
    const int32_t width = std::max(pic_len, value_len);
    if (width > CTRL_TEXT_ROOM) {
      *buffer = static_cast<char*>(mem_zalloc(width + 1));
      *length = width;
    }
    fmt.alpha_to_text(*buffer, *length, v, value_len, picture, range, false);
  } else if (cls == 'B') {
    fmt.logical_to_text(*buffer, *length, static_cast<unsigned char>(v[0]), picture, range);
  } else {
    // The formatter fills a field of CTRL_NUMBER_FIELD bytes; a smaller
    // buffer keeps its own size.
    const int32_t field = std::min(*length, CTRL_NUMBER_FIELD);
    NUM_TYPE num;
    std::memcpy(&num, v, sizeof num);
    int32_t written = 0;
    fmt.value_to_text(*buffer, field, num, attribute, picture, &written, nullptr);
    *length = std::min(written, field);
  }
  if (!(cls == 'N' && local_language_letter() == 'J')) *length = str_trim_len(*buffer, *length);
  const char* text = *buffer;
  if (cls != 'A')
    while (*length > 0 && *text == ' ') {
      ++text;
      --*length;
    }
  return text;
}

void ctrl_value_text_set(int32_t win, int32_t ctrl, char attribute, const void* value, const char* picture,
                         int32_t value_len, const char* range) {
  char local[CTRL_TEXT_ROOM + 1] = {};
  char* buffer = local;
  int32_t length = CTRL_TEXT_ROOM;
  const char* text = ctrl_value_text(attribute, value, picture, value_len, range, &buffer, &length);
  const FORMS_WINDOW_SERVICES& s = forms_window_services();
  if (s.win_ctrl_prop_set) {
    const WIN_CTRL_PROP prop{15, 0, reinterpret_cast<intptr_t>(text), length};
    s.win_ctrl_prop_set(win, ctrl, 1, &prop);
  }
  if (buffer != local) mem_release(buffer);
}
