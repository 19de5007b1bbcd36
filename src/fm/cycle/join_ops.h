// Joined views: one statement reads the records of several member views
// together. 'J' (fm_join_define) builds the leader's cursor and the member
// group over the members the caller put in the record (FM_OPREC::members);
// fm_join_close drops it again in place of the table close. The record
// operations of fm_exec hand a joined leader's 'b', 'e', 'o', 'c', 'F', 'G'
// and 'u' to the entries below; each member's record is read into the
// member's own view record.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

// 'J' with the error policy (unless no_policy): the joined statement on the
// members' database. 0, or 1005 for a malformed member list or members
// of different DBMSs, 1009 for an unusable definition, 15 when a member's
// data file is not open, 4001 for members that do not all lie on the
// leader's server (or all local) or a server's member limited by criteria
// of its own (a server's join carries none), 11 without joined slots, or
// the gateway's status (42: members it cannot join, such as tables of two
// connections). On a remote server the view is opened there (the server
// face's joined slots). The statuses of fm_join_refused come back at once,
// without the policy.
int32_t fm_join_define(FM_CTX& ctx, FM_OPREC* rec, int no_policy);
// The members cannot be joined by their database (1005, 4001, 11, 42):
// the caller reads them by themselves.
bool fm_join_refused(int32_t status);
// Drops a joined view: the statement at the gateway, the member group, the
// join entry and the leader's cursor entry. 0 or the gateway's status.
int32_t fm_join_close(FM_CTX& ctx, FM_OPREC* rec);

// The record's cursor leads a joined view.
bool join_leader(FM_CTX& ctx, const FM_OPREC* rec);
int32_t join_cursor_define(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_cursor_release(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_cursor_open(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_cursor_close(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_fetch_next(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_get_again(FM_CTX& ctx, FM_OPREC* rec);
int32_t join_lock_step(FM_CTX& ctx, FM_OPREC* rec);

// The member files in the shared lock file, for each member cursor whose
// record is locked: mode 1 locks (1 granted), mode 2 unlocks (1).
int join_files_lock(FM_CTX& ctx, FM_OPREC* rec, int mode);
// The lock-file locks of the members' current records, until one refusal
// (the granted ones are then given back): 1 every lock granted, 0 refused.
int join_records_lock(FM_CTX& ctx, FM_OPREC* rec);
