// A fake constant file for foundation tests: texts by number, installed for
// the lifetime of the object (one at a time; a nested one hides the outer one
// until it ends).
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "base/hooks/const_access.h"

class FAKE_CONST final {
 public:
  FAKE_CONST() : outer_(active()) {
    CONST_SERVICES services;
    services.text = [](int number, char* dest, int cap) { return active() ? active()->text(number, dest, cap) : 0; };
    previous_ = const_services_set(services);
    active() = this;
  }
  ~FAKE_CONST() {
    active() = outer_;
    const_services_set(previous_);
  }
  FAKE_CONST(const FAKE_CONST&) = delete;
  FAKE_CONST& operator=(const FAKE_CONST&) = delete;

  FAKE_CONST& set(int number, const std::string& text) { texts_[number] = text; return *this; }

  int text(int number, char* dest, int cap) const {
    auto it = texts_.find(number);
    if (it == texts_.end()) return 0;
    int n = std::min<int>(cap, static_cast<int>(it->second.size()));
    std::memcpy(dest, it->second.data(), n);
    return n;
  }

 private:
  static FAKE_CONST*& active() {
    static FAKE_CONST* current = nullptr;
    return current;
  }
  CONST_SERVICES previous_;
  FAKE_CONST* outer_;
  std::map<int, std::string> texts_;
};
