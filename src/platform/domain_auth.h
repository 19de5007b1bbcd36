// Domain logins: the operating system's account services. Logons go through
// PAM under the engine's own service name; group lists come from the name
// service (NSS: the user's primary group and getgrouplist).
//
// A domain name, when given, is joined to the login as "user@domain" (the
// form the directory-backed PAM and NSS modules accept); names that already
// hold "@" or "\" are used as they are. Passwords are handed to PAM through
// its conversation and never copied, logged or kept here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr const char* DOMAIN_PAM_SERVICE = "quarn";

// Chooses the PAM service and the folder of its configuration (empty: the
// system's). The process-wide choice; returns nothing.
void domain_auth_configure(const std::string& service, const std::string& config_dir);

// The operating-system user running the engine; empty when it cannot be read.
std::string os_user_name();

// The PAM login name for a user of a domain.
std::string domain_login_name(const char* domain, const char* user);

// 1 when PAM authenticates the user with the password and its account
// checks pass; 0 otherwise (unknown user, wrong password, PAM failure).
int domain_logon(const char* domain, const char* user, const char* password);

// The domain of an account known to the name service, by its name: the part
// after "@" of the account's own name (directory-backed accounts are named
// "user@domain"). 1 with the domain in out (size bytes, terminated); 0 when
// the account is unknown, local (no domain) or the domain does not fit.
int domain_of_account(const char* user, char* out, int32_t size);

// The names of the groups of a user (the primary group first), from NSS.
// 1 with the list; 0 when the user is unknown (groups cleared).
int domain_user_groups(const char* user, std::vector<std::string>* groups);

}  // namespace plat
