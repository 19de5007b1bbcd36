// The web-online table: names mapped to the client-side calls of browser
// events, built once from three constant-file texts and "QUARN_WEBONLINE";
// and the fixed table of browser event codes.
#pragma once

#include <cstdint>

inline constexpr const char* WEBONLINE_SECTION = "QUARN_WEBONLINE";
inline constexpr int WEB_ONLINE_MAX = 50;
inline constexpr int WEB_TEXT_NAMES = 708;
inline constexpr int WEB_TEXT_FLAGS = 709;
inline constexpr int WEB_TEXT_VALUES = 710;

struct WEB_ONLINE_ENTRY {
  char* name;
  char* value;
  int32_t flag_h;
  int32_t flag_n;
  int32_t flag_v;
};

void web_online_load();
void web_online_free();
const char* web_online_value(const char* name);
int32_t web_online_index(const char* name);
int32_t web_online_count();
const WEB_ONLINE_ENTRY* web_online_entry(int32_t index);
// Copies the event name and handler attribute of an event letter (empty for
// an unknown letter).
void web_event_names(char letter, char* event_name, char* handler);
