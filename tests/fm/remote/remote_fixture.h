// A data-layer test against the test data server: the INI file names the
// TCP communication gateway as type 1 and the in-memory gateway as the
// databases' DBMS, the server "REMOTE" at the data server's address (idle
// minutes given), the local "DEFAULT" and the databases; the clock of the
// links is the test's; one data-layer context.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fm/ctx/fm_ctx.h"
#include "fm/gw/driver_locate.h"
#include "fm/remote/remote_link.h"
#include "settings/db_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"
#include "support/data_server.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_messages.h"

#ifndef QUARN_COMM_GATEWAY_DIR
#error "the test needs QUARN_COMM_GATEWAY_DIR (the folder of the communication gateway module)"
#endif

inline std::atomic<uint32_t> g_remote_test_now{1000};

// The recorded credential dialogs.
struct REMOTE_TEST_UI {
  static REMOTE_TEST_UI*& instance() {
    static REMOTE_TEST_UI* active = nullptr;
    return active;
  }
  int answer = 1;
  std::string user = "dlg-user";
  std::string password = "dlg-pw";
  int server_dialogs = 0;
  int db_dialogs = 0;
  std::string shown_user, shown_password, shown_name;

  static int dialog(int* counter, char* user, int32_t user_room, char* password, int32_t password_room,
                    const char* name) {
    REMOTE_TEST_UI* ui = instance();
    ++*counter;
    ui->shown_user = user;
    ui->shown_password = password;
    ui->shown_name = name ? name : "";
    if (!ui->answer) return 0;
    std::snprintf(user, static_cast<std::size_t>(user_room), "%s", ui->user.c_str());
    std::snprintf(password, static_cast<std::size_t>(password_room), "%s", ui->password.c_str());
    return 1;
  }
};

class REMOTE_FIXTURE : public ::testing::Test {
 protected:
  // Starts the data server and the data layer. servers: more lines of the
  // servers section ("$ADDRESS" stands for the data server's address);
  // databases: the databases section's lines.
  void start(const DATA_SERVER_OPTIONS& options = {}, int32_t idle_minutes = 5, const std::string& servers = "",
             const std::string& databases = "SALES=5,,REMOTE,,,/data/sales,dbuser,dbpw\nLOCALDB=5,,,,,/data/local,u,p\n",
             const std::string& address = "") {
    server = std::make_unique<DATA_SERVER>(options);
    const std::string a = address.empty() ? server->address() : address;
    std::string more = servers;
    for (std::size_t at; (at = more.find("$ADDRESS")) != std::string::npos;) more.replace(at, 8, server->address());
    // The DBMS of the databases (it runs on the server) has its gateway
    // here too: the in-memory one, loaded from the folder of the
    // communication gateway.
    ini = std::make_unique<ENV_INI_FILE>("[QUARN_GATEWAYS]\nQNCOMM01=QNTCP\nQNDB04=QNMEM\n[QUARN_SERVERS]\nREMOTE=2," + a +
                                         ",alice,secret," + std::to_string(idle_minutes) + ",,0\n" + more +
                                         "DEFAULT=1,NONE\n[QUARN_DATABASES]\n" + databases);
    ini_open(0);
    gw_folder_set(QUARN_COMM_GATEWAY_DIR);
    gw_cache_init();
    REMOTE_CONFIG c;
    c.clock = [] { return g_remote_test_now.load(); };
    saved_config_ = remote_config_set(c);
    REMOTE_TEST_UI::instance() = &ui;
    fm_ui_callbacks_set(
        nullptr,
        [](GCTX*, char* u, int32_t ur, char* p, int32_t pr, const char* n) {
          return REMOTE_TEST_UI::dialog(&REMOTE_TEST_UI::instance()->server_dialogs, u, ur, p, pr, n);
        },
        [](GCTX*, char* u, int32_t ur, char* p, int32_t pr, const char* n) {
          return REMOTE_TEST_UI::dialog(&REMOTE_TEST_UI::instance()->db_dialogs, u, ur, p, pr, n);
        });
    // The data layer's first context loads the gateways before the
    // settings' tables are read.
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    int32_t resident = 0;
    server_table_load(&resident);
    db_table_load(nullptr, "");
    db_table_reset();
  }
  void TearDown() override {
    if (ctx) ctx->fm_term();
    ctx.reset();
    fm_ui_callbacks_set(nullptr, nullptr, nullptr);
    REMOTE_TEST_UI::instance() = nullptr;
    remote_config_set(saved_config_);
    db_table_free();
    server_table_free();
    gw_cache_free();
    gw_folder_set("");
    if (ini) ini_close();
    ini.reset();
    server.reset();
  }

  // The row of a server of the process table.
  SERVER_DEF* row(const char* name) { return server_table().find(name); }
  int32_t index(const char* name) { return db_server_index(row(name)); }
  int32_t logon(const char* name = "REMOTE") { return server_logon(*ctx, row(name)); }
  FM_SERVER_LINK* link(const char* name = "REMOTE") { return db_link(index(name)); }
  void advance_ms(uint32_t ms) { g_remote_test_now += ms; }

  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  FM_TEST_MESSAGES messages_;
  REMOTE_TEST_UI ui;
  std::unique_ptr<DATA_SERVER> server;
  std::unique_ptr<ENV_INI_FILE> ini;
  std::unique_ptr<FM_CTX> ctx;
  REMOTE_CONFIG saved_config_;
};
