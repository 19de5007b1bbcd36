// The message buffer of the remote requests: a request is built in it item
// by item and the reply is read back from the same bytes.
//
// A message is a little-endian int32 total length (header included), an
// int16 opcode (request) or status (reply) and the items. Appending keeps the
// length word current and grows the buffer by whole steps of 2048 bytes.
// Reading is bounded by the reply's length word: an item that does not fit
// marks the reader failed and gives zeros or empty texts, never a read past
// the reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DSRC_DEF;
struct VAL_BUF;

inline constexpr int32_t REMOTE_MSG_STEP = 2048;
inline constexpr int32_t REMOTE_MSG_HEADER = 6;
// A segment range's side letter (low kind, high flag) with this bit marks
// its bound NULL; no value bytes follow for that side.
inline constexpr uint8_t RANGE_NULL_MARK = 0x80;

class REMOTE_MSG {
 public:
  REMOTE_MSG() = default;
  REMOTE_MSG(const REMOTE_MSG&) = delete;
  REMOTE_MSG& operator=(const REMOTE_MSG&) = delete;

  // ---- building ----
  // Position 6, length 6 and the opcode.
  void start(int16_t opcode);
  void put_i32(int32_t v);
  void put_i16(int16_t v);
  void put_byte(uint8_t v);
  // The characters and one NUL.
  void put_text(const char* text);
  void put_block(const void* bytes, int32_t length);
  // int32 length, then the characters without NUL.
  void put_ctext(const char* text, int32_t length);
  void put_ctext(const char* text);
  // int32 size, int32 null flag, the data bytes when not null.
  void put_value(const VAL_BUF& value);

  // ---- the raw buffer (what the communication gateway gets) ----
  uint8_t* data() { return buf_.data(); }
  int32_t capacity() const { return static_cast<int32_t>(buf_.size()); }
  // The length word of the message in the buffer.
  int32_t length() const;
  int32_t position() const { return pos_; }
  // Grows the buffer to at least that many bytes, in whole steps.
  void reserve(int32_t bytes);
  // Frees the bytes (engine clean-up).
  void release();
  // A copy of the message (the saved request of a reconnect) and its
  // restoration.
  std::vector<uint8_t> save() const;
  void restore(const std::vector<uint8_t>& saved);
  int16_t opcode() const;

  // ---- reading a reply ----
  // Checks the reply's length word against the buffer (at least the header,
  // at most the capacity) and starts reading at offset 6; false when the
  // reply does not fit.
  bool read_begin();
  int16_t status() const;
  int32_t get_i32();
  int16_t get_i16();
  uint8_t get_byte();
  // Up to the NUL; a text read into room bytes keeps room-1 characters and
  // the NUL. A text without its NUL inside the reply fails the reader.
  void get_text(char* out, int32_t room);
  std::string get_text();
  // length bytes into out.
  void get_block(void* out, int32_t length);
  // Pointer to the next length bytes (null, reader failed, when they are not there).
  const uint8_t* get_span(int32_t length);
  // int32 length and the characters.
  std::string get_ctext();
  // int32 size, int32 null flag and the bytes into a value buffer.
  void get_value(VAL_BUF* value);
  // Bytes left in the reply.
  int32_t remaining() const { return end_ - rpos_; }
  bool failed() const { return failed_; }
  // Marks the reader failed (a count that the reply cannot hold).
  void fail() { failed_ = true; }

 private:
  void fit(int32_t more);
  void seal();
  std::vector<uint8_t> buf_;
  int32_t pos_ = 0;
  int32_t rpos_ = 0;
  int32_t end_ = 0;
  bool failed_ = false;
};

// ---- data-source definitions inside requests and replies ----

// The definition block: the 200-byte record, its text area, the field
// records (144 bytes each), the key rows (36), the segment rows (12) and the
// key text block.
void dsrc_def_send(REMOTE_MSG& msg, const DSRC_DEF* def);
// Reads a definition block into def (its old contents are not freed) with
// freshly allocated blocks; every field record gets a new empty property
// list. False (def left empty) when the block does not fit the reply or its
// counts are out of range.
bool dsrc_def_receive(REMOTE_MSG& msg, DSRC_DEF* def);

inline constexpr int32_t FLD_REMOTE_IMAGE = 144;
// The field record as it travels (FLD_REMOTE_IMAGE bytes): its words, name
// and the mirrored scalars.
struct FLD_DEF;
void fld_remote_image_write(const FLD_DEF& field, uint8_t* out);
