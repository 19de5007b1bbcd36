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
