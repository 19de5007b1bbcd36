// XML-document I/O files of a rig task, as the runtime opens them: records
// of the current task's I/O-file table, kind 'V' over a BLOB variable of
// the task above it (the root of an EXP_TASK_RIG of two tasks) or kind 'D'
// over a file, opened by the print layer (task_iofiles_open) on the
// context's task tree; the XML built-ins find them through the entries the
// print layer installs (print_services_install, as the start-up runs it).
// A file added after the others were opened closes the task's files and
// opens them again, as a new run of the task would. The rig closes them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "builtins/xml/xml_funcs.h"
#include "print/iofile.h"
#include "print/print_task.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_loop.h"
#include "support/exp_task_rig.h"

class XML_IO_RIG {
 public:
  explicit XML_IO_RIG(EXP_TASK_RIG& rig) : rig_(rig) {}
  ~XML_IO_RIG() {
    close();
    print_ctx_release(&rig_.context());
    // The operations' state of the tasks, as the task close releases it.
    for (auto& task : rig_.chain) op_state_release(task->rt);
  }
  XML_IO_RIG(const XML_IO_RIG&) = delete;
  XML_IO_RIG& operator=(const XML_IO_RIG&) = delete;

  // A 'V' file over a new BLOB variable of the task above holding value;
  // its number.
  int32_t add_blob(const std::string& value, char access) {
    EXP_RIG_VAR v = EXP_RIG_VAR::null_of('O');
    v.is_null = 0;
    v.blob.length = static_cast<uint32_t>(value.size());
    blob_alloc_data(&v.blob);
    if (!value.empty()) std::memcpy(v.blob.data, value.data(), value.size());
    EXP_RIG_VARS& vars = rig_.task(0).vars;
    vars.push_back(v);  // the variable takes the value's data over
    return add('V', access, std::string(), static_cast<int32_t>(vars.size()));
  }
  // A 'D' file over a document file (a name of at most 28 characters, as
  // the record holds it); its number.
  int32_t add_file(const std::string& path, char access) {
    EXPECT_LE(path.size(), static_cast<std::size_t>(IOF_NAME_LEN)) << path;
    return add('D', access, path, 0);
  }

  // The XML entry of file n, once an XML function reached it; null before.
  XML_IO_ENTRY* entry(int32_t n) {
    std::vector<TASK_IOFILE>* files = task_iofiles_of(&rig_.context(), &rig_.current().rt);
    if (!files || n < 1 || n > static_cast<int32_t>(files->size())) return nullptr;
    return (*files)[static_cast<std::size_t>(n - 1)].xml_entry.get();
  }
  // The text of the BLOB variable of 'V' file n (written back when the
  // task's files close).
  std::string variable(int32_t n) {
    const BLOB_TYPE& b = rig_.task(0).vars[static_cast<std::size_t>(var_of_[static_cast<std::size_t>(n - 1)] - 1)].blob;
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
  }
  // Closes the task's files (their documents written back).
  void close() {
    if (open_) task_iofiles_close(&rig_.context(), level(), false);
    open_ = false;
  }

 private:
  int32_t level() { return static_cast<int32_t>(rig_.chain.size()) - 1; }
  int32_t add(char kind, char access, const std::string& name, int32_t var) {
    close();
    uint8_t* e = rig_.current().def.append(TT_FIELD_PAIRS);
    e[IOF_KIND_AT] = static_cast<uint8_t>(kind);
    e[IOF_ACCESS_AT] = static_cast<uint8_t>(access);
    e[IOF_MEDIA_AT] = 'N';
    std::memset(e + IOF_NAME_AT, ' ', IOF_NAME_LEN);
    std::memcpy(e + IOF_NAME_AT, name.data(), std::min<std::size_t>(name.size(), IOF_NAME_LEN));
    if (kind == 'V') {
      bytes::put_le32(e + IOF_HEAD_FORM_AT, 1);  // the variable's task: one level up
      bytes::put_le32(e + IOF_FOOT_FORM_AT, static_cast<uint32_t>(var));
    }
    var_of_.push_back(var);
    EXPECT_NE(task_iofiles_open(&rig_.context(), level()), nullptr);
    open_ = true;
    return static_cast<int32_t>(var_of_.size());
  }

  EXP_TASK_RIG& rig_;
  std::vector<int32_t> var_of_;
  bool open_ = false;
};
