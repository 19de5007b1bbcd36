// A request through the curl program (run as a process, -i): the reply's
// status code, its headers (names in lower case) and its body.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace curl_run {

struct REPLY {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // The engine's result code (X-QN-Rc); 99999 without one.
  int rc() const {
    const std::string v = header("x-qn-rc");
    return v.empty() ? 99999 : std::stoi(v);
  }
};

// curl with the given arguments (already quoted for the shell), 30 s at most.
inline REPLY curl(const std::string& args) {
  REPLY r;
  const std::string command = "curl -s -i --max-time 30 " + args + " 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  const size_t end = out.find("\r\n\r\n");
  const std::string head = out.substr(0, end);
  if (end != std::string::npos) r.body = out.substr(end + 4);
  size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    size_t e = head.find("\r\n", at);
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(at, e - at);
    at = e + 2;
    if (first) {
      first = false;
      if (line.size() > 12) r.status = std::atoi(line.c_str() + 9);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[name] = value;
  }
  return r;
}

}  // namespace curl_run
