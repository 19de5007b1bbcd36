// The data-layer context's start and end, with the process-wide use
// counter: the first context builds the DBMS table, the communication
// gateway table and starts the keep-alive of the server links; every
// context attaches to the lock manager. The end frees the context's cursors,
// interface-B faces and remote faces, and the last one logs off the links.
#include <atomic>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"
#include "fm/remote/remote_link.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/txn_ctx.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

namespace {

INIT_COUNTER g_users;
std::atomic<int32_t> g_next_gateway_word{1};

template <class T>
T* zero_array(int32_t count) {
  return static_cast<T*>(mem_zalloc(static_cast<int32_t>(sizeof(T)) * count));
}

}  // namespace

int32_t fm_users() { return g_users.count(); }

FM_CTX::~FM_CTX() {
  // A context never started may still have stepped a transaction: its
  // records go with it.
  if (initialised_) fm_term();
  else txn_ctx_free(*this);
  if (io_release) io_release(*this);
}

void FM_CTX::fm_init() {
  if (initialised_) return;
  lock_attach(*this);
  if (g_users.first_use()) {
    dbms_table_init();
    comm_table_build();
    remote_keepalive_start();
    g_users.unlock();
  }
  trans_records = nullptr;
  trans_count = 0;
  lock_holder_terminal = 0;
  opt_depth = 1;
  opt_stack[0] = FM_OPT_START;
  last_access = last_share = 0;
  text_scratch.text[0] = 0;
  file_slot_count = 5;
  file_slots = zero_array<FILE_SLOT>(file_slot_count);
  cursor_count = 2;
  cursor_entries = zero_array<FM_CURSOR_ENTRY>(cursor_count);
  join_count = 2;
  join_entries = zero_array<FM_JOIN_ENTRY>(join_count);
  for (DB_GATEWAY*& g : gateways) g = nullptr;
  gateway_word = g_next_gateway_word.fetch_add(1);
  context_id = fm_services().context_id(owner);
  fld_def_init(&scratch_field, 'A');
  if (scratch_field.props)
    scratch_field.props->PropById(PROP_TYPE_STORAGE, false)->SetInt(STOR_STRING, scratch_field.props);
  open_tables = 0;
  open_datafiles = 0;
  done = 1;
  initialised_ = true;
}

int32_t FM_CTX::fm_term() {
  if (!initialised_ || g_users.count() == 0) return 0;
  initialised_ = false;
  // The cursors still defined (a task or the engine stopped short of their
  // release) are released while their gateways are loaded.
  fm_cursors_release(*this);
  if (io_release) io_release(*this);
  ibuf_ctx_free(*this);
  remote_ctx_free(*this);
  for (int32_t i = 0; i < DBMS_COUNT; ++i) {
    if (!gateways[i]) continue;
    const DBMS_ENTRY* e = dbms_entry(i);
    const DBMS_OPS* ops = dbms_is_b(e) ? e->ops_b : e->ops_a;
    if (ops && ops->object_release) ops->object_release(gateways[i]);
    gateways[i] = nullptr;
  }
  if (file_slots) {
    for (int32_t i = 0; i < file_slot_count; ++i) {
      FILE_SLOT& s = file_slots[i];
      mem_release(s.access_stack);
      if (s.in_use) db_entry_free(&s.db);
    }
  }
  mem_release(file_slots);
  file_slots = nullptr;
  file_slot_count = 0;
  mem_release(closed_access);
  closed_access = nullptr;
  db_entry_free(&closed_db);
  // No gateway holds them any more.
  fm_cursors_free(*this);
  fld_def_free(&scratch_field);
  g_users.lock();
  if (g_users.release(true)) {
    // The last context stops the keep-alive and the idle check, logs off
    // every link and frees the link and gateway tables.
    remote_keepalive_stop();
    db_idle_timer_stop();
    db_links_close_all();
    db_links_free();
    comm_table_free();
    dbms_table_release(error_words, gateway_word);
  }
  g_users.unlock();
  // The lock detach frees the transaction records with the context's locks.
  lock_detach(*this);
  trans_records = nullptr;
  trans_count = 0;
  return 0;
}
