/*
 * Opens a named file into an ENV_FILE, which then answers size and positioned reads straight from
 * its descriptor. The open first closes whatever the target held, then takes the current context,
 * or the main one, and goes through that environment's opener. Without an environment it opens the
 * translated path itself. A failed open leaves the descriptor at -1, so size() gives -1.
 */
#include "settings/env_file.h"

#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "platform/file.h"
#include "settings/env_record.h"
#include "settings/lognames.h"

int64_t ENV_FILE::size() const {
  const int d = descriptor();
  if (d < 0) return -1;
  const auto st = plat::file_fstat(d);
  return st && !st->is_dir ? static_cast<int64_t>(st->size) : -1;
}

bool ENV_FILE::read_at(int64_t offset, void* out, int64_t n) const {
  if (n == 0) return true;
  const int d = descriptor();
  // A short read counts as failure.
  return d >= 0 && offset >= 0 && n > 0 && plat::file_read_at(d, out, n, offset) == n;
}

int ENV_FILE::close() {
  const int r = fd >= 0 && plat::file_close(fd) != 0;
  fd = -1;
  return r;
}

int env_file_open(ENV_FILE* out, const char* name, char access, char share, char kind) {
  out->close();
  const LOGNAMES_SERVICES& ls = lognames_services();
  GCTX* c = ls.current();
  if (!c) c = ls.main();
  ENV_RECORD* env = c ? ls.env(c) : nullptr;
  if (env) {
    GCTX* owner = env->owner ? env->owner : c;
    FILE_TBL* files = ls.file_table(owner);
    if (!files) return FILE_ERR_OPEN;
    int32_t handle = -1;
    const int rc = env->text_file_open(&handle, name, access, share, kind, 0);
    if (rc != FILE_OK) return rc;
    if (handle < 0) return FILE_ERR_OPEN;
    out->fd = files->handle(handle);
    if (out->fd < 0) {
      files->close(handle);
      return FILE_ERR_OPEN;
    }
    // Gives up the slot once the descriptor is taken; from here ENV_FILE::close() ends the file.
    files->free_slot(handle);
    return FILE_OK;
  }
  char path[FILE_NAME_ROOM] = {};
  if (name && *name) lognames_file_path(name, path);
  out->fd = *path ? plat::file_open(path, access == 'R' ? plat::open_read : plat::open_read_write) : -1;
  return out->fd >= 0 ? FILE_OK : FILE_ERR_MISSING;
}
