// Printer devices of the I/O files: a printer job, or a file that takes a
// printer's output, with the printer's character translation. Devices are
// numbered from IO_DEVICE_BASE; each context has its own table.
//
// Translation file, one character a line (at most 200 characters read):
//   HH=BB,BB,...
// the character in hexadecimal, '=', the replacement bytes in hexadecimal
// separated by commas. Lines without '=' are skipped.
#pragma once

#include <cstdint>

class FM_CTX;
class FILE_TBL;

inline constexpr int32_t PRN_TRANS_LINE_MAX = 200;

struct PRN_TRANSLATION {
  // Replacement of each byte; count 0 keeps the byte as it is.
  uint8_t* bytes[256] = {};
  int32_t count[256] = {};
  int32_t longest = 0;
  bool any = false;
};
// Reads a translation file through the file table: false when it cannot
// be opened (the table stays empty).
bool prn_translation_load(PRN_TRANSLATION* t, FILE_TBL* files, const char* path);
void prn_translation_free(PRN_TRANSLATION* t);

struct PRN_DEVICE {
  int32_t in_use;
  int32_t kind;    // 0 a file path, else the printer number
  int32_t handle;  // file table index, or raw print slot
  PRN_TRANSLATION* translation;
  int32_t pending_text;   // text position where a refused write stops
  int32_t pending_bytes;  // position inside that character's replacement
};

class PRN_DEVICES {
 public:
  PRN_DEVICES() = default;
  ~PRN_DEVICES();
  PRN_DEVICES(const PRN_DEVICES&) = delete;
  PRN_DEVICES& operator=(const PRN_DEVICES&) = delete;

  // Printer number (from 1) with a path: the path opened for writing with
  // the access letter; without one: a job on the printer. The device number,
  // or 1501 in *device's place as result.
  int32_t open(FM_CTX& ctx, int32_t printer, const char* path, char access, int32_t* device);
  int32_t close(FM_CTX& ctx, int32_t device);
  // The text with the translation applied; 1502 when the printer refused a
  // character (a repeated call continues there), 6 when a file write fails.
  int32_t write(FM_CTX& ctx, int32_t device, const char* text, int32_t length);
  int32_t write_line(FM_CTX& ctx, int32_t device, const char* text, int32_t length);
  int32_t form_feed(FM_CTX& ctx, int32_t device);
  // Raw bytes, no translation (the attribute switch sequences).
  int32_t write_raw(FM_CTX& ctx, int32_t device, const void* data, int32_t length);
  void close_all(FM_CTX& ctx);

  PRN_DEVICE* at(int32_t device);
  int32_t count() const { return count_; }

 private:
  // translate: the text (resumable after a refusal); else raw bytes, sent
  // whole, that leave the text's pending position alone.
  int32_t put(FM_CTX& ctx, PRN_DEVICE* d, const char* text, int32_t length, bool translate);
  PRN_DEVICE* rows_ = nullptr;
  int32_t count_ = 0;
};
