// The application builder: a checked, compiled description (app_json.h,
// app_expr.h) turned into the repositories of an application and written,
// section by section, through the section writers into the records of a
// control file in either form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_builder/app_desc.h"
#include "ctl_builder/ctl_builder.h"
#include "repository/app/sections.h"
#include "repository/folder/folders.h"

struct APP_BUILD_OPTIONS {
  bool flat = true;          // the flat form; false: the table form
  int32_t row_length = 0;    // the header's row length (table form: the table's)
  // The records' cipher word and the writers' fresh key words (rights,
  // application header) come from a sequence of this seed instead of the
  // clock: golden tests give the same bytes on every run.
  bool fixed_seed = false;
  uint64_t seed = 0;
};

// The repositories of one application with the folder lists they own.
struct APP_BUILT {
  SECTION_APP app;
  FOLDERS model_folders, file_folders, program_folders, help_folders, right_folders, comp_folders;
  // The task images (records of kind 10), each program's root first.
  std::vector<SECTION_TASK> tasks;
};

// Fills the repositories from the description. Empty on success, else a
// message naming the description's place that cannot be stored.
std::string app_fill(const APP_DESC& desc, APP_BUILT& out);

// Writes every section of a filled application through the section writers
// into records (the form of options.flat), as a new application: the key
// words of the rights and of the header start from 0. The files' details
// are written before the files. Empty on success.
std::string app_write(APP_BUILT& built, const APP_BUILD_OPTIONS& options, CTL_BUILDER& records);

// Reads every section of an application back from an open control file
// (either form) into out, as a new application object would: the record,
// the data files and each file's detail, the programs, the helps with their
// properties, the rights, the menus, the header, the components and the
// models, and every task of every program (found from the programs' root
// tasks through their sub-task records). Empty on success, else the section
// that did not read.
std::string app_read_back(KTF_FILE& ctl, APP_BUILT& out);

// app_fill and app_write.
std::string app_build(const APP_DESC& desc, const APP_BUILD_OPTIONS& options, CTL_BUILDER& records);
