// What the DBMS start and the DBMS error report ask of the flow monitor,
// which stands above the data layer. Installed whole by monitor_install
// before any thread starts; fm_monitor_services_set returns the previous
// table.
#pragma once

struct FM_MONITOR_SERVICES {
  // The monitor's DBMS-log option: its "LogMSG" filter flag.
  bool (*dbms_log)() = nullptr;
  // Closes the monitor before the engine ends after a DBMS error.
  void (*close)() = nullptr;
};
FM_MONITOR_SERVICES fm_monitor_services_set(const FM_MONITOR_SERVICES& services);
const FM_MONITOR_SERVICES& fm_monitor_services();
