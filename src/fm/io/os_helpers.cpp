#include "fm/io/os_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/sys/process.h"
#include "base/text/char_tables.h"
#include "fm/fm_services.h"
#include "fm/io/dir_services.h"
#include "platform/domain_auth.h"
#include "platform/os_probe.h"
#include "platform/process.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/lognames.h"

namespace {

bool g_server = false;

bool distribution_is_server() {
  std::FILE* f = std::fopen("/etc/os-release", "r");
  if (!f) return false;
  char line[256];
  bool server = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VARIANT_ID=", 11) != 0) continue;
    std::string v(line + 11);
    while (!v.empty() && (v.back() == '\n' || v.back() == '"')) v.pop_back();
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    server = text_same_nocase(v.c_str(), "server");
  }
  std::fclose(f);
  return server;
}

int32_t launch_result(int32_t r) {
  switch (r) {
    case 0: return 0;
    case PROCESS_QUOTA:
    case ENOMEM:
    case EAGAIN: return SHELL_NO_MEMORY;
    case PROCESS_FILE_NOT_FOUND:
    case PROCESS_PATH_NOT_FOUND:
    case ENOENT:
    case ENOTDIR: return SHELL_NOT_FOUND;
    default: return SHELL_FAILED;
  }
}

std::string interpreter_name() {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  char name[1024] = {};
  std::snprintf(name, sizeof name, "%s", env && env->k.command_processor ? env->k.command_processor : "");
  lognames_translate(name, sizeof name - 1, static_cast<int32_t>(std::strlen(name)), 0, nullptr, 0);
  std::string s(name);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.empty() ? "/bin/sh" : s;
}

}  // namespace

void os_helpers_init() {
  dir_services_start();
  g_server = distribution_is_server();
}
void os_helpers_term() {
  dir_services_stop();
  g_server = false;
}
bool os_is_server() { return g_server; }

const char* os_user_name() {
  thread_local char name[258];
  std::snprintf(name, sizeof name, "%s", plat::os_user_name().c_str());
  return name;
}

uint16_t os_version_word() {
  int major = 0, minor = 0;
  plat::os_release(&major, &minor);
  return static_cast<uint16_t>((major & 0xFF) | ((minor & 0xFF) << 8));
}

bool os_version_at_least(int major, int minor) {
  int have_major = 0, have_minor = 0;
  plat::os_release(&have_major, &have_minor);
  return have_major > major || (have_major == major && have_minor >= minor);
}

bool os_is_xp_or_later() { return os_version_at_least(5, 1); }
bool os_is_me_or_later() { return os_version_at_least(4, 90); }

void os_probe(int32_t flags[7]) {
  flags[0] = 1;
  flags[1] = 0;
  flags[2] = os_version_at_least(4, 0);
  flags[3] = os_version_at_least(4, 90);
  flags[4] = os_version_at_least(5, 0);
  flags[5] = os_version_at_least(5, 1);
  flags[6] = os_version_at_least(6, 0);
}

bool os_hebrew_ui() {
  const std::string lang = plat::ui_language();
  return lang == "he" || lang == "iw";
}

int64_t os_committed_private() { return plat::private_committed_bytes(); }

SHELL_COMMAND shell_split(const char* command) {
  SHELL_COMMAND c;
  const char* p = command ? command : "";
  while (*p == ' ' || *p == '\t') ++p;
  std::string text(p);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty() || text_same_nocase(text.c_str(), "DOS")) {
    c.program = interpreter_name();
    c.interpreter = true;
    return c;
  }
  if (text.size() > 4 && text_same_nocase(text.substr(0, 4).c_str(), "DOS ")) {
    c.program = interpreter_name();
    c.interpreter = true;
    c.interpreter_run = true;
    size_t from = 4;
    while (from < text.size() && text[from] == ' ') ++from;
    c.parameters = text.substr(from);
    return c;
  }
  size_t end = 0;
  if (text[0] == '"') {
    end = text.find('"', 1);
    c.program = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    end = end == std::string::npos ? text.size() : end + 1;
  } else {
    end = text.find(' ');
    if (end == std::string::npos) end = text.size();
    c.program = text.substr(0, end);
  }
  while (end < text.size() && text[end] == ' ') ++end;
  c.parameters = text.substr(end);
  return c;
}

int32_t shell_launch(GCTX* ctx, const char* command, int32_t show, int32_t* handle) {
  (void)ctx;
  (void)show;
  if (handle) *handle = 0;
  const SHELL_COMMAND c = shell_split(command);
  int32_t r = 0;
  if (c.interpreter) {
    std::vector<std::string> argv{c.program};
    if (c.interpreter_run) {
      argv.emplace_back("-c");
      argv.push_back(c.parameters);
    }
    r = process_start_argv(argv, nullptr, nullptr, 0);
  } else if (plat::is_program(c.program)) {
    std::vector<std::string> argv = plat::split_command_line(c.parameters);
    argv.insert(argv.begin(), c.program);
    r = process_start_argv(argv, nullptr, nullptr, 0);
  } else {
    const int e = plat::open_document(c.program, process_child_environment());
    r = e == 0 ? 0 : e == ENOENT ? SHELL_NOT_FOUND : SHELL_FAILED;
    if (r == SHELL_NOT_FOUND || r == SHELL_FAILED) return r;
  }
  r = launch_result(r);
  if (r == 0 && handle) *handle = 1;
  return r;
}

void gui_wait(GCTX* ctx, int32_t ms) {
  fm_services().wait_ms(ctx, ms);
}

namespace {

// The text of a property the list's type carries (inherited values
// resolved), or null.
const char* prop_text(PROP_LIST* list, int32_t id) {
  if (!list || !list->PropExists(id)) return nullptr;
  const PROP_ENTRY* e = list->PropById(id, true);
  return e ? e->GetStr() : nullptr;
}

}  // namespace

int32_t form_name_length(const DSP* form) {
  const char* name = form ? prop_text(const_cast<PROP_LIST*>(form->props()), PROP_TYPE_NAME) : nullptr;
  return name ? static_cast<int32_t>(std::strlen(name)) : 0;
}

int32_t prop_db_name_text(PROP_LIST* list, char* out, int32_t room) {
  if (!out || room <= 0) return 0;
  const char* name = prop_text(list, PROP_TYPE_DB_NAME);
  const int32_t n = name ? static_cast<int32_t>(std::min<size_t>(std::strlen(name), static_cast<size_t>(room - 1))) : 0;
  if (n > 0) std::memcpy(out, name, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}
