#include "settings/env_record.h"

#include <cstring>

#include "base/char_tables.h"
#include "base/file_path.h"
#include "base/memory.h"
#include "settings/ini_file.h"
#include "settings/lognames.h"

namespace {

constexpr int32_t kEntrySize = static_cast<int32_t>(sizeof(LOGNAME_ENTRY));

char* text_copy(const char* text, int32_t length) {
  if (length < 0) length = 0;
  auto* copy = static_cast<char*>(mem_zalloc(length + 1));
  if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
  return copy;
}

// Compares without regard to case through the engine's upper-case table.
int compare_nocase(const char* a, const char* b) {
  const unsigned char* upper = case_table_upper();
  for (;; ++a, ++b) {
    unsigned char ca = upper[static_cast<unsigned char>(*a)];
    unsigned char cb = upper[static_cast<unsigned char>(*b)];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Room for at least `count` entries; an empty table keeps a block of one.
void ensure_room(LOGNAME_ENTRY*& table, int32_t count) {
  int32_t want = (count < 1 ? 1 : count) * kEntrySize;
  if (!table) {
    table = static_cast<LOGNAME_ENTRY*>(mem_zalloc(want));
    return;
  }
  int32_t have = mem_block_len(table);
  if (have >= want) return;
  int32_t grow = have * 2 > want ? have * 2 : want;
  table = static_cast<LOGNAME_ENTRY*>(mem_block_resize(table, grow));
}

}  // namespace

void ENV_RECORD::free_logical_names() {
  for (int32_t i = 0; i < logical_name_count; ++i) {
    mem_release(logical_names[i].name);
    mem_release(logical_names[i].value);
  }
  mem_release(logical_names);
  logical_names = nullptr;
  logical_name_count = 0;
}

void ENV_RECORD::load_logical_names() {
  free_logical_names();
  ensure_room(logical_names, 0);
  char key[LOGNAMES_LOAD_ROOM];
  char value[LOGNAMES_LOAD_ROOM];
  const int32_t room = LOGNAMES_LOAD_ROOM - 1;
  for (int32_t len = ini_section_first(LOGNAMES_SECTION, key, LOGNAMES_LOAD_ROOM, value, room); len > 0;
       len = ini_section_next(LOGNAMES_SECTION, key, LOGNAMES_LOAD_ROOM, value, room)) {
    if (len > room) len = room;
    key[LOGNAMES_LOAD_ROOM - 1] = '\0';
    int32_t at = 0;
    int cmp = 1;
    while (at < logical_name_count && (cmp = compare_nocase(logical_names[at].name, key)) < 0) ++at;
    if (at < logical_name_count && cmp == 0) continue;  // the first definition wins
    ensure_room(logical_names, logical_name_count + 1);
    std::memmove(logical_names + at + 1, logical_names + at,
                 static_cast<std::size_t>(logical_name_count - at) * sizeof(LOGNAME_ENTRY));
    logical_names[at].name = text_copy(key, static_cast<int32_t>(std::strlen(key)));
    logical_names[at].value = text_copy(value, len);
    ++logical_name_count;
  }
}

void ENV_RECORD::copy_logical_names(const ENV_RECORD& source) {
  if (&source == this) return;
  free_logical_names();
  if (!source.logical_names) return;
  ensure_room(logical_names, source.logical_name_count);
  for (int32_t i = 0; i < source.logical_name_count; ++i) {
    const LOGNAME_ENTRY& e = source.logical_names[i];
    logical_names[i].name = text_copy(e.name, static_cast<int32_t>(std::strlen(e.name)));
    logical_names[i].value = text_copy(e.value, static_cast<int32_t>(std::strlen(e.value)));
  }
  logical_name_count = source.logical_name_count;
}

int ENV_RECORD::text_file_open(int32_t* handle, const char* name, char access, char share, char kind,
                               char flag) {
  if (!name || !*name) return FILE_ERR_MISSING;
  const LOGNAMES_SERVICES& s = lognames_services();
  if (!s.db_file_path || !s.io_file_open) return FILE_ERR_OPEN;
  char path[LOGNAMES_PATH_SIZE + 1] = {};
  char database[LOGNAMES_PATH_SIZE] = {};
  int32_t file_part = 0;
  s.db_file_path(name, path, &file_part, database, 0);
  path[LOGNAMES_PATH_SIZE] = '\0';
  database[LOGNAMES_PATH_SIZE - 1] = '\0';
  if (std::strcmp(database, "DEFAULT") != 0) return FILE_ERR_MISSING;
  if (file_part < 0 || file_part > static_cast<int32_t>(std::strlen(path))) file_part = 0;

  // A file part that names a folder of its own is opened as it is; on this
  // platform "/" is a separator as well as a real backslash.
  bool has_folder = false;
  for (const char* p = path + file_part; *p; ++p) {
    if (*p == '/' || (*p == '\\' && path_is_separator(path, static_cast<int32_t>(p - path)))) {
      has_folder = true;
      break;
    }
  }
  int exists = s.file_exists ? s.file_exists(name) : file_check_exists(name);
  if (exists == 0 || has_folder) return s.io_file_open(owner, handle, name, access, share, kind, flag);
  char in_engine[FILE_NAME_ROOM];
  program_dir_file(in_engine, name);
  return s.io_file_open(owner, handle, in_engine, access, share, kind, flag);
}
