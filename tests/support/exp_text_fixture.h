// The set-up of expression text tests: a task chain on the real runtime
// (exp_task_rig.h), the constant file of the authored texts (a test that
// sets more loads it again), the stand-in of the task screens
// (expr_text_screens.h), an environment record bound to the thread, and
// one evaluator context with its parser and unparser; helpers that parse
// and print, and that read what the context's message sink showed and what
// was posted to its event queue. Its includer defines QUARN_CONST_SOURCES.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_text.h"
#include "repository/const_file.h"
#include "rt/event/event_q.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/const_texts_file.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"
#include "support/expr_text_screens.h"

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

// What a context's event queue held: the internal actions posted and the
// characters typed, in order.
struct EXP_QUEUED {
  std::vector<int32_t> actions;
  std::string chars;
};

// Parsing and printing through one evaluator context, and what the
// context's message sink and event queue were given.
class EXP_TEXT_IO {
  GCTX& context_;  // first: the members below read it

 public:
  EXP_TEXT_IO(GCTX& context, CONST_TEXTS_FILE& konst) : context_(context) {
    konst.load();
    ENV_RECORD& record = context.env;
    record.runtime.set(SET_DATE_SEP, '/');
    record.runtime.set(SET_TIME_SEP, ':');
    record.rebind_settings();
  }

  EXPR_TEXT_SCREENS text;
  EXP_CTX& ctx = context_.evaluator;
  EXP_PARSER parser{ctx};
  EXP_UNPARSER unparser{ctx};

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

  // The status lines numbered messages of the constant file show, in
  // order: each message's text, trailing blanks cut.
  static std::vector<std::string> lines_of(std::initializer_list<int32_t> messages) {
    std::vector<std::string> out;
    for (int32_t m : messages) {
      char t[600];
      int32_t n = const_msg_get(t, m);
      while (n > 0 && t[n - 1] == ' ') --n;
      out.emplace_back(t, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return out;
  }
  // What the context's main queue holds, taken off it.
  EXP_QUEUED queued() {
    EXP_QUEUED q;
    EVENT_Q& main = context_.events.main_queue();
    while (main.count() > 0) {
      if (main.front_kind() == EVENT_Q::KIND_EVENT) {
        EVENT_REC e;
        main.front_event(e);
        q.actions.push_back(e.code);
      } else if (main.front_kind() == EVENT_Q::KIND_INPUT) {
        INPUT_REC in;
        main.front_input(in);
        q.chars.push_back(static_cast<char>(in.ch));
      }
      main.pop_front();
    }
    return q;
  }
};

// What the text fixture's parts are made from: the task chain and the
// constant file, made before the parts that read them.
struct EXP_TEXT_CHAIN {
  EXP_TASK_RIG rt{1};
  CONST_TEXTS_FILE konst{QUARN_CONST_SOURCES};
};

class EXP_TEXT_FIXTURE : public EXP_TEXT_CHAIN, public EXP_TEXT_IO {
 public:
  EXP_TEXT_FIXTURE() : EXP_TEXT_IO(rt.context(), konst) {}

  ENV_RECORD& record = rt.context().env;  // the context's, bound to the thread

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
};
