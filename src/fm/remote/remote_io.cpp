// Remote I/O files and table-level requests.
#include "fm/remote/remote_io.h"

#include <cstring>
#include <vector>

#include "base/core/memory.h"
#include "fm/def/proc_arg.h"
#include "fm/remote/remote_link.h"
#include "props/field/fld_def.h"

namespace {

constexpr int32_t ERROR_TEXT_ROOM = 512;


int32_t length_of(const char* text) { return text ? static_cast<int32_t>(std::strlen(text)) : 0; }

}  // namespace

int32_t remote_io_open(FM_CTX& ctx, int32_t server, const char* name, char access, char share, char kind,
                       uint8_t printer, const char* printer_name, const REMOTE_PRINT_ATTR* attrs,
                       int32_t attr_count, int32_t* handle) {
  *handle = 0;
  REMOTE_CALL call(server, REQ_IO_OPEN);
  REMOTE_MSG& m = call.msg();
  m.put_text(name);
  m.put_byte(static_cast<uint8_t>(access));
  m.put_byte(static_cast<uint8_t>(share));
  m.put_byte(static_cast<uint8_t>(kind));
  m.put_byte(printer);
  if (kind == 'P') {
    m.put_text(printer_name);
    m.put_i32(attrs ? attr_count : 0);
    for (int32_t i = 0; attrs && i < attr_count; ++i) {
      m.put_text(attrs[i].name);
      m.put_text(attrs[i].value);
      m.put_byte(attrs[i].flag);
    }
  }
  int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t h = m.get_i32();
  r = remote_checked(m, r);
  if (r != 0) return r;
  *handle = h;
  if (FM_SERVER_LINK* link = call.link()) ++link->open_io;
  return 0;
}

int32_t remote_io_close(FM_CTX& ctx, int32_t server, int32_t handle, char kind, int32_t printer) {
  REMOTE_CALL call(server, REQ_IO_CLOSE);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_byte(static_cast<uint8_t>(kind));
  m.put_i32(printer);
  const int32_t r = call.exchange(&ctx);
  // The server's handle is gone whatever the answer, unless the link is.
  if (r != COMM_NO_GATEWAY)
    if (FM_SERVER_LINK* link = call.link())
      if (link->open_io > 0) --link->open_io;
  return r;
}

int32_t remote_io_read(FM_CTX& ctx, int32_t server, int32_t handle, char* buf, int32_t length, int line,
                       int32_t* count) {
  *count = 0;
  REMOTE_CALL call(server, REQ_IO_READ);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_i32(length);
  m.put_i32(line ? 1 : 0);
  const int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t n = m.get_i32();
  if (n < 0 || n > length) return COMM_LINK_ERROR;
  const uint8_t* p = m.get_span(n);
  if (!p) return COMM_LINK_ERROR;
  if (n > 0) std::memcpy(buf, p, static_cast<std::size_t>(n));
  *count = n;
  return 0;
}

int32_t remote_io_write(FM_CTX& ctx, int32_t server, int32_t handle, const char* data, int32_t length, int line,
                        uint8_t attribute) {
  if (length < 0) length = 0;
  REMOTE_CALL call(server, REQ_IO_WRITE);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_i32(length);
  m.put_block(data, length);
  m.put_i32(line ? 1 : 0);
  m.put_byte(attribute);
  return call.exchange(&ctx);
}

int32_t remote_io_info(FM_CTX& ctx, int32_t server, int32_t handle, uint8_t origin, int32_t distance,
                       int32_t* position) {
  *position = 0;
  REMOTE_CALL call(server, REQ_IO_INFO);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_byte(origin);
  m.put_i32(distance);
  int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t p = m.get_i32();
  r = remote_checked(m, r);
  if (r == 0) *position = p;
  return r;
}

int32_t remote_io_ctl(FM_CTX& ctx, int32_t server, int32_t handle, uint8_t code) {
  REMOTE_CALL call(server, REQ_IO_CONTROL);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_byte(code);
  return call.exchange(&ctx);
}

int32_t remote_file_open(FM_CTX& ctx, int32_t server, const DSRC_DEF* def, const char* dsrc_name, const char* phys,
                         char access, char share, char mode, int32_t* handle, int32_t* lock_key, int32_t* mode_word) {
  *handle = *lock_key = *mode_word = 0;
  REMOTE_CALL call(server, REQ_FILE_OPEN);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, def);
  m.put_text(dsrc_name);
  m.put_text(phys);
  m.put_byte(static_cast<uint8_t>(access));
  m.put_byte(static_cast<uint8_t>(share));
  m.put_byte(static_cast<uint8_t>(mode));
  int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t h = m.get_i32();
  const int32_t key = m.get_i32();
  const int32_t word = m.get_i32();
  r = remote_checked(m, r);
  if (r != 0) return r;
  *handle = h;
  *lock_key = key;
  *mode_word = word;
  if (FM_SERVER_LINK* link = call.link()) ++link->open_files;
  return 0;
}

int32_t remote_file_reopen(FM_CTX& ctx, int32_t server, int32_t handle, char access, char share, char mode) {
  REMOTE_CALL call(server, REQ_FILE_REOPEN);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_byte(static_cast<uint8_t>(access));
  m.put_byte(static_cast<uint8_t>(share));
  m.put_byte(static_cast<uint8_t>(mode));
  return call.exchange(&ctx);
}

int32_t remote_file_close(FM_CTX& ctx, int32_t server, int32_t handle, const DSRC_DEF* changed_def) {
  REMOTE_CALL call(server, REQ_FILE_CLOSE);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_i32(changed_def ? 1 : 0);
  if (changed_def) dsrc_def_send(m, changed_def);
  const int32_t r = call.exchange(&ctx);
  if (r != COMM_NO_GATEWAY)
    if (FM_SERVER_LINK* link = call.link())
      if (link->open_files > 0) --link->open_files;
  return r;
}

int32_t remote_table_exists(FM_CTX& ctx, int32_t server, const DSRC_DEF* def, const char* phys) {
  REMOTE_CALL call(server, REQ_TABLE_EXISTS);
  dsrc_def_send(call.msg(), def);
  call.msg().put_text(phys);
  return call.exchange(&ctx);
}

int32_t remote_table_copy(FM_CTX& ctx, int32_t server, const DSRC_DEF* src, const char* src_name,
                          const DSRC_DEF* dst, const char* dst_name) {
  REMOTE_CALL call(server, REQ_TABLE_COPY);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, src);
  m.put_text(src_name);
  dsrc_def_send(m, dst);
  m.put_text(dst_name);
  return call.exchange(&ctx);
}

int32_t remote_db_slot_open(FM_CTX& ctx, int32_t server, const char* database, int32_t* handle) {
  *handle = 0;
  REMOTE_CALL call(server, REQ_DB_SLOT_OPEN);
  REMOTE_MSG& m = call.msg();
  m.put_text(database);
  int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t h = m.get_i32();
  r = remote_checked(m, r);
  if (r == 0) *handle = h;
  return r;
}

int32_t remote_db_slot_close(FM_CTX& ctx, int32_t server, int32_t handle) {
  REMOTE_CALL call(server, REQ_DB_SLOT_CLOSE);
  call.msg().put_i32(handle);
  return call.exchange(&ctx);
}

int32_t remote_fs_op(FM_CTX& ctx, int32_t server, char kind, const char* path, const char* path2) {
  REMOTE_CALL call(server, REQ_FS_OP);
  REMOTE_MSG& m = call.msg();
  m.put_byte(static_cast<uint8_t>(kind));
  m.put_text(path);
  m.put_text(path2);
  return call.exchange(&ctx);
}

int32_t remote_error_text(FM_CTX& ctx, int32_t server, const char* table, int32_t option, char* text,
                          int32_t room) {
  if (room <= 0) return 0;
  text[0] = 0;
  REMOTE_CALL call(server, REQ_ERROR_TEXT);
  REMOTE_MSG& m = call.msg();
  m.put_i32(length_of(table));
  m.put_text(table);
  m.put_i32(option);
  const int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  int32_t n = m.get_i32();
  if (n < 0 || n > m.remaining()) return COMM_LINK_ERROR;
  const uint8_t* p = m.get_span(n);
  if (n > ERROR_TEXT_ROOM) n = ERROR_TEXT_ROOM;
  if (n > room - 1) n = room - 1;
  if (n > 0) std::memcpy(text, p, static_cast<std::size_t>(n));
  text[n] = 0;
  return 0;
}

int32_t remote_command(FM_CTX& ctx, int32_t server, const char* command, char wait, int32_t show,
                       int32_t* exit_code) {
  if (exit_code) *exit_code = 0;
  REMOTE_CALL call(server, REQ_COMMAND);
  REMOTE_MSG& m = call.msg();
  m.put_text(command ? command : "");
  m.put_i32(static_cast<uint8_t>(wait));
  m.put_i32(show);
  int32_t r = call.exchange(&ctx);
  if (r != 0) return r;
  const int32_t code = m.get_i32();
  r = remote_checked(m, r);
  if (r == 0 && exit_code) *exit_code = code;
  return r;
}

int32_t remote_proc_call(FM_CTX& ctx, int32_t server, const char* name, int32_t count, FM_PROC_ARG* args,
                         int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length) {
  if (result_block) *result_block = nullptr;
  if (result_length) *result_length = 0;
  if (count < 0 || (count > 0 && !args)) return 1;
  std::vector<int32_t> sizes(static_cast<std::size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i)
    sizes[static_cast<std::size_t>(i)] = args[i].field && args[i].data ? fld_def_value_size(args[i].field) : 0;
  REMOTE_CALL call(server, REQ_PROC_CALL);
  REMOTE_MSG& m = call.msg();
  m.put_i32(result_flag ? 1 : 0);
  m.put_text(name ? name : "");
  m.put_i32(count);
  uint8_t image[FLD_REMOTE_IMAGE];
  for (int32_t i = 0; i < count; ++i) {
    if (args[i].field) {
      fld_remote_image_write(*args[i].field, image);
    } else {
      std::memset(image, 0, sizeof image);
    }
    m.put_block(image, FLD_REMOTE_IMAGE);
    m.put_i32(sizes[static_cast<std::size_t>(i)]);
    m.put_block(args[i].data, sizes[static_cast<std::size_t>(i)]);
  }
  if (call.exchange(&ctx) != 0) return 1;
  // Every item is checked before anything is written back.
  std::vector<const uint8_t*> values(static_cast<std::size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = m.get_span(sizes[static_cast<std::size_t>(i)]);
  uint8_t type = 0;
  int32_t length = 0;
  const uint8_t* result = nullptr;
  if (result_flag) {
    type = m.get_byte();
    length = m.get_i32();
    if (length < 0) m.fail();
    result = m.get_span(length);
  }
  if (m.failed()) return 1;
  for (int32_t i = 0; i < count; ++i)
    if (sizes[static_cast<std::size_t>(i)] > 0)
      std::memcpy(args[i].data, values[static_cast<std::size_t>(i)], static_cast<std::size_t>(sizes[static_cast<std::size_t>(i)]));
  if (result_flag) {
    if (result_type) *result_type = type;
    if (result_block) {
      *result_block = mem_zalloc(length > 0 ? length : 1);
      if (length > 0) std::memcpy(*result_block, result, static_cast<std::size_t>(length));
    }
    if (result_length) *result_length = length;
  }
  return 0;
}
