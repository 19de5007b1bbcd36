// The message buffer of the remote requests and the definition block.
#include "fm/remote/remote_msg.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/val_buf.h"

// ---- building ----

void REMOTE_MSG::reserve(int32_t bytes) {
  // Capacity is the vector's size, not its allocation, so the buffer never shrinks here and a
  // smaller request later reuses it. Growing may move the bytes: pointers taken earlier from
  // data() or get_span no longer hold.
  int32_t cap = capacity();
  if (bytes <= cap) return;
  // An empty buffer starts at one step. With 2048 bytes held, a need of 5000 goes through 4096 to
  // 6144.
  if (cap == 0) cap = REMOTE_MSG_STEP;
  while (cap < bytes) cap += REMOTE_MSG_STEP;
  buf_.resize(static_cast<std::size_t>(cap));
}

// Swapping with an empty vector gives the memory back, which clear() would not. The next message
// has to begin with start() or restore(), as both reserve again before they write.
void REMOTE_MSG::release() {
  std::vector<uint8_t>().swap(buf_);
  pos_ = rpos_ = end_ = 0;
  failed_ = false;
}

void REMOTE_MSG::fit(int32_t more) { reserve(pos_ + more); }

// Rewritten after every append, so the buffer holds a complete message at any moment and nothing
// has to close it before sending.
void REMOTE_MSG::seal() { bytes::put_le32(buf_.data(), static_cast<uint32_t>(pos_)); }

// Only the write position is reset; bytes of an earlier message stay until they are overwritten.
// start(47) leaves a length word of 6, and one put_i32 after it makes that 10. The reading state
// is left to read_begin.
void REMOTE_MSG::start(int16_t opcode) {
  reserve(REMOTE_MSG_STEP);
  pos_ = REMOTE_MSG_HEADER;
  bytes::put_le16(buf_.data() + 4, static_cast<uint16_t>(opcode));
  seal();
}

void REMOTE_MSG::put_i32(int32_t v) {
  fit(4);
  bytes::put_le32(buf_.data() + pos_, static_cast<uint32_t>(v));
  pos_ += 4;
  seal();
}

void REMOTE_MSG::put_i16(int16_t v) {
  fit(2);
  bytes::put_le16(buf_.data() + pos_, static_cast<uint16_t>(v));
  pos_ += 2;
  seal();
}

void REMOTE_MSG::put_byte(uint8_t v) {
  fit(1);
  buf_[static_cast<std::size_t>(pos_++)] = v;
  seal();
}

// Nothing is appended for a length of zero or less, and src is not touched then: put_ctext relies
// on this when its text is null.
void REMOTE_MSG::put_block(const void* src, int32_t length) {
  if (length <= 0) return;
  fit(length);
  std::memcpy(buf_.data() + pos_, src, static_cast<std::size_t>(length));
  pos_ += length;
  seal();
}

// A null text travels as an empty one, a single NUL. "abc" takes 4 bytes here and 7 through
// put_ctext.
void REMOTE_MSG::put_text(const char* text) {
  const int32_t n = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  fit(n + 1);
  if (n > 0) std::memcpy(buf_.data() + pos_, text, static_cast<std::size_t>(n));
  buf_[static_cast<std::size_t>(pos_ + n)] = 0;
  pos_ += n + 1;
  seal();
}

void REMOTE_MSG::put_ctext(const char* text, int32_t length) {
  if (!text || length < 0) length = 0;
  put_i32(length);
  put_block(text, length);
}

void REMOTE_MSG::put_ctext(const char* text) {
  put_ctext(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// A null value still sends its size, so the receiver can set up a buffer of that size. A null
// value of size 10 takes 8 bytes, the same value with data 18.
void REMOTE_MSG::put_value(const VAL_BUF& value) {
  put_i32(static_cast<int32_t>(value.size));
  put_i32(value.is_null ? 1 : 0);
  if (!value.is_null) put_block(value.data(), static_cast<int32_t>(value.size));
}

// Taken from the buffer, not from pos_: once a reply has overwritten the request, this is the
// reply's length. A buffer too small for the word gives 0, which read_begin refuses.
int32_t REMOTE_MSG::length() const {
  return buf_.size() >= 4 ? bytes::get_le32s(buf_.data()) : 0;
}

int16_t REMOTE_MSG::opcode() const { return buf_.size() >= 6 ? bytes::get_le16s(buf_.data() + 4) : 0; }

// Has to be taken before the exchange, because the reply arrives in the same bytes.
std::vector<uint8_t> REMOTE_MSG::save() const {
  const int32_t n = pos_ < capacity() ? pos_ : capacity();
  return std::vector<uint8_t>(buf_.begin(), buf_.begin() + n);
}

// The length word is part of the saved bytes, so no seal is needed, and with pos_ at their end
// more items can be appended.
void REMOTE_MSG::restore(const std::vector<uint8_t>& saved) {
  const int32_t n = static_cast<int32_t>(saved.size());
  reserve(n < REMOTE_MSG_STEP ? REMOTE_MSG_STEP : n);
  std::memcpy(buf_.data(), saved.data(), saved.size());
  pos_ = n;
}

// ---- reading ----

bool REMOTE_MSG::read_begin() {
  failed_ = false;
  rpos_ = REMOTE_MSG_HEADER;
  // Set before the check, so a refused reply has nothing remaining.
  end_ = REMOTE_MSG_HEADER;
  const int32_t n = length();
  // In a buffer of 2048 bytes a length word of 5 or of 5000 is refused; 6 is a reply with a status
  // and no items.
  if (n < REMOTE_MSG_HEADER || n > capacity()) {
    failed_ = true;
    return false;
  }
  end_ = n;
  return true;
}

int16_t REMOTE_MSG::status() const { return opcode(); }

// A failure sticks until the next read_begin, so a caller may read a run of items and test
// failed() once at the end. With 2 bytes left, get_i32 fails and rpos_ stays put. The length is
// compared with what is left rather than added to rpos_, which could overflow. The pointer leads
// into the buffer and holds only until that is rewritten or grows.
const uint8_t* REMOTE_MSG::get_span(int32_t length) {
  if (failed_ || length < 0 || length > end_ - rpos_) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = buf_.data() + rpos_;
  rpos_ += length;
  return p;
}

int32_t REMOTE_MSG::get_i32() {
  const uint8_t* p = get_span(4);
  return p ? bytes::get_le32s(p) : 0;
}

int16_t REMOTE_MSG::get_i16() {
  const uint8_t* p = get_span(2);
  return p ? bytes::get_le16s(p) : 0;
}

uint8_t REMOTE_MSG::get_byte() {
  const uint8_t* p = get_span(1);
  return p ? *p : 0;
}

void REMOTE_MSG::get_block(void* out, int32_t length) {
  const uint8_t* p = get_span(length);
  if (p) {
    if (length > 0) std::memcpy(out, p, static_cast<std::size_t>(length));
  } else if (length > 0) {
    std::memset(out, 0, static_cast<std::size_t>(length));
  }
}

std::string REMOTE_MSG::get_text() {
  if (failed_) return {};
  const uint8_t* start = buf_.data() + rpos_;
  // The search stops at the reply's end; with no bytes left it finds nothing and the reader fails.
  const void* nul = std::memchr(start, 0, static_cast<std::size_t>(end_ - rpos_));
  if (!nul) {
    failed_ = true;
    return {};
  }
  const int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - start);
  rpos_ += n + 1;
  return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(n));
}

void REMOTE_MSG::get_text(char* out, int32_t room) {
  if (room <= 0) return;
  // The whole text is consumed even when it is cut, so the next item starts in the right place:
  // "abcdef" into a room of 4 gives "abc" and moves on 7 bytes.
  const std::string t = get_text();
  const std::size_t n = t.size() < static_cast<std::size_t>(room - 1) ? t.size() : static_cast<std::size_t>(room - 1);
  std::memcpy(out, t.data(), n);
  out[n] = 0;
}

std::string REMOTE_MSG::get_ctext() {
  const int32_t n = get_i32();
  const uint8_t* p = get_span(n);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

void REMOTE_MSG::get_value(VAL_BUF* value) {
  const int32_t size = get_i32();
  const int32_t is_null = get_i32();
  // A value's bytes lie in what is left of the reply; a null value's size
  // (no bytes follow it) is bounded by the reply's length, so no more than
  // the reply's bytes are ever set aside for it.
  if (failed_ || size < 0 || (is_null != 0 && is_null != 1) || (!is_null && size > end_ - rpos_) ||
      (is_null && size > end_)) {
    failed_ = true;
    VAL_BUF::setup(value, 0);
    return;
  }
  VAL_BUF::setup(value, static_cast<uint32_t>(size));
  if (!is_null) {
    VAL_BUF::set_raw(value, get_span(size));
  } else {
    value->is_null = 1;
  }
}

// ---- the definition block ----

namespace {

// The old contents are freed first, so f must be a zeroed or a valid record.
void fld_image_read(FLD_DEF* f, const uint8_t* in) {
  fld_def_free(f);
  fld_def_init(f, static_cast<char>(in[44]));
  f->lead = bytes::get_le32s(in);
  std::memcpy(f->name, in + 4, FLD_NAME_ROOM);
  // The sender may have filled the whole name room, so the last byte is forced to NUL.
  f->name[FLD_NAME_ROOM - 1] = 0;
  f->word1 = bytes::get_le32s(in + 36);
  f->word2 = bytes::get_le32s(in + 40);
  f->attribute = static_cast<char>(in[44]);
  f->storage = in[45];
  f->translation = in[46];
  f->database_definition = in[47];
  f->length = bytes::get_le32s(in + 48);
  f->dec = in[52];
  f->whole = in[53];
  f->diff_update = in[54];
  // The order must match the list in fld_remote_image_write; the nine words fill bytes 56 to 91.
  int32_t* words[] = {&f->modifiable, &f->allow_null,       &f->default_null, &f->negative,         &f->flip,
                      &f->part_of_datetime, &f->field_style, &f->obj_instansiation, &f->default_storage};
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) *words[i] = bytes::get_le32s(in + 56 + 4 * i);
}

}  // namespace

// The field record as it travels: its words, name and the mirrored scalars.
void fld_remote_image_write(const FLD_DEF& f, uint8_t* out) {
  // Byte 55 and bytes 92 to 143 carry nothing and travel as zeros.
  std::memset(out, 0, FLD_REMOTE_IMAGE);
  bytes::put_le32(out, static_cast<uint32_t>(f.lead));
  std::memcpy(out + 4, f.name, FLD_NAME_ROOM);
  bytes::put_le32(out + 36, static_cast<uint32_t>(f.word1));
  bytes::put_le32(out + 40, static_cast<uint32_t>(f.word2));
  out[44] = static_cast<uint8_t>(f.attribute);
  out[45] = f.storage;
  out[46] = f.translation;
  out[47] = f.database_definition;
  bytes::put_le32(out + 48, static_cast<uint32_t>(f.length));
  out[52] = f.dec;
  out[53] = f.whole;
  out[54] = f.diff_update;
  const int32_t words[] = {f.modifiable, f.allow_null,       f.default_null, f.negative,         f.flip,
                           f.part_of_datetime, f.field_style, f.obj_instansiation, f.default_storage};
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
    bytes::put_le32(out + 56 + 4 * i, static_cast<uint32_t>(words[i]));
}

// The order of the parts is fixed by dsrc_def_receive, which finds each one only by the sizes and
// counts in the leading record.
void dsrc_def_send(REMOTE_MSG& msg, const DSRC_DEF* def) {
  uint8_t image[DSRC_DEF_IMAGE];
  dsrc_def_image_write(def, image);
  msg.put_block(image, DSRC_DEF_IMAGE);
  const int32_t texts = dsrc_def_texts_size(def);
  if (def->texts) {
    msg.put_block(def->texts, texts);
  } else {
    // The receiver works out the size of the text area from the record and expects it, so a
    // missing one is sent as zeros.
    for (int32_t i = 0; i < texts; ++i) msg.put_byte(0);
  }
  // One buffer serves all three kinds of row, as the field record of 144 bytes is the largest.
  uint8_t row[FLD_REMOTE_IMAGE];
  for (int32_t i = 0; i < def->field_count; ++i) {
    fld_remote_image_write(def->fields[i], row);
    msg.put_block(row, FLD_REMOTE_IMAGE);
  }
  for (int32_t i = 0; i < def->key_count; ++i) {
    key_def_image_write(def->keys[i], row);
    msg.put_block(row, KEY_DEF_IMAGE);
  }
  for (int32_t i = 0; i < def->seg_count; ++i) {
    key_seg_image_write(def->segs[i], row);
    msg.put_block(row, KEY_SEG_IMAGE);
  }
  if (def->names) msg.put_block(def->names, static_cast<int32_t>(def->names_size));
}

bool dsrc_def_receive(REMOTE_MSG& msg, DSRC_DEF* def) {
  std::memset(static_cast<void*>(def), 0, sizeof *def);
  const uint8_t* image = msg.get_span(DSRC_DEF_IMAGE);
  if (!image || !dsrc_def_image_read(def, image, DSRC_DEF_IMAGE)) return false;
  // Every count is checked against the bytes left before anything is made.
  const int32_t texts = dsrc_def_texts_size(def);
  // Summed in 64 bits: 20,000,000 fields of 144 bytes come to 2,880,000,000, more than an int32
  // can hold.
  const int64_t need = static_cast<int64_t>(texts) + static_cast<int64_t>(def->field_count) * FLD_REMOTE_IMAGE +
                       static_cast<int64_t>(def->key_count) * KEY_DEF_IMAGE +
                       static_cast<int64_t>(def->seg_count) * KEY_SEG_IMAGE + def->names_size;
  if (def->field_count < 0 || def->key_count < 0 || def->seg_count < 0 || texts < 0 || need > msg.remaining()) {
    // Zeroed again, so no counts stay behind without blocks for them.
    std::memset(static_cast<void*>(def), 0, sizeof *def);
    msg.fail();
    return false;
  }
  // The block has no rows for this count, so it is cleared before the blocks are allocated.
  def->fkey_count = 0;
  dsrc_def_alloc(def);
  if (texts > 0) msg.get_block(def->texts, texts);
  // The check above covers these rows, which is why the pointers from get_span go on untested.
  for (int32_t i = 0; i < def->field_count; ++i) fld_image_read(def->fields + i, msg.get_span(FLD_REMOTE_IMAGE));
  for (int32_t i = 0; i < def->key_count; ++i) key_def_image_read(def->keys + i, msg.get_span(KEY_DEF_IMAGE));
  for (int32_t i = 0; i < def->seg_count; ++i) key_seg_image_read(def->segs + i, msg.get_span(KEY_SEG_IMAGE));
  if (def->names_size > 0) msg.get_block(def->names, static_cast<int32_t>(def->names_size));
  return !msg.failed();
}
