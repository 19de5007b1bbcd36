// A fake of the INI file layer's section enumeration: sections of override
// lines and file lines held in memory, installed for the lifetime of the
// object. Keys the override lines hold hide the file's entries, without
// regard to case.
#pragma once

#include <string>
#include <utility>
#include <vector>

class FAKE_INI {
 public:
  FAKE_INI();
  ~FAKE_INI();
  FAKE_INI(const FAKE_INI&) = delete;
  FAKE_INI& operator=(const FAKE_INI&) = delete;

  FAKE_INI& file_line(const std::string& section, const std::string& key, const std::string& value);
  FAKE_INI& override_line(const std::string& section, const std::string& key, const std::string& value);

  struct LINE {
    std::string section, key, value;
    bool override_line;
  };
  std::vector<LINE> lines;
  // The enumeration's state.
  std::vector<std::pair<std::string, std::string>> walk;
  std::size_t position = 0;

 private:
  FAKE_INI* previous_;
};
