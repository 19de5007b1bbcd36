// apps_users EXPECT.json USERS_FILE CONST_FILE: the users file an
// application of the suite runs with, made by the settings layer's own
// writer on a real context with the engine's constant file (the
// supervisor's texts): a new file (its supervisor's password a random one,
// given to no one) and every user of the expectations' "users" member, {id, name,
// password, keys}, with the keys it holds. The ids and passwords are the
// upper-case texts the engine's login compares.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/const_file.h"
#include "support/const_file_named.h"
#include "support/startup_context.h"
#include "support/usr_ctx_rig.h"

namespace {

std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

std::string random_password() {
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  std::string pw;
  for (uint8_t b : raw) pw += alphabet[b % 32];
  return pw;
}

bool users_write(USR_SECURITY& security, const nlohmann::json& users, std::string& why) {
  if (security.file_open(1, 0) != 1) return why = "the users file does not open for writing", false;
  std::vector<USR_USER_EL>* list = nullptr;
  if (usr_list_load(USR_KIND_USER, usr_dir()->users, &list) != 1) return why = "its users do not read", false;
  for (const nlohmann::json& d : users) {
    USR_USER_EL u = usr_user_blank();
    std::memcpy(u.id, padded(d.at("id").get<std::string>(), 30).data(), 30);
    std::memcpy(u.name, padded(d.value("name", d.at("id").get<std::string>()), 30).data(), 30);
    usr_password_set(u.password, padded(d.at("password").get<std::string>(), 20).data());
    std::vector<USR_KEY_EL>* keys = nullptr;
    if (usr_list_load(USR_KIND_KEY, u.keys, &keys) != 1) return why = "a user's keys do not read", false;
    for (const nlohmann::json& k : d.value("keys", nlohmann::json::array())) {
      USR_KEY_EL key;
      std::memcpy(key.key, padded(k.get<std::string>(), 10).data(), 10);
      keys->push_back(key);
    }
    if (usr_list_save(USR_KIND_KEY, 1, u.keys, keys) != 1) return why = "a user's keys are not written", false;
    list->push_back(u);
  }
  if (usr_list_save(USR_KIND_USER, 1, usr_dir()->users, list) != 1) return why = "the users are not written", false;
  if (security.file_close(1) != 1) return why = "the users file is not committed", false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: apps_users EXPECT.json USERS_FILE CONST_FILE\n");
    return 2;
  }
  std::ifstream f(argv[1]);
  std::stringstream text;
  text << f.rdbuf();
  nlohmann::json expect;
  try {
    expect = nlohmann::json::parse(text.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  // Not a test program: the start-up's tables are its own to install.
  startup_tables_install();
  const std::string super = random_password();
  if (super.empty()) return 1;
  std::string why;
  bool ok = false;
  {
    USR_CTX_RIG rig;
    if (!const_file_load_at(argv[3])) {
      std::fprintf(stderr, "%s: the constant file does not load\n", argv[3]);
      return 1;
    }
    rig.use_path(argv[2]);
    USR_CTX_RIG::super_password(super);
    try {
      ok = users_write(rig.context().security, expect.at("users"), why);
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  if (!ok) std::fprintf(stderr, "%s: %s\n", argv[2], why.c_str());
  return ok ? 0 : 1;
}
