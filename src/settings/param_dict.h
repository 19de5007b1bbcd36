// Named-value dictionaries: the parameter and override dictionaries of every
// context and the process-wide parameter dictionary, with a packed form that
// carries a whole dictionary as one blob.
//
// Names are unique without regard to case and stored upper-cased; entries
// keep the order of their first setting. A value is an owned copy of its
// bytes with the attribute letter of its type; for type 'O' it is an owned
// BLOB_TYPE record holding a copy of the blob (its length is the blob's data
// length).
//
// Packed form (the data of a blob):
//   0  marker 0xFEDAADEF, little-endian
//   4  unpacked size: 8 plus the size of the entries, little-endian
//   8  the entries, LZSS packed (base/lzss.h)
// An entry: null flag (4), name and NUL, and when the flag is 0: value length
// v (4), v value bytes (for 'O' the blob's data bytes), type letter (1).
// Object references of kind 3 and names beginning with "QNARG" are not packed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/blob.h"
#include "base/core/critsec.h"

class GCTX;

constexpr uint32_t PARAM_DICT_MARKER = 0xFEDAADEFu;
constexpr char PARAM_TYPE_BLOB = 'O';
// Largest unpacked size unpack accepts unless told otherwise.
constexpr uint32_t PARAM_DICT_UNPACK_LIMIT = 256u << 20;

// unpack results
constexpr int PARAM_UNPACK_OK = 1;
constexpr int PARAM_UNPACK_NOT_PACKED = 0;   // the first four bytes are not the marker
constexpr int PARAM_UNPACK_DAMAGED = -1;     // marker present, content damaged or over the limit

struct PARAM_ENTRY {
  char* name;          // memory block, NUL-terminated, upper case
  uint32_t hash;       // str_hash of the name
  int32_t length;      // value length in bytes
  void* value;         // memory block of length bytes, or BLOB_TYPE* for 'O'; null when length is 0
  char type;           // attribute letter
  int32_t null_flag;   // 0 in every stored entry
  int32_t mark;        // given by the caller of set
};

class PARAM_DICT {
 public:
  explicit PARAM_DICT(GCTX* owner = nullptr) : owner(owner) {}
  ~PARAM_DICT() { clear(); }
  PARAM_DICT(const PARAM_DICT&) = delete;
  PARAM_DICT& operator=(const PARAM_DICT&) = delete;

  // Frees every entry and the array.
  void clear();

  // Sets, replaces or removes the value of a name. A found entry is removed
  // when remove is set, the value is null, or the length is 0 while
  // "SpecialSetParamRemoveEmptyStrings" is on and keep_empty is 0; otherwise
  // it is filled again in place. A new entry is appended unless remove is
  // set, the value is null, or the length is 0 with keep_empty 0.
  void set(const char* name, int32_t length, const void* value, char type, int remove, int32_t mark,
           int keep_empty);

  // 1 and the entry's length, value (not a copy), type and null flag when
  // found; otherwise 0, length 0, value null, null flag 1 and the type left
  // as it was. Every output may be null.
  int get(const char* name, int32_t* length, void** value, char* type, int32_t* null_flag) const;

  // Removes the entry of the name, if any; later entries move up.
  void remove(const char* name);

  // The entry at index (from 0): 1, or 0 when the index is not below the
  // count. Outputs may be null; name and value are not copies.
  int entry_at(uint32_t index, const char** name, void** value, int32_t* length, char* type,
               int32_t* null_flag, int32_t* mark) const;

  // Removes every entry whose mark is non-zero.
  void remove_marked();

  // A new blob record (a memory block; release its data with blob_free_data
  // and the record with mem_release) holding the packed form.
  BLOB_TYPE* pack() const;

  // Sets the entries of a packed dictionary into this one (a packed entry
  // with a non-zero null flag removes its name). The whole input is checked
  // first: an unpacked size above limit, a packed part that does not give
  // exactly that size, or an entry that runs past the unpacked bytes gives
  // PARAM_UNPACK_DAMAGED and the dictionary is left as it was.
  int unpack(const BLOB_TYPE* blob, uint32_t limit = PARAM_DICT_UNPACK_LIMIT);

  GCTX* owner;
  PARAM_ENTRY* entries = nullptr;  // memory block of at least count entries
  uint32_t count = 0;

 private:
  int32_t find(const char* upper, uint32_t hash) const;
  void remove_at(uint32_t index);
  void index_add(uint32_t position) const;
  void index_build() const;

  // Positions of the entries by name hash: an open-addressed table of
  // position + 1 (0 = free slot), a power of two at most half full. Built
  // by the first lookup in a larger dictionary, kept by appends, dropped by
  // removals (positions shift) and built again by the next lookup; so even
  // a const lookup may fill it.
  mutable std::vector<uint32_t> index_;
  mutable bool indexed_ = false;
};

// The process-wide dictionary: a dictionary with a tracked critical section
// that its users take around each get, set, pack or unpack.
class PARAM_DICT_LOCKED : public PARAM_DICT {
 public:
  PARAM_DICT_LOCKED() : PARAM_DICT(nullptr) {}
  void lock() { critsec_enter(&lock_); }
  void unlock() { critsec_leave(&lock_); }
  CRITSEC* critsec() { return &lock_; }

 private:
  CRITSEC lock_;
};

// The application's global parameters, shared by all contexts.
PARAM_DICT_LOCKED& global_params();

// The value of "SpecialSetParamRemoveEmptyStrings" (not-no rule: on unless
// the value begins with "N" or "n"; on when it is not set).
bool param_remove_empty_strings();
