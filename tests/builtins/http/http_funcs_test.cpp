// HTTPGet, HTTPPost, HTTPLastHeader, the client certificates and
// SNMPNotify through the interpreter, against servers on loopback: plain
// HTTP, HTTPS with certificates made at test time, HTTPS that asks for a
// client certificate, and a UDP listener that decodes the SNMP trap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builtins/http/http_funcs.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/users/secnames.h"
#include "support/builtins_rig_fixture.h"
#include "support/shown_messages.h"
#include "support/test_certs.h"
#include "support/test_http_server.h"

namespace {

// x_call puts these numbers into the expression, so a test reaches a built-in by its code and not
// by its name.
enum : uint16_t { HTTPGET = 313, HTTPPOST = 341, HTTPLASTHEADER = 375, SNMPNOTIFY = 405, CERTADD = 476,
                  CERTDISCARD = 477 };

// Built on the first call and shared by the tests of this process. Files that a test writes into
// certs().dir() stay there for the tests after it, so each uses its own file names.
const TEST_CERTS& certs() {
  static TEST_CERTS c;
  return c;
}

class Http : public BuiltinsRigTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs().ok());
    // Loaded anew for each test, because CertificateAuthorityFileErrors loads other lists and ends
    // with an empty one.
    ca_certs_load(certs().ca_pem().c_str());
    shown = std::make_unique<SHOWN_MESSAGES>(std::initializer_list<int32_t>{1656, 1657, 1658, 1659});
    ASSERT_TRUE(shown->loaded);
    // The built-ins read their settings from this bound record, which is how
    // HttpsAddsTheConfiguredCertificate reaches them through env.
    binding = std::make_unique<ENV_BINDING>(&env);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, while env still exists and before the base class takes
    // its own state down.
    binding.reset();
    shown.reset();
    BuiltinsRigTest::TearDown();
  }
  // An empty string stands for a failed call as well as for an empty body, so tests that expect a
  // failure also look at what the server received.
  std::string get(const std::string& url, std::initializer_list<std::string> headers = {}) {
    std::vector<XCODE> args{x_text(url)};
    for (const std::string& h : headers) args.push_back(x_text(h));
    return call(HTTPGET, args).blob;
  }
  // Takes one to four arguments. x_call is given a braced list, whose length is fixed when
  // compiling, so each count needs its own case; the default reads args[3] and therefore needs
  // four.
  EXP_RESULT call(uint16_t op, const std::vector<XCODE>& args) {
    XCODE code;
    switch (args.size()) {
      case 1: code = x_call(op, {args[0]}); break;
      case 2: code = x_call(op, {args[0], args[1]}); break;
      case 3: code = x_call(op, {args[0], args[1], args[2]}); break;
      default: code = x_call(op, {args[0], args[1], args[2], args[3]}); break;
    }
    return run(code, 'O');
  }
  std::string last(const std::string& name) { return text(x_call(HTTPLASTHEADER, {x_text(name)})); }
  bool add_cert(const std::string& file, const std::string& password) {
    return logical(x_call(CERTADD, {x_text(file), x_text(password)}));
  }
  // Compares the whole line with its case, so a test sees the exact spelling that was sent;
  // count_prefix ignores case instead.
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // Callers put the colon into the prefix, so that a longer header name with the same start is not
  // counted.
  static int count_prefix(const std::vector<std::string>& lines, const char* prefix) {
    int n = 0;
    for (const auto& l : lines) n += strncasecmp(l.c_str(), prefix, std::strlen(prefix)) == 0;
    return n;
  }

  // Declared before binding: members are destroyed in reverse order, so the record outlives the
  // binding that points to it.
  ENV_RECORD env;
  std::unique_ptr<ENV_BINDING> binding;
  std::unique_ptr<SHOWN_MESSAGES> shown;
};

TEST_F(Http, GetBodyAndDefaultHeaders) {
  TEST_HTTP_SERVER server;
  ASSERT_TRUE(server.ok());
  // The explicit length 10 (4 + 1 + 5) keeps the zero byte and what follows it; without it the
  // string would end after "body".
  server.respond("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", std::string("body\0bytes", 10));
  EXPECT_EQ(get(server.url("/a?b=1"), {"X-One: 1"}), std::string("body\0bytes", 10));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a?b=1");
  EXPECT_TRUE(has(reqs[0].headers, "X-One: 1"));
  EXPECT_TRUE(has(reqs[0].headers, "Content-Type: application/x-www-form-urlencoded"));
  EXPECT_TRUE(has(reqs[0].headers, "Accept: */*"));
  // A content type given in lower case keeps out the default one, not the Accept line.
  get(server.url("/"), {"content-type: text/xml"});
  // reqs is a copy, so it must be fetched again to show the second request.
  reqs = server.requests();
  EXPECT_EQ(count_prefix(reqs[1].headers, "Content-Type:"), 1);
  EXPECT_TRUE(has(reqs[1].headers, "content-type: text/xml"));
  EXPECT_TRUE(has(reqs[1].headers, "Accept: */*"));
  get(server.url("/"), {"Accept: text/html"});
  EXPECT_EQ(count_prefix(server.requests()[2].headers, "Accept:"), 1);
}

TEST_F(Http, PostBodies) {
  TEST_HTTP_SERVER server;
  server.respond("HTTP/1.1 201 Created\r\n", "made");
  EXPECT_EQ(call(HTTPPOST, {x_text(server.url("/p")), x_text("a=1&b=2"), x_text("X-Two: 2")}).blob, "made");
  // Builds a blob variable by hand for x_var(0, 1) to read. The length is set before
  // blob_alloc_data, which gets nothing else to size the buffer by, and is_null is cleared once
  // the bytes are in place.
  rt.task(1).vars = {EXP_RIG_VAR::null_of('O')};
  BLOB_TYPE& b = rt.task(1).vars[0].blob;
  const std::string blob_body = "blob body";
  b.length = static_cast<uint32_t>(blob_body.size());
  blob_alloc_data(&b);
  std::memcpy(b.data, blob_body.data(), blob_body.size());
  rt.task(1).vars[0].is_null = 0;
  call(HTTPPOST, {x_text(server.url("/q")), x_var(0, 1)});
  call(HTTPPOST, {x_text(server.url("/r")), x_int(5)});
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "a=1&b=2");
  EXPECT_TRUE(has(reqs[0].headers, "X-Two: 2"));
  EXPECT_EQ(reqs[1].body, "blob body");
  // A number is no body: the POST is still sent, but with nothing in it.
  EXPECT_EQ(reqs[2].body, "");
}

// Secured logical names are not expanded into addresses: they give their
// own name.
TEST_F(Http, SecretNamesStayOutOfAddresses) {
  TEST_HTTP_SERVER server;
  ASSERT_TRUE(server.ok());
  server.respond("HTTP/1.1 200 OK\r\n", "x");
  // The secured names outlive a test, so the name is freed right after the request and before the
  // ASSERT, which would leave the function early on a failure.
  secnames_add("QNURLSECRET", 11, "s3cret-value", 12);
  get(server.url("/q?k=%QNURLSECRET%"));
  secnames_free();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/q?k=QNURLSECRET");
}

TEST_F(Http, LastHeaderMatchesNamesAtLineStarts) {
  TEST_HTTP_SERVER server;
  // X-Other-Mark comes first on purpose: a plain search for "Mark" would hit that line and give 9
  // instead of 3.
  server.respond("HTTP/1.1 200 OK\r\nX-Other-Mark: 9\r\nMark: 3\r\n", "x");
  get(server.url());
  // The value is everything between the colon and the line feed, so the leading blank and the
  // carriage return stay in it.
  EXPECT_EQ(last("Mark"), " 3\r");
  EXPECT_EQ(last("Other-Mark"), "");
  EXPECT_EQ(last("x-other-mark"), " 9\r");
}

TEST_F(Http, LastHeaderKeepsItsBlanks) {
  TEST_HTTP_SERVER server;
  server.respond("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Empty:\r\n", "x");
  // Has to run before the first get, as an empty name asks for the whole header of the last call.
  EXPECT_EQ(last(""), "");  // no call yet
  get(server.url());
  EXPECT_EQ(last("content-type"), " text/xml\r");
  // Case and trailing blanks of the name asked for do not matter.
  EXPECT_EQ(last("CONTENT-TYPE  "), " text/xml\r");
  // A header without a value still gives its carriage return, which tells it from a missing
  // header, whose result is empty.
  EXPECT_EQ(last("X-Empty"), "\r");
  EXPECT_EQ(last("Missing"), "");
  EXPECT_EQ(last("Type"), "");  // a name matches at the start of a line only
  const std::string whole = last("");
  EXPECT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(whole.find("Content-Length: 1\r\n"), std::string::npos);
  // A failed call leaves no header behind.
  get("http://127.0.0.1:1/");
  EXPECT_EQ(last(""), "");
}

TEST_F(Http, RefusedAndFailedRequestsGiveEmptyResults) {
  TEST_HTTP_SERVER server;
  // The line break inside the argument would add a second header to the request. The whole call is
  // refused: the result is empty but not null, and the server sees no request.
  const EXP_RESULT r = call(HTTPGET, {x_text(server.url()), x_text("X-Bad: a\r\nX-Injected: 1")});
  EXPECT_FALSE(r.is_null);
  EXPECT_EQ(r.blob, "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(get("http://127.0.0.1:1/"), "");       // nobody listens
  EXPECT_EQ(get("ftp://127.0.0.1/file"), "");      // not HTTP
  // A URL longer than 1023 characters is cut to 1023.
  const std::string base = server.url("/");
  const std::string url = base + std::string(2000, 'x');
  get(url);
  ASSERT_EQ(server.requests().size(), 1u);
  // With a base of 23 characters, 1000 of the 2000 x's fit into 1023; the target is those and the
  // leading slash, so 1023 - 23 + 1 = 1001.
  EXPECT_EQ(server.requests()[0].target.size(), 1023 - base.size() + 1);
}

TEST_F(Http, HttpsVerifiesThePeer) {
  // The empty third field means that the server asks for no client certificate; ClientCertificates
  // puts the authority's file there.
  TEST_HTTP_TLS tls{certs().server_cert(), certs().server_key(), ""};
  TEST_HTTP_SERVER server(&tls);
  ASSERT_TRUE(server.ok());
  server.respond("HTTP/1.1 200 OK\r\n", "secure");
  EXPECT_EQ(get(server.url("/s")), "secure");
  TEST_HTTP_TLS rogue{certs().rogue_cert(), certs().rogue_key(), ""};
  TEST_HTTP_SERVER impostor(&rogue);
  EXPECT_EQ(get(impostor.url("/s")), "");
  // The peer is refused during the handshake, before the request line or its headers are sent.
  EXPECT_TRUE(impostor.requests().empty());
}

// A certificate that the trusted authority signed for another host is
// refused: the host name is checked, not only the chain.
TEST_F(Http, HttpsChecksTheHostName) {
  TEST_HTTP_TLS tls{certs().other_host_cert(), certs().server_key(), ""};
  TEST_HTTP_SERVER server(&tls);
  ASSERT_TRUE(server.ok());
  server.respond("HTTP/1.1 200 OK\r\n", "wrong host");
  EXPECT_EQ(get(server.url("/s")), "");
  EXPECT_TRUE(server.requests().empty());
}

// Replies are bounded by "HTTPReplyLimit" (64 MiB when not set): a longer
// one fails the call cleanly, with no body and no header.
TEST_F(Http, RepliesBeyondTheLimitFailTheCall) {
  TEST_HTTP_SERVER server;
  ASSERT_TRUE(server.ok());
  ini_lock();
  ini_write("QUARN_ENV", HTTP_REPLY_LIMIT_KEY, "1000", 4, 0);
  ini_unlock();
  // The body alone is 1000 bytes and the header lines come on top, so this shows that the limit
  // counts the body only and that a body of exactly the limit passes.
  server.respond("HTTP/1.1 200 OK\r\nX-Mark: 1\r\n", std::string(1000, 'a'));
  EXPECT_EQ(get(server.url("/fits")), std::string(1000, 'a'));
  EXPECT_EQ(last("X-Mark"), " 1\r");
  server.respond("HTTP/1.1 200 OK\r\nX-Mark: 2\r\n", std::string(1001, 'b'));
  EXPECT_EQ(get(server.url("/over")), "");
  // Neither the header of the failed reply nor the one kept from the call before it remains.
  EXPECT_EQ(last(""), "");
  ini_lock();
  ini_write("QUARN_ENV", HTTP_REPLY_LIMIT_KEY, "", 0, 0);
  ini_unlock();
  // One byte over the default: 64 * 1,048,576 + 1 = 67,108,865.
  const std::string big((std::size_t{64} << 20) + 1, 'c');
  server.respond("HTTP/1.1 200 OK\r\n", big);
  EXPECT_EQ(get(server.url("/big")), "");
  EXPECT_EQ(server.requests().size(), 3u);
}

// Certificate files are read within a bound: devices and pipes are not
// read at all, a file past the bound holds no certificate.
TEST_F(Http, CertificateFilesAreReadWithinABound) {
  EXPECT_FALSE(add_cert("/dev/zero", "x"));
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{1657});
  const std::string fifo = certs().dir() + "/cert.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  shown->clear();
  EXPECT_FALSE(add_cert(fifo, "x"));  // no writer: it would block forever
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{1657});
  std::string pem;
  {
    std::ifstream in(certs().client_pem(), std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string big = certs().dir() + "/big.pem";
  // The file begins with a valid certificate and key, so only its size can cause the refusal. The
  // unnamed stream closes at the end of the statement, which puts the bytes on disk before
  // add_cert reads them.
  std::ofstream(big, std::ios::binary) << pem << std::string((std::size_t{1} << 20), '\n');
  shown->clear();
  EXPECT_FALSE(add_cert(big, TEST_CERTS::password()));
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{1658});
  const std::string fits = certs().dir() + "/fits.pem";
  // The same padding in a smaller amount is accepted, which shows that the line feeds themselves
  // do no harm.
  std::ofstream(fits, std::ios::binary) << pem << std::string(1000, '\n');
  EXPECT_TRUE(add_cert(fits, TEST_CERTS::password()));
}

TEST_F(Http, ClientCertificates) {
  TEST_HTTP_TLS tls{certs().server_cert(), certs().server_key(), certs().ca_pem()};
  TEST_HTTP_SERVER server(&tls);
  server.respond("HTTP/1.1 200 OK\r\n", "hello client");
  EXPECT_EQ(get(server.url()), "");  // no certificate: the handshake fails
  EXPECT_TRUE(server.requests().empty());
  // A wrong password gives its message and adds nothing.
  EXPECT_FALSE(add_cert(certs().client_p12(), "wrong"));
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{1659});
  EXPECT_TRUE(add_cert(certs().client_p12(), TEST_CERTS::password()));
  EXPECT_EQ(get(server.url()), "hello client");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].client_cn, TEST_CERTS::client_name());
  EXPECT_TRUE(logical(x_call(CERTDISCARD, {x_text(certs().client_p12())})));
  // The file name is the key for discarding; the second call finds nothing left under it.
  EXPECT_FALSE(logical(x_call(CERTDISCARD, {x_text(certs().client_p12())})));
  EXPECT_EQ(get(server.url()), "");
  // The PEM form with an encrypted key works alike.
  EXPECT_TRUE(add_cert(certs().client_pem(), TEST_CERTS::password()));
  EXPECT_EQ(get(server.url()), "hello client");
  shown->clear();
  EXPECT_FALSE(add_cert(certs().dir() + "/missing.p12", "x"));
  EXPECT_FALSE(add_cert(certs().ca_pem(), "x"));  // a certificate without its key
  EXPECT_FALSE(add_cert(certs().expired_p12(), TEST_CERTS::password()));
  const std::string junk = certs().dir() + "/junk.txt";
  std::ofstream(junk) << "not a certificate";
  EXPECT_FALSE(add_cert(junk, "x"));
  EXPECT_FALSE(add_cert("", "x"));
  // Five refusals but four messages, in call order: missing file 1657, no key 1656, expired 1656,
  // junk 1658. The empty file name returns false without a message.
  EXPECT_EQ(shown->numbers, (std::vector<int32_t>{1657, 1656, 1656, 1658}));
}

TEST_F(Http, HttpsAddsTheConfiguredCertificate) {
  TEST_HTTP_TLS tls{certs().server_cert(), certs().server_key(), certs().ca_pem()};
  TEST_HTTP_SERVER server(&tls);
  server.respond("HTTP/1.1 200 OK\r\n", "configured");
  const std::string file = "SSLClientCertificateFile='" + certs().client_p12() + "'";
  const std::string password = std::string("SSLClientCertificatePassword=") + TEST_CERTS::password();
  ASSERT_TRUE(env.apply_runtime_settings(file.c_str(), false));
  ASSERT_TRUE(env.apply_runtime_settings(password.c_str(), false));
  // The quotes around the path belong to the setting's syntax and must not end up in the value.
  ASSERT_EQ(std::string(env.setting_str(SET_SSL_CLIENT_CERT_FILE)), certs().client_p12());
  ASSERT_EQ(std::string(env.setting_str(SET_SSL_CLIENT_CERT_PASSWORD)), TEST_CERTS::password());
  // No add_cert call comes before this one: the request itself takes file and password from the
  // bound record.
  EXPECT_EQ(get(server.url()), "configured");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].client_cn, TEST_CERTS::client_name());
  EXPECT_TRUE(shown->numbers.empty());
}

TEST_F(Http, CertificateAuthorityFileErrors) {
  const std::string junk = certs().dir() + "/junk-ca.txt";
  std::ofstream(junk) << "nothing";
  // Both ";" and "," separate the files. The good file comes first, and each file that fails is
  // named in quotes in the one message returned.
  const std::string message = ca_certs_load((certs().ca_pem() + ";" + certs().dir() + "/none.pem," + junk).c_str());
  EXPECT_NE(message.find("'" + certs().dir() + "/none.pem'"), std::string::npos) << message;
  EXPECT_NE(message.find("'" + junk + "'"), std::string::npos) << message;
  EXPECT_EQ(ca_certs_load(""), "");
}

// ---- SNMP ------------------------------------------------------------------------------------

// A tiny BER reader: the value of the next element with its tag.
struct BER {
  // Only a reference, so the string must outlive the reader and stay unchanged while it is read;
  // that is why each nesting level below has its own string.
  const std::string& s;
  std::size_t pos = 0;
  // Returns false at the end of the data or when an element claims more bytes than are left; value
  // is then untouched.
  bool next(unsigned char* tag, std::string* value) {
    if (pos + 2 > s.size()) return false;
    *tag = static_cast<unsigned char>(s[pos++]);
    std::size_t len = static_cast<unsigned char>(s[pos++]);
    // Long form: the low seven bits count the length bytes that follow, highest first. For 82 01
    // 2C, n is 2 and len becomes 1, then 256 + 44 = 300.
    if (len & 0x80) {
      const std::size_t n = len & 0x7F;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(s[pos++]);
    }
    if (pos + len > s.size()) return false;
    *value = s.substr(pos, len);
    pos += len;
    return true;
  }
};

TEST_F(Http, SnmpTrapReachesTheManager) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, so the system picks a free one at bind, and getsockname reads it back for
  // the manager setting.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string manager = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ini_lock();
  ini_write("QUARN_ENV", SNMP_MANAGER_KEY, manager.c_str(), static_cast<int32_t>(manager.size()), 0);
  ini_write("QUARN_ENV", SNMP_COMMUNITY_KEY, "quarn", 5, 0);
  ini_unlock();
  // The refused severities go first: had one of them sent a trap, it would be the first datagram
  // received and the text check below would fail.
  EXPECT_FALSE(logical(x_call(SNMPNOTIFY, {x_text("too severe"), x_int(4)})));
  EXPECT_FALSE(logical(x_call(SNMPNOTIFY, {x_text("too mild"), x_int(0)})));
  EXPECT_TRUE(logical(x_call(SNMPNOTIFY, {x_text("disk 95% full  "), x_int(2)})));
  pollfd p{fd, POLLIN, 0};
  // Waits at most two seconds, so a trap that never comes fails the test instead of blocking recv.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char buf[2048];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  const std::string packet(buf, static_cast<std::size_t>(n));
  // Only one datagram came: the refused severities sent nothing.
  unsigned char tag;
  std::string msg, v;
  BER top{packet};
  ASSERT_TRUE(top.next(&tag, &msg));
  EXPECT_EQ(tag, 0x30);
  BER m{msg};
  ASSERT_TRUE(m.next(&tag, &v));
  EXPECT_EQ(v, std::string(1, '\x01'));  // SNMPv2c
  ASSERT_TRUE(m.next(&tag, &v));
  EXPECT_EQ(v, "quarn");
  std::string pdu;
  ASSERT_TRUE(m.next(&tag, &pdu));
  EXPECT_EQ(tag, 0xA7);  // SNMPv2-Trap-PDU
  BER d{pdu};
  std::string binds;
  // The PDU holds request id, error status, error index and the list of bindings. Each pass
  // overwrites binds, so the fourth leaves the list in it.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(d.next(&tag, &binds));
  BER b{binds};
  std::vector<std::string> values;
  std::string bind;
  while (b.next(&tag, &bind)) {
    // A new reader for each binding, since bind is overwritten on every pass and the position must
    // start at zero again.
    BER one{bind};
    std::string name, value;
    one.next(&tag, &name);
    one.next(&tag, &value);
    values.push_back(value);
  }
  ASSERT_EQ(values.size(), 4u);
  // The first value is the uptime in an SNMPv2 trap and is left unchecked.
  EXPECT_EQ(values[1], std::string("\x2b\x06\x01\x04\x01\x83\xb2\x03\x01\x01", 10));  // the trap's OID
  // The trailing blanks of the text argument are cut off before sending.
  EXPECT_EQ(values[2], "disk 95% full");
  EXPECT_EQ(values[3], std::string(1, '\x02'));
  ini_lock();
  // With no manager set there is no address to send to, so even a valid severity gives false.
  ini_write("QUARN_ENV", SNMP_MANAGER_KEY, "", 0, 0);
  ini_unlock();
  EXPECT_FALSE(logical(x_call(SNMPNOTIFY, {x_text("nowhere"), x_int(1)})));
}

}  // namespace
