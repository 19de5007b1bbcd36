// Task definitions built in memory for the tests of the task layer: a task
// that uses every table and owned object of the image, and the images of
// small tasks.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "repository/task/task_image.h"

namespace task_test {

inline TASK_REC* new_rec(int32_t prg, int32_t task, const char* name, uint32_t flags = 0) {
  auto* r = new TASK_REC();
  r->set_id(prg);
  bytes::put_le32(r->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(task));
  r->set_name(name);
  r->set_flags(flags);
  r->image[TASK_REC::KIND_AT] = 'O';
  return r;
}

// Fills n entries of a table with a recognisable pattern (entry i, byte j).
inline void fill(TASK_DEF* d, TASK_TAB t, int32_t n, uint8_t seed) {
  uint8_t* e = d->append(t, n);
  const std::size_t len = static_cast<std::size_t>(n) * static_cast<std::size_t>(task_tab_desc(t).size);
  for (std::size_t j = 0; j < len; ++j) e[j] = static_cast<uint8_t>(seed + j * 7);
}

// A definition (with its form set in def->forms) that has entries in every
// table, two sub-tasks with letter lists, own fields, a form with an item,
// texts with and without a second text, both optional records and user
// events.
inline TASK_DEF* full_task(uint32_t flags = TASK_FLAG_EXTRA | TASK_FLAG_SQL) {
  TASK_DEF* d = task_def_new();
  d->rec = new_rec(7, 1, "Everything", flags);
  d->hdr = new TASK_HDR();
  d->forms = new DSP_SET();
  for (int32_t t = 0; t < TT_COUNT; ++t)
    if (t != TT_TEXTS && t != TT_HANDLERS && t != TT_ARG_ENTRIES) fill(d, static_cast<TASK_TAB>(t), 2, static_cast<uint8_t>(t * 11 + 1));
  fill(d, TT_HANDLERS, 2, 3);
  d->handler_args = {task_arg_default(), TASK_ARG{{17, 'U', 16, 0, 0, 0, 0, 16, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}}};
  fill(d, TT_ARG_ENTRIES, 1, 5);
  d->entry_args = {TASK_ARG{{17, 'X', 1, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                             9, 0, 0, 0, 3, 0, 'a', 'b', 'c', 0}}};
  uint8_t* tx = d->append(TT_TEXTS, 2);
  ent_word_set(tx, TX_LEN_AT, 5);
  ent_word_set(tx + 36, TX_LEN_AT, 3);
  ent_word_set(tx + 36, TX_FLAGS_AT, TX_FLAG_SECOND);
  d->texts = {{"Hello", ""}, {"abc", "second"}};
  for (int32_t i = 0; i < 2; ++i) {
    TASK_REC r;
    r.set_id(7);
    bytes::put_le32(r.image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(2 + i));
    r.set_name(i ? "Second" : "First");
    const uint8_t letters[] = {'A', 'N', 'D'};
    r.set_letters(letters, 3 - i);
    r.set_letters_len(3 - i);
    d->subtasks.push_back(r);
  }
  d->hdr->set_word(TASK_HDR::SUBTASKS_AT, 2);
  d->own = new DSRC_DEF();
  std::memset(d->own, 0, sizeof *d->own);
  d->own->fields = dsrc_def_alloc_fields(2);
  d->own->field_count = 2;
  fld_def_set_name(&d->own->fields[0], "Own text");
  fld_def_set_name(&d->own->fields[1], "Own number");
  d->hdr->set_word(TASK_HDR::OWN_FIELDS_AT, 2);
  DSP* f = d->forms->add_form();
  f->header()->form_number = 1;
  std::memset(d->extra, 0x5a, sizeof d->extra);
  std::memset(d->sql, 0x3c, sizeof d->sql);
  USER_EVENT e;
  e.words[0] = 41;
  e.arg = task_arg_default();
  e.letter = 'Y';
  e.word = 9;
  std::strcpy(e.text, "Refresh");
  d->events.push_back(e);
  e.words[0] = 42;
  d->events.push_back(e);
  return d;
}

// The image of a definition.
inline std::vector<uint8_t> image_of(TASK_DEF* d) {
  std::vector<uint8_t> out;
  task_image_make(d, d->forms, out);
  return out;
}

// A definition read from an image (record copied from rec); null with *err
// set when the read fails.
inline TASK_DEF* from_image(const TASK_REC& rec, const std::vector<uint8_t>& img, int32_t* err) {
  TASK_DEF* d = task_def_new();
  d->rec = new TASK_REC();
  std::memcpy(d->rec->image, rec.image, TASK_REC_SIZE);
  d->forms = new DSP_SET();
  *err = task_image_read(d, d->forms, img.data(), img.size(), 0);
  if (*err != TASK_IMG_OK) {
    task_def_delete(d);
    return nullptr;
  }
  return d;
}

}  // namespace task_test
