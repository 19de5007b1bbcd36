// The client certificate of a context's web-service calls over https: the
// "SSLClientCertificateFile" setting (a PEM file with the certificate and
// its key, or a PKCS#12 file) opened with "SSLClientCertificatePassword",
// checked once per context and kept in the context's store.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rq/rq.h"
#include "settings/ctx_member.h"

class GCTX;

// The context's store (GCTX::ws_certs): the checked file and the
// certificate with its decrypted key (wiped with the store).
class WS_CERT_STORE : public CTX_MEMBER {
 public:
  std::string file;
  RQ_CLIENT_CERT cert;
};

// The messages a failed check shows (those of the certificate functions).
inline constexpr int32_t WS_CERT_MSG_UNUSABLE = 1656;      // no matching private key, or outside its validity
inline constexpr int32_t WS_CERT_MSG_UNREADABLE = 1657;    // the file cannot be read
inline constexpr int32_t WS_CERT_MSG_NOT_CERT = 1658;      // the file holds no certificate
inline constexpr int32_t WS_CERT_MSG_BAD_PASSWORD = 1659;  // the password does not open it

// Checks the certificate of file opened with password: the file readable,
// a certificate and its matching private key, within its validity. 0 when
// it is good (the certificate and key in *out when out is given); else
// the number of the message shown (through the context's message sink).
int32_t soap_client_cert_check(GCTX& ctx, const char* file, const char* password, RQ_CLIENT_CERT* out);

// The certificate the context's web-service calls present: the context's
// store, made from the settings when the context has none yet. 0 and
// *cert (null: no certificate named); else the message shown by the check
// (no store is kept, the next call checks again).
int32_t ws_client_cert_take(GCTX& ctx, const RQ_CLIENT_CERT** cert);
