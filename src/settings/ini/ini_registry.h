// Registry values under the program's version key, kept in a small typed
// key store: a file beside the INI file (the INI name with the extension
// ".REG"), replaced atomically on every change.
//
// Store layout (little-endian): "QNREG" 1 0 0, a 32-bit entry count, then
// per entry: key path (32-bit length, bytes), value name (length, bytes),
// 32-bit type, data (length, bytes). Key paths and value names compare
// without regard to case. A damaged store, and one larger than
// REG_STORE_MAX, reads as empty and is never overwritten; a change that
// would make the store larger is refused.
#pragma once

#include <cstdint>
#include <string>

enum REG_TYPE : uint32_t { REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4, REG_MULTI_SZ = 7 };

inline constexpr const char* REG_VERSION_KEY_FORMAT = "Software\\%s\\Quarn\\9.40";
inline constexpr const char* REG_MAKER = "QuarnWorks";
inline constexpr const char* REG_MAKER_J = "QuarnWorksJ";  // the 'J' edition's maker folder
inline constexpr int REG_ERR_STORE = 1;  // the store cannot be read or written
inline constexpr int64_t REG_STORE_MAX = int64_t{16} << 20;  // 16 MiB

// The version key of the edition, with the subkey when one is given.
std::string reg_key_path(const char* subkey);
// The store's file path.
std::string reg_store_path();

// 1 when the value was read: texts and binary values zero-fill the buffer
// and are cut to its length; a REG_DWORD sets the buffer's first 4 bytes
// (zeros where the stored value is shorter). 0 when the value is missing or
// of another type.
int reg_value_read(const char* name, void* buffer, int32_t length, const char* subkey);
// Sets the value (created with its key when missing): 0, or REG_ERR_STORE.
int reg_value_write(const char* name, const void* data, int32_t length, uint32_t type, const char* subkey);
