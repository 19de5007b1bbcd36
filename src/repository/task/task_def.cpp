/*
 * Builds, measures and frees the in-memory form of a task. Its tables are byte vectors of
 * fixed-size entries, and append and remove keep the header's count words equal to the vectors'
 * lengths. Everything a definition owns is given back in task_free_tables, which the destructor
 * calls.
 */
#include "repository/task/task_def.h"

#include <algorithm>
#include <cstring>

#include "props/field/fld_def.h"
#include "props/forms/dsp.h"

TASK_ARG task_arg_default() {
  TASK_ARG a;
  a.bytes = {17, 'S', 0, 0, 0, 0};
  return a;
}

// Gives the byte length of the packed argument at p, or 0 when len cuts it short. A tag below 16
// stands alone in 1 byte; otherwise a letter follows and sets the length, so the default argument
// above measures 2 + 4 = 6.
int32_t task_arg_packed_size(const uint8_t* p, std::size_t len) {
  if (len < 1) return 0;
  const uint8_t tag = p[0];
  if (tag < 16) return 1;
  if (len < 2) return 0;
  std::size_t n = 2;
  switch (static_cast<char>(p[1])) {
    case 'E': case 'P': case 'R': case 'S': n += 4; break;
    case 'I': n += 2; break;
    case 'T': n += 8; break;
    // With a tag of 17 or more the length depends on nested tags: 3 bytes when the next one is
    // below 16, else 8 or 16 by the tag at offset 7.
    case 'U': {
      if (tag < 17) break;
      if (len < n + 1) return 0;
      if (p[n] < 16) {
        n += 1;
        break;
      }
      n += 5;  // tag, task level
      if (len < n + 1) return 0;
      n += p[n] >= 16 ? 9 : 1;
      break;
    }
    case 'X': {
      n += 8 + 16 + 4;
      if (len < n + 2) return 0;
      // The name length sits at offset 30, so a name of 5 bytes gives 30 + 2 + 5 + 1 = 38.
      const std::size_t name = bytes::get_le16(p + n);
      n += 2 + name + 1;
      break;
    }
    default: break;
  }
  return n <= len ? static_cast<int32_t>(n) : 0;
}

DSP_SET::DSP_SET() = default;
DSP_SET::~DSP_SET() = default;
// The form is allocated on its own, so the returned pointer stays valid when the vector grows.
DSP* DSP_SET::add_form() {
  forms.push_back(std::make_unique<DSP>());
  return forms.back().get();
}

TASK_DEF::~TASK_DEF() { task_free_tables(this); }

// Cuts the fixed-width field at its first zero byte, then drops trailing blanks.
std::string TASK_DEF::name() const {
  if (!rec) return {};
  std::string s(reinterpret_cast<const char*>(rec->image + TASK_REC::NAME_AT), TASK_REC::NAME_LEN);
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Returns the first of n zeroed entries; the pointer holds only until the table is next resized.
uint8_t* TASK_DEF::append(TASK_TAB t, int32_t n) {
  const std::size_t at = tab[t].size();
  tab[t].resize(at + static_cast<std::size_t>(n) * TASK_TABS[t].size, 0);
  if (hdr) hdr->set_word(TASK_TABS[t].count_at, count(t));
  return tab[t].data() + at;
}

void TASK_DEF::remove(TASK_TAB t, int32_t i, int32_t n) {
  const int32_t c = count(t);
  if (i < 0 || i >= c || n <= 0) return;
  // Clamped to the end: removing 10 from position 3 of 5 removes 2.
  n = std::min(n, c - i);
  const auto sz = static_cast<std::size_t>(TASK_TABS[t].size);
  tab[t].erase(tab[t].begin() + static_cast<std::ptrdiff_t>(i * sz),
               tab[t].begin() + static_cast<std::ptrdiff_t>((i + n) * sz));
  if (hdr) hdr->set_word(TASK_TABS[t].count_at, count(t));
}

void handler_entry_init(uint8_t* e, int32_t id, int32_t first_op, int32_t count, char kind, char sub_kind) {
  ent_word_set(e, HD_ID_AT, id);
  ent_word_set(e, HD_OP_FIRST_AT, first_op);
  ent_word_set(e, HD_OP_COUNT_AT, count);
  // One past the last operation: first 4 and count 3 give 7.
  ent_word_set(e, HD_OP_LAST_AT, first_op + count);
  ent_word_set(e, HD_INT_A_AT, -1);
  ent_word_set(e, HD_INT_B_AT, -1);
  ent_word_set(e, HD_INT_C_AT, -1);
  e[HD_LETTER_AT] = 'S';
  ent_word_set(e, HD_WORD_A_AT, 'Y');
  ent_word_set(e, HD_WORD_B_AT, 'N');
  ent_word_set(e, HD_WORD_C_AT, 'S');
  ent_word_set(e, HD_WORD_D_AT, 'Y');
  e[HD_KIND_AT] = static_cast<uint8_t>(kind);
  e[HD_SUBKIND_AT] = static_cast<uint8_t>(sub_kind);
}

TASK_DEF* task_def_new() { return new TASK_DEF(); }

void task_def_delete(TASK_DEF* def) { delete def; }

// Owned pointers are set to null after deletion, so a second call finds nothing to free twice.
void task_free_tables(TASK_DEF* def) {
  if (!def) return;
  if (def->own) {
    dsrc_def_free_fields(&def->own->fields, &def->own->field_count);
    dsrc_def_free(def->own, 0);
    delete def->own;
    def->own = nullptr;
  }
  def->events.clear();
  for (TASK_REC& r : def->subtasks) r.free_letters();
  def->subtasks.clear();
  // Swapping with an empty vector gives the memory back, which clear would not.
  for (auto& t : def->tab) std::vector<uint8_t>().swap(t);
  def->handler_args.clear();
  def->entry_args.clear();
  def->handlers_decoded.store(nullptr, std::memory_order_relaxed);
  def->decoded.reset();
  def->texts.clear();
  delete def->forms;
  def->forms = nullptr;
  def->field_map.clear();
  def->field_attr.clear();
  // Only forgotten here, not deleted.
  def->main_file = nullptr;
  std::memset(def->extra, 0, sizeof def->extra);
  std::memset(def->sql, 0, sizeof def->sql);
  delete def->hdr;
  def->hdr = nullptr;
  if (def->rec) {
    def->rec->free_letters();
    delete def->rec;
    def->rec = nullptr;
  }
}
