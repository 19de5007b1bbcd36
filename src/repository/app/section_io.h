// Inside the section layer: the record operation every reader and writer
// goes through, and the data-file detail's reader, writer and release.
#pragma once

#include <cstdint>

#include "base/core/byte_codec.h"
#include "repository/app/sections.h"

namespace section_io {

// A kind-15 element: the 204-byte entry and up to 256 letters.
inline constexpr int32_t PROGRAM_ELEMENT = 460;

inline int32_t get32(const uint8_t* p) { return bytes::get_le32s(p); }
inline void put32(uint8_t* p, int32_t v) { bytes::put_le32(p, static_cast<uint32_t>(v)); }

// One record operation: writes and deletes go to the application's sink
// when it has one, everything else to its control file.
int io(SECTION_APP& app, uint8_t kind, const uint8_t* key, uint8_t* buf, int32_t len, int mode, uint32_t snap);

int read_detail(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a);
int write_detail(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a);
void release_detail(SECTION_APP& app, DSRC_DEF* def);

// An application's lock for a scope, taken after the application table's
// lock: the one order of the two on every path.
class APP_LOCK {
 public:
  explicit APP_LOCK(SECTION_APP& app);
  ~APP_LOCK();
  APP_LOCK(const APP_LOCK&) = delete;
  APP_LOCK& operator=(const APP_LOCK&) = delete;

 private:
  SECTION_APP& app_;
};

// A property list's component references relocated from application
// from_app's stored numbering to application to_app (its run-time form).
void props_resolve(PROP_LIST* list, int32_t from_app, int32_t to_app);

}  // namespace section_io

using section_io::PROGRAM_ELEMENT;
