// The web-service client's envelopes: a request read back by the server's
// own reader, and the server's replies (answers and Faults) read into the
// requester's results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rq/rq.h"
#include "platform/rq/rq_internal.h"
#include "support/loopback_port.h"

namespace {

// Checks the web-service envelopes by joining the library's two ends in memory: the client's
// request goes to the server's reader, and the server's reply goes to the client's. Values are a
// list of types and bytes in which a type-0 entry names the value after it. binary() stores a
// number as its raw native bytes, which come back as text after the trip through XML. The last
// test leaves the envelopes and executes requests through the public calls to check how the proxy
// address is judged.
template <typename T>
RQ_VALUE binary(int8_t type, T v) {
  std::string b(sizeof v, '\0');
  std::memcpy(b.data(), &v, sizeof v);
  return RQ_VALUE{type, b};
}

// Reduces the values to pairs, which compare with ==, so one check covers types, bytes and order.
std::vector<std::pair<int, std::string>> flat(const std::vector<RQ_VALUE>& values) {
  std::vector<std::pair<int, std::string>> out;
  for (const RQ_VALUE& v : values) out.emplace_back(v.type, v.bytes);
  return out;
}

TEST(RqSoapClient, ARequestReadsBackThroughTheServersReader) {
  RQ_CALL call;
  call.program = "GetQuote";
  call.ws_namespace = "urn:quotes";
  call.ws_header = "<Auth>tok</Auth>";
  // The -42 has no name entry before it and so is positional. The "__in_header_" prefix sends its
  // value to the envelope's header instead of the body.
  call.args = {{0, "Symbol"},
               {1, "A&B <x> \xc3\xa9"},
               binary<int32_t>(4, -42),
               {0, "__in_header_Session"},
               {1, "s-1"},
               {0, "Price"},
               binary<double>(6, 1.5),
               {0, "Big"},
               binary<int64_t>(16, 1234567890123LL),
               {0, "Nothing"},
               {8, ""},
               {0, "Flag"},
               binary<int32_t>(7, 1),
               {0, "Kind"},
               {18, "plain"}};
  std::string envelope, error;
  ASSERT_TRUE(rq_soap_request_encode(call, &envelope, error)) << error;
  EXPECT_NE(envelope.find("<m:GetQuote xmlns:m=\"urn:quotes\">"), std::string::npos) << envelope;
  std::string op;
  std::vector<RQ_VALUE> args;
  ASSERT_TRUE(rq_soap_request_decode(envelope, RQ_LIMITS{}, &op, args, error)) << error;
  EXPECT_EQ(op, "GetQuote");
  // Header entries come first, as type 19: Auth from ws_header, then Session without its prefix.
  // The body follows in the order of the call, and -42, its second argument, is named arg2. The
  // body values arrive as type 1 text whatever they were: the type 7 value 1 reads "true" and the
  // type 8 value reads as empty.
  const std::vector<std::pair<int, std::string>> want = {
      {0, "Auth"},  {19, "tok"},   {0, "Session"},  {19, "s-1"},          {0, "Symbol"},  {1, "A&B <x> \xc3\xa9"},
      {0, "arg2"},  {1, "-42"},    {0, "Price"},    {1, "1.5"},           {0, "Big"},     {1, "1234567890123"},
      {0, "Nothing"}, {1, ""},     {0, "Flag"},     {1, "true"},          {0, "Kind"},    {1, "plain"}};
  EXPECT_EQ(flat(args), want) << envelope;
}

TEST(RqSoapClient, NamesThatAreNotXmlNamesAreRefused) {
  // The bad names are, in order: a space in the operation, a space in an argument, a leading
  // digit, a header prefix with no name after it, an empty operation and markup characters.
  struct CASE {
    const char* program;
    const char* arg_name;
  } cases[] = {{"Take order", "Qty"}, {"TakeOrder", "a b"}, {"TakeOrder", "1st"}, {"TakeOrder", "__in_header_"},
               {"", "Qty"},           {"Op<x>", "Qty"}};
  for (const CASE& c : cases) {
    RQ_CALL call;
    call.program = c.program;
    call.args = {{0, c.arg_name}, {1, "v"}};
    std::string envelope, error;
    EXPECT_FALSE(rq_soap_request_encode(call, &envelope, error)) << c.program << " / " << c.arg_name;
    EXPECT_FALSE(error.empty());
  }
}

// The server's reply to a call: returned headers, the return value and the
// out-arguments.
void answered(RQ_CALL& s, int32_t soap) {
  s.soap = soap;
  s.program = "GetQuote";
  s.results = {{0, "Sess"}, {19, "s-2"}, {1, "got 42 \xc3\xa9"}};
  // An index into results: entries 0 and 1 are the returned header's name and value, so the return
  // value is entry 2.
  s.return_value_at = 2;
  s.out_args = {{0, "Qty"}, binary<int32_t>(4, 42), {0, "Tag"}, {1, "waited"}};
}

TEST(RqSoapClient, AnAnswerGivesTheReturnValueTheOutArgumentsAndTheHeaders) {
  for (int32_t soap : {11, 12}) {
    RQ_CALL server;
    answered(server, soap);
    // The second argument picks the SOAP 1.2 form and has to agree with the soap field set above.
    const std::string body = rq_soap_reply_encode(server, soap == 12);
    // Asked for the return value: it comes first.
    RQ_CALL c;
    c.flags = RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE;
    // A stale failure code, to show that a good reply sets it back to 0.
    c.rc = -5;
    std::string error;
    ASSERT_TRUE(rq_soap_reply_decode(body, c, error)) << error;
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.return_value_at, 0);
    // The return value moves to the front, the out-arguments follow and the header comes last. The
    // name entries Qty, Tag and Sess are dropped, so a caller finds the values by position.
    const std::vector<std::pair<int, std::string>> want = {
        {1, "got 42 \xc3\xa9"}, {1, "42"}, {1, "waited"}, {19, "s-2"}};
    EXPECT_EQ(flat(c.results), want) << body;
    // Not asked: the out-arguments come first.
    RQ_CALL d;
    d.flags = RQ_FLAG_RESULTS;
    ASSERT_TRUE(rq_soap_reply_decode(body, d, error)) << error;
    // With no return value asked for there is no position, and "got 42" is left out of the results
    // altogether.
    EXPECT_EQ(d.return_value_at, -1);
    const std::vector<std::pair<int, std::string>> rest = {{1, "42"}, {1, "waited"}, {19, "s-2"}};
    EXPECT_EQ(flat(d.results), rest);
  }
}

TEST(RqSoapClient, AFaultGivesItsCodeAndText) {
  for (int32_t soap : {11, 12}) {
    RQ_CALL s;
    s.soap = soap;
    s.program = "GetQuote";
    // The failing code turns the reply into a Fault, so no results are set here.
    s.rc = -137;
    s.message = "order <7> not found";
    RQ_CALL c;
    c.flags = RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE;
    std::string error;
    ASSERT_TRUE(rq_soap_reply_decode(rq_soap_reply_encode(s, soap == 12), c, error)) << error;
    EXPECT_EQ(c.rc, -137);
    // The angle brackets are escaped on the way out and restored by the reader.
    EXPECT_EQ(c.message, "order <7> not found");
    EXPECT_TRUE(c.results.empty());
  }
  // Another service's Fault, without our code: an application error.
  const std::string other =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>no such symbol</faultstring></s:Fault></s:Body></s:Envelope>";
  RQ_CALL c;
  std::string error;
  ASSERT_TRUE(rq_soap_reply_decode(other, c, error)) << error;
  EXPECT_EQ(c.rc, RQ_ERR_APPLICATION);
  EXPECT_EQ(c.message, "no such symbol");
}

TEST(RqSoapClient, DamagedRepliesAreRefused) {
  // In order: no XML at all, an envelope without a body, a document type that declares an entity,
  // and an envelope without the SOAP namespace.
  const char* bodies[] = {
      "not xml",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"></s:Envelope>",
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]><s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><R>&e;</R></s:Body></s:Envelope>",
      "<Envelope><Body><R/></Body></Envelope>"};
  for (const char* b : bodies) {
    RQ_CALL c;
    std::string error;
    EXPECT_FALSE(rq_soap_reply_decode(b, c, error)) << b;
    EXPECT_FALSE(error.empty());
  }
}

// The execution's address is the proxy: a bad one is refused before
// anything is sent; one where nothing answers fails as a server that does
// not answer, and so does the URL's own host without a proxy.
TEST(RqSoapClient, TheProxyIsTheExecutionsAddress) {
  // A port that was free a moment ago, so a connection to it should find no listener.
  const std::string dead = "127.0.0.1:" + std::to_string(loopback::free_port());
  const std::string url = "http://" + dead + "/ws";
  struct CASE {
    std::string proxy;
    int32_t rc;
  } cases[] = {{"socks5://127.0.0.1:1080", RQ_ERR_BAD_ARGUMENT},
               {"127.0.0.1", RQ_ERR_BAD_ARGUMENT},
               {"a b:80", RQ_ERR_BAD_ARGUMENT},
               {dead, RQ_ERR_NO_SERVER},
               {"http://" + dead, RQ_ERR_NO_SERVER},
               {"", RQ_ERR_NO_SERVER}};
  for (const CASE& c : cases) {
    // The address is left empty here, so the proxy comes from the execution alone.
    const int32_t h = QNReqBuildServiceRequestEx(RQ_COMM_WEB_SERVICE, -1.0, 0, url.c_str(), "Op", 0, 0, "", "", "",
                                                 5000, 0, 0, "", "");
    ASSERT_NE(h, -1);
    // Starting at 9 shows that the failing call writes all three, even when it refuses the proxy.
    int32_t status = 9, code = 9, count = 9;
    char error[100] = "", message[100] = "";
    EXPECT_EQ(QNReqExecuteRequestEx(h, c.proxy.c_str(), "", "", "", "", "", &status, &code, error, sizeof error,
                                    &count, message, sizeof message),
              c.rc)
        << c.proxy;
    // Status 2 covers both kinds of failure; the code tells a bad proxy from a server that does
    // not answer.
    EXPECT_EQ(status, 2) << c.proxy;
    EXPECT_EQ(code, c.rc) << c.proxy;
    EXPECT_EQ(count, 0) << c.proxy;
    EXPECT_STREQ(message, loggw_error_text(c.rc)) << c.proxy;
    QNReqEndRequest(h);
  }
}

}  // namespace
