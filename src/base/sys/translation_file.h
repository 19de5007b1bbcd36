// The translation file of a context: source texts mapped to the texts of the
// current language, looked up by a hash of the source text and a binary
// search over the index. The file is read whole into memory when it is
// opened (at most TRANS_FILE_MAX bytes), so a look-up makes no system call.
//
// Layout (every number written as 8 hexadecimal digits; characters that are
// not hexadecimal digits inside a number field are skipped):
//   text area   source texts and translations at any offsets
//   index       entry-count records of 46 bytes, sorted by hash (unsigned):
//               hash(8) sep offset-of-source(8) sep offset-of-translation(8)
//               sep source-length(8) sep translation-length(8) 2 bytes
//   trailer     the last 10 bytes: the entry count (8), 2 bytes
// The hash is hash_variant_a over the source text's bytes.
//
// A missing or damaged file (trailer, index or offsets outside the file, a
// failed read) leaves translation off: every text is shown as it is. So does
// a file larger than TRANS_FILE_MAX, with a line in the trace log.
#pragma once

#include <cstdint>

class GCTX;
class FILE_TBL;

inline constexpr int32_t TRANS_RECORD_SIZE = 46;
inline constexpr int32_t TRANS_TRAILER_SIZE = 10;
inline constexpr int32_t TRANS_TEXT_MAX = 511;
// The largest file read into memory.
inline constexpr int64_t TRANS_FILE_MAX = 64 * 1024 * 1024;

// What the translation file needs of the layers above the foundation; the
// context layer installs it whole at start-up (copied; engine_services_install).
struct TRANSLATION_SERVICES {
  // The context's file table; null without a context (nothing opens).
  FILE_TBL* (*file_table)(GCTX* ctx) = nullptr;
  // The name with the context's logical names translated, at most room - 1
  // bytes.
  void (*name_translate)(GCTX* ctx, const char* name, char* out, int32_t room) = nullptr;
  // The translation file of the context's current language
  // (lang_current_file of the settings layer), or null (open without a name
  // then opens nothing).
  const char* (*current_file)(GCTX* ctx) = nullptr;
};
// Installs the table (copied); returns the previous one. Safe at any time:
// the table is swapped under a lock.
TRANSLATION_SERVICES translation_services_set(const TRANSLATION_SERVICES& services);
TRANSLATION_SERVICES translation_services();

class TRANSLATION_FILE {
 public:
  struct ENTRY {
    uint32_t hash;
    int32_t source_offset;
    int32_t translation_offset;
    int32_t source_length;
    int32_t translation_length;
  };

  explicit TRANSLATION_FILE(GCTX* context);
  ~TRANSLATION_FILE();
  TRANSLATION_FILE(const TRANSLATION_FILE&) = delete;
  TRANSLATION_FILE& operator=(const TRANSLATION_FILE&) = delete;

  // Opens the file (null: the current language's; none gives 0 with nothing
  // changed) and reads it whole: 1, or 0 with translation off. The file stays
  // open in the context's file table until close; later changes to it are
  // not seen.
  int open(const char* name);
  void close();
  // The translation (valid until the next call), or the text itself.
  const char* translate(const char* text, int32_t length);
  // The record of the hash between low and high, or 0 (record 0 is tested
  // by the caller beforehand).
  int32_t find(uint32_t hash, int32_t low, int32_t high) const;

  bool is_open() const { return file_ >= 0; }
  int32_t entry_count() const { return count_; }
  const ENTRY* entry(int32_t n) const { return n >= 0 && n < count_ ? &index_[n] : nullptr; }
  GCTX* context() const { return context_; }

 private:
  bool read_whole(FILE_TBL* t, const char* path);
  FILE_TBL* table() const;

  GCTX* context_;
  int file_ = -1;
  int32_t count_ = 0;
  ENTRY* index_ = nullptr;
  char* data_ = nullptr;  // the whole file (memory block), or null
  int32_t size_ = 0;
  char text_[TRANS_TEXT_MAX + 1] = {};
};
