// The data-source functions (dsrc_funcs.cpp).
#pragma once

#include <string>

// Whether a table name given to a data-source function is a plain
// identifier (letters, digits, "_", "$", "#", parts joined by "."; not
// starting with a digit), at most 260 characters.
bool dsrc_table_name_ok(const std::string& name);

// Registers DbExist, DbSize, DbRecs, DbDel, DbName and DbERR.
void builtins_dsrc_register();
