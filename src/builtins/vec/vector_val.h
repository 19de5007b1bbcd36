// Vector values: an ordered list of cells of one shape, and their serialised
// form inside a BLOB.
//
// Every vector variable, result and argument is a BLOB whose bytes hold the
// serialised form: "QNBT", optionally "QNVEC", comma-led numbers and raw
// fields, the cell data, the null flags, the data of the BLOB parts and a
// closing "QNBT". Code parses such a BLOB into a VECTOR_VAL, changes cells
// and writes it back with to_blob.
//
// The parser checks every count and length against the bytes left and
// refuses a malformed vector (an empty vector, vector flag 0). A parsed
// vector holds its own copy of the cells: it never points into the BLOB.
// BLOB parts of a cell are kept beside the cell bytes (blob_part); inside
// the cell bytes a BLOB part is its 24-byte descriptor image whose data
// address is always 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/blob.h"

class MODEL;
class PROP_LIST;
struct DSRC_DEF;
struct FLD_DEF;

// The image size of a BLOB part inside a cell.
inline constexpr int32_t VEC_BLOB_PART_SIZE = 24;
// Size of a numeric (N, D, T) part: one decimal number.
inline constexpr int32_t VEC_NUM_PART_SIZE = 20;
// Size of a logical part.
inline constexpr int32_t VEC_LOGICAL_PART_SIZE = 4;

// One key of the table description: its segments in the segment rows.
struct VEC_KEY {
  int32_t first_seg = 0;
  int32_t seg_count = 0;
  bool unique = false;
};
// One key segment: the 0-based part (column) index, its length, its order.
struct VEC_SEG {
  int32_t field = 0;
  int32_t length = 0;
  bool descending = false;
};

class VECTOR_VAL {
 public:
  VECTOR_VAL() = default;
  ~VECTOR_VAL() { reset(); }
  VECTOR_VAL(const VECTOR_VAL&) = delete;
  VECTOR_VAL& operator=(const VECTOR_VAL&) = delete;

  // The shape of an empty vector: part letters and sizes, the default cell
  // (first part size bytes, kept only with the vector flag; none: zeros),
  // whether new cells are null, and whether cells may be null.
  void build(int32_t part_count, const char* letters, const int32_t* sizes, const void* default_cell,
             bool default_is_null, bool vector_flag, bool null_allowed);

  // The empty vector of a vector field: one part of the cell model's
  // attribute and cell size, new cells from the model's DEFAULT_VALUE,
  // DEFAULT_NULL and ALLOW_NULL, vector flag 1. False (and no shape) when
  // the field names no cell model the repository knows.
  bool from_field(PROP_LIST* field_props);
  // The same from a field definition record (its attribute and length).
  bool from_fld_def(const FLD_DEF* fld);

  // Parses a whole serialised vector. False (and an empty vector, vector
  // flag 0) when the BLOB is not one or is malformed.
  bool from_blob(const BLOB_TYPE* blob) { return parse(blob, 0); }
  // The partial parse of vector_cell_at: the cells up to `upto` (0 = all)
  // and only cell `upto`'s BLOB parts.
  bool parse(const BLOB_TYPE* blob, uint32_t upto);

  // Serialises into out (its old data replaced, its kind and keys kept);
  // returns the data.
  unsigned char* to_blob(BLOB_TYPE* out) const;
  // The size of the serialised form.
  uint64_t serialised_size() const;

  uint32_t cell_count() const { return count_; }
  int32_t cell_size() const { return cell_size_; }
  int32_t part_count() const { return static_cast<int32_t>(letters_.size()); }
  const std::string& cell_attrs() const { return letters_; }
  const std::vector<int32_t>& part_sizes() const { return sizes_; }
  bool has_default() const { return vector_flag_; }
  bool null_allowed() const { return null_allowed_; }
  bool default_is_null() const { return default_null_; }
  const std::vector<int32_t>& blob_offsets() const { return blob_offsets_; }
  const std::vector<uint8_t>& default_cell() const { return default_; }

  // Stores a cell (index 1-based): data (cell size bytes, BLOB parts as
  // descriptor images) or none; parts, when given, one descriptor per BLOB
  // part whose data is copied; nulls, when given, one flag per part. An
  // index beyond the count grows the vector first. 0 for index 0 or when
  // the vector cannot grow.
  int set_cell(uint32_t index, const void* data, const uint8_t* nulls, const BLOB_TYPE* const* parts = nullptr);
  // Reads a cell into out (cell size bytes) and nulls (part count flags);
  // parts_out, when given, receives a deep copy of each BLOB part (the
  // caller releases their data). 1 for 1 <= index <= count, else 0 with the
  // default or a zero cell.
  int get_cell(uint32_t index, void* out, uint8_t* nulls, BLOB_TYPE* parts_out = nullptr) const;
  // The cell's bytes, the default cell beyond the end, none for a null cell.
  const uint8_t* cell_ptr(uint32_t index) const;
  // BLOB part j (0-based, in offset order) of a stored cell, or none.
  const BLOB_TYPE* blob_part(uint32_t index, int32_t j) const;
  int cell_is_null(uint32_t index) const;
  // 1 when the vector now has n cells (n above the count adds cells).
  int grow(uint32_t n);
  void clear();
  void copy_cells(const VECTOR_VAL& other);
  void copy_from(const VECTOR_VAL& other);
  void reset();

  // Calls fn for every BLOB part of every cell whose first null flag is 0;
  // a part that holds a serialised vector is walked instead.
  void for_each_blob(void (*fn)(const BLOB_TYPE& part, void* user), void* user) const;

  // The table description.
  bool table_flag() const { return table_; }
  void table_set(const std::string& name, const std::vector<VEC_KEY>& keys, const std::vector<VEC_SEG>& segs,
                 const std::vector<std::string>& pictures);
  void set_table_name(const std::string& name) { table_name_ = name; }
  // The key rows, segment rows and field pictures (PICTURE of each field)
  // of a data-source definition; sets the table flag.
  void table_from_dsrc(const DSRC_DEF* def);
  // Replaces the definition's key rows and segment rows (and its key text
  // area, which the new rows do not use) and sets the PICTURE of each field
  // that has a part. False, the definition unchanged, without a table
  // description, or when a key's segments pass the segment rows or a
  // segment names no part.
  bool table_to_dsrc(DSRC_DEF* def) const;
  const std::string& table_name() const { return table_name_; }
  const std::vector<VEC_KEY>& keys() const { return keys_; }
  const std::vector<VEC_SEG>& segments() const { return segs_; }
  const std::vector<std::string>& pictures() const { return pictures_; }
  // After a partial parse: the one cell whose BLOB parts were loaded (0 = all).
  uint32_t loaded_cell() const { return loaded_; }

 private:
  void compute_offsets();
  void free_blobs(std::size_t from);
  void fill_new_cells(uint32_t from, uint32_t to);

  bool vector_flag_ = false;
  std::string letters_;
  std::vector<int32_t> sizes_;
  std::vector<uint8_t> default_;
  bool null_allowed_ = false;
  bool default_null_ = false;
  int32_t cell_size_ = 0;
  uint32_t count_ = 0;
  std::vector<int32_t> blob_offsets_;
  std::vector<uint8_t> cells_;
  std::vector<uint8_t> nulls_;
  std::vector<BLOB_TYPE> blobs_;  // count x BLOB part count descriptors, owned data
  bool table_ = false;
  std::string table_name_;
  std::vector<VEC_KEY> keys_;
  std::vector<VEC_SEG> segs_;
  std::vector<std::string> pictures_;
  uint32_t loaded_ = 0;
};

// Part size by attribute letter and field length: A and M the length, B 4,
// D N T 20, O and V 24, any other letter 0.
int32_t vector_cell_size(char letter, int32_t length);
// D and T as N, M as A, V as O.
char vector_letter_class(char letter);

// "QNBT" at both ends and "QNVEC" after the first.
int blob_is_vector(const BLOB_TYPE* blob);
// Data, a non-zero length and "QNBT" at both ends.
int blob_has_vector_marks(const BLOB_TYPE* blob);
// Cell `index` of a serialised vector after a partial parse into out; none
// when the BLOB is not a vector or the index is beyond its cells.
const uint8_t* vector_cell_at(const BLOB_TYPE* blob, uint32_t index, VECTOR_VAL& out);
// The cell count of a serialised vector, -1 when the BLOB is not one.
int64_t vector_blob_cell_count(const BLOB_TYPE* blob);
// Whether a result BLOB's cells fit the target (the stored cell attributes
// in the descriptors' second bytes).
int vector_types_match(const BLOB_TYPE* blob, const BLOB_TYPE* target);
// Rewrites the target with the source's cells converted to the target's
// cell type; the target keeps its kind and keys, except that a target
// holding no vector takes an object reference (kinds 1 to 3) with its kind
// and keys.
void vector_convert(BLOB_TYPE* target, const BLOB_TYPE* source);
// The field definition of a vector field's cells: its cell-model reference
// resolved by the repository (the property model's model_find service) to
// the application's model; none without a reference or a field model.
MODEL* vector_cell_fld_def(PROP_LIST* field_props);
// size bytes of out from the cell model's DEFAULT_VALUE: without a value
// blanks for A and M and zeros otherwise; A and M the text blank-padded, B
// its first byte 0 or 1, D N T the 20-byte number.
void vector_default_cell(PROP_LIST* cell_props, char attribute, int32_t size, uint8_t* out);
// The empty serialised vector of a vector field (from_field, to_blob).
// False, and out without data, when the field has no cell model.
bool vector_blob_default(BLOB_TYPE* out, PROP_LIST* field_props);
// A vector variable (the evaluator's record of it: value a BLOB_TYPE, field
// its FLD_DEF) that is null or holds no valid vector gets the empty vector
// of its definition (vector_blob_default); a variable without a cell model
// is left as it is.
struct EXP_VAR;
void vector_var_prepare(EXP_VAR& var);
// blob_copy with the data, the destination's first key word kept.
void blob_copy_keep_key(BLOB_TYPE* dst, const BLOB_TYPE* src);
