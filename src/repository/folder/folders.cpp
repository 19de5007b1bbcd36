#include "repository/folder/folders.h"

#include <cstring>

#include "base/core/byte_codec.h"

namespace {
constexpr int32_t KIND_FILES = 2;
constexpr int32_t KIND_PROGRAMS = 3;
}  // namespace

void FOLDER_CLASS::set_name(const char* name) {
  std::memset(name_, 0, sizeof name_);
  if (name == nullptr) return;
  for (int32_t i = 0; i < NAME_SIZE && name[i] != '\0'; ++i) name_[i] = name[i];
}

void FOLDER_CLASS::pack(uint8_t* out) const {
  bytes::put_le32(out, static_cast<uint32_t>(id_));
  std::memcpy(out + 4, name_, NAME_SIZE);
  bytes::put_le32(out + 34, static_cast<uint32_t>(start_));
  bytes::put_le32(out + 38, static_cast<uint32_t>(count_));
}

void FOLDER_CLASS::unpack(const uint8_t* in) {
  id_ = bytes::get_le32s(in);
  std::memset(name_, 0, sizeof name_);
  for (int32_t i = 0; i < NAME_SIZE && in[4 + i] != 0; ++i) name_[i] = static_cast<char>(in[4 + i]);
  start_ = bytes::get_le32s(in + 34);
  count_ = bytes::get_le32s(in + 38);
}

bool FOLDERS::resize(int32_t n) {
  if (n < 0) return false;
  const uint32_t have = folders_.count();
  const uint32_t want = static_cast<uint32_t>(n);
  if (want > have)
    folders_.splice(have, 0, want - have);
  else if (want < have)
    folders_.splice(want, have - want, 0);
  return true;
}

int32_t FOLDERS::index_of(int32_t id) const {
  const FOLDER_CLASS* f = folders_.data();
  const int32_t n = folder_count();
  for (int32_t i = 0; i < n; ++i)
    if (f[i].id() == id) return i;
  return -1;
}

const FOLDER_CLASS* FOLDERS::find(int32_t id) const {
  const int32_t i = index_of(id);
  return i < 0 ? nullptr : folders_.data() + i;
}

FOLDER_CLASS* FOLDERS::find(int32_t id) {
  const int32_t i = index_of(id);
  return i < 0 ? nullptr : folders_.data() + i;
}

const FOLDER_CLASS* FOLDERS::at(int32_t index) const {
  if (index < 0 || index >= folder_count()) return nullptr;
  return folders_.data() + index;
}

FOLDER_CLASS* FOLDERS::at(int32_t index) {
  if (index < 0 || index >= folder_count()) return nullptr;
  return folders_.data() + index;
}

int32_t FOLDERS::prg_folder_of(int32_t position) const {
  const FOLDER_CLASS* f = folders_.data();
  const int32_t n = folder_count();
  for (int32_t i = 0; i < n; ++i) {
    // 64-bit: a damaged start + count must not wrap.
    const int64_t start = f[i].start();
    if (start <= position && position < start + f[i].count()) return f[i].id();
  }
  return 0;
}

int32_t FOLDERS::entry_count(int32_t id) const {
  if (owner_ == nullptr) return 0;
  const int32_t kind = owner_->folder_owner_kind();
  const bool files = kind == KIND_FILES;
  int32_t end = override_;
  if (end == OWNER_COUNT) {
    end = owner_->folder_owner_count();
    if (files) ++end;  // slots 1 .. count; slot 0 is reserved
  }
  int32_t counted = 0;
  for (int32_t p = files ? 1 : 0; p < end; ++p) {
    const int32_t of = kind == KIND_PROGRAMS ? prg_folder_of(p) : owner_->folder_owner_entry_folder(p);
    if (id == 0 ? index_of(of) == -1 : of == id) ++counted;
  }
  return counted;
}

void FOLDERS::pack(uint8_t** cursor) const {
  const FOLDER_CLASS* f = folders_.data();
  const int32_t n = folder_count();
  for (int32_t i = 0; i < n; ++i) {
    f[i].pack(*cursor);
    *cursor += FOLDER_CLASS::STORED_SIZE;
  }
}

int32_t FOLDERS::unpack(FOLDER_READ_CURSOR* cursor) {
  const int32_t n = folder_count();
  if (n == 0) return 0;
  if (cursor->pos == nullptr || cursor->end < cursor->pos ||
      static_cast<std::size_t>(cursor->end - cursor->pos) < static_cast<std::size_t>(stored_size()))
    return DAMAGED;
  FOLDER_CLASS* f = folders_.data();
  for (int32_t i = 0; i < n; ++i) {
    f[i].unpack(cursor->pos);
    cursor->pos += FOLDER_CLASS::STORED_SIZE;
  }
  return n;
}

int32_t prg_folder_of(const FOLDERS* folders, int32_t position) {
  return folders == nullptr ? 0 : folders->prg_folder_of(position);
}

int32_t folders_read_buffer(const FOLDERS* folders, std::vector<uint8_t>& out) {
  out.clear();
  if (folders == nullptr || folders->folder_count() == 0) return 0;
  out.assign(static_cast<std::size_t>(folders->stored_size()), 0);
  return folders->stored_size();
}

int32_t folders_pack_buffer(const FOLDERS* folders, std::vector<uint8_t>& out) {
  const int32_t size = folders_read_buffer(folders, out);
  if (size != 0) {
    uint8_t* cursor = out.data();
    folders->pack(&cursor);
  }
  return size;
}

int32_t folders_load(FOLDERS& folders, int32_t folder_count, int32_t stored_size, const uint8_t* data,
                     std::size_t size) {
  // The count comes from a stored header: bound it by the bytes before
  // sizing anything.
  if (folder_count < 0 || static_cast<int64_t>(folder_count) * FOLDER_CLASS::STORED_SIZE != stored_size ||
      static_cast<std::size_t>(stored_size) > size) {
    folders.resize(0);
    return FOLDERS::DAMAGED;
  }
  folders.resize(folder_count);
  FOLDER_READ_CURSOR cursor{data, data + size};
  if (folder_count == 0) return 0;
  if (data == nullptr) {
    folders.resize(0);
    return FOLDERS::DAMAGED;
  }
  return folders.unpack(&cursor);
}
