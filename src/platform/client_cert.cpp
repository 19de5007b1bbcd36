// Client certificate files through OpenSSL.
#include "platform/client_cert.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace plat {

namespace {

// The release function is a template argument, so the deleter holds no state and each owner below
// needs only a pointer.
template <class T, void (*F)(T*)>
struct FREE {
  void operator()(T* p) const { F(p); }
};
using BIO_PTR = std::unique_ptr<BIO, FREE<BIO, BIO_free_all>>;
using X509_PTR = std::unique_ptr<X509, FREE<X509, X509_free>>;
using PKEY_PTR = std::unique_ptr<EVP_PKEY, FREE<EVP_PKEY, EVP_PKEY_free>>;
using P12_PTR = std::unique_ptr<PKCS12, FREE<PKCS12, PKCS12_free>>;
void ca_free(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

std::string pem_of(X509* cert, EVP_PKEY* key) {
  BIO_PTR b(BIO_new(BIO_s_mem()));
  if (cert) PEM_write_bio_X509(b.get(), cert);
  // No cipher is passed, so the key is written unencrypted and the returned string must be treated
  // as a secret.
  if (key) PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b.get(), &data);
  std::string out(data, static_cast<std::size_t>(n > 0 ? n : 0));
  // The data pointer refers to the buffer the BIO owns. The text is copied out first, then the
  // buffer is overwritten, since it may hold the private key.
  if (n > 0) OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return out;
}

// Hands the password to the PEM reader without a terminator. One that does not fit is refused with
// -1, as a shortened password would be a different one.
int password_cb(char* buf, int size, int, void* user) {
  const char* pw = static_cast<const char*>(user);
  const int n = static_cast<int>(std::strlen(pw));
  if (n >= size) return -1;
  std::memcpy(buf, pw, static_cast<std::size_t>(n));
  return n;
}

// The bytes of a regular file of at most CLIENT_CERT_FILE_MAX bytes. A
// device, a pipe or a folder is unreadable; a bigger file is no certificate.
int32_t read_bounded(const char* file, std::string* bytes) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang before the file type
  // can be checked.
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return CLIENT_CERT_UNREADABLE;
  struct stat st {};
  // The type is checked on the open descriptor, so the file examined is the one that is read even
  // if the name changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return CLIENT_CERT_UNREADABLE;
  }
  bytes->clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      OPENSSL_cleanse(bytes->data(), bytes->size());
      return CLIENT_CERT_UNREADABLE;
    }
    if (n == 0) break;
    // The limit is tested on the bytes actually read, so a file that grows during reading is still
    // bounded. The casts of the size to int in client_cert_load rely on this.
    if (bytes->size() + static_cast<std::size_t>(n) > CLIENT_CERT_FILE_MAX) {
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      OPENSSL_cleanse(bytes->data(), bytes->size());
      return CLIENT_CERT_NOT_CERT;
    }
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  return CLIENT_CERT_OK;
}

}  // namespace

// Tries PKCS#12 first and falls back to PEM when the bytes do not parse as that. The outputs are
// written only after all checks pass, so on failure they keep their old contents.
int32_t client_cert_load(const char* file, const char* password, std::string* cert_pem, std::string* key_pem) {
  if (!file || !*file) return CLIENT_CERT_UNREADABLE;
  std::string bytes;
  const int32_t read = read_bounded(file, &bytes);
  if (read != CLIENT_CERT_OK) return read;
  const char* pw = password ? password : "";
  X509_PTR cert;
  PKEY_PTR key;
  int32_t result = CLIENT_CERT_OK;
  {
    BIO_PTR b(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    P12_PTR p12(d2i_PKCS12_bio(b.get(), nullptr));
    if (p12) {
      EVP_PKEY* k = nullptr;
      X509* c = nullptr;
      STACK_OF(X509)* ca = nullptr;
      // A failure of either call counts as a bad password, including contents that cannot be
      // unpacked for another reason.
      if (!PKCS12_verify_mac(p12.get(), pw, -1) || !PKCS12_parse(p12.get(), pw, &k, &c, &ca)) {
        result = CLIENT_CERT_BAD_PASSWORD;
      }
      // The parsed parts are owned by the caller, so they go to their owners before the result is
      // looked at.
      key.reset(k);
      cert.reset(c);
      if (ca) ca_free(ca);
      if (result == CLIENT_CERT_OK && !cert) result = CLIENT_CERT_NOT_CERT;
    } else {
      // The failed PKCS#12 attempt leaves entries in OpenSSL's error queue, which should not be
      // mistaken for PEM errors.
      ERR_clear_error();
      BIO_PTR pb(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
      cert.reset(PEM_read_bio_X509(pb.get(), nullptr, nullptr, nullptr));
      if (!cert) {
        result = CLIENT_CERT_NOT_CERT;
      } else {
        // A second reader starts again at the first byte, so the key may stand before or after the
        // certificate.
        BIO_PTR kb(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, password_cb, const_cast<char*>(pw)));
        if (!key) {
          // An encrypted key that did not open is a password matter; no key at all is not usable.
          result = bytes.find("ENCRYPTED") != std::string::npos ? CLIENT_CERT_BAD_PASSWORD : CLIENT_CERT_UNUSABLE;
        }
      }
    }
  }
  // The memory BIOs read straight from bytes without copying, so the wipe waits until the block
  // above has released them.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  ERR_clear_error();
  if (result != CLIENT_CERT_OK) return result;
  // The key can still be null here: a PKCS#12 file may hold a certificate alone.
  if (!key || X509_check_private_key(cert.get(), key.get()) != 1) return CLIENT_CERT_UNUSABLE;
  // The comparison returns 0 on a date it cannot read, so both tests include 0 and such a
  // certificate is unusable.
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0 ||
      X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
    return CLIENT_CERT_UNUSABLE;
  if (cert_pem) *cert_pem = pem_of(cert.get(), nullptr);
  if (key_pem) *key_pem = pem_of(nullptr, key.get());
  return CLIENT_CERT_OK;
}

}  // namespace plat
