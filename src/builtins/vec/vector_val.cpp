// Vector values and their serialised form.
#include "builtins/vec/vector_val.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "expr/exp_ctx.h"

namespace {

// These marks are compared and written by their explicit lengths, so the terminating zero of the
// literals is not part of the serialised form.
constexpr char SIG[] = "QNBT";
constexpr char SIG_VEC[] = "QNVEC";
constexpr int32_t SIG_LEN = 4;
constexpr int32_t SIG_VEC_LEN = 5;
// Nested vectors walked by for_each_blob.
constexpr int FOR_EACH_DEPTH = 32;

bool is_blob_letter(char c) { return c == 'O' || c == 'V'; }

// The readable bytes of a blob: its data when the buffer holds the length.
bool blob_bytes(const BLOB_TYPE* b, const uint8_t** p, uint32_t* n) {
  // A length beyond the capacity is refused, since reading that many bytes would run past the
  // buffer. An empty blob is refused as well.
  if (!b || !b->data || b->length == 0 || b->length > b->capacity) return false;
  *p = b->data;
  *n = b->length;
  return true;
}

// Table numbers are written as unsigned decimals (the reader takes no sign).
uint64_t unsigned_of(int32_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// serialised_size depends on this matching what VEC_WRITER::digits prints: 0 takes one digit, 99
// two and 100 three.
int digits_of(uint64_t v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// The descriptor image of a BLOB part: capacity, length, data address (0),
// key words, kind and second byte, two bytes of padding.
void image_write(uint8_t* out, const BLOB_TYPE& b) {
  bytes::put_le32(out, b.capacity);
  bytes::put_le32(out + 4, b.length);
  bytes::put_le32(out + 8, 0);
  bytes::put_le32(out + 12, b.key1);
  bytes::put_le32(out + 16, b.key2);
  out[20] = b.kind;
  out[21] = b.attr2;
  out[22] = 0;
  out[23] = 0;
}
// An empty descriptor with the image's kind, keys and second byte.
void image_read_attrs(const uint8_t* in, BLOB_TYPE& b) {
  b.key1 = bytes::get_le32(in + 12);
  b.key2 = bytes::get_le32(in + 16);
  b.kind = in[20];
  b.attr2 = in[21];
}

// The reader of the serialised form: every element is checked against the
// bytes left before the trailing signature.
struct VEC_READER {
  const uint8_t* p;
  const uint8_t* end;

  // Reads at least one digit and refuses a value as soon as it exceeds max. With max 2, the text
  // "12" gives 1, then 12, and fails. The callers pass limits within 32 bits, so x cannot overflow
  // before the check stops it. On failure p may already have moved, which is why parse gives up
  // altogether.
  bool digits(uint64_t max, uint64_t* v) {
    const uint8_t* start = p;
    uint64_t x = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      x = x * 10 + static_cast<uint64_t>(*p - '0');
      if (x > max) return false;
      ++p;
    }
    if (p == start) return false;
    *v = x;
    return true;
  }
  bool num(uint64_t max, uint64_t* v) {
    if (p >= end || *p != ',') return false;
    ++p;
    return digits(max, v);
  }
  bool num32(int32_t* v) {
    uint64_t x;
    if (!num(INT32_MAX, &x)) return false;
    *v = static_cast<int32_t>(x);
    return true;
  }
  // Hands out a pointer into the source buffer without copying, so the bytes are valid only while
  // the blob is. The length is checked after the comma is taken, against what is then left.
  bool raw(uint64_t n, const uint8_t** out) {
    if (p >= end || *p != ',') return false;
    ++p;
    if (static_cast<uint64_t>(end - p) < n) return false;
    *out = p;
    p += n;
    return true;
  }
  bool lit(char c) {
    if (p >= end || *p != static_cast<uint8_t>(c)) return false;
    ++p;
    return true;
  }
  uint64_t left() const { return static_cast<uint64_t>(end - p); }
};

// The writer: the size is known beforehand, so it writes into one block.
struct VEC_WRITER {
  uint8_t* p;
  // There is no bounds check: the block must have been sized by serialised_size. The test for zero
  // avoids passing memcpy the null pointer an empty vector may give.
  void bytes_(const void* s, std::size_t n) {
    if (n) std::memcpy(p, s, n);
    p += n;
  }
  void digits(uint64_t v) {
    // The largest 64-bit number has 20 digits, so 24 bytes hold it with its terminator.
    char t[24];
    const int n = std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(v));
    bytes_(t, static_cast<std::size_t>(n));
  }
  void num(uint64_t v) {
    *p++ = ',';
    digits(v);
  }
  void raw(const void* s, std::size_t n) {
    *p++ = ',';
    bytes_(s, n);
  }
  void ch(char c) { *p++ = static_cast<uint8_t>(c); }
};

}  // namespace

// Only 'A' and 'M' take their size from the field length, with a negative length counted as 0. The
// other known letters have a fixed size whatever the length says, and an unknown letter gives 0.
int32_t vector_cell_size(char letter, int32_t length) {
  switch (letter) {
    case 'A':
    case 'M':
      return length < 0 ? 0 : length;
    case 'B':
      return VEC_LOGICAL_PART_SIZE;
    case 'D':
    case 'N':
    case 'T':
      return VEC_NUM_PART_SIZE;
    case 'O':
    case 'V':
      return VEC_BLOB_PART_SIZE;
    default:
      return 0;
  }
}

char vector_letter_class(char letter) { return exp_type_class(letter); }

// ---- shape ----------------------------------------------------------------------------

void VECTOR_VAL::compute_offsets() {
  // Each BLOB part is recorded by its byte offset in the cell. For an 'A' part of 10 bytes
  // followed by an 'O' part, the one offset is 10. This has to run again whenever letters or sizes
  // change, since cells, images and blobs_ are addressed through it.
  blob_offsets_.clear();
  int64_t sum = 0;
  for (std::size_t i = 0; i < letters_.size(); ++i) {
    if (is_blob_letter(letters_[i])) blob_offsets_.push_back(static_cast<int32_t>(sum));
    sum += sizes_[i];
  }
  cell_size_ = static_cast<int32_t>(sum);
}

// Defines a new shape with no cells. The arrays need part_count entries, and they must not point
// into this object, because reset runs before they are read.
void VECTOR_VAL::build(int32_t part_count, const char* letters, const int32_t* sizes, const void* default_cell,
                       bool default_is_null, bool vector_flag, bool null_allowed) {
  reset();
  if (part_count < 0) part_count = 0;
  letters_.assign(letters, static_cast<std::size_t>(part_count));
  sizes_.assign(sizes, sizes + part_count);
  for (int32_t& s : sizes_) s = std::max(s, 0);
  vector_flag_ = vector_flag;
  default_null_ = default_is_null;
  null_allowed_ = null_allowed;
  // A default cell is kept only for vectors, and it covers the first part alone. Without a given
  // default it is all zeros.
  if (vector_flag && part_count > 0) {
    default_.assign(static_cast<std::size_t>(sizes_[0]), 0);
    if (default_cell && sizes_[0] > 0) std::memcpy(default_.data(), default_cell, default_.size());
  }
  compute_offsets();
}

void VECTOR_VAL::table_set(const std::string& name, const std::vector<VEC_KEY>& keys,
                           const std::vector<VEC_SEG>& segs, const std::vector<std::string>& pictures) {
  table_ = true;
  table_name_ = name;
  keys_ = keys;
  segs_ = segs;
  pictures_ = pictures;
  // Keeps one picture per part, whatever number was passed in.
  pictures_.resize(letters_.size());
}

// Resizing alone would not release the data of the dropped parts, so each one is freed first.
void VECTOR_VAL::free_blobs(std::size_t from) {
  for (std::size_t i = from; i < blobs_.size(); ++i) blob_free_data(&blobs_[i], 1);
  blobs_.resize(from);
}

// Drops the cells but keeps shape, default and table description, so the value can be filled again
// with cells of the same layout. reset drops those as well.
void VECTOR_VAL::clear() {
  free_blobs(0);
  cells_.clear();
  nulls_.clear();
  count_ = 0;
  loaded_ = 0;
}

void VECTOR_VAL::reset() {
  clear();
  vector_flag_ = false;
  letters_.clear();
  sizes_.clear();
  default_.clear();
  null_allowed_ = default_null_ = false;
  cell_size_ = 0;
  blob_offsets_.clear();
  table_ = false;
  table_name_.clear();
  keys_.clear();
  segs_.clear();
  pictures_.clear();
}

// ---- cells -------------------------------------------------------------------------------

void VECTOR_VAL::fill_new_cells(uint32_t from, uint32_t to) {
  // Relies on grow having resized cells_, nulls_ and blobs_ already. The new cells arrive zeroed
  // and not null, which is their final state for a value that is not a vector.
  const std::size_t pc = letters_.size();
  for (uint32_t i = from; i < to; ++i) {
    uint8_t* cell = cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cell_size_);
    if (!vector_flag_) continue;
    // With a null default every part flag is set and the cell bytes stay zero.
    if (default_null_) {
      std::fill(nulls_.begin() + static_cast<std::ptrdiff_t>(i * pc),
                nulls_.begin() + static_cast<std::ptrdiff_t>((i + 1) * pc), uint8_t{1});
    } else if (!default_.empty()) {
      std::memcpy(cell, default_.data(), std::min<std::size_t>(default_.size(), static_cast<std::size_t>(cell_size_)));
      // A default BLOB part starts empty: the image keeps only its attributes.
      for (std::size_t j = 0; j < blob_offsets_.size(); ++j) {
        const auto off = static_cast<std::size_t>(blob_offsets_[j]);
        if (off + VEC_BLOB_PART_SIZE <= default_.size()) {
          BLOB_TYPE& b = blobs_[i * blob_offsets_.size() + j];
          // The attributes are read from the default's image into the part, then the image is
          // written back from that part, so capacity and length in the cell agree with a part that
          // holds no data.
          image_read_attrs(cell + off, b);
          image_write(cell + off, b);
        }
      }
    }
  }
}

// Only adds cells. Asking for fewer than there are fails, and asking for the same number succeeds
// without a change.
int VECTOR_VAL::grow(uint32_t n) {
  if (n < count_) return 0;
  if (n == count_) return 1;
  const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(cell_size_);
  const uint64_t flags = static_cast<uint64_t>(n) * letters_.size();
  // Both products are formed in 64 bits before the limit is applied. With one part of 100 bytes,
  // 21474836 cells are accepted and one more is refused. Nothing has changed at this point if it
  // fails.
  if (bytes > INT32_MAX || flags > INT32_MAX) return 0;
  const uint32_t old = count_;
  cells_.resize(static_cast<std::size_t>(bytes), 0);
  nulls_.resize(static_cast<std::size_t>(flags), 0);
  blobs_.resize(static_cast<std::size_t>(n) * blob_offsets_.size());
  // The count is set once the three arrays have their new size, as the other methods index them up
  // to count_.
  count_ = n;
  fill_new_cells(old, n);
  return 1;
}

// Cells are numbered from 1. Writing past the end grows the vector, and the cells in between get
// the default: with 2 cells, writing cell 5 fills 3 and 4 that way. With neither data nor nulls
// the call does no more than grow. Data must not point into this vector's cells, since growing can
// move them.
int VECTOR_VAL::set_cell(uint32_t index, const void* data, const uint8_t* nulls, const BLOB_TYPE* const* parts) {
  if (index == 0) return 0;
  if (index > count_ && !grow(index)) return 0;
  const std::size_t pc = letters_.size();
  const std::size_t bp = blob_offsets_.size();
  const std::size_t i = index - 1;
  uint8_t* cell = cells_.data() + i * static_cast<std::size_t>(cell_size_);
  uint8_t* flags = nulls_.data() + i * pc;
  auto store_blobs = [&](const uint8_t* images, const BLOB_TYPE* const* given) {
    for (std::size_t j = 0; j < bp; ++j) {
      BLOB_TYPE& b = blobs_[i * bp + j];
      // The old part is released before the new one is copied, so given[j] must not be the very
      // part being replaced.
      blob_free_data(&b, 1);
      b = BLOB_TYPE();
      const auto off = static_cast<std::size_t>(blob_offsets_[j]);
      if (given && given[j]) {
        blob_copy(&b, given[j], 0);
        b.attr2 = given[j]->attr2;
      } else if (images) {
        // Without a given part only the attributes in the image count; its length and address are
        // not believed, and the part ends up empty.
        image_read_attrs(images + off, b);
      }
      image_write(cell + off, b);
    }
  };
  if (data) {
    std::memcpy(cell, data, static_cast<std::size_t>(cell_size_));
    store_blobs(static_cast<const uint8_t*>(data), parts);
    // New data without flags makes the cell not null, even if it was null before.
    if (!nulls) std::fill(flags, flags + pc, uint8_t{0});
  }
  if (nulls) {
    // A null for a vector that does not allow nulls is stored as the default cell. This overrides
    // any data and parts stored just above, and the cell ends up not null.
    if (vector_flag_ && pc && nulls[0] && !null_allowed_) {
      std::memset(cell, 0, static_cast<std::size_t>(cell_size_));
      std::memcpy(cell, default_.data(), std::min<std::size_t>(default_.size(), static_cast<std::size_t>(cell_size_)));
      store_blobs(cell, nullptr);
      std::fill(flags, flags + pc, uint8_t{0});
    } else {
      // Flags are normalised to 0 or 1. If no data came with them, the cell bytes and parts remain
      // as they were.
      for (std::size_t k = 0; k < pc; ++k) flags[k] = nulls[k] ? 1 : 0;
    }
  }
  return 1;
}

// Returns 1 for a stored cell and 0 otherwise, but fills the outputs in both cases. The buffers
// need cell_size_ bytes, one flag per part and one blob per BLOB part. Entries of parts_out are
// overwritten without being freed, so they must not own data on entry.
int VECTOR_VAL::get_cell(uint32_t index, void* out, uint8_t* nulls, BLOB_TYPE* parts_out) const {
  const std::size_t pc = letters_.size();
  const std::size_t bp = blob_offsets_.size();
  auto* o = static_cast<uint8_t*>(out);
  if (o) std::memset(o, 0, static_cast<std::size_t>(cell_size_));
  if (parts_out)
    for (std::size_t j = 0; j < bp; ++j) parts_out[j] = BLOB_TYPE();
  if (index >= 1 && index <= count_) {
    const std::size_t i = index - 1;
    if (o) std::memcpy(o, cells_.data() + i * static_cast<std::size_t>(cell_size_), static_cast<std::size_t>(cell_size_));
    if (nulls) std::memcpy(nulls, nulls_.data() + i * pc, pc);
    if (parts_out)
      for (std::size_t j = 0; j < bp; ++j) {
        blob_copy(&parts_out[j], &blobs_[i * bp + j], 0);
        parts_out[j].attr2 = blobs_[i * bp + j].attr2;
      }
    return 1;
  }
  // Index 0, or a cell past the end of a value that is not a vector, reads as zeros with every
  // part null.
  if (index == 0 || !vector_flag_) {
    if (nulls) std::fill(nulls, nulls + pc, uint8_t{1});
    return 0;
  }
  // Past the end of a vector with a null default, only the first flag is set, which is the one
  // cell_is_null looks at. The output stays zeroed.
  if (default_null_) {
    if (nulls) {
      std::fill(nulls, nulls + pc, uint8_t{0});
      if (pc) nulls[0] = 1;
    }
    return 0;
  }
  // Past the end of a vector with an ordinary default, the caller gets that default as a not-null
  // cell, yet the result is still 0. This read does not grow the vector.
  if (o) std::memcpy(o, default_.data(), std::min<std::size_t>(default_.size(), static_cast<std::size_t>(cell_size_)));
  if (nulls) std::fill(nulls, nulls + pc, uint8_t{0});
  return 0;
}

// A null cell gives no pointer, while an index past the end gives the default cell if the default
// is not null. The pointer goes into this object's own storage and does not survive a change of
// the cells or shape.
const uint8_t* VECTOR_VAL::cell_ptr(uint32_t index) const {
  if (index == 0) return nullptr;
  if (index > count_) return vector_flag_ && !default_null_ ? default_.data() : nullptr;
  if (cell_is_null(index)) return nullptr;
  return cells_.data() + static_cast<std::size_t>(index - 1) * static_cast<std::size_t>(cell_size_);
}

// The cell index starts at 1, but j starts at 0 and counts BLOB parts, not all parts.
const BLOB_TYPE* VECTOR_VAL::blob_part(uint32_t index, int32_t j) const {
  if (index == 0 || index > count_ || j < 0 || static_cast<std::size_t>(j) >= blob_offsets_.size()) return nullptr;
  return &blobs_[static_cast<std::size_t>(index - 1) * blob_offsets_.size() + static_cast<std::size_t>(j)];
}

// The first part's flag speaks for the whole cell, and a cell that does not exist counts as null.
int VECTOR_VAL::cell_is_null(uint32_t index) const {
  if (index == 0 || index > count_ || letters_.empty()) return 1;
  return nulls_[static_cast<std::size_t>(index - 1) * letters_.size()] != 0;
}

// Copies cells between different shapes while this value keeps its own. Bytes are taken from the
// start of the cell without regard to parts: from 6-byte cells into 10-byte ones, 6 bytes are
// copied and 4 are zero. The other value must be a different object, as this one is cleared first.
void VECTOR_VAL::copy_cells(const VECTOR_VAL& other) {
  clear();
  if (!grow(other.count_)) return;
  const std::size_t n = static_cast<std::size_t>(std::min(cell_size_, other.cell_size_));
  const bool same_blobs = blob_offsets_ == other.blob_offsets_;
  const std::size_t bp = blob_offsets_.size();
  for (uint32_t i = 0; i < count_; ++i) {
    uint8_t* cell = cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cell_size_);
    // Growing has put the default into the cell, so it is wiped first; otherwise default bytes
    // would show behind a shorter source cell.
    std::memset(cell, 0, static_cast<std::size_t>(cell_size_));
    std::memcpy(cell, other.cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(other.cell_size_), n);
    for (std::size_t j = 0; j < bp; ++j) {
      BLOB_TYPE& b = blobs_[i * bp + j];
      blob_free_data(&b, 1);
      b = BLOB_TYPE();
      // Parts are matched by number, which makes sense only if they sit at the same offsets.
      // Otherwise they stay empty, and the image written below replaces whatever bytes were copied
      // there.
      if (same_blobs) {
        blob_copy(&b, &other.blobs_[i * bp + j], 0);
        b.attr2 = other.blobs_[i * bp + j].attr2;
      }
      const auto off = static_cast<std::size_t>(blob_offsets_[j]);
      if (off + VEC_BLOB_PART_SIZE <= static_cast<std::size_t>(cell_size_)) image_write(cell + off, b);
    }
    if (null_allowed_ && !letters_.empty() && !other.letters_.empty())
      nulls_[i * letters_.size()] = other.nulls_[i * other.letters_.size()];
  }
}

void VECTOR_VAL::copy_from(const VECTOR_VAL& other) {
  // Only a value without a shape takes over the other's shape and table description. One that has
  // a shape keeps it and receives converted cells.
  if (letters_.empty()) {
    vector_flag_ = other.vector_flag_;
    letters_ = other.letters_;
    sizes_ = other.sizes_;
    default_ = other.default_;
    null_allowed_ = other.null_allowed_;
    default_null_ = other.default_null_;
    compute_offsets();
    table_ = other.table_;
    table_name_ = other.table_name_;
    keys_ = other.keys_;
    segs_ = other.segs_;
    pictures_ = other.pictures_;
  }
  if (letters_ != other.letters_ || sizes_ != other.sizes_) {
    copy_cells(other);
    return;
  }
  clear();
  // Growing sets the count and sizes blobs_; the default cells it writes are then overwritten by
  // the two assignments. As letters and sizes are equal here, the blob arrays have the same
  // length.
  if (!grow(other.count_)) return;
  cells_ = other.cells_;
  nulls_ = other.nulls_;
  for (std::size_t k = 0; k < blobs_.size(); ++k) {
    blob_copy(&blobs_[k], &other.blobs_[k], 0);
    blobs_[k].attr2 = other.blobs_[k].attr2;
  }
}

// Parts that are themselves vectors are opened, and their parts are reported in their place. Null
// cells are skipped. A part from a nested vector belongs to a temporary value, so fn must not keep
// the reference after it returns.
void VECTOR_VAL::for_each_blob(void (*fn)(const BLOB_TYPE& part, void* user), void* user) const {
  struct WALK {
    static void run(const VECTOR_VAL& v, void (*f)(const BLOB_TYPE&, void*), void* u, int depth) {
      const std::size_t bp = v.blob_offsets_.size();
      for (uint32_t i = 1; i <= v.count_; ++i) {
        if (v.nulls_[(i - 1) * v.letters_.size()]) continue;
        for (std::size_t j = 0; j < bp; ++j) {
          const BLOB_TYPE& b = v.blobs_[(i - 1) * bp + j];
          // At the depth limit a nested vector is passed to fn as an ordinary part, which bounds
          // the recursion. The same happens to a part that has the marks but does not parse.
          if (depth < FOR_EACH_DEPTH && blob_has_vector_marks(&b)) {
            VECTOR_VAL inner;
            if (inner.from_blob(&b)) {
              run(inner, f, u, depth + 1);
              continue;
            }
          }
          f(b, u);
        }
      }
    }
  };
  WALK::run(*this, fn, user, 0);
}

// ---- the serialised form ----------------------------------------------------------------------

uint64_t VECTOR_VAL::serialised_size() const {
  // A number costs its digits and the comma before it, so 12 takes 3 bytes.
  auto num = [](uint64_t v) -> uint64_t { return static_cast<uint64_t>(digits_of(v)) + 1; };
  const uint64_t pc = letters_.size();
  uint64_t n = 2 * SIG_LEN + 1;  // both signatures, the comma of the records
  if (vector_flag_) n += SIG_VEC_LEN + (default_.size() + 1) + 2 + 2;
  n += num(table_ ? 2 : 1) + num(pc) + (pc + 1);
  for (int32_t s : sizes_) n += num(static_cast<uint64_t>(s));
  n += num(static_cast<uint64_t>(cell_size_));
  if (table_) {
    n += num(table_name_.size()) + table_name_.size() + 1 + num(keys_.size());
    for (const VEC_KEY& k : keys_) n += num(unsigned_of(k.first_seg)) + num(unsigned_of(k.seg_count)) + 2;
    n += num(segs_.size());
    for (const VEC_SEG& s : segs_) n += num(unsigned_of(s.field)) + num(unsigned_of(s.length)) + 2;
    for (std::size_t i = 0; i < pc; ++i) {
      const uint64_t len = i < pictures_.size() ? pictures_[i].size() : 0;
      n += num(len) + len + 1;
    }
  }
  n += num(count_) + num(blob_offsets_.size());
  for (int32_t o : blob_offsets_) n += num(static_cast<uint64_t>(o));
  n += cells_.size() + 1 + nulls_.size() + 1;
  // The 8 fixed bytes of a record are five commas, the kind byte, the attr2 byte and the closing
  // semicolon.
  for (const BLOB_TYPE& b : blobs_)
    n += static_cast<uint64_t>(digits_of(b.length) + digits_of(b.key1) + digits_of(b.key2)) + b.length + 8;
  return n;
}

// The output's old data is released before the size check, so a null result also means that data
// is gone. The output must not be one of this vector's own parts. Its kind, keys and attr2 are not
// set here.
unsigned char* VECTOR_VAL::to_blob(BLOB_TYPE* out) const {
  const uint64_t size = serialised_size();
  blob_free_data(out, 0);
  if (size > static_cast<uint64_t>(INT32_MAX) - 64) return nullptr;
  // The length has to be set before the allocation, which is given nothing but the blob.
  out->length = static_cast<uint32_t>(size);
  blob_alloc_data(out);
  VEC_WRITER w{out->data};
  w.bytes_(SIG, SIG_LEN);
  if (vector_flag_) w.bytes_(SIG_VEC, SIG_VEC_LEN);
  w.num(table_ ? 2 : 1);
  w.num(letters_.size());
  w.raw(letters_.data(), letters_.size());
  for (int32_t s : sizes_) w.num(static_cast<uint64_t>(s));
  if (vector_flag_) {
    w.raw(default_.data(), default_.size());
    w.raw(default_null_ ? "1" : "0", 1);
    w.raw(null_allowed_ ? "1" : "0", 1);
  }
  w.num(static_cast<uint64_t>(cell_size_));
  if (table_) {
    w.num(table_name_.size());
    w.raw(table_name_.data(), table_name_.size());
    w.num(keys_.size());
    for (const VEC_KEY& k : keys_) {
      w.num(unsigned_of(k.first_seg));
      w.num(unsigned_of(k.seg_count));
      w.raw(k.unique ? "U" : "N", 1);
    }
    w.num(segs_.size());
    for (const VEC_SEG& s : segs_) {
      w.num(unsigned_of(s.field));
      w.num(unsigned_of(s.length));
      w.raw(s.descending ? "D" : "A", 1);
    }
    for (std::size_t i = 0; i < letters_.size(); ++i) {
      const std::string empty;
      const std::string& pic = i < pictures_.size() ? pictures_[i] : empty;
      w.num(pic.size());
      w.raw(pic.data(), pic.size());
    }
  }
  w.num(count_);
  w.num(blob_offsets_.size());
  for (int32_t o : blob_offsets_) w.num(static_cast<uint64_t>(o));
  // The cell images never carry an address (set_cell and the parser keep
  // them at 0), so the cells go out as they are.
  w.raw(cells_.data(), cells_.size());
  w.raw(nulls_.data(), nulls_.size());
  // This comma closes the null flags. It is written even when no records follow, and the parser
  // insists on it.
  w.ch(',');
  for (const BLOB_TYPE& b : blobs_) {
    w.digits(b.length);
    w.num(b.key1);
    w.num(b.key2);
    w.raw(&b.kind, 1);
    w.raw(&b.attr2, 1);
    w.ch(',');
    if (b.data)
      std::memcpy(w.p, b.data, b.length);
    else
      std::memset(w.p, 0, b.length);  // a part without data writes zeros
    w.p += b.length;
    w.ch(';');
  }
  w.bytes_(SIG, SIG_LEN);
  return out->data;
}

// With upto 0 the whole value is read. Otherwise only the first upto cells are kept, and of their
// BLOB parts only those of the last kept cell. Any failure resets the value, so no half-read shape
// is left behind.
bool VECTOR_VAL::parse(const BLOB_TYPE* blob, uint32_t upto) {
  reset();
  const uint8_t* data;
  uint32_t len;
  if (!blob_has_vector_marks(blob) || !blob_bytes(blob, &data, &len)) return false;
  // The reader starts after the first signature and ends before the last one. The marks test
  // guarantees at least 8 bytes, so the range cannot be negative.
  VEC_READER r{data + SIG_LEN, data + len - SIG_LEN};
  auto fail = [this]() {
    reset();
    return false;
  };
  if (r.left() >= SIG_VEC_LEN && std::memcmp(r.p, SIG_VEC, SIG_VEC_LEN) == 0) {
    vector_flag_ = true;
    r.p += SIG_VEC_LEN;
  }
  uint64_t kind, parts;
  const uint8_t* raw;
  // Every part takes at least one byte of what follows, so a part count above the bytes left is
  // refused before anything is allocated for it. Kind 1 is a plain value and kind 2 one with a
  // table description.
  if (!r.num(2, &kind) || kind < 1 || !r.num(r.left(), &parts) || parts == 0) return fail();
  if (!r.raw(parts, &raw)) return fail();
  letters_.assign(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(parts));
  sizes_.resize(static_cast<std::size_t>(parts));
  for (std::size_t i = 0; i < parts; ++i) {
    if (!r.num32(&sizes_[i])) return fail();
    // A BLOB part must have the exact image size, since its image is later read and written at
    // fixed offsets in the cell.
    if (is_blob_letter(letters_[i]) && sizes_[i] != VEC_BLOB_PART_SIZE) return fail();
  }
  for (char& c : letters_)
    if (c == 'V') c = 'O';
  if (vector_flag_) {
    // The default has no length of its own in the stream; it is as long as the first part, so the
    // sizes must have been read by now.
    if (!r.raw(static_cast<uint64_t>(sizes_[0]), &raw)) return fail();
    default_.assign(raw, raw + sizes_[0]);
    if (!r.raw(1, &raw)) return fail();
    default_null_ = *raw != '0';
    if (!r.raw(1, &raw)) return fail();
    null_allowed_ = *raw != '0';
  }
  int32_t stored_cell_size;
  if (!r.num32(&stored_cell_size)) return fail();
  compute_offsets();
  // Summed again in 64 bits because cell_size_ is narrowed. A total above INT32_MAX cannot equal
  // the stored size and is refused.
  int64_t sum = 0;
  for (int32_t s : sizes_) sum += s;
  if (sum != stored_cell_size) return fail();
  if (kind == 2) {
    table_ = true;
    uint64_t n;
    if (!r.num(r.left(), &n) || !r.raw(n, &raw)) return fail();
    table_name_.assign(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
    if (!r.num(r.left(), &n)) return fail();
    keys_.resize(static_cast<std::size_t>(n));
    for (VEC_KEY& k : keys_) {
      if (!r.num32(&k.first_seg) || !r.num32(&k.seg_count) || !r.raw(1, &raw)) return fail();
      k.unique = *raw == 'U';
    }
    if (!r.num(r.left(), &n)) return fail();
    segs_.resize(static_cast<std::size_t>(n));
    for (VEC_SEG& s : segs_) {
      if (!r.num32(&s.field) || !r.num32(&s.length) || !r.raw(1, &raw)) return fail();
      s.descending = *raw != 'A';
    }
    pictures_.resize(static_cast<std::size_t>(parts));
    for (std::string& pic : pictures_) {
      if (!r.num(r.left(), &n) || !r.raw(n, &raw)) return fail();
      pic.assign(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
    }
  }
  uint64_t count, bp;
  // The number of BLOB parts and their offsets are stored, but they must agree with what the
  // letters and sizes give.
  if (!r.num(UINT32_MAX, &count) || !r.num(parts, &bp) || bp != blob_offsets_.size()) return fail();
  for (uint64_t j = 0; j < bp; ++j) {
    int32_t off;
    if (!r.num32(&off) || off != blob_offsets_[j]) return fail();
  }
  // Count fits 32 bits and the cell size 31, so the product cannot wrap, nor can the one below. As
  // there is at least one part, the flag bytes limit the count even when cells have size 0.
  const uint64_t cell_bytes = count * static_cast<uint64_t>(cell_size_);
  const uint64_t flag_bytes = count * parts;
  if (cell_bytes > r.left() || flag_bytes > r.left()) return fail();
  const uint8_t* cells_raw;
  const uint8_t* nulls_raw;
  if (!r.raw(cell_bytes, &cells_raw) || !r.raw(flag_bytes, &nulls_raw) || !r.lit(',')) return fail();
  // Asking for more cells than are stored keeps them all, and the last one then has its parts
  // loaded.
  const uint32_t keep = upto == 0 ? static_cast<uint32_t>(count) : std::min<uint32_t>(upto, static_cast<uint32_t>(count));
  cells_.assign(cells_raw, cells_raw + static_cast<std::size_t>(keep) * static_cast<std::size_t>(cell_size_));
  nulls_.resize(static_cast<std::size_t>(keep) * static_cast<std::size_t>(parts));
  for (std::size_t k = 0; k < nulls_.size(); ++k) nulls_[k] = nulls_raw[k] ? 1 : 0;
  // Whatever address a stored image carries is never kept.
  for (std::size_t i = 0; i < keep; ++i)
    for (int32_t off : blob_offsets_)
      std::memset(cells_.data() + i * static_cast<std::size_t>(cell_size_) + static_cast<std::size_t>(off) + 8, 0, 4);
  count_ = keep;
  blobs_.resize(static_cast<std::size_t>(keep) * static_cast<std::size_t>(bp));
  loaded_ = upto == 0 ? 0 : keep;
  // The BLOB part records: every record is checked; a partial parse loads
  // only the parts of its one cell.
  for (uint64_t i = 0; i < count; ++i) {
    for (uint64_t j = 0; j < bp; ++j) {
      uint64_t dlen, k1, k2;
      const uint8_t *kb, *ab, *db;
      if (!r.digits(r.left(), &dlen) || !r.num(UINT32_MAX, &k1) || !r.num(UINT32_MAX, &k2) || !r.raw(1, &kb) ||
          !r.raw(1, &ab) || !r.raw(dlen, &db) || !r.lit(';'))
        return fail();
      // Parts of earlier kept cells stay empty in a partial parse. Reading cell 3 of 5 keeps three
      // cells but loads parts for the third alone.
      const bool load = i < keep && (upto == 0 || i + 1 == keep);
      if (!load) continue;
      BLOB_TYPE& b = blobs_[static_cast<std::size_t>(i * bp + j)];
      b.kind = *kb;
      b.attr2 = *ab;
      b.key1 = static_cast<uint32_t>(k1);
      b.key2 = static_cast<uint32_t>(k2);
      b.length = static_cast<uint32_t>(dlen);
      if (dlen) {
        blob_alloc_data(&b);
        std::memcpy(b.data, db, static_cast<std::size_t>(dlen));
      }
      image_write(cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cell_size_) +
                      static_cast<std::size_t>(blob_offsets_[static_cast<std::size_t>(j)]),
                  b);
    }
    // A partial parse ends here, so the records after the wanted cell are not looked at. An empty
    // vector does not reach this line and goes through the end check below.
    if (upto != 0 && i + 1 == keep) return true;
  }
  // A full parse must end exactly at the closing signature; leftover bytes make it fail.
  if (r.p != r.end) return fail();
  return true;
}

// ---- BLOB-level services ------------------------------------------------------------------------

int blob_has_vector_marks(const BLOB_TYPE* blob) {
  const uint8_t* p;
  uint32_t n;
  // Eight bytes are needed so that the two signatures cannot be the same four bytes.
  if (!blob_bytes(blob, &p, &n) || n < 2 * SIG_LEN) return 0;
  return std::memcmp(p, SIG, SIG_LEN) == 0 && std::memcmp(p + n - SIG_LEN, SIG, SIG_LEN) == 0;
}

// Looks at the marks alone. A blob can pass here and still fail to parse.
int blob_is_vector(const BLOB_TYPE* blob) {
  if (!blob_has_vector_marks(blob) || blob->length < 2 * SIG_LEN + SIG_VEC_LEN) return 0;
  return std::memcmp(blob->data + SIG_LEN, SIG_VEC, SIG_VEC_LEN) == 0;
}

// The returned pointer goes into out, so out must outlive its use. An index past the end gives
// null here, unlike cell_ptr, which would offer the default; a null cell gives null too.
const uint8_t* vector_cell_at(const BLOB_TYPE* blob, uint32_t index, VECTOR_VAL& out) {
  if (index == 0 || !out.parse(blob, index) || index > out.cell_count()) return nullptr;
  return out.cell_ptr(index);
}

int64_t vector_blob_cell_count(const BLOB_TYPE* blob) {
  VECTOR_VAL v;
  // The result -1 keeps an unreadable blob apart from a vector with 0 cells.
  if (!v.from_blob(blob)) return -1;
  return v.cell_count();
}

int vector_types_match(const BLOB_TYPE* blob, const BLOB_TYPE* target) {
  // A blob without a type letter matches anything, even a missing target.
  if (!blob || blob->attr2 == 0) return 1;
  const char mine = vector_letter_class(static_cast<char>(blob->attr2));
  if (!target) return 0;
  if (target->attr2 != 0) return vector_letter_class(static_cast<char>(target->attr2)) == mine;
  // Parsing is left for a target that has no letter of its own; its first part then decides.
  VECTOR_VAL v;
  if (v.from_blob(target) && v.part_count() > 0) return vector_letter_class(v.cell_attrs()[0]) == mine;
  return 0;
}

// The destination's key1 is put back after the copy, as the copy may replace it.
void blob_copy_keep_key(BLOB_TYPE* dst, const BLOB_TYPE* src) {
  const uint32_t key = dst->key1;
  blob_copy(dst, src, 0);
  dst->key1 = key;
}

// The target takes the source's cells but keeps its own kind, attr2 and keys, which are saved
// first because the copies may overwrite them.
void vector_convert(BLOB_TYPE* target, const BLOB_TYPE* source) {
  const uint8_t kind = target->kind, attr2 = target->attr2;
  const uint32_t k1 = target->key1, k2 = target->key2;
  auto plain_copy = [&]() {
    // With both the same, freeing the target would destroy the source before the copy.
    if (target == source) return;
    blob_free_data(target, 0);
    blob_copy(target, source, 0);
  };
  VECTOR_VAL dst, src;
  // A target that holds no vector takes a copy: the source is not parsed.
  if (!dst.from_blob(target) || !src.from_blob(source)) {
    plain_copy();
    // An object reference is copied with what it refers to.
    if (target != source && source->kind >= BLOB_KIND_REF1 && source->kind <= BLOB_KIND_COUNTED) {
      // For a reference the kind and keys come from the source and only attr2 is restored, hence
      // the return before the common ending.
      target->attr2 = attr2;
      return;
    }
  } else {
    const char letter = vector_letter_class(static_cast<char>(attr2));
    // Cells need refitting one by one only for class 'A' with different cell sizes. In the other
    // cases the source is copied whole, unless its first letter differs from the target's; then
    // copy_cells moves the cells into the target's shape.
    if (letter != 'A' || dst.cell_size() == src.cell_size()) {
      if (attr2 != 0 && src.part_count() > 0 && static_cast<char>(attr2) != src.cell_attrs()[0]) {
        dst.copy_cells(src);
        dst.to_blob(target);
      } else {
        plain_copy();
      }
    } else {
      dst.clear();
      dst.grow(src.cell_count());
      std::vector<uint8_t> in(static_cast<std::size_t>(src.cell_size()));
      std::vector<uint8_t> cell(static_cast<std::size_t>(dst.cell_size()));
      std::vector<uint8_t> in_nulls(static_cast<std::size_t>(src.part_count()));
      std::vector<uint8_t> nulls(static_cast<std::size_t>(dst.part_count()), 0);
      const std::size_t n = std::min(in.size(), cell.size());
      for (uint32_t i = 1; i <= src.cell_count(); ++i) {
        src.get_cell(i, in.data(), in_nulls.data());
        std::fill(cell.begin(), cell.end(), uint8_t{0});
        // A shorter source cell is followed by zero bytes and a longer one is cut: 4 bytes into 10
        // leaves 6 zeros, and 10 into 4 keeps the first 4.
        std::memcpy(cell.data(), in.data(), n);
        std::fill(nulls.begin(), nulls.end(), uint8_t{0});
        std::memcpy(nulls.data(), in_nulls.data(), std::min(nulls.size(), in_nulls.size()));
        // Going through set_cell applies the target's null rule: a null source cell becomes the
        // target's default where nulls are not allowed.
        dst.set_cell(i, cell.data(), nulls.data());
      }
      dst.to_blob(target);
    }
  }
  target->kind = kind;
  target->attr2 = attr2;
  target->key1 = k1;
  target->key2 = k2;
}
