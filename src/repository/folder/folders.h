// Folders of a repository: FOLDER_CLASS (one named folder) and FOLDERS (the
// folder list a repository of kind 1, 2, 3, 4, 5 or 8 owns), their stored
// form, and the lookups by id, by index and by entry position.
//
// The list knows its repository only through FOLDER_OWNER, which the
// repository class implements: its kind, its entry count and the folder
// word of an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/containers.h"

// What the folder list asks of its repository.
class FOLDER_OWNER {
 public:
  virtual ~FOLDER_OWNER() = default;
  // Repository kind, 1..8 (2 = data files, 3 = programs).
  virtual int32_t folder_owner_kind() const = 0;
  // Number of entries (the header block's entry count).
  virtual int32_t folder_owner_count() const = 0;
  // Folder word of the entry at `position`: a slot 1..count for the data
  // files, a 0-based index for the other kinds. -1 for a kind without
  // folders. Not asked of the programs (their folder follows from the
  // folders' ranges, prg_folder_of).
  virtual int32_t folder_owner_entry_folder(int32_t position) const = 0;
};

class FOLDER_CLASS {
 public:
  static constexpr int32_t NAME_SIZE = 30;
  static constexpr int32_t STORED_SIZE = 42;

  int32_t id() const { return id_; }
  // The 30 name bytes; a name of 30 characters has no terminating zero.
  const char* name() const { return name_; }
  int32_t start() const { return start_; }
  int32_t count() const { return count_; }
  static constexpr int32_t stored_size() { return STORED_SIZE; }

  void set_id(int32_t id) { id_ = id; }
  // Copies at most 30 bytes of `name`, zero-padding the rest.
  void set_name(const char* name);
  void set_start(int32_t start) { start_ = start; }
  void set_count(int32_t count) { count_ = count; }

  // The 42-byte stored form (little-endian words).
  void pack(uint8_t* out) const;
  // Reads a stored form: the name up to its first zero byte, the rest zeroed.
  void unpack(const uint8_t* in);

 private:
  int32_t id_ = 0;
  char name_[NAME_SIZE] = {};
  int32_t start_ = 0;
  int32_t count_ = 0;
};

// A bounded read position in a record's bytes.
struct FOLDER_READ_CURSOR {
  const uint8_t* pos;
  const uint8_t* end;
};

class FOLDERS {
 public:
  // The entry-count override that stands for the owner's entry count.
  static constexpr int32_t OWNER_COUNT = 9999;
  // unpack's answer when the bytes left cannot hold the list; nothing is
  // read and the cursor does not move.
  static constexpr int32_t DAMAGED = -1;

  FOLDERS() = default;
  ~FOLDERS() = default;
  FOLDERS(const FOLDERS&) = delete;
  FOLDERS& operator=(const FOLDERS&) = delete;

  void set_owner(FOLDER_OWNER* owner) { owner_ = owner; }
  FOLDER_OWNER* owner() const { return owner_; }

  // Bounds the positions entry_count examines; OWNER_COUNT = the owner's.
  void set_count_override(int32_t n) { override_ = n; }
  int32_t count_override() const { return override_; }

  // The folders; direct element access outside the vector throws
  // VEC_TMPL<FOLDER_CLASS>::ILLEGAL_BOUNDERY.
  VEC_TMPL<FOLDER_CLASS>& folders() { return folders_; }
  const VEC_TMPL<FOLDER_CLASS>& folders() const { return folders_; }
  int32_t folder_count() const { return static_cast<int32_t>(folders_.count()); }

  // Sizes the vector to `n` empty folders (the header block's folder count)
  // before unpack. A negative n is refused (returns false, nothing changes).
  bool resize(int32_t n);

  // 0-based index of the folder with that id; -1 when none has it.
  int32_t index_of(int32_t id) const;
  // The folder with that id, or null.
  const FOLDER_CLASS* find(int32_t id) const;
  FOLDER_CLASS* find(int32_t id);
  // The folder at a 0-based index; null outside 0 .. folder_count() - 1.
  const FOLDER_CLASS* at(int32_t index) const;
  FOLDER_CLASS* at(int32_t index);

  // Number of the owner's entries in folder `id`; for id 0 the entries
  // whose folder word names no folder of the list. 0 without an owner.
  int32_t entry_count(int32_t id) const;

  // Id of the first folder whose range start .. start + count - 1 holds
  // the 0-based program position; 0 when none does.
  int32_t prg_folder_of(int32_t position) const;

  // 42 x folder count.
  int32_t stored_size() const { return folder_count() * FOLDER_CLASS::STORED_SIZE; }

  // Writes every folder's stored form at *cursor and advances it; the
  // caller provides stored_size() bytes.
  void pack(uint8_t** cursor) const;
  // Reads a stored form into each folder already in the vector, in order,
  // and advances the cursor. Returns the folder count (0: nothing read), or
  // DAMAGED when fewer than stored_size() bytes are left.
  int32_t unpack(FOLDER_READ_CURSOR* cursor);

 private:
  int32_t override_ = OWNER_COUNT;
  VEC_TMPL<FOLDER_CLASS> folders_;
  FOLDER_OWNER* owner_ = nullptr;
};

// Id of the folder of the programs list holding the 0-based position; 0
// when none does or there is no list.
int32_t prg_folder_of(const FOLDERS* folders, int32_t position);

// When the list exists and has folders: `out` := its stored form (a new
// buffer of stored_size() bytes). Otherwise `out` is emptied. Returns the
// size.
int32_t folders_pack_buffer(const FOLDERS* folders, std::vector<uint8_t>& out);
// The same without filling: a zeroed buffer of the stored size, for a
// reader to fill.
int32_t folders_read_buffer(const FOLDERS* folders, std::vector<uint8_t>& out);

// Loads a stored folder list into `folders` in one step: sizes the vector to
// `folder_count`, checks that `stored_size` is 42 x folder_count and that
// `size` bytes hold it, then unpacks. Returns the folder count, or
// FOLDERS::DAMAGED (the list is then left empty).
int32_t folders_load(FOLDERS& folders, int32_t folder_count, int32_t stored_size, const uint8_t* data,
                     std::size_t size);
