// Storage conversion of a 20-field record (texts, integers, decimal and
// sortable numbers, a float, a date, a time and a logical) both ways,
// beside a memcpy of the same stored bytes.
#include "fm/def/stor_conv.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/tables/prop_ids.h"

namespace {

struct SPEC {
  char attribute;
  int32_t storage;
  int32_t length;
  int32_t whole;
  int32_t dec;
};

constexpr SPEC kFields[20] = {
    {'A', STOR_STRING, 10, 0, 0},        {'A', STOR_STRING, 30, 0, 0},        {'A', STOR_STRING, 8, 0, 0},
    {'A', STOR_ZSTRING, 20, 0, 0},       {'A', STOR_STRING, 40, 0, 0},        {'A', STOR_LSTRING, 12, 0, 0},
    {'N', STOR_SIGNED, 4, 9, 0},         {'N', STOR_SIGNED, 4, 9, 0},         {'N', STOR_SIGNED, 2, 4, 0},
    {'N', STOR_SIGNED, 4, 9, 0},         {'N', STOR_UNSIGNED, 4, 9, 0},       {'N', STOR_UNSIGNED, 2, 4, 0},
    {'N', STOR_PACKED, 6, 9, 2},         {'N', STOR_PACKED, 4, 5, 2},         {'N', STOR_QUARN_NUMBER, 8, 10, 2},
    {'N', STOR_QUARN_NUMBER, 6, 8, 0},   {'N', STOR_FLOAT, 8, 10, 4},         {'D', STOR_STRING_DATE, 8, 0, 0},
    {'T', STOR_INT_TIME, 4, 0, 0},       {'B', STOR_STRING_LOGICAL, 1, 0, 0},
};

void prop(FLD_DEF* f, int32_t id, int32_t v) { f->props->PropById(id, false)->SetInt(v, f->props); }

struct RECORD {
  FLD_DEF fields[20];
  std::vector<int32_t> value_ofs, stored_ofs;
  std::vector<uint8_t> values, stored;
  STOR_CONV conv;

  RECORD() {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
    stor_conv_init(&conv, nullptr);
    int32_t v = 0, s = 0;
    for (int i = 0; i < 20; ++i) {
      const SPEC& k = kFields[i];
      FLD_DEF* f = fields + i;
      fld_def_init(f, k.attribute);
      prop(f, PROP_TYPE_STORAGE, k.storage);
      prop(f, PROP_TYPE_LENGTH, k.length);
      if (k.attribute == 'N') {
        prop(f, PROP_TYPE_WHOLE, k.whole);
        prop(f, PROP_TYPE_DEC, k.dec);
        prop(f, PROP_TYPE_NEGATIVE, 1);
      }
      value_ofs.push_back(v);
      stored_ofs.push_back(s);
      v += fld_def_value_size(f);
      s += fld_def_stored_len(f);
    }
    values.assign(static_cast<std::size_t>(v), ' ');
    stored.assign(static_cast<std::size_t>(s), 0);
    // Values of every field.
    int32_t n = 0;
    for (int i = 0; i < 20; ++i) {
      uint8_t* p = values.data() + value_ofs[static_cast<std::size_t>(i)];
      switch (kFields[i].attribute) {
        case 'A': std::memset(p, 'a' + i, static_cast<std::size_t>(kFields[i].length / 2)); break;
        case 'B': *p = 1; break;
        case 'D': num_from_int(*reinterpret_cast<NUM_TYPE*>(p), 738000 + i); break;
        case 'T': num_from_int(*reinterpret_cast<NUM_TYPE*>(p), 45296); break;
        default: {
          NUM_TYPE& num = *reinterpret_cast<NUM_TYPE*>(p);
          num_from_int(num, 12345 + 1000 * ++n);
          if (kFields[i].dec) {
            NUM_TYPE hundred;
            num_from_int(hundred, 100);
            NUM_TYPE q;
            conv.num.divide(q, num, hundred);
            num = q;
          }
        }
      }
    }
    to_storage();
  }
  ~RECORD() {
    for (FLD_DEF& f : fields) fld_def_free(&f);
    stor_conv_term(&conv);
    model_defaults().release();
  }
  void to_storage() {
    for (int i = 0; i < 20; ++i)
      fld_to_storage(conv, fields + i, stored.data() + stored_ofs[static_cast<std::size_t>(i)],
                     values.data() + value_ofs[static_cast<std::size_t>(i)]);
  }
  void from_storage() {
    for (int i = 0; i < 20; ++i)
      fld_from_storage(conv, fields + i, stored.data() + stored_ofs[static_cast<std::size_t>(i)],
                       values.data() + value_ofs[static_cast<std::size_t>(i)]);
  }
};

RECORD& record() {
  static RECORD r;
  return r;
}

void BM_ToStorage(benchmark::State& state) {
  RECORD& r = record();
  for (auto _ : state) {
    r.to_storage();
    benchmark::DoNotOptimize(r.stored.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.stored.size()));
}
BENCHMARK(BM_ToStorage);

void BM_FromStorage(benchmark::State& state) {
  RECORD& r = record();
  for (auto _ : state) {
    r.from_storage();
    benchmark::DoNotOptimize(r.values.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.stored.size()));
}
BENCHMARK(BM_FromStorage);

void BM_OneField(benchmark::State& state) {
  RECORD& r = record();
  const auto i = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    fld_to_storage(r.conv, r.fields + i, r.stored.data() + r.stored_ofs[i], r.values.data() + r.value_ofs[i]);
    fld_from_storage(r.conv, r.fields + i, r.stored.data() + r.stored_ofs[i], r.values.data() + r.value_ofs[i]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OneField)->DenseRange(0, 19);

void BM_MemcpyOfTheStoredBytes(benchmark::State& state) {
  RECORD& r = record();
  std::vector<uint8_t> copy(r.stored.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), r.stored.data(), r.stored.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.stored.size()));
}
BENCHMARK(BM_MemcpyOfTheStoredBytes);

}  // namespace

