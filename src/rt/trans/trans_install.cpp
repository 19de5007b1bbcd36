// The transaction layer's answers in the operations' table.
#include "rt/ops/op_services.h"
#include "rt/trans/trans_local.h"

// Fills the transaction entries of the operations' table with captureless lambdas that forward to
// the RT passed in, casting between the table's char letters and the runtime's uint8_t ones;
// trans_active reports mode 0 when the current task has no active transaction.
void trans_ops_fill(OPS_SERVICES& o) {
  o.trans_active = [](RT& rt, char* mode) {
    uint8_t m = 0;
    const int32_t on = rt.trans_info(&m, nullptr, nullptr, nullptr);
    if (mode) *mode = on ? static_cast<char>(m) : 0;
    return on;
  };
  o.trans_decide = [](RT& rt, int32_t what, char level, char kind, int32_t value) {
    return rt.trans_decide(what, static_cast<uint8_t>(level), static_cast<uint8_t>(kind), value);
  };
  o.trans_redecide = [](RT& rt, int32_t what) { rt.trans_redecide(what); };
  o.task_trans_kind = [](RT& rt) { return rt.task_trans_kind(); };
  o.trans_owned_in_mode = [](RT& rt, char level, int32_t value) {
    return rt.trans_owned_in_mode(static_cast<uint8_t>(level), value) != 0;
  };
}
