// Detail lines of six formatted fields (text, two integers, two amounts by
// picture, a date-like code) written by form output to a text file, beside
// the C library's snprintf writing the same values into a file (the
// compiler's library has no std::format); 20,000 lines of each are checked
// to be the same bytes first. Reported per line; the ratio of the two is
// the figure of interest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fm/ctx/fm_ctx.h"
#include "fm/fm_install.h"
#include "print/form_out.h"
#include "print/iofile.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "rt/services_install.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_props.h"

namespace {

DIT* edit(DSP& f, int32_t left, int32_t width, const char* picture) {
  DIT* d = f.items()->append();
  d->props()->SetModelType(MODEL_CTRL_TEXT_EDIT, false, PROP_MODE_DEFAULT);
  const PROP_RECT r{0, left, 1, width};
  d->props()->SetRect(&r);
  if (*picture) d->props()->PropById(PROP_TYPE_FORMAT)->SetStr(picture, d->props());
  d->fill_record();
  return d;
}

std::string scratch(const char* name) { return std::string("/tmp/qn_bench_") + std::to_string(getpid()) + name; }

// The snprintf peer's lines 0 to lines - 1 into the file name.
void snprintf_lines(const std::string& name, int32_t lines) {
  FILE* f = std::fopen(name.c_str(), "wb");
  char line[128];
  for (int32_t n = 0; n < lines; ++n) {
    const int len = std::snprintf(line, sizeof line, "%-12s %6d %6d %10.2f %12.2f %8d\r\n", "Item", n, n % 97,
                                  static_cast<double>(n * 3), static_cast<double>(n * 7), 20260101 + n % 28);
    std::fwrite(line, 1, static_cast<std::size_t>(len), f);
  }
  std::fclose(f);
}

std::string file_bytes(const std::string& name) {
  std::string bytes;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

void BM_FormOutput(benchmark::State& state) {
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_ENV env;
  env.rec.set_server_line("DEFAULT", "1,NONE");
  // The data layer asks its services of the engine's layers.
  engine_services_install();
  fm_lower_services_install();
  fm_props_storage_install();
  auto fm = std::make_unique<FM_CTX>(nullptr);
  fm->fm_init();
  DSP form;
  form.init(MODEL_FORM_TEXT);
  form.set_rect(PROP_RECT{0, 0, 1, 64});
  DIT* items[6] = {edit(form, 0, 12, ""), edit(form, 13, 6, "6"), edit(form, 20, 6, "6"),
                   edit(form, 27, 10, "7.2"), edit(form, 38, 12, "9.2"), edit(form, 51, 8, "8")};
  FO_VALUE values[6];
  values[0].attr = 'A';
  for (int i = 1; i < 6; ++i) values[i].attr = 'N';
  FORM_OUT_CTX out;
  out.value = [&](const DSP&, DIT& item, FO_VALUE* v) {
    for (int i = 0; i < 6; ++i)
      if (&item == items[i]) {
        *v = values[i];
        return true;
      }
    return false;
  };
  // Lines 0 to lines - 1 through form output into the file name.
  auto form_lines = [&](const std::string& name, int32_t lines) {
    TASK_IOFILE f;
    f.kind = 'S';
    f.access = 'W';
    f.name = name;
    f.fm = fm.get();
    iofile_open(f, 2);
    for (int32_t n = 0; n < lines; ++n) {
      values[0].alpha = "Item";
      num_from_int(values[1].num, n);
      num_from_int(values[2].num, n % 97);
      num_from_int(values[3].num, n * 3);
      num_from_int(values[4].num, n * 7);
      num_from_int(values[5].num, 20260101 + n % 28);
      form_output(out, f, form, ' ', 1);
    }
    form_output_file_close(out, f, true);
  };
  const std::string name = scratch("_form.txt");
  {
    // Both write the same bytes.
    const std::string peer = scratch("_check.txt");
    form_lines(name, 20000);
    snprintf_lines(peer, 20000);
    const bool same = file_bytes(name) == file_bytes(peer);
    std::remove(peer.c_str());
    if (!same) {
      state.SkipWithError("form output differs from snprintf");
      fm->fm_term();
      return;
    }
  }
  int64_t lines = 0;
  for (auto _ : state) {
    form_lines(name, static_cast<int32_t>(state.range(0)));
    lines += state.range(0);
  }
  state.SetItemsProcessed(lines);
  std::remove(name.c_str());
  fm->fm_term();
}

void BM_Snprintf(benchmark::State& state) {
  const std::string name = scratch("_std.txt");
  int64_t lines = 0;
  for (auto _ : state) {
    snprintf_lines(name, static_cast<int32_t>(state.range(0)));
    lines += state.range(0);
  }
  state.SetItemsProcessed(lines);
  std::remove(name.c_str());
}

}  // namespace

BENCHMARK(BM_FormOutput)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Snprintf)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
