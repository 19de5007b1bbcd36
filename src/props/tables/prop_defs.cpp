// Overridable columns and the editing visibility of the property tables.
#include "props/tables/prop_defs.h"

#include "base/text/local_lib.h"
#include "settings/env_keys.h"

uint16_t prop_field_source(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  if (r && r->field_source) return r->field_source;
  return prop_def(id).field_source;
}

uint16_t prop_name_text(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  if (r && r->name_text) return r->name_text;
  return prop_def(id).name_text;
}

uint16_t prop_category(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  if (r && r->category) return r->category;
  return prop_def(id).category & 0xFF;
}

uint16_t prop_help_number(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  if (r && r->help) return r->help;
  return prop_def(id).help;
}

const char* prop_format_desc(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  if (r && r->edit_desc) return r->edit_desc;
  return prop_def(id).edit_desc;
}

bool prop_new_toolkit() { return env_globals().enable_new_toolkit != 0; }

bool prop_shown_with(int32_t t, int32_t id, char language, bool new_toolkit) {
  int v = prop_def(id).visibility;
  if (v == 3) v = language == 'J' ? 1 : 0;
  if (new_toolkit) return v != 0;
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  return v == 1 && !(r && (r->flags & MPF_HIDDEN));
}

bool prop_shown(int32_t t, int32_t id) {
  return prop_shown_with(t, id, local_language_letter(), prop_new_toolkit());
}
