#include "quarn_layers.h"

#include "gui/frame/draw/draw_install.h"
#include "integration/auto/com_builtins.h"
#include "integration/java/java_bridge.h"
#include "integration/mail/mail_session.h"
#include "monitor/flwmtr.h"
#include "print/print_task.h"
#include "request/mrg/ctx_mgr.h"
#include "request/mrg/reply_out.h"
#include "request/mrg/req_args.h"

STARTUP_LAYERS quarn_layers() {
  STARTUP_LAYERS layers;
  layers.install[0] = ctx_mgr_services_install;
  layers.install[1] = print_services_install;
  layers.install[2] = monitor_install;
  layers.install[3] = automation_services_install;
  layers.install[4] = mail_services_install;
  layers.install[5] = java_services_install;
  layers.install[6] = reply_out_services_install;
  layers.install[7] = req_args_services_install;
  layers.install[8] = draw_services_install;
  return layers;
}
