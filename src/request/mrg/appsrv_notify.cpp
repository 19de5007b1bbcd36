// What the server tells the broker besides requests: the applications it
// offers (the list handed to MRGStartup and MRGNotifyApps), the open one,
// and the local port argument of the start from the communications section.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gui/frame/main_frame.h"
#include "platform/rq/rq.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "rt/run/gctx.h"
#include "settings/ini/ini_file.h"
#include "settings/sys_sections.h"

namespace {

// The one list of the server, replaced by each notification of the
// applications.
std::mutex g_apps_lock;
APP_LIST* g_apps = nullptr;

// The characters of an INI value without its trailing blanks.
std::string value_text(const char* value, int32_t n) {
  std::string text(value, static_cast<size_t>(n > 0 ? n : 0));
  const size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Whether the field (blanks around it allowed) is the number 2.
bool field_is_two(const std::string& field) {
  const size_t a = field.find_first_not_of(' ');
  if (a == std::string::npos) return false;
  const size_t b = field.find_last_not_of(' ');
  const std::string digits = field.substr(a, b - a + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::strtol(digits.c_str(), nullptr, 10) == 2;
}

}  // namespace

APP_LIST* app_list_make(int32_t n) {
  auto* list = new APP_LIST;
  list->capacity = (n < 0 ? 0 : n) + 1;
  list->items = static_cast<char**>(std::calloc(static_cast<size_t>(list->capacity), sizeof(char*)));
  if (!list->items) std::abort();
  app_list_add(list, "");
  return list;
}

void app_list_add(APP_LIST* list, const char* text) {
  if (!list || list->count >= list->capacity) return;
  const size_t n = std::strlen(text ? text : "");
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) std::abort();
  std::memcpy(copy, text ? text : "", n + 1);
  list->items[list->count++] = copy;
}

void app_list_free(APP_LIST* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->capacity; ++i) std::free(list->items[i]);
  std::free(list->items);
  delete list;
}

void appsrv_apps_new() {
  APP_LIST* made = app_list_make(static_cast<int32_t>(system_table().count()));
  std::lock_guard<std::mutex> g(g_apps_lock);
  app_list_free(g_apps);
  g_apps = made;
}

void appsrv_apps_delete() {
  std::lock_guard<std::mutex> g(g_apps_lock);
  app_list_free(g_apps);
  g_apps = nullptr;
}

void appsrv_apps_fill() {
  std::lock_guard<std::mutex> g(g_apps_lock);
  if (!g_apps) return;
  const SYSTEM_TABLE& systems = system_table();
  for (uint32_t i = 0; i < systems.count(); ++i) {
    const char* name = systems[i].name;
    if (name && *name) app_list_add(g_apps, name);
  }
  g_apps->current = app_current();
}

const APP_LIST* appsrv_apps() { return g_apps; }

void appsrv_notify_apps() {
  if (!appsrv_started()) return;
  appsrv_apps_new();
  appsrv_apps_fill();
  std::lock_guard<std::mutex> g(g_apps_lock);
  MRGNotifyApps(g_apps);
}

void appsrv_notify_opened_app() {
  if (!appsrv_started()) return;
  const int32_t current = app_current();
  const SYSTEM_TABLE& systems = system_table();
  const char* name = nullptr;
  if (current >= 1 && static_cast<uint32_t>(current) <= systems.count())
    name = systems[static_cast<uint32_t>(current - 1)].name;
  if (!name) name = "";
  if (MRGNotifyOpenedApp(name) == RQ_ERR_NOT_OFFERED) ctx_show_message(2207, RQ_ERR_NOT_OFFERED, gctx_default());
}

std::string appsrv_local_port_arg() {
  std::string out;
  constexpr int32_t kRoom = 1024;
  char key[128], value[kRoom];
  ini_open(0);
  for (int32_t n = ini_section_first(COMMS_SECTION, key, sizeof key, value, kRoom); n > 0;
       n = ini_section_next(COMMS_SECTION, key, sizeof key, value, kRoom)) {
    const std::string entry = value_text(value, n);
    const size_t first = entry.find(',');
    if (first == std::string::npos) continue;
    if (!field_is_two(entry.substr(0, first))) continue;
    const size_t second = entry.find(',', first + 1);
    if (second != std::string::npos) out = "/LocalPort=" + entry.substr(second + 1);
    break;
  }
  ini_close();
  return out;
}

int32_t appsrv_local_port(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return 0;
  const size_t a = arg.find_first_not_of(' ', eq + 1);
  if (a == std::string::npos) return 0;
  const size_t b = arg.find_last_not_of(' ');
  const std::string digits = arg.substr(a, b - a + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long port = std::strtol(digits.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535 ? static_cast<int32_t>(port) : 0;
}
