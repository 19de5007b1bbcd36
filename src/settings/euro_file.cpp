/*
 * Lets the foundation's currency table read its file through CONFIG_TEXT_IN: the installed
 * callbacks create a reader, take lines from it and delete it, passing it along as an opaque
 * handle.
 */
#include "settings/euro_file.h"

#include <new>

#include "base/sys/file_tbl.h"
#include "base/value/euro_tbl.h"
#include "settings/config_text.h"

namespace {

int euro_open(GCTX* owner, const char* name, void** handle) {
  auto* in = new (std::nothrow) CONFIG_TEXT_IN(owner, name);
  if (!in) return FILE_ERR_OPEN;
  if (!in->is_open()) {
    // The code is fetched before the delete, and a 0 becomes FILE_ERR_OPEN because 0 returned from
    // here means success.
    const int code = in->open_code();
    delete in;
    return code != 0 ? code : FILE_ERR_OPEN;
  }
  *handle = in;
  return 0;
}

int euro_read_line(void* handle, char* buffer, int32_t capacity) {
  // capacity counts the terminating NUL and next() does not, hence the minus one.
  if (capacity < 1) return 1;
  return static_cast<CONFIG_TEXT_IN*>(handle)->next(buffer, capacity - 1) ? 0 : 1;
}

void euro_close(void* handle) { delete static_cast<CONFIG_TEXT_IN*>(handle); }

}  // namespace

void euro_file_services_install() {
  EURO_TBL_SERVICES s;
  s.open = euro_open;
  s.read_line = euro_read_line;
  s.close = euro_close;
  euro_tbl_services_set(s);
}
