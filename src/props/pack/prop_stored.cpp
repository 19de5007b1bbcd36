// Building composite values from stored form definitions.
#include "props/pack/prop_stored.h"

#include <cstring>

#include "base/core/memory.h"
#include "props/props_services.h"

namespace {

// A copy of (offset, length) of the pool, or null for length 0 or a range
// outside the pool.
char* pool_text(const STORED_FORM* form, int32_t offset, int32_t length) {
  // Offsets count from 1, so 0 never names a text.
  if (length <= 0 || offset < 1 || !form->pool) return nullptr;
  // Compares by subtraction, since offset + length could overflow. With a pool of 10 bytes, offset
  // 8 and length 3 just fit (3 against 10 - 7), and length 4 gives null.
  if (offset - 1 > form->pool_len || length > form->pool_len - (offset - 1)) return nullptr;
  return prop_text_dup_n(form->pool + (offset - 1), static_cast<std::size_t>(length));
}

}  // namespace

// start counts from 1 while the service is asked from 0, so start 1 reads record 0 first. The
// target is emptied even when count is 0 or less. If the service or a record is absent, the item
// keeps its fresh state and gets only its number, so count always matches the request.
void prop_params_from_task(PROP_PARAMS* target, int32_t count, int32_t start) {
  params_clear(target);
  if (count <= 0) return;
  const PROPS_SERVICES& s = props_services();
  target->items = prop_new_array<PROP_PARAM>(count);
  target->count = count;
  for (int32_t i = 0; i < count; ++i) {
    PROP_PARAM& it = target->items[i];
    const PROP_PARAM* rec = s.task_param ? s.task_param(start + i - 1) : nullptr;
    if (rec) {
      it = *rec;
      // The assignment above copied the record's own name pointer. It is replaced by a copy that
      // the target owns, cut at name_len in case the name has no terminator.
      it.name = rec->name ? prop_text_dup_n(rec->name, strnlen(rec->name, rec->name_len)) : nullptr;
    }
    // Must follow the copy of the record, which would overwrite the number.
    it.item = i + 1;
  }
}

PROP_CTX_VARS* prop_ctx_vars_from_stored(const STORED_CTX_VARS* stored) {
  if (!stored) return nullptr;
  // A stored record with nothing set yields null rather than an empty object, so callers must
  // expect null for more than a null input.
  if (!stored->expr_a && !stored->expr_b && !stored->param_count && !stored->param_start && !stored->flags[0] &&
      !stored->flags[1] && !stored->flags[2] && !stored->spare)
    return nullptr;
  auto* c = prop_new_rec<PROP_CTX_VARS>();
  c->expr_a = stored->expr_a;
  c->expr_b = stored->expr_b;
  std::memcpy(c->flags, stored->flags, 3);
  prop_params_from_task(&c->params, stored->param_count, stored->param_start);
  return c;
}

// The target is cleared before the range is checked, so a bad range leaves an empty list and not
// the old links.
void prop_links_from_stored(PROP_LINKS* target, const STORED_FORM* form, int32_t first, int32_t count) {
  links_clear(target);
  if (count < 1 || !form || first < 1 || first > form->link_count) return;
  // Clips a range that runs past the end: with 10 links, first 8 and count 5, three links remain.
  // Subtracting avoids an overflow of first + count.
  if (count > form->link_count - (first - 1)) count = form->link_count - (first - 1);
  target->items = prop_new_array<PROP_LINK>(count);
  target->count = count;
  for (int32_t i = 0; i < count; ++i) {
    const STORED_LINK& st = form->links[first - 1 + i];
    PROP_LINK& l = target->items[i];
    l.kind = st.kind;
    l.text1 = pool_text(form, st.text_off[0], st.text_len[0]);
    l.text2 = pool_text(form, st.text_off[1], st.text_len[1]);
    l.text3 = pool_text(form, st.text_off[2], st.text_len[2]);
    l.expr4 = st.expr4;
    prop_params_from_task(&l.params, st.param_count, st.first_param);
  }
}

// Each part is built only when it is wanted and both its target and the form are given; otherwise
// its target pointer is left untouched. The caller owns the new records. Whatever *tags or *fields
// pointed to before is not freed here.
void prop_merge_from_stored(bool want_tags, PROP_MERGE_TAGS** tags, bool want_fields, PROP_MERGE_FIELDS** fields,
                            const STORED_FORM* form) {
  if (want_tags && tags && form) {
    auto* m = prop_new_rec<PROP_MERGE_TAGS>();
    // A negative count is taken as 0, and the caller still receives a record, with no items.
    const int32_t n = form->tag_count > 0 ? form->tag_count : 0;
    m->items = prop_new_array<PROP_MERGE_TAG>(n);
    m->count = n;
    for (int32_t i = 0; i < n; ++i) {
      const STORED_MERGE_TAG& st = form->tags[i];
      PROP_MERGE_TAG& t = m->items[i];
      t.item = i + 1;
      t.name = pool_text(form, st.name_off, st.name_len);
      t.fld = PROP_FLD_REF{st.level, st.field};
      t.expr_b = st.expr_b;
      t.expr_c = st.expr_c;
      t.expr_a = st.expr_a;
      // text2 carries its length in the first byte and its characters after it; length 0 leaves
      // the tag's text as it was created.
      if (st.text2 && st.text2[0] > 0)
        t.text2 = prop_text_dup_n(reinterpret_cast<const char*>(st.text2 + 1), st.text2[0]);
    }
    *tags = m;
  }
  if (want_fields && fields && form) {
    auto* m = prop_new_rec<PROP_MERGE_FIELDS>();
    const int32_t nf = form->field_count > 0 ? form->field_count : 0;
    m->fields = prop_new_array<PROP_MERGE_FIELD>(nf);
    m->field_count = nf;
    for (int32_t i = 0; i < nf; ++i) {
      const STORED_MERGE_FIELD& st = form->fields[i];
      PROP_MERGE_FIELD& f = m->fields[i];
      f.item = i + 1;
      f.name = pool_text(form, st.name_off, st.name_len);
      f.expr = st.w[0];
      f.n1 = st.w[1];
      f.n2 = st.w[2];
    }
    const int32_t nr = form->raw_count > 0 ? form->raw_count : 0;
    // Raw records are copied as plain bytes. raw_count is set only together with the array, so it
    // never counts records that were not copied.
    if (nr > 0 && form->raws) {
      m->raws = prop_new_array<PROP_MERGE_RAW>(nr);
      std::memcpy(m->raws, form->raws, sizeof(PROP_MERGE_RAW) * static_cast<std::size_t>(nr));
      m->raw_count = nr;
    }
    const int32_t ng = form->group_count > 0 ? form->group_count : 0;
    m->groups = prop_new_array<PROP_MERGE_GROUP>(ng);
    m->group_count = ng;
    for (int32_t i = 0; i < ng; ++i) {
      const STORED_LINK_GROUP& st = form->groups[i];
      PROP_MERGE_GROUP& g = m->groups[i];
      g.group = i + 1;
      std::memcpy(g.name, st.name, MERGE_NAME_ROOM);
      // A stored name may fill its whole room, so the last byte is forced to zero; name2 is
      // treated the same way.
      g.name[MERGE_NAME_ROOM - 1] = 0;
      // Each group names its links as a range in the form's shared link table, and a range outside
      // that table gives an empty list.
      prop_links_from_stored(&g.links, form, st.first_link, st.link_count);
      std::memcpy(g.name2, st.name2, MERGE_NAME_ROOM);
      g.name2[MERGE_NAME_ROOM - 1] = 0;
      std::memcpy(g.expr, st.expr, sizeof g.expr);
    }
    *fields = m;
  }
}

// Packs the source and unpacks it into the target, so nested texts and parameters are duplicated
// by the same code that stores them. Source and target must be different objects, because the
// target is cleared first. The buffer relies on links_pack_size() matching what links_pack()
// writes.
void prop_links_dup(const PROP_LINKS* source, PROP_LINKS* target) {
  links_clear(target);
  if (!source || source->count < 1) return;
  const int32_t n = links_pack_size(source);
  auto* buf = static_cast<uint8_t*>(mem_zalloc(n));
  PACK_WRITER w{buf};
  links_pack(w, source);
  PACK_READER r(buf, static_cast<std::size_t>(n));
  links_unpack(r, target);
  mem_release(buf);
}
