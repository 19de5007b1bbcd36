// The task instance's data view: a task's data files opened through the
// data layer as the instance's data files (task_file_open,
// file_close), the view's definition made from the loaded task definition
// (VIEW_DEF), the view (TASK_VIEW) started after the task and hung from its
// runtime record, the instance's field records pointing into the view's
// records, and the run's file tables closing what stays open. The
// operations check and write the record through the view themselves
// (rt/ops/op_record.h). The record cycle keeps the
// view's held records in step itself (rt/cycle/cycle_units.h).
#pragma once

#include <cstdint>
#include <vector>

#include "rt/view/view_hold.h"  // task_view_of, task_writes_of, the records kept
#include "rt/view/propagate.h"   // propagate_fields_fill

class CTL_STACK;
class GCTX;
struct PROPAGATE_TASK;
struct TASK_DEF;
struct TASK_SPEC;
struct TASK_SPEC_SOURCE;
struct TASK_VIEW;
struct RT_TASK;
struct VIEW_DEF;
struct DSRC_DEF;

// The data sources of a task as its instance opens them: the main data
// file first, then one per link, each with its letters (the task's open
// mode 'R' and the links read only, but for 'W' and 'A' links, which may
// create their record) and its physical name. When the main file's DBMS is
// record-oriented, the outer links ('O') are read links ('R'): their join
// letter in the instance's links says so and their files are only read.
void task_spec_sources(CTL_STACK& context, const TASK_DEF& def, TASK_SPEC& spec);
// The kind a link of that kind letter has in a task opened over that main
// file (null: none): an outer link ('O') is a read link ('R') when the main
// file's DBMS is a loaded gateway's that keeps record-oriented (ISAM-kind)
// files, one driven through interface B (the in-memory one; not SQLite or
// PostgreSQL); any other stays.
char link_kind_opened(char kind, const DSRC_DEF* main_file);
// The view's outer links that the task open made read links read as such.
void view_links_as_opened(const TASK_SPEC& spec, VIEW_DEF& d);

// The view definition of a loaded task: fields with their sources, columns,
// ranges and initial values, the links with their keys, fields and locate
// expressions (link_files: each link's data file, whose key names the
// segments), the record-main steps. The tables are left for the caller
// (the files the instance opened).
void view_def_from_task(const TASK_DEF& def, const std::vector<const DSRC_DEF*>& link_files, VIEW_DEF& out);

// Releases the task's view (its field records back on their own buffers),
// a retained one with the data files it held open.
void task_view_release(RT_TASK* rt);
// True when the retained view of a task's kept runtime record holds the
// open data file (FM_OPEN_FILE) for its cursors.
bool task_view_holds_file(const RT_TASK* rt, const void* file);

// The task started at the context's top level gets its view (a held task
// keeps the one it has): 1, or 0 when the view could not open, which
// closes the task with its files.
int32_t task_view_start(GCTX* ctx, int32_t level, int32_t entry);
// Before the top level's task closes: a view still hung on a record whose
// instance is gone goes first.
void task_view_closing(GCTX* ctx);

// The task instance's data files, which its start opens and its close
// closes (rt/task_life.h): a source's file opened
// through the context's file table (its open-file record made at the first
// open, the database opened and checked, the open refused with its reason
// traced), and closed again, the task's view closed first. The kept
// runtime record of a resident task keeps the cursors its view's release
// leaves opened, and the files they read stay open with them: its next
// call takes each again when it opens it with the same name and letters,
// and gives the view up (the files it held closed) when it does not.
void* task_file_open(GCTX* ctx, const TASK_SPEC_SOURCE& src, const char* name, char access, char share, char mode,
                     bool* created);
void task_file_close(GCTX* ctx, void* handle);
