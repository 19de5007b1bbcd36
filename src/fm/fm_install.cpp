// The data layer's entries in the service tables of the lower layers.
#include "fm/fm_install.h"

#include "base/sys/load_failure.h"
#include "base/value/num.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/gw/dbms_table.h"
#include "fm/remote/remote_face.h"
#include "fm/remote/remote_link.h"
#include "fm/txn/trans.h"
#include "fm/gw/driver_locate.h"
#include "props/props_services.h"
#include "settings/collate.h"
#include "settings/lognames.h"
#include "settings/sect_hooks.h"

void fm_lower_services_install() {
  // The transaction steps of a server row go to the server (request 22).
  fm_trans_server_set(remote_trans_step);
  PROPS_SERVICES props = props_services();
  props.storage_pick = [](FLD_DEF* fld, int32_t dbms) { return dbms_fld_storage_pick(dbms, fld) != 0; };
  props_services_set(props);

  NUM_SERVICES num = num_services_set(NUM_SERVICES{});  // keeps the other layers' entries
  num.to_storage = [](const FLD_DEF* field, void* out, const void* in) {
    return static_cast<int>(fld_to_storage(stor_conv_thread(), field, out, in));
  };
  num.from_storage = [](const FLD_DEF* field, const void* in, void* out) {
    return static_cast<int>(fld_from_storage(stor_conv_thread(), field, in, out));
  };
  num_services_set(num);

  SECTION_SERVICES sections = section_services();
  sections.dbms_slot = dbms_settings_slot;
  sections.comm_slot = comm_settings_slot;
  sections.servers_changed = [] { db_table_reset(); };
  section_services_set(sections);

  LOAD_FAILURE_SERVICES failures;
  failures.driver_error_show = gw_message;
  load_failure_services_set(failures);

  COLLATE_SERVICES collate = collate_services();
  collate.gateway_record = [](const COLLATE_TABLE& table) { fm_collate_rec() = table; };
  collate_services_set(collate);

  LOGNAMES_SERVICES lognames = lognames_services();
  lognames.db_file_path = db_file_path;
  lognames_services_set(lognames);
}
