// User module calls: a user-bound module's procedures through its bind
// table, and any exported procedure of a plain library through libffi with
// the arguments and the result its type letters give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "fm/def/proc_arg.h"

struct QUARN_BIND_TABLE;
class STOR_CONV;

// Results of a call (numbers of the system message table).
enum : int32_t {
  UDF_OK = 0,
  UDF_E_MODULE = 1510,  // the module is not found or does not load
  UDF_E_PROC = 1511,    // the procedure is not exported or not in the bind table
  UDF_E_COUNT = 1512,   // the arguments do not fit the letters or the 30 words
  UDF_E_LETTER = 1513,  // an argument has no conversion for its letter
  UDF_E_RESULT = 1514,  // the result letter is not accepted
  UDF_E_NAME = 1515,    // the name holds no '.'
};
// The words of a plain library call's argument block.
inline constexpr int32_t UDF_BLOCK_WORDS = 30;
inline constexpr int32_t UDF_MODULE_ROOM = 256;
inline constexpr int32_t UDF_PROC_ROOM = 128;

// Module kinds.
inline constexpr int UDF_BOUND = 0;
inline constexpr int UDF_PLAIN = 1;

// The result of a function call: a text ('1', 'A', 'V' and the user-bound
// 'A' and 'B'), a number, or nothing ('0').
struct UDF_RESULT {
  char letter = '0';
  bool is_text = false;
  bool is_null = false;  // a text or value pointer that was null
  std::string text;
  double number = 0;
};

struct USER_MODULE {
  void* handle = nullptr;  // the bind table, or the library
  char name[UDF_MODULE_ROOM] = {};
  int kind = 0;
};

// One context's module table; released (term routines of the modules it
// was the last context of) when it ends.
class UDF_CTX {
 public:
  explicit UDF_CTX(double context_id) : context_id(context_id) {}
  ~UDF_CTX();
  UDF_CTX(const UDF_CTX&) = delete;
  UDF_CTX& operator=(const UDF_CTX&) = delete;
  double context_id;
  std::vector<USER_MODULE> modules;
};

// The last '.' splits module (at most 256 characters) and procedure (128).
int32_t udf_split_name(const char* name, char* module, char* procedure);

// The call. convention 0 to 2 (one calling convention here); count
// arguments; function_flag 1 for the built-ins (the result into *result),
// 0 for the operation (a result operand, when the letters say so, written
// like a by-reference argument). Pointer-passed arguments come back into
// their records.
int32_t udf_call(UDF_CTX& ctx, STOR_CONV& conv, int convention, const char* name, int32_t count, FM_PROC_ARG* args,
                 int function_flag, UDF_RESULT* result, int module_kind);

// The argument block's offset rules of a plain library call: the next
// offset after an argument of the letter placed at offset (-1 for a letter
// that has none).
int32_t udf_block_next(char letter, int32_t offset, int32_t* placed);
