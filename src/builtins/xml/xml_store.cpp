// The compact document tree.
#include "builtins/xml/xml_store.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// Namespace declarations are attributes bound to this URI, and lookup_ns recognises them by it.
const char16_t XMLNS_URI[] = u"http://www.w3.org/2000/xmlns/";

// Null and the empty string both mean no namespace here, so they compare equal to each other.
bool equal_opt(const XML_STRING* a, const XML_STRING* b) {
  if (!a || !b) return (!a || a->empty()) && (!b || b->empty());
  return *a == *b;
}

}  // namespace

// Appends to out without clearing it. A surrogate pair becomes one four-byte sequence, while a
// surrogate without its partner is encoded alone in three bytes.
void xml_utf16_to_utf8(std::u16string_view in, std::string* out) {
  out->reserve(out->size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low
      // half, which would otherwise be encoded a second time.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    // The two, three and four-byte forms share this last byte. The branches above write only what
    // comes before it.
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Appends to out as well, so a caller that reuses a string has to clear it first.
void xml_utf8_to_utf16(std::string_view in, XML_STRING* out) {
  out->reserve(out->size() + in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    uint32_t c = *p++;
    if (c >= 0xF0 && end - p >= 3) {
      c = ((c & 0x07) << 18) | ((p[0] & 0x3Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
      // Code points from 0x10000 up need two units: 0x1F600 leaves 0xF600, whose top ten bits give
      // D83D and low ten bits DE00.
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      continue;
    }
    if (c >= 0xE0 && end - p >= 2) {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      c = ((c & 0x0F) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (c >= 0xC0 && end - p >= 1) {
      c = ((c & 0x1F) << 6) | (p[0] & 0x3Fu);
      p += 1;
    }
    out->push_back(static_cast<char16_t>(c));
  }
}

// Slot 0 of uris_ is the empty URI, the id that uri_id returns for no namespace. It has to be
// filled before any other URI is added.
XML_STORE::XML_STORE() {
  uris_.emplace_back();
  new_node(XML_KIND::DOCUMENT);
}

// Hands out the next id in sequence and leaves the node unlinked. Nodes sit in fixed arrays that
// don't move when blocks_ grows, so node pointers stay valid as the tree gets larger. XML_NONE
// marks a missing link and so can't be used as an id.
XML_NODE* XML_STORE::new_node(XML_KIND kind) {
  if (count_ == XML_NONE - 1) throw std::length_error("XML document too large");
  if ((count_ & BLOCK_MASK) == 0) {
    blocks_.push_back(std::make_unique<XML_NODE[]>(BLOCK_NODES));
    const std::pair<const XML_NODE*, uint32_t> entry(blocks_.back().get(), static_cast<uint32_t>(blocks_.size() - 1));
    // The allocator may return blocks in any address order, so the list is kept sorted for the
    // binary search in id_of.
    by_address_.insert(std::upper_bound(by_address_.begin(), by_address_.end(), entry), entry);
  }
  XML_NODE* n = &blocks_.back()[count_ & BLOCK_MASK];
  ++count_;
  // Fields a and b depend on the kind. In elements and the document they link the first attribute
  // and the last child, so empty is XML_NONE. In other kinds they are the text's position and byte
  // length, so empty is 0.
  const bool parent_kind = kind == XML_KIND::ELEMENT || kind == XML_KIND::DOCUMENT;
  *n = XML_NODE{kind, 0, 0, XML_NONE, XML_NONE, XML_NONE, XML_NONE, 0, parent_kind ? XML_NONE : 0,
                parent_kind ? XML_NONE : 0};
  return n;
}

// Appends without walking the children, because b holds the last child. The parent must be an
// element or the document; attributes go through set_attr.
uint32_t XML_STORE::add_child(uint32_t parent, XML_KIND kind) {
  // The id is taken before new_node advances count_.
  const uint32_t id = count_;
  XML_NODE* n = new_node(kind);
  XML_NODE* p = at(parent);
  n->parent = parent;
  n->prev = p->b;
  if (p->b == XML_NONE) p->first = id;
  else at(p->b)->next = id;
  p->b = id;
  return id;
}

// Gives XML_NONE for a pointer outside the node blocks.
uint32_t XML_STORE::id_of(const XML_NODE* n) const {
  // Blocks are allocated separately: find the one holding n by address.
  auto it = std::upper_bound(by_address_.begin(), by_address_.end(), n,
                             [](const XML_NODE* p, const std::pair<const XML_NODE*, uint32_t>& e) {
                               return std::less<const XML_NODE*>()(p, e.first);
                             });
  if (it == by_address_.begin()) return XML_NONE;
  // The search found the first block that starts after n, so only the one before it can contain n.
  --it;
  const std::ptrdiff_t k = n - it->first;
  if (k < 0 || k >= static_cast<std::ptrdiff_t>(BLOCK_NODES)) return XML_NONE;
  return (it->second << BLOCK_BITS) + static_cast<uint32_t>(k);
}

XML_NODE* XML_STORE::root_element() { return first_element(document()); }

// Counts element levels: 0 without a root, 3 for a root with a child and a grandchild. An explicit
// stack replaces recursion, so deep nesting doesn't use up the call stack.
int64_t XML_STORE::depth() {
  int64_t deepest = 0;
  std::vector<std::pair<const XML_NODE*, int64_t>> todo;
  for (XML_NODE* e = root_element(); e; e = next_element(e, true)) todo.emplace_back(e, 1);
  while (!todo.empty()) {
    const auto [n, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    for (XML_NODE* c = first_element(n); c; c = next_element(c, true)) todo.emplace_back(c, d + 1);
  }
  return deepest;
}

XML_NODE* XML_STORE::first_element(const XML_NODE* parent) {
  for (XML_NODE* n = at(parent->first); n; n = at(n->next))
    if (n->kind == XML_KIND::ELEMENT) return n;
  return nullptr;
}

XML_NODE* XML_STORE::next_element(const XML_NODE* n, bool forward) {
  for (XML_NODE* m = at(forward ? n->next : n->prev); m; m = at(forward ? m->next : m->prev))
    if (m->kind == XML_KIND::ELEMENT) return m;
  return nullptr;
}

// For "p:item" the colon is at 1 and the result is "item". The view refers to the interned name,
// not a copy.
std::u16string_view XML_STORE::local_name(const XML_NODE* n) const {
  const XML_NAME& nm = names_[n->name];
  std::u16string_view q = nm.qname;
  return nm.colon == XML_NONE ? q : q.substr(nm.colon + 1);
}

std::u16string_view XML_STORE::prefix(const XML_NODE* n) const {
  const XML_NAME& nm = names_[n->name];
  return nm.colon == XML_NONE ? std::u16string_view() : std::u16string_view(nm.qname).substr(0, nm.colon);
}

// Each distinct URI gets one id, which lets intern compare namespaces as integers.
uint32_t XML_STORE::uri_id(std::u16string_view uri) {
  if (uri.empty()) return 0;
  XML_STRING key(uri);
  auto it = uri_ids_.find(key);
  if (it != uri_ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(uris_.size());
  uris_.push_back(key);
  uri_ids_.emplace(std::move(key), id);
  return id;
}

// Returns one id per pair of qualified name and URI. The map is keyed by hash alone, so names
// whose hashes collide are linked through chain and compared in full.
uint32_t XML_STORE::intern(std::u16string_view qname, uint32_t uri) {
  const uint64_t h = std::hash<std::u16string_view>()(qname) * 0x9E3779B97F4A7C15ull + uri;
  const auto it = name_ids_.try_emplace(h, XML_NONE).first;
  for (uint32_t id = it->second; id != XML_NONE; id = names_[id].chain)
    if (names_[id].uri == uri && names_[id].qname == qname) return id;
  const auto id = static_cast<uint32_t>(names_.size());
  const std::size_t colon = qname.find(u':');
  names_.push_back(XML_NAME{XML_STRING(qname), colon == std::u16string_view::npos ? XML_NONE : static_cast<uint32_t>(colon),
                            uri, it->second});
  // The new name becomes the head of its chain. The old head, or XML_NONE for a new hash, was
  // saved in the entry just above.
  it->second = id;
  return id;
}

// Returns a packed position, with the arena block's index in the high bits and the offset in the
// low ARENA_BITS. Empty text takes no space and is told apart by its zero length.
uint32_t XML_STORE::store_text(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const std::size_t n = bytes.size();
  if (n > 0xFFFFFFFFu) throw std::length_error("XML text too large");
  // A text is never split across blocks; when it doesn't fit, the rest of the current block stays
  // unused.
  if (arena_.empty() || arena_.back().capacity - arena_.back().used < n) {
    if (arena_.size() >= (1u << (32 - ARENA_BITS))) throw std::length_error("XML document too large");
    ARENA_BLOCK_T b;
    b.capacity = std::max<std::size_t>(n, ARENA_BLOCK);
    b.data = std::make_unique<char[]>(b.capacity);
    arena_.push_back(std::move(b));
  }
  ARENA_BLOCK_T& b = arena_.back();
  // A text larger than a block has a block of its own, at offset 0.
  const std::size_t offset = b.used;
  std::memcpy(b.data.get() + offset, bytes.data(), n);
  b.used += n;
  return static_cast<uint32_t>(((arena_.size() - 1) << ARENA_BITS) | (offset < ARENA_BLOCK ? offset : 0));
}

std::string_view XML_STORE::value(const XML_NODE* n) const {
  // Elements and the document must be excluded, since their a and b are links and not a text
  // position.
  if (n->kind == XML_KIND::ELEMENT || n->kind == XML_KIND::DOCUMENT || n->b == 0) return std::string_view();
  const ARENA_BLOCK_T& b = arena_[n->a >> ARENA_BITS];
  return std::string_view(b.data.get() + (n->a & (ARENA_BLOCK - 1)), n->b);
}

XML_STRING XML_STORE::value16(const XML_NODE* n) const {
  XML_STRING s;
  xml_utf8_to_utf16(value(n), &s);
  return s;
}

// Only for kinds that carry text, as it overwrites a and b. New bytes are added to the arena and
// the old ones stay there, so memory grows with each change.
void XML_STORE::set_value(XML_NODE* n, std::u16string_view v) {
  std::string bytes;
  xml_utf16_to_utf8(v, &bytes);
  n->a = store_text(bytes);
  n->b = static_cast<uint32_t>(bytes.size());
  n->defaulted = 0;
}

// Joins only the direct text and CDATA children; text inside child elements is left out.
void XML_STORE::element_text8(const XML_NODE* e, std::string* out) const {
  for (const XML_NODE* c = at(e->first); c; c = at(c->next))
    if (c->kind == XML_KIND::TEXT || c->kind == XML_KIND::CDATA) out->append(value(c));
}

XML_STRING XML_STORE::element_text(const XML_NODE* e) const {
  std::string bytes;
  element_text8(e, &bytes);
  XML_STRING s;
  xml_utf8_to_utf16(bytes, &s);
  return s;
}

// Finds the URI in scope for a prefix, or the default namespace when prefix is null. It climbs
// from e, so the nearest binding wins, and each element's own name is tried before its
// declarations. A matching xmlns="" counts as found, with an empty result.
bool XML_STORE::lookup_ns(const XML_NODE* e, const char16_t* prefix, XML_STRING* out) const {
  for (; e && e->kind == XML_KIND::ELEMENT; e = at(e->parent)) {
    if (const XML_STRING* ns = uri(e)) {
      if ((!prefix && !has_prefix(e)) || (prefix && has_prefix(e) && this->prefix(e) == prefix)) {
        *out = *ns;
        return true;
      }
    }
    for (const XML_NODE* a = at(e->a); a; a = at(a->next)) {
      const XML_STRING* ns = uri(a);
      if (!ns || *ns != XMLNS_URI) continue;
      if ((!prefix && qname(a) == u"xmlns") ||
          (prefix && has_prefix(a) && this->prefix(a) == u"xmlns" && local_name(a) == prefix)) {
        // The conversion appends, so any earlier content has to go first.
        out->clear();
        xml_utf8_to_utf16(value(a), out);
        return true;
      }
    }
  }
  return false;
}

XML_NODE* XML_STORE::attr_by_qname(const XML_NODE* e, std::u16string_view q) {
  for (XML_NODE* a = first_attr(e); a; a = at(a->next))
    if (qname(a) == q) return a;
  return nullptr;
}

// Prefixes are ignored: a:x and b:x match when both are bound to the same URI.
XML_NODE* XML_STORE::attr_by_ns(const XML_NODE* e, const XML_STRING* ns, std::u16string_view local) {
  for (XML_NODE* a = first_attr(e); a; a = at(a->next))
    if (local_name(a) == local && equal_opt(uri(a), ns)) return a;
  return nullptr;
}

XML_NODE* XML_STORE::new_element(std::u16string_view q, std::u16string_view ns) {
  const uint32_t name = intern(q, uri_id(ns));
  XML_NODE* n = new_node(XML_KIND::ELEMENT);
  n->name = name;
  return n;
}

XML_NODE* XML_STORE::new_text(XML_KIND kind, std::u16string_view v) {
  XML_NODE* n = new_node(kind);
  set_value(n, v);
  return n;
}

XML_NODE* XML_STORE::new_attr(std::u16string_view q, std::u16string_view ns, std::u16string_view v) {
  const uint32_t name = intern(q, uri_id(ns));
  XML_NODE* n = new_node(XML_KIND::ATTR);
  n->name = name;
  set_value(n, v);
  return n;
}

// A null ref appends. The node must already be unlinked, because its old neighbours aren't
// updated, and ref must be a child of parent. Putting B before C in A, C links A to B and B to C,
// and the parent's last child stays C.
void XML_STORE::insert_before(XML_NODE* parent, XML_NODE* node, XML_NODE* ref) {
  const uint32_t pid = id_of(parent);
  const uint32_t nid = id_of(node);
  node->parent = pid;
  const uint32_t rid = ref ? id_of(ref) : XML_NONE;
  const uint32_t before = ref ? ref->prev : parent->b;
  node->next = rid;
  node->prev = before;
  if (before == XML_NONE) parent->first = nid;
  else at(before)->next = nid;
  if (ref) ref->prev = nid;
  else parent->b = nid;
}

// Only unlinks: the node keeps its storage and its own children, so it can be inserted again. A
// node without a parent is left alone.
void XML_STORE::remove(XML_NODE* node) {
  XML_NODE* p = at(node->parent);
  if (!p) return;
  const bool attr = node->kind == XML_KIND::ATTR;
  uint32_t& head = attr ? p->a : p->first;
  if (node->prev == XML_NONE) head = node->next;
  else at(node->prev)->next = node->next;
  if (node->next != XML_NONE) at(node->next)->prev = node->prev;
  else if (!attr) p->b = node->prev;
  node->parent = node->next = node->prev = XML_NONE;
}

// Replaces an attribute with the same URI and local name, then inserts in qualified-name order: b
// goes between a and c. The attribute must not be linked to another element.
void XML_STORE::set_attr(XML_NODE* e, XML_NODE* attr) {
  if (XML_NODE* old = attr_by_ns(e, uri(attr), local_name(attr))) remove(old);
  const uint32_t id = id_of(attr);
  const std::u16string_view q = qname(attr);
  attr->parent = id_of(e);
  uint32_t prev = XML_NONE;
  uint32_t cur = e->a;
  while (cur != XML_NONE && qname(at(cur)) < q) {
    prev = cur;
    cur = at(cur)->next;
  }
  attr->prev = prev;
  attr->next = cur;
  if (prev == XML_NONE) e->a = id;
  else at(prev)->next = id;
  if (cur != XML_NONE) at(cur)->prev = id;
}

// Counts blocks at full capacity, including unused space and removed nodes. The URI table and
// lookup maps are not included.
std::size_t XML_STORE::bytes_held() const {
  std::size_t n = blocks_.size() * BLOCK_NODES * sizeof(XML_NODE);
  for (const ARENA_BLOCK_T& b : arena_) n += b.capacity;
  for (const XML_NAME& nm : names_) n += sizeof nm + nm.qname.capacity() * 2;
  return n;
}
