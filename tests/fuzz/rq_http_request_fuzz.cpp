// Fuzz target of the request-broker library's HTTP request mapping and its
// value codec.
//
// Input: one flag byte (bit 0: the admin listener; bit 1: the rest is a bare
// value list for the reply decoder), then lines: the method, the URL, header
// lines "name: value" up to an empty line, URL arguments "name=value" up
// to a second empty line, and the body. A request that maps must hold a
// program name and no more arguments than the limit; a value list that
// decodes must encode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rq/rq_internal.h"

namespace {

bool next_line(const std::string& s, size_t* at, std::string& line) {
  if (*at >= s.size()) return false;
  size_t end = s.find('\n', *at);
  if (end == std::string::npos) end = s.size();
  line = s.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  if (flags & 2) {
    std::vector<uint8_t> copy(data + 1, data + size);
    std::vector<RQ_VALUE> results, out_args;
    std::string error;
    if (rq_reply_body_decode(copy.data(), copy.size(), results, out_args, error)) {
      std::string again;
      rq_values_encode(results, again);
      rq_values_encode(out_args, again);
      if (again != std::string(copy.begin(), copy.end())) std::abort();
    }
    return 0;
  }
  const std::string s(reinterpret_cast<const char*>(data + 1), size - 1);
  RQ_HTTP_IN in;
  in.admin_listener = (flags & 1) != 0;
  size_t at = 0;
  std::string line;
  next_line(s, &at, in.method);
  next_line(s, &at, in.url);
  while (next_line(s, &at, line) && !line.empty()) {
    const size_t colon = line.find(':');
    in.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
  }
  while (next_line(s, &at, line) && !line.empty()) {
    const size_t eq = line.find('=');
    in.query.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  if (at < s.size()) in.body = s.substr(at);
  RQ_LIMITS limits;
  limits.max_body = 4096;
  limits.max_args = 64;
  RQ_CALL call;
  std::string error;
  const int status = rq_http_request_parse(in, limits, call, error);
  if (status == 0) {
    if (call.program.empty() || call.args.size() > limits.max_args) std::abort();
    if (call.admin() && !in.admin_listener) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  // The reply of a mapped call builds whatever its results hold.
  call.results = call.args;
  RQ_HTTP_OUT out;
  rq_http_reply_build(call, (flags & 4) != 0, out);
  for (const auto& [k, v] : out.headers)
    if (!rq_http_header_ok(k, v)) std::abort();
  return 0;
}
