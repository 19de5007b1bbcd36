// The data-source functions (dsrc_funcs.cpp) and the services of other
// layers they reach.
#pragma once

#include <cstdint>
#include <string>

class DB_ERR_STATE;
struct RT_TASK;
struct GCTX;

// Whether a table name given to a data-source function is a plain
// identifier (letters, digits, "_", "$", "#", parts joined by "."; not
// starting with a digit), at most 260 characters.
bool dsrc_table_name_ok(const std::string& name);

// What the data-source functions ask of the application server, answered
// by its ctx_mgr_services_install at start-up.
struct DSRC_BUILTIN_SERVICES {
  // The request broker's disconnect of a messaging server (its address and
  // port): true on success (DiscSrvr of a broker's server). The application
  // server answers it (ctx_mgr_services_install).
  bool (*broker_disconnect)(const char* address, int32_t port) = nullptr;
  // Resets the application server's link to the messaging server (the
  // state last reported is forgotten). The application server answers it
  // (ctx_mgr_services_install).
  void (*messaging_link_reset)(GCTX* ctx) = nullptr;
};
DSRC_BUILTIN_SERVICES dsrc_builtin_services_set(const DSRC_BUILTIN_SERVICES& services);
const DSRC_BUILTIN_SERVICES& dsrc_builtin_services();

// Registers DbExist, DbSize, DbRecs, DbDel, DbReload, DbCopy, DbName,
// DbERR, DbCache, CurrPosition, DbDiscnt, DiscSrvr, ClrCache, Lock, UnLock, MTblGet,
// MTblSet, MTblSet1 and the last database error's ErrTableName,
// ErrDatabaseName, ErrDbmsCode, ErrDbmsMessage, ErrQuarnName and
// ErrPosition.
void builtins_dsrc_register();
