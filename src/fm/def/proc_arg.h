// One argument of a user-procedure call, as the I/O layer and the remote
// requests carry it.
#pragma once

struct FLD_DEF;

// The value and its field record.
struct FM_PROC_ARG {
  void* data;
  FLD_DEF* field;
};
