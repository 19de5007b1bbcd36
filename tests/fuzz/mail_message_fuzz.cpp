// Fuzz target of the mail message reader: the input is a message as a
// server sends it. It is parsed; every header field is read and decoded,
// the text taken, every attachment's name decoded and reduced to the base
// name it may be saved under, and every attachment written out (replacing
// one file of a folder of the process's own).
//
// Checks that a safe name never climbs out of its folder (no separator, no
// leading dot, no control character), that reducing it again changes
// nothing, and that a saved attachment is a regular file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mail.h"

namespace {

// A folder of this process's own, removed at exit.
const std::string& save_dir() {
  static const std::string dir = [] {
    char t[] = "/tmp/mail_fuzz_XXXXXX";
    std::string d = ::mkdtemp(t) ? t : "";
    if (!d.empty()) {
      static std::string at_exit;
      at_exit = d;
      std::atexit([] {
        ::unlink((at_exit + "/a").c_str());
        ::rmdir(at_exit.c_str());
      });
    }
    return d;
  }();
  return dir;
}

bool safe_name_ok(const std::string& s) {
  if (s.find('/') != std::string::npos) return false;
  if (!s.empty() && s[0] == '.') return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  plat::MAIL_MESSAGE m;
  if (m.load(bytes) != 0) return 0;
  for (const auto& field : m.headers()) {
    std::string decoded;
    plat::mail_header_decode(field.second, &decoded);
    (void)m.header(field.first);
  }
  std::string subject;
  plat::mail_header_decode(m.header("Subject"), &subject);
  (void)m.text();
  const int32_t n = m.attachment_count();
  if (n < 0) __builtin_trap();
  for (int32_t i = 1; i <= n; ++i) {
    const std::string safe = plat::mail_safe_file_name(m.attachment_name(i));
    if (!safe_name_ok(safe) || plat::mail_safe_file_name(safe) != safe) __builtin_trap();
    if (save_dir().empty()) continue;
    const std::string path = save_dir() + "/a";
    if (m.attachment_save(i, path, true) == plat::MAIL_OK) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
    }
  }
  if (m.attachment_save(0, save_dir() + "/a", true) == plat::MAIL_OK) __builtin_trap();
  if (m.attachment_save(n + 1, save_dir() + "/a", true) == plat::MAIL_OK) __builtin_trap();
  return 0;
}
