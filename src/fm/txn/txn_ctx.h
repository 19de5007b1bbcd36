// The per-context state of the transactions, locks and record cache,
// hung on the data-layer context (made at its first use, freed by the
// context's lock detach).
#pragma once

#include <cstdint>
#include <vector>

#include "fm/ctx/fm_ctx.h"

struct FM_DEFER;
struct REC_CACHE;

// One participant of a transaction record: a DBMS index or a server row.
struct TRANS_PART {
  int32_t index;
  uint8_t server;  // 1: a server row
  uint8_t state;   // 0 untouched, 1 begun, 2 finished
};

struct TRANS_REC {
  int32_t key = 0;
  int32_t kind = 4;     // 4 for begins of kinds 1 to 3, 1 for kind 5
  char state = 0;       // set by the error policy
  bool sql = false;     // kinds 2 and 3: the changes are deferred
  FM_DEFER* defer = nullptr;
  std::vector<TRANS_PART> parts;
};

struct TXN_CTX {
  std::vector<TRANS_REC> stack;
  // the record cache
  std::vector<REC_CACHE*> caches;
  uint8_t cache_trans = 0;
  int32_t last_step = 0;
};

// The context's state, made at its first use; inline: every transaction
// step asks for it.
TXN_CTX& txn_ctx_make(FM_CTX& ctx);
inline TXN_CTX& txn_ctx(FM_CTX& ctx) {
  return ctx.trans_records ? *static_cast<TXN_CTX*>(ctx.trans_records) : txn_ctx_make(ctx);
}
// Frees the state (the record cache and open transaction records with it).
void txn_ctx_free(FM_CTX& ctx);
