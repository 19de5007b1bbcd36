// Collating tables: a weight for each of the 256 character codes, by which
// alpha values compare and sort instead of by code, with the codes of the
// highest and the lowest weight (the fill characters of open alpha ranges).
//
// One process-wide array, rebuilt as a whole: record 0 is the environment's
// table (the "CollatingFile" setting), records 1 to n one per database of the
// database table in its order, record n + 1 a copy of record 0; the last two
// of the n + 4 records stay zero. A record that was not loaded is all zero
// (record 0) or a copy of record 0 (the others).
//
// Collating file (text, lines of at most 100 characters): line 1 the table's
// name (its first 8 characters), lines 2 to 17 sixteen hexadecimal numbers
// separated by commas; the number in column c of weight line r is the weight
// of code 16 r + c. Every character of a number that is not a hexadecimal
// digit is skipped; the weight is the value's low byte. A weight line with
// fewer than 15 commas, or an early end, leaves the table incomplete (loaded
// flag 0, the weights read so far kept). Lines after line 17 are not read.
//
// Concurrency: a rebuild makes a new array and then swaps it in under a lock;
// readers take a snapshot (a shared pointer that stays valid however often
// the array is rebuilt meanwhile), a copy of one record, or a reference into
// the array the calling thread holds (collate_table_ref: no lock and no copy
// while the array is not replaced). Rebuilds are serialised among themselves.
// An array stays unchanged once it is swapped in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct DB_DEF;

// One table, in the 268-byte layout that the data layer shares.
struct COLLATE_TABLE {
  uint8_t loaded;         // 1 when a complete table was read
  uint8_t reserved;       // 0
  char name[8];           // first 8 characters of the name line, blank-padded
  uint8_t weights[256];   // weight of each character code
  uint8_t highest;        // the code of the highest weight
  uint8_t lowest;         // the code of the lowest weight
};
static_assert(sizeof(COLLATE_TABLE) == 268);
static_assert(offsetof(COLLATE_TABLE, loaded) == 0);
static_assert(offsetof(COLLATE_TABLE, reserved) == 1);
static_assert(offsetof(COLLATE_TABLE, name) == 2);
static_assert(offsetof(COLLATE_TABLE, weights) == 10);
static_assert(offsetof(COLLATE_TABLE, highest) == 266);
static_assert(offsetof(COLLATE_TABLE, lowest) == 267);

inline constexpr int32_t COLLATE_LINE_MAX = 100;
// Records allocated beyond the databases (environment, its copy, two spare).
inline constexpr int32_t COLLATE_EXTRA_RECORDS = 4;

// Services of the data access layer, installed at start-up;
// collate_services_set returns the previous table (it takes the build lock,
// so a rebuild on another thread sees the old table or the new one whole).
struct COLLATE_SERVICES {
  // The data layer's collating record for the database gateways receives a
  // copy of record 0 after every rebuild (the data layer answers it).
  void (*gateway_record)(const COLLATE_TABLE& table) = nullptr;
};
COLLATE_SERVICES collate_services_set(const COLLATE_SERVICES& services);
const COLLATE_SERVICES& collate_services();

// Frees the previous array and builds the new one from the calling thread's
// environment record (else the main context's) and the database table: a
// database names its table by its own collating-table field, else by the
// text behind "ACS=" in its option text (without regard to case), each
// running to its first blank; the definition is the one the record reaches
// under the table entry's name (db_find). The array is swapped in once it is
// complete; readers of the previous one keep it until they let it go.
void collate_tables_load();
// Frees the array (shut-down).
void collate_tables_free();

using COLLATE_TABLES = std::vector<COLLATE_TABLE>;
// The current array (null before the first load and after the free); it
// stays valid and unchanged for as long as the caller holds it.
std::shared_ptr<const COLLATE_TABLES> collate_tables();
// Records in the current array (n + 4, or 0 when there is none).
int32_t collate_table_count();
// True when a record of the current array was loaded from a table file.
bool collate_any_loaded();
// A copy of record i (0 the environment, 1 to n the databases): false, and
// an all-zero record, when the array has no such record.
bool collate_table_get(int32_t i, COLLATE_TABLE* out);
// Record i of the current array, read in place (null when the array has no
// such record). The calling thread holds the array it last saw: the record
// stays valid and unchanged until the same thread calls this again, however
// often the array is replaced meanwhile; a thread that calls again after a
// rebuild sees the new array. Costs an atomic load while nothing changed.
const COLLATE_TABLE* collate_table_ref(int32_t i);
