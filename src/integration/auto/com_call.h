// The COM call: property get (G), method call (M) and property set (S) on
// an object held by handle number, with a member path of names joined by
// dots, its operands, the HRESULT and the last COM error record, traced to
// the activity log while the monitor is on.
#pragma once

#include <cstdint>
#include <string>

#include "integration/auto/com_ctx.h"

class EXP_CTX;

// Operand flags.
inline constexpr uint8_t COM_ARG_NO_WRITE_BACK = 2;
inline constexpr uint8_t COM_ARG_WRITE_BACK = 4;

// The operands of one call as the call layer sees them. Operand 0 receives
// the property or return value (G, M) or supplies the new value (S); the
// arguments are operands 1 .. count - 1.
class COM_OPERANDS {
 public:
  virtual ~COM_OPERANDS() = default;
  virtual int count() const = 0;
  virtual w32::VARTYPE vt(int i) const = 0;
  virtual uint8_t flags(int i) const = 0;
  // Whether operand i names a variable (a value can be stored into it).
  virtual bool names_variable(int i) const = 0;
  // Its name in log lines.
  virtual std::string name(int i) const = 0;
  // Prepares the VARIANT of operand i (the VARIANT starts empty); borrowed
  // is set to 1 when it is a plain copy of a VARIANT the context's table owns.
  virtual void to_variant(int i, w32::VARIANT* out, int* borrowed) = 0;
  // Stores a VARIANT into operand i's variable: 1 tells the caller to clear
  // the VARIANT, 0 that it now belongs to the context's tables.
  virtual int from_variant(int i, w32::VARIANT* v) = 0;
  // The HRESULT variable, when the operation names one.
  virtual void store_hresult(w32::HRESULT hr) = 0;
};

struct COM_CALL {
  char kind = 0;              // 'G', 'M' or 'S'
  uint32_t handle = 0;        // the object variable's handle number
  std::string variable;       // its name ("" when none)
  std::string member;         // member path
  w32::LCID lcid = COM_DEFAULT_LCID;
  COM_OPERANDS* operands = nullptr;
};

// Runs one call; the result is what went into the HRESULT variable and the
// error record (0 for a kind letter that is none of the three).
w32::HRESULT com_call_run(EXP_CTX& ctx, const COM_CALL& call);

// The pieces of a member path (empty pieces skipped).
std::vector<std::string> com_member_split(const std::string& path);
inline constexpr const char* COM_ITEM_SEQUENTIAL = "QnItemSequential";

// com_variant_is_object: VT_DISPATCH or VT_DISPATCH|VT_BYREF.
bool com_variant_is_object(const w32::VARIANT* v);
// The trace line of an object variable's automatic creation.
void com_log_create(const char* name, bool succeeded, uint32_t handle);
