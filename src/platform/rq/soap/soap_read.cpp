// The SOAP reader's side of the XML library: an envelope parsed into its
// operation and arguments.
#include "platform/rq/soap/soap_lib.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLString.hpp>

#include <mutex>

#include "platform/rq/rq_internal.h"

using namespace xercesc;

namespace {

// Parses an envelope held in memory into a DOM tree, checks its root and namespaces, then flattens
// the header entries and the operation's parameters into one list of name and value pairs. The
// parser is set up to validate nothing and load nothing from outside, and its errors become
// exceptions that end as a false result with a text. The list is built locally and handed over
// only on success.
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// The document type is refused only after the parse, so this bounds how far entities declared in
// one can expand during it.
constexpr XMLSize_t kEntityLimit = 16;

// Xerces must be initialised before any other use. Concurrent first calls wait for the one running
// it, and if it throws, the next call tries again.
std::once_flag g_init;

// Null gives an empty string, so an element without a namespace simply fails is_soap_ns.
std::string utf8(const XMLCh* text) {
  if (!text) return "";
  TranscodeToStr t(text, "UTF-8");
  return std::string(reinterpret_cast<const char*>(t.str()), t.length());
}

// No entity is ever read from outside the document.
class NO_ENTITIES : public XMLEntityResolver {
 public:
  // The parser takes ownership of the returned source, hence the new. The source refers to the
  // buffer without copying it, so the buffer is static.
  InputSource* resolveEntity(XMLResourceIdentifier*) override {
    static const XMLByte kEmpty[] = {0};
    return new MemBufInputSource(kEmpty, 0, "none");
  }
};

// Errors end the parse.
class STRICT_ERRORS : public HandlerBase {
 public:
  void warning(const SAXParseException&) override {}
  // HandlerBase ignores this kind of error by default, and the parse would carry on past it.
  void error(const SAXParseException& e) override { throw e; }
  void fatalError(const SAXParseException& e) override { throw e; }
};

bool is_soap_ns(const std::string& ns) { return ns == kSoap11 || ns == kSoap12; }

// Direct children in document order, leaving out text, white space and comments. The pointers
// belong to the document and are valid only while the parser lives.
std::vector<const DOMElement*> child_elements(const DOMNode* n) {
  std::vector<const DOMElement*> out;
  for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
    if (c->getNodeType() == DOMNode::ELEMENT_NODE) out.push_back(static_cast<const DOMElement*>(c));
  return out;
}

// Drops the prefix, so m:Add gives Add; the tag name serves for nodes that carry no local name.
std::string local_name(const DOMElement* e) {
  const XMLCh* l = e->getLocalName();
  return utf8(l ? l : e->getTagName());
}

}  // namespace

bool qnsoap_read(const std::string* body_text, uint32_t max_args, std::string* operation,
                 std::vector<RQ_VALUE>* args_out, std::string* error_out) {
  const std::string& body = *body_text;
  std::string& error = *error_out;
  std::vector<RQ_VALUE>& args = *args_out;
  // Nothing the library throws leaves the module.
  try {
    std::call_once(g_init, [] { XMLPlatformUtils::Initialize(); });
    // The parser keeps plain pointers to these three objects, so they are declared before it and
    // destroyed after it.
    NO_ENTITIES resolver;
    STRICT_ERRORS errors;
    SecurityManager security;
    security.setEntityExpansionLimit(kEntityLimit);
    XercesDOMParser parser;
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setDoSchema(false);
    parser.setLoadSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    // Puts entity content straight into the tree, where child_elements sees it instead of a
    // reference node.
    parser.setCreateEntityReferenceNodes(false);
    parser.setXMLEntityResolver(&resolver);
    parser.setSecurityManager(&security);
    parser.setErrorHandler(&errors);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(body.data()), body.size(), "soap");
    // Takes precedence over an encoding named in the XML declaration.
    source.setEncoding(XMLUni::fgUTF8EncodingString);
    try {
      parser.parse(source);
    } catch (const SAXParseException& e) {
      error = "a damaged SOAP request: " + utf8(e.getMessage());
      return false;
    } catch (const XMLException& e) {
      error = "a damaged SOAP request: " + utf8(e.getMessage());
      return false;
    } catch (const DOMException&) {
      error = "a damaged SOAP request";
      return false;
    } catch (...) {
      error = "a damaged SOAP request";
      return false;
    }
    const DOMDocument* doc = parser.getDocument();
    const DOMElement* root = doc ? doc->getDocumentElement() : nullptr;
    if (!root || doc->getDoctype()) {
      error = "a SOAP request without an envelope";
      return false;
    }
    if (local_name(root) != "Envelope" || !is_soap_ns(utf8(root->getNamespaceURI()))) {
      error = "the root is not a SOAP Envelope";
      return false;
    }
    const DOMElement* header = nullptr;
    const DOMElement* body_el = nullptr;
    for (const DOMElement* e : child_elements(root)) {
      const std::string n = local_name(e);
      if (!is_soap_ns(utf8(e->getNamespaceURI()))) continue;
      // Only a Header that comes before the Body counts, and the first of each wins.
      if (n == "Header" && !header && !body_el) header = e;
      else if (n == "Body" && !body_el) body_el = e;
    }
    if (!body_el) {
      error = "a SOAP Envelope without a Body";
      return false;
    }
    std::vector<RQ_VALUE> out;
    // Each entry takes two places, its name with type 0 and then its text. With max_args 5, two
    // entries fill 4 places and a third is refused, as 4 + 2 > 5. Nested elements are not kept
    // apart: their texts are joined into one value.
    auto add = [&](const DOMElement* e, int8_t type) {
      if (out.size() + 2 > max_args) return false;
      out.push_back(RQ_VALUE{0, local_name(e)});
      out.push_back(RQ_VALUE{type, utf8(e->getTextContent())});
      return true;
    };
    if (header)
      for (const DOMElement* h : child_elements(header))
        if (!add(h, 19)) {
          error = "too many arguments";
          return false;
        }
    const auto ops = child_elements(body_el);
    if (ops.empty()) {
      error = "a SOAP Body without an operation";
      return false;
    }
    // Only the Body's first element is read as the operation. The name is stored before the
    // parameters are counted, so it can be set even when the call returns false.
    if (operation) *operation = local_name(ops[0]);
    for (const DOMElement* p : child_elements(ops[0]))
      if (!add(p, 1)) {
        error = "too many arguments";
        return false;
      }
    args = std::move(out);
    return true;
  } catch (...) {
    error = "a damaged SOAP request";
    return false;
  }
}
