// A small remote data server for the tests of the remote links: it listens
// on a loopback port (plain TCP, or TLS with a certificate it makes for
// 127.0.0.1 and localhost), speaks the engine's request messages and
// answers the opcodes the tests use: the connect log-in (38), log-on (1),
// log-off (2), data files (6 to 8), table exists (23), file-system operation (29), the I/O files
// (30 to 34, 36), the DBMS error text (44), keep-alive (47) and the table,
// cursor and record requests (data_server_tables.h). I/O files and tables
// live in memory by name. The test scripts faults: a dropped connection on
// an opcode, a credentials question on log-on, a raw reply.
//
// Started by a test and stopped by its destructor; every connection runs on
// a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DS_TABLES;
struct DS_VALUE_ORDER;

struct DATA_SERVER_OPTIONS {
  bool tls = false;
  // The subject alternative names of the TLS certificate.
  std::string cert_names = "IP:127.0.0.1,DNS:localhost";
  std::string user;      // the connect log-in expected; empty: any
  std::string password;
};

class DATA_SERVER {
 public:
  explicit DATA_SERVER(const DATA_SERVER_OPTIONS& options = {});
  ~DATA_SERVER();
  DATA_SERVER(const DATA_SERVER&) = delete;
  DATA_SERVER& operator=(const DATA_SERVER&) = delete;

  int port() const { return port_; }
  // "tcp://127.0.0.1:PORT" or "tls://127.0.0.1:PORT;ca=FILE".
  std::string address() const;
  // The PEM file of the certificate the TLS server presents.
  std::string ca_file() const { return ca_file_; }

  // ---- scripting ----
  // The next request with this opcode closes its connection unanswered.
  void drop_next(int16_t opcode);
  // The log-on answers first with a credentials question (38 or 42)
  // carrying the two texts; the log-on succeeds when the answer is that
  // status and user, and fails with 63 on a refusal (26).
  void ask_on_logon(int16_t status, const std::string& text1, const std::string& text2,
                    const std::string& expected_user);
  // The next request with this opcode is carried out and its connection
  // then closed without the reply (a reply lost on the way back).
  void drop_reply_next(int16_t opcode);
  // The next request is answered with these bytes as they are.
  void raw_reply_next(const std::vector<uint8_t>& bytes);
  // The next request with this opcode waits before its answer until
  // gate_open() (or until limit_ms have passed: a slow server, bounded).
  void gate_next(int16_t opcode, int32_t limit_ms = 20000);
  void gate_open();
  // Waits up to limit_ms for a request to stand at the gate.
  bool gate_wait_reached(int32_t limit_ms) const;
  // The value order and the admission of the tables (data_server_tables.h).
  void value_order_set(const DS_VALUE_ORDER& order);
  // Table names that request 23 reports present.
  void add_table(const std::string& name);

  // ---- what it saw ----
  std::vector<int16_t> opcodes() const;
  int32_t count(int16_t opcode) const;
  // The bytes of every request of that opcode, in arrival order.
  std::vector<std::vector<uint8_t>> requests(int16_t opcode) const;
  std::vector<std::string> logon_databases() const;
  std::vector<std::string> logon_passwords() const;
  // The answer to the last log-on question: its opcode, user and password lengths.
  int16_t last_answer() const;
  std::string last_answer_user() const;
  int32_t last_answer_password_length() const;
  std::string last_connect_user() const;
  int32_t connections() const { return connections_.load(); }
  // Connections whose peer closed them (or that were dropped).
  int32_t closed() const { return closed_.load(); }
  // File-system operations as "kind:path:path2".
  std::vector<std::string> fs_ops() const;
  std::string io_file(const std::string& name) const;
  void set_io_file(const std::string& name, const std::string& bytes);
  int32_t open_io() const;
  // Data-file opens as "source:physical:access", closes as "close" or
  // "close with definition".
  std::vector<std::string> data_files() const;
  // The printer items of the last printer open: "number:name:attr=value/flag...".
  std::string last_printer_open() const;
  // The tables (data_server_tables.h): rows of a table, the stored bytes
  // of a field in row order, the cursors bound, the log of transaction
  // steps, name locks and table operations.
  int32_t table_rows(const std::string& phys) const;
  std::vector<std::vector<uint8_t>> table_column(const std::string& phys, int32_t field) const;
  int32_t open_cursors() const;
  std::vector<std::string> table_log() const;

 private:
  struct IO_FILE {
    std::string name;
    int64_t pos = 0;
    bool open = false;
  };
  void accept_loop();
  void serve(int fd);
  bool handle(void* conn, std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
  // The answer of one request (conn, reader and the held lock's guard);
  // false closes the connection.
  bool answer(void* conn, int16_t op, void* reader, std::vector<uint8_t>& reply, void* guard);

  DATA_SERVER_OPTIONS options_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::string dir_;
  std::string ca_file_;
  void* ssl_ctx_ = nullptr;
  std::thread acceptor_;
  std::atomic<int32_t> connections_{0};
  std::atomic<int32_t> closed_{0};

  mutable std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<int> conn_fds_;
  std::vector<int16_t> opcodes_;
  std::vector<std::vector<uint8_t>> requests_;
  std::map<int16_t, int32_t> drop_;
  std::map<int16_t, int32_t> drop_reply_;
  int16_t gate_op_ = 0;
  int32_t gate_limit_ms_ = 0;
  bool gate_armed_ = false;
  bool gate_reached_ = false;
  bool gate_opened_ = false;
  mutable std::condition_variable gate_cv_;
  std::unique_ptr<DS_TABLES> store_;
  int16_t ask_status_ = 0;
  std::string ask_text1_, ask_text2_, ask_user_;
  std::vector<uint8_t> raw_;
  bool raw_pending_ = false;
  std::vector<std::string> tables_;
  std::vector<std::string> logon_dbs_;
  std::vector<std::string> logon_passwords_;
  int16_t last_answer_ = 0;
  std::string last_answer_user_;
  int32_t last_answer_pw_len_ = 0;
  std::string last_connect_user_;
  std::vector<std::string> fs_ops_;
  std::string last_printer_open_;
  std::vector<std::string> data_files_;
  std::map<std::string, std::string> files_;
  std::map<int32_t, IO_FILE> handles_;
  int32_t next_handle_ = 100;
};
