// A fake of the task runtime's XML I/O entries: a table of entries of the
// current task, with the BLOB values of the 'V' entries, installed as the
// XML services for the lifetime of the object.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "builtins/xml/xml_funcs.h"

class FAKE_XML_ENTRIES {
 public:
  FAKE_XML_ENTRIES() {
    entries.reserve(32);
    values.reserve(32);
    self_ = this;
    XML_SERVICES s;
    s.entry = [](EXP_CTX&, int32_t generation, int32_t number) -> XML_IO_ENTRY* {
      if (generation != 0 || number < 1 || number > static_cast<int32_t>(self_->entries.size())) return nullptr;
      return &self_->entries[static_cast<std::size_t>(number - 1)];
    };
    s.entry_blob = [](EXP_CTX&, const XML_IO_ENTRY& e, int32_t, BLOB_TYPE* out) {
      const std::string& v = self_->values[static_cast<std::size_t>(&e - self_->entries.data())];
      out->length = static_cast<uint32_t>(v.size());
      blob_alloc_data(out);
      if (!v.empty()) std::memcpy(out->data, v.data(), v.size());
      return true;
    };
    previous_ = xml_services_set(s);
  }
  ~FAKE_XML_ENTRIES() {
    xml_services_set(previous_);
    self_ = nullptr;
  }
  FAKE_XML_ENTRIES(const FAKE_XML_ENTRIES&) = delete;
  FAKE_XML_ENTRIES& operator=(const FAKE_XML_ENTRIES&) = delete;

  // A 'V' entry over a BLOB value; its number.
  int32_t add_blob(const std::string& value, char access) {
    XML_IO_ENTRY e;
    e.kind = 'V';
    e.access = access;
    entries.push_back(std::move(e));
    values.push_back(value);
    return static_cast<int32_t>(entries.size());
  }
  // A 'D' entry over a file; its number.
  int32_t add_file(const std::string& path, char access) {
    XML_IO_ENTRY e;
    e.kind = 'D';
    e.access = access;
    e.file = path;
    entries.push_back(std::move(e));
    values.emplace_back();
    return static_cast<int32_t>(entries.size());
  }

  std::vector<XML_IO_ENTRY> entries;
  std::vector<std::string> values;

 private:
  static inline FAKE_XML_ENTRIES* self_ = nullptr;
  XML_SERVICES previous_;
};
