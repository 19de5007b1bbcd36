#include "settings/srv_sections.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "platform/broker.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {


template <class F>
void walk(const char* section, F&& line) {
  sect_walk_each(section, 1024, line);
}

void duplicate(const char* text, const char* section, const char* key) {
  if (!section_server_mode())
    if (ENV_RECORD* env = env_current()) env->k.resident_ini = 0;
  sect_duplicate_line(text, section, key);
}

std::string upper(const char* t) {
  std::string s = t ? t : "";
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void server_line(const SERVER_DEF& d, Mstring& out) {
  char b[64];
  std::snprintf(b, sizeof b, "%d,", (d.type == 0 ? d.comm + 1 : d.comm) % 100);
  out.append_cstr(b);
  for (const char* t : {d.address, d.user, d.password}) {
    out.append_cstr(t ? t : "");
    out.append_char(',');
  }
  std::snprintf(b, sizeof b, "%d,", d.number % 100);
  out.append_cstr(b);
  out.append_cstr(d.alternate ? d.alternate : "");
  std::snprintf(b, sizeof b, ",%d", d.type % 100);
  out.append_cstr(b);
}

void service_line(const SERVICE_DEF& d, Mstring& out) {
  out.append_cstr(d.server ? d.server : "");
  for (const char* t : {d.system, d.user, d.password, d.text}) {
    out.append_char(',');
    out.append_cstr(t ? t : "");
  }
}

void masked(const char* section, const char* key, Mstring& line, Mstring& out) {
  std::string v = line.c_str();
  const int32_t n = ini_secret_mask(section, key, v.data(), static_cast<int32_t>(v.size()));
  out.append_n(v.data(), static_cast<uint32_t>(n));
}

struct SERVER_TYPE {
  int32_t kind;
  char* name;
};
std::vector<SERVER_TYPE> g_types;
bool g_soap = false;

}  // namespace

// ---- servers ----

VEC_TMPL<SERVER_DEF>& server_table() {
  static VEC_TMPL<SERVER_DEF> t;
  return t;
}

void server_def_free(SERVER_DEF* d) {
  for (auto m : {&SERVER_DEF::name, &SERVER_DEF::address, &SERVER_DEF::user, &SERVER_DEF::password,
                 &SERVER_DEF::alternate})
    sect_text_free(&(d->*m));
}

void server_def_parse(SERVER_DEF* d, const char* key, const char* value) {
  const auto f = sect_split(value, 7, true);
  sect_text_set(&d->name, upper(key) == SERVER_DEFAULT ? SERVER_DEFAULT : key);
  sect_text_set(&d->address, f[1].c_str());
  sect_text_set(&d->user, f[2].c_str(), 127);
  sect_text_set(&d->password, f[3].c_str(), 127);
  sect_text_set(&d->alternate, f[5].c_str());
  d->number = sect_digits(f[4].c_str());
  d->type = sect_digits(f[6].c_str());
  const int32_t c = sect_digits(f[0].c_str());
  d->comm = d->type == 0 && c > 0 ? c - 1 : 0;
}

SERVER_DEF* server_add(const char* name, int32_t type) {
  SERVER_DEF* d = server_table().append();
  std::memset(d, 0, sizeof *d);
  d->name = sect_text(name);
  d->type = type;
  for (char** t : {&d->address, &d->user, &d->password, &d->alternate}) *t = sect_text("");
  return d;
}

void server_table_free() {
  VEC_TMPL<SERVER_DEF>& t = server_table();
  for (uint32_t i = 0; i < t.count(); ++i) server_def_free(t.at(i));
  if (t.count()) t.splice(0, t.count(), 0);
}

void server_table_load() {
  server_table_free();
  VEC_TMPL<SERVER_DEF>& t = server_table();
  bool stopped = false;
  walk(SERVERS_SECTION, [&](const char* key, const char* value) {
    SERVER_DEF d{};
    server_def_parse(&d, key, value);
    if (d.type == SERVER_TYPE_SOAP) {
      server_def_free(&d);
      return true;
    }
    uint32_t i = 0;
    for (; i < t.count(); ++i) {
      const int c = sect_ci_cmp(t[i].name, d.name);
      if (c == 0) {
        server_def_free(&d);
        duplicate(SERVER_DUPLICATE_TEXT, SERVERS_SECTION, key);
        return true;  // server mode: the line is refused
      }
      if (c > 0) break;
    }
    if (d.comm > 9) {
      server_def_free(&d);
      duplicate(SERVER_BAD_COMM_TEXT, SERVERS_SECTION, key);
      return true;
    }
    *t.splice(i, 0, 1) = d;
    return !stopped;
  });
  bool appended = false;
  if (t.count() == 0) {
    server_add(SERVER_DEFAULT, 0);
    appended = true;
  }
  if (g_soap) {
    bool has = false;
    for (uint32_t i = 0; i < t.count(); ++i) has = has || t[i].type == SERVER_TYPE_SOAP;
    if (!has) {
      server_add(SERVER_DEFAULT_SOAP, SERVER_TYPE_SOAP);
      appended = true;
    }
  }
  if (appended) {
    ini_lock();
    ini_open(0);
    server_section_write(true, nullptr);
    ini_close();
    ini_unlock();
  }
}

bool server_section_write(bool all, const uint8_t* changed) {
  VEC_TMPL<SERVER_DEF>& t = server_table();
  bool wrote = false;
  ini_open(0);
  for (uint32_t i = 0; i < t.count(); ++i) {
    SERVER_DEF& d = t[i];
    if (d.type == SERVER_TYPE_SOAP || !d.name || !*d.name) continue;
    bool write = all || (changed && changed[i]);
    if (!write && d.type == 0 && upper(d.name).find("BROKER") != std::string::npos) {
      d.type = 1;
      d.comm = 0;
      write = true;
    }
    if (!write) continue;
    Mstring v;
    server_line(d, v);
    ini_write(SERVERS_SECTION, d.name, v.c_str(), static_cast<int32_t>(std::strlen(v.c_str())), 0);
    wrote = true;
  }
  ini_close();
  return wrote;
}

void server_remove_alternates(const char* name, uint8_t* changed) {
  if (!name || !*name) return;
  VEC_TMPL<SERVER_DEF>& t = server_table();
  for (uint32_t i = 0; i < t.count(); ++i)
    if (t[i].alternate && sect_ci_cmp(t[i].alternate, name) == 0 && sect_ci_cmp(t[i].name, name) != 0) {
      sect_text_set(&t[i].alternate, "");
      if (changed) changed[i] = 1;
    }
}

void server_def_format(const SERVER_DEF& d, Mstring& out) {
  Mstring line;
  server_line(d, line);
  masked(SERVERS_SECTION, d.name, line, out);
}

void server_types_load() {
  server_types_free();
  for (int kind = 0; kind < plat::BROKER_KIND_COUNT; ++kind) {
    char text[256];
    if (!plat::QNReqGetGwVersion(kind, text, sizeof text)) continue;
    if (char* c = std::strchr(text, ',')) *c = '\0';
    g_types.push_back({kind, sect_text(text)});
    if (kind == SERVER_TYPE_SOAP) g_soap = true;
  }
  VEC_TMPL<SERVER_DEF>& t = server_table();
  if (g_soap) {
    for (uint32_t i = 0; i < t.count(); ++i)
      if (t[i].type == SERVER_TYPE_SOAP) return;
    server_add(SERVER_DEFAULT_SOAP, SERVER_TYPE_SOAP);
  }
}

void server_types_free() {
  for (SERVER_TYPE& s : g_types) sect_text_free(&s.name);
  g_types.clear();
  g_soap = false;
}

int32_t server_type_count() { return static_cast<int32_t>(g_types.size()); }

const char* server_type_name(int32_t p) {
  return p >= 0 && p < server_type_count() ? g_types[static_cast<size_t>(p)].name : "Unknown";
}

int32_t server_type_position(int32_t kind) {
  for (size_t i = 0; i < g_types.size(); ++i)
    if (g_types[i].kind == kind) return static_cast<int32_t>(i);
  return -1;
}

int32_t server_type_kind(int32_t p) { return p >= 0 && p < server_type_count() ? g_types[static_cast<size_t>(p)].kind : -1; }

bool server_soap_flag() { return g_soap; }

SERVER_DEF* ENV_RECORD::find_server(const char* name) {
  if (!name) return nullptr;
  if (ENV_SECTIONS* s = env_sections(this, false))
    for (SERVER_DEF* d : s->servers)
      if (sect_ci_cmp(d->name, name) == 0) return d;
  VEC_TMPL<SERVER_DEF>& t = server_table();
  for (uint32_t i = 0; i < t.count(); ++i)
    if (sect_ci_cmp(t[i].name, name) == 0) return t.at(i);
  return nullptr;
}

int ENV_RECORD::set_server_line(const char* key, const char* value) {
  if (!key || !value || std::strcmp(key, SERVER_INTERNAL_BROKER) == 0) return 0;
  SERVER_DEF d{};
  server_def_parse(&d, key, value);
  if (d.type == SERVER_TYPE_SOAP || d.comm > 9) {
    server_def_free(&d);
    return 0;
  }
  ENV_SECTIONS* s = env_sections(this, true);
  for (SERVER_DEF* e : s->servers)
    if (sect_ci_cmp(e->name, d.name) == 0) {
      server_def_free(e);
      *e = d;
      return 1;
    }
  SERVER_DEF* e = static_cast<SERVER_DEF*>(mem_zalloc(sizeof(SERVER_DEF)));
  *e = d;
  s->servers.push_back(e);
  return 1;
}

void ENV_RECORD::free_servers() {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s) return;
  for (SERVER_DEF* d : s->servers) {
    server_def_free(d);
    mem_release(d);
  }
  s->servers.clear();
}

// ---- services ----

void service_def_free(SERVICE_DEF* d) {
  for (auto m : {&SERVICE_DEF::name, &SERVICE_DEF::server, &SERVICE_DEF::system, &SERVICE_DEF::user,
                 &SERVICE_DEF::password, &SERVICE_DEF::text})
    sect_text_free(&(d->*m));
}

void service_def_parse(SERVICE_DEF* d, const char* key, const char* value) {
  const auto f = sect_split(value, 5, true);
  sect_text_set(&d->name, key);
  sect_text_set(&d->server, f[0].c_str());
  sect_text_set(&d->system, f[1].c_str(), 128);
  sect_text_set(&d->user, f[2].c_str(), 30);
  sect_text_set(&d->password, f[3].c_str(), 20);
  sect_text_set(&d->text, f[4].c_str(), 128);
}

void service_def_format(const SERVICE_DEF& d, Mstring& out) {
  Mstring line;
  service_line(d, line);
  masked(SERVICES_SECTION, d.name, line, out);
}

void ENV_RECORD::load_services() {
  free_services();
  ENV_SECTIONS* s = env_sections(this, true);
  walk(SERVICES_SECTION, [&](const char* key, const char* value) {
    size_t i = 0;
    for (; i < s->services.size(); ++i) {
      const int c = sect_ci_cmp(s->services[i].name, key);
      if (c == 0) {
        duplicate(SERVICE_DUPLICATE_TEXT, SERVICES_SECTION, key);
        return true;
      }
      if (c > 0) break;
    }
    SERVICE_DEF d{};
    service_def_parse(&d, key, value);
    s->services.insert(s->services.begin() + static_cast<std::ptrdiff_t>(i), d);
    return true;
  });
}

void ENV_RECORD::free_services() {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s) return;
  for (SERVICE_DEF& d : s->services) service_def_free(&d);
  s->services.clear();
}

void ENV_RECORD::copy_services(const ENV_RECORD& other) {
  if (&other == this) return;
  free_services();
  ENV_SECTIONS* src = other.sections;
  if (!src) return;
  ENV_SECTIONS* s = env_sections(this, true);
  for (const SERVICE_DEF& o : src->services) {
    SERVICE_DEF d{};
    d.name = sect_text(o.name);
    d.server = sect_text(o.server);
    d.system = sect_text(o.system);
    d.user = sect_text(o.user);
    d.password = sect_text(o.password);
    d.text = sect_text(o.text);
    s->services.push_back(d);
  }
}

SERVICE_DEF* ENV_RECORD::find_service(const char* name) {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s || !name) return nullptr;
  for (SERVICE_DEF* d : s->service_lines)
    if (sect_ci_cmp(d->name, name) == 0) return d;
  for (SERVICE_DEF& d : s->services)
    if (sect_ci_cmp(d.name, name) == 0) return &d;
  return nullptr;
}

int ENV_RECORD::set_service_line(const char* key, const char* value) {
  if (!key || !value) return 0;
  ENV_SECTIONS* s = env_sections(this, true);
  for (SERVICE_DEF* d : s->service_lines)
    if (sect_ci_cmp(d->name, key) == 0) {
      service_def_free(d);
      service_def_parse(d, key, value);
      return 1;
    }
  SERVICE_DEF* d = static_cast<SERVICE_DEF*>(mem_zalloc(sizeof(SERVICE_DEF)));
  service_def_parse(d, key, value);
  s->service_lines.push_back(d);
  return 1;
}

void ENV_RECORD::free_service_lines() {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s) return;
  for (SERVICE_DEF* d : s->service_lines) {
    service_def_free(d);
    mem_release(d);
  }
  s->service_lines.clear();
}

void services_section_write(const uint8_t* changed) {
  ENV_RECORD* env = env_current();
  ENV_SECTIONS* s = env ? env_sections(env, false) : nullptr;
  if (!s) return;
  ini_open(0);
  for (size_t i = 0; i < s->services.size(); ++i) {
    const SERVICE_DEF& d = s->services[i];
    if (!d.name || !*d.name || (changed && !changed[i])) continue;
    Mstring v;
    service_line(d, v);
    ini_write(SERVICES_SECTION, d.name, v.c_str(), static_cast<int32_t>(std::strlen(v.c_str())), 0);
  }
  ini_close();
}

// ---- the record's section lists ----

ENV_SECTIONS* env_sections(ENV_RECORD* env, bool create) {
  if (!env) return nullptr;
  if (!env->sections && create) env->sections = new ENV_SECTIONS();
  return env->sections;
}

void ENV_RECORD::free_section_lists() {
  if (!sections) return;
  free_databases();
  free_system_lines();
  free_servers();
  free_services();
  free_service_lines();
  delete sections;
  sections = nullptr;
}
