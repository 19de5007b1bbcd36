// The remote call's pieces: result codes to their messages, values to the
// broker's arguments, the web-service types, and the status and values
// stored into a real task's fields on a real task tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "platform/http_client.h"
#include "platform/rq/rq_internal.h"
#include "platform/rq/rq.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_call_remote.h"
#include "../../platform/rq/rq_test_server.h"
#include "rt/ops/ops_rig.h"
#include "settings/srv_sections.h"
#include "support/num_text.h"
#include "support/test_certs.h"
#include "support/test_http_server.h"

namespace {

TEST(RemoteCodes, EachCodeShowsItsMessage) {
  struct CASE {
    int32_t code, message;
  };
  const CASE cases[] = {
      {-212, 2192}, {-211, 2193}, {-205, 2206}, {-202, 2189}, {-201, 2170}, {-147, 2177}, {-146, 2175},
      {-142, 2174}, {-138, 2186}, {-136, 2185}, {-135, 2184}, {-133, 2183}, {-131, 2182}, {-130, 2181},
      {-117, 2820}, {-116, 2211}, {-115, 2194}, {-114, 2173}, {-113, 2172}, {-112, 2191}, {-110, 2190},
      {-107, 2188}, {-106, 2187}, {-104, 2180}, {-103, 2179}, {-102, 2176}, {-20, 2195},
      // Codes the table does not name, and those without a message.
      {-1, 2171}, {-137, 2171}, {5, 2171}, {0, 0}, {-10, 0},
  };
  for (const CASE& c : cases) EXPECT_EQ(remote_code_msg_number(c.code), c.message) << c.code;
}

NUM_TYPE number(const char* text) { return num_dec(text); }

std::string int_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string double_bytes(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

TEST(RemoteArgs, AttributeLettersAndValuesGiveTheirBrokerArguments) {
  const uint8_t yes = 1, no = 0;
  const NUM_TYPE n42 = number("42"), big = number("12345678901"), dec = number("12.5"), neg = number("-3.25");
  const NUM_TYPE day = number("730000");
  BLOB_TYPE blob;
  char data[] = "<doc/>";
  blob.data = reinterpret_cast<unsigned char*>(data);
  blob.length = 6;
  BLOB_TYPE empty;
  struct CASE {
    const char* what;
    char attr;
    const void* value;
    int32_t size;
    RM_NUM_SHAPE shape;
    int8_t type;
    std::string bytes;
  };
  const CASE cases[] = {
      {"text of the field's size", 'A', "abc   ", 6, {}, 1, "abc   "},
      {"memo", 'M', "m", 1, {}, 1, "m"},
      {"null text", 'A', nullptr, 4, {}, 8, ""},
      {"true", 'B', &yes, 1, {}, 7, int_bytes(1)},
      {"false", 'B', &no, 1, {}, 7, int_bytes(0)},
      {"a small integer", 'N', n42.b, 20, {9, 0, false}, 4, int_bytes(42)},
      {"a date as its day number", 'D', day.b, 20, {}, 4, int_bytes(730000)},
      {"a time", 'T', n42.b, 20, {}, 4, int_bytes(42)},
      {"ten whole digits: text", 'N', big.b, 20, {11, 0, false}, 1, "12345678901"},
      {"decimals: a double", 'N', dec.b, 20, {5, 2, false}, 6, double_bytes(12.5)},
      {"a negative number with decimals", 'N', neg.b, 20, {5, 2, true}, 6, double_bytes(-3.25)},
      {"nine digits and six decimals", 'N', dec.b, 20, {9, 6, false}, 6, double_bytes(12.5)},
      {"a large object", 'O', &blob, 0, {}, 3, "<doc/>"},
      {"a large object without data", 'O', &empty, 0, {}, 8, ""},
      {"another letter", 'X', "x", 1, {}, 8, ""},
  };
  for (const CASE& c : cases) {
    const RM_ARG a = remote_arg_make(c.attr, c.value, c.size, c.shape);
    EXPECT_EQ(a.type, c.type) << c.what;
    EXPECT_EQ(a.bytes, c.bytes) << c.what;
  }
}

TEST(RemoteArgs, WebServiceTypesByTheTypeByte) {
  struct CASE {
    uint8_t byte;
    int8_t in_type;
    std::string in;
    int8_t type;
    std::string bytes;
  };
  const int64_t big = 9000000000LL, small = -7;
  const std::string big8(reinterpret_cast<const char*>(&big), 8), small8(reinterpret_cast<const char*>(&small), 8);
  const CASE cases[] = {
      {0, 1, "t", 18, "t"},
      {1, 1, "t", 15, "t"},
      {2, 4, int_bytes(3), 14, int_bytes(3)},
      {3, 1, "t", 13, "t"},
      {4, 1, "t", 12, "t"},
      {5, 1, "t", 11, "t"},
      {7, 4, int_bytes(-7), 16, small8},
      {8, 1, "9000000000", 17, big8},
      {9, 4, int_bytes(5), 6, double_bytes(5.0)},
      {9, 1, "5", 1, "5"},   // not an integer: unchanged
      {6, 1, "t", 1, "t"},   // other bytes change nothing
      {12, 4, int_bytes(1), 4, int_bytes(1)},
  };
  for (const CASE& c : cases) {
    RM_ARG a;
    a.type = c.in_type;
    a.bytes = c.in;
    ws_type_apply(c.byte, a);
    EXPECT_EQ(a.type, c.type) << static_cast<int>(c.byte);
    EXPECT_EQ(a.bytes, c.bytes) << static_cast<int>(c.byte);
  }
}

class RemoteStore : public ::testing::Test {
 protected:
  OPS_RIG rig;
};

// The status into a logical or a numeric field, the code into a numeric
// one (never for a web service), the error text cut to its field.
TEST_F(RemoteStore, StatusCodeAndErrorTextGoToTheirFields) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('B'), RIG_VAR('N'), RIG_VAR('N', 0, {}, 99), RIG_VAR('A', 8, "old")});
  uint8_t e[132] = {};
  ent_word_set(e, CL_RM_STATUS_FIELD_AT, 1);
  ent_word_set(e, CL_RM_CODE_FIELD_AT, 3);
  ent_word_set(e, CL_RM_ERROR_FIELD_AT, 4);
  remote_status_store(rig.rt, e, 'R', 0, 0, "");
  EXPECT_EQ(t.values[0][0], 1);
  EXPECT_EQ(t.number(3), 0);
  EXPECT_EQ(t.text(4), std::string(8, ' '));
  remote_status_store(rig.rt, e, 'R', 2, -133, "The application server stopped.");
  EXPECT_EQ(t.values[0][0], 0);
  EXPECT_EQ(t.number(3), -133);
  EXPECT_EQ(t.text(4), "The appl");
  // A numeric status field takes the number; a web service stores no code.
  ent_word_set(e, CL_RM_STATUS_FIELD_AT, 2);
  remote_status_store(rig.rt, e, 'W', 1, -5, "x");
  EXPECT_EQ(t.number(2), 1);
  EXPECT_EQ(t.number(3), -133);
  EXPECT_EQ(t.text(4), "x       ");
}

// The code shown answers itself, but -10 (no message) answers 0.
TEST_F(RemoteStore, CodeMinusTenCountsAsSuccess) {
  EXPECT_EQ(remote_code_message(rig.ctx, -10), 0);
  EXPECT_EQ(remote_code_message(rig.ctx, 0), 0);
  EXPECT_EQ(remote_code_message(rig.ctx, -133), -133);
}

// Broker values into fields by their type, then by the field's attribute.
TEST_F(RemoteStore, ValuesComeIntoFieldsByTypeAndAttribute) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('A', 5, "zzzzz"), RIG_VAR('N', 0, {}, 7), RIG_VAR('B'), RIG_VAR('N', 0, {}, 3)});
  auto arg = [](int8_t type, const std::string& bytes) {
    MRG_ARG a;
    a.data = const_cast<char*>(bytes.data());
    a.length = static_cast<uint32_t>(bytes.size());
    a.type = type;
    return a;
  };
  const std::string text = "abcdefgh", utf8 = "caf\xc3\xa9", i = int_bytes(-12), d = double_bytes(2.0), t17 = "17";
  remote_value_store(rig.rt, 0, 1, arg(1, text), false);
  EXPECT_EQ(t.text(1), "abcde");
  remote_value_store(rig.rt, 0, 1, arg(1, utf8), true);
  EXPECT_EQ(t.text(1), "caf\xe9 ");
  remote_value_store(rig.rt, 0, 2, arg(4, i), false);
  EXPECT_EQ(t.number(2), -12);
  remote_value_store(rig.rt, 0, 2, arg(6, d), false);
  EXPECT_EQ(t.number(2), 2);
  remote_value_store(rig.rt, 0, 2, arg(1, t17), false);
  EXPECT_EQ(t.number(2), 17);
  remote_value_store(rig.rt, 0, 3, arg(1, "TRUE"), false);
  EXPECT_EQ(t.values[2][0], 1);
  remote_value_store(rig.rt, 0, 3, arg(1, "false"), false);
  EXPECT_EQ(t.values[2][0], 0);
  remote_value_store(rig.rt, 0, 3, arg(7, int_bytes(1)), false);
  EXPECT_EQ(t.values[2][0], 1);
  // No value: the field's own default (an empty number).
  remote_value_store(rig.rt, 0, 4, arg(8, ""), false);
  EXPECT_EQ(t.number(4), 0);
  // A field that does not exist takes nothing.
  remote_value_store(rig.rt, 0, 9, arg(1, text), false);
  EXPECT_EQ(t.text(1), "caf\xe9 ");
}

// The call operation against a server on the loopback transport (the
// broker library's test server: text arguments get "!", integers are
// doubled, the result names the program and the application), through a
// service of the context's settings.
class RemoteOp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:remote", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    server.start();
    ASSERT_EQ(rig.ctx.env.set_server_line("Loop", "0,loop:remote,,,0,,1"), 1);
    ASSERT_EQ(rig.ctx.env.set_service_line("Orders", "Loop,Shop,user,pw,"), 1);
  }
  void TearDown() override {
    remote_threaded_set(false);
    server.stop();
  }
  // A text of the task's byte pool: its length at len_at and position after.
  static void text(TASK_DEF* def, uint8_t* e, int32_t len_at, int32_t pos_at, const std::string& v) {
    std::vector<uint8_t>& pool = def->tab[TT_BYTE_POOL];
    ent_word_set(e, len_at, static_cast<int32_t>(v.size()));
    ent_word_set(e, pos_at, static_cast<int32_t>(pool.size()) + 1);
    pool.insert(pool.end(), v.begin(), v.end());
  }
  // A remote call entry of the service and program, its field arguments
  // (name, field) and its status, code and result fields; its detail index.
  static int32_t call(RIG_TASK& t, const std::string& service, const std::vector<std::pair<std::string, int32_t>>& args,
                      int32_t status, int32_t code, int32_t result, bool wait) {
    TASK_DEF* def = t.def;
    const int32_t first = def->count(TT_TEXTS) + 1;
    for (const auto& [name, field] : args) {
      uint8_t* x = def->append(TT_TEXTS);
      ent_word_set(x, 8, field);
      ent_word_set(x, TX_LEN_AT, static_cast<int32_t>(name.size()));
    }
    def->texts.resize(static_cast<std::size_t>(def->count(TT_TEXTS)));
    for (std::size_t k = 0; k < args.size(); ++k) def->texts[first - 1 + k].first = args[k].first;
    uint8_t* e = def->append(TT_CALLS);
    e[CL_KIND_AT] = 'R';
    ent_word_set(e, CL_ARG_COUNT_AT, static_cast<int32_t>(args.size()));
    ent_word_set(e, CL_ARG_FIRST_AT, args.empty() ? 0 : first);
    text(def, e, CL_RM_SERVICE_LEN_AT, CL_RM_SERVICE_POS_AT, service);
    text(def, e, CL_RM_PROGRAM_LEN_AT, CL_RM_PROGRAM_POS_AT, "Take");
    ent_word_set(e, CL_RM_WAIT_AT, wait ? 'Y' : 'N');
    ent_word_set(e, CL_RM_STATUS_FIELD_AT, status);
    ent_word_set(e, CL_RM_CODE_FIELD_AT, code);
    ent_word_set(e, CL_RM_RESULT_FIELD_AT, result);
    return def->count(TT_CALLS);
  }

  OPS_RIG rig;
  RQ_TEST_SERVER server;
};

// A waiting call: the result into its field, status 0 and the server's
// result code 5, which reads no argument back (the arguments the server
// changed stay as they were; the process test of two engines reads them
// back after code 0); the first "QNAPPSERVER" argument names the target
// server after the program's name and is not sent. On a thread of its own
// the call gives the same.
TEST_F(RemoteOp, AWaitingCallBringsBackItsArgumentsAndResult) {
  for (bool threaded : {false, true}) {
    remote_threaded_set(threaded);
    RIG_TASK& t = rig.open('B', {RIG_VAR('N', 0, {}, 21), RIG_VAR('A', 4, "ab"), RIG_VAR('A', 30, "old"),
                                 RIG_VAR('N', 0, {}, 9), RIG_VAR('N', 0, {}, 9), RIG_VAR('A', 8, "srv2")});
    // A field of six whole digits goes as an integer.
    t.fdefs[0]->whole = 6;
    t.fdefs[0]->dec = 0;
    const int32_t d = call(t, "Orders", {{"", 1}, {"Tag", 2}, {"QNAPPSERVER", 6}}, 4, 5, 3, true);
    EXPECT_EQ(op_call_remote(rig.rt, d), 0);
    EXPECT_EQ(t.number(1), 21) << threaded;
    EXPECT_EQ(t.text(2), "ab  ") << threaded;
    EXPECT_EQ(t.text(3), "Take|srv2 of Shop" + std::string(13, ' ')) << threaded;
    EXPECT_EQ(t.number(4), 0) << threaded;
    EXPECT_EQ(t.number(5), 5) << threaded;  // the reply's result code
  }
  EXPECT_EQ(server.served.load(), 2);
}

// Without a wait the result field takes true when the request was taken;
// an unknown service sends nothing and stores nothing.
TEST_F(RemoteOp, AnAcceptedCallThatDoesNotWaitAndAnUnknownService) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('N', 0, {}, 21), RIG_VAR('N', 0, {}, 9), RIG_VAR('N', 0, {}, 9),
                               RIG_VAR('N', 0, {}, 7)});
  const int32_t d = call(t, "Orders", {{"", 1}}, 2, 3, 4, false);
  EXPECT_EQ(op_call_remote(rig.rt, d), 0);
  EXPECT_EQ(t.number(2), 0);
  EXPECT_EQ(t.number(4), 1);
  EXPECT_EQ(t.number(1), 21);  // nothing read back
  const int32_t u = call(t, "Nobody", {{"", 1}}, 2, 3, 4, true);
  ent_word_set(t.values[1].data(), 0, 0);
  std::memcpy(t.values[1].data(), num_int(9).b, sizeof(NUM_TYPE));
  EXPECT_EQ(op_call_remote(rig.rt, u), 0);
  EXPECT_EQ(t.number(2), 9);
}

// A web service over https whose server asks for a client certificate its
// authority signed: refused while the settings name none or one that fails
// its check (the server gets nothing), answered once they name it.
TEST_F(RemoteOp, AnHttpsWebServicePresentsTheSettingsCertificate) {
  static TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  plat::http_ca_certs_set({certs.ca_pem()});
  TEST_HTTP_TLS tls{certs.server_cert(), certs.server_key(), certs.ca_pem()};
  TEST_HTTP_SERVER ws(&tls);
  ASSERT_TRUE(ws.ok());
  RQ_CALL answer;
  answer.soap = 11;
  answer.program = "Take";
  answer.out_args = {{0, "Price"}, {1, "12.5"}};
  ws.respond("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n", rq_soap_reply_encode(answer, false));
  // A web-service server of the process's table, as the start-up adds the
  // default SOAP server.
  if (!server_lookup(nullptr, "TLS SOAP SERVER")) {
    ASSERT_NE(server_add("TLS SOAP SERVER", 6), nullptr);
  }
  ASSERT_EQ(rig.ctx.env.set_service_line("Secure", ("TLS SOAP SERVER," + ws.url("/ws") + ",,,").c_str()), 1);
  RIG_TASK& t = rig.open('B', {RIG_VAR('N', 0, {}, 9), RIG_VAR('A', 60, "")});
  const int32_t d = call(t, "Secure", {}, 1, 0, 0, true);
  uint8_t* e = t.def->entry(TT_CALLS, d - 1);
  e[CL_KIND_AT] = 'W';
  ent_word_set(e, CL_RM_ERROR_FIELD_AT, 2);
  // None named: the server asks for one, the call fails.
  EXPECT_EQ(op_call_remote(rig.rt, d), 0);
  EXPECT_EQ(t.number(1), 2);
  EXPECT_TRUE(ws.requests().empty());
  // A file that is not there: refused before anything is sent.
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings(("SSLClientCertificateFile='" + certs.dir() + "/none.p12'").c_str(), false));
  std::memcpy(t.values[0].data(), num_int(9).b, sizeof(NUM_TYPE));
  EXPECT_EQ(op_call_remote(rig.rt, d), 0);
  EXPECT_EQ(t.number(1), 2);
  EXPECT_EQ(t.text(2).rfind("web service \"Secure\" refused: ", 0), 0u) << t.text(2);
  EXPECT_TRUE(ws.requests().empty());
  // Named with its password: presented, answered.
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings(("SSLClientCertificateFile='" + certs.client_p12() + "'").c_str(), false));
  ASSERT_TRUE(rig.ctx.env.apply_runtime_settings(
      (std::string("SSLClientCertificatePassword=") + TEST_CERTS::password()).c_str(), false));
  EXPECT_EQ(op_call_remote(rig.rt, d), 0);
  EXPECT_EQ(t.number(1), 0) << t.text(2);
  ASSERT_EQ(ws.requests().size(), 1u);
  EXPECT_EQ(ws.requests()[0].client_cn, TEST_CERTS::client_name());
  plat::http_ca_certs_set({});
}

}  // namespace
