// Engine values and VARIANTs: numbers, dates and times (OLE dates), BLOBs
// that hold objects, stored VARIANTs, bytes or serialised vectors, and
// vectors as SAFEARRAYs of one or two dimensions; the VARTYPE picture
// table and the small utilities of the COM value module.
#pragma once

#include <cstdint>
#include <string>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "integration/auto/com_ctx.h"

class EXP_CTX;
class VECTOR_VAL;

// Field styles of a BLOB variable.
inline constexpr int COM_STYLE_OBJECT = 2;       // 2 and 3
inline constexpr int COM_STYLE_VECTOR = 4;
// The object instantiation under which an object field takes objects from calls.
inline constexpr int COM_INSTANTIATE_FROM_CALLS = 2;

// A number as a VARIANT; vt 0 and VT_VARIANT choose VT_I4 for whole
// numbers in the 32-bit range, else VT_R8.
int variant_from_num(EXP_CTX& ctx, w32::VARIANT* out, const NUM_TYPE& n, w32::VARTYPE vt);
// Mode 0 date, 1 time, 2 both: day numbers from year 1 and seconds since
// midnight into an OLE date. 0 when the date cannot be made.
int variant_from_date_time(w32::VARIANT* out, int mode, const int32_t* days, const int32_t* secs, w32::VARTYPE vt);
// An OLE date's day number and seconds; false when the date is out of range.
bool variant_date_parts(double date, int32_t* days, int32_t* secs);

// What a BLOB variable is: its style, object instantiation and whether a
// rich edit model shows it.
struct COM_BLOB_FIELD {
  int style = 0;
  int instantiation = 0;
  bool rich_edit = false;
  char cell_attr = 0;      // vector fields: the cell attribute and size
  int32_t cell_size = 0;
};

// A VARIANT into a BLOB: 1 tells the caller to clear the VARIANT, 0 that
// it now belongs to the context's tables.
int variant_to_blob(EXP_CTX& ctx, w32::VARIANT* v, const COM_BLOB_FIELD* field, BLOB_TYPE* out, int not_owned);
// A BLOB as a VARIANT of type vt; borrowed 1 when it is a plain copy of a
// VARIANT the context's table owns.
void variant_from_blob(EXP_CTX& ctx, const BLOB_TYPE* blob, w32::VARIANT* out, w32::VARTYPE vt, uint8_t flags,
                       int* borrowed);

// Vectors and SAFEARRAYs.
void variant_from_vector(EXP_CTX& ctx, const BLOB_TYPE* vector, w32::VARIANT* out, w32::VARTYPE vt);
int vector_to_safearray_row(EXP_CTX& ctx, const VECTOR_VAL& vector, w32::SAFEARRAY* array, int row);
// The VARIANT's array as a vector of the field's cell shape into out
// (which keeps its previous value on failure); 1 or 0.
int safearray_to_vector(EXP_CTX& ctx, const w32::VARIANT* v, const COM_BLOB_FIELD& field, BLOB_TYPE* out);
int safearray_fill_cells(EXP_CTX& ctx, w32::SAFEARRAY* array, w32::VARTYPE vt, int dims, int row,
                         VECTOR_VAL* out);
w32::HRESULT safearray_vartype(const w32::VARIANT* v, w32::VARTYPE* out);
int safearray_is_lockable(w32::SAFEARRAY* array);

// The attribute code (1001 alpha, 1002 numeric, 1004 logical, 1005 date,
// 1007 object), the kind (4 array, 3 object, 1 other) and the picture of a
// VARTYPE (a new text, freed with StringRelease; null when none).
void vartype_picture(w32::VARTYPE vt, int* code, int* kind, char** picture);
// "<text>:\n<class name>" into out when it fits size, the text being the
// constant file's text text_id; 1 or 0.
int com_class_message(int32_t text_id, const w32::CLSID* clsid, char* out, int size);
// The host part of a URL text ("scheme://host:port/path"), or "" (false)
// when the first two slashes are not adjacent or the host is empty.
bool url_host_part(const char* url, std::string* out);
