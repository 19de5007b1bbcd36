// The client certificate check of web-service calls, through OpenSSL.
#include "rt/ops/ws_client_cert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/client_cert.h"
#include "platform/wipe.h"
#include "rt/event/msg_sink.h"
#include "rt/run/gctx.h"
#include "settings/env_record.h"

namespace {

std::string setting_text(GCTX& ctx, int number) {
  const char* s = ctx.env.setting_str(number);
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The file's certificate is outside its validity (read as PEM, else as
// PKCS#12 with the password); false when it cannot be read.
bool outside_validity(const char* file, const char* password) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > plat::CLIENT_CERT_FILE_MAX) bytes.clear();
  X509* cert = nullptr;
  if (!bytes.empty()) {
    BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!cert) {
      ERR_clear_error();
      BIO* pb = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
      if (PKCS12* p12 = d2i_PKCS12_bio(pb, nullptr)) {
        EVP_PKEY* key = nullptr;
        STACK_OF(X509)* ca = nullptr;
        if (PKCS12_parse(p12, password ? password : "", &key, &cert, &ca) != 1) cert = nullptr;
        EVP_PKEY_free(key);
        sk_X509_pop_free(ca, X509_free);
        PKCS12_free(p12);
      }
      BIO_free(pb);
    }
  }
  plat::secret_wipe(bytes);
  const bool outside = cert && (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 ||
                                X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0);
  X509_free(cert);
  ERR_clear_error();
  return outside;
}

}  // namespace

int32_t soap_client_cert_check(GCTX& ctx, const char* file, const char* password, RQ_CLIENT_CERT* out) {
  std::string cert_pem, key_pem;
  const int32_t check = plat::client_cert_load(file, password, &cert_pem, &key_pem);
  int32_t message = 0;
  if (check == plat::CLIENT_CERT_UNUSABLE && outside_validity(file, password))
    message = WS_CERT_MSG_EXPIRED;
  else if (check != plat::CLIENT_CERT_OK)
    message = WS_CERT_MSG_INVALID;
  if (message) {
    plat::secret_wipe(key_pem);
    ctx.msgs.show(message, 1, nullptr, 0, 0, 0, 0);
    return message;
  }
  if (out) {
    out->cert_pem = std::move(cert_pem);
    out->key_pem = std::move(key_pem);
  }
  plat::secret_wipe(key_pem);
  return 0;
}

int32_t ws_client_cert_take(GCTX& ctx, const RQ_CLIENT_CERT** cert) {
  *cert = nullptr;
  if (auto* store = dynamic_cast<WS_CERT_STORE*>(ctx.ws_certs.member)) {
    if (!store->cert.cert_pem.empty()) *cert = &store->cert;
    return 0;
  }
  const std::string file = setting_text(ctx, SET_SSL_CLIENT_CERT_FILE);
  if (file.empty()) return 0;
  std::string password = setting_text(ctx, SET_SSL_CLIENT_CERT_PASSWORD);
  auto store = std::make_unique<WS_CERT_STORE>();
  const int32_t message = soap_client_cert_check(ctx, file.c_str(), password.c_str(), &store->cert);
  plat::secret_wipe(password);
  if (message) return message;
  store->file = file;
  *cert = &store->cert;
  delete ctx.ws_certs.member;
  ctx.ws_certs.member = store.release();
  return 0;
}
