// The template merge library loaded at start-up (libqnmerge.so from the
// engine's folder), and the MERGE_CTX each context makes and deletes.
#pragma once

#include <string>

class MERGE_CTX;

// Loads the library (once; later calls answer the first one's result).
bool merge_library_load();
// Loads it from a path (tests, and a library placed elsewhere).
bool merge_library_load_from(const std::string& path);
bool merge_library_loaded();
// Frees the library (the engine clean-up): at once when no merge context is
// left, else when the last one is deleted. A later load opens it again.
void merge_library_unload();
// A new merge context, or null while the library is not loaded.
MERGE_CTX* merge_ctx_new();
void merge_ctx_delete(MERGE_CTX* ctx);
