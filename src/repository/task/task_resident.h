// The task instances a context has loaded (one list per runtime object):
// every task opened gets an entry with its definition, its runtime record
// and its runtime form set. A task whose record carries the resident flag
// stays loaded after it ends, as long as the task that called it exists,
// and a later call from the same application takes the kept instance
// again; a resident task called while it runs gets a private copy of its
// runtime record and forms (a recursive call).
//
// The runtime records belong to the runtime above; the list reaches them
// through RES_SERVICES. One context's list is used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"

class CTL_STACK;

struct RES_ENTRY {
  TASK_DEF* def = nullptr;
  void* rt = nullptr;         // the runtime task record
  DSP_SET* forms = nullptr;   // the runtime form set (owned)
  int32_t fathers = 0;        // entries whose son list holds this one
  int32_t open_count = 0;     // active calls
  int32_t resident = 0;       // the record carries TASK_FLAG_RESIDENT
  int32_t app = 0;            // the application it was loaded from
  std::vector<RES_ENTRY*> sons;  // the resident tasks it has called
};

// What the instance list asks of the runtime above it (installed by the
// runtime's start-up, rt/task_install.cpp). The loads and pops go through
// the application's task cache and the data files close through the data
// layer directly.
struct RES_SERVICES {
  // A new runtime record for the newest level (mode letter 'r' or 'n').
  void* (*rt_new)(CTL_STACK* context, RES_ENTRY* entry, char mode) = nullptr;
  // A runtime record for a recursive call of the kept one (its per-call
  // state cleared, mode 'n').
  void* (*rt_copy)(CTL_STACK* context, void* rt) = nullptr;
  // Gives the newest tree level a runtime record and, when not null, the
  // form set.
  void (*level_set)(CTL_STACK* context, void* rt, DSP_SET* forms) = nullptr;
  // Frees a runtime record (its value slots, stack and owned block); no
  // level of the tree names it afterwards.
  void (*rt_free)(CTL_STACK* context, void* rt) = nullptr;
  // The runtime task id of a record (kept for the ended-instance list).
  int32_t (*rt_id)(void* rt) = nullptr;
  // Releases the task's database cursors (mode 'n' when the instance goes,
  // 'r' when a data file it uses is closed).
  void (*cursors_release)(CTL_STACK* context, RES_ENTRY* entry, char mode) = nullptr;
  // Disables (false) the context's handler runner and restores it (true).
  void (*handlers_enable)(CTL_STACK* context, bool on) = nullptr;
  // Marks the main cursor and the links of a runtime record that use the
  // open data file as to be released; true when any was marked.
  bool (*rt_mark_file)(CTL_STACK* context, void* rt, void* file) = nullptr;
};
RES_SERVICES res_services_set(const RES_SERVICES& services);

class RES_LIST {
 public:
  explicit RES_LIST(CTL_STACK& context) : ctx_(context) {}
  ~RES_LIST() { trm(); }
  RES_LIST(const RES_LIST&) = delete;
  RES_LIST& operator=(const RES_LIST&) = delete;

  // resident_ini / resident_trm.
  void ini();
  void trm();
  // Opens a task or program as the new current task, reusing a kept
  // resident instance; 1 / 0 (the list unchanged).
  int task_open(COMP_REF ref, int program, const uint8_t* image = nullptr, std::size_t len = 0);
  // Closes the current task (the newest open call).
  void task_close();
  // Makes the open call whose runtime record is rt the newest, so that
  // task_close ends it (a component's main program taken into its
  // application's root closes after calls opened later); false when no
  // open call has it.
  bool open_call_to_top(const void* rt);

  int32_t count() const { return static_cast<int32_t>(list_.size()); }
  RES_ENTRY* at(int32_t i) const { return list_[static_cast<std::size_t>(i)]; }
  RES_ENTRY* current() const { return open_.empty() ? nullptr : open_.back(); }
  // The most recent trace lines written (at most TRACES_KEPT, oldest first;
  // lines are written only while the flow monitor is active): a list that
  // lives as long as its context must not grow with every call.
  static constexpr std::size_t TRACES_KEPT = 1024;
  const std::deque<std::string>& traces() const { return traces_; }

  // Closes an open data file (the data layer's FM_OPEN_FILE) through the
  // data layer; closing for good (for_good), the resident tasks other than
  // the current one that use it release their cursors first. The data
  // layer's result; -1 without a data-layer context.
  int file_close(void* file, bool for_good);
  // The resident tasks other than the current one whose kept runtime record
  // uses the open data file release their cursors (the file is being closed
  // for good).
  void file_cursors_release(void* file);
  // Every listed task's cursors released, whatever its state (the fatal
  // exit's teardown, before the files they read are closed).
  void cursors_release_all();
  // The runtime record of the newest open call (the recursion copy for a
  // recursive call), or null.
  void* current_rt() const { return copy_rt_.empty() ? nullptr : copy_rt_.back(); }

  // The ended-instance list of browser tasks.
  int32_t ended_add(int32_t id);
  void ended_clear() { ended_.clear(); }
  int ended_has(int32_t id) const;

 private:
  void reuse(RES_ENTRY* e);
  void remove(RES_ENTRY* e);
  void trace(const TASK_DEF* def, std::string_view text, bool decorate);
  // The runtime form set of a new instance of def: the set the last closed
  // instance of def left, when it is what a fresh copy of def's forms would
  // be, else a fresh copy. The sets of closed instances are kept for the
  // next open of their definition (at most FORMS_KEPT, the newest first);
  // the definition pointer only finds a set, the comparison decides.
  DSP_SET* forms_take(const TASK_DEF* def);
  void forms_keep(const TASK_DEF* def, DSP_SET* forms);
  void forms_kept_clear();
  static constexpr std::size_t FORMS_KEPT = 4;
  struct KEPT_FORMS {
    const TASK_DEF* def;
    DSP_SET* forms;
  };

  CTL_STACK& ctx_;
  std::vector<RES_ENTRY*> list_;
  std::vector<RES_ENTRY*> open_;   // the open calls, oldest first
  std::vector<bool> copies_;       // per open call: a recursion copy
  std::vector<void*> copy_rt_;     // its runtime record
  std::vector<int32_t> ended_;
  std::deque<std::string> traces_;
  std::vector<KEPT_FORMS> kept_forms_;
};
