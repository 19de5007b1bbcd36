// The web-service call between two engines: a `quarn` batch calls a program
// of a second `quarn` running as an application server on 127.0.0.1 as a
// SOAP web service, through the services of its settings. The server's
// program writes what it got to its database, changes its parameter and
// returns a result; the caller's database holds the result, the output
// arguments, the statuses and the error texts of the calls that failed.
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
#include "platform/rq/rq.h"
#include "support/loopback_port.h"
#include "two_engines.h"

namespace {

using two_engines::kSuperPassword;
using two_engines::rows;

class WebServiceCall : public two_engines::TWO_ENGINES {
 protected:
  WebServiceCall() : TWO_ENGINES("ws") {}

  // The caller's run: its servers and services, then the batch.
  RUN caller_run() {
    const std::string c = dir_ + "/caller";
    // The client certificate named for https calls is not there.
    engine_settings_write(c, c + "/ws_caller_app.kvf", c + "/ws_caller.db",
                          "SSLClientCertificateFile = " + c + "/missing.pem\r\n");
    std::string text = slurp(c + "/quarn.ini");
    // The web services go through the settings' own SOAP server.
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/qn/run/Sample/";
    const std::string dead = "http://127.0.0.1:" + std::to_string(loopback::free_port()) + "/qn/run/Sample/Quote";
    text += std::string("[QUARN_SERVICES]\r\n") + "Quote = DEFAULT SOAP SERVER," + base + "Quote,SUPERVISOR," + kSuperPassword + ",\r\n" + "Silent = DEFAULT SOAP SERVER," + dead +
            ",,,\r\n" + "NoSuch = DEFAULT SOAP SERVER," + base + "Nothing,SUPERVISOR," + kSuperPassword + ",\r\n" + "Secure = DEFAULT SOAP SERVER,https://127.0.0.1:" +
            std::to_string(port_) + "/qn/run/Sample/Quote,,,\r\n";
    std::ofstream(c + "/quarn.ini", std::ios::binary) << text;
    return run_engine(c, "", "QNENV='" + c + "/quarn.ini' ");
  }

  // The server's rows, waiting a while for those a call that did not wait
  // left running.
  std::string server_rows(size_t lines) {
    const std::string db = dir_ + "/server/ws_server.db";
    std::string r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      r = rows(db, "SELECT Tag, Qty FROM asked ORDER BY Tag");
      if (static_cast<size_t>(std::count(r.begin(), r.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return r;
  }

};

TEST_F(WebServiceCall, ABatchCallsAWebServiceOfAnApplicationServer) {
  server_start();
  const RUN run = caller_run();
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find("This service is not known."), std::string::npos) << run.out;  // 2977
  // The two calls that reached the program: its parameter and the named
  // argument it read.
  EXPECT_EQ(server_rows(2), "again|21\nwaited|21\n") << slurp(dir_ + "/server/engine.out");
  const std::string caller = rows(dir_ + "/caller/ws_caller.db",
                                  "SELECT Back, Res, Echo, St1, Er1, St2, St3, St4, St5, Res6 FROM results");
  // The in-out parameter came back doubled, the result names it, the
  // output argument took the next result (the server binds a SOAP call's
  // parameters by position: "Tag" lands in its counter, which ends at 1);
  // status 0 without error text; the unknown service stored nothing (7
  // stays); the other failures status 2; without a result field the first
  // result is the first output's.
  EXPECT_EQ(caller, "42|got 42|1|0||7|2|2|2|42\n") << run.out;
  // The error texts: nothing answering, the server's Fault (its text for
  // a program it does not know), the https call refused for its client
  // certificate (cut to the field).
  EXPECT_EQ(rows(dir_ + "/caller/ws_caller.db", "SELECT Er3, Er4, Er5 FROM results"),
            std::string("No server answers at this address|") + loggw_error_text(-131) +
                "|web service \"Secure\" refused: The client certificate file ca\n");
  EXPECT_NE(run.out.find("The remote call was cancelled."), std::string::npos) << run.out;  // -131
  EXPECT_NE(run.out.find("The client certificate file cannot be read."), std::string::npos) << run.out;  // 1657
}

}  // namespace
