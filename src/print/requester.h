// The requester road of the I/O files: a kind 'R' file named "REQUESTER"
// (or nothing) is written to a private work file (mkstemp, mode 0600) and
// its bytes go to the reply of the request its context serves when the file
// closes; the work file is then deleted.
//
// The reply belongs to the application server (request/mrg), above this
// layer: it answers REQUESTER_SERVICES (reply_out_services_install).
#pragma once

#include <cstddef>
#include <string>

class GCTX;

struct REQUESTER_SERVICES {
  // Adds length bytes to the reply of the request ctx serves: 1, or 0 when
  // ctx serves none or the reply is full. The request layer answers it.
  int (*reply_output_add)(GCTX* ctx, const char* text, size_t length) = nullptr;
};

// Installs the table (copied); returns the previous one. Start-up, before
// any thread starts.
REQUESTER_SERVICES requester_services_set(const REQUESTER_SERVICES& services);
const REQUESTER_SERVICES& requester_services();

// A requester file: kind 'R' with an empty name or "REQUESTER" (any case).
bool iofile_requester_name(char kind, const std::string& name);
