// The dispatch registry: classes by class id and name, registered by the
// provider modules the engine loads and by tests. Process-wide; a lock of
// its own serialises registration and lookups.
#pragma once

#include <cstdint>
#include <string>

#include "platform/auto/oleaut.h"

// The host table handed to every provider.
const w32::QN_AUTOMATION_HOST& auto_host();

// Registers a class: 0, or -1 when its class id or name (without regard to
// case) is taken or an argument is missing.
int auto_class_register(const w32::CLSID& clsid, const char* name, w32::QN_CLASS_CREATE create);
// Removes every class (tests).
void auto_classes_clear();

// Creates an object of the class; REGDB_E_CLASSNOTREG for an unknown class,
// E_UNEXPECTED when the provider throws or hands back no object.
w32::HRESULT auto_class_create(const w32::CLSID& clsid, w32::IDispatch** out);
w32::HRESULT auto_class_create_by_name(const char* name, w32::IDispatch** out);
// The class's registered name, or false.
bool auto_class_name(const w32::CLSID& clsid, std::string* out);
// The class id of a name, or false.
bool auto_class_id(const char* name, w32::CLSID* out);

// Loads the providers named in a list ("A,B C;D"): each through the loader
// (plain library "lib<name>.so" of the gateway folder) and its
// quarn_automation_register; a provider is registered once per process.
// The number of providers now registered from the list; failures go to the
// trace log.
int auto_providers_load(const char* names);
// The setting that names the providers.
inline constexpr const char* AUTOMATION_PROVIDERS_KEY = "AutomationProviders";

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a class id.
std::string guid_text(const w32::GUID& g);
