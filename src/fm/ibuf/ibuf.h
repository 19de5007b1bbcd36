// The engine side of interface-B gateways: the layout of a data file's
// record buffer, the copy lists of a cursor, the exchange of values between
// a cursor and the record buffer, and the interface-A face through which
// the dispatcher, the data-file opens and the table operations call an
// interface-B DBMS as they call any other.
#pragma once

#include <cstdint>

#include "fm/ctx/dbms_start.h"
#include "fm/gw/dbms_table.h"
#include "fm/gw/gw_abi.h"
#include "fm/ibuf/ibuf_rec.h"

class FM_CTX;

// Lays out the record of a definition for a DBMS: the field layout, the
// variable part, the record and key buffer lengths, and the buffers.
void ibuf_layout(const DSRC_DEF* def, const DBMS_ENTRY* e, IBUF_FILE* f);
// The copy lists of a cursor over a laid-out file.
void ibuf_copy_lists(const FM_CURSOR* cur, const IBUF_FILE& f, const DBMS_ENTRY* e, IBUF_CURSOR* k);
// Moves the cursor's values into the record buffer (IBUF_TO_RECORD) or out
// of it (IBUF_FROM_RECORD). changed_only: only fields the cursor marks
// changed go in.
void ibuf_move(const IBUF_FILE& f, const IBUF_CURSOR& k, FM_CURSOR* cur, int32_t direction, bool changed_only,
               IBUF_FILE* target);

// The null bytes of a file whose DBMS keeps them (capability 0x800000):
// one per field of the definition behind the record, 1 for null. Values
// going in are never null: the bytes of the fields the cursor moves (only
// the changed ones with changed_only) become 0. Nothing without null bytes.
void ibuf_nulls_in(IBUF_FILE& f, const FM_CURSOR* cur, bool changed_only);
// Values coming out: a selected field whose byte is set gets the empty
// stored form of its type (the cursor's values carry no null state). True
// when a segment field of the cursor's key is among them: such a record
// cannot stand in the key's order.
bool ibuf_nulls_out(const IBUF_FILE& f, FM_CURSOR* cur);
// One field's null byte (no effect without null bytes).
void ibuf_null_set(IBUF_FILE& f, int32_t field, bool is_null);
bool ibuf_null_get(const IBUF_FILE& f, int32_t field);

// The change check of a write (the record read again at the cursor's
// position, its stored values laid out as the cursor's values area in
// fresh, its null bytes one per view field in fresh_nulls, or null): 6
// when another user changed the record since the cursor's before values
// were read, else 0. Check letters: 'N' and 'P' check nothing; 'S' every
// field but BLOBs; 'U' the fields the cursor marks changed; 'T' (the data
// source's own letter, which no definition carries) as 'S'. A memo field
// compares its length prefix and that many bytes, any other field its
// stored length; a differing null state differs.
int32_t ibuf_changed_by_other(const FM_CURSOR* cur, const uint8_t* fresh, const uint8_t* fresh_nulls);

// A DBMS error (56) during a fetch: passed on as 56 on DBMS index 0 when
// the first DBMS error word is 2, 22 or 95; otherwise "DBMS error during
// fetch operation : %ld" with the word is shown and the fetch ends (60).
inline constexpr int32_t IBUF_FETCH_DBMS_ERROR = 56;
int32_t ibuf_fetch_error(int32_t dbms, int32_t error_word);

// The interface-A face of an interface-B DBMS for the context (made on
// first use, kept until ibuf_ctx_free); null when the DBMS has no gateway
// object.
DB_GATEWAY* ibuf_gateway(FM_CTX& ctx, int32_t dbms);
// The gateway object of a DBMS as interface-A slots: the DBMS's own object
// for interface A, its face for interface B (inline: every record
// operation asks for it).
inline DB_GATEWAY* fm_gateway_a(FM_CTX& ctx, int32_t dbms) {
  return dbms_is_b(dbms_entry(dbms)) ? ibuf_gateway(ctx, dbms) : dbms_object(ctx, dbms);
}
// The context's interface-B tables (made on first use).
IBUF_TABLES* ibuf_tables(FM_CTX& ctx);
// Frees the context's rows and faces (fm_term).
void ibuf_ctx_free(FM_CTX& ctx);
