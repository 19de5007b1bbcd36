// TASK_INST_EXT: the state of a task instance that its later parts keep
// (criteria and keys, the row control table, merge forms and tags, browser
// subforms, the mode-action stack), hung from TASK_INST::ext.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/inst/task_crit.h"
#include "rt/inst/task_forms.h"

struct TASK_INST_EXT {
  TASK_CRIT crit;
  ROW_CTRLS rows;
  std::vector<MERGE_FORM> merge_forms;  // one per form, in form order (empty when no form merges)
  std::vector<MERGE_TAGS> merge_tags;
  std::vector<SUBFORM_ARG_FIELD> subform_args;
  std::vector<SUBFORM_CHILD> subforms;  // the browser subform children, in call order
};

// The instance's later state, made on first use; null without instance.
TASK_INST_EXT* task_ext(RT_TASK* rt);
