// The local broker launch: when the broker the engine is to serve belongs
// on this machine and none answers, the engine starts its own launcher,
// qnrqmrb (tools/qnrqmrb), which becomes HAProxy on the broker's address.
// Run once at start-up in server mode, before the server registers.
//
// The launcher is taken only from the engine's installation folder. Its
// INI, QNRB.INI, lives in the folder "broker/" there (made 0700; the INI
// 0600, replaced atomically); it holds the broker's password, the setting
// "LocalBrokerPassword" (QUARN_ENV; the build writes a random one).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rq/rq.h"

inline constexpr uint16_t LOCAL_BROKER_PORT = 3300;
inline constexpr const char* LOCAL_BROKER_PASSWORD_DEFAULT = "quiet_harbor_kettle_oxbwz";
inline constexpr const char* LOCAL_BROKER_EXE = "qnrqmrb";
inline constexpr const char* LOCAL_BROKER_INI = "QNRB.INI";

// Where the launch looks: the installation folder (with a trailing '/')
// and the port that stands for 0.
struct LOCAL_BROKER_PLACES {
  std::string install_dir;
  uint16_t default_port = LOCAL_BROKER_PORT;
};

// How a launch ended.
enum LOCAL_BROKER_END : int32_t {
  LB_LAUNCHED = 0,       // the launcher was started
  LB_NOT_HERE = 1,       // the broker's entry names another host or kind
  LB_RUNNING = 2,        // a broker answers already
  LB_NO_LAUNCHER = 3,    // no qnrqmrb in the installation folder
  LB_FAILED = 4,         // the INI or the start failed
};

// The launch (the places of this engine: rqlib_get_local_path).
int32_t local_broker_launch();
int32_t local_broker_launch(const LOCAL_BROKER_PLACES& places);
// 0 when a broker answers "GET /qn/ping" at the address within 1000 ms.
int32_t local_broker_ping(const RQ_ADDR& addr);
// 1 when the INI cannot be read; 2 when a "BrokerPort" line gives another
// port, which then replaces the address's; 0 otherwise.
int broker_ini_port_check(const char* path, RQ_ADDR* addr);
// The temporary servers entry "__internal_broker" (kind 1, the port, the
// password), made or renewed, for this run only (never written to a
// file); "MessagingServer" names it.
void internal_broker_register(uint16_t port, const std::string& password);
// The setting "LocalBrokerPassword", its default when missing.
std::string local_broker_password();
// "MessagingServer" is an address ("HOST:PORT" or "http://..."), not a
// servers-list name.
bool messaging_server_is_address(const std::string& name);
// The launcher's process id (0 when none was started).
int32_t local_broker_pid();
