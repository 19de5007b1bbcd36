/*
 * Keeps an application's records in a control table, with an optional snapshot table in front of
 * it, or reads them from a flat file. Under the object's lock, record_io picks the flat reader,
 * the snapshot or the main table, and repeats a read that was disturbed. table_io turns kind and
 * key into a key range and runs the row loops, which cut a record into rows of n bytes numbered by
 * segment. Opening a table reads its header first, because the header holds the row length and the
 * cipher word that the other records depend on.
 */
#include "repository/ctl/ktf_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/core/byte_codec.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/stor_conv.h"
#include "base/text/char_tables.h"
#include "base/hooks/const_access.h"
#include "base/hooks/flwmtr.h"
#include <cstdio>
#include "props/field/fld_def.h"
#include "fm/ctx/dbms_start.h"
#include "fm/gw/dbms_table.h"
#include "fm/fm_services.h"
#include "fm/txn/trans.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ctl_record.h"
#include "repository/ctl/kvf_file.h"

namespace {

std::atomic<int32_t> g_serial{0};

constexpr int32_t STOR_LSTRING_KEY = STOR_LSTRING;  // a length byte, then the bytes
constexpr int32_t STOR_DATA = STOR_STRING_MEMO;     // a length word, then the bytes
constexpr int32_t KEY_FIELD = 0;
// Row fields: main (key, data); snapshot (key, id, status, data).
constexpr int32_t SNAP_ID = 1;
constexpr int32_t SNAP_STATUS = 2;
constexpr uint8_t STATUS_PRESENT = 'P';
constexpr uint8_t STATUS_DELETED = 'D';
constexpr int32_t ERR_DAMAGED = 12322;  // a stored record that cannot be unpacked
constexpr uint8_t KIND_RESYNC = 49;
// The key of the store's own transaction records in its data context.
constexpr int32_t KTF_TXN_KEY = 0x4B544658;
constexpr int32_t RETRY_WAIT_MS = 200;

void prop_int(FLD_DEF* f, int32_t id, int32_t v) { f->props->PropById(id, false)->SetInt(v, f->props); }

// One field of a control table. Row keys and record bytes are binary: the
// key keeps a length byte before its bytes and the data a length word, so
// that no gateway trims or pads them.
void field_make(FLD_DEF* f, const char* name, int32_t storage, int32_t length) {
  fld_def_free(f);
  fld_def_init(f, 'A');
  prop_int(f, PROP_TYPE_STORAGE, storage);
  prop_int(f, PROP_TYPE_LENGTH, length);
  prop_int(f, PROP_TYPE_MODIFIABLE, 1);
  prop_int(f, PROP_TYPE_DATABASE_DEFINITION, 2);
  prop_int(f, PROP_TYPE_TRANSLATION, 1);
  prop_int(f, PROP_TYPE_ALLOW_NULL, 0);
  fld_def_set_name(f, name);
}

void sleep_wait(void*, int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A data-layer context of the caller's owner, for one control-file object.
std::unique_ptr<FM_CTX> private_context(const FM_CTX& from) {
  auto own = std::make_unique<FM_CTX>(from.owner);
  own->file_table = from.file_table;
  own->settings_helper = from.settings_helper;
  own->table_props = from.table_props;
  own->window_layer = from.window_layer;
  own->context_id = from.context_id;
  own->fm_init();
  return own;
}

}  // namespace

// In background mode the object works in a data-layer context of its own; otherwise it borrows fm,
// which then has to outlive it. fm_ is initialised from own_fm_, so own_fm_ must stay declared
// before it in the class.
KTF_FILE::KTF_FILE(FM_CTX& fm)
    : own_fm_(fm_background_mode() ? private_context(fm) : nullptr), fm_(own_fm_ ? *own_fm_ : fm) {
  serial_ = ++g_serial;
  snap_.snapshot = true;
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  const int32_t terminal = env ? env->k.terminal : 0;
  // The lock name has five digits: terminal 42 gives 00042, 123456 gives 23456, and a negative
  // number gives 00000.
  std::snprintf(terminal_, sizeof terminal_, "%05d", static_cast<int>(terminal < 0 ? 0 : terminal % 100000));
}

bool KTF_FILE::station_lock_wanted() const {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env && env->k.terminal != 0 && env->k.multi_user != 0;
}

void KTF_FILE::ktf_access_letters(char mode, bool multi_user, char* access, char* share) {
  *access = mode == 'R' ? 'R' : 'W';
  *share = mode == 'R' ? 'R' : 'N';
  if (!multi_user) *share = 'N';
}

namespace {
INIT_COUNTER g_placeholder_init;
FLD_DEF g_placeholder{};
bool g_placeholder_made = false;
}  // namespace

void ktf_placeholder_init() {
  if (!g_placeholder_init.begin(true)) return;
  fld_def_init(&g_placeholder, 'A');
  prop_int(&g_placeholder, PROP_TYPE_STORAGE, 1);
  g_placeholder_made = true;
  g_placeholder_init.unlock();
}

void ktf_placeholder_term() {
  if (!g_placeholder_init.release(true)) return;
  if (g_placeholder_made) fld_def_free(&g_placeholder);
  g_placeholder_made = false;
}

const FLD_DEF* ktf_placeholder_field() { return g_placeholder_made ? &g_placeholder : nullptr; }

// The context ends last because the closing calls still run through it. In the flat form close
// leaves the definition of main_ in place, so table_release is needed after it; for a table
// already released it does nothing.
KTF_FILE::~KTF_FILE() {
  snapshot_close();
  close();
  table_release(main_);
  table_release(snap_);
  set_packing(0);
  if (own_fm_) own_fm_->fm_term();
}

// The reader is given a pointer to main_ and works with that table's data. Without a path the name
// is prepared from the entry, and without an entry it stays empty. Clearing the flag destroys the
// reader.
void KTF_FILE::set_flat(int flag, const char* path) {
  main_.flat = flag;
  if (flag) {
    if (!kvf_) kvf_ = std::make_unique<KVF_FILE>(&main_);
    flat_path_.clear();
    if (path) flat_path_ = path;
    else if (entry_) kvf_prepare_name(entry_->ctl_name.c_str(), entry_->prefix.c_str(), &flat_path_);
  } else {
    kvf_.reset();
  }
}

// coder_ exists exactly while packing_ is 1, and rows_read relies on this when it unpacks a sized
// record. Swapping with an empty vector gives the memory back, which clear would not do.
void KTF_FILE::set_packing(int flag) {
  packing_ = flag ? 1 : 0;
  if (packing_) {
    if (!coder_) coder_ = std::make_unique<LZSS>();
    if (pack_buf_.capacity() < 2048) pack_buf_.reserve(2048);
  } else {
    coder_.reset();
    std::vector<uint8_t>().swap(pack_buf_);
  }
}

// Finds the first KTFRECLEN, in upper or lower case, and takes the first number after it. The 12
// key bytes count against max_row: with 4000 a length from 804 to 3988 passes if KTF_ROW_MAX
// allows it, while with 500 only 488 does. A missing option, a missing number or a refused length
// gives fallback.
int32_t KTF_FILE::rec_len_option(const char* options, int32_t max_row, int32_t fallback, bool message,
                                 GCTX* context) {
  if (!options) return fallback;
  const char* found = nullptr;
  const std::size_t len = std::strlen(options);
  for (std::size_t i = 0; i + 9 <= len && !found; ++i)
    if (text_same_nocase(options + i, 9, "KTFRECLEN", 9)) found = options + i + 9;
  if (!found) return fallback;
  while (*found && (*found < '0' || *found > '9')) ++found;
  if (!*found) return fallback;
  int64_t n = 0;
  while (*found >= '0' && *found <= '9' && n < 1000000) n = n * 10 + (*found++ - '0');
  const bool ok = n + 12 <= KTF_ROW_MAX && n + 12 <= max_row &&
                  ((max_row < KTF_HEADER_LEN && n + 12 == max_row) || (max_row >= KTF_HEADER_LEN && n >= KTF_HEADER_LEN));
  if (!ok && message) fm_services().msg_show(context, 219, nullptr, false);
  return ok ? static_cast<int32_t>(n) : fallback;
}

// ---- tables ----------------------------------------------------------------

std::string KTF_FILE::table_name(bool snapshot) const {
  if (!entry_) return "";
  const std::string& own = snapshot ? entry_->snapshot_name : entry_->ctl_name;
  return own.empty() ? entry_->prefix + (snapshot ? "SNP" : "CTL") : own;
}

// Rebuilds the whole definition for rows of n data bytes and drops the earlier one with its
// buffers. t.phys_name has to be set first, and the table must be closed, since the open-file
// record is replaced too. The cipher word is left alone, so a word learnt from the header outlasts
// a redefinition.
void KTF_FILE::table_define(KTF_TABLE& t, bool snapshot, int32_t n) {
  table_release(t);
  t.n = n;
  t.delete_on_close = t.snapshot ? 0 : t.delete_on_close;
  DSRC_DEF& d = t.def;
  d = DSRC_DEF{};
  d.field_count = snapshot ? 4 : 2;
  d.key_count = 1;
  d.seg_count = snapshot ? 2 : 1;
  d.position_key = DSRC_NO_POSITION_KEY;
  dsrc_def_alloc(&d);
  d.dbms = static_cast<uint8_t>(entry_ ? entry_->dbms : 0);
  d.number = 0;
  const char* name = snapshot ? "Snapshot" : "Control";
  dsrc_def_text_set(name, static_cast<int32_t>(std::strlen(name)), &d, 0, DSRC_TEXT_NAME);
  dsrc_def_text_set(t.phys_name.c_str(), static_cast<int32_t>(t.phys_name.size()), &d, 0, DSRC_TEXT_PHYS);
  if (entry_)
    dsrc_def_text_set(entry_->database.c_str(), static_cast<int32_t>(entry_->database.size()), &d, 0,
                      DSRC_TEXT_DATABASE);
  const char* opt = snapshot ? "SNP=Y" : "CTL=Y";
  dsrc_def_text_set(opt, 5, &d, 0, DSRC_TEXT_OPTIONS);
  field_make(&d.fields[0], "FLD1", STOR_LSTRING_KEY, KTF_ROW_KEY_LEN);
  if (snapshot) {
    field_make(&d.fields[1], "FLD2", STOR_LSTRING_KEY, 4);
    field_make(&d.fields[2], "FLD3", 1, 1);
    field_make(&d.fields[3], "FLD4", STOR_DATA, n);
    // The snapshot's key starts with the id, so the same record can be held for several snapshots
    // and a range can pick out one of them.
    d.segs[0].field = SNAP_ID;
    d.segs[1].field = KEY_FIELD;
  } else {
    field_make(&d.fields[1], "FLD2", STOR_DATA, n);
    d.segs[0].field = KEY_FIELD;
  }
  // The index's own name: the file-name part of the table's name, cut at
  // its last '.'.
  std::string key_name = t.phys_name;
  // lib/abCTL.dat gives abCTL; a name that is only an extension, such as .dat, ends up empty and
  // takes the fixed name.
  const std::size_t slash = key_name.find_last_of("/\\)");
  if (slash != std::string::npos) key_name = key_name.substr(slash + 1);
  const std::size_t dot = key_name.rfind('.');
  if (dot != std::string::npos) key_name.resize(dot);
  if (key_name.empty()) key_name = snapshot ? "SNPKEY" : "CTLKEY";
  dsrc_def_text_set(key_name.c_str(), static_cast<int32_t>(key_name.size()), &d, 0, DSRC_TEXT_KEY_DBNAME);
  d.flags |= DSRC_PASS_RELATED | 0x800u;
  const DBMS_ENTRY* e = dbms_entry(d.dbms);
  if (!(e && dbms_is_b(e)) && n > 0) d.block_records = 65536 / n;
  d.keys[0].first_seg = 0;
  d.keys[0].seg_count = snapshot ? 2 : 1;
  d.keys[0].flags = 0;  // unique
  t.ofr = FM_OPEN_FILE{};
  // ofr points at the definition inside t, so a defined KTF_TABLE must not be copied or moved.
  t.ofr.def = &d;
  t.ofr.slot = -1;
  t.defined = true;
}

// Undoes buffers_make and table_define, each only when its flag says it was done, so a second call
// does nothing. The buffers go first: the record was laid out from the open file and its
// definition.
void KTF_FILE::table_release(KTF_TABLE& t) {
  if (t.buffers_ready) {
    keyseg_bufs_free(&t.rec);
    mem_release(t.rec.segs);
    rec_layout_free(&t.rec);
    VAL_BUF::free(&t.position);
    VAL_BUF::free(&t.rec.start_position);
    for (VAL_BUF& v : t.rec.lock_positions) VAL_BUF::free(&v);
    t.rec = FM_OPREC{};
    t.values.clear();
    t.changed.clear();
    t.buffers_ready = 0;
  }
  if (t.defined) {
    mem_release(t.ofr.phys_name);
    mem_release(t.ofr.dsrc_name);
    t.ofr = FM_OPEN_FILE{};
    dsrc_def_free(&t.def, 0);
    t.defined = false;
  }
}

// Settles the row length and defines the table with it. 1 means that the length came from a valid
// header. 0 means that another length was used, and last_error_ says why the header of an existing
// table did not decide; for a snapshot 0 is the normal result.
int KTF_FILE::table_prepare(KTF_TABLE& t, bool snapshot) {
  if (snapshot) {
    // The snapshot shares the main table's cipher word and row length, so the main table has to be
    // opened before it.
    t.cipher_word = main_.cipher_word;
    table_define(t, true, main_.n);
    return 0;
  }
  // The row length of the DBMS, until the header or the option decides.
  const DBMS_ENTRY* e = dbms_entry(entry_ ? entry_->dbms : 0);
  int32_t overhead = KTF_ROW_KEY_LEN;
  if (e && dbms_is_b(e) && e->storage_desc_b) overhead += e->storage_desc_b[0] + e->storage_desc_b[2];
  int32_t a = e && e->ctl_record_length > 0 ? e->ctl_record_length : KTF_ROW_DEFAULT;
  if (e && e->max_record_size > 0 && a > e->max_record_size - overhead) a = e->max_record_size - overhead;
  if (a > KTF_ROW_MAX) a = KTF_ROW_MAX - overhead;
  if (a < 1) a = 1;  // a DBMS whose largest record holds no more than the key
  table_define(t, false, a);
  // A new file's row length: the "KTFRECLEN" option of the DBMS (or the
  // length the owner set).
  const int32_t fresh_n =
      new_row_len_ > 0 ? new_row_len_ : rec_len_option(e ? e->option_text1 : nullptr,
                                                      e && e->max_row_length > 0 ? e->max_row_length : KTF_ROW_MAX, a);
  if (t.flat) {
    last_error_ = 0;
    table_define(t, false, fresh_n);
    return 0;
  }
  const int32_t exists = fm_table_exists(fm_, &t.def, t.phys_name.c_str());
  if (exists != 0) {
    last_error_ = exists;
    table_define(t, false, fresh_n);
    return 0;
  }
  int result = 0;
  // The header row read as wide as a row can be: its stored length is the
  // table's row length (the data column stores the row padded with zeros,
  // and gives back blanks past what it stores).
  int32_t wide = KTF_ROW_MAX - overhead;
  if (e && e->max_record_size > 0 && wide > e->max_record_size - overhead) wide = e->max_record_size - overhead;
  if (wide < a) wide = a;
  table_define(t, false, wide);
  fm_.fm_opts_push('A', 'R');
  const int32_t r = fm_datafile_open(fm_, &t.ofr, t.phys_name.c_str(), 'R', 'W', 'N');
  fm_.fm_opts_pop();
  if (r != 0) {
    last_error_ = r;
    table_define(t, false, fresh_n);
    return 0;
  }
  uint8_t head[KTF_HEADER_LEN] = {};
  bytes::put_le32(head + KTF_HEADER_VERSION_AT, 9999u);
  // Reading through record_io also stores the header's cipher word in main_, where the later
  // table_define leaves it for the records that follow. The header itself is deciphered with word
  // 0, because its word is not known yet.
  const int read = record_io(KTF_KIND_HEADER, nullptr, head, KTF_HEADER_LEN, KTF_READ);
  int32_t stored = -1;
  if (read && t.buffers_ready) {
    // Told only by a blank tail; a row without one leaves the length
    // unknown.
    const uint8_t* row = row_data(t);
    // A row of 1000 bytes read 4000 wide ends in 3000 blanks, so end comes down to 1000, and bytes
    // 804 to 999 have to be zero padding. The scan stops at 804, which is why a shorter row length
    // is compared as 804 below.
    int32_t end = wide;
    while (end > KTF_HEADER_LEN && row[end - 1] == ' ') --end;
    stored = end < wide ? end : -1;
    for (int32_t i = KTF_HEADER_LEN; i < end && stored >= 0; ++i)
      if (row[i] != 0) stored = -1;
  }
  // These calls answer the steps of buffers_make and have to come before the file is closed; 'r'
  // is sent only when 'p' had succeeded.
  if (t.buffers_ready) {
    fm_.fm_exec('e', &t.rec, 1);
    if (t.row_open) fm_.fm_exec('r', &t.rec, 1);
    t.row_open = false;
  }
  fm_datafile_close(fm_, &t.ofr);
  const int32_t version = bytes::get_le32s(head + KTF_HEADER_VERSION_AT);
  const int32_t n = bytes::get_le32s(head);
  if (!read || version != KTF_VERSION) {
    last_error_ = read ? KTF_ERR_VERSION : (fm_.last_error ? fm_.last_error : KTF_NOT_FOUND);
  } else if (n <= 0 || n + KTF_ROW_KEY_LEN > KTF_ROW_MAX) {
    last_error_ = KTF_ERR_VERSION;
  } else if (stored >= 0 && stored != std::max(n, KTF_HEADER_LEN)) {
    // The header names another row length than the table's rows have:
    // every record would be read in the wrong pieces.
    last_error_ = KTF_ERR_VERSION;
  } else {
    a = n;
    result = 1;
  }
  table_define(t, false, a);
  return result;
}

// A table that is already open is left as it is and gives 1. Otherwise it is named, defined and
// opened, and a failed open releases it again.
int KTF_FILE::table_open(KTF_TABLE& t, bool snapshot, char access, char share, int* created) {
  last_error_ = 0;
  if (created) *created = 0;
  if (t.ofr.open_count == 0) {
    t.phys_name = table_name(snapshot);
    const int prepared = table_prepare(t, snapshot);
    // 61 is taken as a main table yet to be made, which then gets the row length for new files.
    // Another error, such as KTF_ERR_VERSION, ends the open here.
    if (!snapshot && !prepared && last_error_ != 0 && last_error_ != 61) return 0;
    if (!snapshot && !prepared) {
      if (created) *created = 1;
      last_error_ = 0;
    }
    if (snapshot && fm_table_exists(fm_, &t.def, t.phys_name.c_str()) != 0 && created) *created = 1;
  }
  fm_.fm_opts_push('A', 'R');
  const int32_t r = t.ofr.open_count ? 0 : fm_datafile_open(fm_, &t.ofr, t.phys_name.c_str(), access, share, 'N');
  fm_.fm_opts_pop();
  if (r != 0) {
    last_error_ = r;
    table_release(t);
    return 0;
  }
  return 1;
}

// The order matters: the cursor has to end while the file is open, and the deletion needs the
// definition that table_release frees. A file that still counts an open is not deleted. The result
// tells only whether the close succeeded.
int KTF_FILE::table_close(KTF_TABLE& t, bool remove) {
  int32_t r = 0;
  if (t.buffers_ready) {
    fm_.fm_exec('e', &t.rec, 1);
    if (t.row_open) fm_.fm_exec('r', &t.rec, 1);
    t.row_open = false;
  }
  if (t.ofr.open_count) r = fm_datafile_close(fm_, &t.ofr);
  if (t.defined && t.ofr.open_count == 0 && (remove || t.delete_on_close)) fm_file_delete(fm_, &t.def, t.phys_name.c_str());
  table_release(t);
  return r == 0;
}

int KTF_FILE::open(char mode, int* created) {
  last_error_ = 0;
  if (created) *created = 0;
  if (main_.flat) {
    if (!kvf_) kvf_ = std::make_unique<KVF_FILE>(&main_);
    const int32_t r = kvf_->kvf_open(flat_path_.c_str(), 'R');
    last_error_ = r;
    if (r == 0) table_prepare(main_, false);
    return r == 0;
  }
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  char access = 'W', share = 'N';
  ktf_access_letters(mode, env && env->k.multi_user != 0, &access, &share);
  int made = 0;
  if (!table_open(main_, false, access, share, &made)) {
    if (created && last_error_ == 63) *created = 1;
    return 0;
  }
  if (created) *created = made;
  // A table that did not exist is refused unless may_create_ is set. It is closed with remove set,
  // so that the attempt leaves no empty table behind, and the caller sees 61 as for a missing one.
  if (made && !may_create_) {
    table_close(main_, true);
    last_error_ = 61;
    return 0;
  }
  // The lock on the terminal's name is held until close, which gives it back before the file
  // closes. When it cannot be had, the table is closed again and the open fails.
  if (station_lock_wanted() && main_.ofr.open_count) {
    const int32_t r = fm_name_lock(fm_, &main_.ofr, 5, terminal_, 'W', 'N');
    if (r != 0) {
      last_error_ = r;
      table_close(main_, false);
      return 0;
    }
    station_locked_ = true;
  }
  return 1;
}

int KTF_FILE::close() {
  if (main_.flat) return kvf_ ? kvf_->kvf_close() == 0 : 1;
  if (!main_.defined) return 1;
  if (station_locked_ && main_.ofr.open_count) fm_name_unlock(fm_, &main_.ofr, 5, terminal_, 'W', 'N');
  station_locked_ = false;
  return table_close(main_, false);
}

int KTF_FILE::snapshot_open(char mode, int* created) {
  if (main_.flat) return 0;
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  char access = 'W', share = 'N';
  ktf_access_letters(mode, env && env->k.multi_user != 0, &access, &share);
  return table_open(snap_, true, access, share, created);
}

int KTF_FILE::snapshot_close() {
  if (!snap_.defined) return 1;
  return table_close(snap_, false);
}

namespace {
KTF_SERVICES g_services;

// A constant-file text with up to two "%s" filled by the names.
std::string text_with_names(int number, const std::string& a, const std::string& b) {
  char raw[512] = {};
  // The doubled signs leave a plain %s in raw, the form the loop below looks for. The names are
  // put in by hand, so a %s inside a name is not replaced, and a third one in the text stays as it
  // is.
  if (!const_text_get(number, raw, sizeof raw - 1)) std::snprintf(raw, sizeof raw, "Copy the control table %%s to %%s?");
  std::string out;
  const std::string* names[2] = {&a, &b};
  int used = 0;
  for (const char* p = raw; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      out += *names[used++];
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}
}  // namespace

KTF_SERVICES ktf_services_set(const KTF_SERVICES& services) {
  return std::exchange(g_services, services);
}

const KTF_SERVICES& ktf_services() { return g_services; }

// Gives the application another control-table name; 1 when the entry took it. A table with a valid
// header is copied first, and only after the question was answered with 1. When no valid header
// can be read, the name is taken without a question. A missing entry or an open table gives 0 at
// once.
int KTF_FILE::copy_to(const std::string& new_name) {
  if (!entry_ || main_.ofr.open_count) return 0;
  const std::string old_name = entry_->ctl_name;
  main_.phys_name = table_name(false);
  const int read = table_prepare(main_, false);
  int taken = 0;
  if (read && new_name != old_name && fm_table_exists(fm_, &main_.def, main_.phys_name.c_str()) == 0) {
    const int number = !old_name.empty() && !new_name.empty() ? 1093 : new_name.empty() ? 1094 : 1095;
    const std::string question = text_with_names(number, old_name, new_name);
    if (g_services.question && g_services.question(question.c_str(), 292) == 1) {
      const FM_WINDOW_SERVICES& fw = fm_window_services();
      char status[256] = {};
      const_text_get(1092, status, sizeof status - 1);
      if (fw.status_line) fw.status_line(fm_.owner, status);
      // entry_ points at the renamed copy only while the target is named and defined, so that
      // table_name and table_define work for the new name. The real entry is changed only after
      // the copy succeeded.
      APP_LIST_ROW renamed = *entry_;
      renamed.ctl_name = new_name;
      APP_LIST_ROW* saved = entry_;
      entry_ = &renamed;
      KTF_TABLE target;
      target.phys_name = table_name(false);
      table_define(target, false, main_.n);
      entry_ = saved;
      int32_t skipped = 0;
      const int32_t r =
          fm_table_copy(fm_, &main_.ofr, main_.phys_name.c_str(), &target.ofr, target.phys_name.c_str(), &skipped);
      if (target.ofr.open_count) fm_datafile_close(fm_, &target.ofr);
      if (main_.ofr.open_count) fm_datafile_close(fm_, &main_.ofr);
      table_release(target);
      if (r == 0) {
        entry_->ctl_name = new_name;
        taken = 1;
        if (fw.status_line) fw.status_line(fm_.owner, "");
      }
    }
  } else if (!read && new_name != old_name) {
    entry_->ctl_name = new_name;
    taken = 1;
  }
  table_release(main_);
  return taken;
}

int32_t KTF_FILE::probe(APP_LIST_ROW* entry) {
  entry_ = entry;
  main_.phys_name = table_name(false);
  table_prepare(main_, false);
  const int32_t e = last_error_;
  table_release(main_);
  return e;
}

// ---- row access --------------------------------------------------------------

uint8_t* KTF_FILE::row_key(KTF_TABLE& t) { return t.values.data() + t.rec.slots[KEY_FIELD].offset; }
// The offsets come from the record that buffers_make lays out, so the row accessors need it to
// have run. The data is field 1 of a main row and field 3 of a snapshot row.
uint8_t* KTF_FILE::row_data(KTF_TABLE& t) { return t.values.data() + t.rec.slots[t.snapshot ? 3 : 1].offset; }
uint32_t KTF_FILE::row_id(KTF_TABLE& t) { return bytes::get_le32(t.values.data() + t.rec.slots[SNAP_ID].offset); }
void KTF_FILE::row_id_set(KTF_TABLE& t, uint32_t id) { bytes::put_le32(t.values.data() + t.rec.slots[SNAP_ID].offset, id); }
uint8_t* KTF_FILE::row_status(KTF_TABLE& t) { return t.values.data() + t.rec.slots[SNAP_STATUS].offset; }

// Sets up the one record through which rows are read, inserted, updated and deleted; later calls
// return at once. The record keeps bare pointers into values and changed, so these vectors must
// not be resized while it is in use.
int KTF_FILE::buffers_make(KTF_TABLE& t) {
  if (t.buffers_ready) return 1;
  FM_OPREC& r = t.rec;
  r = FM_OPREC{};
  rec_view_init(&r, &t.ofr, t.snapshot ? 4 : 2, t.fields, 0, &t.position, static_cast<uint32_t>(dsrc_def_position_len(&t.def)));
  t.values.assign(static_cast<std::size_t>(r.values_len), 0);
  r.values = t.values.data();
  t.changed.assign(static_cast<std::size_t>(r.field_count), 1);
  r.changed = t.changed.data();
  for (uint8_t o : {OPT_INSERT, OPT_UPDATE, OPT_DELETE}) r.options.set_flag(o);
  const int32_t segs = t.snapshot ? 2 : 1;
  r.segs = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * segs));
  r.seg_count = segs;
  r.segs[0] = FM_SEG_ITEM{t.snapshot ? SNAP_ID : KEY_FIELD, 1, 1, {0, 0}};
  if (t.snapshot) r.segs[1] = FM_SEG_ITEM{KEY_FIELD, 1, 1, {0, 0}};
  keyseg_bufs_alloc(&r);
  // Set before 'p' and 'b' run, so that table_close and table_release also clear up after a set-up
  // that failed half way.
  t.buffers_ready = 1;
  int32_t st = fm_.fm_exec('p', &r, 1);
  if (st == 0) t.row_open = true;
  if (st == 0) st = fm_.fm_exec('b', &r, 1);
  if (st != 0) {
    fm_.last_error = st;
    return 0;
  }
  return 1;
}

void KTF_FILE::range_set(KTF_TABLE& t, const uint8_t low[KTF_ROW_KEY_LEN], const uint8_t high[KTF_ROW_KEY_LEN],
                         uint32_t lo_id, uint32_t hi_id) {
  FM_OPREC& r = t.rec;
  const int key_seg = t.snapshot ? 1 : 0;
  std::memcpy(r.seg_values[key_seg].low, low, KTF_ROW_KEY_LEN);
  std::memcpy(r.seg_values[key_seg].high, high, KTF_ROW_KEY_LEN);
  if (t.snapshot) {
    // Ids are kept in the machine's order; the range is one id or all.
    bytes::put_le32(r.seg_values[0].low, lo_id);
    bytes::put_le32(r.seg_values[0].high, hi_id);
  }
}

// ---- records -----------------------------------------------------------------

int KTF_FILE::rows_read(KTF_TABLE& t, uint8_t kind, uint8_t* dest, int32_t length, bool packed, uint8_t** sized) {
  // Joins the rows of one record in segment order, deciphers the whole and unpacks it when needed.
  // For packed and sized records the first row tells how much is to come, since the cipher leaves
  // the first word readable.
  const int32_t n = t.n;
  int32_t st = fm_.fm_exec('o', &t.rec, 1);
  if (st != 0) {
    fm_.last_error = st;
    return 0;
  }
  const bool is_sized = kind == KTF_KIND_SIZED && sized;
  // The buffer has to hold the largest packed form, 3000 * 9 / 8 + 21 = 3396 bytes for a record of
  // 3000, and at least one whole row.
  std::vector<uint8_t> work(static_cast<std::size_t>(std::max(n, packed ? ktf_work_len(kind, length) : length)));
  int32_t remaining = is_sized ? 0 : static_cast<int32_t>(packed ? work.size() : static_cast<std::size_t>(length));
  int32_t got = 0, rows = 0;
  bool separate = false;
  bool deleted = false;
  uint8_t* record = nullptr;
  int32_t record_len = 0;
  int ok = 1;
  while (remaining > 0 || (is_sized && rows == 0)) {
    st = fm_.fm_exec('F', &t.rec, 1);
    if (st == 0 && t.snapshot && *row_status(t) == STATUS_DELETED) {
      // A record deleted in the snapshot ends there without an error: the
      // operation succeeds and leaves the caller's buffer alone.
      deleted = true;
      break;
    }
    // Running out of rows has several meanings. After one row of an unpacked record it marks a
    // short record, whose rest stays zero. A sized record without rows is a success with null in
    // the main table, but remains an error in the snapshot, so that record_io goes on to the main
    // table.
    if (st != 0) {
      // Rows that end before the record is complete, past its first row (or
      // within a packed record, whose first row names its whole length):
      // the record changed while it was read.
      if (st == KTF_NOT_FOUND && rows > 0 && remaining > 0 && (rows > 1 || packed) && !record) {
        fm_.last_error = KTF_ERR_CHANGED;
        ok = 0;
      } else if (st == KTF_NOT_FOUND && is_sized && rows == 0 && !t.snapshot) {
        *sized = nullptr;  // no record: success with nothing read
      } else if (st != KTF_NOT_FOUND || rows == 0) {
        fm_.last_error = st;
        ok = 0;
      }
      break;
    }
    const uint8_t* data = row_data(t);
    if (rows == 0) {
      if (packed) {
        // The length counts its own word, so it is at least 4; above the size of work the rows
        // would overrun the buffer.
        const uint32_t pl = bytes::get_le32(data);
        if (pl < 4 || pl > work.size()) {
          flwmtr_error(nullptr, "%s", KTF_UNPACK_ERROR);
          fm_.last_error = ERR_DAMAGED;
          ok = 0;
          break;
        }
        remaining = static_cast<int32_t>(pl);
      }
      if (is_sized) {
        const int32_t l = bytes::get_le32s(data);
        if (l < 4 || l > (INT32_MAX - 64) / 9 * 8) {
          fm_.last_error = ERR_DAMAGED;
          ok = 0;
          break;
        }
        record_len = l;
        record = static_cast<uint8_t*>(mem_zalloc(l));
        separate = packing_ && l > n;
        // The packed length of a sized record is its second word, which is still enciphered here.
        // So remaining is only the largest possible size, 9025 for l = 8000, and the loop ends
        // when the rows do; ktf_unpack then finds the true length.
        remaining = separate ? l * 9 / 8 + 25 : l;
        work.assign(static_cast<std::size_t>(std::max(n, remaining)), 0);
      }
    }
    ++rows;
    const int32_t take = std::min(remaining, n);
    // A short record's row is taken whole: the cipher's range runs into
    // the row's padding.
    std::memcpy(work.data() + got, data, std::min(static_cast<std::size_t>(n), work.size() - static_cast<std::size_t>(got)));
    got += take;
    remaining -= take;
  }
  fm_.fm_exec('c', &t.rec, 1);
  if (!ok) {
    mem_release(record);
    return 0;
  }
  if (deleted && rows == 0) {
    if (is_sized) *sized = nullptr;
    return 1;
  }
  if (is_sized && !record) return 1;
  // Deciphering waits for the joined record, because with short rows the enciphered range, up to
  // byte 803 in a header, can run over several of them.
  ktf_cipher_stored(work.data(), static_cast<int32_t>(work.size()), kind, 0,
                    kind == KTF_KIND_HEADER ? 0 : t.cipher_word);
  if (is_sized) {
    if (separate) {
      if (!ktf_unpack(*coder_, kind, work.data(), got, record, record_len)) {
        mem_release(record);
        flwmtr_error(nullptr, "%s", KTF_UNPACK_ERROR);
        fm_.last_error = ERR_DAMAGED;
        return 0;
      }
    } else {
      std::memcpy(record, work.data(), static_cast<std::size_t>(record_len));
    }
    *sized = record;
    return 1;
  }
  if (packed) {
    if (!ktf_unpack(*coder_, kind, work.data(), got, dest, length)) {
      flwmtr_error(nullptr, "%s", KTF_UNPACK_ERROR);
      fm_.last_error = ERR_DAMAGED;
      return 0;
    }
    return 1;
  }
  std::memcpy(dest, work.data(), static_cast<std::size_t>(length));
  return 1;
}

// Reads the elements of a kind-15 range into set, each in a slot of element_size bytes. count
// comes in as the number of slots and, on success, goes out as the number of elements read. A
// range without elements is KTF_NOT_FOUND and not an empty success.
int KTF_FILE::rows_read_set(KTF_TABLE& t, int32_t* count, int32_t element_size, std::vector<uint8_t>* set) {
  if (!count || !set || element_size <= 0) return 0;
  int32_t st = fm_.fm_exec('o', &t.rec, 1);
  if (st != 0) {
    fm_.last_error = st;
    return 0;
  }
  const std::size_t area = static_cast<std::size_t>(std::max(element_size, t.n));
  std::vector<uint8_t> current(area);
  uint8_t last_key[10] = {};
  int32_t elements = 0, rows = 0, filled = 0;
  auto finish = [&]() {
    ktf_cipher_stored(current.data(), static_cast<int32_t>(area), KTF_KIND_SET, 0, t.cipher_word);
    const std::size_t need = static_cast<std::size_t>(elements) * static_cast<std::size_t>(element_size);
    // Slots are added in fives: with 5 of them the sixth element raises the count to 10 and the
    // vector to 10 * element_size bytes.
    if (elements > *count || set->size() < need) {
      while (*count < elements) *count += 5;
      set->resize(static_cast<std::size_t>(*count) * static_cast<std::size_t>(element_size));
    }
    std::memcpy(set->data() + need - static_cast<std::size_t>(element_size), current.data(),
                static_cast<std::size_t>(element_size));
  };
  for (;;) {
    st = fm_.fm_exec('F', &t.rec, 1);
    if (st == 0 && t.snapshot && *row_status(t) == STATUS_DELETED) continue;
    if (st != 0) break;
    const uint8_t* key = row_key(t);
    // The first ten key bytes hold the kind and the encoded key, while the last two only number
    // the segment. A change in the ten therefore closes one element and starts the next.
    if (rows == 0 || std::memcmp(key, last_key, 10) != 0) {
      if (rows > 0) finish();
      ++elements;
      std::fill(current.begin(), current.end(), 0);
      filled = 0;
      std::memcpy(last_key, key, 10);
    }
    ++rows;
    const int32_t take = std::min<int32_t>(t.n, static_cast<int32_t>(area) - filled);
    if (take > 0) std::memcpy(current.data() + filled, row_data(t), static_cast<std::size_t>(take));
    if (take > 0) filled += take;
  }
  fm_.fm_exec('c', &t.rec, 1);
  if (st != KTF_NOT_FOUND) {
    fm_.last_error = st;
    return 0;
  }
  if (rows == 0) {
    fm_.last_error = KTF_NOT_FOUND;
    return 0;
  }
  // The loop closes an element only when the next one begins, so the last is closed here.
  finish();
  *count = elements;
  return 1;
}

bool KTF_FILE::cursor_open(KTF_TABLE& t, uint8_t key[KTF_ROW_KEY_LEN]) {
  const int32_t st = fm_.fm_exec('o', &t.rec, 1);
  if (st != 0) {
    fm_.last_error = st;
    return false;
  }
  // The low bound serves as the key of the rows to be inserted; the writers replace only its
  // segment bytes.
  std::memcpy(key, t.rec.seg_values[t.snapshot ? 1 : 0].low, KTF_ROW_KEY_LEN);
  return true;
}

// Writes a record over the rows it already has: equal full rows are left alone, others are
// updated, missing ones inserted and surplus ones deleted. 2500 bytes in rows of 1000 become
// segments 1, 2 and 3; the last holds 500 bytes and padding, and is written without a comparison.
int KTF_FILE::rows_write(KTF_TABLE& t, uint8_t kind, const uint8_t* stored, int32_t length, uint32_t id) {
  const int32_t n = t.n;
  std::vector<uint8_t> work(static_cast<std::size_t>(std::max(length, n)), 0);
  std::memcpy(work.data(), stored, static_cast<std::size_t>(length));
  ktf_cipher_stored(work.data(), static_cast<int32_t>(work.size()), kind, 1, kind == KTF_KIND_HEADER ? 0 : t.cipher_word);
  uint8_t key[KTF_ROW_KEY_LEN];
  if (!cursor_open(t, key)) return 0;
  int32_t st = 0;
  bool existing = true;
  int ok = 1;
  uint16_t seg = 1;
  for (int32_t pos = 0; pos < length && ok; pos += n, ++seg) {
    bool have = false;
    if (existing) {
      st = fm_.fm_exec('F', &t.rec, 1);
      if (st == 0) {
        have = true;
      } else {
        existing = false;
        if (st != KTF_NOT_FOUND) {
          fm_.last_error = st;
          ok = 0;
          break;
        }
      }
    }
    const int32_t take = std::min(length - pos, n);
    uint8_t* data = row_data(t);
    const bool partial = take < n;
    const bool differs = !have || partial || std::memcmp(data, work.data() + pos, static_cast<std::size_t>(n)) != 0 ||
                         (t.snapshot && (*row_status(t) != STATUS_PRESENT || row_id(t) != id));
    if (have && !differs) continue;
    bytes::put_be16(key + 10, seg);
    std::memcpy(row_key(t), key, KTF_ROW_KEY_LEN);
    if (t.snapshot) {
      row_id_set(t, id);
      *row_status(t) = STATUS_PRESENT;
    }
    std::memset(data, 0, static_cast<std::size_t>(n));
    // The whole enciphered row, padding included (see rows_read).
    std::memcpy(data, work.data() + pos, std::min(static_cast<std::size_t>(n), work.size() - static_cast<std::size_t>(pos)));
    // A fetch takes the cursor's marks into the record: every column is
    // marked again, or an update writes nothing.
    std::fill(t.changed.begin(), t.changed.end(), uint8_t{1});
    st = fm_.fm_exec(have ? 'U' : 'I', &t.rec, 1);
    if (st != 0) {
      fm_.last_error = st;
      ok = 0;
    } else {
      ++rows_written_;
    }
  }
  // A record that shrank still has rows ahead of the cursor: going from four rows to two deletes
  // segments 3 and 4.
  while (ok && existing) {
    st = fm_.fm_exec('F', &t.rec, 1);
    if (st != 0) break;
    st = fm_.fm_exec('D', &t.rec, 1);
    if (st != 0) {
      fm_.last_error = st;
      ok = 0;
    } else {
      ++rows_written_;
    }
  }
  fm_.fm_exec('c', &t.rec, 1);
  return ok;
}

// Deletes the rows of the range. In the snapshot a single row with STATUS_DELETED then takes their
// place, because a read that found nothing there would fall back to the main table, which may
// still hold the record.
int KTF_FILE::rows_delete(KTF_TABLE& t, uint32_t id, bool mark, uint8_t kind) {
  uint8_t key[KTF_ROW_KEY_LEN];
  if (!cursor_open(t, key)) return 0;
  int32_t st = 0;
  int ok = 1;
  while (fm_.fm_exec('F', &t.rec, 1) == 0) {
    st = fm_.fm_exec('D', &t.rec, 1);
    ok = st == 0;
    if (!ok) fm_.last_error = st;
    else ++rows_written_;
  }
  // A kind-15 range can cover many records, so no single key could carry the mark.
  if (t.snapshot && mark && kind != KTF_KIND_SET) {
    bytes::put_be16(key + 10, 1);
    std::memcpy(row_key(t), key, KTF_ROW_KEY_LEN);
    row_id_set(t, id);
    *row_status(t) = STATUS_DELETED;
    std::memset(row_data(t), 0, static_cast<std::size_t>(t.n));
    std::fill(t.changed.begin(), t.changed.end(), uint8_t{1});
    st = fm_.fm_exec('I', &t.rec, 1);
    if (st != 0) {
      fm_.last_error = st;
      ok = 0;
    }
  }
  fm_.fm_exec('c', &t.rec, 1);
  return ok;
}

// Runs one read, write or delete on an open table. The range spans segments 1 to 0xFFFF, so one
// cursor covers the rows of a record. An unknown mode or a write of no length is a success that
// does nothing, and a key string over 8 bytes is KTF_NOT_FOUND.
int KTF_FILE::table_io(KTF_TABLE& t, uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, int mode,
                       uint32_t id, int32_t* set_count, int32_t element_size, std::vector<uint8_t>* set,
                       uint8_t** sized) {
  if (!t.defined || t.ofr.open_count == 0) {
    fm_.last_error = 61;
    return 0;
  }
  if (mode != KTF_READ && mode != KTF_WRITE && mode != KTF_DELETE) return 1;
  uint8_t low[KTF_ROW_KEY_LEN], high[KTF_ROW_KEY_LEN];
  if (kind == KTF_KIND_SET && ktf_key_len(key) == 0) {
    ktf_key_range_all(low, high);
  } else if (!ktf_key_encode(low, kind, key, 1) || !ktf_key_encode(high, kind, key, 0xFFFF)) {
    fm_.last_error = KTF_NOT_FOUND;
    return 0;
  }
  if (!buffers_make(t)) return 0;
  range_set(t, low, high, id, id);
  const bool packed = ktf_packs(kind, length, t.n, packing_ != 0);
  if (mode == KTF_READ) {
    if (kind == KTF_KIND_SET && set) return rows_read_set(t, set_count, element_size, set);
    if (kind == KTF_KIND_SIZED && sized) return rows_read(t, kind, nullptr, 0, false, sized);
    if (length <= 0 || !buffer) return 1;
    const int r = rows_read(t, kind, buffer, length, packed && coder_, nullptr);
    // The other records are deciphered with the word taken from this header, so it has to be read
    // before them.
    if (r && kind == KTF_KIND_HEADER && length >= KTF_HEADER_LEN && !t.snapshot)
      t.cipher_word = bytes::get_le32(buffer + KTF_HEADER_WORD_AT);
    return r;
  }
  if (mode == KTF_WRITE && length <= 0) return 1;
  // Every row of a record written (and its surplus rows deleted) in one
  // transaction: a process that dies meanwhile leaves the old record or
  // the new one, never a mix. Inside an open transaction of the context
  // the write is part of that one.
  const bool own_txn = fm_trans_count(fm_) == 0;
  if (own_txn) {
    const int32_t st = fm_trans(fm_, 1, 'W', KTF_TXN_KEY);
    if (st != 0) {
      fm_.last_error = st;
      return 0;
    }
  }
  const int ok = table_write(t, kind, buffer, length, mode, id, packed);
  if (!own_txn) return ok;
  if (ok) {
    const int32_t st = fm_trans(fm_, 6, 'W', KTF_TXN_KEY);
    if (st == 0) return 1;
    fm_.last_error = st;
  }
  // The undo may change last_error, but record_io has to decide by the error that made the write
  // fail.
  const int32_t kept = fm_.last_error;
  fm_trans(fm_, 7, 'W', KTF_TXN_KEY);
  fm_.last_error = kept;
  return 0;
}

int KTF_FILE::table_write(KTF_TABLE& t, uint8_t kind, uint8_t* buffer, int32_t length, int mode, uint32_t id,
                          bool packed) {
  if (mode == KTF_WRITE) {
    if (kind == KTF_KIND_HEADER) {
      // Zero stands for no word yet, so words are drawn until one is not zero. An open snapshot
      // gets the same word, so that both tables are enciphered alike. In a new table the header
      // has to be written first, since the other records use this word.
      if (t.cipher_word == 0) {
        do t.cipher_word = unique_id_from_tick();
        while (t.cipher_word == 0);
        if (!t.snapshot && snap_.defined) snap_.cipher_word = t.cipher_word;
      }
      std::vector<uint8_t> head(buffer, buffer + length);
      if (length >= KTF_HEADER_LEN) bytes::put_le32(head.data() + KTF_HEADER_WORD_AT, t.cipher_word);
      return rows_write(t, kind, head.data(), length, id);
    }
    if (packed && coder_) {
      ktf_pack(*coder_, kind, buffer, length, pack_buf_);
      return rows_write(t, kind, pack_buf_.data(), static_cast<int32_t>(pack_buf_.size()), id);
    }
    return rows_write(t, kind, buffer, length, id);
  }
  return rows_delete(t, id, true, kind);
}

int KTF_FILE::flat_read(uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, uint8_t** sized) {
  if (!kvf_ || !kvf_->is_open()) return 0;
  if (kind == KTF_KIND_SIZED && sized) return kvf_->read_sized(kind, key, sized);
  if (length <= 0) return 1;
  return kvf_->has_record(kind, key) && kvf_->kvf_read(kind, key, buffer, length);
}

// The lock is held for the whole call, waits included, so calls on one object run one after
// another. With snapshot_id 0 the main table is used. Otherwise the snapshot is, and a read that
// finds no row there goes on to the main table; a record marked deleted counts as found and stays
// hidden. Writes and deletes do not fall back.
int KTF_FILE::record_io(uint8_t kind, const uint8_t* key, uint8_t* buffer, int32_t length, int mode,
                        uint32_t snapshot_id, int32_t* set_count, int32_t element_size, std::vector<uint8_t>* set,
                        uint8_t** sized) {
  CS_GUARD guard(&lock_);
  guard.enter();
  int changed_retries = 0;
  for (;;) {
    fm_.last_error = 0;
    if (main_.flat) {
      if (mode != KTF_READ) return 0;  // the flat form is only read
      // A record the file does not hold fails quietly; one that cannot be
      // read is logged.
      if (length > 0 && !(kind == KTF_KIND_SIZED && sized) && kvf_ && kvf_->is_open() && !kvf_->has_record(kind, key)) {
        fm_.last_error = KTF_NOT_FOUND;
        return 0;
      }
      if (flat_read(kind, key, buffer, length, sized)) return 1;
      if (length != 0) {
        char text[256] = {};
        if (!const_text_get(192, text, sizeof text - 1)) std::snprintf(text, sizeof text, "The control file cannot be read");
        flwmtr_error(nullptr, "%s", text);
        return 0;
      }
      return 1;
    }
    int ok;
    if (snapshot_id == 0) {
      ok = table_io(main_, kind, key, buffer, length, mode, 0, set_count, element_size, set, sized);
    } else {
      ok = table_io(snap_, kind, key, buffer, length, mode, snapshot_id, set_count, element_size, set, sized);
      if (!ok && mode == KTF_READ && fm_.last_error == KTF_NOT_FOUND) {
        fm_.last_error = 0;
        ok = table_io(main_, kind, key, buffer, length, mode, 0, set_count, element_size, set, sized);
      }
    }
    if (ok) return 1;
    const int32_t err = fm_.last_error;
    if (err == KTF_ERR_CHANGED) {
      if (changed_retries >= KTF_RETRIES) {
        // The seventh time: the data layer's error report of code 60
        // (message 1674; an interactive engine ends there, a server logs).
        fm_.error_words[0] = KTF_NOT_FOUND;
        fm_error_report(fm_, main_.phys_name.c_str(), KTF_NOT_FOUND, &main_.def);
        return fm_.last_error == 0;
      }
      ++changed_retries;
      (wait_ ? wait_ : sleep_wait)(wait_arg_, RETRY_WAIT_MS);
      // The bytes and the result of this read are dropped, and last_error is cleared when the loop
      // starts again.
      uint8_t scrap[2];
      table_io(main_, KIND_RESYNC, nullptr, scrap, 2, KTF_READ, 0, nullptr, 0, nullptr, nullptr);
      continue;
    }
    // These codes are tried again at once, without a wait and without counting towards
    // KTF_RETRIES.
    if (err == 18 || err == 1 || err == 48) continue;
    return err == 0;
  }
}

// For a flat file of 1700 bytes the bound is 100 * 144 + 144 + 2000 = 16544, so a record that
// claims more cannot come from it. -1 means that no flat file is open to judge by.
int64_t KTF_FILE::record_bound() const {
  if (!main_.flat || !kvf_ || !kvf_->is_open()) return -1;
  return kvf_unpacked_bound(kvf_->size());
}

int KTF_FILE::cipher_selftest() { return ktf_cipher_selftest_word(main_.cipher_word); }

// Removes the rows of all ids and keys, deleted marks included, so that reads find the main
// table's records again. It works outside table_io and starts no transaction of its own. A row
// that cannot be deleted does not stop the loop, but makes the result 0.
int KTF_FILE::snapshot_clear() {
  CS_GUARD guard(&lock_);
  guard.enter();
  KTF_TABLE& t = snap_;
  if (!t.defined || t.ofr.open_count == 0 || !buffers_make(t)) return 0;
  uint8_t low[KTF_ROW_KEY_LEN], high[KTF_ROW_KEY_LEN];
  std::memset(low, 0, sizeof low);
  std::memset(high, 0xFF, sizeof high);
  range_set(t, low, high, 0, 0xFFFFFFFFu);
  if (fm_.fm_exec('o', &t.rec, 1) != 0) return 0;
  int ok = 1;
  while (fm_.fm_exec('F', &t.rec, 1) == 0)
    if (fm_.fm_exec('D', &t.rec, 1) != 0) ok = 0;
  fm_.fm_exec('c', &t.rec, 1);
  return ok;
}
