// Real mail servers for the tests, on free loopback ports in a folder of
// the test's own, stopped with the fixture: aiosmtpd (smtp_sink.py) and
// dovecot (POP3 and IMAP4, a passwd-file, maildirs in the folder).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mailtest {

// Binds to port 0 on loopback, so the kernel picks an unused port, and reads the number back with
// getsockname. The socket is closed before returning so that the server under test can bind the
// port itself.
inline int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Polls every 50 ms, 20 tries to the second: the default 15 gives 300 tries. A server that never
// started shows up here as false.
inline bool wait_port(int port, int seconds = 15) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::string make_temp_dir(const char* tag) {
  std::string t = std::string("/tmp/qmail_") + tag + "_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own. The folder is
  // created with mode 0700; the chmod below lets a server running as another user enter it. An
  // empty result means failure.
  char* d = ::mkdtemp(t.data());
  if (!d) return std::string();
  ::chmod(d, 0755);
  return d;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A child process, killed and reaped with the object.
class CHILD {
 public:
  ~CHILD() { stop(); }
  // True means only that the fork succeeded. If execv fails, the child exits with 127 and the
  // caller learns of it when the port never opens. argv[0] must be a full path, since execv does
  // not search PATH.
  bool start(const std::vector<std::string>& argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  void stop() {
    // Without this check a pid_ of 0 would signal the test's own process group, and -1, left by a
    // failed fork, every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits up to about 5 seconds (100 times 50 ms) for the child to end on SIGTERM before SIGKILL
    // follows. The signals go to the group, for the helpers a server forks, and to the pid itself,
    // in case the child has not yet run setpgid.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Clearing the pid makes a second stop harmless: the servers' destructors call it, then
        // ~CHILD does again.
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

class SMTP_SERVER {
 public:
  bool start(const std::string& user, const std::string& password, const std::string& host = "127.0.0.1") {
    dir = make_temp_dir("smtp");
    port = free_port();
    if (!child_.start({"/usr/bin/python3", QUARN_MAIL_TEST_DIR "/smtp_sink.py", std::to_string(port), dir, user,
                       password, host}))
      return false;
    return wait_port(port);
  }
  ~SMTP_SERVER() {
    // Members are destroyed only after this body, so the child is stopped explicitly before its
    // folder is removed.
    child_.stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Message n's bytes once stored (waits a little for the handler).
  std::string message(int n) {
    const std::string p = dir + "/" + std::to_string(n) + ".eml";
    // Gives up after about 5 seconds; a message that never arrived then reads as an empty string.
    for (int i = 0; i < 100 && !std::filesystem::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file(p);
  }
  // Does not wait as message() does: a file not there yet gives an empty string.
  std::string envelope(int n) { return read_file(dir + "/" + std::to_string(n) + ".env"); }
  std::string dir;
  int port = 0;

 private:
  CHILD child_;
};

class DOVECOT {
 public:
  // Users "alice" and "bob" (password "secret"); their maildirs under
  // mail/<user>/Maildir. With a certificate and key (PEM files), STARTTLS
  // is offered and a login in clear text refused.
  bool start(const std::string& tls_cert = "", const std::string& tls_key = "") {
    dir = make_temp_dir("dovecot");
    pop3_port = free_port();
    imap_port = free_port();
    for (const char* d : {"run", "state", "log", "home"}) std::filesystem::create_directories(dir + "/" + d);
    for (const char* u : {"alice", "bob"}) {
      for (const char* s : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir(u) + "/" + s);
    }
    write_file(dir + "/passwd", "alice:{PLAIN}secret::::::\nbob:{PLAIN}secret::::::\n");
    // As root the mail processes run as nobody; otherwise as the caller.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    std::string internal = "root", login = "dovenull";
    if (uid == 0) {
      uid = 65534;
      gid = 65534;
    } else {
      const passwd* pw = ::getpwuid(uid);
      // Without root dovecot cannot switch users, so its internal and login processes run under
      // the caller's own name.
      internal = login = pw ? pw->pw_name : "nobody";
    }
    uid_ = uid;
    gid_ = gid;
    std::string c;
    c += "base_dir = " + dir + "/run\nstate_dir = " + dir + "/state\n";
    c += "log_path = " + dir + "/log/dovecot.log\ninfo_log_path = " + dir + "/log/info.log\n";
    c += "protocols = imap pop3\nlisten = 127.0.0.1\n";
    if (tls_cert.empty())
      c += "ssl = no\ndisable_plaintext_auth = no\n";
    else
      c += "ssl = yes\nssl_cert = <" + tls_cert + "\nssl_key = <" + tls_key + "\ndisable_plaintext_auth = yes\n";
    c += "auth_mechanisms = plain login\n";
    c += "default_internal_user = " + internal + "\ndefault_internal_group = " +
         (::getuid() == 0 ? std::string("root") : internal) + "\ndefault_login_user = " + login + "\n";
    // Lowers dovecot's minimum ids, which could otherwise refuse a caller with a low uid or gid.
    c += "first_valid_uid = 1\nfirst_valid_gid = 1\n";
    c += "mail_location = maildir:" + dir + "/mail/%u/Maildir\n";
    c += "pop3_logout_format = retr=%r del=%d\npop3_uidl_format = %08Xu%08Xv\n";
    c += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir + "/passwd\n}\n";
    c += "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
         " home=" + dir + "/home/%u\n}\n";
    // Port 0 turns a listener off, so only the plain imap and pop3 ports are opened, on the
    // numbers chosen above.
    c += "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " + std::to_string(imap_port) +
         "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    c += "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " + std::to_string(pop3_port) +
         "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
    c += "service submission-login {\n  inet_listener submission {\n    port = 0\n  }\n}\n";
    c += "service anvil {\n  chroot =\n}\n";
    write_file(dir + "/dovecot.conf", c);
    // Must come after the folders are made and before the server starts, or the mail processes
    // could not write to them.
    owned();
    // -F keeps dovecot in the foreground, so the pid held by child_ is the master process that
    // stop() must signal.
    if (!child_.start({"/usr/sbin/dovecot", "-F", "-c", dir + "/dovecot.conf"})) return false;
    return wait_port(pop3_port) && wait_port(imap_port);
  }
  ~DOVECOT() {
    child_.stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // An empty box is the inbox; others are dot folders inside it, so maildir("bob", "Sent") ends in
  // mail/bob/Maildir/.Sent.
  std::string maildir(const std::string& user, const std::string& box = "") const {
    return dir + "/mail/" + user + "/Maildir" + (box.empty() ? "" : "/." + box);
  }
  // Places a message in a mailbox (seeded in order of the names).
  void seed(const std::string& user, const std::string& box, const std::string& name, const std::string& bytes) {
    // Needs start() first, which sets dir and the ids owned() uses. The folders are created if
    // missing, so seeding also makes a new mailbox.
    const std::string d = maildir(user, box);
    for (const char* s : {"cur", "new", "tmp"}) std::filesystem::create_directories(d + "/" + s);
    write_file(d + "/new/" + name, bytes);
    owned();
  }
  int files_in(const std::string& user, const std::string& box = "") const {
    int n = 0;
    // Counts both folders because the server moves a message from new to cur once it has been
    // seen; tmp holds only unfinished deliveries.
    for (const char* s : {"cur", "new"}) {
      for (auto& e : std::filesystem::directory_iterator(maildir(user, box) + "/" + s)) {
        (void)e;
        ++n;
      }
    }
    return n;
  }
  std::string info_log() const { return read_file(dir + "/log/info.log"); }
  std::string dir;
  int pop3_port = 0;
  int imap_port = 0;

 private:
  // Files made by a test running as root belong to root, so they are handed to the uid the mail
  // processes use. Otherwise the caller already owns them.
  void owned() {
    if (::getuid() != 0) return;
    for (const char* d : {"mail", "home"}) {
      std::error_code ec;
      for (auto& e : std::filesystem::recursive_directory_iterator(dir + "/" + d, ec))
        (void)::lchown(e.path().c_str(), uid_, gid_);
      (void)::lchown((dir + "/" + d).c_str(), uid_, gid_);
    }
  }
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  CHILD child_;
};

}  // namespace mailtest
