// The engine run as a process in a folder, with environment assignments
// before it: its exit code and what it wrote.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A text file's lines, each without its line end and trailing blanks.
inline std::vector<std::string> slurp_lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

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

// The settings of a background run in dir (dir/quarn.ini): the build's
// constant file, colours, fonts and gateways, the SQLite gateway module as
// DBMS 5, the database "Sample" at sample_db and the application of the
// control file kvf as application 1 (start names the one to start); env,
// databases and gateways are lines added to their sections.
inline void engine_settings_write(const std::string& dir, const std::string& kvf, const std::string& sample_db,
                                  const std::string& env = "", const std::string& databases = "",
                                  const std::string& gateway = "QNSQLITE", const std::string& start = "1",
                                  const std::string& gateways = "") {
  std::ofstream f(dir + "/quarn.ini", std::ios::binary);
  f << "[QUARN_ENV]\r\nApplicationStartup = B\r\n"
    << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
    << "ColorDefinitionFile = " QUARN_BUILD_DIR "/color.new\r\n"
    << "FontDefinitionFile = " QUARN_BUILD_DIR "/fonts.new\r\n"
    << "GatewayFolder = " QUARN_BUILD_DIR "/gateways\r\n"
    << "TempPath = " << dir << "\r\n"
    << "GeneralErrorLog = " << dir << "/qnerror.log\r\n"
    << "StartApplication = " << start << "\r\nDefaultDatabase = Sample\r\n" << env
    << "[QUARN_GATEWAYS]\r\nQNDB04 = " << gateway << "\r\n" << gateways
    << "[QUARN_SERVERS]\r\nDEFAULT = 1,NONE\r\n"
    << "[QUARN_DATABASES]\r\nSample = 5, , , , , " << sample_db << "\r\n" << databases
    << "[QUARN_SYSTEMS]\r\nSystem1 = Sample," << dir << "/SA," << kvf << ",5,Sample,,N,N,Y\r\n";
}
