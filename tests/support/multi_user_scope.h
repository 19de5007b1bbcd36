// A multi-user run of the online loops' tests: "MultiUser" on, the data
// layer's lock wait ending at once ("RetryOperationTime" 0) on the event
// rig's timer table. Everything is put back when the scope ends.
#pragma once

#include <cstdint>

#include "fm/fm_services.h"
#include "rt/view/task_view.h"
#include "support/event_rig.h"

template <class ENV_REC>
class MULTI_USER_SCOPE {
 public:
  explicit MULTI_USER_SCOPE(ENV_REC& env) : env_(env) {
    multi_ = env.k.multi_user;
    retry_ = env.k.retry_operation_time;
    env.k.multi_user = true;
    env.k.retry_operation_time = 0;
    FM_SERVICES fs = fm_services();
    saved_fm_ = fs;
    fs.timer_table = [](GCTX*) { return EVENT_RIG::instance->timers; };
    fm_services_set(fs);
  }
  ~MULTI_USER_SCOPE() {
    fm_services_set(saved_fm_);
    env_.k.multi_user = multi_;
    env_.k.retry_operation_time = retry_;
  }
  MULTI_USER_SCOPE(const MULTI_USER_SCOPE&) = delete;
  MULTI_USER_SCOPE& operator=(const MULTI_USER_SCOPE&) = delete;

 private:
  ENV_REC& env_;
  int32_t multi_ = 0;
  int32_t retry_ = 0;
  FM_SERVICES saved_fm_;
};
