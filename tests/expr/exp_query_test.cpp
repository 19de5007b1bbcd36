// Query-text mode on the real layers: the data layer of the rig's context
// over each SQL gateway module (DBMS 4), whose literal and column-name
// writers and translations make the texts, and the current task an
// instance whose main data source is of that DBMS, two of its variables
// columns of it. Literals, columns and values of variables, translated
// calls and their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/value/dates.h"
#include "expr/exp_query.h"
#include "fm/gw/driver_locate.h"
#include "rt/run/gctx.h"
#include "rt/task/task_inst.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"
#include "support/exp_run.h"
#include "support/exp_text_fixture.h"

namespace {

constexpr int32_t QUERY_DBMS = 4;

// A gateway and the texts of the cases where the gateways write them
// differently.
struct GATEWAY {
  const char* name;
  const char* module;
  const char* decimal;  // B>=12.5
  const char* date;     // the literal of 12/31/2009
  const char* truth;    // the literals of TRUE and FALSE
  const char* falsity;
};

class ExpQuery : public ::testing::TestWithParam<GATEWAY>, public EXP_TEXT_FIXTURE {
 protected:
  ExpQuery()
      : ini_(std::string("[QUARN_GATEWAYS]\nQNDB04=") + GetParam().module + "\nQNDB16=" + GetParam().module + "\n") {}
  void SetUp() override {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    rt.context().fm_start();
    // The parent task's variable A; the current task's B (a column), C (a
    // virtual alpha), D (a column) and E (a date).
    rt.root_add();
    rt.task(0).vars = {EXP_RIG_VAR::num(num_int(42))};
    rt.current().vars = {EXP_RIG_VAR::num(num_int(0)), EXP_RIG_VAR::alpha("x' OR '1'='1"), EXP_RIG_VAR::alpha(""),
                         EXP_RIG_VAR::null_of('D')};
    // The current task's instance: its main source of the DBMS, B and D
    // real columns of it.
    TASK_SPEC_SOURCE main;
    main.dbms = QUERY_DBMS;
    spec_.sources = {main};
    spec_.main_ref = {1, COMP_OWN};
    field(b_, "B", 'N', db_b_, 'R');
    field(c_, "C", 'A', db_none_, 'V');
    field(d_, "D", 'A', db_d_, 'R');
    field(e_, "E", 'D', db_none_, 'V');
    inst_.spec = &spec_;
    rt.current().rt.inst = &inst_;
  }
  void TearDown() override {
    rt.current().rt.inst = nullptr;
    rt.context().fm_stop();
    gw_cache_free();
    gw_folder_set("");
    ini_close();
  }
  void field(FLD_DEF& def, const char* name, char attribute, char* db_name, char kind) {
    std::memset(&def, 0, sizeof def);
    std::strcpy(def.name, name);
    def.attribute = attribute;
    def.db_name = db_name;
    TASK_SPEC_FIELD f;
    f.def = &def;
    f.kind = kind;
    f.column = static_cast<int32_t>(spec_.fields.size()) + 1;
    spec_.fields.push_back(f);
  }
  EXP_RESULT query(const std::string& s) {
    const PARSED p = parse(s);
    EXPECT_EQ(p.err, 0) << s;
    XCODE c;
    c.b = p.code;
    return exp_run(ctx, c, 'A', -1, 'Q');
  }
  uint8_t exit_letter() { return rt.context().rt.exit_letter; }

  ENV_INI_FILE ini_;
  TASK_SPEC spec_;
  TASK_INST inst_;
  FLD_DEF b_, c_, d_, e_;
  char db_b_[8] = "CUSTNO";
  char db_d_[8] = "NAME";
  char db_none_[1] = "";
};

TEST_P(ExpQuery, ColumnOperatorAndLiteral) {
  EXP_RESULT r = query("B=5");
  EXPECT_EQ(r.type, 'A');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.text, "\"CUSTNO\" = 5");
  EXPECT_EQ(query("B>=12.5 AND D<'m'").text, std::string("(") + GetParam().decimal + " AND \"NAME\" < 'm')");
}

TEST_P(ExpQuery, AlphaLiteralsHaveTheirQuotesDoubled) {
  const EXP_RESULT r = query("D='O''Neil'");
  EXPECT_EQ(r.text, "\"NAME\" = 'O''Neil'");
}

TEST_P(ExpQuery, ValuesOfOtherTasksAndVirtualsAreLiterals) {
  // A lies in the parent task: its value, not a column.
  EXPECT_EQ(query("B=A").text, "\"CUSTNO\" = 42");
  // C is not a column: its value is a literal, quotes doubled, never pasted.
  EXPECT_EQ(query("D=C").text, "\"NAME\" = 'x'' OR ''1''=''1'");
  // A null value is NULL.
  EXPECT_EQ(query("E=E").text, "NULL IS NULL");
}

// A long value is written whole while its literal fits the gateway's text
// room (1024 bytes); past it the query fails, its text never cut.
TEST_P(ExpQuery, LongValuesAreNeverCut) {
  for (const int pairs : {300, 700}) {
    std::string v;
    for (int i = 0; i < pairs; ++i) v += "a'";
    rt.current().vars[1].text = v;
    rt.current().lay_out();
    const EXP_RESULT r = query("D=C");
    std::string want = "\"NAME\" = '";
    for (int i = 0; i < pairs; ++i) want += "a''";
    want += "'";
    if (pairs == 300) {
      EXPECT_EQ(r.text, want);
      EXPECT_EQ(r.is_null, 0);
      EXPECT_EQ(exit_letter(), 0);
    } else {
      EXPECT_EQ(r.is_null, 1);
      EXPECT_EQ(r.text.find("a''a''"), std::string::npos);
      EXPECT_EQ(text.lines, lines_of({EXP_MSG_QUERY_NO_FUNCTION}));
      EXPECT_EQ(exit_letter(), 'x');
    }
  }
}

TEST_P(ExpQuery, DatesTimesLogicalsAndNulls) {
  record.runtime.set(SET_DATE_MODE, 'A');
  record.rebind_settings();
  // The date's literal as the gateway writes a date of its storage.
  EXP_RESULT r = query("E='12/31/2009'DATE");
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.text, std::string(GetParam().date) + " IS NULL");
  // A time as its seconds, a logical as the gateway writes a condition.
  EXPECT_EQ(query("B='10:20:30'TIME").text, "\"CUSTNO\" = 37230");
  EXPECT_EQ(query("B>0 OR 'TRUE'LOG").text, std::string("(\"CUSTNO\" > 0 OR ") + GetParam().truth + ")");
  EXPECT_EQ(query("D=NULL()").text, "\"NAME\" IS NULL");
  EXPECT_EQ(exit_letter(), 0);
  // Neither gateway translates the current date: the query fails.
  r = query("E<Date()");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.lines, lines_of({EXP_MSG_QUERY_NO_FUNCTION}));
  EXPECT_EQ(exit_letter(), 'x');
}

TEST_P(ExpQuery, LazyBuiltInsTranslateAllTheirArguments) {
  // AND with a false first argument still translates its second one.
  EXP_RESULT r = query("'FALSE'LOG AND Upper(D)='X'");
  EXPECT_EQ(r.text, std::string("(") + GetParam().falsity + " AND UPPER(\"NAME\") = 'X')");
  r = query("IN(B,1,2,3)");
  EXPECT_EQ(r.text, "\"CUSTNO\" IN (1,2,3)");
}

TEST_P(ExpQuery, UntranslatableCallsFailWithTheAbortCode) {
  EXPECT_EQ(exit_letter(), 0);
  const EXP_RESULT r = query("IF(B>1,D,'x')='y'");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.lines, lines_of({EXP_MSG_QUERY_NO_FUNCTION}));
  EXPECT_EQ(exit_letter(), 'x');
}

TEST_P(ExpQuery, DateConversionsNeedAPicture) {
  EXP_RESULT r = query("DStr(E,'')='x'");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.lines, lines_of({EXP_MSG_QUERY_NO_PICTURE}));
  EXPECT_EQ(exit_letter(), 'x');
  text.lines.clear();
  // With its picture it is the gateway's to translate: neither does.
  r = query("DStr(E,'DD/MM/YYYY')");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.lines, lines_of({EXP_MSG_QUERY_NO_FUNCTION}));
  EXPECT_EQ(exp_query_date_layout("YYYYMMDD", 8), 20);
  EXPECT_EQ(exp_query_date_layout("DD-MM", 5), 0);
  EXPECT_EQ(exp_query_time_layout("HH:MM", 5), 2);
}

// On DBMS 16 a column without a database name is written by its
// variable's name.
TEST_P(ExpQuery, NamelessColumnsOfDbms16) {
  db_b_[0] = '\0';
  spec_.sources[0].dbms = 16;
  EXPECT_EQ(query("B=1").text, "B = 1");
}

INSTANTIATE_TEST_SUITE_P(Gateways, ExpQuery,
                         ::testing::Values(GATEWAY{"SQLite", "QNSQLITE", "\"CUSTNO\" >= 12.5", "X'3230303931323331'", "1", "0"},
                                           GATEWAY{"PostgreSQL", "QNPGSQL", "\"CUSTNO\" >= 12.5",
                                                   "'\\x3230303931323331'::bytea", "'1'", "'0'"}),
                         [](const ::testing::TestParamInfo<GATEWAY>& i) { return std::string(i.param.name); });

}  // namespace
