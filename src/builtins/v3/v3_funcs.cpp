// Version-3 compatibility built-ins: numbers, dates and times to and from
// text by lengths, flag words and fixed styles; the wrapping range test;
// the flow-mode letter.
#include "builtins/v3/v3_funcs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/value/dates.h"
#include "base/value/picture.h"
#include "base/value/times.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/func_tab.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

namespace {

// Converts numbers, dates and times to and from text by turning old-style lengths, flags and style
// numbers into pictures for the shared conversion routines, and tests ranges and the current
// task's flow letter. The numeric pair builds its picture at run time through one helper, while
// dates and times use fixed pictures. Bodies read their arguments from the evaluator's context and
// leave the result in its current cell.
enum : int {
  OP_STR3 = 147,
  OP_VAL3 = 148,
  OP_DSTR3 = 149,
  OP_DVAL3 = 150,
  OP_TSTR3 = 151,
  OP_TVAL3 = 152,
  OP_RANGE3 = 153,
  OP_FLOW3 = 154,
  OP_FLOW = 137,
};

constexpr int32_t DSTR3_ROOM = 255;
constexpr int32_t ALPHA_MAX = 32767;
const char V3_DATE_PIC[] = "##/##/##";
const char V3_TIME_PIC[] = "HH:MM:SS";

// A numeric picture text completed from a zeroed record: mask text and
// flags, the sign text "-".
std::string numeric_picture(const char* mask, bool negative, bool commas, bool zero, bool pad) {
  PIC_INFO pic;
  std::memset(&pic, 0, sizeof pic);
  pic.neg_prefix.len = 1;
  std::memset(pic.neg_prefix.text, ' ', sizeof pic.neg_prefix.text);
  pic.neg_prefix.text[0] = '-';
  std::memset(pic.neg_suffix.text, ' ', sizeof pic.neg_suffix.text);
  std::memset(pic.pos_prefix.text, ' ', sizeof pic.pos_prefix.text);
  std::memset(pic.pos_suffix.text, ' ', sizeof pic.pos_suffix.text);
  pic.negative = negative;
  pic.commas = commas;
  if (zero) {
    pic.zero_fill = 1;
    pic.zero_char = ' ';
  }
  if (pad) {
    pic.pad = 1;
    pic.pad_char = '0';
  }
  std::snprintf(pic.copy, sizeof pic.copy, "%s", mask);
  pic.copy_len = static_cast<uint8_t>(std::strlen(pic.copy));
  PICTURE engine(nullptr);
  engine.rebuild_text('N', &pic);
  return std::string(pic.copy);
}

void body_str3(EXP_CTX& ctx, int32_t) {
  const NUM_TYPE n = builtin_arg(ctx, 1).num();
  int32_t len = builtin_arg_int(ctx, 2);
  const int32_t flags = builtin_arg_int(ctx, 3);
  if (len < 0) len = 0;
  if (len > ALPHA_MAX) len = ALPHA_MAX;
  const int32_t d = flags & 0xFF;
  // The whole digits get what the length leaves after the decimals, the point, the sign and the
  // commas. With length 10 and flags 0x602 there are 2 decimals, so 10 - 2 - 1 = 7; the sign makes
  // it 6, the commas take 6 / 4 = 1, and the mask is "5.2".
  int32_t w = len - d - (d > 0 ? 1 : 0);
  const bool negative = flags & 0x400;
  if (negative) --w;
  const bool commas = flags & 0x200;
  if (commas && w > 0) w -= w / 4;
  // A length too short for its decimals and sign would make the width negative, so it stops at 0.
  if (w < 0) w = 0;
  char mask[32];
  if (d > 0)
    std::snprintf(mask, sizeof mask, "%d.%d", w, d);
  else
    std::snprintf(mask, sizeof mask, "%d", w);
  const std::string pic = numeric_picture(mask, negative, commas, flags & 0x100, flags & 0x1000);
  std::string out(static_cast<std::size_t>(len) + 1, ' ');
  NUM_TYPE v = n;
  // A length of 0 skips the conversion and gives an empty text; otherwise the reported length is
  // held between 0 and the requested length before the buffer is returned.
  const int used = len > 0 ? ctx.num().to_text(out.data(), len, v, pic.c_str()) : 0;
  ctx.ret_alpha(out.data(), used < 0 ? 0 : (used > len ? len : used));
}

void body_val3(EXP_CTX& ctx, int32_t) {
  const std::string text = builtin_arg_string(ctx, 1);
  // The mask has the same whole.decimal form as in Str3, here fixed at 18 digits on each side with
  // a sign allowed, so the caller passes no lengths.
  const std::string pic = numeric_picture("18.18", true, false, false, false);
  NUM_TYPE n;
  ctx.num().from_text(n, text.data(), static_cast<int32_t>(text.size()), pic.c_str());
  ctx.cur_cell->num() = n;
}

void body_dstr3(EXP_CTX& ctx, int32_t) {
  static const char* const styles[] = {"##/##/##", "TMMMMMMMMMM DD, YYYY", "TMMM DD, YYYY", "TDD MMMMMMMMMM, YYYY",
                                       "TDD MMM, YYYY"};
  const int32_t style = builtin_arg_int(ctx, 2);
  // A style outside 0 to 4 gets an empty picture instead of an index beyond the table.
  const char* pic = style >= 0 && style <= 4 ? styles[style] : "";
  char out[DSTR3_ROOM + 1];
  const int n = date_to_text(out, DSTR3_ROOM, builtin_arg_int(ctx, 1), pic, false);
  ctx.ret_alpha(out, n < 0 ? 0 : n);
}

void body_dval3(EXP_CTX& ctx, int32_t) {
  const std::string text = builtin_arg_string(ctx, 1);
  DATE_DAYS d = date_from_text(text.data(), static_cast<int32_t>(text.size()), V3_DATE_PIC);
  // An unreadable date gives 0, not a null, so the caller cannot tell it from a text that really
  // converts to 0. TVal3 does the same for times.
  if (d == DATE_INVALID || d < 0) d = 0;
  ctx.ret_int(d);
}

void body_tstr3(EXP_CTX& ctx, int32_t) {
  char out[16];
  // The room of 8 is exactly the length of the time picture.
  const int n = time_to_text(out, 8, builtin_arg_int(ctx, 1), V3_TIME_PIC);
  ctx.ret_alpha(out, n < 0 ? 0 : n);
}

void body_tval3(EXP_CTX& ctx, int32_t) {
  const std::string text = builtin_arg_string(ctx, 1);
  TIME_SECS t = time_from_text(text.data(), static_cast<int32_t>(text.size()), V3_TIME_PIC, nullptr, nullptr, 0, false);
  if (t == TIME_INVALID || t < 0) t = 0;
  ctx.ret_int(t);
}

void body_range3(EXP_CTX& ctx, int32_t) {
  const int prec = ctx.num().prec();
  const NUM_TYPE& x = builtin_arg(ctx, 1).num();
  const NUM_TYPE& from = builtin_arg(ctx, 2).num();
  const NUM_TYPE& to = builtin_arg(ctx, 3).num();
  const bool to_le_from = num_cmp(to, from, prec) <= 0;
  const bool x_le_to = num_cmp(x, to, prec) <= 0;
  // The lower bound is outside the range and the upper one inside: from 10 to 20, 10 fails and 20
  // passes. When the upper bound is not above the lower, the range wraps: from 22 to 6, 23 and 3
  // pass but 10 fails. Equal bounds let every value pass.
  const bool in = num_cmp(x, from, prec) > 0 ? (to_le_from || x_le_to) : (x_le_to && to_le_from);
  ctx.ret_logical(in);
}

// The flow-mode letter of the context's current task; a blank without one.
char flow_letter(EXP_CTX& ctx) {
  RT_TASK* rt = ctx.owner ? ctx.owner->tree.cur.rt : nullptr;
  return rt ? op_state(*rt).flow : ' ';
}

void body_flow3(EXP_CTX& ctx, int32_t) {
  const char letter = flow_letter(ctx);
  ctx.ret_alpha(&letter, 1);
}

// Flow (letters): whether the current task's flow-mode letter is one of
// them.
void body_flow(EXP_CTX& ctx, int32_t) {
  const char letter = flow_letter(ctx);
  const std::string letters = builtin_arg_string(ctx, 1);
  // The blank is ruled out first because it means that no task is current; otherwise a blank among
  // the letters would match it.
  ctx.ret_logical(letter != ' ' && letters.find(letter) != std::string::npos);
}

}  // namespace

// The length counts the bytes of the picture text, and a null list, a missing picture entry and an
// entry without text all give 0.
int32_t prop_picture_len(PROP_LIST* list) {
  if (!list) return 0;
  PROP_ENTRY* e = list->PropById(PROP_TYPE_PICTURE);
  const char* text = e ? e->GetStr() : nullptr;
  return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}

void builtins_v3_register() {
  func_body_set(OP_STR3, body_str3);
  func_body_set(OP_VAL3, body_val3);
  func_body_set(OP_DSTR3, body_dstr3);
  func_body_set(OP_DVAL3, body_dval3);
  func_body_set(OP_TSTR3, body_tstr3);
  func_body_set(OP_TVAL3, body_tval3);
  func_body_set(OP_RANGE3, body_range3);
  func_body_set(OP_FLOW3, body_flow3);
  func_body_set(OP_FLOW, body_flow);
}
