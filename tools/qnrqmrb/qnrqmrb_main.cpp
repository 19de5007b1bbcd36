// qnrqmrb -INI=PATH: the local request broker. Reads the broker INI, writes
// haproxy.cfg beside it (mode 0600) and becomes HAProxy on it, in the
// foreground, so that the broker's process is this one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qnrqmrb/qnrqmrb_config.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strncmp(argv[1], "-INI=", 5) != 0 || argv[1][5] == '\0') {
    std::fprintf(stderr, "usage: qnrqmrb -INI=PATH\n");
    return 2;
  }
  const std::string ini = argv[1] + 5;
  QNRB_CONFIG config;
  std::string error;
  if (!qnrb_config_read(ini, &config, &error)) {
    std::fprintf(stderr, "qnrqmrb: %s\n", error.c_str());
    return 1;
  }
  const auto slash = ini.rfind('/');
  const std::string cfg = (slash == std::string::npos ? std::string(".") : ini.substr(0, slash)) + "/haproxy.cfg";
  if (!qnrb_file_replace(cfg, qnrb_haproxy_text(config), &error)) {
    std::fprintf(stderr, "qnrqmrb: %s\n", error.c_str());
    return 1;
  }
  // HAProxy from the system's folders only (the engine starts this program
  // without an environment, so there is no search path to trust).
  for (const char* haproxy : {"/usr/sbin/haproxy", "/usr/bin/haproxy"}) {
    if (::access(haproxy, X_OK) != 0) continue;
    char* const args[] = {const_cast<char*>("haproxy"), const_cast<char*>("-f"), const_cast<char*>(cfg.c_str()),
                          const_cast<char*>("-db"), nullptr};
    ::execv(haproxy, args);
    std::fprintf(stderr, "qnrqmrb: cannot start %s: %s\n", haproxy, std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "qnrqmrb: HAProxy is not installed (/usr/sbin/haproxy)\n");
  return 1;
}
