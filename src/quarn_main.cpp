// The engine's entry point: the command line as one text, the start-up, the
// main frame and the shut-down.
#include <string>

#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "print/print_task.h"
#include "request/mrg/ctx_mgr.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  STARTUP_LAYERS layers;
  layers.install[0] = ctx_mgr_services_install;
  layers.install[1] = print_services_install;
  layers.install[2] = monitor_install;
  // The error log and the activity log take their names from the settings.
  STARTUP_SERVICES start = startup_services();
  start.log_names_init = flwmtr_log_names_init;
  start.log_names_free = flwmtr_log_names_free;
  startup_services_set(start);
  return engine_main(line.c_str(), layers);
}
