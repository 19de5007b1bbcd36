// A login and a rights load against a users file of 10,000 users, 100 groups
// and 20 access keys per user. The filler users' passwords use one PBKDF2
// iteration so that the file builds quickly; the user who logs in has the
// iteration count of the benchmark argument. A real context names the file
// in its settings; the supervisor's texts come from a constant file of the
// bench's own, and the application with its rights is the main one of the
// application table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "settings/users/usr_file.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "support/const_texts_file.h"
#include "support/usr_ctx_rig.h"

namespace {

std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

struct WORLD {
  USR_CTX_RIG host;
  CONST_TEXTS_FILE texts;
  USR_SECURITY sec{host.ctx()};

  WORLD() {
    texts.set(USR_TEXT_SUPER_ID, "SUPERVISOR").set(USR_TEXT_SUPER_GROUP, "SUPERVISORS");
    texts.load(host.context().env);
    usr_password_iterations_set(1);
    sec.file_open(1, 0);
    std::vector<USR_GROUP_EL>* groups = nullptr;
    usr_list_load(USR_KIND_GROUP, usr_dir()->groups, &groups);
    for (int g = 0; g < 100; ++g) {
      USR_GROUP_EL e;
      e.number = static_cast<int16_t>(usr_group_new_number(USR_KIND_GROUP));
      std::memcpy(e.name, padded("GROUP" + std::to_string(g), 20).data(), 20);
      add_keys(e.keys, "G" + std::to_string(g) + "_", 5);
      groups->push_back(e);
    }
    usr_list_save(USR_KIND_GROUP, 1, usr_dir()->groups, groups);
    std::vector<USR_USER_EL>* users = nullptr;
    usr_list_load(USR_KIND_USER, usr_dir()->users, &users);
    const std::string pw = padded("PW", 20);
    for (int u = 0; u < 10000; ++u) users->push_back(make_user(u, pw));
    usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users);
    sec.file_close(1);
    std::vector<std::string> keys;
    for (int r = 0; r < 200; ++r) keys.push_back("K" + std::to_string(r));
    std::vector<USR_CTX_RIG::RIGHT> rights;
    for (int r = 0; r < 200; ++r) rights.push_back({r + 1, keys[static_cast<size_t>(r)].c_str()});
    host.app_add(rights, "K0");
  }

  static void add_keys(USR_LIST& list, const std::string& prefix, int n) {
    std::vector<USR_KEY_EL>* keys = nullptr;
    usr_list_load(USR_KIND_KEY, list, &keys);
    for (int k = 0; k < n; ++k) {
      USR_KEY_EL e;
      std::memcpy(e.key, padded(prefix + std::to_string(k), 10).data(), 10);
      keys->push_back(e);
    }
    usr_list_save(USR_KIND_KEY, 1, list, keys);
  }

  static USR_USER_EL make_user(int u, const std::string& pw) {
    USR_USER_EL e = usr_user_blank();
    std::memcpy(e.id, padded("USER" + std::to_string(u), 30).data(), 30);
    usr_password_set(e.password, pw.data());
    add_keys(e.keys, "K", 20);
    std::vector<USR_MEMBER_EL>* m = nullptr;
    usr_list_load(USR_KIND_MEMBER, e.members, &m);
    USR_MEMBER_EL a, b;
    a.group = static_cast<int16_t>(2 + u % 100);
    b.group = static_cast<int16_t>(2 + (u + 37) % 100);
    m->push_back(a);
    m->push_back(b);
    usr_list_save(USR_KIND_MEMBER, 1, e.members, m);
    return e;
  }

  // Gives the last user a password hashed with the given iteration count.
  void last_user_iterations(uint32_t iterations) {
    usr_password_iterations_set(iterations);
    sec.file_open(1, 0);
    std::string id = padded("USER9999", 30);
    const int32_t pos = usr_user_find(id.data(), nullptr, nullptr, false);
    USR_USER_EL u;
    usr_user_read(&u, pos);
    usr_password_set(u.password, padded("PW", 20).data());
    usr_user_write(u, pos);
    sec.file_close(1);
  }
};

WORLD& world() {
  static auto* w = new WORLD();
  return *w;
}

void BM_Login(benchmark::State& state) {
  WORLD& w = world();
  w.last_user_iterations(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::string i = padded("USER9999", 30), p = padded("PW", 20), n(30, ' ');
    if (w.sec.login_file(i.data(), p.data(), n.data(), 1, 1, 0) != 1) state.SkipWithError("login failed");
  }
  state.counters["iterations"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Login)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RightsLoad(benchmark::State& state) {
  WORLD& w = world();
  std::string i = padded("USER9999", 30), p = padded("PW", 20), n(30, ' ');
  w.last_user_iterations(1000);
  w.sec.login_file(i.data(), p.data(), n.data(), 1, 1, 0);
  for (auto _ : state) {
    if (rights_app_load(w.sec) != 1) state.SkipWithError("rights load failed");
    rights_app_close(w.sec);
  }
}
BENCHMARK(BM_RightsLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

