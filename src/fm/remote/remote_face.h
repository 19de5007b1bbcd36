// The interface-A face of a remote data server: a gateway object whose
// slots build the table, cursor and record requests (3 to 5, 9 to 24, 40,
// 41, 44) of one server row, exchange them and decode the replies, every
// length and count checked against the reply's bytes. The record cycle,
// the table opens and the table operations call it like a local gateway
// for a database whose server is remote.
//
// A cursor gets an id of its own on the server, unique in the process (the
// contexts share one link): the table open sends request 9 and binds the id
// with request 11 under one hold of the link's lock.
//
// Records travel as the cursor's stored bytes (its record length, fixed by
// the table open); positions as values. A position received that does not
// fit the cursor's position buffer fails with COMM_LINK_ERROR.
#pragma once

#include <cstdint>

class FM_CTX;
struct DB_GATEWAY;
struct FM_OPEN_FILE;

// The face of a server row for a context (made at the first use, freed by
// remote_ctx_free); null when the row is not remote.
DB_GATEWAY* remote_gateway(FM_CTX& ctx, int32_t server);
// Frees the faces of a context (its fm_term).
void remote_ctx_free(FM_CTX& ctx);
// Cursors of the context open on the server (for the tests and checks).
int32_t remote_cursor_count(FM_CTX& ctx);

// Requests 27 and 28: a name lock of a data file open on the server (the
// file's server handle), taken or released with the letters.
int32_t remote_name_lock(FM_CTX& ctx, int32_t server, int32_t handle, int32_t key_len, const void* key, char access,
                         char share, bool release);

// Request 22: a transaction step of a server row (the transactions'
// participant call for a server).
int32_t remote_trans_step(FM_CTX& ctx, int32_t server, int kind, int letter);
