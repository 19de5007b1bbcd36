// Random property values for round trips of packed lists: every own stored
// entry of a list gets a value of its kind that survives packing (a value
// that reads back as "no value" is never made).
#pragma once

#include <cstring>
#include <random>
#include <string>

#include "base/core/memory.h"
#include "props/list/prop_list.h"

// Fills property lists with random values, each draw coming from one generator, so a seed gives
// the same run as long as the order of draws stays unchanged; one more draw shifts what follows
// it. fill_list walks the entries and settles which are inherited, which get a value and which get
// an expression number. fill makes a value by the entry's kind, with the parameter, link and text
// helpers building the nested parts. A kind that holds a list leads back to fill_list, one level
// deep. Blocks start zeroed, so members left unset read as zero or null.
class PROPS_RANDOM {
 public:
  explicit PROPS_RANDOM(uint32_t seed) : rng_(seed) {}

  // Both bounds can be drawn, and lo must not exceed hi.
  int32_t num(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }
  uint32_t word() { return static_cast<uint32_t>(rng_()); }

  // A new printable ASCII text of 0 to max characters. The extra zeroed byte ends it, so a length
  // of 0 gives an empty string, not null. The caller takes over the block.
  char* text(int max = 12) {
    const int n = num(0, max);
    char* t = static_cast<char*>(mem_zalloc(n + 1));
    for (int i = 0; i < n; ++i) t[i] = static_cast<char>(num(32, 126));
    return t;
  }

  // Overwrites count and items without releasing them, so p must hold no items yet.
  void fill_params(PROP_PARAMS* p) {
    p->count = num(1, 3);
    p->items = static_cast<PROP_PARAM*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_PARAM)) * p->count));
    for (int32_t i = 0; i < p->count; ++i) {
      PROP_PARAM& it = p->items[i];
      it.item = num(1, 9);
      it.fld = {num(0, 3), num(1, 20)};
      it.expr = num(0, 9);
      it.name = text();
      // Counted without the final zero; with text's default maximum of 12 it fits the byte.
      it.name_len = static_cast<uint8_t>(std::strlen(it.name));
      it.flag = static_cast<uint8_t>(num(0, 255));
      it.number = num(-5, 5);
      it.flag2 = static_cast<uint8_t>(num(0, 255));
    }
  }

  // Like fill_params, this expects l to hold no items. Which further members are set depends on
  // the kind drawn: kind 3 keeps just text1.
  void fill_links(PROP_LINKS* l) {
    l->count = num(1, 3);
    l->items = static_cast<PROP_LINK*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_LINK)) * l->count));
    for (int32_t i = 0; i < l->count; ++i) {
      PROP_LINK& k = l->items[i];
      k.kind = static_cast<uint8_t>(num(1, 3));
      k.text1 = text();
      if (k.kind == 1) {
        k.text2 = text();
        k.text3 = text();
        fill_params(&k.params);
        if (num(0, 1)) {
          k.expr1 = num(0, 4);
          k.expr2 = num(0, 4);
          k.expr3 = num(0, 4);
        }
      } else if (k.kind == 2) {
        k.text3 = text();
        // A kind 2 link carries either text1 or a nonzero expr4, not both; the text already made
        // is released before its pointer is dropped.
        if (num(0, 1)) {
          mem_release(k.text1);
          k.text1 = nullptr;
          k.expr4 = num(1, 9);
        }
        k.expr3 = num(0, 3);
      }
    }
  }

  // A value of the entry's kind, owned by the entry (the old one released).
  void fill(PROP_ENTRY* e, int depth = 0) {
    e->FreeValue(false);
    e->id = e->Id();
    // Stays null for kinds whose number goes straight into value; the others leave their block
    // here to be stored after the switch.
    void* obj = nullptr;
    switch (e->Kind()) {
      case PVK_OBJ_REF: {
        OBJ_REF* r = obj_ref_new();
        if (num(0, 1)) {
          r->comp = {num(1, 50), num(-1, 3)};
          r->number = num(1001, 1007);
        } else {
          r->kind = 'V';
          r->fld = {num(0, 3), num(1, 30)};
          r->word = num(0, 1) ? PROP_TYPE_MODEL_GUI_INT : 0;
        }
        obj = r;
        break;
      }
      case PVK_CHOICE: case PVK_SHORT: case PVK_USHORT: case PVK_ACTION:
        // Keeps the low 16 bits, unsigned: 0x12345678 becomes 0x5678.
        e->value = word() & 0xFFFF;
        break;
      case PVK_LONG: case PVK_SIZE: case PVK_COUNT:
        e->value = word();
        break;
      case PVK_BYTE: case PVK_CHAR:
        e->value = word() & 0xFF;
        break;
      case PVK_TEXT:
        obj = text();
        break;
      case PVK_YESNO:
        e->value = static_cast<uint32_t>(num(0, 1));
        break;
      case PVK_CLASS_ID: {
        auto* g = static_cast<uint8_t*>(mem_zalloc(GUID_SIZE));
        for (int i = 0; i < GUID_SIZE; ++i) g[i] = static_cast<uint8_t>(word());
        // Forces the first byte to be nonzero, so the id cannot come out all zeros: 0x40 becomes
        // 0x41.
        g[0] |= 1;
        obj = g;
        break;
      }
      case PVK_LINKS: {
        auto* l = static_cast<PROP_LINKS*>(mem_zalloc(sizeof(PROP_LINKS)));
        fill_links(l);
        obj = l;
        break;
      }
      case PVK_CTX_VARS: {
        auto* c = static_cast<PROP_CTX_VARS*>(mem_zalloc(sizeof(PROP_CTX_VARS)));
        c->expr_a = num(1, 9);
        c->expr_b = num(0, 9);
        c->flags[1] = static_cast<uint8_t>(num(0, 3));
        // Otherwise the parameters stay at a count of 0 with no items.
        if (num(0, 1)) fill_params(&c->params);
        obj = c;
        break;
      }
      case PVK_MERGE_TAGS: {
        auto* m = static_cast<PROP_MERGE_TAGS*>(mem_zalloc(sizeof(PROP_MERGE_TAGS)));
        m->count = num(1, 3);
        m->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_TAG)) * m->count));
        for (int32_t i = 0; i < m->count; ++i) {
          PROP_MERGE_TAG& t = m->items[i];
          t.item = i + 1;
          t.name = text();
          t.fld = {num(0, 2), num(0, 9)};
          t.expr_a = num(0, 9);
          t.expr_b = num(0, 9);
          t.expr_c = num(0, 9);
          t.text2 = text();
        }
        obj = m;
        break;
      }
      case PVK_MERGE_FIELDS: {
        auto* m = static_cast<PROP_MERGE_FIELDS*>(mem_zalloc(sizeof(PROP_MERGE_FIELDS)));
        m->field_count = num(1, 2);
        // Room for two, the most field_count can be; raising that range means raising this size
        // too. The raws and groups below are sized the same way.
        m->fields = static_cast<PROP_MERGE_FIELD*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_FIELD)) * 2));
        for (int32_t i = 0; i < m->field_count; ++i) m->fields[i] = {i + 1, text(), num(0, 9), num(0, 9), num(0, 9)};
        m->raw_count = num(0, 2);
        // With a count of 0 no block is made and the pointer stays null.
        if (m->raw_count) {
          m->raws = static_cast<PROP_MERGE_RAW*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_RAW)) * 2));
          for (int32_t i = 0; i < m->raw_count; ++i)
            for (int32_t& w : m->raws[i].w) w = num(-9, 9);
        }
        m->group_count = num(0, 2);
        if (m->group_count) {
          m->groups = static_cast<PROP_MERGE_GROUP*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_MERGE_GROUP)) * 2));
          for (int32_t i = 0; i < m->group_count; ++i) {
            PROP_MERGE_GROUP& g = m->groups[i];
            g.group = i + 1;
            std::strcpy(g.name, "group");
            std::strcpy(g.name2, "second");
            fill_links(&g.links);
            g.expr[2] = num(0, 9);
          }
        }
        obj = m;
        break;
      }
      case PVK_FLD_REF: {
        auto* f = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
        *f = {num(0, 3), num(1, 40)};
        obj = f;
        break;
      }
      case PVK_PARAMS: {
        auto* p = static_cast<PROP_PARAMS*>(mem_zalloc(sizeof(PROP_PARAMS)));
        fill_params(p);
        obj = p;
        break;
      }
      case PVK_DECIMAL: {
        auto* n = static_cast<NUM_TYPE*>(mem_zalloc(NUM_SIZE));
        num_from_int(*n, num(-99999, 99999));
        obj = n;
        break;
      }
      case PVK_PLACEMENT: {
        auto* p = static_cast<uint8_t*>(mem_zalloc(4));
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(num(1, 100));
        obj = p;
        break;
      }
      case PVK_COMP_REF: {
        auto* c = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
        *c = {num(1, 99), num(-1, 4)};
        obj = c;
        break;
      }
      case PVK_TYPED_VALUE: {
        PROP_VALUE* v = prop_value_new();
        std::memset(v, 0, sizeof *v);
        v->kind = num(1, 3);
        if (v->kind == PROP_VALUE_TEXT) v->value.text = text();
        if (v->kind == PROP_VALUE_NUMBER) num_from_int(v->value.number, num(-500, 500));
        if (v->kind == PROP_VALUE_LOGICAL) v->value.truth = num(0, 1);
        obj = v;
        break;
      }
      case PVK_PROP_LIST: {
        // Ends the recursion: a list inside a nested list gets no value, as obj stays null.
        if (depth > 0) break;
        auto* l = new PROP_LIST(MODEL_CTRL_GUI0_EDIT);
        fill_list(l, depth + 1);
        obj = l;
        break;
      }
      case PVK_BYTES: {
        auto* b = static_cast<PROP_BYTES*>(mem_zalloc(sizeof(PROP_BYTES)));
        b->count = num(1, 9);
        b->data = static_cast<uint8_t*>(mem_zalloc(b->count));
        for (int32_t i = 0; i < b->count; ++i) b->data[i] = static_cast<uint8_t>(word());
        obj = b;
        break;
      }
      case PVK_TYPELIB: {
        auto* t = static_cast<PROP_TYPELIB*>(mem_zalloc(sizeof(PROP_TYPELIB)));
        t->name = text();
        // One fixed nonzero byte keeps the id from being all zeros.
        t->guid[3] = 7;
        t->major = static_cast<uint16_t>(num(0, 9));
        t->minor = static_cast<uint16_t>(num(0, 9));
        t->number = num(0, 99);
        obj = t;
        break;
      }
      case PVK_COM_CLASS: {
        auto* c = static_cast<PROP_COM_CLASS*>(mem_zalloc(sizeof(PROP_COM_CLASS)));
        c->guid[15] = static_cast<uint8_t>(num(1, 255));
        c->flag = static_cast<uint8_t>(num(0, 1));
        c->text = text();
        obj = c;
        break;
      }
      default:  // the physical description and triggers never read back
        break;
    }
    // The entry holds the block's address as an integer. The test keeps a null obj from
    // overwriting a number set in the switch.
    if (obj) e->value = reinterpret_cast<uintptr_t>(obj);
  }

  // Every entry that a packed list holds gets a value; inherited entries
  // stay inherited, and expression-capable ones may get an expression.
  void fill_list(PROP_LIST* l, int depth = 0) {
    for (int32_t s = 0; s < l->Count(); ++s) {
      PROP_ENTRY* e = l->Entry(s);
      if (!prop_is_stored(l->ModelType(), e->Id())) continue;
      // About one entry in four is tried for inheritance. The draw comes first, so it is used up
      // even when the entry cannot inherit.
      if (num(0, 3) == 0 && prop_inheritable(l->ModelType(), e->Id())) {
        e->SetInherited(true, nullptr);
        continue;
      }
      // An entry that was inherited but is to get its own value has its id's sign turned before
      // fill runs.
      if (e->IsInherited()) e->id = -e->id;
      fill(e, depth);
      // The condition covers both tests: a capable entry gets expression 1 to 30 about one time in
      // three, else 0. An entry that cannot take one uses no draw here. The value made by fill
      // stays beside the expression.
      e->aux = prop_expr_capable(l->ModelType(), e->Id()) && num(0, 2) == 0 ? num(1, 30) : 0;
    }
    if (l->HasMask()) l->SetMask(static_cast<uint16_t>(word()));
  }

 private:
  std::mt19937 rng_;
};
