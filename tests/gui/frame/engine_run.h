// The engine run as a process in a folder, with environment assignments
// before it: its exit code and what it wrote.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

struct RUN {
  int code = -1;
  std::string out;  // standard output and error together
};

inline RUN run_engine(const std::string& dir, const std::string& args, const std::string& env) {
  const std::string command = "cd '" + dir + "' && " + env + "'" QUARN_ENGINE_BINARY "' " + args + " 2>&1";
  RUN r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
