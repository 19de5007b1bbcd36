// The application table as handler dispatch walks it: the process's
// applications (index 0 the main one) and the components each names.
#pragma once

#include <cstdint>
#include <string>

// Number of entries (index 0 is the main application); at least 1.
int32_t dispatch_app_count();
// The application at the index is loaded.
bool dispatch_app_loaded(int32_t app);
// The application's components, its component repository in order, then
// its dynamic components: their application indexes (negative when not
// loaded) and global component indexes; at most max written; the count.
int32_t dispatch_app_components(int32_t app, int32_t* apps, int32_t* comps, int32_t max);
// The application index of the component at the global index; -1 when
// there is no such component or it is not loaded.
int32_t dispatch_comp_app_index(int32_t comp);
// The name of a component whose application is at the index (the first
// component of the table that opened it); empty when none does.
std::string dispatch_app_comp_name(int32_t app);
