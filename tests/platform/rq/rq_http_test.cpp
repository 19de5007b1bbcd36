// The HTTP transport: the mapping of requests and replies as tables, then a
// real listener on 127.0.0.1 with a raw client and with the requester side.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rq/rq.h"
#include "platform/rq/rq_internal.h"
#include "rq_test_server.h"

namespace {

// Checks the HTTP transport in two layers. The table tests hand requests, SOAP envelopes and
// finished calls straight to the parse and build functions, without a socket, and compare
// statuses, arguments, headers and bodies. The wire tests start a listener with MRGStartup, mostly
// on port 0, read the chosen port back with MRGListenPort, and then send raw bytes or use the
// QNReq functions. The listener belongs to the process and not to a handle, so a successful start
// is paired with a stop: the fixture does this through its server object, the RqHttpStart tests
// call MRGCleanup themselves.
std::string values_body(const std::vector<RQ_VALUE>& v) {
  std::string out;
  rq_values_encode(v, out);
  return out;
}

// One request and the result expected from parsing it: 0 when it is accepted, otherwise the HTTP
// status of the refusal. The fields of the request are given in the order method, URL, headers,
// query, body and admin listener.
struct PARSE_CASE {
  const char* name;
  RQ_HTTP_IN in;
  int status;
};

TEST(RqHttpMap, RequestsMapToDetailsFlagsAndArguments) {
  RQ_LIMITS limits;
  // The limits are small so that rows can pass them by exactly one: a body of 65 bytes against 64,
  // five values against four.
  limits.max_body = 64;
  limits.max_args = 4;
  const std::string token(32, 'a');
  // The refused rows differ from a plain request in one point, so the status shows which check
  // answered. The last field of the request decides about the admin paths: the same query is 403
  // with false and 0 with true. An id must be plain digits, which is why 1e9 is refused although
  // it reads as a number.
  const std::vector<PARSE_CASE> cases = {
      {"program", {"POST", "/qn/run/Shop/Orders", {{"X-QN-Ctx", "4294967297"}, {"X-QN-Session", "3"}}, {}, "", false}, 0},
      {"escaped names", {"GET", "/qn/run/My%20App/P%2F1", {}, {}, "", false}, 0},
      {"no program", {"POST", "/qn/run/Shop/", {}, {}, "", false}, 400},
      {"too deep", {"POST", "/qn/run/a/b/c", {}, {}, "", false}, 404},
      {"unknown path", {"POST", "/other", {}, {}, "", false}, 404},
      {"bad method", {"PUT", "/qn/run/a/b", {}, {}, "", false}, 405},
      {"bad escape", {"GET", "/qn/run/a/b%2", {}, {}, "", false}, 400},
      {"bad id", {"POST", "/qn/run/a/b", {{"X-QN-Ctx", "1e9"}}, {}, "", false}, 400},
      {"bad session", {"POST", "/qn/run/a/b", {{"X-QN-Session", "-1"}}, {}, "", false}, 400},
      {"CR in a value", {"POST", "/qn/run/a/b", {{"X-QN-User", "a\rb"}}, {}, "", false}, 400},
      {"LF in a name", {"POST", "/qn/run/a/b", {{"X-QN\nUser", "a"}}, {}, "", false}, 400},
      {"query on main", {"POST", "/qn/admin/query", {}, {}, "", false}, 403},
      {"terminate on main", {"POST", "/qn/admin/terminate", {}, {}, "", false}, 403},
      {"query on admin", {"POST", "/qn/admin/query", {}, {}, "", true}, 0},
      {"grace off admin", {"POST", "/qn/run/a/b", {{"X-QN-Grace", "10"}}, {}, "", false}, 400},
      {"body too large", {"POST", "/qn/run/a/b", {{"Content-Type", RQ_HTTP_VALUES_TYPE}}, {}, std::string(65, 'x'), false}, 413},
      {"body of another type", {"POST", "/qn/run/a/b", {{"Content-Type", "text/plain"}}, {}, "x", false}, 415},
      {"damaged body", {"POST", "/qn/run/a/b", {{"Content-Type", RQ_HTTP_VALUES_TYPE}}, {}, std::string("\x01\0\0\0\x01\xff\0\0\0", 9), false}, 400},
      {"too many args", {"POST", "/qn/run/a/b", {{"Content-Type", RQ_HTTP_VALUES_TYPE}}, {}, values_body({{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}}), false}, 400},
      {"bad token", {"POST", "/qn/run/a/b", {{"Cookie", "QNTOKEN=xyz"}}, {}, "", false}, 400},
      {"wait flag", {"POST", "/qn/run/a/b", {{"X-QN-Wait", "2"}}, {}, "", false}, 400},
  };
  for (const auto& c : cases) {
    // A new call for each row, so that nothing parsed from one row can help or hurt the next.
    RQ_CALL call;
    std::string error;
    EXPECT_EQ(rq_http_request_parse(c.in, limits, call, error), c.status) << c.name << ": " << error;
  }
}

TEST(RqHttpMap, AProgramRequestCarriesItsFieldsTokenAndArguments) {
  RQ_LIMITS limits;
  uint8_t token[RQ_TOKEN_SIZE];
  // Each byte differs from the others, so a token with bytes swapped or shifted would not compare
  // equal.
  for (int i = 0; i < RQ_TOKEN_SIZE; ++i) token[i] = static_cast<uint8_t>(i * 7);
  RQ_HTTP_IN in;
  in.method = "POST";
  in.url = "/qn/run/Shop/Orders";
  // The token is the second cookie, after a=b, so the parser has to search the cookie list and not
  // just take its first pair.
  in.headers = {{"X-QN-Ctx", "4294967297"},     {"X-QN-Session", "3"},
                {"X-QN-Flags", "9"},            {"X-QN-Wait", "0"},
                {"X-QN-User", "ann"},           {"X-QN-Password", "pw"},
                {"Content-Type", RQ_HTTP_VALUES_TYPE}, {"Cookie", "a=b; QNTOKEN=" + rq_token_hex(token)}};
  in.query = {{"Colour", "red"}};
  in.body = values_body({{1, "text"}, {4, std::string("\x05\0\0\0", 4)}});
  RQ_CALL call;
  std::string error;
  ASSERT_EQ(rq_http_request_parse(in, limits, call, error), 0) << error;
  EXPECT_EQ(call.application, "Shop");
  EXPECT_EQ(call.program, "Orders");
  // The id is 2^32 + 1. Cut to 32 bits it would become 1, while a double holds it exactly.
  EXPECT_EQ(call.context_id, 4294967297.0);
  EXPECT_EQ(call.session, 3);
  // X-QN-Wait: 0 is not a field of its own in the call: it is added as a bit to the 9 from
  // X-QN-Flags.
  EXPECT_EQ(call.flags, 9u | RQ_FLAG_NO_WAIT);
  EXPECT_EQ(call.user, "ann");
  EXPECT_EQ(call.password, "pw");
  ASSERT_TRUE(call.has_token);
  EXPECT_TRUE(rq_token_equal(call.token, token));
  ASSERT_EQ(call.args.size(), 4u);  // the body's two, then the URL's named one
  EXPECT_EQ(call.args[0].bytes, "text");
  EXPECT_EQ(call.args[1].type, 4);
  // Type 0 marks a name, and the entry after it is the value. One query pair therefore takes two
  // entries, which makes 2 + 2 = 4 here.
  EXPECT_EQ(call.args[2].type, 0);
  EXPECT_EQ(call.args[2].bytes, "Colour");
  EXPECT_EQ(call.args[3].bytes, "red");
}

// Header names are compared without regard to case, as HTTP asks. The first match wins and null
// means absent. The pointer goes into the list passed in, so it holds only while that list is
// alive and unchanged.
const std::string* find(const RQ_PAIRS& h, const char* name) {
  for (const auto& [k, v] : h)
    if (strcasecmp(k.c_str(), name) == 0) return &v;
  return nullptr;
}

TEST(RqHttpMap, RepliesMapToStatusHeadersAndBody) {
  struct CASE {
    const char* name;
    // The sign carries a meaning: a negative context goes out as it is and sets X-QN-Ctx-Dropped
    // to 1. For example -42 gives X-QN-Ctx: -42 and dropped 1, while 42 gives dropped 0.
    double ctx;
    int32_t rc;
    std::vector<RQ_VALUE> results;
    int status;
    const char* dropped;
    const char* body;
    std::vector<std::pair<const char*, const char*>> headers;  // value null: absent
  };
  // A page may begin with a quoted block of header lines. The block has to become reply headers
  // and vanish from the body, so that only the HTML after it is left. The comma inside
  // Cache-Control must not split that header.
  const std::string with_prefix =
      "QN_HTTP_HEADER = \"Content-type: text/html\r\nCache-Control: max-age=1, must-revalidate\"\r\n<HTML></HTML>";
  // Results of type 3 make up the body, while texts of type 1 are read as header lines. A trailing
  // NUL is not part of the value: the four bytes of x:1 and its NUL give header x with value 1. A
  // dropped context alone keeps status 200, as the row with rc -138 shows; it is the code
  // RQ_ERR_DROPPED that turns the reply into a 503.
  const std::vector<CASE> cases = {
      {"plain", 42, 0, {{3, "<p>hi</p>"}}, 200, "0", "<p>hi</p>", {{"X-QN-Rc", "0"}}},
      {"dropped", -42, -138, {}, 200, "1", "", {{"X-QN-Rc", "-138"}, {"X-QN-Ctx", "-42"}}},
      {"header prefix", 7, 0, {{3, with_prefix}}, 200, "0", "<HTML></HTML>",
       {{"Content-type", "text/html"}, {"Cache-Control", "max-age=1, must-revalidate"}}},
      {"header items", 7, 0, {{1, std::string("x:1\0", 4)}, {1, "Set-cookie: c"}}, 200, "0", "",
       {{"x", "1"}, {"Set-cookie", "c"}}},
      {"refused header lines", 7, 0, {{1, "Content-Length: 5"}, {1, "X-QN-Rc: 0"}, {1, "bad name: v"}, {1, "nocolon"}},
       200, "0", "", {{"bad name", nullptr}}},
      {"dropped at cleanup", -1, RQ_ERR_DROPPED, {}, 503, "1", "", {}},
  };
  for (const auto& c : cases) {
    RQ_CALL call;
    // The last three numbers are the same in all rows and differ from each other, so a mix-up
    // between the Rc2, Rc3 and Seq headers would show.
    call.reply_context = c.ctx;
    call.rc = c.rc;
    call.rc2 = 2;
    call.rc3 = 3;
    call.sequence = 9;
    call.results = c.results;
    RQ_HTTP_OUT out;
    rq_http_reply_build(call, false, out);
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.body, c.body) << c.name;
    ASSERT_NE(find(out.headers, "X-QN-Ctx-Dropped"), nullptr);
    EXPECT_EQ(*find(out.headers, "X-QN-Ctx-Dropped"), c.dropped) << c.name;
    EXPECT_EQ(*find(out.headers, "X-QN-Rc2"), "2");
    EXPECT_EQ(*find(out.headers, "X-QN-Rc3"), "3");
    EXPECT_EQ(*find(out.headers, "X-QN-Seq"), "9");
    for (const auto& [k, v] : c.headers) {
      const std::string* got = find(out.headers, k);
      if (!v) {
        EXPECT_EQ(got, nullptr) << c.name << " " << k;
      } else {
        ASSERT_NE(got, nullptr) << c.name << " " << k;
        EXPECT_EQ(*got, v) << c.name << " " << k;
      }
    }
    // Exactly one Content-Length-free, X-QN-Rc header of ours.
    int rc_headers = 0;
    // Each match adds 1, whatever its case. In the row with the program's own text X-QN-Rc: 0 the
    // count would be 2 if a program could add to the transport's headers.
    for (const auto& [k, v] : out.headers) rc_headers += strcasecmp(k.c_str(), "X-QN-Rc") == 0;
    EXPECT_EQ(rc_headers, 1) << c.name;
  }
}

// ---- SOAP ----

const char kEnv11[] = "http://schemas.xmlsoap.org/soap/envelope/";

std::string envelope(const std::string& header, const std::string& body, const char* ns = kEnv11) {
  // With an empty header text the Header element is left out altogether, not written empty. The
  // namespace is a parameter because it tells SOAP 1.1 from 1.2, and a foreign one has to be
  // refused.
  return std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"") + ns + "\">" +
         (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The text as UTF-16LE with a byte-order mark.
std::string utf16(const std::string& ascii) {
  // This works for ASCII only: each character is followed by a zero high byte, so < becomes 3C 00.
  // A search for the plain bytes of <!DOCTYPE finds nothing in such a text.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

RQ_HTTP_IN soap_in(const std::string& body, const char* type = "text/xml; charset=utf-8") {
  RQ_HTTP_IN in;
  // Everything but the body and its type is fixed and acceptable, so a refusal in the tests below
  // comes from the envelope.
  in.method = "POST";
  in.url = "/qn/run/Shop/GetOrder";
  in.headers = {{"Content-Type", type}};
  in.body = body;
  return in;
}

TEST(RqSoap, EnvelopesMapToHeadersAndNamedArguments) {
  RQ_LIMITS limits;
  // The accepted envelope fills this limit exactly: one header block and three elements give four
  // names and four values. The row with too many arguments has five elements, which would need ten
  // entries.
  limits.max_args = 8;  // argument entries: names and values
  const std::string ok = envelope("<a:Auth xmlns:a=\"urn:x\">tok-1</a:Auth>",
                                  "<m:GetOrder xmlns:m=\"urn:shop\"><id>7</id><note>a &amp; b &lt;c&gt;</note>"
                                  "<empty/></m:GetOrder>");
  {
    RQ_CALL call;
    std::string error;
    ASSERT_EQ(rq_http_request_parse(soap_in(ok), limits, call, error), 0) << error;
    EXPECT_TRUE(call.flags & RQ_FLAG_SOAP);
    EXPECT_EQ(call.soap, 11);
    // Header blocks come before the operation's elements, and their text has type 19 where body
    // text has type 1. Entities arrive decoded. An empty element still gives a name and an empty
    // value, so the entries stay in pairs.
    const std::vector<std::pair<int, std::string>> expected = {{0, "Auth"}, {19, "tok-1"}, {0, "id"},   {1, "7"},
                                                               {0, "note"}, {1, "a & b <c>"}, {0, "empty"}, {1, ""}};
    ASSERT_EQ(call.args.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(call.args[i].type, expected[i].first) << i;
      EXPECT_EQ(call.args[i].bytes, expected[i].second) << i;
    }
  }
  {
    RQ_CALL call;
    std::string error;
    ASSERT_EQ(rq_http_request_parse(soap_in(envelope("", "<Ping/>", "http://www.w3.org/2003/05/soap-envelope"),
                                            "application/soap+xml"),
                                    limits, call, error),
              0)
        << error;
    EXPECT_EQ(call.soap, 12);
    // The operation's own name is not an argument, so an operation without children leaves the
    // list empty.
    EXPECT_TRUE(call.args.empty());
  }
  // Each body here has to be refused as a whole. The NUL row gives its length, 19, because a
  // string built from the bare literal would end at the NUL. The UTF-16 row cuts 21 characters
  // from the envelope, the length of its XML declaration, since the text in front already has one.
  struct CASE {
    const char* name;
    std::string body;
  } refused[] = {
      {"internal entities (expansion)",
       "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
           envelope("", "<Op><x>&b;&b;&b;</x></Op>")},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
           envelope("", "<Op><x>&x;</x></Op>")},
      {"an external DTD", "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope SYSTEM \"http://127.0.0.1:1/x.dtd\">" +
                              envelope("", "<Op/>")},
      {"an undeclared entity", envelope("", "<Op><x>&x;</x></Op>")},
      {"not an envelope", "<Envelope><Body><Op/></Body></Envelope>"},
      {"another namespace", envelope("", "<Op/>", "urn:not-soap")},
      {"no body", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header/></s:Envelope>"},
      {"no operation", envelope("", "")},
      {"damaged", envelope("", "<Op><x>1</Op>")},
      {"cut short", ok.substr(0, ok.size() / 2)},
      {"a NUL", envelope("", std::string("<Op><x>a\0b</x></Op>", 19))},
      {"too many arguments", envelope("<h1/><h2/>", "<Op><a/><b/><c/></Op>")},
      {"UTF-16 (a DTD the byte scan cannot see)", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE x "
                                                        "[<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                                                        envelope("", "<Op><x>&e;</x></Op>").substr(21))},
  };
  for (const auto& c : refused) {
    RQ_CALL call;
    std::string error;
    EXPECT_EQ(rq_http_request_parse(soap_in(c.body), limits, call, error), 400) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A refusal leaves no arguments behind, not even those read before the error, such as the x in
    // the damaged body.
    EXPECT_TRUE(call.args.empty()) << c.name;
  }
  // The SOAP flag comes from the body's type only.
  {
    // The headers are replaced, so this request has no Content-Type. Flags of 5, which is 4 + 1,
    // come out as 1: the parser takes the SOAP bit away from the header's value, and a requester
    // cannot claim SOAP without sending an envelope.
    RQ_HTTP_IN in = soap_in("");
    in.headers = {{"X-QN-Flags", "5"}};
    RQ_CALL call;
    std::string error;
    ASSERT_EQ(rq_http_request_parse(in, limits, call, error), 0);
    EXPECT_EQ(call.flags, 1u);
    EXPECT_EQ(call.soap, 0);
  }
}

TEST(RqSoap, RepliesAreEnvelopesAndFailuresFaults) {
  RQ_CALL call;
  call.soap = 11;
  call.program = "GetOrder";
  // Values are written as text by type: the integer bytes 2A 00 00 00 are 42, low byte first.
  call.out_args = {{0, "id"}, {1, "7!"}, {0, "note"}, {1, "a & <b>"}, {0, "n"}, {4, std::string("\x2a\0\0\0", 4)}};
  // Named results go into the SOAP header, and binary data is written in base64: 01 02 03 becomes
  // AQID. The HTML page has no name and no place in an envelope, so it must not appear in the
  // reply.
  call.results = {{0, "Session"}, {19, "s-1"}, {0, "Blob"}, {20, "\x01\x02\x03"}, {3, "<html>ignored</html>"}};
  RQ_HTTP_OUT out;
  rq_http_reply_build(call, false, out);
  EXPECT_EQ(out.status, 200);
  ASSERT_NE(find(out.headers, "Content-Type"), nullptr);
  EXPECT_EQ(*find(out.headers, "Content-Type"), "text/xml; charset=utf-8");
  EXPECT_NE(out.body.find("<soap:Header><Session>s-1</Session><Blob>AQID</Blob></soap:Header>"), std::string::npos)
      << out.body;
  EXPECT_NE(out.body.find("<GetOrderResponse><id>7!</id><note>a &amp; &lt;b&gt;</note><n>42</n></GetOrderResponse>"),
            std::string::npos)
      << out.body;
  EXPECT_EQ(out.body.find("ignored"), std::string::npos);
  // The envelope reads back with our own parser.
  RQ_LIMITS limits;
  std::string op, error;
  std::vector<RQ_VALUE> args;
  ASSERT_TRUE(rq_soap_request_decode(out.body, limits, &op, args, error)) << error;
  EXPECT_EQ(op, "GetOrderResponse");
  // Two header pairs and three body pairs make ten entries. The header takes 0 to 3, id takes 4
  // and 5, so the value of note is entry 7.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[7].bytes, "a & <b>");
  // A failed call: a Fault with the message, status 500.
  RQ_CALL failed;
  failed.soap = 11;
  failed.program = "GetOrder";
  // The error code makes the reply a Fault. The message goes into it escaped, because a raw <7>
  // would break the XML.
  failed.rc = RQ_ERR_APPLICATION;
  failed.message = "order <7> not found";
  RQ_HTTP_OUT f;
  rq_http_reply_build(failed, false, f);
  EXPECT_EQ(f.status, 500);
  EXPECT_NE(f.body.find("<faultcode>soap:Server</faultcode><faultstring>order &lt;7&gt; not found</faultstring>"),
            std::string::npos)
      << f.body;
  // The same failure in SOAP 1.2: only the version changes, and with it the content type and the
  // fault code, which is Receiver where 1.1 says Server.
  failed.soap = 12;
  RQ_HTTP_OUT f12;
  rq_http_reply_build(failed, false, f12);
  EXPECT_EQ(*find(f12.headers, "Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_NE(f12.body.find("<soap:Value>soap:Receiver</soap:Value>"), std::string::npos) << f12.body;
  // A requester of value lists still gets values.
  RQ_HTTP_OUT v;
  // The second argument says that the requester wants a value list, and it outweighs the SOAP
  // version in the call.
  rq_http_reply_build(call, true, v);
  EXPECT_EQ(*find(v.headers, "Content-Type"), RQ_HTTP_VALUES_TYPE);
}

// The texts of a context query are its rows: never read as header lines,
// though a time or a task path holds a colon.
TEST(RqHttpMap, QueryRowsAreNotHeaders) {
  RQ_CALL call;
  call.kind = RQ_KIND_QUERY;
  // Two of these texts have the form of a header line: Run:1 would give a header Run, and 00:00:03
  // a header 00. What keeps them in the body is the kind of the call, not their content.
  call.results = {{1, "4294967297"}, {1, "Run:1"}, {1, "Main.Lines"}, {1, "ANN"}, {1, "R"}, {1, "00:00:03"}};
  RQ_HTTP_OUT out;
  rq_http_reply_build(call, true, out);
  EXPECT_EQ(find(out.headers, "Run"), nullptr);
  EXPECT_EQ(find(out.headers, "00"), nullptr);
  std::vector<RQ_VALUE> results, out_args;
  std::string error;
  ASSERT_TRUE(rq_reply_body_decode(reinterpret_cast<const uint8_t*>(out.body.data()), out.body.size(), results,
                                   out_args, error))
      << error;
  // All six texts come back, so none was taken out of the body on the way.
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[5].bytes, "00:00:03");
  // A program's header line still is one.
  RQ_CALL program;
  program.kind = RQ_KIND_PROGRAM;
  program.results = {{1, "X-Shop:open"}};
  RQ_HTTP_OUT p;
  rq_http_reply_build(program, false, p);
  ASSERT_NE(find(p.headers, "X-Shop"), nullptr);
  EXPECT_EQ(*find(p.headers, "X-Shop"), "open");
}

// ---- a real listener ----

// Sends raw bytes to 127.0.0.1:port and gives what comes back.
std::string raw_exchange(int32_t port, const std::string& request) {
  // The requests ask for Connection: close, because the reading below ends when the server closes
  // the connection. Without it the loop would wait for the receive timeout. A failed connect gives
  // an empty string, which then fails the caller's check of the status line.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "";
  }
  // At most ten seconds for each receive, so a server that never answers fails the test and does
  // not hang it. The send uses MSG_NOSIGNAL because the server may refuse and close early, and
  // SIGPIPE would end the test process.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close by the server, a timeout and an error all end the loop, and what came before is
    // still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Gives each test a main and an admin listener with a test server answering behind them. The
// listeners are started first, then the server; stopping the server also ends the listeners, which
// the tear-down confirms by a port of 0.
class RqHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = std::make_unique<RQ_KEY_FILE>("secret-key");
    // The body limit of 4096 is what the oversized bodies in RefusalsOnTheWire are measured
    // against.
    const std::string options = "admin=127.0.0.1:0;adminkeyfile=" + key_->path + ";maxbody=4096;timeout=10000";
    ASSERT_EQ(MRGStartup("Mrg", 0, options.c_str(), 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    // Both listeners ask for port 0 and the system picks a free one, so tests do not collide with
    // other programs. Index 0 is the main listener and 1 the admin one.
    port_ = MRGListenPort(0);
    admin_port_ = MRGListenPort(1);
    ASSERT_GT(port_, 0);
    ASSERT_GT(admin_port_, 0);
    ASSERT_NE(port_, admin_port_);
    // The ids are 2^32 + 1 and 2^33 + 2, so a path that keeps only 32 bits would turn them into 1
    // and 2. The rows are set before the server starts to answer.
    server_.contexts = {{"4294967297", "REQ-1", "", "ANN", "I", "00:00:09"},
                       {"8589934594", "REQ-7", "Orders.Lines", "BOB", "R", "01:02:03"}};
    server_.start();
  }
  void TearDown() override {
    server_.stop();
    EXPECT_EQ(MRGListenPort(0), 0);
  }
  std::string address(bool admin) const { return "127.0.0.1:" + std::to_string(admin ? admin_port_ : port_); }

  std::unique_ptr<RQ_KEY_FILE> key_;
  int32_t port_ = 0, admin_port_ = 0;
  RQ_TEST_SERVER server_;
};

TEST_F(RqHttp, TheRequesterSideOverHttp) {
  three_arguments_round_trip(address(false).c_str());
  admin_requests(address(false).c_str(), address(true).c_str(), server_);
}

TEST_F(RqHttp, ABrowserGetsTheBodyHeadersAndStatusWords) {
  const std::string reply = raw_exchange(port_, "GET /qn/run/app/Home?QNTOKEN=" + std::string(32, '0') +
                                                    " HTTP/1.1\r\nHost: x\r\nX-QN-Flags: 1\r\nConnection: close\r\n\r\n");
  // With position 0, rfind looks only at the start of the reply, so this tests the prefix and does
  // not search the whole text.
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  // Each line is looked for together with its line end, so X-QN-Rc: 0 cannot match a longer value
  // that begins with 0.
  for (const char* h : {"X-QN-Ctx: 42", "X-QN-Rc: 0", "X-QN-Rc2: 5", "X-QN-Rc3: 3", "X-QN-Seq: 7",
                        "X-QN-Ctx-Dropped: 0", "X-QN-Message: done", "X-Served: yes",
                        "Set-Cookie: QNTOKEN=0102030405060708090a0b0c0d0e0f10; Path=/; HttpOnly; SameSite=Strict"})
    EXPECT_NE(reply.find(std::string(h) + "\r\n"), std::string::npos) << h << "\n" << reply;
  EXPECT_NE(reply.find("\r\n\r\nHome of app"), std::string::npos) << reply;
}

TEST_F(RqHttp, RefusalsOnTheWire) {
  struct CASE {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"CR in a value", "POST /qn/run/a/b HTTP/1.1\r\nHost: x\r\nX-QN-User: a\rb\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
      {"declared body too large", "POST /qn/run/a/b HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", "HTTP/1.1 413"},
      {"admin on main", "POST /qn/admin/query HTTP/1.1\r\nHost: x\r\nX-QN-Admin-Key: secret-key\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 403"},
      {"state on main", "GET /qn/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 403"},
      {"applications on main", "GET /qn/apps HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 403"},
      {"ping", "GET /qn/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
      {"not waiting", "POST /qn/run/a/b HTTP/1.1\r\nHost: x\r\nX-QN-Wait: 0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "HTTP/1.1 202"},
  };
  for (const auto& c : cases) {
    const std::string reply = raw_exchange(port_, c.request);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.name << "\n" << reply;
  }
  // A body sent in chunks past the limit (no length declared).
  std::string chunked = "POST /qn/run/a/b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1024 bytes. Five chunks make 5120 bytes, past the limit of
  // 4096, and the server can find that out only by counting as they arrive.
  for (int i = 0; i < 5; ++i) chunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(raw_exchange(port_, chunked).rfind("HTTP/1.1 413", 0), 0u);
  // The state on the admin listener.
  MRGNotifyStat(4, -1);
  int32_t code = 0;
  double id = 0;
  ASSERT_EQ(QNReqGetServerState(address(true).c_str(), &code, &id), 0);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(id, -1);
  // The applications on the admin listener: none offered by this start.
  RQ_SERVER_APPS apps;
  // Set to 9 so that the 0 checked below must have been written by the call.
  apps.current = 9;
  ASSERT_EQ(QNReqGetServerApps(address(true).c_str(), &apps), 0);
  EXPECT_TRUE(apps.offered.empty());
  EXPECT_EQ(apps.current, 0);
  // The same question to the main listener is refused.
  EXPECT_EQ(QNReqGetServerApps(address(false).c_str(), &apps), RQ_ERR_NOT_ALLOWED);
}

// The applications' answer, written and read back, and damaged texts.
TEST(RqHttpMap, TheApplicationsAnswerReadsBackAndDamagedOnesAreRefused) {
  RQ_SERVER_APPS apps;
  // The last name holds an equals sign, so a line must be split at its first one: offered=A=B
  // gives the name A=B.
  apps.offered = {"Sales", "Stock Room", "A=B"};
  apps.current = 3;
  apps.opened = "Stock Room";
  const std::string text = rq_apps_text(apps);
  EXPECT_EQ(text, "current=3\nopened=Stock Room\noffered=Sales\noffered=Stock Room\noffered=A=B\n");
  RQ_SERVER_APPS back;
  ASSERT_TRUE(rq_apps_parse(text, &back));
  EXPECT_EQ(back.offered, apps.offered);
  EXPECT_EQ(back.current, 3);
  EXPECT_EQ(back.opened, "Stock Room");
  // The format is strict. Both current and opened have to be there, current only once and as a
  // number that is not negative, and unknown keys are refused. The last line needs its line end
  // too, so an answer cut off in the middle of a name is not taken for a shorter name.
  for (const char* bad : {"", "current=1\n", "opened=\n", "current=x\nopened=\n", "current=-1\nopened=\n",
                          "current=1\nopened=\noffered=A", "current=1\nopened=\nwhat=A\n",
                          "current=1\ncurrent=2\nopened=\n", "current=1\nopened=\nnoequals\n"})
    EXPECT_FALSE(rq_apps_parse(bad, &back)) << bad;
}

// "localport=": the listener binds that port on the address's host in place
// of the address's own; a value that is no port refuses the start.
TEST(RqHttpStart, TheLocalPortReplacesThePortOfTheAddress) {
  // A free port, found by a start on port 0.
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  const int32_t free_port = MRGListenPort(0);
  // The port has to be given back before the second start can bind it.
  MRGCleanup();
  ASSERT_GT(free_port, 0);
  const std::string option = "localport=" + std::to_string(free_port);
  // The address names port 1, so a listener on free_port shows that the option won.
  ASSERT_EQ(MRGStartup("Mrg", 0, option.c_str(), 1, "127.0.0.1:1", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(MRGListenPort(0), free_port);
  EXPECT_EQ(QNReqPing(("127.0.0.1:" + std::to_string(free_port)).c_str(), 2000), 0);
  MRGCleanup();
  // 0 and 65536 lie just outside the valid range of 1 to 65535.
  for (const char* bad : {"localport=0", "localport=65536", "localport=x", "localport=", "localport=-5"})
    EXPECT_EQ(MRGStartup("Mrg", 0, bad, 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr),
              RQ_ERR_BAD_ARGUMENT)
        << bad;
  // The refused starts left no listener behind.
  EXPECT_EQ(MRGListenPort(0), 0);
}

TEST_F(RqHttp, ASoapRequestOnTheWire) {
  // The elements have no namespace or header here. The test server answers each value with an
  // exclamation mark added, so 7 and ann come back as 7! and ann! under their own names.
  const std::string body = envelope("", "<GetOrder><id>7</id><who>ann</who></GetOrder>");
  const std::string reply =
      raw_exchange(port_, "POST /qn/run/Shop/GetOrder HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nX-QN-Flags: "
                          "1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<GetOrderResponse><id>7!</id><who>ann!</who></GetOrderResponse>"), std::string::npos)
      << reply;
  const std::string bad = "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + body;
  const std::string refused =
      raw_exchange(port_, "POST /qn/run/Shop/GetOrder HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(bad.size()) + "\r\nConnection: close\r\n\r\n" + bad);
  EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused;
  EXPECT_EQ(refused.find("root:"), std::string::npos);
}

TEST(RqHttpStart, ListensOnTheConfiguredAddressOnly) {
  EXPECT_EQ(MRGStartup("Mrg", 0, "", 1, ":0", "", "", 0, "", nullptr, nullptr, nullptr), RQ_ERR_BAD_ARGUMENT);  // no host
  EXPECT_EQ(MRGStartup("Mrg", 0, "", 1, "no such host name.invalid:0", "", "", 0, "", nullptr, nullptr, nullptr),
            RQ_ERR_BAD_ARGUMENT);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  const int32_t port = MRGListenPort(0);
  EXPECT_EQ(MRGListenPort(1), 0);  // no admin listener
  const std::string a = "127.0.0.1:" + std::to_string(port);
  // No admin listener was configured, so a query can only go to the main one, and the key set on
  // it must not open that way.
  const int32_t q = QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXTS, "", "", "", 0, "", 0, "", -1.0);
  QNReqSetAdminKey(q, "anything");
  EXPECT_EQ(QNReqExecuteRequest(q, a.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0), RQ_ERR_NOT_ALLOWED);
  QNReqEndRequest(q);
  MRGCleanup();
  // After the cleanup the same address has to give RQ_ERR_NO_SERVER, so the stop really gave up
  // the port. The requests are released with QNReqEndRequest even though they failed.
  const int32_t r = program_request("P");
  EXPECT_EQ(QNReqExecuteRequest(r, a.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0), RQ_ERR_NO_SERVER);
  QNReqEndRequest(r);
}

// The listening socket of the process bound to the port, or -1.
int listen_fd_of(int32_t port) {
  int found = -1;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // The entries . and .. are not numbers and atoi makes 0 of them, so the name itself is checked
    // before the number is used. The descriptor of this directory scan is in the list too and is
    // left out.
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == ::dirfd(d)) continue;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    int listening = 0;
    socklen_t ln = sizeof listening;
    // The port alone is not enough, because accepted connections have the same local port;
    // SO_ACCEPTCONN is set only on the listening socket. Descriptors that are not sockets fail at
    // getsockname and are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ln) == 0 && listening)
      found = fd;
  }
  ::closedir(d);
  return found;
}

// The stop closes the listening socket once: while it runs, another thread
// opens files as fast as it can, and the one that gets the socket's number
// (the lowest free one once the socket is closed) keeps it open; a second
// close of the socket would close that file. Each round ends with the
// number either in that file's hands, still open, or closed.
TEST(RqHttpStart, TheStopClosesTheListeningSocketOnce) {
  int taken_rounds = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    const int listen_fd = listen_fd_of(MRGListenPort(0));
    ASSERT_GE(listen_fd, 0);
    // Only these two flags are shared while both threads run. The opener writes taken and held,
    // and the main thread reads them after the join.
    std::atomic<bool> stopped{false}, opening{false};
    int taken = -1;
    std::vector<int> held;
    std::thread opener([&] {
      opening = true;
      // With the socket on 7 and 5 and 6 free, the opener gets 5 and 6 and holds them, then gets 8
      // and closes it again and again. Once the socket is closed, 7 is the lowest free number and
      // the next open returns it.
      while (taken < 0) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // When no descriptor can be had, the opener gives up and the round counts as not taken.
        if (fd < 0) break;
        if (fd == listen_fd) {
          taken = fd;
        } else if (fd < listen_fd) {
          held.push_back(fd);  // a lower free number: held, so that the socket's comes next
        } else {
          ::close(fd);  // the socket is still open
          if (stopped.load()) break;
        }
      }
    });
    while (!opening.load()) std::this_thread::yield();
    // The stop begins only after the opener has reported that it runs, so that the two overlap.
    MRGCleanup();
    // The opener goes on a little after the stop, to take the number if it
    // did not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopped = true;
    opener.join();
    if (taken >= 0) {
      ++taken_rounds;
      // F_GETFD fails on a closed descriptor, which makes it a test of whether the number is still
      // open.
      EXPECT_NE(::fcntl(taken, F_GETFD), -1) << "round " << round << ": the file was closed under its opener";
      ::close(taken);
    } else {
      EXPECT_EQ(::fcntl(listen_fd, F_GETFD), -1) << "round " << round << ": the socket stayed open";
    }
    for (int fd : held) ::close(fd);
  }
  // If no round had caught the number, the check for a second close would never have run and the
  // test would pass without proving anything.
  EXPECT_GT(taken_rounds, 0);
}

// The stop sends the replies the server gave before it: a request answered
// just before the cleanup gets its answer, and one the server took and never
// answered gets the cleanup's refusal (dropped), though the cleanup follows
// at once (as the engine's shutdown follows its answer to a termination).
TEST(RqHttpStart, TheStopSendsTheRepliesGivenBeforeIt) {
  const std::string request = "GET /qn/run/app/Home?QNTOKEN=" + std::string(32, '0') +
                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Whether a reply gets out before the stop is a matter of timing, and one round could pass by
  // luck.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "127.0.0.1:0", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    const int32_t port = MRGListenPort(0);
    ASSERT_GT(port, 0);
    std::string answered, dropped;
    // Each thread writes its own string, and both are read only after the joins.
    std::thread first([&] { answered = raw_exchange(port, request); });
    int32_t h1 = 0, h2 = 0;
    ASSERT_EQ(MRGWaitRequest(&h1), RQ_OK);
    // The second request is sent only after the first was taken, so h1 belongs to answered and h2
    // to dropped. Started together, the two could arrive in either order.
    std::thread second([&] { dropped = raw_exchange(port, request); });
    ASSERT_EQ(MRGWaitRequest(&h2), RQ_OK);
    ASSERT_EQ(MRGRecvRequest(h1), RQ_OK);
    ASSERT_EQ(MRGRecvRequest(h2), RQ_OK);
    // Only h1 is answered. h2 was received like it and stays open, so the cleanup has to give it
    // an answer.
    ASSERT_EQ(MRGSendResponse(h1, 5, 1, 0, 0, 0, "served"), RQ_OK);
    // No pause comes before the cleanup: a reply that is accepted but still unsent at this point
    // is the case under test.
    ASSERT_EQ(MRGCleanup(), RQ_OK);
    first.join();
    second.join();
    EXPECT_EQ(answered.rfind("HTTP/1.1 200", 0), 0u) << answered;
    EXPECT_NE(answered.find("X-QN-Message: served\r\n"), std::string::npos) << answered;
    EXPECT_EQ(dropped.rfind("HTTP/1.1 503", 0), 0u) << dropped;
    EXPECT_NE(dropped.find("X-QN-Rc: " + std::to_string(RQ_ERR_DROPPED) + "\r\n"), std::string::npos) << dropped;
  }
}

}  // namespace
