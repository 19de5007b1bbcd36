// Directory services: the groups a user belongs to, and the check of a
// user's password, answered by the LDAP directory of the settings
// ("LdapAddress", the search context "LdapDomainContext", the name pattern
// "LdapConnectionString", "LdapTimeout", "LdapAllowPlain"). Group queries
// bind as the service account of the logical names "%LDAP_USER%" and
// "%LDAP_PASS%" (secured names, translated in full).
//
// Results are LDAP result codes (plat::ldap_error_text): 0 done, positive
// codes from the server, negative ones from the client side. Binds are
// protected as plat::ldap_user_groups says; every value placed into a
// name or a filter is escaped there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A check asked of directory services that were not started.
inline constexpr int32_t DIR_NOT_STARTED = -9;

// Start-up and clean-up (os_helpers_init, os_helpers_term): the services
// start when the environment's login mode ("SystemLogin") is 'D'.
void dir_services_start();
void dir_services_stop();
bool dir_services_started();

// The groups of the user named by the environment's directory binding
// ("%Directory_Binding%", logical names translated) followed by the user
// name (the engine's account when user is null or blank): a login name is
// looked up under the search context, a distinguished name taken as it
// is. Starts the services when they are not. The list is replaced, count
// set to its size (0 on failure).
int32_t dir_groups_of_user(std::vector<std::string>* list, int32_t* count, const char* user);
// Binds as the user with the password: 0 when the directory accepts them.
// A user that is not a distinguished name is completed through the
// connection pattern ("$USER$" replaced), else joined to the environment's
// domain name ("%Domain_Name%") as user@domain. DIR_NOT_STARTED when the
// services were not started; an empty user or password is refused.
int32_t dir_check(const char* user, const char* password);
