/*
 * Checks passwords through PAM and looks up accounts and groups through the system's name service.
 * A logon builds the login name, copies the configured service and folder under a lock, and runs
 * one PAM transaction in which the library calls back for the user name and password. The lookups
 * do not touch PAM or the configuration: they share two helpers that wrap the reentrant passwd and
 * group calls and copy results out of their temporary buffers. Configuration changes affect logons
 * that start afterwards; one under way keeps its copies.
 */
#include "platform/domain_auth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/lazy/lazy_lib.h"

namespace plat {

namespace {

std::mutex config_lock;
std::string pam_service = DOMAIN_PAM_SERVICE;
std::string pam_config_dir;

struct conv_data {
  const char* user;
  const char* password;
};

// Answers PAM's prompts: the password for hidden prompts, the user name for
// visible ones; messages are dropped.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* arg) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* data = static_cast<const conv_data*>(arg);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: answer = data->password; break;
      case PAM_PROMPT_ECHO_ON: answer = data->user; break;
      default: break;
    }
    if (answer) {
      replies[i].resp = strdup(answer);
      if (!replies[i].resp) {
        // PAM does not take the replies when the call fails, so the ones made so far are wiped and
        // freed here.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Looks up by name when one is given, otherwise by uid. Both outputs are optional and stay
// untouched on failure.
bool passwd_of(const char* name, uid_t uid, std::string* out_name, gid_t* out_gid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, and a very small hint is replaced as well.
  if (size < 1024) size = 16384;
  std::string buffer(static_cast<size_t>(size), '\0');
  passwd pw{};
  passwd* found = nullptr;
  const int rc = name ? getpwnam_r(name, &pw, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) return false;
  // The found name points into the local buffer, so it must be copied before returning.
  if (out_name) *out_name = found->pw_name ? found->pw_name : "";
  if (out_gid) *out_gid = found->pw_gid;
  return true;
}

std::string group_name(gid_t gid) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  if (size < 1024) size = 16384;
  std::string buffer(static_cast<size_t>(size), '\0');
  group gr{};
  group* found = nullptr;
  for (int tries = 0; tries < 6; ++tries) {
    const int rc = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      // ERANGE means the entry, often a long member list, did not fit. A buffer of 16384 bytes
      // grows to 32768 and so on; after six failed tries the number is used.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->gr_name) break;
    return found->gr_name;
  }
  return std::to_string(gid);  // a group without a name keeps its number
}

}  // namespace

void domain_auth_configure(const std::string& service, const std::string& config_dir) {
  std::lock_guard<std::mutex> g(config_lock);
  pam_service = service.empty() ? DOMAIN_PAM_SERVICE : service;
  pam_config_dir = config_dir;
}

std::string os_user_name() {
  std::string name;
  // The effective user is asked for, which differs from the real one in a set-user-ID process.
  if (!passwd_of(nullptr, geteuid(), &name, nullptr)) return std::string();
  return name;
}

// "ann" with domain "corp" becomes "ann@corp"; "corp\ann" or "ann@lab" stays as it is, and so does
// a name without a domain.
std::string domain_login_name(const char* domain, const char* user) {
  std::string u = user ? user : "";
  if (!domain || !*domain || u.find('@') != std::string::npos || u.find('\\') != std::string::npos) return u;
  return u + "@" + domain;
}

int domain_logon(const char* domain, const char* user, const char* password) {
  if (!user || !*user) return 0;
  // Without the PAM library the password cannot be checked: denied.
  if (!lazy_available(QUARN_SONAME_PAM)) return 0;
  const std::string login = domain_login_name(domain, user);
  std::string service, dir;
  {
    // The lock covers only the copying, since a PAM logon can take long and must not hold up
    // others.
    std::lock_guard<std::mutex> g(config_lock);
    service = pam_service;
    dir = pam_config_dir;
  }
  // PAM keeps pointers to the conversation and its data, so login, data and conv must live until
  // pam_end.
  conv_data data{login.c_str(), password ? password : ""};
  const pam_conv conv{converse, &data};
  pam_handle_t* pamh = nullptr;
  int rc = dir.empty() ? pam_start(service.c_str(), login.c_str(), &conv, &pamh)
                       : pam_start_confdir(service.c_str(), login.c_str(), &conv, dir.c_str(), &pamh);
  if (rc != PAM_SUCCESS) {
    if (pamh) pam_end(pamh, rc);
    return 0;
  }
  rc = pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A correct password is not enough: the account check can still refuse, for instance an expired
  // account.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(pamh, rc);
  return rc == PAM_SUCCESS ? 1 : 0;
}

int domain_of_account(const char* user, char* out, int32_t size) {
  if (!out || size < 1) return 0;
  out[0] = '\0';
  if (!user || !*user) return 0;
  std::string name;
  if (!passwd_of(user, 0, &name, nullptr)) return 0;
  const std::size_t at = name.rfind('@');
  if (at == std::string::npos || at + 1 >= name.size()) return 0;
  const std::string domain = name.substr(at + 1);
  // The terminator needs a byte too, so "corp" requires a size of at least 5. A longer domain is
  // refused, not cut, and out stays empty.
  if (domain.size() >= static_cast<std::size_t>(size)) return 0;
  std::memcpy(out, domain.c_str(), domain.size() + 1);
  return 1;
}

int domain_user_groups(const char* user, std::vector<std::string>* groups) {
  groups->clear();
  if (!user || !*user) return 0;
  gid_t primary = 0;
  if (!passwd_of(user, 0, nullptr, &primary)) return 0;
  int count = 64;
  std::vector<gid_t> ids;
  for (int tries = 0; tries < 8; ++tries) {
    ids.assign(static_cast<size_t>(count), 0);
    int n = count;
    if (getgrouplist(user, primary, ids.data(), &n) >= 0) {
      ids.resize(static_cast<size_t>(n));
      break;
    }
    // getgrouplist puts the needed count in n when the array is too small. Doubling covers the
    // case where n did not grow. After eight failures ids is empty and only the primary group is
    // listed.
    count = n > count ? n : count * 2;
    ids.clear();
  }
  groups->push_back(group_name(primary));
  for (gid_t id : ids)
    if (id != primary) groups->push_back(group_name(id));
  return 1;
}

}  // namespace plat
