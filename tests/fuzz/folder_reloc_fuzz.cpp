// Fuzz target of the folder-list loader and the relocation walks.
//
// Input: one mode byte, then the rest.
//   mode % 4 == 0: a stored folder list: folder count (4 bytes), stored size
//     (4 bytes), then the record's bytes; a list that loads is queried and
//     written again, and its written form must load to the same list.
//   1: compiled code, walked with rewriting callbacks (the code is also
//     expression 1 of the current task, so ExpCalc calls recurse), then
//     scanned.
//   2: a code pool holding a task reference list (offset and length in the
//     first two bytes).
//   3: the tables of a task, built from the input as small signed words,
//     with expressions over the rest; every expression is relocated and the
//     client/server marks computed.
// Every buffer is of exactly its size, so ASan sees any read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "repository/folder/folders.h"
#include "repository/reloc/expr_walk.h"
#include "repository/reloc/task_reloc.h"

namespace {

struct CHOICES {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t next() { return at < n ? p[at++] : 0; }
  int32_t word32() {
    int32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<int32_t>(next()) << (8 * k);
    return v;
  }
};

class FUZZ_OWNER : public FOLDER_OWNER {
 public:
  FUZZ_OWNER(int32_t kind, std::vector<int32_t> words) : kind_(kind), words_(std::move(words)) {}
  int32_t folder_owner_kind() const override { return kind_; }
  int32_t folder_owner_count() const override { return static_cast<int32_t>(words_.size()) - (kind_ == 2 ? 1 : 0); }
  int32_t folder_owner_entry_folder(int32_t position) const override {
    if (position < 0 || position >= static_cast<int32_t>(words_.size())) std::abort();
    return words_[static_cast<size_t>(position)];
  }

 private:
  int32_t kind_;
  std::vector<int32_t> words_;
};

void fuzz_folders(CHOICES& c) {
  const int32_t count = c.word32();
  const int32_t stored = c.word32();
  std::vector<uint8_t> rest(c.p + c.at, c.p + c.n);
  FOLDERS f;
  const int32_t got = folders_load(f, count, stored, rest.empty() ? nullptr : rest.data(), rest.size());
  if (got == FOLDERS::DAMAGED) {
    if (f.folder_count() != 0) std::abort();
    return;
  }
  if (got != count || f.stored_size() != stored) std::abort();
  std::vector<uint8_t> packed;
  folders_pack_buffer(&f, packed);
  FOLDERS g;
  if (folders_load(g, count, stored, packed.data(), packed.size()) != count) std::abort();
  std::vector<uint8_t> again;
  folders_pack_buffer(&g, again);
  if (again != packed) std::abort();
  // Entries: folder words from the first bytes of the record.
  const int32_t kind = 1 + (count & 7);
  std::vector<int32_t> words;
  for (size_t k = 0; k < rest.size() && k < 16; ++k) words.push_back(static_cast<int8_t>(rest[k]));
  if (kind == 2 && words.empty()) words.push_back(0);
  FUZZ_OWNER owner(kind, words);
  f.set_owner(&owner);
  int32_t total = f.entry_count(0);
  for (int32_t i = 0; i < f.folder_count() && i < 64; ++i) {
    const FOLDER_CLASS* x = f.at(i);
    if (x == nullptr || f.index_of(x->id()) > i) std::abort();
    if (f.index_of(x->id()) == i) total += f.entry_count(x->id());
    f.prg_folder_of(x->start());
  }
  (void)total;
}

int32_t field_cb(uint16_t* level, uint16_t* id, void*) {
  *level = static_cast<uint16_t>(*level + 1);
  *id = static_cast<uint16_t>(*id ^ 0x5A5A);
  return *id;
}
int32_t number_cb(uint16_t, int32_t* first, int32_t* second, void*) {
  *first = static_cast<int32_t>(static_cast<uint32_t>(*first) * 3u + 1u);
  if (second != first) *second = static_cast<int32_t>(0u - static_cast<uint32_t>(*second));
  return *first;
}

void fuzz_code(CHOICES& c) {
  std::vector<uint8_t> code(c.p + c.at, c.p + c.n);
  if (code.empty()) return;
  std::vector<uint8_t> pool(code);
  std::vector<EXP_ENTRY> entries = {EXP_ENTRY{0, static_cast<int32_t>(pool.size()), 1, 0},
                                    EXP_ENTRY{0, static_cast<int32_t>(pool.size()), 1, 0}};
  RELOC_TASK task;
  task.exprs = entries.data();
  task.expr_count = 2;
  task.pool = pool.data();
  task.pool_size = static_cast<int32_t>(pool.size());
  RELOC_STACK s;
  s.current = &task;
  int32_t expcalc = 0;
  uint8_t flags = 0;
  expr_code_walk(s, code.data(), static_cast<int32_t>(code.size()), field_cb, field_cb, number_cb, nullptr, &expcalc,
                 &flags);
  if (s.depth != 0) std::abort();
  if ((flags & 0x38) != 0 && (flags & 0x38) != 0x08 && (flags & 0x38) != 0x10 && (flags & 0x38) != 0x20) std::abort();
  std::vector<bool> ops(503), fields(100);
  expr_cs_scan(code.data(), static_cast<int32_t>(code.size()), &ops, &fields, flags);
  if ((flags & 3) == 3) std::abort();
}

void fuzz_reflist(CHOICES& c) {
  const int32_t offset = c.next();
  const int32_t length = c.next();
  std::vector<uint8_t> pool(c.p + c.at, c.p + c.n);
  RELOC_TASK task;
  task.pool = pool.empty() ? nullptr : pool.data();
  task.pool_size = static_cast<int32_t>(pool.size());
  task.has_reflist = true;
  task.reflist_offset = offset;
  task.reflist_length = length;
  RELOC_STACK s;
  reflist_relocate(s, task, field_cb, nullptr);
}

// A table of `count` records whose words are small signed numbers (letters
// included: 'R', 'T', 'V' ... are words below 128).
std::vector<uint8_t> table(CHOICES& c, int32_t size) {
  const int32_t count = c.next() % 6;
  std::vector<uint8_t> t(static_cast<size_t>(count * size));
  for (size_t k = 0; k + 4 <= t.size(); k += 4) bytes::put_le32(t.data() + k, static_cast<uint32_t>(static_cast<int8_t>(c.next())));
  return t;
}

RELOC_TABLE view(std::vector<uint8_t>& t, int32_t size) {
  return RELOC_TABLE{t.empty() ? nullptr : t.data(), static_cast<int32_t>(t.size()) / size};
}

void fuzz_task(CHOICES& c) {
  std::vector<uint8_t> fields = table(c, RELOC_FIELD_SIZE), ops = table(c, RELOC_OP_SIZE), op_list = table(c, 4),
                       handlers = table(c, RELOC_HANDLER_SIZE), args = table(c, RELOC_ARG_SIZE),
                       subtasks = table(c, RELOC_SUBTASK_SIZE);
  std::vector<uint8_t> kinds[RELOC_OP_KINDS + 1];
  for (int32_t k = 1; k <= RELOC_OP_KINDS; ++k)
    if (reloc_kind_record_size(k) != 0) kinds[k] = table(c, reloc_kind_record_size(k));
  std::vector<char> arg_kinds(handlers.size() / RELOC_HANDLER_SIZE);
  for (char& a : arg_kinds) a = static_cast<char>(c.next());
  std::vector<EXP_ENTRY> entries(c.next() % 5);
  for (EXP_ENTRY& e : entries) {
    e.offset = static_cast<int8_t>(c.next());
    e.length = static_cast<int8_t>(c.next());
  }
  std::vector<uint8_t> pool(c.p + c.at, c.p + c.n);
  RELOC_TASK task;
  task.exprs = entries.empty() ? nullptr : entries.data();
  task.expr_count = static_cast<int32_t>(entries.size());
  task.pool = pool.empty() ? nullptr : pool.data();
  task.pool_size = static_cast<int32_t>(pool.size());
  task.fields = view(fields, RELOC_FIELD_SIZE);
  task.ops = view(ops, RELOC_OP_SIZE);
  task.op_list = view(op_list, 4);
  task.handlers = view(handlers, RELOC_HANDLER_SIZE);
  task.handler_arg_kinds = arg_kinds.data();
  task.args = view(args, RELOC_ARG_SIZE);
  task.subtasks = view(subtasks, RELOC_SUBTASK_SIZE);
  for (int32_t k = 1; k <= RELOC_OP_KINDS; ++k)
    if (reloc_kind_record_size(k) != 0) task.kind_records[k] = view(kinds[k], reloc_kind_record_size(k));
  task.kind_letter = 'R';
  RELOC_STACK s;
  s.lookup_word = &task;
  s.task_at_level = [](int32_t level, void* w) -> const RELOC_TASK* {
    return level == 1 ? static_cast<const RELOC_TASK*>(w) : nullptr;
  };
  s.program_kind = [](int32_t, int32_t number, void*) -> char { return "\0RO"[static_cast<uint32_t>(number) % 3]; };
  expr_relocate_task(s, task, field_cb, field_cb, number_cb, nullptr);
  if (s.current != nullptr || s.depth != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CHOICES c{data + 1, size - 1};
  switch (data[0] % 4) {
    case 0:
      fuzz_folders(c);
      break;
    case 1:
      fuzz_code(c);
      break;
    case 2:
      fuzz_reflist(c);
      break;
    default:
      fuzz_task(c);
      break;
  }
  return 0;
}
