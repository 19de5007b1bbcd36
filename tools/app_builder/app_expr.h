// Compiling the expressions of a description: each task's expression texts
// through the engine's parser, with the variable letters numbering the
// columns of the task chain (the root task's columns first, as at run
// time); code given as hex is checked as the engine checks stored code.
#pragma once

#include <string>

#include "app_builder/app_desc.h"

// Fills code and result_type of every expression of every program. Empty on
// success, else "<source>: <pointer>: <what>" for the first expression that
// does not compile. Installs its own evaluator services while it runs and
// puts the previous ones back (call it before other threads evaluate).
std::string app_compile_exprs(APP_DESC& desc, const std::string& constants = QUARN_CONST_SOURCES_DIR);

// The literal words of expression text read from the constant file's
// sources in the folder constants: empty on success, else a message.
std::string app_literal_words(const std::string& constants, std::string* words);

// Compiles one text against a chain of tasks (root first; the last is the
// current task): 0 and the code, or the parser's error code and the 0-based
// character where it was found; -1 when the literal words cannot be read.
int app_compile_text(const std::vector<const TASK_DESC*>& chain, const std::string& text, char type,
                     std::vector<uint8_t>& code, char* result_type, int32_t* error_at,
                     const std::string& constants = QUARN_CONST_SOURCES_DIR);
