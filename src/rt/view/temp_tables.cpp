// The temporary tables of a context.
#include "rt/view/temp_tables.h"

#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/table_ops.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

namespace {

std::atomic<uint32_t> g_counter{0};

uint32_t random_word() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

}  // namespace

std::string TEMP_TABLES::name_make() {
  char b[64];
  std::snprintf(b, sizeof b, "QTMP%ld_%u_%08x", static_cast<long>(getpid()),
                g_counter.fetch_add(1, std::memory_order_relaxed) + 1, random_word());
  return b;
}

std::string TEMP_TABLES::create(CREATE create, void* arg) {
  if (count() >= TEMP_TABLES_MAX || !create) return {};
  for (int tries = 0; tries < 8; ++tries) {
    std::string name = name_make();
    const int r = create(name, arg);
    if (r == 0) {
      names_.push_back(name);
      return name;
    }
    if (r != 1) return {};
  }
  return {};
}

void TEMP_TABLES::drop(const std::string& name, DROP drop, void* arg) {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return;
  if (drop) drop(name, arg);
  names_.erase(it);
}

void TEMP_TABLES::drop_all(DROP drop, void* arg) {
  while (!names_.empty()) {
    const std::string name = names_.back();
    if (drop) drop(name, arg);
    names_.pop_back();
  }
}

int temp_table_file_create(const std::string& name, void* arg) {
  auto* a = static_cast<TEMP_TABLE_FILE*>(arg);
  if (fm_table_exists(*a->fm, a->ofr->def, name.c_str()) == 0) return 1;
  a->status = fm_datafile_open(*a->fm, a->ofr, name.c_str(), 'W', 'N', 'N');
  return a->status == 0 ? 0 : 2;
}

void temp_table_file_drop(const std::string& name, void* arg) {
  auto* a = static_cast<TEMP_TABLE_FILE*>(arg);
  fm_file_delete(*a->fm, a->ofr->def, name.c_str());
}
