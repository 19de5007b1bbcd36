// The web-service client over https: the server verified against the
// system's authorities and the engine's added ones (never turned off), and
// the client certificate of the request's header object presented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/client_cert.h"
#include "platform/http_client.h"
#include "platform/rq/rq.h"
#include "platform/rq/rq_internal.h"
#include "support/test_certs.h"
#include "support/test_http_server.h"

namespace {

TEST_CERTS& certs() {
  static TEST_CERTS c;
  return c;
}

struct OUTCOME {
  int32_t rc = 0, status = 0, code = 0, count = 0;
  std::string message;
};

// One call of "Quote" on the URL, with the client certificate when given.
OUTCOME call(const std::string& url, const RQ_CLIENT_CERT* cert) {
  OUTCOME o;
  const int32_t h = QNReqBuildServiceRequestEx(RQ_COMM_WEB_SERVICE, -1.0, 0, url.c_str(), "Quote", 0, 0, "", "", "",
                                               5000, 0, 0, "", "");
  EXPECT_NE(h, -1) << url;
  if (h == -1) return o;
  const std::string header = rq_ws_header_object("urn:quotes", "", cert);
  const MRG_ARG m{const_cast<char*>(header.data()), static_cast<uint32_t>(header.size()), 3};
  EXPECT_EQ(QNReqAddArg(h, &m), RQ_OK);
  char error[200] = "", message[400] = "";
  o.rc = QNReqExecuteRequestEx(h, "", "", "", "", "", "", &o.status, &o.code, error, sizeof error, &o.count, message,
                               sizeof message);
  o.message = message;
  QNReqEndRequest(h);
  return o;
}

class SoapTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs().ok());
    RQ_CALL answer;
    answer.soap = 11;
    answer.program = "Quote";
    answer.out_args = {{0, "Price"}, {1, "12.5"}};
    reply_ = rq_soap_reply_encode(answer, false);
  }
  void TearDown() override { plat::http_ca_certs_set({}); }
  void answering(TEST_HTTP_SERVER& s) { s.respond("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n", reply_); }
  std::string reply_;
};

// A server whose certificate does not verify is refused before anything
// is sent: an authority not trusted, a certificate for another host.
TEST_F(SoapTls, AServerThatDoesNotVerifyIsRefused) {
  struct CASE {
    std::string cert, key;
    bool trust_ca;
  } cases[] = {{certs().server_cert(), certs().server_key(), false},
               {certs().rogue_cert(), certs().rogue_key(), true},
               {certs().other_host_cert(), certs().server_key(), true}};
  for (const CASE& c : cases) {
    plat::http_ca_certs_set(c.trust_ca ? std::vector<std::string>{certs().ca_pem()} : std::vector<std::string>{});
    TEST_HTTP_TLS tls{c.cert, c.key, ""};
    TEST_HTTP_SERVER server(&tls);
    ASSERT_TRUE(server.ok());
    answering(server);
    const OUTCOME o = call(server.url("/ws"), nullptr);
    EXPECT_EQ(o.rc, RQ_ERR_TRANSPORT) << c.cert;
    EXPECT_EQ(o.status, 2) << c.cert;
    EXPECT_NE(o.message.find("the server's certificate was not verified"), std::string::npos) << o.message;
    EXPECT_TRUE(server.requests().empty()) << c.cert;
  }
}

// A trusted server answers; one that asks for a client certificate
// answers only the call that presents one its authority signed.
TEST_F(SoapTls, TheClientCertificateIsPresentedWhenTheServerAsksForIt) {
  plat::http_ca_certs_set({certs().ca_pem()});
  {
    TEST_HTTP_TLS tls{certs().server_cert(), certs().server_key(), ""};
    TEST_HTTP_SERVER server(&tls);
    answering(server);
    const OUTCOME o = call(server.url("/ws"), nullptr);
    EXPECT_EQ(o.rc, RQ_OK) << o.message;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.count, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
  }
  TEST_HTTP_TLS tls{certs().server_cert(), certs().server_key(), certs().ca_pem()};
  TEST_HTTP_SERVER server(&tls);
  answering(server);
  const OUTCOME without = call(server.url("/ws"), nullptr);
  EXPECT_NE(without.rc, RQ_OK);
  EXPECT_EQ(without.status, 2);
  EXPECT_FALSE(without.message.empty());
  EXPECT_TRUE(server.requests().empty());
  RQ_CLIENT_CERT cert;
  ASSERT_EQ(plat::client_cert_load(certs().client_pem().c_str(), TEST_CERTS::password(), &cert.cert_pem,
                                   &cert.key_pem),
            plat::CLIENT_CERT_OK);
  const OUTCOME with = call(server.url("/ws"), &cert);
  EXPECT_EQ(with.rc, RQ_OK) << with.message;
  EXPECT_EQ(with.status, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].client_cn, TEST_CERTS::client_name());
}

// Only http:// and https:// URLs build a request; a header object whose
// certificate part is cut is refused.
TEST_F(SoapTls, UrlsAndHeaderObjects) {
  for (const char* url : {"ftp://127.0.0.1/ws", "https://", "https://a b/ws", "file:///etc/passwd"})
    EXPECT_EQ(QNReqBuildServiceRequestEx(RQ_COMM_WEB_SERVICE, -1.0, 0, url, "Quote", 0, 0, "", "", "", 0, 0, 0, "",
                                         ""),
              -1)
        << url;
  const int32_t h = QNReqBuildServiceRequestEx(RQ_COMM_WEB_SERVICE, -1.0, 0, "https://127.0.0.1:1/ws", "Quote", 0, 0,
                                               "", "", "", 0, 0, 0, "", "");
  ASSERT_NE(h, -1);
  const std::string cut = std::string("urn:q") + '\0' + "" + '\0' + "CERT";
  const MRG_ARG m{const_cast<char*>(cut.data()), static_cast<uint32_t>(cut.size()), 3};
  EXPECT_EQ(QNReqAddArg(h, &m), RQ_ERR_BAD_ARGUMENT);
  QNReqEndRequest(h);
}

}  // namespace
