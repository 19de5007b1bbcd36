// Decimal numbers: the 20-byte NUM_TYPE and its numeric working context.
//
// Layout (stored and exchanged byte for byte):
//   short form:    byte 0 = 0xFF, bytes 1-4 = signed 32-bit integer, little-endian.
//   expanded form: byte 0 = sign (bit 7) | exponent E (bits 0-6); bytes 1-19 are
//                  base-100 digits, most significant first; digit byte k is worth
//                  100^(E - 64 - k). Zero is twenty zero bytes; a non-zero number
//                  has a non-zero digit byte 1.
// Precision: 9 digit bytes (18 decimal digits), or 19 (38 digits) when the
// environment's "XXLNumericSize" is on. Digits below the precision are cut.
//
// Results whose exponent falls below 1 become zero; results whose exponent
// would pass 126 become the overflow value (num_is_overflow), which
// formatters show as a field of "*". Arithmetic on an overflow operand gives
// the overflow value again.
//
// Nothing here allocates or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class GCTX;
struct FLD_DEF;

struct alignas(4) NUM_TYPE {
  uint8_t b[20];
};
static_assert(sizeof(NUM_TYPE) == 20);

constexpr int NUM_SIZE = 20;
constexpr int NUM_PREC_STD = 9;    // digit bytes without XXLNumericSize
constexpr int NUM_PREC_XXL = 19;   // digit bytes with it
constexpr uint8_t NUM_SHORT = 0xFF;
constexpr int NUM_EXP_MIN = 1;     // exponent range of produced numbers
constexpr int NUM_EXP_MAX = 126;

// ---- the short form ----

inline bool num_is_short(const NUM_TYPE& n) { return n.b[0] == NUM_SHORT; }
inline int32_t num_short_value(const NUM_TYPE& n) {
  return static_cast<int32_t>(static_cast<uint32_t>(n.b[1]) | static_cast<uint32_t>(n.b[2]) << 8 |
                              static_cast<uint32_t>(n.b[3]) << 16 | static_cast<uint32_t>(n.b[4]) << 24);
}
// n = v in the short form (bytes 5-19 zero).
inline NUM_TYPE& num_from_int(NUM_TYPE& n, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  std::memset(n.b, 0, sizeof n.b);
  n.b[0] = NUM_SHORT;
  n.b[1] = static_cast<uint8_t>(u);
  n.b[2] = static_cast<uint8_t>(u >> 8);
  n.b[3] = static_cast<uint8_t>(u >> 16);
  n.b[4] = static_cast<uint8_t>(u >> 24);
  return n;
}

// ---- byte codec ----

// Reads a number from stored bytes; false (out cleared) when fewer than 20 bytes are given.
bool num_read(NUM_TYPE& out, const void* data, std::size_t len);
// Writes the 20 bytes; false when the room is smaller.
bool num_write(const NUM_TYPE& n, void* out, std::size_t room);

// ---- free functions ----

NUM_TYPE& num_clear(NUM_TYPE& n);
NUM_TYPE& num_copy(NUM_TYPE& dst, const NUM_TYPE& src);
void num_expand(NUM_TYPE& n);
void num_from_uint(NUM_TYPE& n, uint32_t v);
uint32_t num_to_uint(const NUM_TYPE& n);
// prec: digit bytes in force (NUM_CTX::prec()).
int32_t num_to_long(const NUM_TYPE& n, int prec);
int num_is_negative(const NUM_TYPE& n);
int num_is_zero(const NUM_TYPE& n);
void num_abs(NUM_TYPE& n);
void num_neg(NUM_TYPE& n);
int num_cmp(const NUM_TYPE& a, const NUM_TYPE& b, int prec);
void num_trunc(NUM_TYPE& n, int decimals, int prec);
void num_keep_int_digits(NUM_TYPE& n, int a, int prec);

// The overflow value: exponent byte 0x7F with digit byte 1 = 0xFF, which no
// number has.
NUM_TYPE& num_set_overflow(NUM_TYPE& n);
inline int num_is_overflow(const NUM_TYPE& n) { return n.b[0] == 0x7F && n.b[1] == 0xFF; }

// ---- double conversion through the storage layer ----

// The storage conversion of the 8-byte floating field: the data layer
// installs its field conversions at start-up. to_storage turns the NUM_TYPE
// at `in` into the 8 stored bytes at `out`; from_storage turns the 8 bytes
// at `in` into the NUM_TYPE at `out`. Without them the numeric context
// converts directly (correctly rounded to double; shortest exact text back).
using num_fld_to_storage_fn = int (*)(const FLD_DEF* field, void* out, const void* in);
using num_fld_from_storage_fn = int (*)(const FLD_DEF* field, const void* in, void* out);
void num_storage_conv_set(num_fld_to_storage_fn to, num_fld_from_storage_fn from);

// ---- the numeric working context ----

class NUM_CTX {
 public:
  explicit NUM_CTX(GCTX* owner = nullptr);

  // Reads "XXLNumericSize" again (the owner calls it when its environment changes).
  void settings_load();
  int prec() const { return prec_; }
  GCTX* owner() const { return owner_; }
  // The 8-byte floating field record that the double conversions pass on.
  void float_field_set(const FLD_DEF* field) { float_field_ = field; }

  void add(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void sub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void mul(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void divide(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void mod(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b);
  void round(NUM_TYPE& n, int decimals);
  void round_int(NUM_TYPE& n, int a);

  void from_int64(NUM_TYPE& out, uint32_t low, int32_t high);
  void to_int64(uint32_t* low, int32_t* high, const NUM_TYPE& n);
  void to_double(double* out, const NUM_TYPE& n);
  void from_double(NUM_TYPE& out, double v);
  void to_double_exact(double* out, const NUM_TYPE& n);
  void digit_counts(const NUM_TYPE& n, int* whole, int* decimals) const;

 private:
  void addsub(NUM_TYPE& res, NUM_TYPE& a, NUM_TYPE& b, bool subtract);

  GCTX* owner_;
  uint8_t ea_ = 0;       // scratch of add and sub: operand exponents and their difference
  uint8_t eb_ = 0;
  int32_t ediff_ = 0;
  int prec_ = NUM_PREC_STD;
  const FLD_DEF* float_field_ = nullptr;
};
