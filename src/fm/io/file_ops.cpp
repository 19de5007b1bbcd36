// File operations, commands and user-procedure calls through the data layer.
#include "fm/io/file_ops.h"

#include <cstdio>
#include <optional>
#include <cstring>
#include <string>

#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "base/sys/process.h"
#include "fm/ctx/dbms_start.h"
#include "fm/io/io_file.h"
#include "fm/io/io_remote.h"
#include "platform/file.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/srv_sections.h"

namespace {

// Folds the launcher's codes into the command results that callers show. The four named codes
// become FM_CMD_NOT_FOUND, any other code from -169 to -160 becomes FM_CMD_FAILED, and the rest
// passes through: -170 stays -170.
int32_t launcher_result(int32_t r) {
  switch (r) {
    case PROCESS_QUOTA:
    case PROCESS_BAD_IMAGE:
    case PROCESS_PATH_NOT_FOUND:
    case PROCESS_FILE_NOT_FOUND:
      return FM_CMD_NOT_FOUND;
    default:
      return r >= -169 && r <= -160 ? FM_CMD_FAILED : r;
  }
}

}  // namespace

int32_t fm_file_copy(FILE_TBL* files, const char* source, const char* target) {
  if (file_copy(source, target) == 0) return 0;
  // The block copy needs the file table; without one there is no second way, and the caller gets
  // an open failure.
  if (!files) return FILE_ERR_OPEN;
  // Opening the target for writing would empty the source when both name
  // one file: that open fails as it does where files are opened exclusively.
  const std::optional<plat::file_info> a = plat::file_stat(source ? source : "");
  const std::optional<plat::file_info> b = plat::file_stat(target ? target : "");
  // Device and inode together identify a file, so two spellings or links of one file are caught as
  // well. A target that does not exist yet has no file information and passes.
  if (a && b && a->device == b->device && a->inode == b->inode) return FILE_ERR_OPEN;
  int in = -1;
  int out = -1;
  // The source is opened first, so a missing source returns before the 'W' open can empty an
  // existing target.
  int32_t r = files->open(&in, source, 'R', 'R');
  if (r != 0) return r;
  r = files->open(&out, target, 'W', 'N');
  if (r != 0) {
    files->close(in);
    return r;
  }
  char block[1024];
  for (;;) {
    int32_t n = 0;
    if (files->read(in, block, sizeof block, &n) != 0 || n <= 0) break;
    r = files->write(out, block, n);
    if (r != 0) break;
  }
  files->close(in);
  files->close(out);
  return r;
}

int32_t fm_file_move(FILE_TBL* files, const char* source, const char* target) {
  char from[FILE_NAME_ROOM];
  char to[FILE_NAME_ROOM];
  std::snprintf(from, sizeof from, "%s", source ? source : "");
  std::snprintf(to, sizeof to, "%s", target ? target : "");
  path_full(from, sizeof from);
  path_full(to, sizeof to);
  // The names must be absolute for this test to match a relative name with its full path. Going on
  // with equal names could end in the delete of the only file.
  if (std::strcmp(from, to) == 0) return 0;
  if (file_move(from, to) == 0) return 0;
  const int32_t r = fm_file_copy(files, from, to);
  if (r != 0) return r;
  // Reached only when the copy returned 0; a copy that reports a failure leaves the source in
  // place.
  return file_delete(from);
}

int32_t fm_file_op(FM_CTX& ctx, uint8_t kind, const char* path, const char* second) {
  IO_NAME first;
  IO_NAME other;
  int32_t r = io_name_resolve(ctx, path, &first);
  if (r != 0) return r;
  const bool two = kind == FM_FOP_RENAME || kind == FM_FOP_COPY;
  if (two) {
    r = io_name_resolve(ctx, second, &other);
    if (r != 0) return r;
  }
  // The server of the last resolved name decides.
  const IO_NAME& decides = two ? other : first;
  // The remote side is sent the full names, while the local cases below work on the path part. A
  // null second name tells that the operation has only one.
  if (decides.type != 0) return io_remote_fs_op(ctx, decides, kind, first.full, two ? other.full : nullptr);
  switch (kind) {
    case FM_FOP_CWD_GET: {
      char cwd[FILE_NAME_ROOM];
      return dir_get_current(cwd);
    }
    case FM_FOP_CWD_SET: return dir_set_current(first.path);
    case FM_FOP_DELETE: return file_delete(first.path);
    case FM_FOP_RENAME: return fm_file_move(io_file_table(ctx), first.path, other.path);
    case FM_FOP_EXISTS: return file_check_exists(first.path);
    case FM_FOP_COPY: return fm_file_copy(io_file_table(ctx), first.path, other.path);
    default: return 0;
  }
}

int32_t fm_os_command(FM_CTX& ctx, const char* field, int32_t length, char wait, int32_t show, int32_t extra,
                      int32_t* exit_code) {
  (void)extra;
  // The field may lack a terminator, so the search for its end is bounded by length. Trailing
  // blanks then go: "dir" in a field of 6 bytes gives n = 3, and an all-blank field gives an empty
  // command.
  int32_t n = field && length > 0 ? static_cast<int32_t>(strnlen(field, static_cast<size_t>(length))) : 0;
  while (n > 0 && field[n - 1] == ' ') --n;
  const std::string command(field ? field : "", static_cast<size_t>(n));
  // The server decides; the command is the text after its prefix, not cut
  // to a path's length.
  IO_NAME resolved;
  int32_t r = io_name_resolve(ctx, command.c_str(), &resolved);
  if (r != 0) return r;
  // On a remote server the whole command (logical names expanded) runs there.
  if (resolved.type != 0) {
    char full[FM_CMD_MAX + 1];
    std::snprintf(full, sizeof full, "%s", command.c_str());
    lognames_translate(full, FM_CMD_MAX, static_cast<int32_t>(std::strlen(full)), 0, nullptr, 0);
    // Ends the text inside the array even when the expanded names fill all FM_CMD_MAX bytes.
    full[FM_CMD_MAX] = 0;
    return io_remote_command(ctx, resolved, full, wait, show, exit_code);
  }
  char server[FM_PATH_ROOM];
  const char* rest = command.c_str();
  db_path_split(command.c_str(), server, &rest);
  char text[FM_CMD_MAX + 1];
  std::snprintf(text, sizeof text, "%s", rest ? rest : "");
  lognames_translate(text, FM_CMD_MAX, static_cast<int32_t>(std::strlen(text)), 0, nullptr, 0);
  text[FM_CMD_MAX] = 0;

  const IO_SERVICES& s = io_services();
  int32_t code = 0;
  // The default context runs the command through the installed service, which gets the text even
  // when it is empty; other contexts start a process themselves.
  if (s.is_default_context(ctx.owner)) {
    r = s.command_run(ctx.owner, text, wait, show, &code);
    if (r != 0) {
      r = launcher_result(r);
      // The failure code also becomes the exit code, so a caller that looks only at *exit_code
      // still sees it.
      code = r;
    }
    if (exit_code) *exit_code = code;
    return r;
  }
  const char* run = text;
  // An empty command starts the environment's command processor instead.
  if (!run[0]) {
    const ENV_RECORD* env = env_current() ? env_current() : env_main();
    run = env && env->k.command_processor ? env->k.command_processor : "";
  }
  r = process_start(run, nullptr, nullptr, nullptr, &code, wait == 'Y' ? 1 : 0);
  if (r != 0) {
    r = launcher_result(r);
    code = r;
  } else if (wait != 'Y') {
    // The process was not waited for, so it has no exit code yet and 0 is reported.
    code = 0;
  }
  if (exit_code) *exit_code = code;
  return r;
}

int32_t fm_user_proc_call(FM_CTX& ctx, const char* name, int32_t count, FM_PROC_ARG* args, int32_t result_flag,
                          uint8_t* result_type, void** result_block, int32_t* result_length, int32_t option,
                          int32_t kind) {
  IO_NAME resolved;
  if (io_name_resolve(ctx, name, &resolved) != 0) return 1;
  // On a remote server the procedure is called there; a failed request
  // reads nothing back.
  if (resolved.type != 0)
    return io_remote_proc_call(ctx, resolved, resolved.full, count, args, result_flag, result_type, result_block,
                               result_length);
  // An unknown kind calls nothing and still gives 0; this holds for local names only, as a remote
  // call is sent without its kind.
  if (kind < 0 || kind > 2) return 0;
  return io_modules_services().user_proc_call(ctx.owner, kind, resolved.path, count, args, result_flag, result_type, result_block,
                          result_length, option);
}

void path_strip_dir(char* name, char* dir, int32_t room) {
  if (room <= 0) return;
  std::string whole(name);
  // The split cuts its argument in place, so it works on a copy and name stays whole when there is
  // no separator.
  if (!path_dir_part(whole.data())) {
    dir[0] = 0;
    return;
  }
  // whole now ends behind the separator, so its length is where the name begins: "a/b.txt" leaves
  // "a/", cut is 2 and name becomes "b.txt".
  const size_t cut = std::strlen(whole.c_str());
  std::snprintf(dir, static_cast<size_t>(room), "%s", whole.c_str());
  // Source and destination overlap, which memcpy does not allow; the added 1 moves the terminator
  // along. The cut does not depend on room: a short dir gets a shortened directory while name
  // still loses all of it.
  std::memmove(name, name + cut, std::strlen(name + cut) + 1);
}
