#include "fm/io/io_remote.h"

#include <cstdio>
#include <vector>

#include "fm/io/io_file.h"
#include "settings/srv_sections.h"

#if __has_include("fm/remote/remote_io.h")
#include "fm/remote/remote_io.h"
#include "fm/remote/remote_link.h"
#define IO_REMOTE_LINKED 1
#else
#define IO_REMOTE_LINKED 0
#endif

int32_t io_name_resolve(FM_CTX& ctx, const char* name, IO_NAME* out) {
  const char* n = name ? name : "";
  char server[FM_PATH_ROOM];
  int32_t rest = 0;
  db_file_path(n, out->full, &rest, server, 0);
  out->server = nullptr;
  out->row = 0xFF;
  out->type = 0;
  const int32_t r = db_server_resolve(ctx, n, nullptr, &out->server, &out->row, out->path);
  if (r != 0) return r;
  out->type = out->server ? out->server->comm : 0;
#if IO_REMOTE_LINKED
  if (out->server) {
    const int32_t index = db_server_index(out->server);
    if (index >= 0) out->row = index;
  }
#endif
  return 0;
}

#if IO_REMOTE_LINKED

int32_t io_remote_open(FM_CTX& ctx, const IO_NAME& server, const char* name, char access, char share, char kind,
                       uint8_t printer, const char* printer_name, const IO_REMOTE_ATTR* attrs, int32_t attr_count,
                       int32_t* handle) {
  std::vector<REMOTE_PRINT_ATTR> sent;
  for (int32_t i = 0; attrs && i < attr_count; ++i)
    sent.push_back(REMOTE_PRINT_ATTR{attrs[i].name, attrs[i].value, attrs[i].flag});
  return remote_io_open(ctx, server.row, name, access, share, kind, printer, printer_name, sent.data(),
                        static_cast<int32_t>(sent.size()), handle);
}
int32_t io_remote_close(FM_CTX& ctx, int32_t row, int32_t handle, char kind, int32_t printer) {
  return remote_io_close(ctx, row, handle, kind, printer);
}
int32_t io_remote_read(FM_CTX& ctx, int32_t row, int32_t handle, char* buffer, int32_t length, int32_t line,
                       int32_t* count) {
  return remote_io_read(ctx, row, handle, buffer, length, line, count);
}
int32_t io_remote_write(FM_CTX& ctx, int32_t row, int32_t handle, const char* data, int32_t length, int32_t line,
                        uint8_t attribute) {
  return remote_io_write(ctx, row, handle, data, length, line, attribute);
}
int32_t io_remote_info(FM_CTX& ctx, int32_t row, int32_t handle, uint8_t origin, int32_t distance,
                       int32_t* position) {
  return remote_io_info(ctx, row, handle, origin, distance, position);
}
int32_t io_remote_ctl(FM_CTX& ctx, int32_t row, int32_t handle, uint8_t code) {
  return remote_io_ctl(ctx, row, handle, code);
}
int32_t io_remote_fs_op(FM_CTX& ctx, const IO_NAME& server, uint8_t kind, const char* path, const char* second) {
  return remote_fs_op(ctx, server.row, static_cast<char>(kind), path, second);
}
int32_t io_remote_command(FM_CTX& ctx, const IO_NAME& server, const char* command, char wait, int32_t show,
                          int32_t* exit_code) {
  return remote_command(ctx, server.row, command, wait, show, exit_code);
}
int32_t io_remote_proc_call(FM_CTX& ctx, const IO_NAME& server, const char* name, int32_t count, FM_PROC_ARG* args,
                            int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length) {
  return remote_proc_call(ctx, server.row, name, count, args, result_flag, result_type, result_block, result_length);
}

#else

int32_t io_remote_open(FM_CTX&, const IO_NAME&, const char*, char, char, char, uint8_t, const char*,
                       const IO_REMOTE_ATTR*, int32_t, int32_t* handle) {
  *handle = 0;
  return IO_ERR_UNREACHABLE;
}
int32_t io_remote_close(FM_CTX&, int32_t, int32_t, char, int32_t) { return IO_ERR_UNREACHABLE; }
int32_t io_remote_read(FM_CTX&, int32_t, int32_t, char*, int32_t, int32_t, int32_t* count) {
  *count = 0;
  return IO_ERR_UNREACHABLE;
}
int32_t io_remote_write(FM_CTX&, int32_t, int32_t, const char*, int32_t, int32_t, uint8_t) {
  return IO_ERR_UNREACHABLE;
}
int32_t io_remote_info(FM_CTX&, int32_t, int32_t, uint8_t, int32_t, int32_t*) { return IO_ERR_UNREACHABLE; }
int32_t io_remote_ctl(FM_CTX&, int32_t, int32_t, uint8_t) { return IO_ERR_UNREACHABLE; }
int32_t io_remote_fs_op(FM_CTX&, const IO_NAME&, uint8_t, const char*, const char*) { return IO_ERR_UNREACHABLE; }
int32_t io_remote_command(FM_CTX&, const IO_NAME&, const char*, char, int32_t, int32_t* exit_code) {
  if (exit_code) *exit_code = 0;
  return IO_ERR_UNREACHABLE;
}
int32_t io_remote_proc_call(FM_CTX&, const IO_NAME&, const char*, int32_t, FM_PROC_ARG*, int32_t, uint8_t*, void**,
                            int32_t*) {
  return 1;
}

#endif
