// XML_STORE: a compact document tree. Nodes are 32-byte records linked by
// index, kept in fixed blocks (their addresses never move); element and
// attribute names are interned with their namespace; texts are kept
// entity-decoded in UTF-8 in an arena of large blocks.
//
// Nodes follow the shape the DOM parser gives a document: adjacent
// character data is one text node, a CDATA section is its own node,
// comments and processing instructions are kept, entity references are
// expanded, whitespace outside the root element is dropped, and the
// attributes of an element are ordered by their qualified names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using XML_STRING = std::u16string;

enum class XML_KIND : uint8_t { DOCUMENT, ELEMENT, TEXT, CDATA, COMMENT, PI, ATTR };

constexpr uint32_t XML_NONE = 0xFFFFFFFFu;

// Mark bits of a node (the optional logical argument of the changing
// functions): MARKED when a mark exists, MARK_SET its value.
enum : uint8_t { XML_MARKED = 1, XML_MARK_SET = 2 };

struct XML_NODE {
  XML_KIND kind;
  uint8_t marks;
  uint16_t defaulted;  // attribute: its value came from the document type's default
  uint32_t parent;  // attribute: its element
  uint32_t next;    // siblings; attributes among their element's attributes
  uint32_t prev;
  uint32_t first;   // first child
  uint32_t name;    // element, attribute: the name; PI: the target
  uint32_t a;       // element: first attribute; others: the value's arena reference
  uint32_t b;       // element, document: last child; others: the value's length in bytes
};
static_assert(sizeof(XML_NODE) == 32);

// An interned name: the qualified name and its namespace (0: none).
struct XML_NAME {
  XML_STRING qname;
  uint32_t colon;  // the prefix's length, or XML_NONE without a prefix
  uint32_t uri;
  uint32_t chain;  // the next name of the same hash
};

class XML_STORE {
 public:
  XML_STORE();
  XML_STORE(const XML_STORE&) = delete;
  XML_STORE& operator=(const XML_STORE&) = delete;

  // The document node (id 0).
  XML_NODE* document() { return at(0); }
  XML_NODE* at(uint32_t id) { return id == XML_NONE ? nullptr : &blocks_[id >> BLOCK_BITS][id & BLOCK_MASK]; }
  const XML_NODE* at(uint32_t id) const {
    return id == XML_NONE ? nullptr : &blocks_[id >> BLOCK_BITS][id & BLOCK_MASK];
  }
  uint32_t id_of(const XML_NODE* n) const;
  uint32_t node_count() const { return count_; }

  // The first element child of the document, or null.
  XML_NODE* root_element();
  // The deepest nesting of elements (0 without a root; 1 for a root alone).
  int64_t depth();
  XML_NODE* first_element(const XML_NODE* parent);
  XML_NODE* next_element(const XML_NODE* n, bool forward);
  XML_NODE* parent(const XML_NODE* n) { return at(n->parent); }
  XML_NODE* first_child(const XML_NODE* n) { return at(n->first); }
  XML_NODE* next(const XML_NODE* n) { return at(n->next); }
  XML_NODE* prev(const XML_NODE* n) { return at(n->prev); }
  XML_NODE* first_attr(const XML_NODE* e) { return e->kind == XML_KIND::ELEMENT ? at(e->a) : nullptr; }

  // Names of an element or attribute (the prefix empty when there is none).
  const XML_NAME& name(const XML_NODE* n) const { return names_[n->name]; }
  std::u16string_view qname(const XML_NODE* n) const { return names_[n->name].qname; }
  std::u16string_view local_name(const XML_NODE* n) const;
  bool has_prefix(const XML_NODE* n) const { return names_[n->name].colon != XML_NONE; }
  std::u16string_view prefix(const XML_NODE* n) const;
  // The namespace of an element or attribute; null when it has none.
  const XML_STRING* uri(const XML_NODE* n) const { return uri_text(names_[n->name].uri); }
  const XML_STRING* uri_text(uint32_t id) const { return id ? &uris_[id] : nullptr; }
  uint32_t uri_id(std::u16string_view uri);

  // The UTF-8 bytes of a text, comment, CDATA, PI or attribute value;
  // set_value also makes an attribute's value its own (not defaulted).
  std::string_view value(const XML_NODE* n) const;
  XML_STRING value16(const XML_NODE* n) const;
  void set_value(XML_NODE* n, std::u16string_view v);
  // The element's text and CDATA children, concatenated.
  XML_STRING element_text(const XML_NODE* e) const;
  // The same in UTF-8, appended to out.
  void element_text8(const XML_NODE* e, std::string* out) const;

  // The namespace the prefix (null: the default namespace) is bound to at
  // an element, as the DOM's lookup answers it: the element's own name,
  // then its namespace declarations, then its ancestors'. False when none.
  bool lookup_ns(const XML_NODE* e, const char16_t* prefix, XML_STRING* out) const;

  // The attribute whose qualified name is qname, or whose namespace and
  // local name are these (uri null: none); null when absent.
  XML_NODE* attr_by_qname(const XML_NODE* e, std::u16string_view qname);
  XML_NODE* attr_by_ns(const XML_NODE* e, const XML_STRING* uri, std::u16string_view local);

  // New detached nodes.
  XML_NODE* new_element(std::u16string_view qname, std::u16string_view uri);
  XML_NODE* new_text(XML_KIND kind, std::u16string_view value);
  XML_NODE* new_attr(std::u16string_view qname, std::u16string_view uri, std::u16string_view value);
  // Links a detached node under parent before ref (null: at the end).
  void insert_before(XML_NODE* parent, XML_NODE* node, XML_NODE* ref);
  void append(XML_NODE* parent, XML_NODE* node) { insert_before(parent, node, nullptr); }
  // Unlinks a child or an attribute (its subtree stays, unreachable).
  void remove(XML_NODE* node);
  // Sets an attribute on e, replacing the one of the same namespace and
  // local name; ordered by qualified name.
  void set_attr(XML_NODE* e, XML_NODE* attr);

  // Text appended to the arena: its reference.
  uint32_t store_text(std::string_view bytes);
  // The loader's pieces: interning, a new node at the end of parent's
  // children (its last child given), and an attribute in name order.
  uint32_t intern(std::u16string_view qname, uint32_t uri);
  uint32_t add_child(uint32_t parent, XML_KIND kind);
  XML_NODE* new_node(XML_KIND kind);

  // The bytes held (nodes, arena, names), for the memory checks.
  std::size_t bytes_held() const;

 private:
  static constexpr uint32_t BLOCK_BITS = 12;
  static constexpr uint32_t BLOCK_NODES = 1u << BLOCK_BITS;
  static constexpr uint32_t BLOCK_MASK = BLOCK_NODES - 1;
  static constexpr uint32_t ARENA_BITS = 20;  // offset bits of an arena reference
  static constexpr uint32_t ARENA_BLOCK = 1u << ARENA_BITS;

  struct ARENA_BLOCK_T {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };

  std::vector<std::unique_ptr<XML_NODE[]>> blocks_;
  std::vector<std::pair<const XML_NODE*, uint32_t>> by_address_;  // block bases, sorted
  uint32_t count_ = 0;
  std::vector<ARENA_BLOCK_T> arena_;
  std::vector<XML_NAME> names_;
  std::unordered_map<uint64_t, uint32_t> name_ids_;  // hash of qname and uri: the first name
  std::vector<XML_STRING> uris_;                       // 0: none
  std::unordered_map<XML_STRING, uint32_t> uri_ids_;
};

// UTF-16 (lone surrogates kept as three-byte sequences) and UTF-8.
void xml_utf16_to_utf8(std::u16string_view in, std::string* out);
void xml_utf8_to_utf16(std::string_view in, XML_STRING* out);
