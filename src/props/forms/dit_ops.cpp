// Small operations on display items: the value-control test, the walks of
// the own entries, the tagged record exchange with its adjustments, and the
// adjustments of an item converted from a stored control definition.
#include <cstring>
#include <vector>

#include "base/text/local_lib.h"
#include "base/text/rtf_text.h"
#include "props/forms/dsp.h"
#include "props/tables/prop_defs.h"

namespace {

uint16_t short_of(PROP_LIST* l, int32_t id) { return pacc_get<PACC::SHORT>(l, id, false); }
uint8_t byte_of(PROP_LIST* l, int32_t id) { return pacc_get<PACC::BYTE>(l, id, false); }

// A text-mode line width: 2 in the double-byte language mode when it was
// above 2, else 1.
uint8_t text_mode_width(uint8_t was) { return local_language_letter() == 'J' && was > 2 ? 2 : 1; }

}  // namespace

bool DIT::is_value_ctrl() const { return is_edit() || is_radio() || is_tab() || is_listbox() || is_combo_box(); }

int32_t DIT::for_each_own_prop(int op, PROP_EXPR_FIXUP* ctx) { return props_ ? props_->ForEachOwn(op, ctx) : 0; }

int32_t DIT::for_each_own_prop2(PROP_FLD_FIXUP* ctx, int op) {
  return props_ ? props_->ForEachOwnFieldRef(op, ctx) : 0;
}

int32_t DIT::export_tagged() const { return 0; }

int32_t DIT::import_tagged() {
  // The exchange reads nothing: the flag byte takes the (zero) value of its tag.
  if (rec_) rec_->flags = 0;
  if (!props_) return 0;
  PROP_LIST* l = props_;
  if (local_language_letter() != 'H' && !prop_new_toolkit() && l->PropExists(PROP_TYPE_RTOL))
    pacc_set<PACC::WORD>(l, PROP_TYPE_RTOL, 0, false);
  if (is_rich_static() && l->PropExists(PROP_TYPE_STYLE_3D) && short_of(l, PROP_TYPE_STYLE_3D) == 4)
    pacc_set<PACC::SHORT>(l, PROP_TYPE_STYLE_3D, 3, false);
  if (model_type() == MODEL_CTRL_GUI0_TREE && l->PropExists(PROP_TYPE_SINGLE_EXPAND)) {
    pacc_set<PACC::WORD>(l, PROP_TYPE_SINGLE_EXPAND, 0, false);
    pacc_set<PACC::AUX>(l, PROP_TYPE_SINGLE_EXPAND, 0, false);
  }
  if (l->PropExists(PROP_TYPE_LAYER) && byte_of(l, PROP_TYPE_LAYER) != 0 && !has_parent())
    pacc_set<PACC::BYTE>(l, PROP_TYPE_LAYER, 0, false);
  return 0;
}

void DIT::convert_fixups() {
  if (!props_) return;
  PROP_LIST* l = props_;
  const int32_t type = model_type();
  if (type == MODEL_CTRL_TEXT_STATIC) {
    const char* text = pacc_get<PACC::TEXT>(l, PROP_TYPE_TEXT, false);
    const uint16_t st = short_of(l, PROP_TYPE_STATIC_TYPE);
    const uint16_t want = text && text[0] ? 0 : static_cast<uint16_t>(st & 0x61);
    if (want != st) pacc_set<PACC::SHORT>(l, PROP_TYPE_STATIC_TYPE, want, false);
    pacc_set<PACC::SHORT>(l, PROP_TYPE_STYLE_3D_TEMP, 1, false);
    pacc_set<PACC::SHORT>(l, PROP_TYPE_LINE_STYLE_TEMP, 1, false);
    pacc_set<PACC::BYTE>(l, PROP_TYPE_LINE_WIDTH_TEMP, text_mode_width(byte_of(l, PROP_TYPE_LINE_WIDTH_TEMP)),
                         false);
  } else if (type == MODEL_CTRL_TEXT_LINE) {
    pacc_set<PACC::SHORT>(l, PROP_TYPE_STYLE_3D, 1, false);
    pacc_set<PACC::SHORT>(l, PROP_TYPE_LINE_STYLE, 1, false);
    pacc_set<PACC::BYTE>(l, PROP_TYPE_LINE_WIDTH, text_mode_width(byte_of(l, PROP_TYPE_LINE_WIDTH)), false);
  }
  if (l->PropExists(PROP_TYPE_TEXT) && !is_rich_edit() && !is_rich_static()) {
    const char* text = pacc_get<PACC::TEXT>(l, PROP_TYPE_TEXT, false);
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n >= 5 && is_rtf_text(text)) {
      std::vector<char> plain(n + 1);
      rtf_to_text(text, plain.data(), static_cast<int32_t>(plain.size()));
      pacc_set<PACC::TEXT>(l, PROP_TYPE_TEXT, plain.data(), false);
    }
  }
}
