// A stand-in for a CUPS server in tests of the print jobs: an IPP server on
// the loopback interface that answers the requests a raw print job makes
// (printer attributes, the default printer, create job, send document) for
// the queues it is given, and keeps, per job, the document bytes it
// received and the connection they came on. Point the library at it with
// CUPS_SERVER=127.0.0.1:<port> before its first use.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FAKE_IPP_SERVER {
 public:
  struct JOB {
    int id = 0;
    std::string printer;
    std::string name;
    std::string document;
    int connection = 0;  // number of the connection (from 1) that sent the document
    bool complete = false;
  };

  // Listens on 127.0.0.1 (a free port) and answers for the queues named.
  explicit FAKE_IPP_SERVER(std::vector<std::string> queues);
  ~FAKE_IPP_SERVER();
  FAKE_IPP_SERVER(const FAKE_IPP_SERVER&) = delete;
  FAKE_IPP_SERVER& operator=(const FAKE_IPP_SERVER&) = delete;

  int port() const { return port_; }
  std::vector<JOB> jobs();
  int connections();
  std::vector<std::string> log();

 private:
  void serve(int fd, int number);
  bool handle(int fd, int number, const std::string& method, const std::string& path, const std::string& body);

  std::vector<std::string> queues_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::map<int, JOB> jobs_;
  std::vector<std::string> log_;
  int next_job_ = 1;
  int connections_ = 0;
  bool stopping_ = false;
};
