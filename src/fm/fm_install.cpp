// The data layer's entries in the service tables of the lower layers.
#include "fm/fm_install.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/core/memory.h"
#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "base/sys/load_failure.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_query.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/sql_text.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/gw/dbms_table.h"
#include "fm/remote/remote_face.h"
#include "fm/remote/remote_link.h"
#include "fm/txn/trans.h"
#include "fm/gw/driver_locate.h"
#include "fm/ibuf/ibuf.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_file.h"
#include "fm/io/io_services.h"
#include "props/props_services.h"
#include "settings/collate.h"
#include "settings/lognames.h"
#include "settings/lognames_fm.h"
#include "settings/sect_hooks.h"

namespace {

// The context named, else the calling thread's, else the main one (null
// while none exists).
GCTX* context_or_current(GCTX* ctx) {
  const LOGNAMES_SERVICES& names = lognames_services();
  if (!ctx) ctx = names.current();
  if (!ctx) ctx = names.main();
  return ctx;
}

// The started data-layer context of that context, or null.
FM_CTX* data_context(GCTX* ctx) { return io_services().fm_context(context_or_current(ctx)); }

FILE_TBL* context_files(GCTX* ctx) {
  ctx = context_or_current(ctx);
  return ctx ? lognames_services().file_table(ctx) : nullptr;
}

// A configuration text through the I/O files: the handle is the file's
// index in the context's file table. Without a data-layer context (or one
// whose I/O files use another table) a local name, logical names
// translated, opens there directly.
int names_io_open(GCTX* ctx, int32_t* handle, const char* name, char access, char share, char kind, char) {
  if (handle) *handle = -1;
  FILE_TBL* files = context_files(ctx);
  if (!files) return FILE_ERR_OPEN;
  FM_CTX* fm = data_context(ctx);
  if (fm && io_file_table(*fm) == files) {
    int32_t slot = -1;
    const int32_t r = io_file_open(*fm, IO_OPEN{&slot, name, access, share, kind, 0});
    return r != 0 ? r : io_file_detach(*fm, slot, handle);
  }
  char path[LOGNAMES_PATH_SIZE + 1] = {};
  char database[LOGNAMES_PATH_SIZE] = {};
  int32_t file_part = 0;
  db_file_path(name ? name : "", path, &file_part, database, 0);
  path[LOGNAMES_PATH_SIZE] = '\0';
  database[LOGNAMES_PATH_SIZE - 1] = '\0';
  // Only local files have a place in the file table.
  if (std::strcmp(database, "DEFAULT") != 0) return FILE_ERR_MISSING;
  if (file_part < 0 || file_part > static_cast<int32_t>(std::strlen(path))) file_part = 0;
  const char* local = path + file_part;
  if (!*local) return FILE_ERR_MISSING;
  int index = -1;
  const int r = files->open(&index, local, access, share);
  if (handle && r == FILE_OK) *handle = index;
  return r;
}

int names_file_exists(const char* path) {
  if (FM_CTX* fm = data_context(nullptr)) return fm_file_op(*fm, FM_FOP_EXISTS, path, nullptr);
  char translated[FILE_NAME_ROOM];
  char in_engine[FILE_NAME_ROOM];
  lognames_file_forms(nullptr, path, translated, in_engine);
  return file_check_exists(translated) == FILE_OK ? 0 : FILE_ERR_MISSING;
}

int names_file_move(const char* source, const char* target) {
  return fm_file_move(context_files(nullptr), source, target);
}

// ---- the interpreter's query-text mode ----

FM_CTX* query_fm(EXP_CTX& ctx) { return io_services().fm_context(ctx.owner); }

// The gateway's literal of a value in internal form; the value (value_len
// bytes) is laid into a buffer of the field's internal size first.
int32_t query_literal(EXP_CTX& ctx, int32_t gateway, const FLD_DEF* field, const void* value, int32_t value_len,
                      char* out, int32_t room) {
  FM_CTX* fm = query_fm(ctx);
  if (!fm || !field || !value || value_len < 0) return -1;
  const int32_t size = std::max<int32_t>(fld_def_value_size(field), NUM_SIZE);
  std::vector<uint8_t> internal(static_cast<std::size_t>(std::max(size, value_len)) + 8,
                                field->attribute == 'A' || field->attribute == 'M' ? ' ' : 0);
  std::memcpy(internal.data(), value, static_cast<std::size_t>(value_len));
  char text[FM_SQL_TEXT_ROOM] = {};
  if (fm_sql_literal_of(*fm, gateway, field, internal.data(), text) != 0) return -1;
  // Written when it fits the room, terminated where the room has a byte
  // more.
  const int32_t n = static_cast<int32_t>(strnlen(text, sizeof text));
  if (n <= room) std::memcpy(out, text, static_cast<std::size_t>(n < room ? n + 1 : n));
  return n;
}

int32_t query_column_name(EXP_CTX& ctx, int32_t gateway, void*, const char* name, int32_t length, char* out,
                          int32_t room) {
  FM_CTX* fm = query_fm(ctx);
  char text[FM_SQL_TEXT_ROOM] = {};
  if (!fm || fm_sql_column_name(*fm, gateway, name, length, text) != 0) return 0;
  const int32_t n = static_cast<int32_t>(strnlen(text, sizeof text));
  if (n <= room) std::memcpy(out, text, static_cast<std::size_t>(n < room ? n + 1 : n));
  return n;
}

int query_translate(EXP_CTX& ctx, int32_t gateway, int32_t opcode, char** text, int32_t count,
                    const char* const* args) {
  FM_CTX* fm = query_fm(ctx);
  if (!fm) return 11;
  DSRC_DEF def{};
  def.dbms = gateway;
  std::vector<char*> texts;
  // A call may come with its count and no texts.
  for (int32_t i = 0; i < count; ++i) texts.push_back(const_cast<char*>(args && args[i] ? args[i] : ""));
  char* out = nullptr;
  const int r = fm_sql_expr_op_of(*fm, &def, nullptr, opcode, &out, count, texts.empty() ? nullptr : texts.data());
  if (r != 0 || !out) {
    mem_release(out);
    return r != 0 ? r : 42;
  }
  *text = out;
  return 0;
}

}  // namespace

void fm_props_fill(PROPS_SERVICES& s) {
  s.storage_pick = [](FLD_DEF* fld, int32_t dbms) { return dbms_fld_storage_pick(dbms, fld) != 0; };
}

void fm_lower_services_install() {
  NUM_SERVICES num;
  num.to_storage = [](const FLD_DEF* field, void* out, const void* in) {
    return static_cast<int>(fld_to_storage(stor_conv_thread(), field, out, in));
  };
  num.from_storage = [](const FLD_DEF* field, const void* in, void* out) {
    return static_cast<int>(fld_from_storage(stor_conv_thread(), field, in, out));
  };
  num_services_set(num);

  SECTION_SERVICES sections;
  sections.dbms_slot = dbms_settings_slot;
  sections.comm_slot = comm_settings_slot;
  sections.servers_changed = [] { db_table_reset(); };
  section_services_set(sections);

  LOAD_FAILURE_SERVICES failures;
  failures.driver_error_show = gw_load_message;
  load_failure_services_set(failures);

  COLLATE_SERVICES collate = collate_services();
  collate.gateway_record = [](const COLLATE_TABLE& table) { fm_collate_rec() = table; };
  collate_services_set(collate);

  // The data layer's part of the interpreter's query-text mode (the task
  // runtime's, which task data a variable is and the gateway kind, is
  // EXPR_QUERY_RT_SERVICES).
  EXPR_QUERY_SERVICES query;
  query.storage_pick = [](EXP_CTX&, int32_t gateway, FLD_DEF* field) { dbms_fld_storage_pick(gateway, field); };
  query.literal = query_literal;
  query.column_name = query_column_name;
  query.translate = query_translate;
  expr_query_services_set(query);

  LOGNAMES_FM_SERVICES lognames;
  lognames.db_file_path = db_file_path;
  lognames.io_file_open = names_io_open;
  lognames.file_exists = names_file_exists;
  lognames.file_move = names_file_move;
  lognames_fm_services_set(lognames);
}
