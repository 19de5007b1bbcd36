#include "fm/Memory/memisam.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <strings.h>

#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"

namespace {

constexpr int32_t DEFAULT_TABLE_CAPACITY = 205;
constexpr int32_t MAX_GROWTH = 500;
constexpr int32_t BALANCE_MIN_RECORDS = 500;
constexpr double BALANCE_DEPTH_FACTOR = 50.0;
constexpr int32_t BALANCE_FIRST_CAPACITY = 500;
constexpr std::size_t NAME_SIZE = 264;
constexpr uint32_t KNODE_FREE = 0xFFFFFFFFu;
constexpr double TRACE_CONTEXT = -1.0;  // the words 0 and 0xBFF00000

using seg_compare = int (*)(const uint8_t* a, const uint8_t* b, int32_t length);

struct MEMISAM_SEG {
  int32_t offset;
  int32_t length;
  seg_compare compare;
  bool descending;
};

// Nodes of one key come from the key's own chunks and go back there when
// freed, so a node address held by a cursor stays readable until the file
// closes, and a freed node never holds a record number.
struct NODE_CHUNK {
  NODE_CHUNK* next;
  int32_t count;
  int32_t pad;
  KNODE nodes[1];
};

struct MEMISAM_KEY {
  uint8_t flags;
  uint16_t seg_count;
  MEMISAM_SEG* segs;
  int32_t needs_balance;
  KNODE* root;
  int32_t changed;
  // Node store.
  NODE_CHUNK* chunks;
  KNODE* free_nodes;
  int32_t chunk_nodes;
  // Leftmost and rightmost tree nodes with their depths (root = 1), kept
  // while only inserts happen, so that ordered loads skip the descent.
  bool ends_valid;
  KNODE* min_node;
  KNODE* max_node;
  int32_t min_depth;
  int32_t max_depth;
  // The tree node of the insert that asked for the rebuild, and the number of
  // tree nodes (chain members not counted).
  KNODE* deep_node;
  int32_t tree_nodes;
};

struct MEMISAM_FILE {
  int32_t handle;
  char name[NAME_SIZE];
  int32_t open;
  int32_t growth;
  int32_t record_length;
  uint8_t kind;
  // The record area, in segments of 2^seg_shift slots: records never move
  // while the file grows.
  uint8_t** area;
  uint16_t key_count;
  MEMISAM_KEY* keys;
  int32_t capacity;
  int32_t record_count;
  int32_t free_top;
  int32_t free_capacity;
  int32_t* free_list;
  int32_t updating;
  KNODE** balance;
  int32_t balance_capacity;
  // Second rebuild array: the nodes before the deep subtree, reversed.
  KNODE** before;
  int32_t before_capacity;
  // Slot size (record length + 1), the opening's serial and a record-sized scratch buffer.
  int32_t stride;
  int32_t segments;
  int32_t segment_room;
  int32_t seg_shift;
  int32_t seg_mask;  // 2^seg_shift - 1
  uint64_t serial;
  uint8_t* scratch;
};

struct MEMISAM_TABLE {
  std::atomic<MEMISAM_FILE*>* files = nullptr;
  int32_t capacity = 0;
  int32_t hi = -1;
  CRITSEC lock;  // guards opening, closing and the name search
};

INIT_COUNTER g_start;  // users of the module
std::atomic<MEMISAM_TABLE*> g_table{nullptr};
std::atomic<uint64_t> g_serial{0};
bool g_trace = false;
LOGGW_HANDLE g_trace_handle = -1;
bool g_has_collation = false;
uint8_t g_collation[256];

// ---------------------------------------------------------------- trace

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  loggw_vput(g_trace_handle, TRACE_CONTEXT, format, args);
  va_end(args);
}

void trace_hex(const char* label, const void* data, int32_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string line;
  char cell[4];
  for (int32_t i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", p[i]);
    line += cell;
    if (i % 16 == 15 || i + 1 == length) {
      trace("%s %04" PRIX32 ": %s", label, i - i % 16, line.c_str());
      line.clear();
    }
  }
}

const char* mode_name(int32_t mode) {
  static const char* const names[] = {"DIRECT",     "FIRST",     "LAST",      "NEXT",     "PREV",
                                      "EQ",         "GE",        "GT",        "LT",       "LE",
                                      "STEP_FIRST", "STEP_LAST", "STEP_NEXT", "STEP_PREV"};
  return mode >= 0 && mode <= MEMISAM_STEP_PREV ? names[mode] : "?";
}

// ---------------------------------------------------------------- segment comparison

inline int sign(int v) { return (v > 0) - (v < 0); }
inline uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

int cmp_text(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}
int cmp_text_nocase(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}
int cmp_text_collate(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] == 0 || b[i] == 0) return a[i] == b[i] ? 0 : (a[i] == 0 ? -1 : 1);
    uint8_t x = g_collation[a[i]], y = g_collation[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
int cmp_binary(const uint8_t* a, const uint8_t* b, int32_t n) {
  return sign(std::memcmp(a, b, static_cast<std::size_t>(n)));
}
int cmp_binary_nocase(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
int cmp_binary_collate(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = g_collation[a[i]], y = g_collation[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
template <typename T>
int cmp_number(const uint8_t* a, const uint8_t* b, int32_t) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}
// NaN sorts after every number and equal to itself, so that the order stays total.
template <typename T>
int cmp_float(const uint8_t* a, const uint8_t* b, int32_t) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx - ny;
  return (x > y) - (x < y);
}
const uint8_t* text_at(const uint8_t* p) {
  const char* s;
  std::memcpy(&s, p, sizeof s);
  return reinterpret_cast<const uint8_t*>(s ? s : "");
}
int cmp_pointer(const uint8_t* a, const uint8_t* b, int32_t) {
  return cmp_text(text_at(a), text_at(b), std::numeric_limits<int32_t>::max());
}
int cmp_pointer_nocase(const uint8_t* a, const uint8_t* b, int32_t) {
  return cmp_text_nocase(text_at(a), text_at(b), std::numeric_limits<int32_t>::max());
}
int cmp_pointer_collate(const uint8_t* a, const uint8_t* b, int32_t) {
  return cmp_text_collate(text_at(a), text_at(b), std::numeric_limits<int32_t>::max());
}

// The compare routine of a segment, or null for a bad type or length.
seg_compare pick_compare(const MEMISAM_SEG_DEF& s, bool collate) {
  bool nocase = (s.flags & MEMISAM_SEG_NOCASE) != 0;
  switch (s.type) {
    case 'A': return collate ? cmp_text_collate : nocase ? cmp_text_nocase : cmp_text;
    case 'B': return collate ? cmp_binary_collate : nocase ? cmp_binary_nocase : cmp_binary;
    case 'N':
      switch (s.length) {
        case 1: return cmp_number<int8_t>;
        case 2: return cmp_number<int16_t>;
        case 4: return cmp_number<int32_t>;
        default: return nullptr;
      }
    case 'F':
      switch (s.length) {
        case 4: return cmp_float<float>;
        case 8: return cmp_float<double>;
        default: return nullptr;
      }
    case 'P':
      if (s.length != static_cast<int32_t>(sizeof(char*))) return nullptr;
      return collate ? cmp_pointer_collate : nocase ? cmp_pointer_nocase : cmp_pointer;
    default: return nullptr;
  }
}

inline int key_cmp(const MEMISAM_KEY* k, const uint8_t* a, const uint8_t* b) {
  const MEMISAM_SEG* s = k->segs;
  for (uint16_t i = 0; i < k->seg_count; ++i, ++s) {
    int r = s->compare(a + s->offset, b + s->offset, s->length);
    if (r != 0) return s->descending ? -r : r;
  }
  return 0;
}

// ---------------------------------------------------------------- records

inline uint8_t* slot_at(const MEMISAM_FILE* f, int32_t isn) {
  return f->area[isn >> f->seg_shift] +
         static_cast<std::size_t>(isn & f->seg_mask) * static_cast<std::size_t>(f->stride);
}
inline uint8_t* record_at(const MEMISAM_FILE* f, uint32_t isn) { return slot_at(f, static_cast<int32_t>(isn)) + 1; }
inline bool slot_used(const MEMISAM_FILE* f, int32_t isn) {
  return isn >= 0 && isn < f->capacity && slot_at(f, isn)[0] == 0xFF;
}

constexpr int32_t SEGMENT_BYTES = 64 * 1024;

// The capacity grows by the growth step; segments are added to cover it.
void grow_area(MEMISAM_FILE* f) {
  int64_t capacity = static_cast<int64_t>(f->capacity) + f->growth;
  if (capacity > std::numeric_limits<int32_t>::max()) {
    mem_out_of_memory();
    return;
  }
  int64_t per_segment = int64_t{1} << f->seg_shift;
  while (static_cast<int64_t>(f->segments) * per_segment < capacity) {
    if (f->segments == f->segment_room) {
      int32_t room = f->segment_room ? f->segment_room * 2 : 16;
      f->area = static_cast<uint8_t**>(mem_block_resize(f->area, room * static_cast<int32_t>(sizeof(uint8_t*))));
      f->segment_room = room;
    }
    f->area[f->segments++] = static_cast<uint8_t*>(mem_zalloc(static_cast<int32_t>(per_segment * f->stride)));
  }
  f->capacity = static_cast<int32_t>(capacity);
}

void free_push(MEMISAM_FILE* f, int32_t isn) {
  if (f->free_top == f->free_capacity) {
    int32_t capacity = f->free_capacity ? f->free_capacity * 2 : 64;
    f->free_list = static_cast<int32_t*>(
        mem_block_resize(f->free_list, capacity * static_cast<int32_t>(sizeof(int32_t))));
    f->free_capacity = capacity;
  }
  f->free_list[f->free_top++] = isn;
}

// ---------------------------------------------------------------- node store

KNODE* node_alloc(MEMISAM_KEY* k, uint32_t isn) {
  if (!k->free_nodes) {
    int32_t count = k->chunk_nodes ? k->chunk_nodes : 64;
    if (count < 1024) k->chunk_nodes = count * 2;
    auto* chunk = static_cast<NODE_CHUNK*>(
        mem_zalloc(static_cast<int32_t>(offsetof(NODE_CHUNK, nodes) + sizeof(KNODE) * count)));
    chunk->next = k->chunks;
    chunk->count = count;
    k->chunks = chunk;
    for (int32_t i = count - 1; i >= 0; --i) {
      chunk->nodes[i].data_isn = KNODE_FREE;
      chunk->nodes[i].right = k->free_nodes;
      k->free_nodes = &chunk->nodes[i];
    }
  }
  KNODE* n = k->free_nodes;
  k->free_nodes = n->right;
  *n = KNODE{};
  n->data_isn = isn;
  return n;
}

void node_free(MEMISAM_KEY* k, KNODE* n) {
  *n = KNODE{};
  n->data_isn = KNODE_FREE;
  n->right = k->free_nodes;
  k->free_nodes = n;
}

// Frees every node of the key (the chunks stay).
void key_clear_tree(MEMISAM_KEY* k) {
  k->free_nodes = nullptr;
  for (NODE_CHUNK* c = k->chunks; c; c = c->next)
    for (int32_t i = c->count - 1; i >= 0; --i) {
      c->nodes[i] = KNODE{};
      c->nodes[i].data_isn = KNODE_FREE;
      c->nodes[i].right = k->free_nodes;
      k->free_nodes = &c->nodes[i];
    }
  k->root = nullptr;
  k->ends_valid = false;
  k->tree_nodes = 0;
}

void key_release(MEMISAM_KEY* k) {
  for (NODE_CHUNK* c = k->chunks; c;) {
    NODE_CHUNK* next = c->next;
    mem_release(c);
    c = next;
  }
  k->chunks = nullptr;
  k->free_nodes = nullptr;
  k->root = nullptr;
  mem_release(k->segs);
  k->segs = nullptr;
}

// ---------------------------------------------------------------- tree walking

inline bool is_member(const KNODE* n) { return (n->flags & (KNODE_DUP | KNODE_HEAD)) == KNODE_DUP; }
inline KNODE* leftmost(KNODE* t) {
  while (t->left) t = t->left;
  return t;
}
inline KNODE* rightmost(KNODE* t) {
  while (t->right) t = t->right;
  return t;
}
inline KNODE* chain_end(KNODE* head) { return head->duplicates ? head->duplicates->right : head; }
inline KNODE* chain_head(KNODE* n) {
  while (is_member(n)) n = n->left;
  return n;
}
inline KNODE* tree_next(KNODE* t) {
  if (t->right) return leftmost(t->right);
  KNODE* p = t->parent;
  while (p && p->right == t) {
    t = p;
    p = p->parent;
  }
  return p;
}
inline KNODE* tree_prev(KNODE* t) {
  if (t->left) return rightmost(t->left);
  KNODE* p = t->parent;
  while (p && p->left == t) {
    t = p;
    p = p->parent;
  }
  return p;
}
// In key order: duplicates in insertion order, then the next tree node.
inline KNODE* node_next(KNODE* n) {
  if (n->duplicates) return n->duplicates;
  return tree_next(is_member(n) ? chain_head(n) : n);
}
inline KNODE* node_prev(KNODE* n) {
  if (is_member(n)) return n->left;
  KNODE* t = tree_prev(n);
  return t ? chain_end(t) : nullptr;
}
inline void set_parent_chain(KNODE* t, KNODE* parent) {
  for (KNODE* m = t; m; m = m->duplicates) m->parent = parent;
}

// Fetches both children while the node's record is compared: a descent then
// waits mostly for one record per level rather than for a node and a record.
inline void prefetch_children(const KNODE* t) {
  if (t->left) __builtin_prefetch(t->left);
  if (t->right) __builtin_prefetch(t->right);
}

void compute_ends(MEMISAM_KEY* k) {
  KNODE* t = k->root;
  int32_t d = 1;
  while (t->left) t = t->left, ++d;
  k->min_node = t;
  k->min_depth = d;
  t = k->root;
  d = 1;
  while (t->right) t = t->right, ++d;
  k->max_node = t;
  k->max_depth = d;
  k->ends_valid = true;
}

// Descends for a search value: 0 on the equal tree node, -50 or -51 on the
// last node visited (greater, smaller than the value); last is null for an empty tree.
int32_t key_search(const MEMISAM_FILE* f, const MEMISAM_KEY* k, const uint8_t* value, KNODE** last) {
  KNODE* t = k->root;
  int32_t code = MEMISAM_NOT_FOUND;
  *last = nullptr;
  while (t) {
    *last = t;
    prefetch_children(t);
    int r = key_cmp(k, value, record_at(f, t->data_isn));
    if (r == 0) return MEMISAM_OK;
    code = r < 0 ? MEMISAM_NEAR_GREATER : MEMISAM_NEAR_SMALLER;
    t = r < 0 ? t->left : t->right;
  }
  return code;
}

// The node of one record in a key.
KNODE* key_find_record(const MEMISAM_FILE* f, MEMISAM_KEY* k, int32_t kno, const MEMISAM_CURSOR* c, int32_t isn) {
  uint32_t want = static_cast<uint32_t>(isn);
  if (c && c->keys) {
    KNODE* n = c->keys[kno].node;
    if (n && n->data_isn == want) return n;
  }
  KNODE* last;
  if (key_search(f, k, record_at(f, want), &last) == MEMISAM_OK)
    for (KNODE* m = last; m; m = m->duplicates)
      if (m->data_isn == want) return m;
  // The order no longer finds it (texts behind 'P' segments changed): walk the key.
  if (k->root)
    for (KNODE* n = leftmost(k->root); n; n = node_next(n))
      if (n->data_isn == want) return n;
  return nullptr;
}

// ---------------------------------------------------------------- tree changes

void set_cursor_node(MEMISAM_CURSOR* c, int32_t kno, const MEMISAM_KEY* k, KNODE* n) {
  if (c && c->keys) c->keys[kno] = MEMISAM_CURSOR_KEY{k->root, n, n ? n->data_isn : KNODE_FREE};
}

void chain_append(KNODE* head, KNODE* n) {
  if (!head->duplicates) {
    head->flags |= KNODE_DUP | KNODE_HEAD;
    head->duplicates = n;
    n->left = head;
    n->right = n;
  } else {
    KNODE* first = head->duplicates;
    KNODE* tail = first->right;
    tail->duplicates = n;
    n->left = tail;
    first->right = n;
  }
  n->flags = KNODE_DUP;
  n->parent = head->parent;
}

// An insert that visits more nodes than this can ask for a rebuild: more than
// 50 times the natural logarithm of the smallest record count that counts.
constexpr int32_t BALANCE_MIN_VISITED = 310;

// Inserts the record isn into one key. Sets *rebalance when the tree has grown too deep.
int32_t key_insert(MEMISAM_FILE* f, MEMISAM_KEY* k, int32_t kno, MEMISAM_CURSOR* c, uint32_t isn, bool* rebalance) {
  const uint8_t* rec = record_at(f, isn);
  if (!k->root) {
    KNODE* n = node_alloc(k, isn);
    k->root = n;
    k->tree_nodes = 1;
    k->min_node = k->max_node = n;
    k->min_depth = k->max_depth = 1;
    k->ends_valid = true;
    set_cursor_node(c, kno, k, n);
    return MEMISAM_OK;
  }
  if (!k->ends_valid) compute_ends(k);
  KNODE* at;
  int side;  // -1 left child, 1 right child, 0 chain
  int32_t visited;
  // A value beyond either end goes where the descent would end: ordered loads skip it.
  int r = key_cmp(k, rec, record_at(f, k->max_node->data_isn));
  if (r >= 0) {
    at = k->max_node;
    side = r;
    visited = k->max_depth;
  } else if ((r = key_cmp(k, rec, record_at(f, k->min_node->data_isn))) <= 0) {
    at = k->min_node;
    side = r;
    visited = k->min_depth;
  } else {
    at = k->root;
    visited = 0;
    for (;;) {
      ++visited;
      prefetch_children(at);
      r = key_cmp(k, rec, record_at(f, at->data_isn));
      if (r == 0) {
        side = 0;
        break;
      }
      KNODE* next = r < 0 ? at->left : at->right;
      if (!next) {
        side = r < 0 ? -1 : 1;
        break;
      }
      at = next;
    }
  }
  if (side == 0 && (k->flags & MEMISAM_KEY_UNIQUE)) return MEMISAM_DUPLICATE;
  KNODE* n = node_alloc(k, isn);
  if (side != 0) ++k->tree_nodes;
  if (side < 0) {
    at->left = n;
    n->parent = at;
    if (at == k->min_node) k->min_node = n, ++k->min_depth;
  } else if (side > 0) {
    at->right = n;
    n->parent = at;
    if (at == k->max_node) k->max_node = n, ++k->max_depth;
  } else {
    chain_append(at, n);
  }
  if (g_trace) trace("_set_knode_btree_dbg (%p) fil_hdl #%d, key #%u, kbtree => %u", static_cast<void*>(n),
                     f->handle, static_cast<unsigned>(kno), static_cast<unsigned>(isn));
  set_cursor_node(c, kno, k, n);
  if (!f->updating && f->record_count > BALANCE_MIN_RECORDS && visited > BALANCE_MIN_VISITED &&
      static_cast<double>(visited) / std::log(static_cast<double>(f->record_count)) > BALANCE_DEPTH_FACTOR) {
    k->needs_balance = 1;
    k->deep_node = side == 0 ? at : n;
    *rebalance = true;
  }
  return MEMISAM_OK;
}

void replace_in_parent(MEMISAM_KEY* k, KNODE* n, KNODE* repl) {
  KNODE* p = n->parent;
  if (!p)
    k->root = repl;
  else if (p->left == n)
    p->left = repl;
  else
    p->right = repl;
}

// Takes a node out of its key and frees it. Returns the node that becomes the
// key's current one: the member before a removed chain member; the member that
// takes a removed head's place; the parent of a removed leaf; the child that
// takes the place of a node with one child; the right child of a node with two.
KNODE* key_unlink(MEMISAM_KEY* k, KNODE* n) {
  KNODE* current;
  if (is_member(n)) {
    KNODE* prev = n->left;
    KNODE* next = n->duplicates;
    KNODE* head = chain_head(prev);
    KNODE* first = head->duplicates;
    if (next) {
      prev->duplicates = next;
      next->left = prev;
      if (n == first) next->right = n->right;
    } else {
      prev->duplicates = nullptr;
      if (prev == head)
        head->flags &= static_cast<uint8_t>(~(KNODE_DUP | KNODE_HEAD));
      else
        first->right = prev;
    }
    current = prev;
  } else if (n->flags & KNODE_HEAD) {
    KNODE* m = n->duplicates;
    KNODE* tail = m->right;
    KNODE* next = m->duplicates;
    m->left = n->left;
    m->right = n->right;
    m->parent = n->parent;
    if (m->left) set_parent_chain(m->left, m);
    if (m->right) set_parent_chain(m->right, m);
    if (next) {
      m->flags = KNODE_DUP | KNODE_HEAD;
      next->right = tail;
    } else {
      m->flags = 0;
    }
    replace_in_parent(k, n, m);
    if (k->min_node == n) k->min_node = m;
    if (k->max_node == n) k->max_node = m;
    current = m;
  } else {
    KNODE* repl;
    if (!n->left && !n->right) {
      repl = nullptr;
      current = n->parent;
    } else if (!n->left) {
      repl = current = n->right;
    } else if (!n->right) {
      repl = current = n->left;
    } else {
      repl = current = n->right;
      KNODE* s = leftmost(repl);
      s->left = n->left;
      set_parent_chain(n->left, s);
    }
    replace_in_parent(k, n, repl);
    if (repl) set_parent_chain(repl, n->parent);
    k->ends_valid = false;
    --k->tree_nodes;
  }
  node_free(k, n);
  return current;
}

// Takes the record isn out of one key; the node the removal names becomes
// the cursor's current node for the key.
void key_remove(const MEMISAM_FILE* f, MEMISAM_KEY* k, int32_t kno, MEMISAM_CURSOR* c, int32_t isn) {
  KNODE* n = key_find_record(f, k, kno, c, isn);
  if (!n) return;
  set_cursor_node(c, kno, k, key_unlink(k, n));
}

// ---------------------------------------------------------------- balance

// Makes a balanced tree of the sorted tree nodes a[lo..hi] under parent.
// Chains stay with their heads and carry the head's parent.
KNODE* rebuild(KNODE** a, int32_t lo, int32_t hi, KNODE* parent) {
  if (lo > hi) return nullptr;
  int32_t mid = lo + (hi - lo) / 2;
  KNODE* t = a[mid];
  if (t->parent != parent) set_parent_chain(t, parent);
  t->left = rebuild(a, lo, mid - 1, t);
  t->right = rebuild(a, mid + 1, hi, t);
  return t;
}

// Room for needed node pointers in one of the file's rebuild arrays (the
// first holds 500; a growth at least doubles).
void node_room(KNODE**& nodes, int32_t& capacity, int64_t needed) {
  if (needed <= capacity) return;
  int64_t room = std::max<int64_t>({needed, BALANCE_FIRST_CAPACITY, static_cast<int64_t>(capacity) * 2});
  nodes = static_cast<KNODE**>(mem_block_resize(nodes, static_cast<int32_t>(room * static_cast<int64_t>(sizeof(KNODE*)))));
  capacity = static_cast<int32_t>(room);
}

void push_node(KNODE**& nodes, int32_t& capacity, int32_t* n, KNODE* t) {
  if (*n == capacity) node_room(nodes, capacity, static_cast<int64_t>(*n) + 1);
  nodes[(*n)++] = t;
}

// The tree nodes of subtree t appended to nodes[*n...], in key order or reversed.
void collect(KNODE**& nodes, int32_t& capacity, int32_t* n, KNODE* t, bool reversed) {
  if (!t) return;
  KNODE* end = reversed ? leftmost(t) : rightmost(t);
  for (KNODE* x = reversed ? rightmost(t) : leftmost(t);; x = reversed ? tree_prev(x) : tree_next(x)) {
    push_node(nodes, capacity, n, x);
    if (x == end) break;
  }
}

// Rebuilds the whole key balanced.
void balance_key(MEMISAM_FILE* f, MEMISAM_KEY* k) {
  int32_t n = 0;
  collect(f->balance, f->balance_capacity, &n, k->root, false);
  k->root = rebuild(f->balance, 0, n - 1, nullptr);
  k->ends_valid = false;
}

// Rebuilds what the too deep insert at deep needs: its lowest ancestor that
// is out of weight balance (one side holds more than three quarters of it)
// and whose rebuild brings deep within three times a balanced tree's depth;
// the whole key when that subtree holds half of its tree nodes or more. Each
// rebuild is paid for by the inserts that put its subtree out of balance since
// it was last built, so ordered loads cost n log n instead of a rebuild of the
// whole key every few hundred records.
//
// The nodes are gathered while climbing: those after the deep node's subtree
// in the balance array, those before it in reverse order in the second array.
void balance_after_insert(MEMISAM_FILE* f, MEMISAM_KEY* k, KNODE* deep) {
  int32_t depth = 1;
  for (KNODE* t = deep; t->parent; t = t->parent) ++depth;
  int64_t count = std::max<int32_t>(k->tree_nodes, 1);
  int32_t target = 3 * static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(count)));
  int32_t after = 0, before = 0;
  collect(f->balance, f->balance_capacity, &after, deep->left, false);
  int32_t below_left = after;
  push_node(f->balance, f->balance_capacity, &after, deep);
  collect(f->balance, f->balance_capacity, &after, deep->right, false);
  int64_t heavy = std::max(below_left, after - below_left - 1);
  KNODE* top = deep;
  for (;;) {
    int32_t size = before + after;
    bool unbalanced = 4 * heavy > 3 * static_cast<int64_t>(size);
    if (!top->parent ||
        (unbalanced && depth - 1 + static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(size))) <= target))
      break;
    KNODE* p = top->parent;
    int32_t sibling;
    if (p->right == top) {
      push_node(f->before, f->before_capacity, &before, p);
      int32_t mark = before;
      collect(f->before, f->before_capacity, &before, p->left, true);
      sibling = before - mark;
    } else {
      push_node(f->balance, f->balance_capacity, &after, p);
      int32_t mark = after;
      collect(f->balance, f->balance_capacity, &after, p->right, false);
      sibling = after - mark;
    }
    heavy = std::max(size, sibling);
    top = p;
    --depth;
  }
  int32_t size = before + after;
  KNODE* parent = top->parent;
  if (parent && 2 * static_cast<int64_t>(size) >= count) {
    balance_key(f, k);
    return;
  }
  // reverse(before) followed by after: the subtree in key order.
  node_room(f->balance, f->balance_capacity, size);
  std::memmove(f->balance + before, f->balance, static_cast<std::size_t>(after) * sizeof(KNODE*));
  for (int32_t i = 0; i < before; ++i) f->balance[i] = f->before[before - 1 - i];
  bool left = parent && parent->left == top;
  KNODE* root = rebuild(f->balance, 0, size - 1, parent);
  if (!parent)
    k->root = root;
  else if (left)
    parent->left = root;
  else
    parent->right = root;
  k->ends_valid = false;
}

// ---------------------------------------------------------------- key synchronisation

bool key_active(const MEMISAM_KEY& k, bool only_changed) {
  return !(k.flags & MEMISAM_KEY_DISABLED) && (!only_changed || k.changed);
}

int32_t sync_keys(MEMISAM_FILE* f, MEMISAM_CURSOR* c, int32_t isn, bool only_changed) {
  bool rebalance = false;
  for (uint16_t kno = 0; kno < f->key_count; ++kno) {
    MEMISAM_KEY* k = &f->keys[kno];
    if (!key_active(*k, only_changed)) continue;
    int32_t r = key_insert(f, k, kno, c, static_cast<uint32_t>(isn), &rebalance);
    if (r != MEMISAM_OK) {
      // Taking the record out again leaves each tree as it was: no rebuild is due.
      for (uint16_t j = 0; j < kno; ++j) {
        if (!key_active(f->keys[j], only_changed)) continue;
        key_remove(f, &f->keys[j], j, c, isn);
        f->keys[j].needs_balance = 0;
      }
      return r;
    }
  }
  c->isn = isn;
  if (rebalance) {
    for (uint16_t kno = 0; kno < f->key_count; ++kno) {
      MEMISAM_KEY* k = &f->keys[kno];
      if (!k->needs_balance) continue;
      k->needs_balance = 0;
      balance_after_insert(f, k, k->deep_node);
    }
  }
  return MEMISAM_OK;
}

// Keys built on demand live until the next change of their file.
void disable_on_demand(MEMISAM_FILE* f) {
  for (uint16_t kno = 0; kno < f->key_count; ++kno) {
    MEMISAM_KEY* k = &f->keys[kno];
    if (!(k->flags & MEMISAM_KEY_ON_DEMAND)) continue;
    k->flags = static_cast<uint8_t>((k->flags & ~MEMISAM_KEY_ON_DEMAND) | MEMISAM_KEY_DISABLED);
    key_clear_tree(k);
  }
}

// ---------------------------------------------------------------- files and cursors

inline MEMISAM_FILE* file_of(const MEMISAM_TABLE* t, int32_t handle) {
  if (handle < 0 || handle >= t->capacity) return nullptr;
  MEMISAM_FILE* f = t->files[handle].load(std::memory_order_acquire);
  return f && f->open ? f : nullptr;
}

// Looks up an open file: 0, -174 or -178.
inline int32_t lookup(int32_t handle, MEMISAM_FILE** out) {
  MEMISAM_TABLE* t = g_table.load(std::memory_order_acquire);
  if (!t) return MEMISAM_NOT_STARTED;
  *out = file_of(t, handle);
  return *out ? MEMISAM_OK : MEMISAM_NOT_OPEN;
}

void cursor_setup(MEMISAM_CURSOR* c, int32_t handle, const MEMISAM_FILE* f) {
  c->isn = -1;
  c->key = MEMISAM_NO_KEY;
  c->handle = handle;
  c->serial = f ? f->serial : 0;
  c->key_count = f ? f->key_count : 0;
  c->keys = c->key_count ? static_cast<MEMISAM_CURSOR_KEY*>(mem_zalloc(
                               static_cast<int32_t>(sizeof(MEMISAM_CURSOR_KEY) * c->key_count)))
                         : nullptr;
}

void cursor_reset(MEMISAM_CURSOR* c, int32_t handle, const MEMISAM_FILE* f) {
  mem_release(c->keys);
  cursor_setup(c, handle, f);
}

// The cursor was set up for this opening of the file: serials are never
// given twice, so the handle and the key count are those of the file too.
inline bool cursor_fits(const MEMISAM_CURSOR* c, const MEMISAM_FILE* f) { return c->serial == f->serial; }

// A cursor set up for another file (or an earlier opening of this slot) starts afresh.
inline void cursor_sync(MEMISAM_CURSOR* c, int32_t handle, const MEMISAM_FILE* f) {
  if (!cursor_fits(c, f)) cursor_reset(c, handle, f);
}

void file_free_contents(MEMISAM_FILE* f) {
  for (uint16_t kno = 0; kno < f->key_count; ++kno) key_release(&f->keys[kno]);
  mem_release(f->keys);
  for (int32_t i = 0; i < f->segments; ++i) mem_release(f->area[i]);
  mem_release(f->area);
  mem_release(f->free_list);
  mem_release(f->balance);
  mem_release(f->before);
  mem_release(f->scratch);
  f->keys = nullptr;
  f->area = nullptr;
  f->free_list = nullptr;
  f->balance = nullptr;
  f->before = nullptr;
  f->scratch = nullptr;
  f->key_count = 0;
  f->segments = f->segment_room = 0;
  f->capacity = f->record_count = f->free_top = f->free_capacity = f->balance_capacity = f->before_capacity = 0;
  f->name[0] = '\0';
  f->open = 0;
}

int32_t file_define(MEMISAM_FILE* f, const MEMISAM_DEF* def) {
  std::strcpy(f->name, def->name);
  f->growth = def->initial_capacity <= 0 || def->initial_capacity > MAX_GROWTH ? MAX_GROWTH : def->initial_capacity;
  f->record_length = def->record_length;
  f->kind = def->kind ? def->kind : 'N';
  f->key_count = def->key_count;
  f->updating = 0;
  int32_t result = MEMISAM_OK;
  if (def->record_length <= 0 || def->record_length >= std::numeric_limits<int32_t>::max() / MAX_GROWTH ||
      (def->key_count > 0 && !def->keys) || def->key_count >= MEMISAM_NO_KEY) {
    f->key_count = 0;
    return MEMISAM_BAD_DEFINITION;
  }
  f->stride = def->record_length + 1;
  if (f->key_count)
    f->keys = static_cast<MEMISAM_KEY*>(mem_zalloc(static_cast<int32_t>(sizeof(MEMISAM_KEY) * f->key_count)));
  for (uint16_t kno = 0; kno < f->key_count; ++kno) {
    const MEMISAM_KEY_DEF& kd = def->keys[kno];
    MEMISAM_KEY* k = &f->keys[kno];
    k->flags = kd.flags & (MEMISAM_KEY_UNIQUE | MEMISAM_KEY_DISABLED | MEMISAM_KEY_ON_DEMAND | MEMISAM_KEY_NO_COLLATE);
    k->seg_count = kd.seg_count;
    if (kd.seg_count == 0 || !kd.segs) {
      k->seg_count = 0;
      result = MEMISAM_BAD_DEFINITION;
      continue;
    }
    k->segs = static_cast<MEMISAM_SEG*>(mem_zalloc(static_cast<int32_t>(sizeof(MEMISAM_SEG) * kd.seg_count)));
    bool collate = g_has_collation && !(kd.flags & MEMISAM_KEY_NO_COLLATE);
    for (uint16_t s = 0; s < kd.seg_count; ++s) {
      const MEMISAM_SEG_DEF& sd = kd.segs[s];
      MEMISAM_SEG& seg = k->segs[s];
      seg.offset = sd.offset;
      seg.length = sd.length;
      seg.descending = (sd.flags & MEMISAM_SEG_DESCENDING) != 0;
      seg.compare = pick_compare(sd, collate);
      if (!seg.compare || sd.offset < 0 || sd.length <= 0 ||
          static_cast<int64_t>(sd.offset) + sd.length > def->record_length)
        result = MEMISAM_BAD_DEFINITION;
    }
  }
  if (result != MEMISAM_OK) return result;
  f->capacity = f->segments = f->segment_room = 0;
  f->seg_shift = 0;
  while (f->seg_shift < 20 && (int64_t{2} << f->seg_shift) * f->stride <= SEGMENT_BYTES) ++f->seg_shift;
  f->seg_mask = (1 << f->seg_shift) - 1;
  grow_area(f);
  f->record_count = 0;
  f->free_top = 0;
  f->scratch = static_cast<uint8_t*>(mem_zalloc(def->record_length));
  return MEMISAM_OK;
}

// ---------------------------------------------------------------- reading

// The cases of pos_by_key other than the cursor's node holding its record.
int32_t pos_by_search(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, uint16_t kno, KNODE** node) {
  const MEMISAM_CURSOR_KEY& e = c->keys[kno];
  *node = nullptr;
  if (c->isn >= 0) {
    auto isn = static_cast<uint32_t>(c->isn);
    if (!slot_used(f, c->isn)) return MEMISAM_NOT_FOUND;
    KNODE* last;
    if (key_search(f, &f->keys[kno], record_at(f, isn), &last) == MEMISAM_OK)
      for (KNODE* m = last; m; m = m->duplicates)
        if (m->data_isn == isn) {
          *node = m;
          return MEMISAM_OK;
        }
    return MEMISAM_NOT_FOUND;
  }
  if (e.node && e.node->data_isn != KNODE_FREE && e.node->data_isn == e.node_isn) {
    *node = e.node;
    c->isn = static_cast<int32_t>(e.node->data_isn);
  }
  return MEMISAM_NO_CURRENT;
}

// Where NEXT and PREV start. 0: *node holds the cursor's record. -173: the
// cursor has no record; *node is the key's remembered node, whose record
// becomes the cursor's, or null when the key remembers none (or its node has
// since been freed or given to another record). -52: the cursor's record is gone.
inline int32_t pos_by_key(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, uint16_t kno, KNODE** node) {
  KNODE* n = c->keys[kno].node;
  if (c->isn >= 0 && n && n->data_isn == static_cast<uint32_t>(c->isn)) {
    *node = n;
    return MEMISAM_OK;
  }
  return pos_by_search(f, c, kno, node);
}

// Copies a record: short ones with two overlapping fixed-size moves.
inline void copy_record(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n >= 16 && n <= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else {
    std::memcpy(d, s, n);
  }
}

inline void take_record(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, int32_t isn, uint16_t key, void* buffer) {
  copy_record(buffer, record_at(f, static_cast<uint32_t>(isn)), static_cast<std::size_t>(f->record_length));
  c->isn = isn;
  c->key = key;
}

// A node found by a key: its record is copied and it becomes the cursor's position.
inline void take_node(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, uint16_t kno, KNODE* n, void* buffer) {
  take_record(f, c, static_cast<int32_t>(n->data_isn), kno, buffer);
  c->keys[kno] = MEMISAM_CURSOR_KEY{f->keys[kno].root, n, n->data_isn};
}

int32_t get_physical(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, int32_t mode, void* buffer) {
  int32_t from = c->isn;
  int32_t i = -1;
  switch (mode) {
    case MEMISAM_STEP_FIRST:
      for (i = 0; i < f->capacity && !slot_used(f, i); ++i) {}
      break;
    case MEMISAM_STEP_LAST:
      for (i = f->capacity - 1; i >= 0 && !slot_used(f, i); --i) {}
      break;
    case MEMISAM_STEP_NEXT:
      if (from < 0) return MEMISAM_NO_CURRENT;
      for (i = from + 1; i < f->capacity && !slot_used(f, i); ++i) {}
      break;
    case MEMISAM_STEP_PREV:
      if (from < 0) return MEMISAM_NO_CURRENT;
      for (i = std::min(from, f->capacity) - 1; i >= 0 && !slot_used(f, i); --i) {}
      break;
  }
  if (i < 0 || i >= f->capacity) return MEMISAM_EOF;
  take_record(f, c, i, MEMISAM_NO_KEY, buffer);
  return MEMISAM_OK;
}

int32_t get_by_key(const MEMISAM_FILE* f, MEMISAM_CURSOR* c, uint16_t kno, int32_t mode, void* buffer) {
  const MEMISAM_KEY* k = &f->keys[kno];
  if (mode >= MEMISAM_EQ && mode <= MEMISAM_LE && (k->flags & MEMISAM_KEY_DISABLED)) return MEMISAM_DISABLED;
  const auto* value = static_cast<const uint8_t*>(buffer);
  KNODE* found = nullptr;
  KNODE* at;
  int32_t r;
  int32_t none = MEMISAM_NOT_FOUND;
  switch (mode) {
    case MEMISAM_FIRST:
      found = k->root ? leftmost(k->root) : nullptr;
      break;
    case MEMISAM_LAST:
      found = k->root ? chain_end(rightmost(k->root)) : nullptr;
      break;
    case MEMISAM_NEXT:
    case MEMISAM_PREV:
      r = pos_by_key(f, c, kno, &at);
      if (!at) return r;
      if (mode == MEMISAM_PREV) {
        found = node_prev(at);
      } else {
        none = MEMISAM_EOF;
        found = r == MEMISAM_NO_CURRENT ? at : node_next(at);  // the remembered node itself
      }
      break;
    case MEMISAM_EQ:
      r = key_search(f, k, value, &at);
      if (!at) return MEMISAM_NOT_FOUND;
      if (r != MEMISAM_OK) {
        c->isn = static_cast<int32_t>(at->data_isn);
        c->key = kno;
        set_cursor_node(c, kno, k, at);
        return r;
      }
      found = at;
      break;
    case MEMISAM_GE:
      r = key_search(f, k, value, &at);
      if (at) found = r == MEMISAM_NEAR_SMALLER ? tree_next(at) : at;
      break;
    case MEMISAM_LT:
      // An exact match with a left subtree gives that subtree's greatest record,
      // the end of its chain; otherwise the nearest tree node below the value.
      r = key_search(f, k, value, &at);
      if (at) {
        if (r == MEMISAM_NEAR_SMALLER)
          found = at;
        else if (r == MEMISAM_OK && at->left)
          found = chain_end(rightmost(at->left));
        else
          found = tree_prev(at);
      }
      break;
    case MEMISAM_LE:
      r = key_search(f, k, value, &at);
      if (at) found = r == MEMISAM_NEAR_GREATER ? tree_prev(at) : at;
      break;
    default:
      return MEMISAM_BAD_MODE;
  }
  if (!found) return none;
  take_node(f, c, kno, found, buffer);
  return MEMISAM_OK;
}

int32_t get_file(MEMISAM_FILE* f, MEMISAM_CURSOR* c, uint16_t key, int32_t mode, void* buffer) {
  if (mode == MEMISAM_DIRECT) {
    int32_t isn;
    std::memcpy(&isn, buffer, sizeof isn);
    if (!slot_used(f, isn)) return MEMISAM_NOT_FOUND;
    take_record(f, c, isn, MEMISAM_NO_KEY, buffer);
    return MEMISAM_OK;
  }
  if (mode >= MEMISAM_STEP_FIRST && mode <= MEMISAM_STEP_PREV) return get_physical(f, c, mode, buffer);
  if (key >= f->key_count) {
    switch (mode) {
      case MEMISAM_FIRST: return get_physical(f, c, MEMISAM_STEP_FIRST, buffer);
      case MEMISAM_LAST: return get_physical(f, c, MEMISAM_STEP_LAST, buffer);
      case MEMISAM_NEXT: return get_physical(f, c, MEMISAM_STEP_NEXT, buffer);
      case MEMISAM_PREV:
      case MEMISAM_LT: return get_physical(f, c, MEMISAM_STEP_PREV, buffer);
      case MEMISAM_EQ:
        for (int32_t i = 0; i < f->capacity; ++i)
          if (slot_used(f, i) &&
              std::memcmp(record_at(f, static_cast<uint32_t>(i)), buffer, static_cast<std::size_t>(f->record_length)) == 0)
            return MEMISAM_OK;
        return MEMISAM_NOT_FOUND;
      default: return MEMISAM_BAD_MODE;
    }
  }
  return get_by_key(f, c, key, mode, buffer);
}

}  // namespace

// ---------------------------------------------------------------- module

int32_t memisam_start(LOGGW_HANDLE trace_handle, int32_t trace_level, int32_t table_capacity,
                      const uint8_t* collation) {
  if (!g_start.first_use()) return MEMISAM_OK;
  auto* t = new MEMISAM_TABLE;
  t->capacity = table_capacity > 0 ? table_capacity : DEFAULT_TABLE_CAPACITY;
  t->files = new std::atomic<MEMISAM_FILE*>[static_cast<std::size_t>(t->capacity)];
  for (int32_t i = 0; i < t->capacity; ++i) t->files[i].store(nullptr, std::memory_order_relaxed);
  g_trace = trace_level <= 1;
  g_trace_handle = trace_handle;
  g_has_collation = collation != nullptr;
  if (collation) std::memcpy(g_collation, collation, sizeof g_collation);
  g_table.store(t, std::memory_order_release);
  g_start.unlock();
  return MEMISAM_OK;
}

int32_t memisam_stop() {
  // Held through the destruction, so that a new first start waits for it.
  CS_GUARD start_lock(g_start.lock_object());
  start_lock.enter();
  if (g_start.count() == 0) return MEMISAM_NOT_STARTED;
  if (!g_start.release(true)) return MEMISAM_OK;
  MEMISAM_TABLE* t = g_table.exchange(nullptr, std::memory_order_acq_rel);
  {
    CS_GUARD lock(&t->lock);
    lock.enter();
    for (int32_t i = 0; i < t->capacity; ++i) {
      MEMISAM_FILE* f = t->files[i].load(std::memory_order_relaxed);
      if (!f) continue;
      if (f->open) file_free_contents(f);
      mem_release(f);
    }
  }
  delete[] t->files;
  delete t;
  g_trace = false;
  return MEMISAM_OK;
}

int32_t memisam_ready() { return g_table.load(std::memory_order_acquire) != nullptr; }

int32_t memisam_open(const MEMISAM_DEF* def, MEMISAM_CURSOR* cursor) {
  MEMISAM_TABLE* t = g_table.load(std::memory_order_acquire);
  if (!t) return MEMISAM_NOT_STARTED;
  if (!def || !def->name || std::strlen(def->name) >= NAME_SIZE) return MEMISAM_BAD_DEFINITION;
  if (g_trace) trace("\n+memisam_open () %s", def->name);
  CS_GUARD lock(&t->lock);
  lock.enter();
  int32_t slot = -1;
  for (int32_t i = 0; i < t->capacity; ++i) {
    MEMISAM_FILE* f = t->files[i].load(std::memory_order_relaxed);
    if (f && f->open && strcasecmp(f->name, def->name) == 0) {
      if (cursor) cursor_setup(cursor, i, f);
      return i;
    }
    if (slot < 0 && (!f || !f->open)) slot = i;
    if (!f && i > t->hi) break;
  }
  if (slot < 0) return MEMISAM_TABLE_FULL;
  MEMISAM_FILE* f = t->files[slot].load(std::memory_order_relaxed);
  if (!f) f = static_cast<MEMISAM_FILE*>(mem_zalloc(sizeof(MEMISAM_FILE)));
  f->handle = slot;
  int32_t r = file_define(f, def);
  if (r != MEMISAM_OK) {
    file_free_contents(f);
    t->files[slot].store(f, std::memory_order_release);
    if (g_trace) trace("-memisam_open () %s", memisam_error_text(r));
    return r;
  }
  f->serial = ++g_serial;
  f->open = 1;
  t->files[slot].store(f, std::memory_order_release);
  if (slot > t->hi) t->hi = slot;
  if (cursor) cursor_setup(cursor, slot, f);
  if (g_trace) trace("-memisam_open () hdl = %" PRId32, slot);
  return slot;
}

int32_t memisam_close(int32_t handle) {
  MEMISAM_TABLE* t = g_table.load(std::memory_order_acquire);
  if (!t) return MEMISAM_NOT_STARTED;
  if (g_trace) trace("\n+memisam_close () hdl = %" PRId32, handle);
  CS_GUARD lock(&t->lock);
  lock.enter();
  MEMISAM_FILE* f = file_of(t, handle);
  if (!f) return MEMISAM_NOT_OPEN;
  file_free_contents(f);
  return MEMISAM_OK;
}

void memisam_cursor_init(MEMISAM_CURSOR* cursor, int32_t handle) {
  MEMISAM_TABLE* t = g_table.load(std::memory_order_acquire);
  cursor_setup(cursor, handle, t ? file_of(t, handle) : nullptr);
}

void memisam_cursor_free(MEMISAM_CURSOR* cursor) {
  mem_release(cursor->keys);
  cursor->keys = nullptr;
  cursor->key_count = 0;
  cursor->isn = -1;
  cursor->key = MEMISAM_NO_KEY;
}

int32_t memisam_current_isn(const MEMISAM_CURSOR* cursor) {
  if (!memisam_ready()) return MEMISAM_NO_CURRENT;
  return cursor->isn;
}

int32_t _insert(int32_t handle, MEMISAM_CURSOR* cursor, const void* record) {
  if (g_trace) trace("\n+_insert () hdl = %" PRId32, handle);
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  if (r == MEMISAM_OK) {
    cursor_sync(cursor, handle, f);
    disable_on_demand(f);
    int32_t saved = cursor->isn;
    int32_t isn = f->free_top > 0 ? f->free_list[--f->free_top] : f->record_count;
    ++f->record_count;
    if (isn >= f->capacity) grow_area(f);
    uint8_t* slot = slot_at(f, isn);
    slot[0] = 0xFF;
    std::memcpy(slot + 1, record, static_cast<std::size_t>(f->record_length));
    if (g_trace) trace_hex("record", slot + 1, f->record_length);
    r = sync_keys(f, cursor, isn, false);
    if (r != MEMISAM_OK) {
      slot[0] = 0;
      free_push(f, isn);
      --f->record_count;
      cursor->isn = saved;
    }
  }
  if (g_trace) trace("-_insert () %s", memisam_error_text(r));
  return r;
}

int32_t _update(int32_t handle, MEMISAM_CURSOR* cursor, const void* record) {
  if (g_trace) trace("\n+_update () hdl = %" PRId32, handle);
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  if (r == MEMISAM_OK) {
    cursor_sync(cursor, handle, f);
    disable_on_demand(f);
    int32_t isn = cursor->isn;
    if (!slot_used(f, isn)) {
      r = MEMISAM_NO_CURRENT;
    } else {
      uint8_t* stored = record_at(f, static_cast<uint32_t>(isn));
      const auto* fresh = static_cast<const uint8_t*>(record);
      bool any = false;
      for (uint16_t kno = 0; kno < f->key_count; ++kno) {
        MEMISAM_KEY* k = &f->keys[kno];
        k->changed = !(k->flags & MEMISAM_KEY_DISABLED) && key_cmp(k, stored, fresh) != 0;
        any = any || k->changed;
        // A unique key refusing the new value leaves everything as it was.
        KNODE* last;
        if (k->changed && (k->flags & MEMISAM_KEY_UNIQUE) && key_search(f, k, fresh, &last) == MEMISAM_OK)
          r = MEMISAM_DUPLICATE;
      }
      if (r == MEMISAM_OK && !any) {
        std::memcpy(stored, fresh, static_cast<std::size_t>(f->record_length));
      } else if (r == MEMISAM_OK) {
        std::memcpy(f->scratch, stored, static_cast<std::size_t>(f->record_length));
        for (uint16_t kno = 0; kno < f->key_count; ++kno)
          if (f->keys[kno].changed) key_remove(f, &f->keys[kno], kno, cursor, isn);
        f->updating = 1;
        std::memcpy(stored, fresh, static_cast<std::size_t>(f->record_length));
        r = sync_keys(f, cursor, isn, true);
        if (r != MEMISAM_OK) {
          std::memcpy(stored, f->scratch, static_cast<std::size_t>(f->record_length));
          sync_keys(f, cursor, isn, true);
          cursor->isn = isn;
        }
        f->updating = 0;
      }
    }
  }
  if (g_trace) trace("-_update () %s", memisam_error_text(r));
  return r;
}

int32_t _delete(int32_t handle, MEMISAM_CURSOR* cursor) {
  if (g_trace) trace("\n+_delete () hdl = %" PRId32, handle);
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  int32_t isn = -1;
  if (r == MEMISAM_OK) {
    cursor_sync(cursor, handle, f);
    disable_on_demand(f);
    isn = cursor->isn;
    if (!slot_used(f, isn)) {
      r = MEMISAM_NO_CURRENT;
    } else {
      slot_at(f, isn)[0] = 0;
      for (uint16_t kno = 0; kno < f->key_count; ++kno) key_remove(f, &f->keys[kno], kno, cursor, isn);
      free_push(f, isn);
      --f->record_count;
      cursor->isn = -1;
    }
  }
  if (g_trace) trace("-_delete () %s,  pos = %" PRId32, memisam_error_text(r), isn);
  return r;
}

namespace {

[[gnu::noinline]] int32_t get_any(int32_t handle, MEMISAM_CURSOR* cursor, uint16_t key, int32_t mode, void* buffer) {
  if (g_trace) trace("\n+_get (%s) hdl = %" PRId32, mode_name(mode), handle);
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  if (r == MEMISAM_OK) {
    cursor_sync(cursor, handle, f);
    if (g_trace && mode == MEMISAM_FIRST) trace("+_get_first () %s, key #%u", f->name, static_cast<unsigned>(key));
    r = get_file(f, cursor, key, mode, buffer);
    if (g_trace && r == MEMISAM_OK) trace_hex("record", buffer, f->record_length);
  }
  if (g_trace) trace("-_get () %s", memisam_error_text(r));
  return r;
}

}  // namespace

// A scan's step, NEXT or PREV by a key from the node that holds the cursor's
// record, is served here with the least work; every other read, and every
// traced one, goes the general way.
int32_t _get(int32_t handle, MEMISAM_CURSOR* cursor, uint16_t key, int32_t mode, void* buffer) {
  MEMISAM_TABLE* t = g_table.load(std::memory_order_acquire);
  if ((mode == MEMISAM_NEXT || mode == MEMISAM_PREV) && !g_trace && t && cursor->isn >= 0 &&
      static_cast<uint32_t>(handle) < static_cast<uint32_t>(t->capacity)) {
    MEMISAM_FILE* f = t->files[handle].load(std::memory_order_acquire);
    if (f && f->open && cursor_fits(cursor, f) && key < f->key_count) {
      KNODE* n = cursor->keys[key].node;
      if (n && n->data_isn == static_cast<uint32_t>(cursor->isn)) {
        KNODE* found = mode == MEMISAM_NEXT ? node_next(n) : node_prev(n);
        if (found) {
          take_node(f, cursor, key, found, buffer);
          return MEMISAM_OK;
        }
      }
    }
  }
  return get_any(handle, cursor, key, mode, buffer);
}

int32_t _enable_key(int32_t handle, MEMISAM_CURSOR* cursor, uint16_t key) {
  if (g_trace) trace("\n+_enable_key () hdl = %" PRId32 ", key #%u", handle, static_cast<unsigned>(key));
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  if (r != MEMISAM_OK) return r;
  cursor_sync(cursor, handle, f);
  if (key >= f->key_count) return MEMISAM_BAD_MODE;
  MEMISAM_KEY* k = &f->keys[key];
  if (!(k->flags & MEMISAM_KEY_DISABLED)) return MEMISAM_OK;
  k->flags = static_cast<uint8_t>((k->flags & ~MEMISAM_KEY_DISABLED) | MEMISAM_KEY_ON_DEMAND);
  key_clear_tree(k);
  // Refusals of a unique key are ignored; a too deep insert has its rebuild at once.
  auto add = [f, k, key](uint32_t isn) {
    bool rebalance = false;
    key_insert(f, k, key, nullptr, isn, &rebalance);
    if (rebalance) {
      k->needs_balance = 0;
      balance_after_insert(f, k, k->deep_node);
    }
  };
  int32_t lower = key - 1;
  while (lower >= 0 && (f->keys[lower].flags & MEMISAM_KEY_DISABLED)) --lower;
  if (lower >= 0) {
    MEMISAM_KEY* from = &f->keys[lower];
    if (from->root)
      for (KNODE* n = leftmost(from->root); n; n = node_next(n)) add(n->data_isn);
  } else {
    // No lower key to walk: take the records in record-number order.
    for (int32_t i = 0; i < f->capacity; ++i)
      if (slot_used(f, i)) add(static_cast<uint32_t>(i));
  }
  cursor->keys[key] = MEMISAM_CURSOR_KEY{};
  if (g_trace) trace("-_enable_key () %s", memisam_error_text(MEMISAM_OK));
  return MEMISAM_OK;
}

void* _get_direct(int32_t handle, int32_t isn) {
  MEMISAM_FILE* f;
  if (lookup(handle, &f) != MEMISAM_OK || !slot_used(f, isn)) return nullptr;
  return record_at(f, static_cast<uint32_t>(isn));
}

int32_t memisam_record_count(int32_t handle) {
  MEMISAM_FILE* f;
  int32_t r = lookup(handle, &f);
  return r == MEMISAM_OK ? f->record_count : r;
}

const KNODE* memisam_key_root(int32_t handle, uint16_t key) {
  MEMISAM_FILE* f;
  if (lookup(handle, &f) != MEMISAM_OK || key >= f->key_count) return nullptr;
  return f->keys[key].root;
}

const char* memisam_error_text(int32_t code) {
  switch (code) {
    case MEMISAM_OK: return "OK";
    case MEMISAM_NEAR_GREATER: return "not found, positioned on the next greater record";
    case MEMISAM_NEAR_SMALLER: return "not found, positioned on the next smaller record";
    case MEMISAM_NOT_FOUND: return "record not found";
    case MEMISAM_EOF: return "end of file";
    case MEMISAM_BAD_DEFINITION: return "bad file definition";
    case MEMISAM_DUPLICATE: return "duplicate key";
    case MEMISAM_BAD_MODE: return "unsupported get mode";
    case MEMISAM_NO_CURRENT: return "no current record";
    case MEMISAM_NOT_STARTED: return "in-memory ISAM not started";
    case MEMISAM_TABLE_FULL: return "file table full";
    case MEMISAM_DISABLED: return "key disabled";
    case MEMISAM_NOT_OPEN: return "file not open";
    default: return "unknown error";
  }
}
