// The XML I/O entries of a task as the XML functions see them, and the
// services of the task runtime that hand them out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/blob.h"
#include "builtins/xml/xml_doc.h"

class EXP_CTX;
class FM_CTX;

// One XML I/O entry of a task: a disk file ('D') or a BLOB variable ('V'),
// opened for reading ('R') or writing ('W'). The document is attached on
// first use and lives with the entry.
struct XML_IO_ENTRY {
  char kind = 'D';
  char access = 'R';
  bool storage = true;
  std::string file;  // kind 'D': the file's name
  std::unique_ptr<XML_DOC> doc;
  // A disk entry in write mode holds its file open through the data layer
  // (append, not shared) while the document lives: the slot and its context.
  int32_t io_slot = -1;
  FM_CTX* io_ctx = nullptr;
};

// A task's XML I/O files, answered whole by printing (print_services_install,
// which keeps the task's I/O files) at start-up before any thread evaluates.
struct XML_SERVICES {
  // The entry number `entry` (from 1) of the task `generation` levels up
  // (0 the current task, 500000 the special current entry); null when there
  // is none.
  XML_IO_ENTRY* (*entry)(EXP_CTX& ctx, int32_t generation, int32_t entry) = nullptr;
  // The value of a 'V' entry's BLOB variable, read in the record of the
  // entry's task (a copy into out).
  bool (*entry_blob)(EXP_CTX& ctx, const XML_IO_ENTRY& entry, int32_t generation, BLOB_TYPE* out) = nullptr;
};
XML_SERVICES xml_services_set(const XML_SERVICES& services);

// Attaches the entry's document when it has none yet: a disk file is
// parsed (created empty in write mode when it does not exist), a BLOB
// variable's value is parsed from memory. The loaded document or null.
XML_DOC* xml_attach(EXP_CTX& ctx, XML_IO_ENTRY& entry, int32_t generation);

// Closes an entry's document: the I/O file it holds is closed, then in
// write mode a disk file is written back (a document without a root
// element as an empty file, through the data layer when it has one),
// a BLOB entry's document is serialised into out (when given). 0, or 16
// when the write failed.
int xml_entry_close(XML_IO_ENTRY& entry, BLOB_TYPE* out);

