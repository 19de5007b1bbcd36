// The task definitions of a description: every task of every program built
// as the engine's task definition (repository/task) and flattened into its
// task image, the record of kind 10 under the task's key.
//
// What a task's tables hold (the entry layouts of repository/task/task_def.h):
// columns are task fields (kind 'R' a data-file field by its id, 'V' an own
// field by its number); the main data file and the links are data-file
// references and link entries by data-file id; ranges are range entries
// (field, from, to); handlers with their operations, of the engine's kinds
// (rt/ops/op_loop.h) with their details in the tables task_def.h names
// (If/Else blocks with their block entries and block ends, evaluate with its
// optional result column, update, call, form output); forms are text forms; the output file is
// an I/O file entry (116 bytes) naming its page header and footer forms;
// user events are the task's events, an event handler (kind 'H', sub-kind
// 'U') and a raise entry name one by (task level, event id) in a kind-'U'
// descriptor; sub-tasks are task records carrying their images' sizes.
#pragma once

#include <string>
#include <vector>

#include "app_builder/app_desc.h"
#include "repository/app/sections.h"

// The records of every task of the description's programs, each
// program's tasks root first; the program records of programs (filled
// before) take their root's image size. Empty on success, else a message.
std::string app_tasks_build(const APP_DESC& desc, PRG_REPOS& programs, std::vector<SECTION_TASK>& out);
