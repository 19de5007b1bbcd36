// XML_DOC: a document parsed from a file or from memory into the compact
// store (XML_STORE), or created empty, with a placeholder root for
// documents that have no root element yet, the marks of nodes the
// application created or changed, and a small most-recently-used cache of
// the nodes that indexed path steps found. Writing builds a DOM for the
// library's serialiser and drops it. The library's work is done in its
// module (lib/xml_lib.h), loaded when first needed.
//
// Parsing never loads an external DTD or entity; entity expansion is
// bounded. Schemas are read only from local files (xml_validate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "builtins/xml/xml_store.h"

// The XML library's character (UTF-16).
using XMLCh = char16_t;

// The namespace the "xmlns" attributes are in.
inline constexpr const XMLCh* XMLNS_URI = u"http://www.w3.org/2000/xmlns/";

// The QUARN_ENV settings that bound what a document may cost: the
// characters its entities may expand to in all, and the depth of its
// elements. A document past either does not open; a tree deeper than the
// depth bound is not saved, and one deeper than XML_INDENT_DEPTH_MAX is
// saved without indentation.
inline constexpr const char* XML_ENTITY_LIMIT_KEY = "XMLEntityExpansionLimit";
inline constexpr const char* XML_DEPTH_LIMIT_KEY = "XMLDepthLimit";
inline constexpr int64_t XML_ENTITY_MAX = 10000000;
inline constexpr int64_t XML_DEPTH_MAX = 1000;
inline constexpr int64_t XML_INDENT_DEPTH_MAX = 100;

// Initialises the XML library on first use; term, at engine shut-down,
// terminates it when it was initialised (no document may be open then).
void xml_platform_init();
void xml_platform_term();

// One cached lookup: the element found by a step under its parent, its
// 1-based index among the parent's element children of that step, and how
// the step matched. The cache keys nodes by identity and never reads them.
struct XML_CACHE_ENTRY {
  void* parent;
  void* node;
  int32_t index;
  bool aware;
  bool prefixed;
};

// The nodes that recent lookups found, most recent first, at most
// `capacity` entries.
class XML_PATH_CACHE {
 public:
  explicit XML_PATH_CACHE(int32_t capacity) : capacity_(capacity < 1 ? 1 : capacity > 8 ? 8 : capacity) {}
  // The entry under parent nearest to the wanted index whose node matches
  // (the match test is the caller's); an exact hit moves to the front.
  template <class MATCH>
  const XML_CACHE_ENTRY* find(const void* parent, int32_t wanted, bool aware, MATCH&& matches);
  void add(void* parent, void* node, int32_t index, bool aware, bool prefixed);
  // A child was inserted under or removed from parent: its entries go.
  void parent_changed(const void* parent);
  // A subtree of the store is removed: the entries inside it and of its
  // parent go.
  void subtree_removed(const XML_STORE& store, const XML_NODE* node);
  void clear() { entries_.clear(); }
  int32_t size() const { return static_cast<int32_t>(entries_.size()); }
  int32_t capacity() const { return capacity_; }

 private:
  int32_t capacity_;
  std::vector<XML_CACHE_ENTRY> entries_;
};

template <class MATCH>
const XML_CACHE_ENTRY* XML_PATH_CACHE::find(const void* parent, int32_t wanted, bool aware,
                                           MATCH&& matches) {
  int best = -1;
  int32_t best_distance = 0;
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    const XML_CACHE_ENTRY& e = entries_[static_cast<std::size_t>(i)];
    if (e.parent != parent || e.aware != aware || !matches(e)) continue;
    const int32_t d = e.index > wanted ? e.index - wanted : wanted - e.index;
    if (best < 0 || d < best_distance) {
      best = i;
      best_distance = d;
      if (d == 0) break;
    }
  }
  if (best < 0) return nullptr;
  if (best_distance == 0 && best > 0) {
    const XML_CACHE_ENTRY hit = entries_[static_cast<std::size_t>(best)];
    entries_.erase(entries_.begin() + best);
    entries_.insert(entries_.begin(), hit);
    best = 0;
  }
  return &entries_[static_cast<std::size_t>(best)];
}

class XML_DOC {
 public:
  XML_DOC() = default;
  ~XML_DOC() { close(); }
  XML_DOC(const XML_DOC&) = delete;
  XML_DOC& operator=(const XML_DOC&) = delete;

  // from_file: parse the file named by data; else data and length: parse
  // from memory; else with create_empty: no parse. A document without a
  // root element is ok only with create_empty (a file that exists and does
  // not parse stays not ok), and is then a new empty UTF-8 document.
  // cache_capacity: "XMLCacheFactor". 1 when a document is available.
  int open(const char* data, int from_file, int64_t length, int create_empty, int32_t cache_capacity);
  void close();

  int ok() const { return ok_; }
  XML_STORE* store() const { return ok_ ? store_.get() : nullptr; }
  int64_t error_count() const { return errors_; }
  XML_PATH_CACHE& cache() { return *cache_; }

  // The root element when the document has one; otherwise the placeholder
  // element "NULL_ROOT" (outside the tree). Once the real root exists, the
  // placeholder's namespace declarations move onto it.
  XML_NODE* root();
  // The prefix declared for uri on the root: 1 when found (prefix empty for
  // the default namespace).
  int ns_prefix(const XMLCh* uri, XML_STRING* prefix);
  // Declares prefix (empty: the default namespace) for uri on the root: 1,
  // or 0 when the declaration exists and is not empty.
  int ns_declare(const XMLCh* prefix, const XMLCh* uri);

  void mark_node(XML_NODE* node, int flag);
  void unmark_tree(XML_NODE* node);

  // Writes the document (pretty printed, byte-order mark where the encoding
  // has one) into the file, or with an empty name into blob. encoding:
  // null or empty for the document's. 0, or 16 on failure.
  int save(const char* file, BLOB_TYPE* blob, const XMLCh* encoding = nullptr);

  bool modified() const { return modified_; }
  // The document's encoding (the declaration's, else the one it was read
  // in; "UTF-8" for a created document), used when it is written.
  const XMLCh* encoding() const { return encoding_.c_str(); }
  void set_encoding(const XMLCh* encoding) { encoding_ = encoding ? encoding : u""; }

  // The declaration's version and standalone flag, and the document type
  // when there was one: its name, public and system identifiers, how many
  // nodes precede it, and with an internal subset the document's bytes up
  // to the subset's end (the writer has them parsed for the subset).
  struct PROLOG {
    XML_STRING version;
    bool standalone = false;
    bool has_doctype = false;
    XML_STRING doctype_name, public_id, system_id;
    uint32_t doctype_at = 0;
    std::string head;
  };
  PROLOG& prolog() { return prolog_; }

 private:
  std::unique_ptr<XML_STORE> store_;
  uint32_t placeholder_ = XML_NONE;
  std::unique_ptr<XML_PATH_CACHE> cache_;
  int ok_ = 0;
  int64_t errors_ = 0;
  bool modified_ = false;
  XML_STRING encoding_;
  PROLOG prolog_;
};

// Validates bytes against a schema (location: a text with a blank is a list
// of namespace and location pairs, otherwise a no-namespace location; null
// for the locations the document names). Every warning, error and fatal
// error is appended to messages with its kind ("Warning: ", "Error: ",
// "Fatal: ") in UTF-16. True when the parser counted no errors. Schemas and
// other external resources are read only from local files.
bool xml_validate(const char* data, int64_t length, const XMLCh* location, std::vector<XML_STRING>* messages);

// The XML encoding name of a code page ("iso-8859-x", "windows-125x"); 0
// becomes 1255 when the system default language is Hebrew. Empty for any
// other code page.
std::string xml_encoding_name(int32_t code_page, bool hebrew_default);
