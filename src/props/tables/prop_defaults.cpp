// Built-in default values: the setter that converts each value to its
// property's kind, the language rules, and the tables' application.
#include "props/tables/prop_defaults.h"

#include <cstring>

#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"
#include "props/tables/prop_defaults_data.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

// Longest constant-file text.
constexpr int CONST_TEXT_ROOM = 255;

void store_word(PROP_ENTRY* e, uintptr_t v) {
  e->FreeValue(false);
  e->value = v;
  e->SetInherited(false, nullptr);
}

void store_object(PROP_ENTRY* e, void* obj) { store_word(e, reinterpret_cast<uintptr_t>(obj)); }

const ENV_RECORD* context_env() {
  if (const ENV_RECORD* e = env_current()) return e;
  return env_main();
}

}  // namespace

void prop_default_set(PROP_LIST* list, int32_t id, int mode, int32_t number, const char* text,
                      const uint8_t* placement) {
  if (!list->PropExists(id)) return;
  PROP_ENTRY* e = list->PropById(id, false);
  if (e->IsInherited()) return;
  const uint8_t kind = e->Kind();
  if (mode == PROP_DEFAULT_TEXT_NO) {
    char buf[CONST_TEXT_ROOM + 1];
    const int n = const_text_get(number, buf, CONST_TEXT_ROOM);
    buf[n > 0 ? n : 0] = 0;
    if (kind == PVK_TEXT)
      store_object(e, prop_text_dup(buf));
    else if (kind == PVK_COUNTED_TEXT)
      store_object(e, counted_text_new(buf, n));
    return;
  }
  switch (kind) {
    case PVK_CHOICE:
    case PVK_USHORT:
    case PVK_ACTION:
    case PVK_SHORT:
      store_word(e, static_cast<uint16_t>(number));
      break;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_YESNO:
    case PVK_COUNT:
      store_word(e, static_cast<uint32_t>(number));
      break;
    case PVK_CHAR:
    case PVK_BYTE:
      store_word(e, static_cast<uint8_t>(number));
      break;
    case PVK_TEXT:
      store_object(e, text ? prop_text_dup(text) : prop_text_dup(""));
      break;
    case PVK_COUNTED_TEXT:
      store_object(e, counted_text_new(text, text ? static_cast<int32_t>(std::strlen(text)) : 0));
      break;
    case PVK_DECIMAL: {
      auto* n = static_cast<NUM_TYPE*>(mem_zalloc(NUM_SIZE));
      num_from_int(*n, number);
      store_object(e, n);
      break;
    }
    case PVK_PLACEMENT: {
      if (!placement || (!placement[0] && !placement[1] && !placement[2] && !placement[3])) break;
      void* p = mem_zalloc(4);
      std::memcpy(p, placement, 4);
      store_object(e, p);
      break;
    }
    case PVK_TYPED_VALUE: {
      PROP_VALUE* v = prop_value_new();
      std::memset(v, 0, sizeof *v);
      v->kind = number;
      if (number == PROP_VALUE_TEXT) {
        v->value.text = prop_text_dup("");
      } else if (number == PROP_VALUE_NUMBER) {
        const bool date = list->ModelType() == MODEL_FIELD &&
                          list->PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar() == 'D';
        num_from_int(v->value.number, date ? PROP_DEFAULT_DAY_1901 : 0);
      }
      store_object(e, v);
      break;
    }
    case PVK_PROP_LIST: {
      if (number == MODEL_TYPE_NONE || !model_type_valid(number)) break;
      auto* nested = new PROP_LIST(number, false, PROP_MODE_DEFAULT);
      nested->SetIsDefault(list->IsDefault());
      store_object(e, nested);
      break;
    }
    default:
      break;
  }
}

int32_t form_gui1_lang_default(int32_t type, int32_t id) {
  if (type != MODEL_FORM_GUI1) return 0;
  auto ask = local_entry_as<local_quarn_flag_fn>(LOCAL_QUARN_FLAG);
  if (!ask) return 0;
  const char b = static_cast<char>(ask("I"));
  const int32_t unit = b == 'I' ? 3 : 2;
  const PROPS_FRAME_SERVICES& s = props_frame_services();
  auto convert = [&](int32_t value, int32_t factor, bool horizontal) {
    return s.uom_from_dialog(value, factor, unit, horizontal);
  };
  const bool d = b == 'D';
  switch (id) {
    case PROP_TYPE_WIDTH:
      return d ? 320 : convert(320, 4, true);
    case PROP_TYPE_HEIGHT:
      return d ? 200 : convert(200, 8, false);
    case PROP_TYPE_UOM:
      return d ? 1 : unit;
    case PROP_TYPE_VER_FAC:
      return d ? 8 : 100;
    case PROP_TYPE_HOR_FAC:
      return d ? 4 : 100;
    case PROP_TYPE_GRID_X: {
      if (d) return 4;
      const int32_t v = convert(4, 4, true);
      return v < 1 ? 1 : v;
    }
    case PROP_TYPE_GRID_Y: {
      if (d) return 8;
      const int32_t v = convert(8, 8, false);
      return v < 1 ? 1 : v;
    }
    default:
      return 0;
  }
}

namespace {

void apply_rows(PROP_LIST* list, const PROP_DEFAULT_ROW* rows, int32_t count) {
  const char language = local_language_letter();
  for (int32_t i = 0; i < count; ++i) {
    const PROP_DEFAULT_ROW& r = rows[i];
    switch (r.how) {
      case DEF_NUM:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, r.value);
        break;
      case DEF_NUM_H:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, language == 'H' ? r.alt : r.value);
        break;
      case DEF_NUM_J:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, language == 'J' ? r.alt : r.value);
        break;
      case DEF_GUI1_J:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE,
                         language == 'J' ? form_gui1_lang_default(list->ModelType(), r.id) : r.value);
        break;
      case DEF_TEXT_NO:
        prop_default_set(list, r.id, PROP_DEFAULT_TEXT_NO, r.value);
        break;
      case DEF_STR:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, 0, r.text);
        break;
      case DEF_DATE_PICTURE:
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, 0, date_mode_year_last() ? "##/##/####" : "####/##/##");
        break;
      case DEF_TOKEN_PREFIX:
      case DEF_TOKEN_SUFFIX: {
        const ENV_RECORD* env = context_env();
        const char* t = env ? (r.how == DEF_TOKEN_PREFIX ? env->k.merge_prefix : env->k.merge_suffix) : nullptr;
        prop_default_set(list, r.id, PROP_DEFAULT_VALUE, 0, t ? t : "");
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

void prop_defaults_by_type(PROP_LIST* list) {
  const int32_t t = list->ModelType();
  if (t < 1 || t > 79 || list->Count() == 0) return;
  const PROP_DEFAULT_SPAN& s = PROP_TYPE_DEFAULT_SPANS[t];
  apply_rows(list, PROP_TYPE_DEFAULTS + s.first, s.count);
}

void prop_defaults_by_kind(PROP_LIST* list, int32_t selector) {
  if (selector < MODEL_NUMBER_FIRST_FIELD || selector > MODEL_NUMBER_LAST_FIELD) return;
  if (list->ModelType() == MODEL_TYPE_NONE || list->Count() == 0) return;
  const PROP_DEFAULT_SPAN& s = PROP_KIND_DEFAULT_SPANS[selector - MODEL_NUMBER_DEFAULT];
  apply_rows(list, PROP_KIND_DEFAULTS + s.first, s.count);
}
