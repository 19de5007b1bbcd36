// Field storage: the 30 storage types of stored field values, the
// conversions between a field's internal value and its stored form, the
// storage check, the lowest, highest, blank and default values of a field,
// and the comparison of values of one attribute class.
//
// Internal forms by attribute: A and M a text of exactly LENGTH bytes,
// blank-padded; N a NUM_TYPE; D a NUM_TYPE holding the day count; T a
// NUM_TYPE holding seconds since midnight; B one byte 0 or 1; O a
// BLOB_TYPE record.
//
// The conversions run in a converter (STOR_CONV) of the context that uses
// them; each context's thread uses its own. No conversion reports an error:
// integers out of range are clamped, forms that cannot hold a value write
// zeros, a storage number outside 1..30 leaves the output untouched.
//
// The stored form of "Binary Large Object" (29) is the record as the
// gateway reads it in this process: length (4), first and second key word
// (4 and 4), kind and second kind byte (1 and 1), 2 reserved bytes, the
// address of the data (8). It is never part of a stored record (the type
// lies outside the record).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/value/num.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/short_copy.h"

class GCTX;

// Storage type numbers.
enum : uint8_t {
  STOR_STRING = 1,
  STOR_LSTRING = 2,
  STOR_ZSTRING = 3,
  STOR_SIGNED = 4,
  STOR_UNSIGNED = 5,
  STOR_FLOAT = 6,
  STOR_FLOAT_MSB = 7,
  STOR_FLOAT_DEC = 8,
  STOR_PACKED = 9,
  STOR_NUMERIC = 10,
  STOR_CHAR_NUMBER = 11,
  STOR_STRING_NUMBER = 12,
  STOR_QUARN_NUMBER = 13,
  STOR_CISAM_DECIMAL = 14,
  STOR_INT_LOGICAL = 15,
  STOR_STRING_LOGICAL = 16,
  STOR_INT_DATE = 17,
  STOR_INT_DATE_1901 = 18,
  STOR_STRING_DATE = 19,
  STOR_YYMD_DATE = 20,
  STOR_QUARN_DATE = 21,
  STOR_QUARN_DATE_1901 = 22,
  STOR_INT_TIME = 23,
  STOR_STRING_TIME = 24,
  STOR_HMSH_TIME = 25,
  STOR_QUARN_TIME = 26,
  STOR_STRING_MEMO = 27,
  STOR_QUARN_MEMO = 28,
  STOR_BLOB = 29,
  STOR_EXT_FLOAT = 30,
};
inline constexpr int STOR_TYPE_COUNT = 31;  // entry 0 is no storage type

struct STORAGE_TYPE {
  const char* name;
  char attribute;   // the attribute letter the type serves
  uint8_t outside;  // the value is not part of the record length
  uint8_t extra;    // bytes added to LENGTH inside the record
  uint8_t order;    // 0 stored bytes sort in value order, 1 they do not, 2 only when not negative
};
extern const STORAGE_TYPE STORAGE_TYPES[STOR_TYPE_COUNT];
// The row of a storage number (row 0 for a number outside 1..30).
const STORAGE_TYPE& storage_type(int32_t storage);

// The day count of 31 December 1900.
inline constexpr int32_t STOR_DAYS_1900 = 693960;
// The size of the stored form of storage 29.
inline constexpr int32_t STOR_BLOB_LEN = 24;

class STOR_CONV {
 public:
  // Context flags the owner sets (all off by default): the positive packed
  // sign 0xF instead of 0xC, and "String Number" texts zero-filled.
  bool packed_sign_f = false;
  bool number_fill = false;
  // Dates of the database in the Buddhist calendar under date mode 'B'
  // (the environment's "UseBuddhistDateModeForDB").
  bool date_option = false;

  GCTX* owner = nullptr;
  NUM_CTX num;

  // The scratch buffer, at least n bytes (contents not kept).
  uint8_t* scratch(int32_t n);
  void release_scratch();

 private:
  uint8_t* scratch_ = nullptr;
  int32_t scratch_size_ = 0;
};

// Builds a context's converter (its flags from the calling thread's
// environment) and releases it.
void stor_conv_init(STOR_CONV* conv, GCTX* owner);
void stor_conv_term(STOR_CONV* conv);
// Re-reads the settings the converter follows (start-up and every runtime
// initialisation).
void stor_conv_time_init(STOR_CONV* conv);
uint8_t* stor_conv_scratch(STOR_CONV* conv, int32_t n);
// The calling thread's own converter, for callers without a context.
STOR_CONV& stor_conv_thread();

// The ANSI and OEM code-page tables: loaded once at start-up, freed once at the end.
void oem_tables_init();
void oem_tables_term();

// ---- conversions ------------------------------------------------------------------

// The stored form of the internal value in (LENGTH bytes plus the type's
// extra bytes) into out; the length used (LENGTH, or the text length for
// alpha fields).
int32_t fld_to_storage(STOR_CONV& conv, const FLD_DEF* fld, void* out, const void* in);
// The internal value of the stored form in into out; the length used.
int32_t fld_from_storage(STOR_CONV& conv, const FLD_DEF* fld, const void* in, void* out);
// The number of a Float of 4 or 8 bytes of a numeric-class field into out
// (NUM_SIZE bytes), as fld_from_storage reads it.
void fld_float_from_storage(STOR_CONV& conv, const FLD_DEF* fld, const void* in, void* out);
// The same at the precision given (digit bytes, NUM_CTX::prec()).
void fld_float_read(const FLD_DEF* fld, const void* in, void* out, int prec);
// The number of an 8-byte Float's bits w (its stored bytes read as a
// little-endian word) at dec decimals into out, as fld_float_read reads it;
// prec below 0: the calling thread's precision at the read (num_precision),
// asked only where the number depends on it.
void fld_double_read(uint64_t w, int dec, void* out, int prec);
// fld_to_storage for the loops over a record's fields: an untranslated,
// unflipped String, and a Signed Integer or an 8-byte Float of a number in
// its short form are written here, every other through fld_to_storage,
// with the same result.
inline int32_t fld_to_storage_quick(STOR_CONV& conv, const FLD_DEF* fld, void* out, const void* in) {
  const int32_t n = fld->length;
  const char a = fld->attribute;
  if (fld->storage == STOR_STRING && (a == 'A' || a == 'M') && n > 0 && fld->translation != 2 && !fld->flip) {
    if (out != in) short_copy::move(out, in, static_cast<std::size_t>(n));
    return n;
  }
  const auto* p = static_cast<const uint8_t*>(in);
  if (fld->storage == STOR_SIGNED && a == 'N' && p[0] == NUM_SHORT && (n == 1 || n == 2 || n == 4)) {
    int32_t v = bytes::get_le32s(p + 1);
    auto* o = static_cast<uint8_t*>(out);
    if (n == 1) {
      o[0] = static_cast<uint8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
    } else if (n == 2) {
      v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
      bytes::put_le16(o, static_cast<uint16_t>(v));
    } else {
      bytes::put_le32(o, static_cast<uint32_t>(v));
    }
    return n;
  }
  // A short integer is exact in a double (zero is all zero bytes either way).
  if (fld->storage == STOR_FLOAT && n == 8 && a == 'N' && p[0] == NUM_SHORT) {
    const double d = static_cast<double>(bytes::get_le32s(p + 1));
    uint64_t w;
    std::memcpy(&w, &d, sizeof w);
    bytes::put_le64(static_cast<uint8_t*>(out), w);
    return n;
  }
  return fld_to_storage(conv, fld, out, in);
}

// The forms most columns hold, which the loops over a record's fields read
// themselves: an untranslated, unflipped String; a Signed or Unsigned
// Integer, Integer Date or Integer Time of 1, 2 or 4 bytes; a Float of 4
// or 8 bytes; an Integer Logical; a Packed Decimal of 1 to 19 bytes. Every
// other form is FLD_READ_FULL.
enum : uint8_t {
  FLD_READ_FULL,
  FLD_READ_TEXT,
  FLD_READ_S1,
  FLD_READ_U1,
  FLD_READ_S2,
  FLD_READ_U2,
  FLD_READ_S4,
  FLD_READ_U4,
  FLD_READ_FLOAT,
  FLD_READ_LOGICAL,
  FLD_READ_PACKED,
};
// fld_from_storage of a numeric Packed Decimal of 1 to 19 bytes.
void fld_packed_read(STOR_CONV& conv, const FLD_DEF* fld, const void* in, void* out);
inline uint8_t fld_read_form(const FLD_DEF* fld) {
  const int32_t n = fld->length;
  const char a = fld->attribute;
  switch (fld->storage) {
    case STOR_STRING:
      return (a == 'A' || a == 'M') && n > 0 && fld->translation != 2 && !fld->flip ? FLD_READ_TEXT : FLD_READ_FULL;
    case STOR_SIGNED:
    case STOR_UNSIGNED:
    case STOR_INT_DATE:
    case STOR_INT_TIME: {
      if (a != 'N' && a != 'D' && a != 'T') return FLD_READ_FULL;
      const bool is_signed = fld->storage == STOR_SIGNED;
      switch (n) {
        case 1: return is_signed ? FLD_READ_S1 : FLD_READ_U1;
        case 2: return is_signed ? FLD_READ_S2 : FLD_READ_U2;
        case 4: return is_signed ? FLD_READ_S4 : FLD_READ_U4;
        default: return FLD_READ_FULL;
      }
    }
    case STOR_FLOAT:
      return (a == 'N' || a == 'D' || a == 'T') && (n == 4 || n == 8) ? FLD_READ_FLOAT : FLD_READ_FULL;
    case STOR_INT_LOGICAL:
      return a == 'B' ? FLD_READ_LOGICAL : FLD_READ_FULL;
    case STOR_PACKED:
      return (a == 'N' || a == 'D' || a == 'T') && n >= 1 && n <= 19 ? FLD_READ_PACKED : FLD_READ_FULL;
    default:
      return FLD_READ_FULL;
  }
}
// fld_from_storage of a field whose form (fld_read_form) is given, with
// the same result; an Unsigned Integer past a signed word goes the full way.
// prec: the precision in force when the caller read it (NUM_CTX::prec()),
// else -1.
inline int32_t fld_read_as(uint8_t form, STOR_CONV& conv, const FLD_DEF* fld, const void* in, void* out,
                           int prec = -1) {
  const auto* p = static_cast<const uint8_t*>(in);
  int64_t v;
  switch (form) {
    case FLD_READ_TEXT: {
      const int32_t n = fld->length;
      if (out != in) short_copy::move(out, in, static_cast<std::size_t>(n));
      return n;
    }
    case FLD_READ_S1: v = static_cast<int8_t>(p[0]); break;
    case FLD_READ_U1: v = p[0]; break;
    case FLD_READ_S2: v = bytes::get_le16s(p); break;
    case FLD_READ_U2: v = bytes::get_le16(p); break;
    case FLD_READ_S4: v = bytes::get_le32s(p); break;
    case FLD_READ_U4:
      v = static_cast<int64_t>(bytes::get_le32(p));
      if (v > INT32_MAX) return fld_from_storage(conv, fld, in, out);
      break;
    case FLD_READ_FLOAT:
      fld_float_read(fld, in, out, prec >= 0 ? prec : conv.num.prec());
      return NUM_SIZE;
    case FLD_READ_LOGICAL:
      *static_cast<uint8_t*>(out) = p[0];
      return 1;
    case FLD_READ_PACKED:
      fld_packed_read(conv, fld, in, out);
      return NUM_SIZE;
    default:
      return fld_from_storage(conv, fld, in, out);
  }
  NUM_TYPE num;
  num_from_int(num, static_cast<int32_t>(v));
  std::memcpy(out, num.b, NUM_SIZE);
  return NUM_SIZE;
}
// fld_from_storage for the loops over a record's fields: the forms of
// fld_read_form read here, every other through fld_from_storage, with the
// same result.
inline int32_t fld_from_storage_quick(STOR_CONV& conv, const FLD_DEF* fld, const void* in, void* out) {
  return fld_read_as(fld_read_form(fld), conv, fld, in, out);
}
// LENGTH plus the type's extra bytes.
int32_t fld_def_stored_len(const FLD_DEF* fld);

// 0 valid, 1 the length is not valid for the type, 2 more digits than the
// type holds, 3 decimals on an integer type.
int fld_storage_check(const FLD_DEF* fld, int strict);

// ---- bounds, blanks, defaults ------------------------------------------------------

void fld_min_number(STOR_CONV& conv, const FLD_DEF* fld, NUM_TYPE* out);
void fld_max_number(STOR_CONV& conv, const FLD_DEF* fld, NUM_TYPE* out);
// The lowest or highest internal value: alpha fills the value size with
// fill, logical 0 or 1, numeric class the lowest or highest number; other
// classes leave out alone.
void fld_low_value(STOR_CONV& conv, const FLD_DEF* fld, void* out, uint8_t fill);
void fld_high_value(STOR_CONV& conv, const FLD_DEF* fld, void* out, uint8_t fill);
// The same converted to the stored form (alpha through fld_fill_storage).
void fld_low_storage(STOR_CONV& conv, const FLD_DEF* fld, void* out, uint8_t fill);
void fld_high_storage(STOR_CONV& conv, const FLD_DEF* fld, void* out, uint8_t fill);
// LENGTH plus extra copies of fill with the framing of the type.
void fld_fill_storage(const FLD_DEF* fld, void* out, uint8_t fill);
// The stored form of an empty value.
void fld_blank_storage(const FLD_DEF* fld, void* out);

// Range bounds: the internal value of a whole field, or the stored form of
// one key segment (length bytes).
void fld_bound_value(STOR_CONV& conv, const DSRC_DEF* def, int32_t field, void* out, int low);
// The fill character of an alpha range bound of a data source: the lowest
// (low) or highest character of its database's collation table when one is
// loaded, else 0 and 255; 128 and 127 on a DBMS that fills signed.
uint8_t dsrc_alpha_bound_fill(const DSRC_DEF* def, int low);
void key_seg_bound(STOR_CONV& conv, const DSRC_DEF* def, int32_t key, int32_t seg, int32_t length, void* out,
                   int low);
// A field's default value into out (length bytes for alpha); *is_null 1
// when the default is null.
void fld_default_value(STOR_CONV& conv, const DSRC_DEF* def, int32_t field, void* out, int32_t length,
                       int32_t* is_null);

// ---- comparisons -------------------------------------------------------------------

// Values of an attribute (class A, B, N, O): negative, 0 or positive; -1
// for another class.
int attr_value_compare(char attribute, int32_t length, const void* a, const void* b, int use_collation);
// The same for values of a known database (index -1 counts as 0).
int attr_value_compare_db(char attribute, int32_t length, const void* a, const void* b, int32_t database,
                          int no_collation);
