#include "repository/task/task_image.h"

#include <cstring>

#include "base/core/fatal.h"
#include "base/hooks/flwmtr.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"

namespace {

// The fixed tables in image order, with the place of the variable sections
// between them.
enum STEP : int32_t {
  S_TAB,
  S_SUBTASKS,
  S_LETTERS,
  S_HANDLER_ARGS,
  S_OWN_FIELDS,
  S_ENTRY_ARGS,
  S_FORMS,
  S_TEXTS,
  S_OPTIONAL,
  S_EVENTS,
};
struct SECTION {
  STEP step;
  TASK_TAB tab;
};
constexpr SECTION kOrder[] = {
    {S_SUBTASKS, TT_COUNT},   {S_LETTERS, TT_COUNT},     {S_TAB, TT_FILE_REFS},    {S_TAB, TT_FIELD_PAIRS},
    {S_TAB, TT_SEGMENTS},     {S_TAB, TT_HANDLERS},      {S_HANDLER_ARGS, TT_COUNT}, {S_TAB, TT_OPS},
    {S_TAB, TT_EIGHTS},       {S_TAB, TT_FIELDS},        {S_OWN_FIELDS, TT_COUNT}, {S_TAB, TT_FOURS},
    {S_TAB, TT_TWENTIES},     {S_TAB, TT_LINKS},         {S_TAB, TT_SIXTEENS},     {S_TAB, TT_CALLS},
    {S_TAB, TT_TWELVES},      {S_TAB, TT_PAIRS16},       {S_TAB, TT_ENTRY_FORM_A}, {S_TAB, TT_ENTRY_FORM_B},
    {S_TAB, TT_TWELVES_B},    {S_TAB, TT_PAIRS28},       {S_TAB, TT_ARG_ENTRIES},  {S_ENTRY_ARGS, TT_COUNT},
    {S_TAB, TT_EXPRS},        {S_TAB, TT_RANGES},        {S_TAB, TT_COMPS},        {S_FORMS, TT_COUNT},
    {S_TAB, TT_CODE_POOL},    {S_TAB, TT_TEXTS},         {S_TEXTS, TT_COUNT},      {S_TAB, TT_BYTE_POOL},
    {S_OPTIONAL, TT_COUNT},   {S_EVENTS, TT_COUNT},
};

constexpr int32_t kReserved = 4 + TASK_EXTRA_SIZE + TASK_SQL_SIZE;  // event count, optional records
constexpr int32_t kEventFixed = 1 + 20 + 1 + 4 + 31;

int32_t own_count(const TASK_DEF* def) { return def->own ? def->own->field_count : 0; }

int64_t own_block_size(const TASK_DEF* def) {
  int64_t n = 0;
  for (int32_t i = 0; i < own_count(def); ++i) n += fld_def_packed_size(&def->own->fields[i]);
  return n;
}

int64_t event_size(const USER_EVENT& e) { return kEventFixed + static_cast<int64_t>(e.arg.bytes.size()); }

// ---- the bounded cursor ----
struct CURSOR {
  const uint8_t* p;
  const uint8_t* end;
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  bool take(void* dst, std::size_t n) {
    if (n > left()) return false;
    if (n) std::memcpy(dst, p, n);
    p += n;
    return true;
  }
  bool word(int32_t* v) {
    if (left() < 4) return false;
    *v = bytes::get_le32s(p);
    p += 4;
    return true;
  }
};

void put(uint8_t*& w, const void* src, std::size_t n) {
  if (n) std::memcpy(w, src, n);
  w += n;
}
void put_word(uint8_t*& w, int32_t v) {
  bytes::put_le32(w, static_cast<uint32_t>(v));
  w += 4;
}

bool read_arg(CURSOR& c, TASK_ARG* a) {
  const int32_t n = task_arg_packed_size(c.p, c.left());
  if (n <= 0) return false;
  a->bytes.assign(c.p, c.p + n);
  c.p += n;
  return true;
}

int32_t fail(TASK_DEF* def, DSP_SET* forms, int32_t err) {
  // Keep the record: the caller decides about it; the tables go.
  TASK_REC* rec = def->rec;
  DSP_SET* kept = def->forms;
  def->rec = nullptr;
  def->forms = nullptr;
  task_free_tables(def);
  def->rec = rec;
  def->forms = kept;
  if (forms) forms->forms.clear();
  flwmtr_error(nullptr, "Task image damaged (%s), PrgIsn: %d, TskIsn: %d", task_img_err_text(err),
               rec ? rec->id() : 0, rec ? rec->task_id() : 0);
  return err;
}

}  // namespace

const char* task_img_err_text(int32_t err) {
  switch (err) {
    case TASK_IMG_OK: return "ok";
    case TASK_IMG_SHORT: return "a section runs past the image";
    case TASK_IMG_BAD_COUNT: return "a count is out of range";
    case TASK_IMG_BAD_SIZE: return "the size word disagrees with the image";
    case TASK_IMG_BAD_ARG: return "an event descriptor is damaged";
    case TASK_IMG_BAD_FIELDS: return "the own-field block is damaged";
    case TASK_IMG_BAD_FORM: return "a form is damaged";
    case TASK_IMG_BAD_EVENT: return "a user event is damaged";
    case TASK_IMG_TOO_BIG: return "Task Is Too Big";
    default: return "unknown error";
  }
}

int64_t task_image_size(TASK_DEF* def, const DSP_SET* forms) {
  if (!def || !def->hdr) return 0;
  const int64_t own = own_block_size(def);
  def->hdr->set_word(TASK_HDR::OWN_BLOCK_SIZE_AT, static_cast<int32_t>(own > INT32_MAX ? INT32_MAX : own));
  int64_t n = 0;
  for (int32_t t = 0; t < TT_COUNT; ++t) n += static_cast<int64_t>(def->tab[t].size());
  n += static_cast<int64_t>(def->subtasks.size()) * TASK_REC_SIZE;
  for (const TASK_REC& r : def->subtasks) n += r.letters_len() > 0 ? r.letters_len() : 0;
  n += own;
  for (const TASK_ARG& a : def->handler_args) n += static_cast<int64_t>(a.bytes.size());
  for (const TASK_ARG& a : def->entry_args) n += static_cast<int64_t>(a.bytes.size());
  n += 4;
  if (forms)
    for (const auto& f : forms->forms) n += f->image_size();
  for (const TASK_TEXT& t : def->texts) {
    n += static_cast<int64_t>(t.first.size());
  }
  for (int32_t i = 0; i < def->count(TT_TEXTS); ++i)
    if (ent_word(def->entry(TT_TEXTS, i), TX_FLAGS_AT) & TX_FLAG_SECOND)
      n += 1 + static_cast<int64_t>(i < static_cast<int32_t>(def->texts.size()) ? def->texts[static_cast<std::size_t>(i)].second.size() : 0);
  n += kReserved;
  if (n != 0) n += TASK_HDR_SIZE;
  for (const USER_EVENT& e : def->events) n += event_size(e);
  if (n > TASK_IMAGE_MAX) {
    flwmtr_error(nullptr, "Task Is Too Big (%lld bytes), PrgIsn: %d, TskIsn: %d", static_cast<long long>(n),
                 def->prg_id(), def->task_id());
    return -1;
  }
  return n;
}

bool task_image_make(TASK_DEF* def, const DSP_SET* forms, std::vector<uint8_t>& out) {
  if (!def || !def->hdr || !def->rec) return false;
  const int32_t run_word = def->hdr->word(TASK_HDR::RUN_WORD_AT);
  def->hdr->set_word(TASK_HDR::RUN_WORD_AT, 0);
  // The counts follow the tables.
  for (int32_t t = 0; t < TT_COUNT; ++t)
    def->hdr->set_word(task_tab_desc(static_cast<TASK_TAB>(t)).count_at, def->count(static_cast<TASK_TAB>(t)));
  def->hdr->set_word(TASK_HDR::SUBTASKS_AT, static_cast<int32_t>(def->subtasks.size()));
  def->hdr->set_word(TASK_HDR::OWN_FIELDS_AT, own_count(def));
  const int64_t size = task_image_size(def, forms);
  if (size < 0) {
    def->hdr->set_word(TASK_HDR::RUN_WORD_AT, run_word);
    return false;
  }
  bytes::put_le32(def->rec->image + TASK_REC::IMAGE_SIZE_AT, static_cast<uint32_t>(size));
  def->hdr->set_word(TASK_HDR::IMAGE_SIZE_AT, static_cast<int32_t>(size));
  out.assign(static_cast<std::size_t>(size), 0);
  if (size == 0) {
    def->hdr->set_word(TASK_HDR::RUN_WORD_AT, run_word);
    return true;
  }
  uint8_t* w = out.data();
  put(w, def->hdr->bytes, TASK_HDR_SIZE);
  for (const SECTION& s : kOrder) {
    switch (s.step) {
      case S_TAB: put(w, def->tab[s.tab].data(), def->tab[s.tab].size()); break;
      case S_SUBTASKS:
        for (const TASK_REC& r : def->subtasks) put(w, r.image, TASK_REC_SIZE);
        break;
      case S_LETTERS:
        for (const TASK_REC& r : def->subtasks)
          if (r.letters_len() > 0) put(w, r.letters, static_cast<std::size_t>(r.letters_len()));
        break;
      case S_HANDLER_ARGS:
        for (const TASK_ARG& a : def->handler_args) put(w, a.bytes.data(), a.bytes.size());
        break;
      case S_ENTRY_ARGS:
        for (const TASK_ARG& a : def->entry_args) put(w, a.bytes.data(), a.bytes.size());
        break;
      case S_OWN_FIELDS:
        for (int32_t i = 0; i < own_count(def); ++i) {
          fld_def_write(&def->own->fields[i], w);
          w += fld_def_packed_size(&def->own->fields[i]);
        }
        break;
      case S_FORMS:
        put_word(w, forms ? forms->count() : 0);
        if (forms)
          for (const auto& f : forms->forms) f->write_image(w);
        break;
      case S_TEXTS:
        for (int32_t i = 0; i < def->count(TT_TEXTS); ++i) {
          const TASK_TEXT* t = i < static_cast<int32_t>(def->texts.size()) ? &def->texts[static_cast<std::size_t>(i)] : nullptr;
          if (t) put(w, t->first.data(), t->first.size());
          if (ent_word(def->entry(TT_TEXTS, i), TX_FLAGS_AT) & TX_FLAG_SECOND) {
            const std::size_t n = t ? t->second.size() : 0;
            *w++ = static_cast<uint8_t>(n);
            if (t) put(w, t->second.data(), n);
          }
        }
        break;
      case S_OPTIONAL:
        if (def->flags() & TASK_FLAG_EXTRA) put(w, def->extra, TASK_EXTRA_SIZE);
        if (def->flags() & TASK_FLAG_SQL) put(w, def->sql, TASK_SQL_SIZE);
        break;
      case S_EVENTS:
        put_word(w, static_cast<int32_t>(def->events.size()));
        for (const USER_EVENT& e : def->events) {
          *w++ = 17;
          for (int32_t k : e.words) put_word(w, k);
          put(w, e.arg.bytes.data(), e.arg.bytes.size());
          *w++ = static_cast<uint8_t>(e.letter);
          put_word(w, e.word);
          put(w, e.text, sizeof e.text);
        }
        break;
    }
  }
  def->hdr->set_word(TASK_HDR::RUN_WORD_AT, run_word);
  return true;
}

int32_t task_image_read(TASK_DEF* def, DSP_SET* forms, const uint8_t* image, std::size_t len, int32_t app_index) {
  (void)app_index;
  if (!def || !def->rec) return TASK_IMG_BAD_COUNT;
  if (len > static_cast<std::size_t>(TASK_IMAGE_MAX)) return fail(def, forms, TASK_IMG_TOO_BIG);
  if (len < static_cast<std::size_t>(TASK_HDR_SIZE)) return fail(def, forms, TASK_IMG_SHORT);
  CURSOR c{image, image + len};
  int64_t old_event_growth = 0;  // older user events are stored shorter
  if (!def->hdr) def->hdr = new TASK_HDR();
  c.take(def->hdr->bytes, TASK_HDR_SIZE);
  TASK_HDR& h = *def->hdr;
  if (h.word(TASK_HDR::IMAGE_SIZE_AT) != static_cast<int32_t>(len)) return fail(def, forms, TASK_IMG_BAD_SIZE);
  // Every count first: none may be negative or need more bytes than there are.
  for (int32_t t = 0; t < TT_COUNT; ++t) {
    const TASK_TAB_DESC& d = task_tab_desc(static_cast<TASK_TAB>(t));
    const int64_t n = h.word(d.count_at);
    if (n < 0 || n * d.size > static_cast<int64_t>(len)) return fail(def, forms, TASK_IMG_BAD_COUNT);
  }
  const int32_t subs = h.word(TASK_HDR::SUBTASKS_AT);
  const int32_t owns = h.word(TASK_HDR::OWN_FIELDS_AT);
  const int32_t own_size = h.word(TASK_HDR::OWN_BLOCK_SIZE_AT);
  if (subs < 0 || static_cast<int64_t>(subs) * TASK_REC_SIZE > static_cast<int64_t>(len) || owns < 0 ||
      owns > static_cast<int32_t>(len) || own_size < 0 || own_size > static_cast<int32_t>(len) ||
      (owns > 0 && own_size == 0))
    return fail(def, forms, TASK_IMG_BAD_COUNT);
  for (const SECTION& s : kOrder) {
    switch (s.step) {
      case S_TAB: {
        const TASK_TAB_DESC& d = task_tab_desc(s.tab);
        const std::size_t n = static_cast<std::size_t>(h.word(d.count_at)) * static_cast<std::size_t>(d.size);
        if (n > c.left()) return fail(def, forms, TASK_IMG_SHORT);
        def->tab[s.tab].assign(c.p, c.p + n);
        c.p += n;
        break;
      }
      case S_SUBTASKS:
        def->subtasks.resize(static_cast<std::size_t>(subs));
        for (TASK_REC& r : def->subtasks) {
          if (!c.take(r.image, TASK_REC_SIZE)) return fail(def, forms, TASK_IMG_SHORT);
          r.letters = nullptr;
        }
        break;
      case S_LETTERS:
        for (TASK_REC& r : def->subtasks) {
          const int32_t n = r.letters_len();
          if (n < 0) return fail(def, forms, TASK_IMG_BAD_COUNT);
          if (static_cast<std::size_t>(n) > c.left()) return fail(def, forms, TASK_IMG_SHORT);
          r.set_letters(c.p, n);
          c.p += n;
        }
        break;
      case S_HANDLER_ARGS:
        def->handler_args.resize(static_cast<std::size_t>(def->count(TT_HANDLERS)));
        for (TASK_ARG& a : def->handler_args)
          if (!read_arg(c, &a)) return fail(def, forms, TASK_IMG_BAD_ARG);
        break;
      case S_ENTRY_ARGS:
        def->entry_args.resize(static_cast<std::size_t>(def->count(TT_ARG_ENTRIES)));
        for (TASK_ARG& a : def->entry_args)
          if (!read_arg(c, &a)) return fail(def, forms, TASK_IMG_BAD_ARG);
        break;
      case S_OWN_FIELDS: {
        if (static_cast<std::size_t>(own_size) > c.left()) return fail(def, forms, TASK_IMG_SHORT);
        def->own = new DSRC_DEF();
        std::memset(def->own, 0, sizeof *def->own);
        if (owns > 0) {
          def->own->fields = dsrc_def_alloc_fields(owns);
          def->own->field_count = owns;
          def->own->last_field_number = owns;
        }
        std::size_t used = 0;
        for (int32_t i = 0; i < owns; ++i) {
          const int32_t n = fld_def_read(&def->own->fields[i], c.p + used, static_cast<std::size_t>(own_size) - used);
          if (n <= 0) return fail(def, forms, TASK_IMG_BAD_FIELDS);
          used += static_cast<std::size_t>(n);
        }
        if (used != static_cast<std::size_t>(own_size)) return fail(def, forms, TASK_IMG_BAD_FIELDS);
        c.p += own_size;
        break;
      }
      case S_FORMS: {
        int32_t n = 0;
        if (!c.word(&n)) return fail(def, forms, TASK_IMG_SHORT);
        if (n < 0 || static_cast<std::size_t>(n) > c.left()) return fail(def, forms, TASK_IMG_BAD_COUNT);
        for (int32_t i = 0; i < n; ++i) {
          DSP* f = forms ? forms->add_form() : nullptr;
          DSP scratch;
          if (!f) f = &scratch;
          const uint8_t* at = c.p;
          if (f->read_image(at, c.left()) != DSP_IMAGE_OK || at > c.end) return fail(def, forms, TASK_IMG_BAD_FORM);
          c.p = at;
        }
        break;
      }
      case S_TEXTS: {
        const int32_t n = def->count(TT_TEXTS);
        def->texts.resize(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* e = def->entry(TT_TEXTS, i);
          const int32_t l = ent_word(e, TX_LEN_AT);
          if (l < 0) return fail(def, forms, TASK_IMG_BAD_COUNT);
          if (static_cast<std::size_t>(l) > c.left()) return fail(def, forms, TASK_IMG_SHORT);
          TASK_TEXT& t = def->texts[static_cast<std::size_t>(i)];
          t.first.assign(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(l));
          c.p += l;
          if (ent_word(e, TX_FLAGS_AT) & TX_FLAG_SECOND) {
            if (c.left() < 1) return fail(def, forms, TASK_IMG_SHORT);
            const std::size_t m = *c.p++;
            if (m > c.left()) return fail(def, forms, TASK_IMG_SHORT);
            t.second.assign(reinterpret_cast<const char*>(c.p), m);
            c.p += m;
          }
        }
        break;
      }
      case S_OPTIONAL:
        if ((def->flags() & TASK_FLAG_EXTRA) && !c.take(def->extra, TASK_EXTRA_SIZE))
          return fail(def, forms, TASK_IMG_SHORT);
        if ((def->flags() & TASK_FLAG_SQL) && !c.take(def->sql, TASK_SQL_SIZE)) return fail(def, forms, TASK_IMG_SHORT);
        break;
      case S_EVENTS: {
        int32_t n = 0;
        if (!c.word(&n)) return fail(def, forms, TASK_IMG_SHORT);
        if (n < 0 || static_cast<int64_t>(n) * (1 + 31) > static_cast<int64_t>(c.left()))
          return fail(def, forms, TASK_IMG_BAD_COUNT);
        def->events.assign(static_cast<std::size_t>(n), USER_EVENT{});
        for (USER_EVENT& e : def->events) {
          if (c.left() < 1) return fail(def, forms, TASK_IMG_SHORT);
          const uint8_t tag = *c.p++;
          if (tag < 16) {
            // An older event carries only its name: its words stay zero, its
            // descriptor the default one. Older events are written back in
            // the current form, larger by the difference.
            e.arg = task_arg_default();
            if (!c.take(e.text, sizeof e.text)) return fail(def, forms, TASK_IMG_SHORT);
            old_event_growth += event_size(e) - (1 + 31);
            continue;
          }
          for (int32_t& k : e.words)
            if (!c.word(&k)) return fail(def, forms, TASK_IMG_SHORT);
          if (!read_arg(c, &e.arg)) return fail(def, forms, TASK_IMG_BAD_ARG);
          if (tag > 16) {
            if (c.left() < 5) return fail(def, forms, TASK_IMG_SHORT);
            e.letter = static_cast<char>(*c.p++);
            c.word(&e.word);
          } else {
            e.letter = 'N';
            e.word = 0;
            old_event_growth += 1 + 4;
          }
          if (!c.take(e.text, sizeof e.text)) return fail(def, forms, TASK_IMG_SHORT);
        }
        break;
      }
    }
  }
  // What follows is the reserve of the optional records: zeros only.
  for (const uint8_t* p = c.p; p < c.end; ++p)
    if (*p != 0) return fail(def, forms, TASK_IMG_BAD_SIZE);
  if (task_image_size(def, forms) - old_event_growth != static_cast<int64_t>(len))
    return fail(def, forms, TASK_IMG_BAD_SIZE);
  return TASK_IMG_OK;
}
