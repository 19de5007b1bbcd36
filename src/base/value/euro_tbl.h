// The European currency table of a global context: currencies with their
// rates against the euro; amounts are converted through the euro and
// rounded to the target currency's decimals.
#pragma once

#include <cstdint>

#include "base/value/num.h"

class GCTX;

inline constexpr int EURO_CODE_LEN = 4;
inline constexpr int EURO_NAME_LEN = 20;
inline constexpr int EURO_LINE_MAX = 39;

struct EURO_ENTRY {
  char code[EURO_CODE_LEN + 1];
  char name[EURO_NAME_LEN + 1];
  int32_t decimals;
  NUM_TYPE rate;  // units of the currency per euro
};

enum EURO_UPDATE_FLAGS : int32_t { EURO_NAME_GIVEN = 1, EURO_RATE_GIVEN = 2, EURO_DECIMALS_GIVEN = 4 };

struct EURO_UPDATE {
  char code[EURO_CODE_LEN + 1];
  int32_t flags;
  char name[EURO_NAME_LEN + 1];
  int32_t decimals;
  NUM_TYPE rate;
};

enum EURO_ERROR : int {
  EURO_ERR_NO_CODE = -1,
  EURO_ERR_RATE = -2,
  EURO_ERR_EURO_RATE = -3,
  EURO_ERR_DECIMALS = -4,
  EURO_ERR_DELETE_EURO = -5,
  EURO_ERR_NO_TARGET = -8,
  EURO_ERR_EMPTY_CODE = -9,
  EURO_ERR_EMPTY_NAME = -10,
  EURO_ERR_FILE = -11,
};

class EURO_TBL {
 public:
  explicit EURO_TBL(GCTX* owner = nullptr);
  ~EURO_TBL();
  EURO_TBL(const EURO_TBL&) = delete;
  EURO_TBL& operator=(const EURO_TBL&) = delete;

  // Frees the entries; copies the source's, or keeps the built-in euro alone.
  void init(const EURO_TBL* source);
  void free();
  int convert(const char* from, const char* to, const NUM_TYPE& amount, NUM_TYPE* out);
  int set(const char* code, const EURO_UPDATE& update);
  int validate(const char* normalised_code, const EURO_UPDATE& update);
  int remove(const char* code);
  int exists(const char* code) const;
  int count() const { return entry_count - first_visible; }
  // One record per visible entry (out holds count() records): 0, or -1 when
  // the table has no entries.
  int list(EURO_UPDATE* out) const;
  int is_empty() const { return entry_count == 0 ? 1 : 0; }

  GCTX* owner;
  EURO_ENTRY* entries = nullptr;
  int32_t entry_count = 0;
  int32_t first_visible = 0;

 private:
  int find(const char* normalised, int from) const;
};

// At most four characters, trailing blanks cut, upper-cased.
void euro_code_normalise(char* out, const char* code);

// What the currency table asks of the settings layer, which installs it whole
// at start-up (euro_file_services_install), before threads start.
struct EURO_TBL_SERVICES {
  // Opens the currency file as a configuration text file of the context's
  // environment record (logical names translated, a bare name missing here
  // looked for in the engine's folder, a Ctrl-Z ending the text): 0 and a
  // handle, else the opener's code.
  int (*open)(GCTX* owner, const char* name, void** handle) = nullptr;
  // The next line (NUL-terminated, at most capacity - 1 characters; the rest
  // of a longer line skipped): 0, or non-zero at the end.
  int (*read_line)(void* handle, char* buffer, int32_t capacity) = nullptr;
  // Closes the handle.
  void (*close)(void* handle) = nullptr;
};
// Installs the services; returns the previous ones. open, read_line and
// close are installed together.
EURO_TBL_SERVICES euro_tbl_services_set(const EURO_TBL_SERVICES& services);

// Resets the table to the euro and sets every line of the file: 1 when a
// line was taken; *bad_line the first line (1-based) that failed, else 0.
int euro_file_load(EURO_TBL* table, const char* name, int32_t* bad_line);
// 0 with no EuroFile setting, -11 when nothing was taken, else the first bad line.
int euro_startup_load(EURO_TBL* table);
