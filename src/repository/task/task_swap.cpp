// The task swap file: the tasks of the main context's tree saved before a
// nested run and restored after it, in up to ten nested levels.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/fatal.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/temp_files.h"
#include "props/forms/dsp.h"
#include "repository/task/task_bind.h"
#include "repository/task/task_image.h"
#include "repository/task/task_load.h"

namespace {

// The file: a slot of the main context's temporary files, or a private file.
struct SWAP {
  int32_t level = 0;
  int64_t offsets[TASK_SWAP_LEVELS + 1] = {};
  TEMP_FILES* temps = nullptr;
  int slot = -1;
  int fd = -1;
  std::string name;
  std::thread::id owner;
};
SWAP g_swap;
std::atomic<bool> g_marker{false};

struct MARK {
  MARK() {
    g_marker = true;
    dsp_keep_windows_set(true);
  }
  ~MARK() {
    dsp_keep_windows_set(false);
    g_marker = false;
  }
};

bool open_file(CTL_STACK& context) {
  const auto& s = taskdef_services();
  g_swap.temps = s.temp_files(&context);
  if (g_swap.temps) {
    if (g_swap.temps->create(&g_swap.slot) != 0) return false;
    const char* n = g_swap.temps->name(g_swap.slot);
    g_swap.name = n ? n : "";
    return true;
  }
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qntaskswapXXXXXX";
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back(0);
  g_swap.fd = ::mkstemp(buf.data());  // mode 0600
  if (g_swap.fd < 0) return false;
  g_swap.name = buf.data();
  return true;
}

void close_file() {
  if (g_swap.temps && g_swap.slot >= 0) g_swap.temps->remove(g_swap.slot);
  if (g_swap.fd >= 0) {
    ::close(g_swap.fd);
    ::unlink(g_swap.name.c_str());
  }
  g_swap.temps = nullptr;
  g_swap.slot = -1;
  g_swap.fd = -1;
  g_swap.name.clear();
}

bool put(const void* p, std::size_t n) {
  if (n == 0) return true;
  if (g_swap.temps) return g_swap.temps->write(g_swap.slot, p, static_cast<int32_t>(n)) == 0;
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t w = ::write(g_swap.fd, b, n);
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool get(void* p, std::size_t n) {
  if (n == 0) return true;
  if (g_swap.temps) {
    int32_t got = 0;
    return g_swap.temps->read(g_swap.slot, p, static_cast<int32_t>(n), &got) == 0 && got == static_cast<int32_t>(n);
  }
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t r = ::read(g_swap.fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The file table's seek origins: 1 the start, 2 the current position.
constexpr int FROM_START = 1;
constexpr int FROM_CURRENT = 2;

int64_t tell() {
  if (g_swap.temps) {
    int64_t pos = 0;
    g_swap.temps->seek(g_swap.slot, FROM_CURRENT, 0, &pos);
    return pos;
  }
  return ::lseek(g_swap.fd, 0, SEEK_CUR);
}

void seek(int64_t at) {
  if (g_swap.temps) {
    int64_t pos = 0;
    g_swap.temps->seek(g_swap.slot, FROM_START, at, &pos);
  } else {
    ::lseek(g_swap.fd, at, SEEK_SET);
  }
}

bool on_owner_thread(const char* what) {
  if (g_swap.level == 0 || g_swap.owner == std::this_thread::get_id()) return true;
  flwmtr_error(nullptr, "Task swap file: %s refused on a thread other than the main one", what);
  return false;
}

bool save_one(TASK_DEF* def) {
  if (!def || !def->rec) return false;
  std::vector<uint8_t> image;
  if (!task_image_make(def, def->forms, image)) return false;
  return put(def->rec->image, TASK_REC_SIZE) &&
         put(def->rec->letters, static_cast<std::size_t>(std::max(def->rec->letters_len(), 0))) &&
         put(image.data(), image.size());
}

bool restore_one(CTL_STACK& context, TASK_DEF* def) {
  if (!def) return false;
  // The tree keeps the form set: it is emptied and filled again.
  DSP_SET* forms = def->forms;
  def->forms = nullptr;
  task_release(context, def, forms);
  if (forms) forms->forms.clear();
  def->forms = forms ? forms : new DSP_SET();
  def->rec = new TASK_REC();
  if (!get(def->rec->image, TASK_REC_SIZE)) return false;
  const int32_t nl = def->rec->letters_len();
  const int32_t size = def->image_size();
  if (nl < 0 || size < 0 || size > TASK_IMAGE_MAX) return false;
  std::vector<uint8_t> letters(static_cast<std::size_t>(nl));
  if (!get(letters.data(), letters.size())) return false;
  def->rec->set_letters(letters.data(), nl);
  std::vector<uint8_t> image(static_cast<std::size_t>(size));
  if (!get(image.data(), image.size())) return false;
  if (task_build(context, def, def->forms, image.data(), image.size()) != TASK_IMG_OK) return false;
  if (def->own)
    for (int32_t i = 0; i < def->own->field_count; ++i) fld_def_sync_props(&def->own->fields[i], nullptr);
  // Already bound: the references are read again (the data files, then the
  // source tables the release gave back), nothing is relocated.
  task_files_read(context, def);
  task_field_map(context, def);
  task_props_read(context, def, def->forms, -1);
  return true;
}

}  // namespace

bool task_swap_marker() { return g_marker.load(); }
int32_t task_swap_level() { return g_swap.level; }
std::string task_swap_file_name() { return g_swap.name; }

bool task_swap_save(CTL_STACK& context, bool all) {
  if (!on_owner_thread("a save")) return false;
  if (g_swap.level >= TASK_SWAP_LEVELS) {
    flwmtr_error(nullptr, "Task swap file: a save beyond %d nested levels refused", TASK_SWAP_LEVELS);
    return false;
  }
  MARK mark;
  if (g_swap.level == 0) {
    if (!open_file(context)) {
      abnormal_termination("Unable to open Temporary file for Tasks saving !!", 0, 1);
      return false;
    }
    g_swap.owner = std::this_thread::get_id();
  }
  ++g_swap.level;
  g_swap.offsets[g_swap.level] = tell();
  const auto& s = taskdef_services();
  const int32_t depth = s.tree_depth(&context);
  const int32_t flag = all ? 1 : 0;
  uint8_t word[4];
  bytes::put_le32(word, static_cast<uint32_t>(flag));
  bool ok = put(word, 4);
  if (all) {
    for (int32_t i = 0; ok && i < depth; ++i) ok = save_one(s.task_at(&context, i));
  } else if (ok) {
    ok = save_one(s.current_task(&context));
  }
  if (!ok) {
    flwmtr_error(nullptr, "Task swap file: the tasks could not be saved");
    task_swap_drop();
  }
  return ok;
}

bool task_swap_restore(CTL_STACK& context) {
  if (g_swap.level == 0 || !on_owner_thread("a restore")) return false;
  bool ok = true;
  {
    MARK mark;
    seek(g_swap.offsets[g_swap.level]);
    uint8_t word[4];
    ok = get(word, 4);
    const bool all = ok && bytes::get_le32(word) == 1;
    const auto& s = taskdef_services();
    if (all) {
      const int32_t depth = s.tree_depth(&context);
      for (int32_t i = 0; ok && i < depth; ++i) ok = restore_one(context, s.task_at(&context, i));
    } else if (ok) {
      ok = restore_one(context, s.current_task(&context));
    }
  }
  if (!ok) flwmtr_error(nullptr, "Task swap file: the saved tasks could not be read back");
  task_swap_drop();
  return ok;
}

int32_t task_swap_drop() {
  if (g_swap.level == 0) return 0;
  MARK mark;
  if (g_swap.level == 1) {
    close_file();
  } else {
    seek(g_swap.offsets[g_swap.level]);
    if (g_swap.fd >= 0 && ::ftruncate(g_swap.fd, g_swap.offsets[g_swap.level]) != 0)
      flwmtr_error(nullptr, "Task swap file: level %d could not be cut off", g_swap.level);
  }
  return --g_swap.level;
}
