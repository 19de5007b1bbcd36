// Shared libraries loaded on the first call of one of their functions.
//
// A module that links a library's stubs (quarn_lazy_library) instead of the
// library itself gets one stub per exported function: the stub jumps through
// its slot, and an empty slot (a hot library's slot until then: its stub's
// way to the resolver, quarn_lazy_library HOT) goes to qn_lazy_resolve, which opens the
// library by its soname (one of the engine's own modules by its path, the
// copy beside the running program first), looks the function up and fills
// the slot. A library or function that cannot be found goes to the load
// failure hook and then ends the process with one line on standard error
// naming it: callers that can report the failure their own way ask
// lazy_available first.
#pragma once

#include <atomic>
#include <string>

namespace plat {

// Failures of loading a library (the stubs' or a module's, platform/dynlib.h)
// or of finding one of its entries go to the hook, installed once for the
// whole process by the layer that reports them.
enum class load_failure { library, entry };
using load_failure_hook = void (*)(load_failure kind, const char* library, const char* entry);
// Returns the previous hook; null removes it.
load_failure_hook set_load_failure_hook(load_failure_hook hook);
// Hands a failure to the hook, when one is installed; a failure met while
// the hook runs on this thread is not handed on again.
void load_failure_report(load_failure kind, const char* library, const char* entry);

// One library's stubs (written by the stub generator).
struct lazy_lib {
  const char* soname;        // or the path of one of the engine's modules
  const char* names;         // the functions' names, each ended by a NUL
  const unsigned* offsets;   // where each name starts in names
  unsigned count;
  void** slots;              // the functions' addresses, null (or the resolver's way) until found
  std::atomic<void*> handle; // the opened library
};

// Opens the library of that soname (the one already loaded, if any). False
// with the loader's reason in why when it cannot be loaded; the hook is not
// called (the caller words the failure).
bool lazy_available(const char* soname, std::string* why = nullptr);
// lazy_available for callers whose call fails when the library is missing:
// the failure goes to the hook first.
bool lazy_available_or_report(const char* soname);

}  // namespace plat

// The address of lib's function number index (filling its slot); called by
// the stubs with every argument register saved.
extern "C" void* qn_lazy_resolve(plat::lazy_lib* lib, unsigned index);
