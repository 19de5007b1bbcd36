// The writes of a task's record after its check: the main record when the
// record mode asks for it, the records of the links whose fields the task
// stored or whose record has to be created, the old record of a link that
// moved after it was changed, and the rows of the temporary sort tables;
// and the tests that tell whether anything of the record would be written.
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/oprec.h"

struct TASK_VIEW;
struct DSRC_DEF;

// Message of the constant file's text table: a column's companion is not
// written with it.
inline constexpr int32_t LINK_WRITE_MSG_PAIR = 163;

// The source position of the companion of the field at position of a
// source's definition: the time field a date field's date-time column
// pairs with (FLD_DEF::datetime_link, set by the definition's loader), -1
// none.
int32_t link_write_companion(const DSRC_DEF* def, int32_t position);

// Per task instance, beside the view.
struct LINK_WRITE_STATE {
  char second_exit = 0;      // 'S' in a batch task: the link writes run under option 'm'
  int32_t sort_key_count = 0;
  int locate_or_sort = 0;
  // Per link: a field of the link was stored (the second changed byte),
  // and its record may be created (the enable byte).
  std::vector<uint8_t> stored, enabled;
  // Per source (0 main, n link n): the record and status bytes as read.
  struct COPY {
    std::vector<uint8_t> values, status;
  };
  std::vector<COPY> read;
  // Per link: the record it left with changes (the first changed byte) and
  // that record's buffers; the link's saved key is its key.
  std::vector<uint8_t> left_changed;
  std::vector<COPY> left;
  int32_t result = 0;        // the code of the last write
};

// The state sized for the view's links (enable bytes set).
void link_write_init(TASK_VIEW& v, LINK_WRITE_STATE& st);
// Source n's record as read (after its fetch): the compare base of its
// update and the old record written back when a link moves.
void link_write_keep(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t source);
// Every source's record goes back to its record as read (the record's
// changes undone).
void link_write_restore(TASK_VIEW& v, const LINK_WRITE_STATE& st);
// The records as they stand become the records as read: every source's
// compare base, each link's saved key its key (with the lock held on it),
// its changed byte cleared.
void link_write_sync(TASK_VIEW& v, LINK_WRITE_STATE& st);
// Link l is about to be read again: a record of it that the task changed
// is kept, with its key as the saved key, to be written back should the
// link move to another record.
void link_write_leave(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t link);
// A value was stored into task field f: its source's changed bytes.
void link_write_mark(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t f);

// Task field f (0-based) belongs to a link whose record the task may be
// creating: a 'W' link that found no record, or an 'A' link. Its update is
// not refused for a field that is not modifiable.
int link_field_creates(const TASK_VIEW& v, int32_t f);
// 1 when anything would be written for mode m ('u', 'd', 'i').
int record_needs_write(TASK_VIEW& v, const LINK_WRITE_STATE& st, char m);
// 1 when the main view's changed byte or a link's stored byte is set.
int record_changed(const TASK_VIEW& v, const LINK_WRITE_STATE& st);
// The main record, the links and the sort rows of mode m: the data layer's
// code of the first failing write, else 0.
int32_t links_write(TASK_VIEW& v, LINK_WRITE_STATE& st, char m);
// Every link in order (inserts: a missing 'W'/'A' record is created).
int32_t links_rewrite(TASK_VIEW& v, LINK_WRITE_STATE& st, int inserts);
// One source's write (0 main, n link n); compare: only changed columns.
int32_t source_write(TASK_VIEW& v, LINK_WRITE_STATE& st, FM_OPREC* rec, char m, int32_t source, int compare);
// The changed words of source n's columns; the count of changed columns
// (0 without compare, every word then set).
int32_t link_changed_cols(TASK_VIEW& v, const LINK_WRITE_STATE& st, int32_t source, FM_OPREC* rec, int compare);
