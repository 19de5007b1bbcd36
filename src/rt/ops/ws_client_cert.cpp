// The client certificate check of web-service calls.
#include "rt/ops/ws_client_cert.h"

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

// The message of a failed load's answer.
int32_t check_message(int32_t check) {
  switch (check) {
    case plat::CLIENT_CERT_OK: return 0;
    case plat::CLIENT_CERT_UNREADABLE: return WS_CERT_MSG_UNREADABLE;
    case plat::CLIENT_CERT_NOT_CERT: return WS_CERT_MSG_NOT_CERT;
    case plat::CLIENT_CERT_BAD_PASSWORD: return WS_CERT_MSG_BAD_PASSWORD;
    default: return WS_CERT_MSG_UNUSABLE;
  }
}

}  // namespace

int32_t soap_client_cert_check(GCTX& ctx, const char* file, const char* password, RQ_CLIENT_CERT* out) {
  std::string cert_pem, key_pem;
  const int32_t check = plat::client_cert_load(file, password, &cert_pem, &key_pem);
  if (const int32_t message = check_message(check)) {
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
