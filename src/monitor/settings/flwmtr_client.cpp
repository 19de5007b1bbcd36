/*
 * Tells a browser client which monitor flags are on and reads the events it reports back.
 * FLWMTR::client_config keeps what it last sent in sent_flags and config_sent, so later calls
 * write only the differences. In the other direction flwmtr_client_line_parse picks one act
 * element out of a message and reads its fields through attribute().
 */
#include "monitor/settings/flwmtr_client.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor/flwmtr.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

namespace {

constexpr int kSentFlags = FLWMTR_FLAG_TRIGGER + 1;  // indexes 0-10 are compared and kept

// The value of attribute `name` in the element's text (name="value" or
// name='value', blanks around "=" allowed); false when it is missing.
bool attribute(std::string_view element, std::string_view name, std::string* value) {
  // Walks whole attributes instead of searching for the name, so text inside a quoted value cannot
  // match: in info="id=7" id="3" the id is 3.
  size_t i = 0;
  const size_t n = element.size();
  auto blank = [&](size_t k) { return k < n && (element[k] == ' ' || element[k] == '\t' || element[k] == '\r' || element[k] == '\n'); };
  while (i < n) {
    while (blank(i)) ++i;
    const size_t name_at = i;
    while (i < n && !blank(i) && element[i] != '=') ++i;
    const std::string_view found = element.substr(name_at, i - name_at);
    while (blank(i)) ++i;
    // A word without "=" is passed over and the scan goes on with the next one.
    if (i >= n || element[i] != '=') {
      if (i == name_at) ++i;
      continue;
    }
    ++i;
    while (blank(i)) ++i;
    std::string_view v;
    if (i < n && (element[i] == '"' || element[i] == '\'')) {
      const char quote = element[i++];
      const size_t close = element.find(quote, i);
      // Without a closing quote the value runs to the end of the element.
      const size_t end = close == std::string_view::npos ? n : close;
      v = element.substr(i, end - i);
      i = end == n ? n : end + 1;
    } else {
      const size_t at = i;
      while (i < n && !blank(i)) ++i;
      v = element.substr(at, i - at);
    }
    if (found == name) {
      value->assign(v);
      return true;
    }
  }
  return false;
}

}  // namespace

int flwmtr_client_flag(const FLWMTR* monitor, int flag) {
  // An index outside the table reads as off, before either flag array is touched.
  if (flag < 0 || flag >= FLWMTR_FLAG_COUNT) return 0;
  const FLWMTR_STATE& st = flwmtr_state();
  if (flwmtr_on() && st.local_flags[flag]) return 1;
  const ENV_RECORD* env = monitor ? monitor->env() : nullptr;
  if (env && env->k.remote_flow_monitor && flwmtr_remote_on() && st.remote_flags[flag]) return 1;
  return 0;
}

void FLWMTR::client_config(Mstring* out, bool root_unsent) {
  if (!out) return;
  const int enabled = flwmtr_client_flag(this, FLWMTR_FLAG_LOG_BROWSER);
  // The client holds no configuration yet, so the record goes back to all off and every attribute
  // whose flag is on is written again.
  if (root_unsent) {
    config_sent = 0;
    for (int32_t& v : sent_flags) v = 0;
  }
  if (!enabled) {
    // The switch-off is announced once; after that nothing is written until the flag comes on
    // again.
    if (!config_sent) return;
    out->append_cstr("<flwmtr_config enabled=\"0\"/>");
    config_sent = 0;
    return;
  }
  int now[kSentFlags];
  // The first configuration is written even when no flag differs, as it has to carry enabled="1".
  bool changed = !config_sent;
  for (int i = 0; i < kSentFlags; ++i) {
    now[i] = flwmtr_client_flag(this, i);
    if (now[i] != sent_flags[i]) changed = true;
  }
  if (!changed) return;
  out->append_cstr("<flwmtr_config");
  for (const FLWMTR_CLIENT_ATTR& a : FLWMTR_CLIENT_ATTRS) {
    // If only flag 0 went from 1 to 0 since the last element, the result is <flwmtr_config
    // start="0"/>.
    if (now[a.flag] == sent_flags[a.flag]) continue;
    out->append_char(' ').append_cstr(a.name).append_cstr(now[a.flag] ? "=\"1\"" : "=\"0\"");
  }
  if (!config_sent) out->append_cstr(" enabled=\"1\"");
  out->append_cstr("/>");
  config_sent = 1;
  for (int i = 0; i < kSentFlags; ++i) sent_flags[i] = now[i];
}

int flwmtr_client_line_parse(const Mstring& message, int from, int to, char* category, int* code, Mstring* info,
                             Mstring* time) {
  const std::string_view text(message.c_str(), message.length());
  if (from < 0) from = 0;
  // For an empty message this makes to -1, and the next test returns.
  if (to >= static_cast<int>(text.size())) to = static_cast<int>(text.size()) - 1;
  if (from > to) return -1;
  const size_t at = text.find("<act ", static_cast<size_t>(from));
  // Only the start of the element must lie in the range; its ">" may come after to.
  if (at == std::string_view::npos || at > static_cast<size_t>(to)) return -1;
  const size_t close = text.find('>', at);
  if (close == std::string_view::npos) return -1;
  // Skips the five characters of "<act ": for <act id="7"> at position 0 the element is id="7",
  // the code 7 and the result 11.
  const std::string_view element = text.substr(at + 5, close - at - 5);
  std::string v;
  if (category) *category = attribute(element, "type", &v) && !v.empty() ? v[0] : ' ';
  if (code) *code = attribute(element, "id", &v) ? std::atoi(v.c_str()) : -1;
  if (info) *info = attribute(element, "info", &v) ? v.c_str() : "";
  if (time) *time = attribute(element, "time", &v) ? v.c_str() : "";
  return static_cast<int>(close);
}
