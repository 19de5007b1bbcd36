// Serials of the record writes made in the process, so that a reader that
// kept a record can tell whether its table may have been written since:
// one serial per table (by the lock-table hash of its data file, in 4096
// buckets; tables that share a bucket count each other's writes) and one
// of the writes that may touch any table (SQL statements, procedures and
// table operations). Writes of other processes are not seen.
#pragma once

#include <cstdint>

class FM_CTX;
struct FM_OPREC;

// A record write on the record's data file (insert, update or delete).
void fm_write_note(FM_CTX& ctx, const FM_OPREC* rec);
// A write that may touch any table.
void fm_write_note_any();
// The serial of the record's data file, the any-serial included: it
// changes with every write that may have touched the table.
uint64_t fm_write_serial(FM_CTX& ctx, const FM_OPREC* rec);
