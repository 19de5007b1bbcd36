// Writer of the constant file: the in-memory contents (texts, names, case
// tables, menus, dialogs) and their binary form. Used by the builder that
// compiles data/constants into the build tree, and by tests that need a
// file of a particular shape.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "props/forms/dsp.h"

struct CONST_MENU_ITEM {
  uint8_t kind = 3;          // 1 sub-menu, 3 action, 5 separator
  uint32_t command = 0;      // command id (the action code for actions)
  uint16_t action = 0;
  std::string caption;
  std::vector<CONST_MENU_ITEM> sub;
};

struct CONST_CONTENTS {
  uint32_t version = 9400;
  char language = 'E';
  uint8_t upper[256];
  uint8_t lower[256];
  std::map<int32_t, std::string> texts;   // number -> text (at most 255 bytes)
  std::map<int32_t, bool> stored;          // texts kept verbatim (no run packing)
  std::map<int32_t, std::string> states;   // slot 1..32 -> name
  std::map<int32_t, std::pair<uint8_t, std::string>> actions;  // code -> kind, name
  std::vector<std::vector<CONST_MENU_ITEM>> menus;             // menu n = menus[n - 1]
  std::vector<std::unique_ptr<DSP>> dialogs;                   // dialog n = dialogs[n - 1]
  uint32_t text_count = 0;  // index entries; 0: the highest number

  CONST_CONTENTS();
};

// The run-length packed form of a text (verbatim when stored, or when it
// holds no run of 4 or more equal bytes).
std::string const_pack_text(const std::string& text, bool stored);
// A menu image in the menu section format (68-byte header, 244-byte entries
// each followed by its text pool and its sub-menu).
std::vector<uint8_t> const_menu_bytes(const std::vector<CONST_MENU_ITEM>& items);
// The whole file. An error text goes to *error (a text over 255 bytes or
// holding a zero byte, a name over 18 characters) and the result is empty.
std::vector<uint8_t> const_file_bytes(const CONST_CONTENTS& c, std::string* error);

// Reads the authored sources of a folder (texts.txt, actions.txt,
// states.txt, language.txt, menus.txt, dialogs.txt); false with *error
// naming the file and line of the first fault.
bool const_sources_read(const std::string& folder, CONST_CONTENTS* c, std::string* error);
