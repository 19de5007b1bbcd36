// Loadable modules: opened by absolute path, relative names taken from the
// engine's own folder.
#pragma once

#include <string>

#include "platform/lazy/lazy_lib.h"

namespace plat {

// The folder that holds the running engine executable (no trailing '/').
const std::string& engine_folder();

// Failures of opening a module or finding one of its entries go to the load
// failure hook (platform/lazy/lazy_lib.h) unless the caller says otherwise.
// The report texts of the two failures:
inline constexpr const char* LOAD_FAILURE_LIBRARY_TEXT = "Failed to load driver: %s";
inline constexpr const char* LOAD_FAILURE_ENTRY_TEXT = "Function %s was not found in %s";

class dynlib {
 public:
  dynlib() = default;
  ~dynlib();
  dynlib(dynlib&&) noexcept;
  dynlib& operator=(dynlib&&) noexcept;
  dynlib(const dynlib&) = delete;
  dynlib& operator=(const dynlib&) = delete;

  // Opens a module. A name that is not absolute is taken from the engine's
  // folder (backslashes are accepted as separators); the search path of the
  // system is never used. False on failure, with the hook called unless
  // report is false (callers that word their own report).
  bool open(const std::string& name, bool report = true);
  void close();
  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  // The address of an entry, or null (and the hook called unless report is
  // false).
  void* symbol(const char* entry, bool report = true) const;
  // The system's text for the last failure of open.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace plat
