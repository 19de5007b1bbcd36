// The record's section lists and the lookups that start from a record.
#include "settings/env_sections.h"

#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"

namespace {
// The address is formed only from a record that exists; taking a member's address through a null
// pointer would be undefined.
const DB_LIST* list_of(ENV_RECORD* env) { return env ? &env->databases : nullptr; }
}  // namespace

DB_DEF* db_find(ENV_RECORD* env, const char* name) { return db_lookup(list_of(env), name); }

// A definition whose dbms is 0 returns the same 0 as an unknown name, so a caller that must tell
// them apart has to pass found.
int32_t db_kind_by_name(ENV_RECORD* env, const char* name, int* found) {
  const DB_DEF* d = db_find(env, name);
  if (found) *found = d ? 1 : 0;
  return d ? d->dbms : 0;
}

void db_set_login(ENV_RECORD* env, const char* name, const char* user, const char* password) {
  DB_DEF* d = db_find(env, name);
  if (!d) return;
  sect_text_set(&d->user, user);
  sect_text_set(&d->password, password);
  // Dropping both marks also lets db_clear_login empty these texts later, since it skips a text
  // still marked as from the file.
  d->user_from_file = 0;
  d->password_from_file = 0;
  db_def_stamp(d);
}

void db_clear_login(ENV_RECORD* env, const char* name) {
  DB_DEF* d = db_find(env, name);
  if (!d) return;
  if (!d->user_from_file) sect_text_set(&d->user, "");
  if (!d->password_from_file) sect_text_set(&d->password, "");
  db_def_stamp(d);
}

int32_t printer_index_current(const char* name) {
  ENV_RECORD* env = env_current();
  if (!env) env = env_main();
  return env ? env->printer_index(name) : 0;
}

const char* printer_name(int32_t n) {
  const ENV_RECORD* env = env_main();
  // Printer numbers start at 1 and list positions at 0, so printer 1 is at(0).
  const PRINTER_DEF* p = env ? env->printers.at(n - 1) : nullptr;
  return p && p->name ? p->name : "";
}

SERVICE_DEF* ENV_RECORD::find_service(const char* name) {
  if (!name) return nullptr;
  // A name present in both lists gives the service_lines entry, which hides the one in services.
  if (SERVICE_DEF* d = service_lines.find(name)) return d;
  return services.find(name);
}

void ENV_RECORD::free_section_lists() {
  databases.free();
  system_lines.free();
  servers.free();
  services.free();
  service_lines.free();
}
