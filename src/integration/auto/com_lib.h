// The COM support library: property and method calls through the dispatch
// interface with the exception guard, VARIANTs built from and read as
// engine values (texts in the ANSI code page), and the texts of logs and
// error records. Every text it hands out is freed with StringRelease.
#pragma once

#include <cstdint>

#include "platform/auto/oleaut.h"

// An error record of one call, zeroed by the caller before the call.
struct COM_ERROR_REC {
  int32_t arg_index;
  char* source;
  char* description;
  char* help_file;
  int32_t help_context;
  w32::HRESULT code;
};
// Frees the record's texts and zeroes it.
void com_error_rec_clear(COM_ERROR_REC* rec);
// A copy with texts of its own.
void com_error_rec_copy(COM_ERROR_REC* to, const COM_ERROR_REC& from);

// The answer when the object raised an exception: the HRESULT and the
// result are then not used.
inline constexpr int COM_CALL_EXCEPTION = 13;
// Name lookups without a type library's locale.
inline constexpr w32::LCID COM_DEFAULT_LCID = 0x0400;

// Property get with count arguments, last first.
int prop_get(w32::IDispatch* object, w32::DISPID id, w32::VARIANT* args, int count, w32::VARIANT* result,
             COM_ERROR_REC* rec, w32::HRESULT* hr);
// Property set: args[0] the new value, the arguments after it last first;
// by_ref 1 puts by reference.
int prop_set(w32::IDispatch* object, w32::DISPID id, w32::VARIANT* args, int count, int unused, int by_ref,
             COM_ERROR_REC* rec, w32::HRESULT* hr);
// Method call; by-reference arguments come back changed in args.
int call_method(w32::IDispatch* object, w32::DISPID id, int unused, w32::VARIANT* args, int count,
                w32::VARIANT* result, COM_ERROR_REC* rec, w32::HRESULT* hr);
// The id of one member name (ANSI text); E_UNEXPECTED for a null object,
// 13 as an HRESULT is never answered: an exception answers E_UNEXPECTED.
w32::HRESULT com_names_lookup(w32::IDispatch* object, w32::LCID lcid, const char* name, w32::DISPID* out);
// Interface query and enumerator calls under the guard (E_UNEXPECTED when
// they raise).
w32::HRESULT com_query(w32::IUnknown* object, const w32::IID& iid, void** out);

void HandleGetIDsOfNamesError(w32::HRESULT hr, COM_ERROR_REC* rec);
// Above 0 when a system text was produced into *text (freed by StringRelease).
int MessageFromHRESULT(w32::HRESULT hr, char** text);

void Variant_Init(w32::VARIANT* v, w32::VARTYPE vt);  // 0 empty, 1 null
void Variant_Clear(w32::VARIANT* v, int unused);
void Variant_Copy(w32::VARIANT* to, const w32::VARIANT* from, int unused);
bool Variant_IsVartypeValid(w32::VARTYPE vt);

// Build a VARIANT of type vt (which may carry VT_BYREF: the library then
// owns the referenced storage until Variant_Clear); non-zero on success.
int VariantFromString(w32::VARIANT* v, w32::VARTYPE vt, const char* text);
int VariantFromStringLen(w32::VARIANT* v, w32::VARTYPE vt, const char* text, int32_t length);
int VariantFromBool(w32::VARIANT* v, w32::VARTYPE vt, char value);
int VariantFromDouble(w32::VARIANT* v, w32::VARTYPE vt, double value);
int VariantFromDateTime(w32::VARIANT* v, w32::VARTYPE vt, double date);
int VariantFromSafearray(w32::VARIANT* v, w32::VARTYPE vt, w32::SAFEARRAY* array);

// Read any VARIANT, by value or by reference; a date reads as its number.
char* StringFromVariant(const w32::VARIANT* v);  // null when it has no text form
int BoolFromVariant(const w32::VARIANT* v);
double DoubleFromVariant(const w32::VARIANT* v);

char* VariantToDebugString(const w32::VARIANT* v);
char* VartypeToString(w32::VARTYPE vt);  // null when the type has no name
void StringRelease(char* text);

// Releases one reference (under the guard).
void ObjectRelease(w32::IUnknown* object);
// Above 0 when the class id has a registered name (into out, size bytes).
int Object_ClassName(const w32::CLSID* clsid, int unused, char* out, int size);

// Texts between the ANSI code page and UTF-16.
w32::BSTR com_bstr_from_ansi(const char* text, int32_t length);
char* com_ansi_from_bstr(w32::BSTR text);  // new text (StringRelease), never null
