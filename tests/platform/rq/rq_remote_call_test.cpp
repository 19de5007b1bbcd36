// The requester calls of a remote call over the loopback transport against
// the test server: the application named by the service, positional and
// named variables, which web services are built, and the execution's status model
// with the alternate address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/rq/rq.h"
#include "rq_test_server.h"

namespace {

constexpr const char* kAddress = "loop:remote";

class RqRemoteCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, kAddress, "", "", 0, "", nullptr, nullptr, nullptr), 0);
    server.start();
  }
  void TearDown() override { server.stop(); }

  static int32_t build(const char* service, const char* application, int32_t comm = 1) {
    return QNReqBuildServiceRequestEx(comm, -1.0, 0, service, "Take", 0, RQ_FLAG_RESULTS, "user", "pw", "", 5000, 0,
                                      0, kAddress, application);
  }
  RQ_TEST_SERVER server;
};

TEST_F(RqRemoteCall, TheServiceNamesTheApplicationAndVariablesMayBePositional) {
  const int32_t h = build("Orders", "extra text");
  ASSERT_NE(h, -1);
  MRG_ARG tag = text_arg("x");
  int32_t n = 21;
  MRG_ARG number{reinterpret_cast<char*>(&n), 4, 4};
  ASSERT_EQ(QNReqAddVar(h, "Tag", &tag), 0);
  ASSERT_EQ(QNReqAddVar(h, "", &number), 0);  // positional
  EXPECT_EQ(QNReqAddVar(h, nullptr, &number), RQ_ERR_BAD_ARGUMENT);
  int32_t status = 9, code = 9, count = 0;
  char error[100] = "x", message[100] = "x";
  ASSERT_EQ(QNReqExecuteRequestEx(h, kAddress, "", "", "", "", "", &status, &code, error, sizeof error, &count,
                                  message, sizeof message),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(code, 5);  // the reply's second word
  EXPECT_STREQ(error, "");
  EXPECT_STREQ(message, "");
  // The name entry, its value, the positional integer (doubled by the
  // server), and the result naming the service's application.
  MRG_ARG a;
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 0, &a), 1);
  EXPECT_EQ(a.type, 0);
  EXPECT_EQ(std::string(a.data, a.length), "Tag");
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 1, &a), 1);
  EXPECT_EQ(std::string(a.data, a.length), "x!");
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 2, &a), 1);
  ASSERT_EQ(a.type, 4);
  int32_t back = 0;
  std::memcpy(&back, a.data, 4);
  EXPECT_EQ(back, 42);
  EXPECT_EQ(QNReqGetServiceRequestArg(h, 3, &a), 0);
  ASSERT_EQ(QNReqGetServiceRequestResult(h, 0, &a), 1);
  EXPECT_EQ(std::string(a.data, a.length), "Take of Orders");
  EXPECT_EQ(QNReqEndRequest(h), 0);
  // Without a service the last text names the application.
  const int32_t h2 = build("", "Shop");
  ASSERT_EQ(QNReqExecuteRequestEx(h2, kAddress, "", "", "", "", "", &status, &code, nullptr, 0, &count, nullptr, 0),
            0);
  ASSERT_EQ(QNReqGetServiceRequestResult(h2, 0, &a), 1);
  EXPECT_EQ(std::string(a.data, a.length), "Take of Shop");
  QNReqEndRequest(h2);
}

// A web service is built for an http:// or https:// URL only.
TEST_F(RqRemoteCall, AWebServiceIsBuiltForAnHttpUrlOnly) {
  for (const char* url : {"ftp://x/ws", "x/ws", "", "http://", "https://", "http://x/a b", "file:///etc/passwd"})
    EXPECT_EQ(build(url, "", RQ_COMM_WEB_SERVICE), -1) << url;
  for (const char* url : {"HTTP://x/ws", "https://x/ws", "HTTPS://x/ws"}) {
    const int32_t h = build(url, "", RQ_COMM_WEB_SERVICE);
    EXPECT_NE(h, -1) << url;
    EXPECT_EQ(QNReqEndRequest(h), 0) << url;
  }
}

// Nothing at the first address: the alternate answers; without one the
// failure is status 2 with its text and the library's code.
TEST_F(RqRemoteCall, TheAlternateAddressIsTriedWhenNothingAnswers) {
  int32_t status = 9, code = 9, count = 0;
  char error[100] = {}, message[100] = {};
  const int32_t h = build("Orders", "");
  EXPECT_EQ(QNReqExecuteRequestEx(h, "loop:nobody", "", "", kAddress, "", "", &status, &code, error, sizeof error,
                                  &count, message, sizeof message),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(server.served.load(), 1);
  EXPECT_EQ(QNReqExecuteRequestEx(h, "loop:nobody", "", "", "", "", "", &status, &code, error, sizeof error, &count,
                                  message, sizeof message),
            RQ_ERR_NO_SERVER);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(code, RQ_ERR_NO_SERVER);
  EXPECT_STREQ(error, loggw_error_text(RQ_ERR_NO_SERVER));
  EXPECT_STREQ(message, loggw_error_text(RQ_ERR_NO_SERVER));
  EXPECT_EQ(count, 0);
  QNReqEndRequest(h);
}

}  // namespace
