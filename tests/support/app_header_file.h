// A file name in the main application's header (one of the places of
// repository/apps/app_open.h) for the object's lifetime, as an opened
// application's header holds it: the main application is made in the
// in-memory application table when none is there, and freed at the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"

class APP_HEADER_FILE {
 public:
  explicit APP_HEADER_FILE(int32_t at) : at_(at) {}
  ~APP_HEADER_FILE() {
    set("");
    if (made_) {
      CTL_VEC& v = ctl_vec();
      v.lock();
      v.slot_free(0);
      v.unlock();
    }
  }
  APP_HEADER_FILE(const APP_HEADER_FILE&) = delete;
  APP_HEADER_FILE& operator=(const APP_HEADER_FILE&) = delete;

  void set(const std::string& name) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      made_ = true;
    }
    CTL_APP* app = v.get_app(0);
    if (!app->sec.header.has_entries()) app->sec.header.alloc(1);
    uint8_t* field = app->sec.header.entry(0)->bytes + at_;
    std::memset(field, 0, APP_HDR_FILE_LEN);
    std::memcpy(field, name.data(), name.size() < APP_HDR_FILE_LEN ? name.size() : APP_HDR_FILE_LEN - 1);
    v.unlock();
  }

 private:
  int32_t at_;
  bool made_ = false;
};
