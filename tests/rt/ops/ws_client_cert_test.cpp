// The client certificate check of web-service calls: good certificates
// (PEM and PKCS#12), a missing file, a key that does not match, a wrong
// password and an expired certificate; the context's store made once from
// the settings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "rt/ops/ops_rig.h"
#include "rt/ops/ws_client_cert.h"
#include "settings/env_record.h"
#include "support/test_certs.h"

namespace {

TEST_CERTS& certs() {
  static TEST_CERTS c;
  return c;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WsClientCert, EachFileGivesItsMessage) {
  ASSERT_TRUE(certs().ok());
  OPS_RIG rig;
  // A certificate with another certificate's key.
  const std::string mismatched = certs().dir() + "/mismatched.pem";
  std::ofstream(mismatched) << file_text(certs().ca_pem()) << file_text(certs().server_key());
  const std::string junk = certs().dir() + "/junk.pem";
  std::ofstream(junk) << "not a certificate";
  struct CASE {
    std::string file, password;
    int32_t message;
  } cases[] = {{certs().client_pem(), TEST_CERTS::password(), 0},
               {certs().client_p12(), TEST_CERTS::password(), 0},
               {certs().dir() + "/missing.pem", "x", WS_CERT_MSG_UNREADABLE},
               {mismatched, "", WS_CERT_MSG_UNUSABLE},
               {certs().ca_pem(), "", WS_CERT_MSG_UNUSABLE},  // no key at all
               {junk, "", WS_CERT_MSG_NOT_CERT},
               {certs().client_p12(), "wrong", WS_CERT_MSG_BAD_PASSWORD},
               {certs().client_pem(), "wrong", WS_CERT_MSG_BAD_PASSWORD},
               {certs().expired_p12(), TEST_CERTS::password(), WS_CERT_MSG_UNUSABLE}};
  for (const CASE& c : cases) {
    RQ_CLIENT_CERT out;
    EXPECT_EQ(soap_client_cert_check(rig.ctx, c.file.c_str(), c.password.c_str(), &out), c.message) << c.file;
    if (c.message == 0) {
      EXPECT_NE(out.cert_pem.find("BEGIN CERTIFICATE"), std::string::npos) << c.file;
      EXPECT_NE(out.key_pem.find("PRIVATE KEY"), std::string::npos) << c.file;
    } else {
      EXPECT_TRUE(out.cert_pem.empty() && out.key_pem.empty()) << c.file;
    }
  }
}

// The settings' certificate is checked when the context has no store yet:
// a failed check keeps none (and is made again); a good one is kept and
// not checked again.
TEST(WsClientCert, TheContextKeepsTheCheckedCertificate) {
  ASSERT_TRUE(certs().ok());
  OPS_RIG rig;
  const RQ_CLIENT_CERT* cert = reinterpret_cast<const RQ_CLIENT_CERT*>(1);
  // None named: nothing to present, nothing kept.
  EXPECT_EQ(ws_client_cert_take(rig.ctx, &cert), 0);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(rig.ctx.ws_certs.member, nullptr);
  const std::string file = "SSLClientCertificateFile='" + certs().client_p12() + "'";
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings(file.c_str(), false));
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings("SSLClientCertificatePassword=wrong", false));
  EXPECT_EQ(ws_client_cert_take(rig.ctx, &cert), WS_CERT_MSG_BAD_PASSWORD);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(rig.ctx.ws_certs.member, nullptr);
  const std::string password = std::string("SSLClientCertificatePassword=") + TEST_CERTS::password();
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings(password.c_str(), false));
  EXPECT_EQ(ws_client_cert_take(rig.ctx, &cert), 0);
  ASSERT_NE(cert, nullptr);
  EXPECT_NE(cert->cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  const RQ_CLIENT_CERT* kept = cert;
  // Kept for the context: a setting changed later is not read again.
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings("SSLClientCertificatePassword=wrong", false));
  EXPECT_EQ(ws_client_cert_take(rig.ctx, &cert), 0);
  EXPECT_EQ(cert, kept);
}

}  // namespace
