// Every services table read back after the real start-up (the installers
// and engine_init that quarn runs, on a copy of the sample's settings), after
// the main loop has run the sample's main program, and after the shut-down.
// An empty entry must be listed either in tests/support/waiting_services.txt
// (it waits for a layer not built, which its line names) or in
// tests/support/unwired_services.txt (its provider exists: debt to pay off);
// a listed entry that is filled fails too, so that both lists stay exact.
//
// QUARN_SERVICES_DUMP=DIR writes both lists as they should now read into
// DIR (waiting entries keep their lines; other empty entries join the
// unwired list, those without a line of their own marked "?").
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_run.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "repository/task/prg_call.h"
#include "services_catalog.h"

namespace {

const std::string SUPPORT = QUARN_SOURCE_DIR "/tests/support/";

// The layers that are not built yet; a waiting entry's line names one of
// them first. When a layer is built, its name goes from here and its
// entries are wired.
const std::vector<std::string> LAYERS_NOT_BUILT = {
    "window system",       // platform/w32 and the window layer: windows, controls, boxes,
                           // print jobs and preview, the monitor's window
    "screens",             // gui/screens: task screens, dialogs, browse
    "browser client",      // web/
    "application server",  // the request broker's server side and its remote channels
    "integration",         // integration/: Java, user modules, mail, COM and OLE
};

struct LIST_LINE {
  std::string entry;  // "TABLE::entry"
  std::string note;   // the rest of the line
  int number = 0;
};

struct LIST {
  std::vector<std::string> header;  // the leading comment lines
  std::map<std::string, LIST_LINE> lines;
  std::vector<std::string> faults;
};

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

LIST list_read(const std::string& name) {
  LIST list;
  std::ifstream in(SUPPORT + name);
  if (!in) {
    list.faults.push_back(name + " cannot be read");
    return list;
  }
  std::string line;
  int number = 0;
  bool body = false;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') {
      if (!body) list.header.push_back(line);
      continue;
    }
    body = true;
    LIST_LINE l;
    l.number = number;
    const auto space = t.find_first_of(" \t");
    l.entry = t.substr(0, space);
    l.note = space == std::string::npos ? "" : trimmed(t.substr(space));
    if (!list.lines.emplace(l.entry, l).second)
      list.faults.push_back(name + ":" + std::to_string(number) + ": " + l.entry + " is listed twice");
  }
  return list;
}

std::string key(const SERVICES_ENTRY& e) { return std::string(e.table) + "::" + e.entry; }

bool names_layer_not_built(const std::string& note) {
  for (const std::string& layer : LAYERS_NOT_BUILT)
    if (note.compare(0, layer.size(), layer) == 0) return true;
  return false;
}

// The faults of one read-back against the two lists, each with the line to
// add or remove.
std::vector<std::string> compare(const char* when, const std::vector<SERVICES_ENTRY>& entries, const LIST& waiting,
                                 const LIST& unwired) {
  std::vector<std::string> faults;
  std::set<std::string> known;
  for (const SERVICES_ENTRY& e : entries) {
    const std::string k = key(e);
    known.insert(k);
    const bool w = waiting.lines.count(k) != 0, u = unwired.lines.count(k) != 0;
    if (!e.filled && !w && !u)
      faults.push_back(std::string(when) + ": " + k + " (" + e.header + ") is empty: wire it, or add the line \"" + k +
                       "  <layer not built>\" to waiting_services.txt or \"" + k +
                       "  <its provider>\" to unwired_services.txt");
    if (e.filled && w)
      faults.push_back(std::string(when) + ": " + k + " is filled: remove line " +
                       std::to_string(waiting.lines.at(k).number) + " of waiting_services.txt");
    if (e.filled && u)
      faults.push_back(std::string(when) + ": " + k + " is filled: remove line " +
                       std::to_string(unwired.lines.at(k).number) + " of unwired_services.txt");
  }
  for (const LIST* list : {&waiting, &unwired})
    for (const auto& [k, l] : list->lines)
      if (!known.count(k))
        faults.push_back(std::string(when) + ": " + k + " is no entry of any table: remove line " +
                         std::to_string(l.number) + " of " +
                         (list == &waiting ? "waiting_services.txt" : "unwired_services.txt"));
  return faults;
}

// Both lists as they should read for these entries, into dir.
void dump(const std::string& dir, const std::vector<SERVICES_ENTRY>& entries, const LIST& waiting,
          const LIST& unwired) {
  std::ofstream w(dir + "/waiting_services.txt"), u(dir + "/unwired_services.txt");
  for (const std::string& h : waiting.header) w << h << "\n";
  for (const std::string& h : unwired.header) u << h << "\n";
  for (const SERVICES_ENTRY& e : entries) {
    if (e.filled) continue;
    const std::string k = key(e);
    auto wi = waiting.lines.find(k);
    if (wi != waiting.lines.end() && names_layer_not_built(wi->second.note)) {
      w << k << "  " << wi->second.note << "\n";
      continue;
    }
    auto ui = unwired.lines.find(k);
    u << k << "  " << (ui != unwired.lines.end() ? ui->second.note : wi != waiting.lines.end() ? wi->second.note : "?")
      << "\n";
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ServicesReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_services_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(ServicesReadBack, EveryEmptyEntryIsListedAndEveryListedEntryIsEmpty) {
  const LIST waiting = list_read("waiting_services.txt");
  const LIST unwired = list_read("unwired_services.txt");
  std::vector<std::string> faults = waiting.faults;
  faults.insert(faults.end(), unwired.faults.begin(), unwired.faults.end());
  for (const auto& [k, l] : waiting.lines) {
    if (unwired.lines.count(k))
      faults.push_back(k + " is in both lists: keep it in one");
    if (!names_layer_not_built(l.note))
      faults.push_back("waiting_services.txt:" + std::to_string(l.number) + ": " + k + " names no layer that is not built (\"" +
                       l.note + "\"): its provider exists, move it to unwired_services.txt");
  }
  for (const auto& [k, l] : unwired.lines)
    if (l.note.empty())
      faults.push_back("unwired_services.txt:" + std::to_string(l.number) + ": " + k + " names no provider");

  const STARTUP_LAYERS layers = quarn_layers();
  const std::string line = "/INI=" + dir_ + "/quarn.ini";
  ASSERT_EQ(engine_init(line.c_str(), layers), STARTUP_GO_ON);
  const std::vector<SERVICES_ENTRY> started = services_read_back();
  // The main loop runs the sample's main program to its end.
  EXPECT_EQ(run_frame(startup_state().main_context, 0), 0);
  const std::vector<SERVICES_ENTRY> looped = services_read_back();
  EXPECT_EQ(engine_shutdown(), 0);
  const std::vector<SERVICES_ENTRY> down = services_read_back();

  std::size_t filled = 0, in_waiting = 0, in_unwired = 0;
  for (const SERVICES_ENTRY& e : started) {
    filled += e.filled;
    in_waiting += !e.filled && waiting.lines.count(key(e));
    in_unwired += !e.filled && unwired.lines.count(key(e));
  }
  std::printf("services tables: %d, entries: %zu, filled: %zu, waiting: %zu, unwired: %zu\n", SERVICES_TABLE_COUNT,
              started.size(), filled, in_waiting, in_unwired);
  if (const char* out = std::getenv("QUARN_SERVICES_DUMP")) {
    dump(out, started, waiting, unwired);
    std::printf("lists written into %s\n", out);
  }

  for (const auto& [when, entries] :
       {std::pair{"after the start-up", &started}, {"after the main loop", &looped}, {"after the shut-down", &down}}) {
    const std::vector<std::string> f = compare(when, *entries, waiting, unwired);
    faults.insert(faults.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << joined(faults);
}

// The catalog itself reads back what was installed: a table set here is
// what the read-back finds, and the previous one is put back.
TEST(ServicesCatalog, ReadsBackWhatIsInstalledAndRestoresIt) {
  STARTUP_WINDOW_SERVICES mine = startup_window_services();
  mine.logo_show = [] {};
  const STARTUP_WINDOW_SERVICES before = startup_window_services_set(mine);
  const std::vector<SERVICES_ENTRY> entries = services_read_back();
  auto it = std::find_if(entries.begin(), entries.end(), [](const SERVICES_ENTRY& e) {
    return std::string(e.table) == "STARTUP_WINDOW_SERVICES" && e.entry == "logo_show";
  });
  ASSERT_NE(it, entries.end());
  EXPECT_TRUE(it->filled);
  EXPECT_EQ(startup_window_services().logo_show, mine.logo_show);
  startup_window_services_set(before);
  // An array member is one entry per element that is called (the clean-up
  // runs steps 1 to CLEANUP_STEPS; step 5 is the application server's
  // CLEANUP_SERVER_SERVICES::event_queues_free).
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const SERVICES_ENTRY& e) {
                            return std::string(e.table) == "CLEANUP_SERVICES" && e.entry.rfind("step[", 0) == 0;
                          }),
            CLEANUP_STEPS - 1);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const SERVICES_ENTRY& e) {
                            return std::string(e.table) == "CLEANUP_SERVER_SERVICES" &&
                                   e.entry == "event_queues_free";
                          }),
            1);
  std::set<std::string> tables;
  for (const SERVICES_ENTRY& e : entries) tables.insert(e.table);
  EXPECT_EQ(static_cast<int>(tables.size()), SERVICES_TABLE_COUNT);
}

}  // namespace
