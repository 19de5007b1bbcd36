// The SOAP reader, in a module of its own (libqnsoap.so, beside the engine)
// loaded by its first call (the stubs of lazy_qnsoap): a server that
// answers no SOAP request never loads Xerces-C nor the libraries it needs.
// A plain function, every exception caught inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RQ_VALUE;

// A SOAP envelope (UTF-8, no document type, no NUL) into its operation
// (when asked) and its arguments, at most max_args of them: false with the
// error's text.
extern "C" __attribute__((visibility("default"))) bool qnsoap_read(const std::string* body, uint32_t max_args,
                                                                   std::string* operation,
                                                                   std::vector<RQ_VALUE>* args, std::string* error);
