// Fuzz target of the packed property list reader and the records that embed
// packed lists.
//
// Input: one mode byte, then the bytes. Mode 0: a packed list; 1: a stored
// model; 2: a models block whose model count is the next byte; 3: a field's
// database attribute block; 4: a control-file field record. The bytes are
// copied into a block of exactly their size, so ASan sees any read past it.
// Checks that a reader never claims more bytes than it was given, and that
// whatever reads packs again to bytes that read back to the same packed form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"

namespace {

std::vector<uint8_t> pack(const PROP_LIST& l) {
  std::vector<uint8_t> b(static_cast<std::size_t>(l.PackSize()));
  l.Pack(b.data());
  return b;
}

void check_repack(const PROP_LIST& l) {
  const std::vector<uint8_t> once = pack(l);
  PROP_LIST again;
  if (again.Unpack(once.data(), once.size()) != static_cast<int32_t>(once.size())) std::abort();
  if (pack(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const std::size_t n = bytes.size();
  switch (mode % 5) {
    case 0: {
      PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
      const int32_t used = l.Unpack(p, n);
      if (used > static_cast<int32_t>(n)) std::abort();
      if (used > 0) check_repack(l);
      break;
    }
    case 1: {
      MODEL m;
      const int32_t used = m.read(p, n);
      if (used > static_cast<int32_t>(n)) std::abort();
      if (used > 0) check_repack(*m.props());
      break;
    }
    case 2: {
      if (n < 1) break;
      MODEL_VEC models;
      const int32_t used = models_block_read(models, p + 1, n - 1, p[0]);
      if (used > static_cast<int32_t>(n - 1)) std::abort();
      if (used >= 0 && models.count() != p[0]) std::abort();
      break;
    }
    case 3: {
      FLD_DEF f{};
      fld_def_init(&f, 'A');
      const int32_t used = fld_db_attr_read(&f, p, n);
      if (used > static_cast<int32_t>(n)) std::abort();
      fld_def_free(&f);
      break;
    }
    default: {
      FLD_DEF f{};
      fld_def_init(&f, 'N');
      const int32_t used = fld_def_read(&f, p, n);
      if (used > static_cast<int32_t>(n)) std::abort();
      if (used > 0) check_repack(*f.props);
      fld_def_free(&f);
      break;
    }
  }
  return 0;
}
