// Secrets kept out of log lines: the value of every "key=value" (blanks
// allowed around "=") or "key: value" pair whose key names a secret is
// written as "***".
//
// A key names a secret when the secret table names it as a whole value of
// the environment or logical-name sections (Password, SupervisorPassword,
// LdapBindPassword, ...), or when it is a password or bind-credential word:
// it contains "password" or "passwd", ends with "pwd", or is "pass",
// "bindpw" or "credentials" (letter case ignored). The value is a quoted
// text, a braced one ("{...}", "}}" inside), or runs to the next ";", ",",
// "&", ")" or blank that starts another pair. The password of an address
// "scheme://user:password@host" is masked too.
#pragma once

#include <string>

// Masks in place; true when anything was masked.
bool log_mask_secrets(std::string& text);
// Whether the key (length characters) names a secret.
bool log_secret_key(const char* key, size_t length);
// Replaces every CR and LF by a blank, but for those that end the text:
// no text starts a line of its own.
void log_line_breaks_replace(std::string& text);
