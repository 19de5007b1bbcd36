#include "repository/task/task_header.h"

#include <cstring>

#include "base/hooks/env_access.h"
#include "base/text/local_lib.h"
#include "repository/task/task_load.h"

namespace {

void put4(TASK_HDR* h, int32_t at, char letter) { h->set_word(at, static_cast<unsigned char>(letter)); }

}  // namespace

char task_header_default(TASK_HDR* hdr, TASK_REC* rec, const TASK_HDR_ENV& env) {
  std::memset(hdr->bytes, 0, TASK_HDR_SIZE);
  uint8_t* b = hdr->bytes;
  for (int32_t at = 32; at <= 68; at += 4) put4(hdr, at, 'Y');
  for (int32_t at : {76, 80, 84, 116, 336, 340}) put4(hdr, at, 'Y');
  for (int32_t at : {88, 92, 96, 100, 104, 108, 112, 144, 148, 412}) put4(hdr, at, 'N');
  b[352] = 'N';
  b[354] = 'A';
  b[355] = 'A';
  b[356] = 'M';
  b[357] = 'R';
  b[358] = 'V';
  b[360] = 'B';
  b[369] = 'A';
  b[370] = 'P';
  b[400] = 'O';

  const bool deep = env.levels > 2;
  const char kind = deep && env.level1_kind == 'R' ? 'R' : 'O';
  put4(hdr, 72, kind == 'R' ? 'N' : 'Y');
  if (deep) {
    b[376] = 'W';
    b[353] = env.parent_353;
    b[359] = 'N';
  } else {
    const char t = env.trans_setting;
    const bool known = t == 'D' || t == 'N' || t == 'P' || t == 'W';
    b[376] = static_cast<uint8_t>(known ? t : 'D');
    b[359] = 'D';
    b[353] = 'M';
    if (env.language == 'J' && kind == 'O' && t == 'P') {
      b[353] = 'O';
      b[357] = 'R';
      b[359] = 'N';
      b[370] = 'L';
    }
  }
  if (rec) rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
  return kind;
}

void task_header_default_ctx(CTL_STACK* context, TASK_HDR* hdr, TASK_REC* rec) {
  const TASKDEF_SERVICES& s = taskdef_services();
  TASK_HDR_ENV env;
  const int32_t existing = s.tree_depth(context);
  env.levels = existing + 1;
  if (const TASK_DEF* l1 = env.levels > 2 ? s.task_at(context, 1) : nullptr; l1 && l1->rec)
    env.level1_kind = static_cast<char>(l1->rec->image[TASK_REC::KIND_AT]);
  if (const TASK_DEF* parent = existing > 0 ? s.task_at(context, existing - 1) : nullptr; parent && parent->hdr)
    env.parent_353 = parent->hdr->bytes[353];
  const char* t = env_value("SpecialDefaultTransactionMode");
  env.trans_setting = t && t[0] && !t[1] ? t[0] : (t && t[0] ? '?' : 0);
  env.language = local_language_letter();
  task_header_default(hdr, rec, env);
}
