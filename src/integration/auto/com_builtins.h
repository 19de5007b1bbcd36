// The COM built-ins (VariantGet, VariantAttr, VariantType, VariantCreate,
// COMHandleGet, COMHandleSet, COMError, COMObjCreate, COMObjRelease) and the
// start-up installer of the automation layer.
#pragma once

#include <string>

#include "platform/auto/oleaut.h"

class EXP_CTX;

// Registers the COM and user-module bodies, installs the user-procedure
// caller and chains the evaluator's context release (the context's
// automation state and module table go with it).
void automation_services_install();

// Loads the providers the "AutomationProviders" setting (QUARN_ENV) names,
// once per process; called before the first object is created.
void auto_providers_ensure();

// Creates the object of a class text (a class id "{...}" or a registered
// name) into the context's table: its handle number, or 0 with the HRESULT.
uint32_t auto_object_create(EXP_CTX& ctx, const char* class_text, w32::HRESULT* hr);
struct FLD_DEF;
// The class an object field names (its PROP_TYPE_COM_CLASS: the class id,
// else its text): its handle number in the context's table, or 0 with the
// HRESULT (REGDB_E_CLASSNOTREG when the field names no class).
uint32_t auto_field_object_create(EXP_CTX& ctx, const FLD_DEF* field, w32::HRESULT* hr);
// A class id from its 16 stored bytes (little-endian words).
w32::CLSID clsid_from_bytes(const uint8_t* bytes);
// A class id from its registry text; false when the text is none.
bool guid_parse(const char* text, w32::GUID* out);
