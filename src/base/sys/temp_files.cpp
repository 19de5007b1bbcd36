#include "base/sys/temp_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/core/init_counter.h"
#include "base/core/locked_exchange.h"
#include "base/core/memory.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

std::mutex g_services_mutex;
TEMP_CTX_SERVICES g_services;

TEMP_CTX_SERVICES services() {
  std::lock_guard<std::mutex> lk(g_services_mutex);
  return g_services;
}

// The process-wide counter of temporary names: its lock guards the one-time
// set-up of TMP, its count numbers the paths of temp_file_path_make.
INIT_COUNTER& temp_counter() {
  static INIT_COUNTER counter;
  return counter;
}
bool g_tmp_done = false;  // under the counter's lock
std::string g_tmp_dir;    // the folder put into TMP (stored form), empty when none

double context_number(GCTX* ctx) {
  return services().context_id(ctx);
}

bool is_folder(const std::string& path) {
  std::optional<plat::file_info> fi = plat::file_stat(path);
  return fi && fi->is_dir;
}

bool ends_in_separator(const std::string& text) {
  if (text.empty()) return false;
  int32_t i = static_cast<int32_t>(text.size() - 1);
  return (text[i] == '\\' || text[i] == '/') && path_is_separator(text.c_str(), i);
}

// Once per process: the TempPath folder goes into TMP.
void tmp_set_up(GCTX* ctx) {
  INIT_COUNTER& counter = temp_counter();
  counter.lock();
  if (!g_tmp_done) {
    g_tmp_done = true;
    char value[FILE_NAME_ROOM] = {};
    services().temp_path(ctx, value, FILE_NAME_ROOM);
    value[FILE_NAME_MAX] = '\0';
    std::string dir = value;
    bool missing = false;
    if (dir.empty()) {
      dir = ".\\";
    } else if (!ends_in_separator(dir)) {
      if (is_folder(dir))
        dir += '\\';
      else
        missing = true;
    }
    if (!missing) {
      std::optional<std::string> os = plat::os_path(dir);
      if (os && !os->empty()) {
        ::setenv("TMP", os->c_str(), 1);
        g_tmp_dir = dir;
      }
    }
  }
  counter.unlock();
}

// The folder of new temporary names, ending with a separator.
std::string temp_folder() {
  INIT_COUNTER& counter = temp_counter();
  counter.lock();
  std::string dir = g_tmp_dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMP");
    if (tmp && *tmp) dir = tmp;
  }
  counter.unlock();
  if (dir.empty() || !is_folder(dir)) return ".\\";
  if (!ends_in_separator(dir)) dir += '/';
  return dir;
}

// Makes and creates a unique temporary file; its descriptor, or -1.
int temp_file_reserve(GCTX* ctx, char* name) {
  name[0] = '\0';
  tmp_set_up(ctx);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "QN%d%.0fH", static_cast<int>(::getpid()), context_number(ctx));
  std::string made;
  int fd = plat::file_create_unique(temp_folder(), prefix, ".tmp", FILE_MODE_PRIVATE, &made);
  if (fd < 0) return -1;
  // Keep the name absolute, so a later change of the current folder does
  // not lose the file.
  std::string full(made.size() + 4096, '\0');
  std::memcpy(full.data(), made.c_str(), made.size() + 1);
  path_full(full.data(), static_cast<int32_t>(full.size()));
  full.resize(std::strlen(full.c_str()));
  if (full.size() > static_cast<std::size_t>(FILE_NAME_MAX)) {
    plat::file_close(fd);
    plat::file_unlink(made);
    return -1;
  }
  std::memcpy(name, full.c_str(), full.size() + 1);
  return fd;
}

}  // namespace

TEMP_CTX_SERVICES temp_ctx_services_set(const TEMP_CTX_SERVICES& s) {
  return locked_exchange(g_services_mutex, g_services, s);
}

int temp_file_name_make(TEMP_FILES* set, char* name) {
  int fd = temp_file_reserve(set ? set->context : nullptr, name);
  if (fd < 0) return FILE_ERR_CREATE;
  plat::file_close(fd);
  return FILE_OK;
}

const char* temp_file_path_make(TEMP_PATH_HOLDER* holder, const char* directory, const char* extension) {
  holder->last_path[0] = '\0';
  const char* dir = directory ? directory : "";
  const char* ext = extension ? extension : "";
  if (*ext == '.') ++ext;
  std::string d = dir;
  const char* sep = ends_in_separator(d) ? "" : "\\";
  double id = context_number(holder->context);
  int pid = static_cast<int>(::getpid());
  for (int tries = 0; tries < 1000000; ++tries) {
    int32_t n = temp_counter().increment();
    char made[FILE_NAME_ROOM + 64];
    int len = std::snprintf(made, sizeof made, "%s%sQN%d%.0f%d.%s", dir, sep, pid, id, static_cast<int>(n), ext);
    if (len < 0 || len > FILE_NAME_MAX) return holder->last_path;  // refused: too long
    if (file_check_exists(made) != FILE_OK) {
      std::memcpy(holder->last_path, made, static_cast<std::size_t>(len) + 1);
      break;
    }
  }
  return holder->last_path;
}

// ---- the set ------------------------------------------------------------------

TEMP_FILES::TEMP_FILES(GCTX* ctx) { context = ctx; }

TEMP_FILES::~TEMP_FILES() {
  for (int32_t i = 0; i < count_; ++i)
    if (entries_[i].in_use) remove(i);
  mem_release(entries_);
}

const TEMP_FILES::ENTRY* TEMP_FILES::used(int slot) const {
  return slot >= 0 && slot < count_ && entries_[slot].in_use ? &entries_[slot] : nullptr;
}

int TEMP_FILES::index(int slot) const {
  const ENTRY* e = used(slot);
  return e ? e->index : -1;
}

const char* TEMP_FILES::name(int slot) const {
  const ENTRY* e = used(slot);
  return e ? e->name : nullptr;
}

int TEMP_FILES::create(int* slot) {
  FILE_TBL* table = services().file_table(context);
  if (!table) return FILE_ERR_OPEN;
  char made[FILE_NAME_ROOM];
  int fd = temp_file_reserve(context, made);
  if (fd < 0) return FILE_ERR_CREATE;
  int index = table->add_handle(fd);
  int32_t i = 0;
  while (i < count_ && entries_[i].in_use) ++i;
  if (i == count_) {
    entries_ = static_cast<ENTRY*>(mem_block_resize(entries_, static_cast<int32_t>((count_ + 1) * sizeof(ENTRY))));
    ++count_;
  }
  ENTRY& e = entries_[i];
  e.in_use = 1;
  e.index = index;
  e.name = static_cast<char*>(mem_dup(static_cast<int32_t>(std::strlen(made) + 1), made));
  *slot = i;
  return FILE_OK;
}

int TEMP_FILES::remove(int slot) {
  if (!used(slot)) return FILE_ERR_CLOSE;
  ENTRY& e = entries_[slot];
  FILE_TBL* table = services().file_table(context);
  if (table) table->close(e.index);
  file_delete(e.name);
  mem_release(e.name);
  e.name = nullptr;
  e.index = 0;
  e.in_use = 0;
  return FILE_OK;
}

int TEMP_FILES::read(int slot, void* buffer, int32_t n, int32_t* count) {
  const ENTRY* e = used(slot);
  FILE_TBL* table = e ? services().file_table(context) : nullptr;
  return table ? table->read(e->index, buffer, n, count) : FILE_ERR_READ;
}

int TEMP_FILES::write(int slot, const void* data, int32_t n) {
  const ENTRY* e = used(slot);
  FILE_TBL* table = e ? services().file_table(context) : nullptr;
  return table ? table->write(e->index, data, n) : FILE_ERR_WRITE;
}

int TEMP_FILES::seek(int slot, int origin, int64_t distance, int64_t* position) {
  const ENTRY* e = used(slot);
  FILE_TBL* table = e ? services().file_table(context) : nullptr;
  return table ? table->seek(e->index, origin, distance, position) : FILE_ERR_CLOSE;
}
