#include "settings/languages.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/core/locked_exchange.h"
#include "base/core/memory.h"
#include "base/sys/translation_file.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "settings/edited_flag.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"

namespace {

std::mutex g_hooks_mutex;
LANG_INI g_ini{ini_open, ini_close, ini_flush, ini_section_first, ini_section_next, ini_write, ini_numbered_key};
LANG_CTX_SERVICES g_ctx;

// The process-wide list; null until made.
std::vector<LANG_ENTRY>* g_list = nullptr;

LANG_INI ini() {
  std::lock_guard<std::mutex> g(g_hooks_mutex);
  return g_ini;
}

LANG_CTX_SERVICES ctx_services() {
  std::lock_guard<std::mutex> g(g_hooks_mutex);
  return g_ctx;
}

ENV_RECORD* env_of(GCTX* ctx) {
  const LANG_CTX_SERVICES s = ctx_services();
  return s.env(ctx);
}

TRANSLATION_FILE* translation_of(GCTX* ctx) {
  const LANG_CTX_SERVICES s = ctx_services();
  return s.translation(ctx);
}

void copy_cut(char* out, const char* in, int32_t max) {
  size_t n = in ? std::strlen(in) : 0;
  if (n > static_cast<size_t>(max)) n = static_cast<size_t>(max);
  if (n) std::memcpy(out, in, n);
  out[n] = 0;
}

LANG_ENTRY make_entry(const char* name, const char* file) {
  LANG_ENTRY e;
  copy_cut(e.name, name, LANG_NAME_MAX);
  copy_cut(e.file, file, LANG_FILE_MAX);
  return e;
}

const LANG_ENTRY* find_exact(const char* name) {
  if (!g_list || !name) return nullptr;
  for (const LANG_ENTRY& e : *g_list)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

void set_current(ENV_RECORD* env, const char* name) {
  if (!env) return;
  char*& text = env->k.starting_language;
  const int32_t len = static_cast<int32_t>(std::strlen(name));
  char* fresh = static_cast<char*>(mem_zalloc(len + 1 > LANG_FILE_MAX + 1 ? len + 1 : LANG_FILE_MAX + 1));
  std::memcpy(fresh, name, static_cast<size_t>(len));
  if (text) mem_release(text);
  text = fresh;
  env->base.bind_env();  // the numbered setting follows the new text
}

// Value of an enumeration: blank-filled over its length; trailing blanks go.
void trim_value(char* v, int32_t len) {
  v[len] = 0;
  while (len > 0 && v[len - 1] == ' ') v[--len] = 0;
}

}  // namespace

LANG_INI lang_ini_set(const LANG_INI& i) {
  std::lock_guard<std::mutex> g(g_hooks_mutex);
  LANG_INI previous = g_ini;
  g_ini = i;
  return previous;
}

LANG_CTX_SERVICES lang_ctx_services_set(const LANG_CTX_SERVICES& s) {
  return locked_exchange(g_hooks_mutex, g_ctx, s);
}

// ---- The list ----------------------------------------------------------------

void lang_list_load() {
  if (!g_list) g_list = new std::vector<LANG_ENTRY>;
  g_list->clear();
  const LANG_INI i = ini();
  if (!i.section_first || !i.section_next) return;
  if (i.open) i.open(0);
  char key[1024];
  char value[LANG_FILE_MAX + 1];
  const int32_t room = static_cast<int32_t>(sizeof key);
  for (int32_t n = i.section_first(LANG_SECTION, key, room, value, LANG_FILE_MAX); n > 0;
       n = i.section_next(LANG_SECTION, key, room, value, LANG_FILE_MAX)) {
    trim_value(value, LANG_FILE_MAX);
    g_list->push_back(make_entry(key, value));
  }
  if (i.close) i.close();
}

void lang_list_reload() {
  if (!g_list) g_list = new std::vector<LANG_ENTRY>;
  lang_list_load();
}

void lang_list_free() {
  delete g_list;
  g_list = nullptr;
}

bool lang_list_exists() { return g_list != nullptr; }

int32_t lang_list_count() { return g_list ? static_cast<int32_t>(g_list->size()) : 0; }

const LANG_ENTRY* lang_list_entry(int32_t i) {
  return g_list && i >= 0 && i < static_cast<int32_t>(g_list->size()) ? &(*g_list)[static_cast<size_t>(i)]
                                                                       : nullptr;
}

// ---- Current language ------------------------------------------------------------

const char* lang_current(GCTX* ctx) {
  ENV_RECORD* env = env_of(ctx);
  return env && env->k.starting_language ? env->k.starting_language : "";
}

int lang_select(const char* name, GCTX* ctx) {
  if (!name) name = "";
  if (std::strcmp(name, lang_current(ctx)) == 0) return 1;
  TRANSLATION_FILE* tf = translation_of(ctx);
  if (const LANG_ENTRY* e = find_exact(name)) {
    if (tf) tf->close();
    set_current(env_of(ctx), name);
    if (tf) tf->open(e->file);
    return 1;
  }
  if (local_language_letter() == 'J' && *name == 0) {
    if (tf) tf->close();
    set_current(env_of(ctx), "");
    return 1;
  }
  return 0;
}

const char* lang_current_file(GCTX* ctx) {
  const char* current = lang_current(ctx);
  if (!*current) return nullptr;
  const LANG_ENTRY* e = find_exact(current);
  return e ? e->file : nullptr;
}

int32_t lang_index_of(const char* name, GCTX* ctx) {
  if (!*lang_current(ctx) || !g_list || !name) return 0;
  for (size_t i = 0; i < g_list->size(); ++i)
    if (std::strcmp((*g_list)[i].name, name) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

// ---- Editor operations -------------------------------------------------------------

LANG_EDIT::LANG_EDIT() {
  if (!g_list) lang_list_load();
  copy_ = *g_list;
  flags_.assign(g_list->size(), 0);
}

int32_t LANG_EDIT::rows() const { return lang_list_count(); }

bool LANG_EDIT::row_changed(int32_t i) const {
  return i >= 0 && i < static_cast<int32_t>(flags_.size()) && flags_[static_cast<size_t>(i)];
}

bool LANG_EDIT::changed() const {
  bool c = g_list->size() != copy_.size();
  for (char f : flags_) c = c || f;
  if (c) settings_edited_mark();
  return c;
}

void LANG_EDIT::mark(int32_t i) {
  if (i >= 0 && i < static_cast<int32_t>(flags_.size())) flags_[static_cast<size_t>(i)] = 1;
}

void LANG_EDIT::set_name(int32_t i, const char* name) {
  LANG_ENTRY* e = const_cast<LANG_ENTRY*>(lang_list_entry(i));
  if (!e) return;
  char cut[LANG_NAME_MAX + 1];
  copy_cut(cut, name, LANG_NAME_MAX);
  if (std::strcmp(cut, e->name) == 0) return;
  std::memcpy(e->name, cut, sizeof cut);
  mark(i);
}

int LANG_EDIT::set_file(int32_t i, const char* file) {
  LANG_ENTRY* e = const_cast<LANG_ENTRY*>(lang_list_entry(i));
  if (!e) return 0;
  if (!file || !*file) return LANG_MSG_NO_FILE;
  char cut[LANG_FILE_MAX + 1];
  copy_cut(cut, file, LANG_FILE_MAX);
  if (std::strcmp(cut, e->file) == 0) return 0;
  std::memcpy(e->file, cut, sizeof cut);
  mark(i);
  return 0;
}

bool LANG_EDIT::file_chosen(int32_t i, const char* file) {
  LANG_ENTRY* e = const_cast<LANG_ENTRY*>(lang_list_entry(i));
  if (!e || !file || !*file || text_same_nocase(file, e->file)) return false;
  copy_cut(e->file, file, LANG_FILE_MAX);
  mark(i);
  return true;
}

void LANG_EDIT::delete_row(int32_t i) {
  if (!lang_list_entry(i)) return;
  g_list->erase(g_list->begin() + i);
  flags_.erase(flags_.begin() + i);
  for (size_t n = static_cast<size_t>(i); n < flags_.size(); ++n) flags_[n] = 1;
}

int32_t LANG_EDIT::insert_after(int32_t i) {
  int32_t at = i + 1;
  if (at < 0) at = 0;
  if (at > rows()) at = rows();
  g_list->insert(g_list->begin() + at, make_entry("", ""));
  flags_.insert(flags_.begin() + at, 1);
  for (size_t n = static_cast<size_t>(at); n < flags_.size(); ++n) flags_[n] = 1;
  return at;
}

int LANG_EDIT::confirm_check() const {
  for (const LANG_ENTRY& e : *g_list)
    if (!e.file[0]) return LANG_MSG_NO_FILE;
  for (size_t a = 0; a < g_list->size(); ++a)
    for (size_t b = a + 1; b < g_list->size(); ++b)
      if (text_same_nocase((*g_list)[a].name, (*g_list)[b].name)) return LANG_MSG_DUPLICATE;
  return 0;
}

void LANG_EDIT::finish(int last_action) {
  if (last_action == 14) return;  // closed: the edited list stays, unsaved
  const LANG_INI i = ini();
  if (i.open) i.open(0);
  if (last_action == 33) {
    lang_list_free();
    lang_list_load();
  } else {
    save();
  }
  if (i.close) i.close();
}

void LANG_EDIT::save() {
  const LANG_INI i = ini();
  for (size_t n = g_list->size(); n-- > 0;) {
    if ((*g_list)[n].name[0]) continue;
    g_list->erase(g_list->begin() + static_cast<std::ptrdiff_t>(n));
    flags_.erase(flags_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (!i.write) return;
  for (size_t n = 0; n < g_list->size(); ++n) {
    if (!flags_[n]) continue;
    const LANG_ENTRY& e = (*g_list)[n];
    i.write(LANG_SECTION, e.name, e.file, static_cast<int32_t>(std::strlen(e.file)), 0);
  }
  const int32_t now = rows(), before = static_cast<int32_t>(copy_.size());
  if (i.numbered_key) {
    for (int32_t n = now + 1; n <= before; ++n) {
      char key[64];
      i.numbered_key(key, "Language", n - 1);
      i.write(LANG_SECTION, key, "", 0, 0);
    }
  }
  for (const LANG_ENTRY& old : copy_) {
    bool kept = false;
    for (const LANG_ENTRY& e : *g_list) kept = kept || text_same_nocase(e.name, old.name);
    if (!kept && old.name[0]) i.write(LANG_SECTION, old.name, "", 0, 0);
  }
  if (i.flush) i.flush();
  flags_.assign(g_list->size(), 0);
  copy_ = *g_list;
}
