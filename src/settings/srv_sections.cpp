#include "settings/srv_sections.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/secret_fields.h"
#include "platform/rq/rq.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {


template <class F>
void walk(const char* section, F&& line) {
  sect_walk_each(section, 1024, line);
}

std::string upper(const char* t) { return sect_name_key(t); }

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
  const int32_t n = secret_mask(section, key, v.data(), static_cast<int32_t>(v.size()));
  out.append_n(v.data(), static_cast<uint32_t>(n));
}

std::atomic<uint64_t> g_server_changes{0};

struct SERVER_TYPE {
  int32_t kind;
  char* name;
};
std::vector<SERVER_TYPE> g_types;
bool g_soap = false;

}  // namespace

// ---- servers ----

SERVER_TABLE& server_table() {
  static SERVER_TABLE t;
  return t;
}

uint64_t server_rows_changes() { return g_server_changes.load(std::memory_order_acquire); }

void server_row_written() { g_server_changes.fetch_add(1, std::memory_order_acq_rel); }

void server_def_free(SERVER_DEF* d) {
  server_row_written();
  for (auto m : {&SERVER_DEF::name, &SERVER_DEF::address, &SERVER_DEF::user, &SERVER_DEF::password,
                 &SERVER_DEF::alternate})
    sect_text_free(&(d->*m));
}

void server_def_parse(SERVER_DEF* d, const char* key, const char* value) {
  server_row_written();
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

SERVER_DEF* SERVER_TABLE::add(const char* name, int32_t type) {
  // The rows may move.
  server_row_written();
  SERVER_DEF d{};
  d.name = sect_text(name);
  d.type = type;
  for (char** t : {&d.address, &d.user, &d.password, &d.alternate}) *t = sect_text("");
  rows_.push_back(d);
  return &rows_.back();
}

SERVER_DEF* server_add(const char* name, int32_t type) { return server_table().add(name, type); }

void server_table_free() { server_table().free(); }

void server_table_load(int32_t* resident_ini) {
  SERVER_TABLE& t = server_table();
  t.free();
  std::unordered_set<std::string> names;
  walk(SERVERS_SECTION, [&](const char* key, const char* value) {
    SERVER_DEF d{};
    server_def_parse(&d, key, value);
    if (d.type == SERVER_TYPE_SOAP) {
      server_def_free(&d);
      return true;
    }
    if (names.count(upper(d.name))) {
      server_def_free(&d);
      sect_duplicate_line(SERVER_DUPLICATE_TEXT, SERVERS_SECTION, key, resident_ini);
      return true;  // server mode: the line is refused
    }
    if (d.comm > 9) {
      server_def_free(&d);
      sect_duplicate_line(SERVER_BAD_COMM_TEXT, SERVERS_SECTION, key, resident_ini);
      return true;
    }
    names.insert(upper(d.name));
    t.rows_.push_back(d);
    return true;
  });
  sect_sort_unique(t.rows_, [](const SERVER_DEF& d) { return d.name; }, [](SERVER_DEF& d) { server_def_free(&d); });
  server_row_written();
  bool appended = false;
  if (t.count() == 0) {
    t.add(SERVER_DEFAULT, 0);
    appended = true;
  }
  if (g_soap) {
    bool has = false;
    for (uint32_t i = 0; i < t.count(); ++i) has = has || t[i].type == SERVER_TYPE_SOAP;
    if (!has) {
      t.add(SERVER_DEFAULT_SOAP, SERVER_TYPE_SOAP);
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
  section_services().servers_changed();
}

SERVER_DEF* server_lookup(const SERVER_LIST* context, const char* name) {
  if (!name) return nullptr;
  if (context)
    if (SERVER_DEF* d = context->find(name)) return d;
  return server_table().find(name);
}

bool server_section_write(bool all, const uint8_t* changed) {
  SERVER_TABLE& t = server_table();
  SECT_SAVE save(SERVERS_SECTION, 1024);
  ini_open(0);
  for (uint32_t i = 0; i < t.count(); ++i) {
    SERVER_DEF& d = t[i];
    if (d.type == SERVER_TYPE_SOAP || !d.name || !*d.name) continue;
    bool write = all || (changed && changed[i]);
    if (!write && d.type == 0 && upper(d.name).find("BROKER") != std::string::npos) {
      d.type = 1;
      d.comm = 0;
      server_row_written();
      write = true;
    }
    if (!write) continue;
    Mstring v;
    server_line(d, v);
    save.line(d.name, v.c_str());
  }
  const bool wrote = save.any() && save.write() == 0;
  ini_close();
  return wrote;
}

void server_remove_alternates(const char* name, uint8_t* changed) {
  if (!name || !*name) return;
  SERVER_TABLE& t = server_table();
  for (uint32_t i = 0; i < t.count(); ++i)
    if (t[i].alternate && text_same_nocase(t[i].alternate, name) && !text_same_nocase(t[i].name, name)) {
      sect_text_set(&t[i].alternate, "");
      server_row_written();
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
  for (int kind = 0; kind < QNREQ_GW_KIND_COUNT; ++kind) {
    char text[256];
    if (!QNReqGetGwVersion(kind, text, sizeof text)) continue;
    if (char* c = std::strchr(text, ',')) *c = '\0';
    g_types.push_back({kind, sect_text(text)});
    if (kind == SERVER_TYPE_SOAP) g_soap = true;
  }
  SERVER_TABLE& t = server_table();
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

int SERVER_LIST::set_line(const char* key, const char* value) {
  if (!key || !value || std::strcmp(key, SERVER_INTERNAL_BROKER) == 0) return 0;
  SERVER_DEF d{};
  server_def_parse(&d, key, value);
  if (d.type == SERVER_TYPE_SOAP || d.comm > 9) {
    server_def_free(&d);
    return 0;
  }
  if (SERVER_DEF* e = find(d.name)) {
    server_def_free(e);
    *e = d;
    server_row_written();
    return 1;
  }
  *append() = d;
  server_row_written();
  return 1;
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

void SERVICE_TABLE::load(int32_t* resident_ini) {
  free();
  std::unordered_set<std::string> names;
  walk(SERVICES_SECTION, [&](const char* key, const char* value) {
    if (!names.insert(upper(key)).second) {
      sect_duplicate_line(SERVICE_DUPLICATE_TEXT, SERVICES_SECTION, key, resident_ini);
      return true;
    }
    SERVICE_DEF d{};
    service_def_parse(&d, key, value);
    rows_.push_back(d);
    return true;
  });
  sect_sort_unique(rows_, [](const SERVICE_DEF& d) { return d.name; }, [](SERVICE_DEF& d) { service_def_free(&d); });
}

void SERVICE_TABLE::copy(const SERVICE_TABLE& other) {
  if (&other == this) return;
  free();
  rows_.reserve(other.rows_.size());
  for (const SERVICE_DEF& o : other.rows_) {
    SERVICE_DEF d{};
    d.name = sect_text(o.name);
    d.server = sect_text(o.server);
    d.system = sect_text(o.system);
    d.user = sect_text(o.user);
    d.password = sect_text(o.password);
    d.text = sect_text(o.text);
    rows_.push_back(d);
  }
}

int SERVICE_LIST::set_line(const char* key, const char* value) {
  if (!key || !value) return 0;
  if (SERVICE_DEF* d = find(key)) {
    service_def_free(d);
    service_def_parse(d, key, value);
    return 1;
  }
  service_def_parse(append(), key, value);
  return 1;
}

int services_section_write(const SERVICE_TABLE& services, const uint8_t* changed) {
  ini_open(0);
  SECT_SAVE save(SERVICES_SECTION, 1024);
  for (uint32_t i = 0; i < services.count(); ++i) {
    const SERVICE_DEF& d = services[i];
    if (!d.name || !*d.name || (changed && !changed[i])) continue;
    Mstring v;
    service_line(d, v);
    save.line(d.name, v.c_str());
  }
  const int rc = save.write();
  ini_close();
  return rc;
}

int service_lookup(ENV_RECORD& env, const char* name, SERVICE_ENTRY* out) {
  SERVICE_ENTRY e;
  const SERVICE_DEF* d = name ? env.find_service(name) : nullptr;
  if (!d) {
    if (out) *out = e;
    return 0;
  }
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  e.address = text(d->system);
  e.user = text(d->user);
  e.password = text(d->password);
  e.text = text(d->text);
  if (const SERVER_DEF* s = d->server && *d->server ? env.find_server(d->server) : nullptr) {
    e.comm_type = s->type;
    e.server_address = text(s->address);
    e.server_user = text(s->user);
    e.server_password = text(s->password);
    e.timeout = s->number;
    if (const SERVER_DEF* a = s->alternate && *s->alternate ? env.find_server(s->alternate) : nullptr) {
      e.alt_address = text(a->address);
      e.alt_user = text(a->user);
      e.alt_password = text(a->password);
    }
  }
  if (out) *out = e;
  return 1;
}
