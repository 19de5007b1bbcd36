// A fake constant file for foundation tests: texts by number, installed for
// the lifetime of the object.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "base/hooks/const_access.h"

class FAKE_CONST final : public CONST_PROVIDER {
 public:
  FAKE_CONST() : previous_(const_provider_set(this)) {}
  ~FAKE_CONST() override { const_provider_set(previous_); }
  FAKE_CONST(const FAKE_CONST&) = delete;
  FAKE_CONST& operator=(const FAKE_CONST&) = delete;

  FAKE_CONST& set(int number, const std::string& text) { texts_[number] = text; return *this; }

  int text(int number, char* dest, int cap) override {
    auto it = texts_.find(number);
    if (it == texts_.end()) return 0;
    int n = std::min<int>(cap, static_cast<int>(it->second.size()));
    std::memcpy(dest, it->second.data(), n);
    return n;
  }

 private:
  CONST_PROVIDER* previous_;
  std::map<int, std::string> texts_;
};
