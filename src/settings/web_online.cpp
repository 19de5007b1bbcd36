/*
 * Builds a fixed-size table of name/value/flag entries and answers lookups on it, and separately
 * translates event letters through a constant table. Loading pairs comma-separated words of the
 * constant texts by position, then appends one entry per key of the ini section, so both sources
 * share the same slots. The table and its count are file-level state guarded during load and free
 * by g_init; the lookups read them without taking it, so loading has to come first.
 */
#include "settings/web_online.h"

#include <cstring>
#include <string>

#include "base/core/init_counter.h"
#include "base/hooks/const_access.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {

INIT_COUNTER g_init;
WEB_ONLINE_ENTRY g_entries[WEB_ONLINE_MAX];
int32_t g_count = 0;

struct EVENT_ROW {
  const char* name;
  const char* handler;
};
// Parallel to kEvents: a letter's position here is its row there, so both must change together.
// 'K' is at index 3 and gives "click".
constexpr const char* kLetters = "ABCKEFMORSDHLUP";
constexpr EVENT_ROW kEvents[] = {
    {"abort", "onAbort"},       {"blur", "onBlur"},   {"change", "onChange"},   {"click", "onClick"},
    {"error", "onError"},       {"focus", "onFocus"}, {"mouseout", "onMouseOut"}, {"mouseover", "onMouseOver"},
    {"reset", "onReset"},       {"select", "onSelect"}, {"dblclick", "onDblClick"}, {"help", "onHelp"},
    {"load", "onLoad"},         {"unload", "onUnload"}, {"keypress", "onKeyPress"},
};

std::string const_text(int number) {
  std::string t(4096, '\0');
  const int n = const_text_get(number, t.data(), static_cast<int>(t.size()));
  t.resize(static_cast<size_t>(n > 0 ? n : 0));
  return t;
}

// Looks at the first two characters only. N and V count in either place, H only in the first: "HN"
// sets flag_h and flag_n, "NH" sets flag_n alone.
void set_flags(WEB_ONLINE_ENTRY* e, const std::string& word) {
  const char a = word.size() > 0 ? word[0] : 0, b = word.size() > 1 ? word[1] : 0;
  e->flag_n = a == 'N' || b == 'N';
  e->flag_v = a == 'V' || b == 'V';
  e->flag_h = a == 'H';
}

}  // namespace

void web_online_load() {
  if (!g_init.begin(false)) return;
  for (auto& e : g_entries) {
    sect_text_free(&e.name);
    sect_text_free(&e.value);
    e = WEB_ONLINE_ENTRY{};
  }
  const std::string names = const_text(WEB_TEXT_NAMES), values = const_text(WEB_TEXT_VALUES),
                    flags = const_text(WEB_TEXT_FLAGS);
  int32_t count = 0;
  if (!names.empty()) {
    size_t np = 0, vp = 0;
    // Once the values run out, the remaining names get an empty value: names "a,b,c" with values
    // "1,2" leave c empty.
    bool values_left = true;
    for (;;) {
      if (count >= WEB_ONLINE_MAX) break;
      const size_t nc = names.find(',', np);
      std::string value;
      if (values_left) {
        const size_t vc = values.find(',', vp);
        value = values.substr(vp, vc == std::string::npos ? std::string::npos : vc - vp);
        if (vc == std::string::npos)
          values_left = false;
        else
          vp = vc + 1;
      }
      WEB_ONLINE_ENTRY& e = g_entries[count++];
      e.name = sect_text(names.substr(np, nc == std::string::npos ? std::string::npos : nc - np).c_str());
      e.value = sect_text(value.c_str());
      if (nc == std::string::npos) break;
      np = nc + 1;
    }
    size_t fp = 0;
    for (int32_t i = 0; i < count; ++i) {
      const size_t fc = flags.find(',', fp);
      if (fc == std::string::npos) break;  // the last word keeps no flags
      set_flags(&g_entries[i], flags.substr(fp, fc - fp));
      fp = fc + 1;
    }
  }
  ini_lock();
  ini_open(0);
  sect_walk_each(WEBONLINE_SECTION, 1024, [&](char* key, const char* value) {
    // The constant texts may already have filled the table, so this is tested before a slot is
    // taken.
    if (count >= WEB_ONLINE_MAX) return false;
    const std::string v = value;
    WEB_ONLINE_ENTRY& e = g_entries[count++];
    e.name = sect_text(key);
    // Splits at the first comma: "calc,NV" stores "calc" and sets flag_n and flag_v; without a
    // comma the value is empty and the flags stay zero.
    const size_t c = v.find(',');
    if (c == std::string::npos) {
      e.value = sect_text("");
    } else {
      e.value = sect_text(v.substr(0, c).c_str());
      set_flags(&e, v.substr(c + 1));
    }
    return count < WEB_ONLINE_MAX;
  });
  ini_close();
  ini_unlock();
  g_count = count;
  g_init.unlock();
}

void web_online_free() {
  if (!g_init.release(false)) return;
  g_init.lock();
  for (int32_t i = 0; i < g_count; ++i) {
    sect_text_free(&g_entries[i].name);
    sect_text_free(&g_entries[i].value);
    g_entries[i] = WEB_ONLINE_ENTRY{};
  }
  g_count = 0;
  g_init.dec();
  g_init.unlock();
}

// An exact, case-sensitive match where the first entry wins, so a name from the constant texts
// hides the same name from the ini section.
int32_t web_online_index(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].name, name) == 0) return i;
  return -1;
}

// An unknown or null name gives the literal "NotFound", not null; otherwise the pointer is the
// table's own text, which web_online_free releases.
const char* web_online_value(const char* name) {
  const int32_t i = web_online_index(name);
  return i < 0 ? "NotFound" : g_entries[i].value;
}

int32_t web_online_count() { return g_count; }

const WEB_ONLINE_ENTRY* web_online_entry(int32_t i) { return i >= 0 && i < g_count ? &g_entries[i] : nullptr; }

void web_event_names(char letter, char* event_name, char* handler) {
  // The zero test matters: strchr would match the terminator of kLetters and index one row past
  // kEvents.
  const char* p = letter ? std::strchr(kLetters, letter) : nullptr;
  const EVENT_ROW* r = p ? &kEvents[p - kLetters] : nullptr;
  std::strcpy(event_name, r ? r->name : "");
  std::strcpy(handler, r ? r->handler : "");
}
