// A multi-user run of the online loops' tests: "MultiUser" on, the data
// layer's lock wait ending at once ("RetryOperationTime" 0) on the timer
// table of the context its data-layer contexts belong to (the event rig's,
// ONLINE_SQLITE_FIXTURE). Both settings are put back when the scope ends.
#pragma once

#include <cstdint>

template <class ENV_REC>
class MULTI_USER_SCOPE {
 public:
  explicit MULTI_USER_SCOPE(ENV_REC& env) : env_(env) {
    multi_ = env.k.multi_user;
    retry_ = env.k.retry_operation_time;
    env.k.multi_user = true;
    env.k.retry_operation_time = 0;
  }
  ~MULTI_USER_SCOPE() {
    env_.k.multi_user = multi_;
    env_.k.retry_operation_time = retry_;
  }
  MULTI_USER_SCOPE(const MULTI_USER_SCOPE&) = delete;
  MULTI_USER_SCOPE& operator=(const MULTI_USER_SCOPE&) = delete;

 private:
  ENV_REC& env_;
  int32_t multi_ = 0;
  int32_t retry_ = 0;
};
