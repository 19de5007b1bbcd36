// A record lock through the lock table and the shared lock file beside a
// bare fcntl lock pair; a record-cache lookup beside a std::map lookup.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/txn_ctx.h"
#include "settings/env_context.h"
#include "rt/services_install.h"
#include "settings/env_record.h"

namespace {

// The lock gates wait through the engine's layers.
const bool g_tables = (engine_services_install(), true);

std::string temp_dir() {
  char t[] = "/tmp/qntxnbenchXXXXXX";
  return mkdtemp(t);
}

void BM_LockRecordThroughTheLockFile(benchmark::State& state) {
  ENV_RECORD env;
  char name[] = "qnlock.lck";
  env.k.lock_file = name;
  env_main_set(&env);
  const std::string dir = temp_dir() + "/";
  FM_CTX ctx(nullptr);
  ctx.context_id = 1;
  lock_attach(ctx);
  int32_t reg = -1;
  lockfile_register(&ctx, dir.c_str(), &reg, 1, 0);
  uint32_t key = 0;
  for (auto _ : state) {
    int fresh = 0, released = 0;
    const LOCK_PAIR p{reg, ++key & 1023};
    benchmark::DoNotOptimize(lock_record(ctx, p, &fresh));
    lock_record_release(ctx, p, &released);
  }
  if (reg < 0) state.SkipWithError("no lock file");
  lock_detach(ctx);
  env.k.lock_file = nullptr;
  env_main_set(nullptr);
}
BENCHMARK(BM_LockRecordThroughTheLockFile);

void BM_BareFcntlLockPair(benchmark::State& state) {
  const std::string path = temp_dir() + "/bare.lck";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
  uint32_t key = 0;
  for (auto _ : state) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x10000000 + (++key & 1023);
    fl.l_len = 1;
    benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &fl));
    fl.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &fl);
  }
  ::close(fd);
}
BENCHMARK(BM_BareFcntlLockPair);

constexpr int RECORDS = 1000;
constexpr int VALUES = 64;

void BM_RecordCacheGet(benchmark::State& state) {
  FM_CTX ctx(nullptr);
  FM_OPREC rec{};
  FM_OPEN_FILE ofr{};
  DSRC_DEF def{};
  ofr.def = &def;
  rec.open_table = &ofr;
  rec.field_count = 1;
  FLD_SLOT slot{0, VALUES, 1};
  rec.slots = &slot;
  rec.values_len = VALUES;
  std::vector<uint8_t> values(VALUES, 'x');
  rec.values = values.data();
  VAL_BUF pos{};
  VAL_BUF::setup(&pos, 8);
  rec.position = &pos;
  rec.cache_handle = -1;
  rec_cache_open(ctx, &rec);
  auto at = [&](uint64_t p) {
    for (int b = 0; b < 8; ++b) pos.data()[b] = static_cast<uint8_t>(p >> (8 * (7 - b)));
    pos.is_null = 0;
  };
  for (int i = 0; i < RECORDS; ++i) {
    at(static_cast<uint64_t>(i) * 7919 % 100003);
    rec_cache_put(ctx, &rec, 0, 0);
  }
  int i = 0;
  for (auto _ : state) {
    at(static_cast<uint64_t>(i++ % RECORDS) * 7919 % 100003);
    benchmark::DoNotOptimize(rec_cache_get(ctx, &rec));
  }
  VAL_BUF::free(&pos);
  txn_ctx_free(ctx);
}
BENCHMARK(BM_RecordCacheGet);

void BM_StdMapGet(benchmark::State& state) {
  std::map<uint64_t, std::vector<uint8_t>> m;
  std::vector<uint8_t> values(VALUES, 'x');
  for (int i = 0; i < RECORDS; ++i) m[static_cast<uint64_t>(i) * 7919 % 100003] = values;
  int i = 0;
  for (auto _ : state) {
    auto it = m.find(static_cast<uint64_t>(i++ % RECORDS) * 7919 % 100003);
    std::memcpy(values.data(), it->second.data(), VALUES);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_StdMapGet);

}  // namespace

