// The remote call between two engines: a `quarn` batch calls a program of
// a second `quarn` running as an application server on 127.0.0.1 through
// the services of its settings. The server's program writes what it got to
// its database, changes its parameter and returns a result; the caller's
// database holds what came back, the status and the codes, and the
// caller's output the messages of the calls that could not be made.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/engine_run.h"
#include "support/loopback_port.h"
#include "two_engines.h"

namespace {

using two_engines::kSuperPassword;
using two_engines::rows;

class RemoteCall : public two_engines::TWO_ENGINES {
 protected:
  RemoteCall() : TWO_ENGINES("remote") {}

  // The caller's run: its servers and services, then the batch.
  RUN caller_run() {
    const std::string c = dir_ + "/caller";
    engine_settings_write(c, c + "/remote_caller_app.kvf", c + "/remote_caller.db");
    std::string text = slurp(c + "/quarn.ini");
    const std::string servers = "[QUARN_SERVERS]\r\nDEFAULT = 1,NONE\r\n";
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const std::string dead = "127.0.0.1:" + std::to_string(loopback::free_port());
    text.replace(text.find(servers), servers.size(),
                 servers + "Remote = 0," + address + ",,,20,,1\r\nDead = 0," + dead + ",,,20,Remote,1\r\n");
    text += std::string("[QUARN_SERVICES]\r\n") + "Orders = Remote,Sample,SUPERVISOR," + kSuperPassword + ",\r\n" +
            "NoServer = Nowhere,Sample,SUPERVISOR," + kSuperPassword + ",\r\n" + "NoAddress = Remote,,,,\r\n" +
            "ViaAlt = Dead,Sample,SUPERVISOR," + kSuperPassword + ",\r\n";
    std::ofstream(c + "/quarn.ini", std::ios::binary) << text;
    return run_engine(c, "", "QNENV='" + c + "/quarn.ini' ");
  }

  // The server's rows, waiting a while for those a call that did not wait
  // left running.
  std::string server_rows(size_t lines) {
    const std::string db = dir_ + "/server/remote_server.db";
    std::string r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      r = rows(db, "SELECT Tag, Qty FROM taken ORDER BY Tag");
      if (static_cast<size_t>(std::count(r.begin(), r.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return r;
  }

};

TEST_F(RemoteCall, ABatchCallsAProgramOfAnApplicationServerThroughItsServices) {
  server_start();
  const RUN run = caller_run();
  // The calls that could not be made showed their messages: a background
  // run that showed one ends with 1.
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find("This service is not known."), std::string::npos) << run.out;   // 2977
  EXPECT_NE(run.out.find("The broker stopped."), std::string::npos) << run.out;          // -205
  EXPECT_NE(run.out.find("The application server is busy."), std::string::npos) << run.out;  // -113
  EXPECT_NE(run.out.find("The application server is not available."), std::string::npos) << run.out;  // -114
  // The server got the positional argument into its parameter and the
  // named one as the request's parameter, for each call that reached it
  // (the one through the dead server's alternate too).
  EXPECT_EQ(server_rows(3), "alternate|5\nqueued|3\nwaited|21\n") << slurp(dir_ + "/server/engine.out");
  // What came back: the changed parameter (doubled) into the column
  // argument, the program's result (naming its parameter), status 0 and code 0 with no error text; the unknown service
  // stored nothing (7 stays); the incomplete services their codes with
  // status 2; the call that did not wait true (1) into its result.
  EXPECT_EQ(rows(dir_ + "/caller/remote_caller.db",
                 "SELECT Qty, Back, Res, St1, Cd1, Er1, St2, St3, Cd3, Cd4, Cd5, AltBack, Que FROM results"),
            "21|42|got 42|0|0||7|2|-205|-113|-114|10|1\n")
      << run.out;
}

}  // namespace
