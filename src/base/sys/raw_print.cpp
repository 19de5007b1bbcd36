#include "base/sys/raw_print.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "platform/raw_printer.h"

namespace {

RAW_PRINT g_table;
std::mutex g_services_lock;
RAW_PRINT_SERVICES g_services;
RAW_PRINT_PRINT_SERVICES g_print;
RAW_PRINT_WINDOW_SERVICES g_window;
unsigned char g_frame_index[256] = {};
bool g_frame_index_done = false;

// A copy of one of the tables, taken under the lock.
template <class T>
T services_of(const T& table) {
  std::lock_guard<std::mutex> hold(g_services_lock);
  return table;
}

template <class T>
T services_swap(T& table, const T& s) {
  std::lock_guard<std::mutex> hold(g_services_lock);
  T previous = table;
  table = s;
  return previous;
}

// The program's own module handle, handed to the local library.
void* module_handle() {
  static void* handle = ::dlopen(nullptr, RTLD_NOW);
  return handle;
}

class table_lock {
 public:
  explicit table_lock(RAW_PRINT& t) : t_(t) { critsec_enter(&t_.lock); }
  ~table_lock() { critsec_leave(&t_.lock); }
  table_lock(const table_lock&) = delete;
  table_lock& operator=(const table_lock&) = delete;

 private:
  RAW_PRINT& t_;
};

// A slot's job; a slot reserved by an open still in progress holds none.
RAW_PRINT_JOB* job_at(int32_t slot) {
  RAW_PRINT& t = g_table;
  if (slot < 0 || slot >= t.job_count || !t.jobs) return nullptr;
  RAW_PRINT_JOB* job = &t.jobs[slot];
  return job->in_use && job->printer ? job : nullptr;
}

// The device I/O of one job runs under the job's own lock, never the
// table's: a blocked device stalls its own job only.
struct JOB_DEVICE {
  plat::raw_printer* printer = nullptr;
  std::mutex* lock = nullptr;
  bool write(const void* data, std::size_t n) const {
    std::lock_guard<std::mutex> hold(*lock);
    return printer->write(data, n);
  }
};
JOB_DEVICE device_of(const RAW_PRINT_JOB* job) { return job ? JOB_DEVICE{job->printer, job->io_lock} : JOB_DEVICE{}; }

void frame_index_fill(const RAW_PRINT_PRINT_SERVICES& s) {
  if (g_frame_index_done) return;
  g_frame_index_done = true;
  for (char style : {'S', 'D', 'B', 'H', 'V'}) {
    const char* chars = s.frame_chars(style);
    if (!chars) continue;
    for (int i = 0; i < 13 && chars[i]; ++i) g_frame_index[static_cast<unsigned char>(chars[i])] = static_cast<unsigned char>(i + 1);
  }
}

bool is_text_only(const char* device) {
  std::string upper;
  for (const char* p = device ? device : ""; *p; ++p) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return upper == RAW_PRINT_TEXT_ONLY;
}

// Where a printer entry's output goes: its device, or the queue of its name
// when the device names no destination of its own.
std::string destination_of(const RAW_PRINTER_ENTRY& e) {
  std::string device = e.device ? e.device : "";
  if (device.empty() || is_text_only(device.c_str())) return e.name ? e.name : "";
  return device;
}

// The first free record, or a new one appended to the table.
int32_t free_slot(RAW_PRINT& t) {
  for (int32_t i = 0; i < t.job_count; ++i)
    if (!t.jobs[i].in_use) return i;
  t.jobs = static_cast<RAW_PRINT_JOB*>(
      mem_block_resize(t.jobs, static_cast<int32_t>(sizeof(RAW_PRINT_JOB)) * (t.job_count + 1)));
  std::memset(&t.jobs[t.job_count], 0, sizeof(RAW_PRINT_JOB));
  return t.job_count++;
}

// Closes and frees a device taken out of its slot.
void device_close(const JOB_DEVICE& d) {
  if (d.printer) {
    std::lock_guard<std::mutex> hold(*d.lock);
    d.printer->close();
    delete d.printer;
  }
  delete d.lock;
}

void job_clear(RAW_PRINT_JOB* job) {
  device_close(device_of(job));
  std::memset(job, 0, sizeof *job);
}

}  // namespace

RAW_PRINT::RAW_PRINT() {
  initialised = 0;
  jobs = nullptr;
  job_count = 0;
  text_only = 0;
  term_done = 0;
}

RAW_PRINT::~RAW_PRINT() {
  for (int32_t i = 0; i < job_count; ++i)
    if (jobs[i].printer) job_clear(&jobs[i]);
  if (jobs) mem_release(jobs);
  jobs = nullptr;
  job_count = 0;
}

void RAW_PRINT::init() {
  if (initialised) return;
  initialised = 1;
  jobs = nullptr;
  job_count = 0;
  if (auto fn = local_entry_as<local_print_ini_fn>(LOCAL_PRINT_INI)) fn(module_handle());
}

void RAW_PRINT::term() {
  if (term_done) return;
  term_done = 1;
  {
    table_lock hold(*this);
    for (int32_t i = 0; i < job_count; ++i)
      if (jobs[i].printer) job_clear(&jobs[i]);
    if (jobs) mem_release(jobs);
    jobs = nullptr;
    job_count = 0;
  }
  if (auto fn = local_entry_as<local_print_trm_fn>(LOCAL_PRINT_TRM)) fn();
}

RAW_PRINT& raw_print_table() { return g_table; }

RAW_PRINT_SERVICES raw_print_services_set(const RAW_PRINT_SERVICES& s) { return services_swap(g_services, s); }

RAW_PRINT_PRINT_SERVICES raw_print_print_services_set(const RAW_PRINT_PRINT_SERVICES& s) {
  return services_swap(g_print, s);
}

RAW_PRINT_WINDOW_SERVICES raw_print_window_services_set(const RAW_PRINT_WINDOW_SERVICES& s) {
  return services_swap(g_window, s);
}

int raw_print_open(void* context, int32_t* slot, int32_t printer_number) {
  RAW_PRINT& t = g_table;
  const RAW_PRINT_SERVICES s = services_of(g_services);
  const RAW_PRINT_WINDOW_SERVICES w = services_of(g_window);
  int32_t i;
  std::string destination;
  {
    table_lock hold(t);
    RAW_PRINTER_ENTRY entry;
    if (printer_number < 1 || !s.printer_at(context, printer_number - 1, &entry)) return 0;

    if (auto fn = local_entry_as<local_print_open_fn>(LOCAL_PRINT_OPEN)) {
      return fn(slot, entry.name ? entry.name : "", entry.device ? entry.device : "", module_handle(),
                w.frame_window ? w.frame_window() : nullptr, w.settings_copy ? w.settings_copy() : nullptr,
                s.context_number(context));
    }

    frame_index_fill(services_of(g_print));
    i = free_slot(t);
    t.text_only = is_text_only(entry.device) ? 1 : 0;
    destination = destination_of(entry);
    // Reserved: no other open takes the slot while the device opens.
    t.jobs[i].in_use = 1;
  }

  // The device opens outside the table's lock: it may block (a pipe with
  // no reader, a busy spooler) without stalling other jobs.
  auto* printer = new plat::raw_printer;
  if (w.events_run_once) w.events_run_once(context);
  const bool opened = printer->open(destination, RAW_PRINT_DOCUMENT);
  if (!opened) delete printer;
  table_lock hold(t);
  RAW_PRINT_JOB& job = t.jobs[i];
  if (!opened) {
    std::memset(&job, 0, sizeof job);
    return 0;
  }
  job.printer = printer;
  job.io_lock = new std::mutex;
  job.line_height = 1;
  job.char_width = 1;
  job.column = 0;
  job.line = 1;
  job.in_use = 1;
  if (slot) *slot = i;
  return 1;
}

void raw_print_close(int32_t slot, void* context) {
  if (auto fn = local_entry_as<local_print_close_fn>(LOCAL_PRINT_CLOSE)) {
    fn(slot, services_of(g_services).context_number(context));
    return;
  }
  JOB_DEVICE device;
  {
    table_lock hold(g_table);
    RAW_PRINT_JOB* job = job_at(slot);
    if (!job) return;
    device = device_of(job);
    std::memset(job, 0, sizeof *job);
  }
  device_close(device);
}

int raw_print_char(int32_t slot, unsigned char byte) {
  if (auto fn = local_entry_as<local_print_chr_fn>(LOCAL_PRINT_CHR)) return fn(slot, byte);
  JOB_DEVICE device;
  {
    table_lock hold(g_table);
    RAW_PRINT_JOB* job = job_at(slot);
    if (!job) return 0;
    device = device_of(job);
    if (byte != 10 && byte != 13 && byte != 12) ++job->column;
  }
  device.write(&byte, 1);
  return 1;
}

int raw_print_eol(int32_t slot) {
  if (auto fn = local_entry_as<local_print_slot_fn>(LOCAL_PRINT_EOL)) return fn(slot);
  table_lock hold(g_table);
  RAW_PRINT_JOB* job = job_at(slot);
  if (!job) return 0;
  ++job->line;
  job->column = 0;
  return 1;
}

int raw_print_page(int32_t slot) {
  if (auto fn = local_entry_as<local_print_slot_fn>(LOCAL_PRINT_TOF)) return fn(slot);
  JOB_DEVICE device;
  {
    table_lock hold(g_table);
    RAW_PRINT_JOB* job = job_at(slot);
    if (!job) return 0;
    job->line = 0;
    job->column = 0;
    device = device_of(job);
  }
  // A raw device ends its page with a form feed.
  const char form_feed = 12;
  return device.write(&form_feed, 1) ? 1 : 0;
}

int raw_print_block(int32_t slot, const char* data, int32_t n) {
  if (auto fn = local_entry_as<local_print_pass_through_fn>(LOCAL_PRINT_PASS_THROUGH)) return fn(slot, data, n);
  JOB_DEVICE device;
  {
    table_lock hold(g_table);
    RAW_PRINT_JOB* job = job_at(slot);
    if (!job || n < 0 || (n > 0 && !data)) return 0;
    if (n == 0) return 1;
    device = device_of(job);
  }
  return device.write(data, static_cast<std::size_t>(n)) ? 1 : 0;
}

bool raw_print_job(int32_t slot, RAW_PRINT_JOB* out) {
  table_lock hold(g_table);
  const RAW_PRINT_JOB* job = job_at(slot);
  if (!job) return false;
  *out = *job;
  return true;
}

int raw_print_frame_index(unsigned char c) { return g_frame_index[c]; }
