#include "integration/auto/auto_registry.h"

#include <strings.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "fm/gw/driver_locate.h"
#include "platform/dynlib.h"

using namespace w32;

namespace {

struct CLASS_REC {
  CLSID clsid;
  std::string name;
  QN_CLASS_CREATE create;
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::vector<CLASS_REC>& classes() {
  static std::vector<CLASS_REC> v;
  return v;
}

std::set<std::string>& providers_done() {
  static std::set<std::string> s;
  return s;
}

int host_register(const CLSID* clsid, const char* name, QN_CLASS_CREATE create) {
  if (!clsid) return -1;
  return auto_class_register(*clsid, name, create);
}

HRESULT host_copy(VARIANT* to, const VARIANT* from) { return VariantCopy(to, from); }

QN_CLASS_CREATE find_create(const CLSID* clsid, const char* name) {
  std::lock_guard<std::mutex> g(lock());
  for (const CLASS_REC& c : classes())
    if ((clsid && c.clsid == *clsid) || (name && strcasecmp(c.name.c_str(), name) == 0)) return c.create;
  return nullptr;
}

HRESULT create_with(QN_CLASS_CREATE create, IDispatch** out) {
  *out = nullptr;
  if (!create) return REGDB_E_CLASSNOTREG;
  HRESULT hr;
  try {
    hr = create(out);
  } catch (...) {
    *out = nullptr;
    return E_UNEXPECTED;
  }
  if (SUCCEEDED(hr) && !*out) return E_UNEXPECTED;
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

}  // namespace

const QN_AUTOMATION_HOST& auto_host() {
  static const QN_AUTOMATION_HOST host = {
      QN_AUTOMATION_VERSION, host_register,       SysAllocStringLen,   SysFreeString,
      SysStringLen,          VariantInit,         VariantClear,        host_copy,
      [](VARIANT* to, const VARIANT* from, uint16_t flags, VARTYPE vt) { return VariantChangeType(to, from, flags, vt); },
      SafeArrayCreate,       SafeArrayDestroy,    SafeArrayPutElement, SafeArrayGetElement,
  };
  return host;
}

int auto_class_register(const CLSID& clsid, const char* name, QN_CLASS_CREATE create) {
  if (!name || !*name || !create) return -1;
  std::lock_guard<std::mutex> g(lock());
  for (const CLASS_REC& c : classes())
    if (c.clsid == clsid || strcasecmp(c.name.c_str(), name) == 0) return -1;
  classes().push_back({clsid, name, create});
  return 0;
}

void auto_classes_clear() {
  std::lock_guard<std::mutex> g(lock());
  classes().clear();
  providers_done().clear();
}

HRESULT auto_class_create(const CLSID& clsid, IDispatch** out) {
  if (!out) return E_POINTER;
  return create_with(find_create(&clsid, nullptr), out);
}

HRESULT auto_class_create_by_name(const char* name, IDispatch** out) {
  if (!out) return E_POINTER;
  if (!name) {
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  return create_with(find_create(nullptr, name), out);
}

bool auto_class_name(const CLSID& clsid, std::string* out) {
  std::lock_guard<std::mutex> g(lock());
  for (const CLASS_REC& c : classes())
    if (c.clsid == clsid) {
      if (out) *out = c.name;
      return true;
    }
  return false;
}

bool auto_class_id(const char* name, CLSID* out) {
  if (!name) return false;
  std::lock_guard<std::mutex> g(lock());
  for (const CLASS_REC& c : classes())
    if (strcasecmp(c.name.c_str(), name) == 0) {
      if (out) *out = c.clsid;
      return true;
    }
  return false;
}

int auto_providers_load(const char* names) {
  if (!names) return 0;
  int loaded = 0;
  std::string list(names);
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(",; \t", at);
    const std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (name.empty()) continue;
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    {
      std::lock_guard<std::mutex> g(lock());
      if (providers_done().count(key)) {
        ++loaded;
        continue;
      }
    }
    auto* module = static_cast<plat::dynlib*>(DRIVER_LOCATE(DRIVER_LIBRARY, name.c_str()));
    if (!module) {
      flwmtr_info(nullptr, "Automation provider \"%s\" not loaded", name.c_str());
      continue;
    }
    auto reg = reinterpret_cast<int (*)(const QN_AUTOMATION_HOST*)>(module->symbol("quarn_automation_register", false));
    int rc = -1;
    if (reg) {
      try {
        rc = reg(&auto_host());
      } catch (...) {
        rc = -1;
      }
    }
    if (rc != 0) {
      flwmtr_info(nullptr, "Automation provider \"%s\" did not register", name.c_str());
      continue;
    }
    std::lock_guard<std::mutex> g(lock());
    providers_done().insert(key);
    ++loaded;
  }
  return loaded;
}

std::string guid_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
