// Fuzz target of the mail message reader: the input is a message as a
// server sends it. It is parsed; every header field is read and decoded,
// the text taken, and every attachment's name decoded and reduced to the
// base name it may be saved under.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  plat::MAIL_MESSAGE m;
  if (m.load(bytes) != 0) return 0;
  for (const auto& field : m.headers()) {
    std::string decoded;
    plat::mail_header_decode(field.second, &decoded);
  }
  std::string subject;
  plat::mail_header_decode(m.header("Subject"), &subject);
  (void)m.text();
  for (int32_t i = 1; i <= m.attachment_count(); ++i) {
    const std::string safe = plat::mail_safe_file_name(m.attachment_name(i));
    if (safe.find('/') != std::string::npos || (!safe.empty() && safe[0] == '.')) __builtin_trap();
  }
  return 0;
}
