// The XML library's work, in a module of its own (libqnxml.so, beside the
// engine) loaded by the first call of one of these functions (the stubs of
// lazy_qnxml): a run that reads no XML document and validates none never
// loads Xerces-C nor the libraries it needs.
//
// Plain functions only, every exception caught inside: the engine sees no
// type of the library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builtins/xml/xml_doc.h"

#define QNXML_API extern "C" __attribute__((visibility("default")))

// One document to scan into a store: a file (data its name) or bytes in
// memory, with the bounds of its entities' expansion and its depth.
struct QNXML_SCAN {
  const char* data = nullptr;
  int from_file = 0;
  int64_t length = 0;
  int64_t entity_max = XML_ENTITY_MAX;
  int64_t depth_max = XML_DEPTH_MAX;
  // What the scan found: the errors counted, a fatal one, a root element,
  // the encoding (the declaration's, else the one read, else the one the
  // first bytes suggest).
  int64_t errors = 0;
  bool fatal = false;
  bool rooted = false;
  XML_STRING encoding;
};

// Initialises the library (once; term undoes it).
QNXML_API void qnxml_init();
QNXML_API void qnxml_term();
// Scans scan's document into store and prolog: false when the scanner
// stopped on an exception (a bound passed, memory), the store then partial.
QNXML_API bool qnxml_scan(QNXML_SCAN* scan, XML_STORE* store, XML_DOC::PROLOG* prolog);
// Writes the store's document (with a root element) into the file, or
// with file null into bytes, in encoding (never empty), indented when
// pretty: 0, or 16 on failure.
QNXML_API int qnxml_write(XML_STORE* store, const XML_DOC::PROLOG* prolog, const char* file, std::string* bytes,
                          const XMLCh* encoding, bool pretty);
// xml_validate (xml_doc.h).
QNXML_API bool qnxml_validate(const char* data, int64_t length, const XMLCh* location,
                              std::vector<XML_STRING>* messages);
// Whether name is a qualified name, or a name without a colon, of XML 1.0.
QNXML_API bool qnxml_valid_qname(const XMLCh* name, std::size_t length);
QNXML_API bool qnxml_valid_ncname(const XMLCh* name, std::size_t length);
