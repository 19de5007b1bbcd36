// The launcher's configuration: the broker INI read, the HAProxy
// configuration written.
//
// The broker INI (written by the engine, mode 0600) holds, among lines of
// its own, "BrokerPort=HOST:PORT" (where the broker listens),
// "ServerPort=HOST:PORT" (the engine's own listener behind it; by default
// the next port on 127.0.0.1) and "BrokerPassword=...".
#pragma once

#include <cstdint>
#include <string>

struct QNRB_CONFIG {
  std::string broker_host;
  uint16_t broker_port = 0;
  std::string server_host;
  uint16_t server_port = 0;
};

// Reads the INI: false with the reason when it cannot be read, is open to
// other users (group or others may read or write it), or has no valid
// "BrokerPort".
bool qnrb_config_read(const std::string& path, QNRB_CONFIG* out, std::string* error);
// The text of the HAProxy configuration: one frontend on the broker's
// address that answers "GET /qn/ping" itself, one backend with the engine.
std::string qnrb_haproxy_text(const QNRB_CONFIG& config);
// Writes text to path (mode 0600) by atomic replace: false with the
// reason.
bool qnrb_file_replace(const std::string& path, const std::string& text, std::string* error);
