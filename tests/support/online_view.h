// The data view of an online task over the test table (ID, NAME, CITY):
// one field per column, a position cache, the table opened with `access`.
#pragma once

#include "rt/view/view_def.h"

inline VIEW_DEF online_view_def(FM_OPEN_FILE* table, FM_OPEN_FILE* virtuals, char access) {
  VIEW_DEF d;
  d.task_kind = 'O';
  d.main_ref = 1;
  d.main_table = table;
  d.virtual_table = virtuals;
  d.cache_letter = 'Y';
  d.tables = {VIEW_TABLE{1, access, 'N', 'N', 'W'}};
  VIEW_FIELD id, name, city;
  id.column = 1;
  name.column = 2;
  city.column = 3;
  d.fields = {id, name, city};
  d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}};
  return d;
}

// Link 1 of `kind` from that view to a cities table (ID, NAME, CITY) on
// the item's CITY: field 3 the city's CITY, located by expression 9 (the
// caller makes it a reference to field 2), field 4 its country (the city's
// NAME); `key` 1-based, 0 none.
inline void online_city_link(VIEW_DEF& d, FM_OPEN_FILE* cities, char kind, int32_t key) {
  VIEW_FIELD lcity, country;
  lcity.source = country.source = 1;
  lcity.column = 3;
  lcity.locate_from = lcity.locate_to = 9;
  country.column = 2;
  d.fields.push_back(lcity);
  d.fields.push_back(country);
  VIEW_LINK l;
  l.kind = kind;
  l.table_ref = 2;
  l.table = cities;
  l.first_field = 3;
  l.field_count = 2;
  l.key = key;
  d.links.push_back(l);
  d.tables.push_back(VIEW_TABLE{2, 'R', 'N', 'N', 'W'});
  d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}, VIEW_STEP{3, 0}, VIEW_STEP{1, 3}, VIEW_STEP{1, 4}};
}
