// Secrets kept out of log lines: the value of every "key=value" (blanks
// allowed around "=") or "key: value" pair whose key names a secret is
// written as "***".
//
// A key names a secret when the secret table names it as a whole value of
// the environment or logical-name sections (Password, SupervisorPassword,
// LdapBindPassword, ...), or when it is a password or bind-credential word:
// it contains "password" or "passwd", ends with "pwd", or is "pass",
// "bindpw" or "credentials" (letter case ignored). The value runs to the
// next blank, ";", ",", "&" or ")", or is a quoted text.
#pragma once

#include <string>

// Masks in place; true when anything was masked.
bool log_mask_secrets(std::string& text);
// Whether the key (length characters) names a secret.
bool log_secret_key(const char* key, size_t length);
