// The application-names use count, the separators of expression text and
// right names in expression text.
#include <cstring>
#include <vector>

#include "base/core/critsec.h"
#include "base/text/char_tables.h"
#include "expr/exp_ctx.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_services.h"

// Holds the service tables that expression text works through, counts each context's use of the
// application names, switches number separators for a scope, and turns right names into references
// and back. The use count ties these together: the first take acquires the names, the last release
// gives them back, and looking up, naming or picking a right yields nothing while the context has
// no user. A right reference is a number and a component position, -1 standing for the main
// application's own list. Names are compared and shown without their trailing blanks.
EXPR_TEXT_SERVICES expr_detail::text_services;

// Replaces the whole table and returns the one before, so a caller can put it back later. No lock
// is taken here.
EXPR_TEXT_SERVICES expr_text_services_set(const EXPR_TEXT_SERVICES& services) {
  EXPR_TEXT_SERVICES previous = expr_detail::text_services;
  expr_detail::text_services = services;
  return previous;
}

EXPR_TEXT_SCREENS_SERVICES expr_detail::text_screens_services;

EXPR_TEXT_SCREENS_SERVICES expr_text_screens_services_set(const EXPR_TEXT_SCREENS_SERVICES& services) {
  EXPR_TEXT_SCREENS_SERVICES previous = expr_detail::text_screens_services;
  expr_detail::text_screens_services = services;
  return previous;
}

EXPR_TEXT_WINDOW_SERVICES expr_detail::text_window_services;

EXPR_TEXT_WINDOW_SERVICES expr_text_window_services_set(const EXPR_TEXT_WINDOW_SERVICES& services) {
  EXPR_TEXT_WINDOW_SERVICES previous = expr_detail::text_window_services;
  expr_detail::text_window_services = services;
  return previous;
}

// ---- application-names use count ----------------------------------------

// The count is each context's own, and what its first user acquired is
// given back by the same context. A context's entry lives while it has
// users; the entries are few (one per context parsing at the time) and
// kept in a block that does not shrink, so a parse allocates nothing.
namespace {

// One context's use of the names. An entry in names_uses has at least one user, and the context is
// recognised by its address alone.
struct NAMES_USE {
  const EXP_CTX* ctx = nullptr;
  int32_t users = 0;
  EXP_NAMES_HOLD hold;
};

CRITSEC names_lock;
std::vector<NAMES_USE> names_uses;

// The use count's tracked critical section, held for a scope.
struct NAMES_LOCK {
  NAMES_LOCK() { critsec_enter(&names_lock); }
  ~NAMES_LOCK() { critsec_leave(&names_lock); }
  NAMES_LOCK(const NAMES_LOCK&) = delete;
  NAMES_LOCK& operator=(const NAMES_LOCK&) = delete;
};

// The caller must hold names_lock for as long as it uses the pointer: an added entry can move the
// block, and a release moves the last entry into the freed place.
NAMES_USE* names_use_of(const EXP_CTX& ctx) {
  for (NAMES_USE& u : names_uses)
    if (u.ctx == &ctx) return &u;
  return nullptr;
}

}  // namespace

// Returns 1 for the context's first user and 0 for a further one. Each take needs its own
// expr_names_release on the same context.
int expr_names_take(EXP_CTX& ctx) {
  NAMES_LOCK lock;
  if (NAMES_USE* u = names_use_of(ctx)) {
    ++u->users;
    return 0;
  }
  // The first user acquires under the lock, as a release gives back under it.
  NAMES_USE u;
  u.ctx = &ctx;
  u.users = 1;
  // A failed acquire still counts as a user, with an empty hold. Takes and releases stay paired,
  // and the last release sees no object and gives nothing back.
  if (!expr_text_services().names_acquire(ctx, &u.hold)) u.hold = EXP_NAMES_HOLD{};
  names_uses.push_back(u);
  return 1;
}

// A release for a context without an entry does nothing. With two users the first call only lowers
// the count to 1; the second removes the entry and gives the names back.
void expr_names_release(EXP_CTX& ctx) {
  NAMES_LOCK lock;
  NAMES_USE* u = names_use_of(ctx);
  if (!u || --u->users > 0) return;
  // The hold is copied out first because the next step overwrites this entry with the last one.
  const EXP_NAMES_HOLD hold = u->hold;
  *u = names_uses.back();
  names_uses.pop_back();
  if (hold.object) expr_text_services().names_release(ctx, hold);
}

int32_t expr_names_users(const EXP_CTX& ctx) {
  NAMES_LOCK lock;
  const NAMES_USE* u = names_use_of(ctx);
  return u ? u->users : 0;
}

// The names are taken only when default_context accepts the context. taken_ keeps that answer, so
// the destructor releases exactly what was taken, even if the service would answer differently by
// then.
EXP_NAMES_USE::EXP_NAMES_USE(EXP_CTX& ctx) : ctx_(&ctx), taken_(false) {
  if (expr_text_services().default_context(ctx)) {
    expr_names_take(ctx);
    taken_ = true;
  }
}

EXP_NAMES_USE::~EXP_NAMES_USE() {
  if (taken_) expr_names_release(*ctx_);
}

// ---- separators ---------------------------------------------------------------

EXP_TEXT_SEPARATORS::EXP_TEXT_SEPARATORS() {
  // The current environment record comes first, then the main one. With neither, nothing is
  // changed and record_ is not set here.
  ENV_RECORD* r = env_current();
  if (!r) r = env_main();
  if (!r) return;
  thousands_ = r->thousand_separator();
  decimal_ = r->decimal_separator();
  // Nothing to do when the context already reads numbers this way.
  if (thousands_ == ',' && decimal_ == '.') return;
  // Set only after the early returns, so the destructor restores a record only if this object
  // changed it.
  record_ = r;
  r->runtime.set(SET_THOUSAND_SEP, ',');
  r->runtime.set(SET_DECIMAL_SEP, '.');
  r->resolve(SET_THOUSAND_SEP);
  r->resolve(SET_DECIMAL_SEP);
}

// Works on the record kept by the constructor rather than asking for the current one, which may
// have changed during the scope.
EXP_TEXT_SEPARATORS::~EXP_TEXT_SEPARATORS() {
  auto* r = static_cast<ENV_RECORD*>(record_);
  if (!r) return;
  // The two arrays run in parallel: the number at i is restored to the character saved at i.
  const int numbers[2] = {SET_THOUSAND_SEP, SET_DECIMAL_SEP};
  const char saved[2] = {thousands_, decimal_};
  for (int i = 0; i < 2; ++i) {
    // A saved character equal to the base one is restored by clearing the runtime value, so no
    // override stays behind. With '.' in the base, a saved '.' clears and a saved ',' is set
    // again.
    if (saved[i] == r->base.get_char(numbers[i]))
      r->runtime.clear(numbers[i]);
    else
      r->runtime.set(numbers[i], saved[i]);
    r->resolve(numbers[i]);
  }
}

// ---- right names ----------------------------------------------------------------

namespace {

constexpr int32_t NAME_LEN = 30;

// Drops blanks and zero characters from the end, giving 0 for a text made only of them.
int32_t trimmed(const char* s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  return n;
}

// Names compared over 30 characters, trailing blanks ignored, without
// regard to case.
bool same_name(const char* a, int32_t a_len, const char* b30) {
  // Only the first 30 characters of a longer text count. b30 must always have 30 readable
  // characters, as it is trimmed from its fixed width.
  if (a_len > NAME_LEN) a_len = NAME_LEN;
  return text_same_nocase(a, trimmed(a, a_len), b30, trimmed(b30, NAME_LEN));
}

// The right of a component's application that the main application's
// rights list numbers `number`; null when none.
const USR_RIGHT* comp_right(EXP_CTX& ctx, int32_t position, int32_t number) {
  // Two numberings meet here: rights[i].number is the component application's own, and
  // comp_published_right translates it into the main application's, in which `number` is given.
  const EXPR_TEXT_SERVICES& ts = expr_text_services();
  const int32_t slot = ts.comp_app_slot(ctx, position);
  if (slot < 0) return nullptr;
  int32_t count = 0;
  const USR_RIGHT* rights = usr_app_rights(ctx.owner, slot, &count);
  for (int32_t i = 0; rights && i < count; ++i)
    if (ts.comp_published_right(ctx, position, rights[i].number) == number) return &rights[i];
  return nullptr;
}

// Whether the user holds a right (right id, component index); a check that
// cannot be made denies.
bool user_holds(EXP_CTX& ctx, int32_t id, int32_t comp) {
  USR_SECURITY* sec = expr_text_services().security(ctx);
  return sec && rights_check(*sec, id, comp) != 0;
}

}  // namespace

// Looks for the whole text among the main application's own rights first, so an own right named
// "A.B" wins over right B of component A. An own right is returned as its position from 1 with
// comp -1, a component's right as its published number with the component's position. Whatever is
// not found leaves obj 0 and comp -1.
void expr_right_by_name(EXP_CTX& ctx, EXP_RIGHT_REF* ref, const char* text, int32_t length) {
  ref->obj = 0;
  ref->comp = -1;
  if (expr_names_users(ctx) == 0 || !text || length <= 0) return;
  int32_t own = 0;
  const USR_RIGHT* rights = usr_app_rights(ctx.owner, 0, &own);
  for (int32_t i = 0; rights && i < own; ++i)
    if (same_name(text, length, rights[i].name)) {
      ref->obj = i + 1;
      return;
    }
  // The first dot ends the component name, and later dots belong to the right name. "Sales.View"
  // splits into lengths 5 and 10 - 5 - 1 = 4.
  const auto* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<std::size_t>(length)));
  if (!dot) return;
  const auto comp_len = static_cast<int32_t>(dot - text);
  const char* right_name = dot + 1;
  const int32_t right_len = length - comp_len - 1;
  const EXPR_TEXT_SERVICES& ts = expr_text_services();
  const int32_t comps = ts.comp_count(ctx);
  for (int32_t p = 0; p < comps; ++p) {
    char name[NAME_LEN];
    // Filled with blanks so that a name shorter than the field is trimmed correctly by same_name.
    std::memset(name, ' ', sizeof name);
    ts.comp_name(ctx, p, name);
    if (!same_name(text, comp_len, name)) continue;
    const int32_t slot = ts.comp_app_slot(ctx, p);
    if (slot < 0) continue;
    int32_t count = 0;
    const USR_RIGHT* cr = usr_app_rights(ctx.owner, slot, &count);
    for (int32_t i = 0; cr && i < count; ++i) {
      const int32_t number = ts.comp_published_right(ctx, p, cr[i].number);
      // A right that is not published, or that the user does not hold, is passed over as if it did
      // not exist, and the search goes on.
      if (number == 0 || !user_holds(ctx, cr[i].number, p)) continue;
      if (same_name(right_name, right_len, cr[i].name)) {
        ref->obj = number;
        ref->comp = p;
        return;
      }
    }
  }
}

// Returns the number of characters written, without a terminating zero, or 0 when the reference
// names no right.
int32_t expr_right_display(EXP_CTX& ctx, const EXP_RIGHT_REF& ref, char* buffer) {
  // Component name, separator and right name: at most 61 characters.
  char name[62];
  int32_t n = 0;
  auto add = [&](const char* s, int32_t len) {
    for (int32_t i = 0; i < len && n < 61; ++i) name[n++] = s[i];
  };
  if (ref.comp < 0) {
    int32_t own = 0;
    const USR_RIGHT* rights = usr_app_rights(ctx.owner, 0, &own);
    if (!rights || ref.obj < 1 || ref.obj > own) return 0;
    add(rights[ref.obj - 1].name, trimmed(rights[ref.obj - 1].name, NAME_LEN));
  } else {
    const USR_RIGHT* r = comp_right(ctx, ref.comp, ref.obj);
    if (!r) return 0;
    char comp[NAME_LEN];
    std::memset(comp, ' ', sizeof comp);
    expr_text_services().comp_name(ctx, ref.comp, comp);
    add(comp, trimmed(comp, NAME_LEN));
    add(".", 1);
    add(r->name, trimmed(r->name, NAME_LEN));
  }
  // Quotes are doubled so the name can stand inside a quoted literal: O'Hara becomes O''Hara. In
  // the worst case 61 characters become 122, so the buffer needs that much room; the callers here
  // give 128.
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    buffer[w++] = name[i];
    if (name[i] == '\'') buffer[w++] = '\'';
  }
  return w;
}

// The buffer is blanked over its full size before anything is written, so even a return of 0
// leaves blanks, except for the early return when the names are not in use or size is not
// positive.
int32_t expr_right_name(EXP_CTX& ctx, const EXP_RIGHT_REF& ref, char* buffer, int32_t size) {
  if (expr_names_users(ctx) == 0 || size <= 0) return 0;
  std::memset(buffer, ' ', static_cast<std::size_t>(size));
  const EXPR_TEXT_SERVICES& ts = expr_text_services();
  int32_t id = 0;
  int32_t comp = ref.comp;
  if (ts.current_is_main(ctx)) {
    if (ref.comp < 0) {
      int32_t own = 0;
      const USR_RIGHT* rights = usr_app_rights(ctx.owner, 0, &own);
      if (rights && ref.obj >= 1 && ref.obj <= own) id = rights[ref.obj - 1].number;
    } else if (const USR_RIGHT* r = comp_right(ctx, ref.comp, ref.obj)) {
      id = r->number;
    }
  } else {
    // Outside the main application a reference into a component is not resolved; the word itself,
    // cut to size, is the answer.
    if (ref.comp != -1) {
      const int32_t n = size < 9 ? size : 9;
      std::memcpy(buffer, "Component", static_cast<std::size_t>(n));
      return n;
    }
    comp = ts.current_comp(ctx);
    const int32_t slot = usr_app_current(ctx.owner);
    int32_t count = 0;
    const USR_RIGHT* rights = usr_app_rights(ctx.owner, slot, &count);
    if (rights && ref.obj >= 1 && ref.obj <= count) id = rights[ref.obj - 1].number;
  }
  // A right the user does not hold is shown as up to 30 asterisks in place of its name. id is
  // still 0 here if the reference was not found, and the check is then made with that.
  if (ref.obj > 0 && !user_holds(ctx, id, comp)) {
    const int32_t n = size < 30 ? size : 30;
    std::memset(buffer, '*', static_cast<std::size_t>(n));
    return n;
  }
  if (ref.obj <= 0) return 0;
  char text[128];
  int32_t n = expr_right_display(ctx, ref, text);
  if (n > size) n = size;
  std::memcpy(buffer, text, static_cast<std::size_t>(n));
  // Trimmed once more, as the cut to size can leave blanks at the end.
  return trimmed(buffer, n);
}

namespace {

EXP_RIGHT_REF ref_of_number(EXP_CTX& ctx, int32_t flat) {
  EXP_RIGHT_REF ref;
  expr_text_services().right_ref_from_num(ctx, flat, &ref.obj, &ref.comp);
  return ref;
}

}  // namespace

// Returns the flat number of the chosen right, 0 for none, and writes its name when there is a
// buffer with room. The number is returned even if no name could be written.
int32_t expr_right_pick(EXP_CTX& ctx, int32_t initial, char* buffer, int32_t size, int32_t* length) {
  if (length) *length = 0;
  if (expr_names_users(ctx) == 0) return 0;
  char name[128];
  // The display serves here only as a test: an initial number that names no right is replaced by 0
  // before the picker sees it.
  if (initial > 0 && expr_right_display(ctx, ref_of_number(ctx, initial), name) <= 0) initial = 0;
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  // The picker waits for the screens: until then none is chosen.
  const int32_t chosen = sc.right_picker ? sc.right_picker(ctx, initial) : 0;
  if (chosen > 0 && size > 0 && buffer) {
    int32_t n = expr_right_display(ctx, ref_of_number(ctx, chosen), name);
    if (n > size) n = size;
    std::memcpy(buffer, name, static_cast<std::size_t>(n));
    if (length) *length = trimmed(buffer, n);
  }
  return chosen;
}
