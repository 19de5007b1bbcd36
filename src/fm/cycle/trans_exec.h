// A transaction step in the retry loop of the error policy: the step of
// fm_trans_step repeated while the policy and the wait round say so.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

// A step in the retry loop of the error policy.
int32_t fm_trans_exec(FM_CTX& ctx, int kind, int letter, int32_t sql_key, int32_t key, int32_t no_drop);
// The tests' injection point of the transaction steps: called at every
// fm_trans_exec with its kind, parent key and key; a non-zero answer is
// the step's result instead of running it. Returns the previous point.
using FM_TRANS_TEST_POINT = int32_t (*)(int kind, int32_t sql_key, int32_t key);
FM_TRANS_TEST_POINT fm_trans_test_point_set(FM_TRANS_TEST_POINT point);
// The give-up of the loop for letter 'D': 1 to give up.
int fm_trans_give_up(FM_CTX& ctx, const char* name, int32_t* status, int32_t* timer);
