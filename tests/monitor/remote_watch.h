// The real remote channel on a free port of 127.0.0.1 (opened as the
// start-up opens it, from the main context's settings, which must have
// "RemoteFlowMonitor" on) with a test monitor connected to it; the frames
// the channel sends it. Logging in is the channel's business (its own
// tests): here the log's switch says a monitor is logged in.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor/flwmtr.h"
#include "monitor/remote/flwmtr_remote.h"
#include "platform/clock.h"
#include "remote_test_client.h"
#include "settings/env_keys.h"

class REMOTE_WATCH {
 public:
  REMOTE_WATCH() {
    env_globals().remote_flow_port_number = 0;
    flwmtr_remote_open();
    FLWMTR_REMOTE* c = flwmtr_remote_channel();
    if (!c || !c->listening()) return;
    client_ = std::make_unique<REMOTE_TEST_CLIENT>(c->port(), "", 2000);
    const uint64_t end = plat::ticks_ms() + 2000;
    while (!c->connected() && plat::ticks_ms() < end) plat::sleep_ms(5);
    flwmtr_remote_logged_in(1);
  }
  ~REMOTE_WATCH() { flwmtr_remote_close(); }
  REMOTE_WATCH(const REMOTE_WATCH&) = delete;
  REMOTE_WATCH& operator=(const REMOTE_WATCH&) = delete;

  // The channel listens and the monitor is connected.
  bool ready() const {
    const FLWMTR_REMOTE* c = flwmtr_remote_channel();
    return client_ && client_->connected() && c && c->connected();
  }
  // The frames (type, body) that arrive until none came for ms.
  std::vector<std::pair<int32_t, std::string>> frames(int ms = 300) {
    std::vector<std::pair<int32_t, std::string>> out;
    std::string body;
    for (int32_t t; client_ && (t = client_->read(&body, ms)) > 0;) out.emplace_back(t, body);
    return out;
  }
  // The line messages among them.
  std::vector<std::string> lines(int ms = 300) {
    std::vector<std::string> out;
    for (auto& [type, body] : frames(ms))
      if (type == REMOTE_MSG_LINE) out.push_back(body);
    return out;
  }

 private:
  std::unique_ptr<REMOTE_TEST_CLIENT> client_;
};
