// The menus' stored form (kind 2), the process-wide menu table, menu item
// paths, and the help entries' property lists.
#include <algorithm>
#include <cstring>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/app/section_io.h"

namespace {

using section_io::get32;
using section_io::put32;

// Sub-menus deeper than this are taken for damage.
constexpr int MENU_DEPTH_MAX = 32;

MENU* unpack(const uint8_t* in, std::size_t len, std::size_t* used, int depth) {
  if (depth > MENU_DEPTH_MAX || len < MENU_HDR_SIZE) return nullptr;
  const int32_t items = get32(in + MENU::ITEM_COUNT_AT);
  if (items < 0 || static_cast<uint64_t>(items) * MENU_ITEM_SIZE > len) return nullptr;
  MENU* m = menu_new();
  std::memcpy(m->header, in, MENU_HDR_SIZE);
  put32(m->header + MENU::ITEMS_AT, 0);
  put32(m->header + MENU::ITEM_COUNT_AT, 0);
  put32(m->header + MENU::ROW_COUNT_AT, 0);
  std::size_t at = MENU_HDR_SIZE;
  MENU_ITEM* it = menu_items_set(m, items);
  for (int32_t i = 0; i < items; ++i) {
    MENU_ITEM& item = it[i];
    if (len - at < MENU_ITEM_SIZE) return menu_free(m), nullptr;
    std::memcpy(item.image, in + at, MENU_ITEM_SIZE);
    at += MENU_ITEM_SIZE;
    put32(item.image + MENU_ITEM::OWNER_AT, 0);
    put32(item.image + MENU_ITEM::EXTRA_AT, 0);
    put32(item.image + MENU_ITEM::SUB_AT, 0);
    const int32_t extra = item.extra_len();
    if (extra < 0 || static_cast<std::size_t>(extra) > len - at) {
      put32(item.image + MENU_ITEM::EXTRA_LEN_AT, 0);
      return menu_free(m), nullptr;
    }
    item.set_extra(in + at, extra);
    at += static_cast<std::size_t>(extra);
    if (item.type() == MENU_ITEM::TYPE_SUBMENU) {
      std::size_t sub_used = 0;
      item.sub = unpack(in + at, len - at, &sub_used, depth + 1);
      if (!item.sub) return menu_free(m), nullptr;
      at += sub_used;
    }
  }
  const int32_t rows = get32(in + MENU::ROW_COUNT_AT);
  if (rows < 0 || static_cast<uint64_t>(rows) * MENU_ROW_SIZE > len - at) return menu_free(m), nullptr;
  menu_rows_set(m, in + at, rows);
  at += static_cast<std::size_t>(rows) * MENU_ROW_SIZE;
  *used = at;
  return m;
}

// The chain of sub-menu entries leading to the item with id, innermost last.
bool find_path(const MENU* m, int32_t id, std::vector<const MENU_ITEM*>& path, int depth) {
  if (!m || depth > MENU_DEPTH_MAX) return false;
  for (int32_t i = 0; m->items && i < m->item_count(); ++i) {
    const MENU_ITEM& item = m->items[i];
    path.push_back(&item);
    if (item.id() == id) return true;
    if (item.sub && find_path(item.sub, id, path, depth + 1)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

MENU* menu_unpack(const uint8_t* bytes, std::size_t len, int32_t* used) {
  std::size_t n = 0;
  MENU* m = bytes ? unpack(bytes, len, &n, 0) : nullptr;
  if (used) *used = m ? static_cast<int32_t>(n) : 0;
  return m;
}

void menu_pack(const MENU* m, std::vector<uint8_t>& out) {
  const std::size_t h = out.size();
  out.insert(out.end(), m->header, m->header + MENU_HDR_SIZE);
  const int32_t items = m->items ? m->item_count() : 0;
  const int32_t rows = m->rows ? m->row_count() : 0;
  put32(out.data() + h + MENU::ITEM_COUNT_AT, items);
  put32(out.data() + h + MENU::ITEMS_AT, 0);
  put32(out.data() + h + MENU::OWNER_AT, 0);
  put32(out.data() + h + MENU::ROWS_AT, 0);
  put32(out.data() + h + MENU::ROW_COUNT_AT, rows);
  for (int32_t i = 0; i < items; ++i) {
    const MENU_ITEM& item = m->items[i];
    const std::size_t at = out.size();
    out.insert(out.end(), item.image, item.image + MENU_ITEM_SIZE);
    put32(out.data() + at + MENU_ITEM::OWNER_AT, 0);
    put32(out.data() + at + MENU_ITEM::EXTRA_AT, 0);
    put32(out.data() + at + MENU_ITEM::SUB_AT, 0);
    const int32_t extra = item.extra ? std::max(0, item.extra_len()) : 0;
    put32(out.data() + at + MENU_ITEM::EXTRA_LEN_AT, extra);
    if (extra > 0) out.insert(out.end(), item.extra, item.extra + extra);
    // A sub-menu entry without its menu is stored as a plain entry.
    if (item.type() == MENU_ITEM::TYPE_SUBMENU && !item.sub) out[at + MENU_ITEM::TYPE_AT] = 0;
    if (item.type() == MENU_ITEM::TYPE_SUBMENU && item.sub) menu_pack(item.sub, out);
  }
  if (rows > 0) out.insert(out.end(), m->rows, m->rows + static_cast<std::size_t>(rows) * MENU_ROW_SIZE);
}

std::vector<MENU*>& menu_table() {
  static std::vector<MENU*> table(MENU_TABLE_SYSTEM, nullptr);
  return table;
}

int menus_load(SECTION_APP& app, int32_t count) {
  if (app.background || count <= 0) return 1;
  auto& t = menu_table();
  const std::size_t first = t.size();
  t.resize(first + static_cast<std::size_t>(count), nullptr);
  SECTION_ARGS a;
  a.count = count;
  a.length = app_record_word(app.record, APP_REC_MENUS_LEN_AT);
  a.entries = t.data() + first;
  const int ok = ctl_section_read(app, SECT_MENUS, app.menus.snapshot_id(), a);
  if (!ok) t.resize(first);
  return ok;
}

void menus_release(SECTION_APP& app, int32_t count) {
  if (app.background) return;
  auto& t = menu_table();
  if (t.size() <= MENU_TABLE_SYSTEM) return;
  count = std::min<int32_t>(count, static_cast<int32_t>(t.size() - MENU_TABLE_SYSTEM));
  SECTION_ARGS a;
  a.count = count;
  a.entries = t.data() + MENU_TABLE_SYSTEM;
  ctl_section_release(app, SECT_MENUS, a);
  t.erase(t.begin() + MENU_TABLE_SYSTEM, t.begin() + MENU_TABLE_SYSTEM + count);
}

void menu_item_path(SECTION_APP& app, int32_t item_id, char* buffer, int32_t* out_len, int32_t size) {
  int32_t len = 0;
  if (size > 0) buffer[0] = 0;
  auto& t = menu_table();
  std::vector<const MENU_ITEM*> path;
  if (item_id != -1) {
    const std::size_t end = std::min(t.size(), MENU_TABLE_SYSTEM + static_cast<std::size_t>(std::max(0, app.menus.count())));
    for (std::size_t s = MENU_TABLE_SYSTEM; s < end; ++s)
      if (find_path(t[s], item_id, path, 0)) break;
  }
  auto append = [&](const char* text, int32_t n) {
    if (len + n >= size) return false;
    std::memcpy(buffer + len, text, static_cast<std::size_t>(n));
    len += n;
    buffer[len] = 0;
    return true;
  };
  char text[MENU_ITEM::TEXT_ROOM];
  for (std::size_t i = 0; i < path.size(); ++i) {
    const int32_t n = path[i]->text(text, sizeof text);
    if (!append(text, n)) break;
    if (i + 1 < path.size() && !append(";", 1)) break;
  }
  if (out_len) *out_len = len;
}

// ---- help property lists ----

int32_t help_model_type(char kind) {
  switch (kind) {
    case 'I': return MODEL_HELP_INTERNAL;
    case 'U': return MODEL_HELP_URL;
    case 'P': return MODEL_HELP_PROMPT;
    case 'W': return MODEL_HELP_WINDOWS;
    case 'T': return MODEL_HELP_TOOLTIP;
    default: return 0;
  }
}

void help_props_create(HELP_ENTRY* h) {
  if (!h) return;
  const int32_t type = help_model_type(h->kind());
  if (type == 0) return;
  help_props_free(h);
  h->props = new PROP_LIST(type, false, PROP_MODE_DEFAULT);
}

void help_props_free(HELP_ENTRY* h) {
  if (!h) return;
  delete h->props;
  h->props = nullptr;
}

int help_props_read(SECTION_APP& app, HELP_ENTRY* h) {
  if (h && h->props_size() >= 1) {
    SECTION_ARGS a;
    a.help = h;
    ctl_section_read(app, SECT_HELP_PROPS, app.helps.snapshot_id(), a);
  }
  return 1;
}
