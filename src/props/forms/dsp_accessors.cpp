// The typed accessors of forms and display items (tables in
// accessor_tables.h).
#include "props/forms/dsp.h"

// Defines the member functions of DIT and DSP that read, measure and write single properties. The
// table macros used at the bottom call the generator macros for each row, so a new table row is
// enough to get a new body here. Readers, lengths and writers hand the object's props_ list to
// pacc_get, pacc_text_len and pacc_set; the inherited tests are made for DIT and go to
// pacc_inherited.
#define PACC_DEF_READER(cls, name, id, k, follow) \
  pacc_t<PACC::k> cls::name() { return pacc_get<PACC::k>(props_, PROP_TYPE_##id, follow); }
#define PACC_DIT_READER(name, id, k) PACC_DEF_READER(DIT, name, id, k, false)
// The _F generators differ from the plain ones just in passing true for follow.
#define PACC_DIT_READER_F(name, id, k) PACC_DEF_READER(DIT, name, id, k, true)
#define PACC_DSP_READER(name, id, k) PACC_DEF_READER(DSP, name, id, k, false)
#define PACC_DSP_READER_F(name, id, k) PACC_DEF_READER(DSP, name, id, k, true)
#define PACC_DEF_LENGTH(cls, name, id, f) \
  int32_t cls::name() { return pacc_text_len(props_, PROP_TYPE_##id, f); }
#define PACC_DIT_LENGTH(name, id, f) PACC_DEF_LENGTH(DIT, name, id, f)
#define PACC_DSP_LENGTH(name, id, f) PACC_DEF_LENGTH(DSP, name, id, f)
#define PACC_DEF_WRITER(cls, name, id, k, off) \
  void cls::name(pacc_t<PACC::k> v) { pacc_set<PACC::k>(props_, PROP_TYPE_##id, v, off); }
#define PACC_DIT_WRITER(name, id, k, off) PACC_DEF_WRITER(DIT, name, id, k, off)
#define PACC_DSP_WRITER(name, id, k, off) PACC_DEF_WRITER(DSP, name, id, k, off)
#define PACC_DIT_INHERITED(name, id) \
  bool DIT::name() const { return pacc_inherited(props_, PROP_TYPE_##id); }

DIT_READERS(PACC_DIT_READER)
DIT_READERS_FOLLOW(PACC_DIT_READER_F)
DIT_LENGTHS(PACC_DIT_LENGTH)
DIT_WRITERS(PACC_DIT_WRITER)
DIT_INHERITED(PACC_DIT_INHERITED)

DSP_READERS(PACC_DSP_READER)
DSP_READERS_FOLLOW(PACC_DSP_READER_F)
DSP_LENGTHS(PACC_DSP_LENGTH)
DSP_WRITERS(PACC_DSP_WRITER)
