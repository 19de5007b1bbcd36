// The data-layer context and the process-wide use counter.
#include "fm/ctx/fm_ctx.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_cycle.h"
#include "base/hooks/env_access.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "settings/srv_sections.h"

namespace {

FM_UI_CALLBACKS g_ui;

}  // namespace

void fm_ui_callbacks_set(FM_PRINTER_RETRY_FN printer_retry, FM_CREDENTIALS_FN credentials,
                         FM_CREDENTIALS_FN password_change) {
  g_ui = FM_UI_CALLBACKS{printer_retry, credentials, password_change};
}

const FM_UI_CALLBACKS& fm_ui_callbacks() { return g_ui; }

FM_CTX::FM_CTX(GCTX* o) : owner(o) {}

bool FM_CTX::fm_has_open_tables(bool tables_only) const {
  return tables_only ? open_tables > 0 : open_tables + open_datafiles > 0;
}

int32_t fm_wait_limit_ms() {
  const char* v = env_value("LockWaitLimit");
  const long s = v && *v ? std::strtol(v, nullptr, 10) : 0;
  return s > 0 && s < 86400 ? static_cast<int32_t>(s * 1000) : 600000;
}

bool fm_policy_status(int32_t s) {
  if (s > 0 && s < 59) return true;
  switch (s) {
    case 63: case 1001: case 1002: case 1003: case 1005: case 1006: case 1007: case 1010:
    case 3001: case 3002: case 4001: case 4002: case 4003: case 4007: case 4008:
      return true;
    default:
      return false;
  }
}
