// Shared set-up of the users-file tests: the supervisor's texts and the
// users layer's messages from a constant file loaded by the repository
// (named by the setting of the context's environment record), a real
// context on the start-up's tables and a low PBKDF2 iteration count.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/users/usr_file.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "repository/const_file.h"
#include "support/const_texts_file.h"
#include "support/usr_ctx_rig.h"

inline std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The text the test's constant file gives a message of the users layer, as
// the context's message sink shows it.
inline std::string msg(int32_t number) { return "Users message " + std::to_string(number); }

class UsrTest : public ::testing::Test {
 protected:
  UsrTest() : sec(host.ctx()) {
    texts.set(USR_TEXT_SUPER_ID, "SUPERVISOR").set(USR_TEXT_SUPER_NAME, "System supervisor")
        .set(USR_TEXT_SUPER_ID_H, "HSUPER").set(USR_TEXT_SUPER_NAME_H, "Hebrew supervisor")
        .set(USR_TEXT_SUPER_GROUP, "SUPERVISORS");
    for (int32_t n : std::vector<int32_t>{USR_MSG_FOREIGN_CHANGE, USR_MSG_WRONG_LOGIN, USR_MSG_FILE_ERROR, USR_MSG_DOMAIN_GROUPS})
      texts.set(n, msg(n));
    EXPECT_TRUE(texts.load(host.context().env)) << texts.error;
    usr_password_iterations_set(1000);
    // The users file is process-wide: this test's new file becomes the
    // reference of the change stamp (as at a switch of the users file).
    EXPECT_EQ(sec.file_open(0, 1), 1);
    sec.file_close(0);
  }
  ~UsrTest() override {
    if (usr_file_is_open()) sec.file_close(0);
    usr_file_cache_drop();
    secnames_free();
  }

  // Logs in through the users file; true when the user was found.
  bool login(const std::string& id, const std::string& pw) {
    std::string i = padded(id, 30), p = padded(pw, 20), n(30, ' ');
    return sec.login_file(i.data(), p.data(), n.data(), 1, 1, 0) == 1;
  }
  bool login_supervisor() { return login("SUPERVISOR", "SECRET"); }
  int add_user(const std::string& id, const std::string& pw, const std::string& note = "") {
    return sec.user_add(id.data(), static_cast<int32_t>(id.size()), "Name", 4, pw.data(),
                        static_cast<int32_t>(pw.size()), note.data(), static_cast<int32_t>(note.size()));
  }
  int grant(bool as_key, const std::string& id, const std::string& value) {
    return sec.user_grant(as_key ? 1 : 0, id.data(), static_cast<int32_t>(id.size()), value.data(),
                          static_cast<int32_t>(value.size()));
  }
  // Adds a group in a write session; its number.
  int16_t add_group(const std::string& name, const std::vector<std::string>& keys = {}) {
    EXPECT_EQ(sec.file_open(1, 0), 1);
    std::vector<USR_GROUP_EL>* groups = nullptr;
    EXPECT_EQ(usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups), 1);
    USR_GROUP_EL g;
    g.number = static_cast<int16_t>(usr_group_new_number(USR_KIND_GROUP));
    std::memcpy(g.name, padded(name, 20).data(), 20);
    if (!keys.empty()) {
      std::vector<USR_KEY_EL>* kl = nullptr;
      usr_list_load(USR_KIND_KEY, g.keys, &kl);
      for (const auto& k : keys) {
        USR_KEY_EL e;
        std::memcpy(e.key, padded(k, 10).data(), 10);
        kl->push_back(e);
      }
      EXPECT_EQ(usr_list_save(USR_KIND_KEY, 1, g.keys, kl), 1);
    }
    groups->push_back(g);
    EXPECT_EQ(usr_list_save(USR_KIND_GROUP, 1, usr_dir()->groups, groups), 1);
    EXPECT_EQ(sec.file_close(1), 1);
    return g.number;
  }

  USR_CTX_RIG host;
  CONST_TEXTS_FILE texts;
  USR_SECURITY sec;
};
