// The environment load from a 3,000-line INI file, numbered-setting reads
// through the resolved table, directly and through the foundation's provider,
// and named reads of a key the record does not keep: from the lines the last
// close kept, beside holding the file open and beside an open (a read of the
// file) at each read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hooks/env_access.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"

namespace {

// A file of about 3,000 lines: the environment sections with every key the
// load reads, and further sections of the kind an installation carries.
std::string ini_text() {
  std::string t = "[QUARN_ENV]\nOwner = ACME\nDateMode = E\nDecimalSeparator = ,\nIdleTime = 12\n"
                  "DefaultDatabase = MAIN\nTempDatabase = WORK\nConstFile = support\\quarn.eng\n"
                  "HTTPTimeout = 30\nMaxBookMarks = 20\nLdapAddress = ldap.example\n";
  for (int i = 0; i < 200; ++i) t += "Custom" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
  t += "[QUARN_SPECIALS]\nSpecialMaxTimers = 50\nXXLNumericSize = Y\nFontWidth = 8\n";
  for (int i = 0; i < 100; ++i) t += "SpecialCustom" + std::to_string(i) + " = Y\n";
  t += "[QUARN_DEFAULTS]\nMergePrefix = <<\n[QUARN_JAVA]\nCLASSPATH = a.jar\n";
  int lines = 0;
  for (char c : t) lines += c == '\n';
  for (int s = 0; lines < 3000; ++s) {
    t += "[QUARN_SECTION_" + std::to_string(s) + "]\n";
    ++lines;
    for (int i = 0; i < 40 && lines < 3000; ++i, ++lines)
      t += "Entry" + std::to_string(i) + " = field one, field two, " + std::to_string(s * 100 + i) + "\n";
  }
  return t;
}

struct INI_FIXTURE {
  std::string dir;
  INI_FIXTURE() {
    char templ[] = "/tmp/quarn_env_bench_XXXXXX";
    dir = mkdtemp(templ);
    const std::string path = dir + "/QUARN.INI";
    const std::string text = ini_text();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string option = "/INI=" + path;
    std::vector<char> cmd(option.begin(), option.end());
    cmd.push_back(0);
    ini_take_file_option(cmd.data());
  }
  ~INI_FIXTURE() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

INI_FIXTURE& fixture() {
  static INI_FIXTURE f;
  return f;
}

void BM_EnvLoad(benchmark::State& state) {
  fixture();
  ENV_RECORD rec;
  ENV_BINDING bind(&rec);
  ini_open(0);
  rec.load();  // the first load of the process
  for (auto _ : state) rec.load();
  ini_close();
}
BENCHMARK(BM_EnvLoad)->Unit(benchmark::kMicrosecond);

void BM_EnvLoadWithFileRead(benchmark::State& state) {
  fixture();
  ENV_RECORD rec;
  ENV_BINDING bind(&rec);
  for (auto _ : state) {
    ini_open(0);  // reads the 3,000 lines
    rec.load();
    ini_close();  // frees them
  }
}
BENCHMARK(BM_EnvLoadWithFileRead)->Unit(benchmark::kMicrosecond);

void BM_SettingCharDirect(benchmark::State& state) {
  ENV_RECORD rec;
  rec.k.decimal_separator = ',';
  int n = 27;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(rec.setting_char(n));
  }
}
BENCHMARK(BM_SettingCharDirect);

void BM_SettingIntRuntimeLayer(benchmark::State& state) {
  ENV_RECORD rec;
  rec.runtime.set_runtime_item(130, "45");
  rec.rebind_settings();
  int n = 130;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(rec.setting_int(n));
  }
}
BENCHMARK(BM_SettingIntRuntimeLayer);

void BM_SettingCharThroughProvider(benchmark::State& state) {
  ENV_RECORD rec;
  rec.k.decimal_separator = ',';
  ENV_BINDING bind(&rec);
  env_services_install();
  for (auto _ : state) benchmark::DoNotOptimize(env_setting_char(27));
}
BENCHMARK(BM_SettingCharThroughProvider);

// The start-up's read: open, load, close (the lines let go, kept for reads).
ENV_RECORD& started_record() {
  static ENV_RECORD* rec = [] {
    fixture();
    auto* r = new ENV_RECORD;
    env_main_set(r);
    ini_lock();
    ini_open(0);
    r->load();
    ini_close();
    ini_unlock();
    return r;
  }();
  return *rec;
}

void unkept_read(benchmark::State& state, const char* key) {
  const char* v = env_value(key);
  if (!v || !*v) state.SkipWithError("the key did not read");
  benchmark::DoNotOptimize(v);
}

void BM_UnkeptKeyFromKeptLines(benchmark::State& state) {
  started_record();
  for (auto _ : state) unkept_read(state, "Custom150");
}
BENCHMARK(BM_UnkeptKeyFromKeptLines);

void BM_UnkeptKeyFileHeldOpen(benchmark::State& state) {
  started_record();
  ini_open(0);
  for (auto _ : state) unkept_read(state, "Custom150");
  ini_close();
}
BENCHMARK(BM_UnkeptKeyFileHeldOpen);

void BM_UnkeptKeyOpenAtEachRead(benchmark::State& state) {
  started_record();
  for (auto _ : state) {
    ini_lock();
    ini_open(0);  // reads the 3,000 lines
    unkept_read(state, "Custom150");
    ini_close();
    ini_unlock();
  }
}
BENCHMARK(BM_UnkeptKeyOpenAtEachRead)->Unit(benchmark::kMicrosecond);

void BM_KeptKeyOfTheRecord(benchmark::State& state) {
  started_record();
  for (auto _ : state) unkept_read(state, "IdleTime");
}
BENCHMARK(BM_KeptKeyOfTheRecord);

}  // namespace

