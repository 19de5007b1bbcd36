// Test certificates through the OpenSSL API.
#include "support/test_certs.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The caller owns the key and frees it; the constructor tests its four keys for null when it works
// out ok_.
EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

// The value is OpenSSL's configuration text, such as "critical,CA:TRUE". The context names issuer
// and subject for extensions that refer to them. X509_add_ext stores a copy, so the local
// extension is freed here; -1 appends it after those already present.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A null issuer makes a self-signed certificate: the subject doubles as issuer name and the
// certificate's own key signs. The days count from now, negative ones lying in the past. The
// caller frees the result.
X509* make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca, const char* san,
                long from_days, long to_days, long serial) {
  X509* c = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), from_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(c), to_days * 86400L);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The subject must be complete by now, because a self-signed certificate copies it as its issuer
  // name.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  add_ext(c, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add_ext(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (san) add_ext(c, signer, NID_subject_alt_name, san);
  // Signing comes last: the signature covers every field and extension set above, and a later
  // change would invalidate it.
  X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

// Either part may be null and is then left out; with both, the certificate precedes the key in one
// file.
bool write_pem(const std::string& path, X509* cert, EVP_PKEY* key, const char* password) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  if (cert) ok = ok && PEM_write_X509(f, cert) == 1;
  if (key) {
    // A null cipher writes the key in clear. With a null callback, OpenSSL takes the last argument
    // as the zero-terminated passphrase.
    const EVP_CIPHER* enc = password ? EVP_aes_256_cbc() : nullptr;
    ok = ok && PEM_write_PrivateKey(f, key, enc, nullptr, 0, nullptr, const_cast<char*>(password)) == 1;
  }
  std::fclose(f);
  return ok;
}

bool write_p12(const std::string& path, X509* cert, EVP_PKEY* key, const char* password) {
  PKCS12* p12 = PKCS12_create(password, "client", key, cert, nullptr, 0, 0, 0, 0, 0);
  if (!p12) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f && i2d_PKCS12_fp(f, p12) == 1;
  if (f) std::fclose(f);
  PKCS12_free(p12);
  return ok;
}

}  // namespace

TEST_CERTS::TEST_CERTS() {
  char templ[] = "/tmp/quarn_certs_XXXXXX";
  // Without a folder, dir_ stays empty and ok_ false, so the destructor removes nothing.
  if (!mkdtemp(templ)) return;
  dir_ = templ;
  EVP_PKEY* ca_key = new_key();
  // The trailing underscore keeps this local from hiding the server_key() method, which is called
  // below for the path.
  EVP_PKEY* server_key_ = new_key();
  EVP_PKEY* client_key = new_key();
  EVP_PKEY* rogue_key_ = new_key();
  X509* ca = make_cert("quarn test authority", ca_key, nullptr, nullptr, true, nullptr, -1, 30, 1);
  X509* server = make_cert("localhost", server_key_, ca, ca_key, false, "IP:127.0.0.1,DNS:localhost", -1, 30, 2);
  X509* client = make_cert(client_name(), client_key, ca, ca_key, false, nullptr, -1, 30, 3);
  // Same name and key as the good client certificate, but valid only from ten days ago until one
  // day ago, so a refusal points to the dates.
  X509* expired = make_cert(client_name(), client_key, ca, ca_key, false, nullptr, -10, -1, 4);
  // Self-signed, yet with the same names as the real server, so the chain check fails while the
  // host-name check would pass.
  X509* rogue = make_cert("localhost", rogue_key_, nullptr, nullptr, false, "IP:127.0.0.1,DNS:localhost", -1, 30, 5);
  // Made on the server's key, so it pairs with the file at server_key().
  X509* other_host = make_cert("elsewhere.test", server_key_, ca, ca_key, false, "DNS:elsewhere.test", -1, 30, 6);
  // The chain stops at the first failure, so ok_ is true only when every file was written.
  ok_ = ca_key && server_key_ && client_key && rogue_key_ && write_pem(ca_pem(), ca, nullptr, nullptr) &&
        write_pem(server_cert(), server, nullptr, nullptr) && write_pem(server_key(), nullptr, server_key_, nullptr) &&
        write_p12(client_p12(), client, client_key, password()) &&
        write_pem(client_pem(), client, client_key, password()) &&
        write_p12(expired_p12(), expired, client_key, password()) && write_pem(rogue_cert(), rogue, nullptr, nullptr) &&
        write_pem(rogue_key(), nullptr, rogue_key_, nullptr) && write_pem(other_host_cert(), other_host, nullptr, nullptr);
  for (X509* c : {ca, server, client, expired, rogue, other_host}) X509_free(c);
  for (EVP_PKEY* k : {ca_key, server_key_, client_key, rogue_key_}) EVP_PKEY_free(k);
}

TEST_CERTS::~TEST_CERTS() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}
