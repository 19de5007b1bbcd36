#include "base/sys/load_failure.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/dynlib.h"

namespace {

LOAD_FAILURE_SERVICES g_services;

std::string format1(const char* format, const char* a) {
  int n = std::snprintf(nullptr, 0, format, a);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a);
  return out;
}

template <typename A>
std::string format2(const char* format, A a, const char* b) {
  int n = std::snprintf(nullptr, 0, format, a, b);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a, b);
  return out;
}

const char* text_or_empty(const char* t) { return t ? t : ""; }

void report_library(const DLL_LOAD_INFO* info) {
  driver_error_show(format1(plat::LOAD_FAILURE_LIBRARY_TEXT, text_or_empty(info ? info->library : nullptr)).c_str());
}

// Adapters from the platform's module loader.
void platform_default(plat::load_failure kind, const char* library, const char* entry) {
  DLL_LOAD_INFO info{library, entry, 0};
  dll_load_failure_hook(kind == plat::load_failure::library ? DLL_NOTE_LOAD_FAILED : DLL_NOTE_ENTRY_FAILED, &info);
}

void platform_ext(plat::load_failure kind, const char* library, const char* entry) {
  DLL_LOAD_INFO info{library, entry, 0};
  dll_load_failure_hook_ext(kind == plat::load_failure::library ? DLL_NOTE_LOAD_FAILED : DLL_NOTE_ENTRY_FAILED,
                            &info);
}

}  // namespace

LOAD_FAILURE_SERVICES load_failure_services_set(const LOAD_FAILURE_SERVICES& services) {
  return std::exchange(g_services, services);
}

void driver_error_show(const char* text) { g_services.driver_error_show(text_or_empty(text)); }

void* dll_load_failure_hook(int notification, const DLL_LOAD_INFO* info) {
  if (notification == DLL_NOTE_LOAD_FAILED) report_library(info);
  return nullptr;
}

void* dll_load_failure_hook_ext(int notification, const DLL_LOAD_INFO* info) {
  if (notification == DLL_NOTE_LOAD_FAILED) {
    report_library(info);
  } else if (notification == DLL_NOTE_ENTRY_FAILED && info) {
    const char* library = text_or_empty(info->library);
    if (info->entry)
      driver_error_show(format2(plat::LOAD_FAILURE_ENTRY_TEXT, info->entry, library).c_str());
    else
      driver_error_show(format2("Function ordinal %d was not found in %s", static_cast<int>(info->ordinal), library)
                            .c_str());
  }
  return nullptr;
}

void dll_load_failure_hook_install() { plat::set_load_failure_hook(platform_default); }

void dll_load_failure_hook_use_ext(int on) { plat::set_load_failure_hook(on ? platform_ext : platform_default); }
