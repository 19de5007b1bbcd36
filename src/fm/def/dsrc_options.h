// A data source's database properties: the name=value items of its
// definition's options text (text member 2). The engine writes "TMP=Y",
// "SRT=Y", "CTL=Y" and "SNP=Y" there for its own tables (temporary result
// tables and resident copies, sort tables, control and snapshot tables).
#pragma once

#include "fm/def/dsrc_def.h"

// The value of option `name` in the definition's options text, copied into
// buf (DSRC_TEXT_ROOM + 1 bytes) and NUL-terminated; null when the text
// does not name the option.
const char* dsrc_def_option(char* buf, const DSRC_DEF* def, const char* name);
// The option's value begins with 'Y' or 'y'.
bool dsrc_def_option_yes(const DSRC_DEF* def, const char* name);
