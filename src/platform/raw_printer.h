// Raw print jobs: bytes sent to a printer unchanged, either to a CUPS queue
// as a raw job or to a file device.
#pragma once

#include <string>

namespace plat {

class raw_printer {
 public:
  raw_printer() = default;
  ~raw_printer();
  raw_printer(const raw_printer&) = delete;
  raw_printer& operator=(const raw_printer&) = delete;

  // Opens the job. A destination beginning with "FILE:" (any case) or with
  // '/' is a file device (created or emptied); any other text names a CUPS
  // queue, an empty one the default queue, reached through a connection of
  // the job's own to the CUPS server. The document name goes with the CUPS
  // job. False when the device or the queue cannot be opened.
  bool open(const std::string& destination, const std::string& document);
  // Queues bytes; false when the device refused them.
  bool write(const void* data, std::size_t n);
  // Sends everything and ends the job; false when the device did not take
  // it all. Closing a job that is not open does nothing.
  bool close();
  bool is_open() const { return fd_ >= 0 || cups_job_ > 0; }
  bool is_file() const { return fd_ >= 0; }

 private:
  bool flush();
  int fd_ = -1;
  void* http_ = nullptr;  // the job's own connection to the CUPS server
  int cups_job_ = 0;
  bool failed_ = false;
  std::string queue_;
  std::string buffer_;
};

}  // namespace plat
