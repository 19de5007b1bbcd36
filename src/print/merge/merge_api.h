// The interface of the HTML template merge library, a loadable module
// (libqnmerge.so in the engine's folder): MERGE_CTX, one per context, made
// by _merge_new_rtc and deleted by _merge_del_rtc. Every method returns 0
// on success or a negative error code (MERGE_ERR_*).
#pragma once

#include <cstdint>

struct MERGE_BOX {
  int32_t left, top, width, height;
};

// The codes are those whose system messages say what went wrong (the
// engine shows message 3050, 3053, 3055, 3045 and 3047 for them).
enum : int32_t {
  MERGE_ERR_TEMPLATE_OPEN = -1,   // the template cannot be read
  MERGE_ERR_OUTPUT = -3,          // the output cannot be written
  MERGE_ERR_LOOP = -5,            // a repeat without its end
  MERGE_ERR_SYNTAX = -9,          // an if, else or end without its pair
  MERGE_ERR_TOKENS = -9,          // an empty or too long prefix or suffix
  MERGE_ERR_HANDLE = -10,         // no merge run of that handle
};

class MERGE_CTX {
 public:
  virtual ~MERGE_CTX() = default;
  // Starts a merge run of the template file: the run's handle into
  // *handle; an error text (released by io_chk_free) into *error.
  virtual int32_t io_ini(void* data, const char* template_name, const char* prefix, const char* suffix,
                         int32_t mode, char** error, long* handle, const MERGE_BOX* box) = 0;
  // The index of a tag of the template (-1 when it has none of the name).
  virtual int32_t io_get_tag_idx(long handle, const char* tag) = 0;
  // One tag value of the current record (logical: a flag for MGIF).
  virtual int32_t io_value(long handle, const char* tag, const char* value, int32_t logical,
                           unsigned long index) = 0;
  // Ends the current record.
  virtual int32_t io_record(long handle) = 0;
  // A browser command bound to an object's event.
  virtual int32_t wo_add_cmnd(int handle, const char* object, const char* event, const char* attribute,
                              void* scratch, const char* command) = 0;
  // Ends the run and writes the merged result under output_name ('A'
  // appends, others replace).
  virtual int32_t io_trm(long handle, const char* output_name, char access, const char* requester,
                         const char* alias, long number) = 0;
  virtual void io_chk_free(char* text) = 0;
};

extern "C" {
using merge_new_fn = MERGE_CTX* (*)();
using merge_del_fn = void (*)(MERGE_CTX*);
}
