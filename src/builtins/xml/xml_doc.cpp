// The XML document layer: documents scanned by the XML library (its
// module, lib/xml_lib.h) into the compact store.
#include "builtins/xml/xml_doc.h"

#include <sys/stat.h>

#include "builtins/xml/lib/xml_lib.h"
#include "settings/ini/ini_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

// Guards g_initialised together with the library call it stands for, so two threads cannot both
// initialise. The flag is set only after the call returns: had the call thrown, the next caller
// would try again.
std::mutex g_init_lock;
bool g_initialised = false;

const XMLCh NULL_ROOT[] = u"NULL_ROOT";
const XMLCh XMLNS[] = u"xmlns";

// A bound of QUARN_ENV, or its default when not set or not positive.
int64_t bound_setting(const char* key, int64_t fallback) {
  char buf[32] = {};
  ini_lock();
  const int32_t n = ini_read("QUARN_ENV", key, buf, static_cast<int32_t>(sizeof buf) - 1);
  ini_unlock();
  // A result of zero or less leaves an empty text here, which the test on n below turns into the
  // default.
  buf[n > 0 ? n : 0] = 0;
  char* end = nullptr;
  const long long v = std::strtoll(buf, &end, 10);
  while (end && *end == ' ') ++end;
  // The whole text must be one positive number, blanks after it allowed: "500  " gives 500, while
  // "500k", "0" and "-3" give the fallback.
  return n > 0 && v > 0 && end && !*end ? v : fallback;
}

bool file_exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

}  // namespace

void xml_platform_init() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (!g_initialised) qnxml_init();
  g_initialised = true;
}

void xml_platform_term() {
  std::lock_guard<std::mutex> hold(g_init_lock);
  if (g_initialised) qnxml_term();
  g_initialised = false;
}

// ---- cache ---------------------------------------------------------------------------

void XML_PATH_CACHE::add(void* parent, void* node, int32_t index, bool aware, bool prefixed) {
  // A node has at most one entry, so its old one goes first, whatever index or matching mode it
  // was stored with. That is also why the search may stop at the first hit.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->node == node) {
      entries_.erase(it);
      break;
    }
  }
  // The last entry is the least recently used. The constructor keeps capacity_ at 1 or more, so
  // there is an entry to drop whenever this test holds. With capacity 2 and entries A, B, adding C
  // leaves C, A.
  if (static_cast<int32_t>(entries_.size()) >= capacity_) entries_.pop_back();
  entries_.insert(entries_.begin(), XML_CACHE_ENTRY{parent, node, index, aware, prefixed});
}

void XML_PATH_CACHE::parent_changed(const void* parent) {
  std::erase_if(entries_, [parent](const XML_CACHE_ENTRY& e) { return e.parent == parent; });
}

void XML_PATH_CACHE::subtree_removed(const XML_STORE& store, const XML_NODE* node) {
  const void* node_parent = store.at(node->parent);
  std::erase_if(entries_, [&](const XML_CACHE_ENTRY& e) {
    // Climbs from the cached node through its parents. Meeting the removed node on the way means
    // the entry lies inside the subtree. This reads parent links, so it must run before the store
    // unlinks the node.
    for (const XML_NODE* n = static_cast<const XML_NODE*>(e.node); n; n = store.at(n->parent))
      if (n == node) return true;
    // Entries of the removed node's siblings go too, because their indexes may have shifted by
    // one.
    return e.parent == node_parent;
  });
}

// ---- document ------------------------------------------------------------------------

int XML_DOC::open(const char* data, int from_file, int64_t length, int create_empty, int32_t cache_capacity) {
  close();
  bool exists = false;
  try {
    bool rooted = false;
    bool scan = false;
    if (from_file) {
      exists = data && file_exists(data);
      // An empty file holds no document yet: in write mode one starts.
      if (exists) {
        std::error_code ec;
        // When the size cannot be read, the file still counts as existing and is left to the scan
        // to accept or refuse.
        if (std::filesystem::file_size(data, ec) == 0 && !ec) exists = false;
      }
      scan = exists;
    } else if (data && length > 0) {
      scan = true;
      exists = true;
    }
    if (scan) {
      auto store = std::make_unique<XML_STORE>();
      QNXML_SCAN job;
      job.data = data;
      job.from_file = from_file;
      job.length = length;
      job.entity_max = bound_setting(XML_ENTITY_LIMIT_KEY, XML_ENTITY_MAX);
      job.depth_max = bound_setting(XML_DEPTH_LIMIT_KEY, XML_DEPTH_MAX);
      // The scan fills a local store, moved into store_ only once it has returned. The throw lands
      // in the catch below, which ends in close(), so nothing half read stays behind.
      if (!qnxml_scan(&job, store.get(), &prolog_)) throw std::runtime_error("scan");
      errors_ = job.errors;
      rooted = job.rooted;
      // Errors that are not fatal leave the document ok but stay counted in errors_, and the path
      // functions refuse a document whose count is above zero.
      ok_ = rooted && !job.fatal ? 1 : 0;
      encoding_ = std::move(job.encoding);
      store_ = std::move(store);
    }
    if (!rooted) {
      // Input that exists but gave no root does not become an empty document, even in write mode.
      // Otherwise a later save would overwrite a file that merely failed to parse.
      if (create_empty && !exists) {
        store_ = std::make_unique<XML_STORE>();
        prolog_ = PROLOG();
        errors_ = 0;
        encoding_ = u"UTF-8";
        ok_ = 1;
      } else {
        ok_ = 0;
      }
    }
  } catch (...) {
    ok_ = 0;
  }
  // The cache exists only while the document is ok, so cache() may be called only after a
  // successful open. After a failure close() also resets the error count to 0.
  if (ok_) cache_ = std::make_unique<XML_PATH_CACHE>(cache_capacity);
  else close();
  return ok_;
}

void XML_DOC::close() {
  cache_.reset();
  store_.reset();
  placeholder_ = XML_NONE;
  ok_ = 0;
  errors_ = 0;
  modified_ = false;
  encoding_.clear();
  prolog_ = PROLOG();
}

XML_NODE* XML_DOC::root() {
  XML_STORE* s = store();
  if (!s) return nullptr;
  if (XML_NODE* real = s->root_element()) {
    // Runs once, on the first call after a real root was appended: resetting placeholder_ below
    // makes later calls return the root directly. Attributes of the placeholder outside the xmlns
    // namespace are not carried over.
    if (placeholder_ != XML_NONE) {
      XML_NODE* holder = s->at(placeholder_);
      for (XML_NODE* a = s->first_attr(holder); a; a = s->next(a)) {
        const XML_STRING* ns = a ? s->uri(a) : nullptr;
        if (!ns || *ns != XMLNS_URI) continue;
        if (XML_NODE* old = s->attr_by_ns(real, ns, s->local_name(a))) {
          old->a = a->a;
          old->b = a->b;
        } else {
          s->set_attr(real, s->new_attr(s->qname(a), *ns, s->value16(a)));
        }
      }
      placeholder_ = XML_NONE;
    }
    return real;
  }
  // The placeholder is not appended to the document, so root_element() goes on reporting no root.
  // Its id is kept, and later calls return the same element with the declarations made so far.
  if (placeholder_ == XML_NONE) placeholder_ = s->id_of(s->new_element(NULL_ROOT, u""));
  return s->at(placeholder_);
}

int XML_DOC::ns_prefix(const XMLCh* uri, XML_STRING* prefix) {
  XML_NODE* r = root();
  if (!r) return 0;
  XML_STORE& s = *store_;
  const std::u16string_view wanted(uri ? uri : u"");
  for (XML_NODE* a = s.first_attr(r); a; a = s.next(a)) {
    const XML_STRING* ns = s.uri(a);
    if (!ns || *ns != XMLNS_URI || s.value16(a) != wanted) continue;
    const std::u16string_view local = s.local_name(a);
    // A declaration with the local name "xmlns" is the default namespace and has no prefix; for
    // "xmlns:p" the local name is already the prefix "p".
    if (prefix) prefix->assign(local != XMLNS ? local : std::u16string_view());
    return 1;
  }
  return 0;
}

int XML_DOC::ns_declare(const XMLCh* prefix, const XMLCh* uri) {
  XML_NODE* r = root();
  if (!r) return 0;
  XML_STORE& s = *store_;
  XML_STRING name(XMLNS);
  if (prefix && *prefix) {
    name += u':';
    name += prefix;
  }
  const XML_STRING ns(XMLNS_URI);
  // The lookup goes by local name: "p" for the declaration "xmlns:p", and "xmlns" itself for the
  // default namespace.
  const XMLCh* local = prefix && *prefix ? prefix : XMLNS;
  XML_NODE* existing = s.attr_by_ns(r, &ns, local);
  if (existing && existing->b) return 0;
  if (existing) s.set_value(existing, uri ? uri : u"");
  else s.set_attr(r, s.new_attr(name, ns, uri ? uri : u""));
  return 1;
}

void XML_DOC::mark_node(XML_NODE* node, int flag) {
  if (!node) return;
  // Only a node already marked can gain or lose XML_MARK_SET. For a fresh node flag 1 does
  // nothing, flag 0 marks it and sets modified_, and after that flag 1 adds the set bit and flag 0
  // takes it away again.
  if (node->marks & XML_MARKED) {
    node->marks = static_cast<uint8_t>(XML_MARKED | (flag == 1 ? XML_MARK_SET : 0));
    return;
  }
  if (flag == 1) return;
  node->marks = XML_MARKED;
  modified_ = true;
}

void XML_DOC::unmark_tree(XML_NODE* node) {
  if (!node || !store_) return;
  XML_STORE& s = *store_;
  // Iterative: documents may nest deeper than the stack allows.
  std::vector<XML_NODE*> todo{node};
  while (!todo.empty()) {
    XML_NODE* n = todo.back();
    todo.pop_back();
    n->marks = 0;
    for (XML_NODE* a = s.first_attr(n); a; a = s.next(a)) a->marks = 0;
    if (n->kind == XML_KIND::ELEMENT || n->kind == XML_KIND::DOCUMENT)
      for (XML_NODE* c = s.first_child(n); c; c = s.next(c)) todo.push_back(c);
  }
}

int XML_DOC::save(const char* file, BLOB_TYPE* blob, const XMLCh* encoding) {
  XML_STORE* s = store();
  if (!s) return 16;
  const bool to_memory = !file || !*file;
  // A document without a root is written as nothing at all, a file cut to zero length or an empty
  // BLOB, and this counts as success. Opening such a file again in write mode starts a new
  // document.
  if (!s->root_element()) {
    if (to_memory) {
      if (blob) {
        blob_free_data(blob, 0);
        blob->length = 0;
      }
      return 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    return out ? 0 : 16;
  }
  // The serialiser walks the tree by recursion and indents every level:
  // a tree past the depth bound is not written, and one deeper than
  // XML_INDENT_DEPTH_MAX is written without indentation, so that the output
  // stays linear in the document's size.
  const int64_t depth = s->depth();
  if (depth > bound_setting(XML_DEPTH_LIMIT_KEY, XML_DEPTH_MAX)) return 16;
  const XMLCh* enc = encoding && *encoding ? encoding : encoding_.c_str();
  std::string bytes;
  const int rc = qnxml_write(s, &prolog_, to_memory ? nullptr : file, &bytes, enc, depth <= XML_INDENT_DEPTH_MAX);
  // The BLOB is touched only after the writer succeeded, so a failed save leaves its old content.
  // The length is set before blob_alloc_data, which is given nothing but the BLOB.
  if (rc == 0 && to_memory && blob) {
    blob_free_data(blob, 0);
    blob->length = static_cast<uint32_t>(bytes.size());
    blob_alloc_data(blob);
    if (blob->length) std::memcpy(blob->data, bytes.data(), blob->length);
  }
  return rc;
}

bool xml_validate(const char* data, int64_t length, const XMLCh* location, std::vector<XML_STRING>* messages) {
  // Validation needs no open document, so it cannot rely on one having initialised the library.
  xml_platform_init();
  return qnxml_validate(data, length, location, messages);
}

std::string xml_encoding_name(int32_t code_page, bool hebrew_default) {
  if (code_page == 0 && hebrew_default) code_page = 1255;
  if (code_page == 28591) return "iso-8859-1";
  // The part number is the distance from 28590: 28592 gives "iso-8859-2" and 28598 gives
  // "iso-8859-8". From 28599 on the result is empty.
  if (code_page >= 28592 && code_page <= 28598) return "iso-8859-" + std::to_string(code_page - 28590);
  if (code_page >= 1250 && code_page <= 1258) return "windows-" + std::to_string(code_page);
  return std::string();
}
