// Moving values between own and inherited: re-inheriting equal values and
// taking over inherited or followed values as own copies.
#include "props/list/prop_list.h"

int32_t PROP_LIST::ReinheritEqual() {
  PROP_LIST* source = ModelList(false);
  PROP_FLD_REF pair{};
  const PROP_FLD_REF* item_pair = nullptr;
  if (IsItem()) {
    const int16_t ds = model_prop_slot(type_, PROP_TYPE_DATA);
    if (const auto* d = ds >= 0 ? static_cast<const PROP_FLD_REF*>(entries_[ds].GetValue()) : nullptr) pair = *d;
    item_pair = &pair;
  }
  for (int32_t s = 0; s < count_; ++s) {
    PROP_ENTRY* e = entries_ + s;
    if (e->id <= 0 || !prop_inheritable(type_, e->id)) continue;
    const PROP_ENTRY* m = source->PropByIdx(s, true, e->id, true, item_pair, false);
    if (m != e && e->SameValue(m, false)) e->SetInherited(true, this);
  }
  return count_;
}

void PROP_LIST::OwnFromModel(int32_t slot) {
  if (slot < 0 || slot >= count_) return;
  PROP_ENTRY* e = entries_ + slot;
  if (e->Kind() == PVK_PROP_LIST) return;
  const PROP_ENTRY* v = PropByIdx(slot, true, e->Id(), true, nullptr, false);
  if (v == e) {
    e->SetInherited(false, nullptr);
    return;
  }
  // The value may be the thread's empty entry: copy it before anything
  // else looks a property up.
  const PROP_ENTRY found = *v;
  const int32_t id = e->Id();
  e->CopyValue(&found);
  e->id = id;
}

void PROP_LIST::MakeOwn(int mode, const int32_t* ids, int32_t count) {
  switch (mode) {
    case 1:
      for (int32_t s = 0; s < count_; ++s)
        if (PropInheritedByIdx(this, s, 0)) OwnFromModel(s);
      break;
    case 2:
      if (!IsItem()) return;
      for (int32_t s = 0; s < count_; ++s)
        if (IsFieldFollowing(entries_[s].Id())) OwnFromModel(s);
      break;
    case 3:
      for (int32_t i = 0; ids && i < count; ++i) {
        const int16_t s = model_prop_slot(type_, ids[i]);
        if (s >= 0 && PropInheritedByIdx(this, s, 0)) OwnFromModel(s);
      }
      break;
    default:
      break;
  }
}
