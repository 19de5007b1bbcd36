// A scriptable database gateway for tests: a real shared module (built as
// libqndb0005.so and libqndb0006.so in the test gateway folder) that the
// data layer loads like any other. It records every call it receives as a
// line of text and answers from a script: the statuses to give per slot, in
// turn (0 when the script has none left), and the stored records that its
// fetch hands out.
//
// A test reaches the module's state through its exported tgw_state, looked
// up in the module that the data layer loaded (gw_dbms_module).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fm/gw/gw_abi.h"

struct TGW_STATE {
  DBMS_ENTRY entry{};
  DBMS_OPS ops_a{};
  std::vector<std::string> log;
  // Statuses by call name ("init", "A9", "A11", "A17", ...), given in turn.
  std::map<std::string, std::deque<int32_t>> answers;
  // Records the fetch of every cursor hands out in order, then 60.
  std::vector<std::vector<uint8_t>> rows;
  // The rows (1-based) whose fetch marks the record changed (bit 12).
  std::vector<std::size_t> changed_rows;
  // The text of the error-text slot and its native code.
  std::string error_text;
  int32_t native_error = 0;
  uint8_t storage_limits[60] = {};
  uint8_t storage_prefs[32] = {};
  int32_t next_object = 1;
  // Calls of the entry point fm_info_get.
  int32_t info_calls = 0;
  // Called with the definition that a table-level slot (3, 4, 6, 7, 26)
  // receives, while the call runs; none: nothing is called.
  void (*def_seen)(const DSRC_DEF* def, void* arg) = nullptr;
  void* def_seen_arg = nullptr;
  // The word that slots 4 and 8 give back.
  int32_t result_word = 0;
  // What the module's load of its libraries (fm_libraries_load) answers,
  // and its calls.
  int32_t libraries_result = 1;
  int32_t libraries_calls = 0;
  // Sets the entry to interface A, versions 9000 to 9500, every storage
  // type allowed up to 255 bytes, and clears the log and the script (the
  // module does it when it is loaded).
  void reset();
  int32_t answer(const std::string& call) {
    auto it = answers.find(call);
    if (it == answers.end() || it->second.empty()) return 0;
    const int32_t r = it->second.front();
    it->second.pop_front();
    return r;
  }
  // The log, one line each.
  std::string joined() const {
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    return s;
  }
};

extern "C" {
using TGW_STATE_FN = TGW_STATE* (*)();
using TGW_RESET_FN = void (*)();
}
inline constexpr const char* TGW_STATE_ENTRY = "tgw_state";
// Resets the script and the log (a module stays loaded in the process once
// it was, so every test starts by this).
inline constexpr const char* TGW_RESET_ENTRY = "tgw_reset";
