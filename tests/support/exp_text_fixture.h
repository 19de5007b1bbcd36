// The set-up of expression text tests: a task chain on the real runtime
// (exp_task_rig.h), the constant file of the authored texts (the tests' own
// literal words over them; a test that sets more loads it again), the text
// side's fake services, an environment record bound to the thread, and one
// evaluator context with its parser and unparser; helpers that parse and
// print. Its includer defines QUARN_CONST_SOURCES.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_text.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/exp_code_builder.h"
#include "support/const_texts_file.h"
#include "support/exp_task_rig.h"
#include "support/fake_expr_text.h"

struct PARSED {
  int err = 0;
  std::vector<uint8_t> code;
  char type = ' ';
  int32_t remaining = 0;
  int32_t error_left = 0;
  int32_t aux = 0;
  // Offset of the caret: the text's length less the characters left from
  // the error position.
  int32_t caret = 0;
};

class EXP_TEXT_FIXTURE {
 public:
  EXP_TASK_RIG rt{1};
  ENV_RECORD& record = rt.context().env;  // the context's, bound to the thread
  CONST_TEXTS_FILE konst{QUARN_CONST_SOURCES};
  FAKE_EXPR_TEXT text;
  EXP_CTX& ctx = rt.ctx();
  EXP_PARSER parser{ctx};
  EXP_UNPARSER unparser{ctx};

  EXP_TEXT_FIXTURE() {
    env_services_install();
    konst.set(89, fake_literal_words());
    konst.load();
    record.runtime.set(SET_DATE_SEP, '/');
    record.runtime.set(SET_TIME_SEP, ':');
    record.rebind_settings();
  }

  // Gives the current task n variables of the attributes in the letters
  // (cycled).
  void vars(int n, const std::string& attrs, int level = 0) {
    std::vector<EXP_RIG_VAR> list;
    for (int i = 0; i < n; ++i) {
      EXP_RIG_VAR v;
      v.attr = attrs[static_cast<std::size_t>(i) % attrs.size()];
      list.push_back(v);
    }
    rt.chain[rt.chain.size() - 1 - static_cast<std::size_t>(level)]->vars = list;
  }

  PARSED parse(const std::string& s, char type = ' ', int strict = 0, int report = 0) {
    PARSED p;
    std::vector<uint8_t> buf(EXP_CODE_ROOM);
    int32_t len = 0;
    p.type = type;
    p.remaining = static_cast<int32_t>(s.size());
    p.err = parser.text_to_expr(buf.data(), &len, &p.type, s.data(), &p.remaining, strict, &p.aux, report);
    p.code.assign(buf.begin(), buf.begin() + len);
    p.error_left = parser.error_left();
    p.caret = static_cast<int32_t>(s.size()) - p.error_left;
    return p;
  }

  std::string print(const std::vector<uint8_t>& code, char mode = 'N', int32_t size = 4000) {
    std::string out(static_cast<std::size_t>(size), '\0');
    unparser.expr_to_text(code.data(), static_cast<int32_t>(code.size()), out.data(), size, 80, mode);
    std::size_t n = out.size();
    while (n > 0 && out[n - 1] == ' ') --n;
    out.resize(n);
    return out;
  }
  std::string print(const XCODE& code, char mode = 'N', int32_t size = 4000) { return print(code.b, mode, size); }
};
