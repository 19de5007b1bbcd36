// The test data server's tables, cursors and record requests.
#include "support/data_server_tables.h"

#include <algorithm>
#include <cctype>

#include "fm/remote/remote_msg.h"

using namespace data_server_codec;

namespace {

constexpr int32_t ST_OK = 0;
constexpr int32_t ST_LOCKED = 1;  // read, but another cursor holds its lock
constexpr int32_t ST_DUPLICATE = 5;
constexpr int32_t ST_NO_CURSOR = 15;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_END = 60;
constexpr int32_t ST_BAD = 1005;
constexpr int32_t LIMIT = 4096;  // fields, segments and ranges of one request

constexpr uint8_t STOR_SIGNED = 4;
constexpr uint8_t STOR_UNSIGNED = 5;
constexpr uint8_t STOR_BLOB = 29;
constexpr int32_t BLOB_DESCRIPTOR = 24;

std::vector<uint8_t> position(int32_t row) {
  std::vector<uint8_t> p(4);
  bytes::put_le32(p.data(), static_cast<uint32_t>(row));
  return p;
}

// The row number of a position; 0 for none.
int32_t row_of(const std::vector<uint8_t>& p) { return p.size() >= 4 ? bytes::get_le32s(p.data()) : 0; }

int64_t integer(const std::vector<uint8_t>& v, bool is_signed) {
  uint64_t u = 0;
  const std::size_t n = std::min<std::size_t>(v.size(), 8);
  for (std::size_t i = 0; i < n; ++i) u |= static_cast<uint64_t>(v[i]) << (8 * i);
  if (is_signed && n > 0 && n < 8 && (v[n - 1] & 0x80)) u |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(u);
}

}  // namespace

int32_t DS_TABLES::file_open(int32_t handle, const std::string& phys, const DEF_SEEN& def) {
  const bool fresh = tables_.count(phys) == 0 || tables_[phys].storages.empty();
  if (fresh && order_.admit) {
    const int32_t r = order_.admit(def.block);
    if (r != 0) {
      tables_.erase(phys);
      return r;
    }
  }
  TABLE& t = tables_[phys];
  if (fresh) {
    t.storages = def.storages;
    t.unique_keys = def.unique_keys;
    t.block = std::make_shared<const std::vector<uint8_t>>(def.block);
    index_build(t);
  }
  files_[handle] = phys;
  return 0;
}

void DS_TABLES::file_close(int32_t handle) { files_.erase(handle); }

bool DS_TABLES::exists(const std::string& phys) const { return tables_.count(phys) != 0; }

int32_t DS_TABLES::rows(const std::string& phys) const {
  auto it = tables_.find(phys);
  return it == tables_.end() ? 0 : static_cast<int32_t>(it->second.rows.size());
}

std::vector<std::vector<uint8_t>> DS_TABLES::column(const std::string& phys, int32_t field) const {
  std::vector<std::vector<uint8_t>> out;
  auto it = tables_.find(phys);
  if (it == tables_.end()) return out;
  for (const auto& [id, row] : it->second.rows) {
    auto f = row.find(field);
    out.push_back(f == row.end() ? std::vector<uint8_t>() : f->second);
  }
  return out;
}

void DS_TABLES::value_order_set(const DS_VALUE_ORDER& order) {
  order_ = order;
  for (auto& [name, t] : tables_) index_build(t);
}

int DS_TABLES::compare(const TABLE& t, int32_t field, uint8_t kind, const std::vector<uint8_t>& a,
                       const std::vector<uint8_t>& b) const {
  return compare_in(t.block.get(), field, kind, a, b);
}

int DS_TABLES::compare_in(const std::vector<uint8_t>* block, int32_t field, uint8_t kind,
                          const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
  if (order_.order && block && !block->empty() && !a.empty() && !b.empty()) {
    bool known = false;
    const int c = order_.order(*block, field, a, b, &known);
    if (known) return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (kind == STOR_SIGNED || kind == STOR_UNSIGNED) {
    if (kind == STOR_SIGNED) {
      const int64_t x = integer(a, true), y = integer(b, true);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    const uint64_t x = static_cast<uint64_t>(integer(a, false)), y = static_cast<uint64_t>(integer(b, false));
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool DS_TABLES::admits(const TABLE& t, const CURSOR& c, const ROW& row, const std::vector<RANGE>& ranges) const {
  for (const RANGE& r : ranges) {
    if (r.field < 0 || static_cast<std::size_t>(r.field) >= c.fields.size()) continue;
    const int32_t field = c.fields[r.field].index;
    const uint8_t kind = field >= 0 && static_cast<std::size_t>(field) < t.storages.size() ? t.storages[field] : 0;
    auto v = row.find(field);
    const std::vector<uint8_t> value = v == row.end() ? std::vector<uint8_t>() : v->second;
    // The server stores no NULL: a NULL bound leaves its side free, and
    // a range that takes only the NULL (an equal NULL, two NULL bounds)
    // takes no row.
    if (r.low_kind == 2 && r.low_null) return false;
    if (r.low_kind == 1 && r.low_null && r.high && r.high_null) return false;
    if (r.low_kind == 2 && compare(t, field, kind, value, r.low_bytes) != 0) return false;
    if (r.low_kind == 1 && !r.low_null && compare(t, field, kind, value, r.low_bytes) < 0) return false;
    if (r.high && !r.high_null && compare(t, field, kind, value, r.high_bytes) > 0) return false;
  }
  return true;
}

bool DS_TABLES::is_blob(const CURSOR& c, const FIELD& f) const {
  auto t = tables_.find(c.table);
  return t != tables_.end() && f.index >= 0 && static_cast<std::size_t>(f.index) < t->second.storages.size() &&
         t->second.storages[static_cast<std::size_t>(f.index)] == STOR_BLOB && f.length >= BLOB_DESCRIPTOR;
}

// A BLOB field is kept as its data; its place in the record gets a
// descriptor of that length without an address.
std::vector<uint8_t> DS_TABLES::record(const CURSOR& c, const ROW& row) const {
  std::vector<uint8_t> out(static_cast<std::size_t>(c.rec_len), 0);
  for (const FIELD& f : c.fields) {
    auto v = row.find(f.index);
    if (v == row.end()) continue;
    if (is_blob(c, f)) {
      bytes::put_le32(out.data() + f.offset, static_cast<uint32_t>(v->second.size()));
      continue;
    }
    const std::size_t n = std::min<std::size_t>(v->second.size(), static_cast<std::size_t>(f.length));
    std::memcpy(out.data() + f.offset, v->second.data(), n);
  }
  return out;
}

void DS_TABLES::blobs_out(const CURSOR& c, const ROW* row, WRITER& w) const {
  int32_t n = 0;
  for (const FIELD& f : c.fields) n += is_blob(c, f) ? 1 : 0;
  w.i32(n);
  for (const FIELD& f : c.fields) {
    if (!is_blob(c, f)) continue;
    auto v = row ? row->find(f.index) : ROW::const_iterator();
    if (!row || v == row->end()) {
      w.i32(0);
      continue;
    }
    w.i32(static_cast<int32_t>(v->second.size())).raw(v->second.data(), v->second.size());
  }
}

bool DS_TABLES::blobs_in(const CURSOR& c, READER& r, ROW* row) const {
  const int32_t n = r.i32();
  int32_t want = 0;
  for (const FIELD& f : c.fields) want += is_blob(c, f) ? 1 : 0;
  if (r.bad || n != want) return false;
  for (const FIELD& f : c.fields) {
    if (!is_blob(c, f)) continue;
    const int32_t length = r.i32();
    const uint8_t* p = length >= 0 ? r.take(static_cast<std::size_t>(length)) : nullptr;
    if (!p && length != 0) return false;
    if (r.bad) return false;
    (*row)[f.index].assign(p, p + length);
  }
  return true;
}

void DS_TABLES::store(const CURSOR& c, const uint8_t* bytes_in, ROW* row) const {
  for (const FIELD& f : c.fields)
    if (!is_blob(c, f)) (*row)[f.index].assign(bytes_in + f.offset, bytes_in + f.offset + f.length);
}

bool DS_TABLES::KEY_LESS::operator()(const KEY_VALUES& a, const KEY_VALUES& b) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int d = self->compare_in(block.get(), fields[i], kinds[i], a[i], b[i]);
    if (d != 0) return d < 0;
  }
  return false;
}

namespace {

// The values of a row in the fields of a key (empty where it has none).
std::vector<std::vector<uint8_t>> key_values(const std::map<int32_t, std::vector<uint8_t>>& row,
                                             const std::vector<int32_t>& key) {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(key.size());
  for (int32_t f : key) {
    auto v = row.find(f);
    out.push_back(v == row.end() ? std::vector<uint8_t>() : v->second);
  }
  return out;
}

}  // namespace

void DS_TABLES::index_build(TABLE& t) const {
  t.unique_index.clear();
  for (const auto& key : t.unique_keys) {
    KEY_LESS less{this, t.block, key, {}};
    for (int32_t f : key)
      less.kinds.push_back(f >= 0 && static_cast<std::size_t>(f) < t.storages.size() ? t.storages[f] : 0);
    t.unique_index.emplace_back(less);
  }
  for (const auto& [id, row] : t.rows) index_add(t, id);
}

void DS_TABLES::index_add(TABLE& t, int32_t row) const {
  const ROW& r = t.rows.at(row);
  for (std::size_t k = 0; k < t.unique_index.size(); ++k)
    t.unique_index[k].emplace(key_values(r, t.unique_keys[k]), row);
}

void DS_TABLES::index_remove(TABLE& t, int32_t row) const {
  const ROW& r = t.rows.at(row);
  for (std::size_t k = 0; k < t.unique_index.size(); ++k) {
    auto [at, end] = t.unique_index[k].equal_range(key_values(r, t.unique_keys[k]));
    for (; at != end; ++at)
      if (at->second == row) {
        t.unique_index[k].erase(at);
        break;
      }
  }
}

bool DS_TABLES::repeats_key(const TABLE& t, const ROW& row, int32_t self) const {
  for (std::size_t k = 0; k < t.unique_index.size(); ++k) {
    auto [at, end] = t.unique_index[k].equal_range(key_values(row, t.unique_keys[k]));
    for (; at != end; ++at)
      if (at->second != self) return true;
  }
  return false;
}

bool DS_TABLES::locked_by_other(const std::string& table, int32_t row, int32_t cursor) const {
  auto it = locks_.find({table, row});
  return it != locks_.end() && it->second != cursor;
}

bool DS_TABLES::lock(const std::string& table, int32_t row, int32_t cursor) {
  if (locked_by_other(table, row, cursor)) return false;
  locks_[{table, row}] = cursor;
  return true;
}

void DS_TABLES::unlock_all(int32_t cursor) {
  for (auto it = locks_.begin(); it != locks_.end();)
    it = it->second == cursor ? locks_.erase(it) : std::next(it);
}

void DS_TABLES::reply_record(int32_t status, const CURSOR& c, const ROW& row, int32_t id,
                             std::vector<uint8_t>& reply) const {
  const std::vector<uint8_t> rec = record(c, row);
  WRITER w(0);
  w.i32(0).i32(0).i32(status).raw(rec.data(), rec.size()).value(position(id));
  blobs_out(c, &row, w);
  reply = w.done();
}

void DS_TABLES::next_record(int32_t id, CURSOR& c, TABLE& t, bool want_lock, std::vector<uint8_t>& reply) {
  while (c.next < c.order.size() && !t.rows.count(c.order[c.next])) ++c.next;
  if (c.next >= c.order.size()) {
    reply = result(ST_END);
    return;
  }
  const int32_t row_id = c.order[c.next++];
  const bool refused = want_lock && !lock(c.table, row_id, id);
  reply_record(refused ? ST_LOCKED : ST_OK, c, t.rows.at(row_id), row_id, reply);
}

std::vector<uint8_t> DS_TABLES::value_of(const TABLE& t, int32_t row, int32_t field) const {
  auto it = t.rows.find(row);
  if (it == t.rows.end()) return {};
  auto v = it->second.find(field);
  return v == it->second.end() ? std::vector<uint8_t>() : v->second;
}

bool DS_TABLES::members_there(const CURSOR& c) const {
  for (int32_t id : c.members) {
    auto m = cursors_.find(id);
    if (m == cursors_.end() || !tables_.count(m->second.table)) return false;
  }
  return true;
}

void DS_TABLES::join_rows(CURSOR& c) {
  // A nested loop: each leading row extended by every member in turn, a
  // member's rows in row order; an outer member without a match adds 0.
  c.tuples.clear();
  c.next = 0;
  if (!members_there(c)) return;
  for (int32_t lead : c.order) c.tuples.push_back({lead});
  for (std::size_t m = 1; m < c.members.size(); ++m) {
    const CURSOR& mc = cursors_.at(c.members[m]);
    const TABLE& mt = tables_.at(mc.table);
    bool outer = false;
    std::vector<std::vector<int32_t>> next;
    for (const auto& tuple : c.tuples) {
      bool matched = false;
      for (const auto& [row_id, row] : mt.rows) {
        bool ok = true;
        for (const JLINK& l : c.links) {
          if (l.member != static_cast<int32_t>(m)) continue;
          outer = l.letter == 'O';
          const CURSOR& oc = cursors_.at(c.members[static_cast<std::size_t>(l.other)]);
          const int32_t other_row = tuple[static_cast<std::size_t>(l.other)];
          const int32_t field = mc.fields[static_cast<std::size_t>(l.field)].index;
          const int32_t other_field = oc.fields[static_cast<std::size_t>(l.other_field)].index;
          const uint8_t kind = static_cast<std::size_t>(field) < mt.storages.size() ? mt.storages[field] : 0;
          ok = ok && other_row != 0 &&
               compare(mt, field, kind, value_of(mt, row_id, field),
                       value_of(tables_.at(oc.table), other_row, other_field)) == 0;
        }
        if (!ok) continue;
        matched = true;
        auto longer = tuple;
        longer.push_back(row_id);
        next.push_back(longer);
      }
      if (!matched && outer) {
        auto longer = tuple;
        longer.push_back(0);
        next.push_back(longer);
      }
    }
    c.tuples = next;
  }
  c.next = 0;
}

void DS_TABLES::join_next(CURSOR& c, bool want_lock, std::vector<uint8_t>& reply) {
  if (!members_there(c)) {
    reply = result(ST_NO_CURSOR);
    return;
  }
  if (c.next >= c.tuples.size()) {
    reply = result(ST_END);
    return;
  }
  const std::vector<int32_t>& tuple = c.tuples[c.next++];
  bool refused = false;
  if (want_lock)
    for (std::size_t m = 0; m < c.members.size(); ++m)
      if (tuple[m] != 0 && !lock(cursors_.at(c.members[m]).table, tuple[m], c.members[m])) refused = true;
  WRITER w(0);
  w.i32(0).i32(0).i32(refused ? ST_LOCKED : ST_OK);
  for (std::size_t m = 0; m < c.members.size(); ++m) {
    const CURSOR& mc = cursors_.at(c.members[m]);
    const TABLE& mt = tables_.at(mc.table);
    auto row = mt.rows.find(tuple[m]);
    const std::vector<uint8_t> rec =
        row == mt.rows.end() ? std::vector<uint8_t>(static_cast<std::size_t>(mc.rec_len), 0) : record(mc, row->second);
    w.raw(rec.data(), rec.size());
    if (tuple[m] != 0)
      w.value(position(tuple[m]));
    else
      w.i32(0).i32(1);
    blobs_out(mc, row == mt.rows.end() ? nullptr : &row->second, w);
  }
  w.value(position(tuple[0]));
  reply = w.done();
}

bool DS_TABLES::handle(int16_t op, READER& r, const void* conn, std::vector<uint8_t>& reply) {
  // The cursor a request names, or null.
  auto cursor = [&](int32_t id) -> CURSOR* {
    auto it = cursors_.find(id);
    return it == cursors_.end() ? nullptr : &it->second;
  };
  auto table_of = [&](const CURSOR& c) -> TABLE* {
    auto it = tables_.find(c.table);
    return it == tables_.end() ? nullptr : &it->second;
  };
  auto record_reply = [&](int32_t status, const CURSOR& c, const ROW& row, int32_t id) {
    reply_record(status, c, row, id, reply);
  };
  switch (op) {
    case 9:
    case 54: {
      CURSOR c;
      int32_t handle = r.i32();
      const int32_t statement = r.i32();
      // A statement (9): "... FROM name ..." reads the table of that name;
      // its rows get a handle of their own.
      std::string from;
      if (statement > 0) {
        const uint8_t* text = r.take(static_cast<std::size_t>(statement));
        std::string t = text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(statement - 1)) : "";
        std::string upper = t;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::size_t at = upper.find(" FROM ");
        if (at != std::string::npos) from = t.substr(at + 6, t.find(' ', at + 6) - (at + 6));
        if (op != 9 || from.empty() || !tables_.count(from)) {
          reply = result(op != 9 ? ST_NOT_SUPPORTED : 55);
          return true;
        }
      }
      // 54 always carries the definition; 9 when it changed.
      if (op == 54 || r.i32()) r.def();
      const int32_t n = r.i32();
      if (n < 0 || n > LIMIT) r.bad = true;
      for (int32_t i = 0; i < n && !r.bad; ++i) {
        FIELD f{r.i32(), r.i32(), r.i32()};
        c.fields.push_back(f);
      }
      c.rec_len = r.i32();
      const int32_t segs = r.i32();
      if (segs < 0 || segs > LIMIT) r.bad = true;
      for (int32_t i = 0; i < segs && !r.bad; ++i) {
        SEG s{r.i32(), r.byte(), r.byte()};
        c.segs.push_back(s);
      }
      for (int i = 0; i < 2; ++i) r.byte();
      for (int i = 0; i < 8; ++i) r.i32();  // option bits and words, the statement index
      if (op == 54) {
        r.i32();  // the open mode
        const int32_t links = r.i32();
        r.i32();
        if (links < 0 || links > LIMIT) r.bad = true;
        for (int32_t i = 0; i < links && !r.bad; ++i) {
          JLINK l{r.i32(), r.i32(), r.i32(), r.i32(), r.byte()};
          r.byte();
          c.links.push_back(l);
        }
        r.i32();  // option 13
        const int32_t members = r.i32();
        if (members < 1 || members > LIMIT) r.bad = true;
        for (int32_t i = 0; i < members && !r.bad; ++i) c.members.push_back(r.i32());
      }
      if (!from.empty() && !r.bad) {
        handle = next_statement_++;
        files_[handle] = from;
      }
      auto file = files_.find(handle);
      bool fits = c.rec_len >= 0 && c.rec_len <= (1 << 20);
      for (const FIELD& f : c.fields)
        fits = fits && f.offset >= 0 && f.length >= 0 && int64_t{f.offset} + f.length <= c.rec_len;
      for (std::size_t m = 0; m < c.members.size(); ++m) fits = fits && cursor(c.members[m]) != nullptr;
      for (const JLINK& l : c.links) {
        const CURSOR* a = l.member >= 0 && static_cast<std::size_t>(l.member) < c.members.size()
                              ? cursor(c.members[static_cast<std::size_t>(l.member)])
                              : nullptr;
        const CURSOR* b = l.other >= 0 && l.other < l.member ? cursor(c.members[static_cast<std::size_t>(l.other)])
                                                              : nullptr;
        fits = fits && a && b && l.field >= 0 && static_cast<std::size_t>(l.field) < a->fields.size() &&
               l.other_field >= 0 && static_cast<std::size_t>(l.other_field) < b->fields.size();
      }
      if (r.bad || !fits) {
        reply = result(ST_BAD);
        return true;
      }
      if (file == files_.end()) {
        reply = result(ST_NO_CURSOR);
        return true;
      }
      c.table = file->second;
      if (op == 54) {
        // The joined statement's cursor: the server's own id.
        const int32_t id = next_join_id_++;
        cursors_[id] = c;
        log_.push_back("join:" + c.table + ":" + std::to_string(c.members.size()));
        reply = WRITER(0).i32(0).i32(0).i32(ST_OK).i32(id).i32(id).i32(1).done();
        return true;
      }
      pending_[conn] = c;
      reply = from.empty() ? result(ST_OK) : WRITER(0).i32(0).i32(0).i32(ST_OK).i32(handle).done();
      return true;
    }
    case 10: {
      r.i32();
      const int32_t id = r.i32();
      r.byte();
      unlock_all(id);
      const bool had = cursors_.erase(id) != 0;
      reply = WRITER(0).i32(0).i32(0).i32(had ? ST_OK : ST_NO_CURSOR).i32(0).done();
      return true;
    }
    case 11: {
      const int32_t id = r.i32();
      auto p = pending_.find(conn);
      if (p != pending_.end()) {
        cursors_[id] = p->second;
        pending_.erase(p);
      }
      reply = result(cursor(id) ? ST_OK : ST_NO_CURSOR);
      return true;
    }
    case 12:
    case 21: {
      CURSOR* c = cursor(r.i32());
      if (c) {
        c->order.clear();
        c->tuples.clear();
        c->next = 0;
      }
      reply = result(c ? ST_OK : ST_NO_CURSOR);
      return true;
    }
    case 13:
    case 51: {
      // The ranges and the order of the rows as of the open; 51 fetches
      // the first record at once.
      const int32_t id = r.i32();
      r.i32();
      const bool back = r.i32() != 0;  // option bit 8
      const int32_t n = r.i32();
      if (n < 0 || n > LIMIT) r.bad = true;
      CURSOR* c = cursor(id);
      std::vector<RANGE> ranges;
      for (int32_t i = 0; i < n && !r.bad; ++i) {
        RANGE g;
        g.low_kind = r.byte();
        g.high = r.byte();
        g.field = r.i16();
        g.low_null = (g.low_kind & RANGE_NULL_MARK) != 0;
        g.high_null = (g.high & RANGE_NULL_MARK) != 0;
        g.low_kind &= static_cast<uint8_t>(~RANGE_NULL_MARK);
        g.high &= static_cast<uint8_t>(~RANGE_NULL_MARK);
        if (g.low_null && !g.low_kind) r.bad = true;
        if (g.high_null && !g.high) r.bad = true;
        const std::size_t len = c && g.field >= 0 && static_cast<std::size_t>(g.field) < c->fields.size()
                                    ? static_cast<std::size_t>(c->fields[g.field].length)
                                    : 0;
        if ((g.low_kind == 1 || g.low_kind == 2) && !g.low_null)
          if (const uint8_t* p = r.take(len)) g.low_bytes.assign(p, p + len);
        if (g.high && !g.high_null)
          if (const uint8_t* p = r.take(len)) g.high_bytes.assign(p, p + len);
        ranges.push_back(g);
      }
      // The start position comes only with option bit 5, which the request
      // shows by its length: without it three words follow the ranges.
      bool from = false, from_null = true;
      std::vector<uint8_t> start;
      if (!r.bad && r.b.size() - r.pos > 12) {
        from = true;
        start = r.value(&from_null);
      }
      r.i32();
      r.i32();
      const int32_t want_lock = r.i32();  // 13: the statement length (0); 51: option bit 7
      if (r.bad) {
        reply = result(ST_BAD);
        return true;
      }
      TABLE* t = c ? table_of(*c) : nullptr;
      if (!t) {
        reply = result(ST_NO_CURSOR);
        return true;
      }
      c->order.clear();
      c->next = 0;
      for (const auto& [row_id, row] : t->rows) c->order.push_back(row_id);
      auto value = [&](int32_t row_id, int32_t field) {
        const ROW& row = t->rows.at(row_id);
        auto v = row.find(field);
        return v == row.end() ? std::vector<uint8_t>() : v->second;
      };
      std::stable_sort(c->order.begin(), c->order.end(), [&](int32_t a, int32_t b) {
        for (const SEG& s : c->segs) {
          const int d = compare(*t, s.field, s.kind, value(a, s.field), value(b, s.field));
          if (d != 0) return s.descending ? d > 0 : d < 0;
        }
        return false;
      });
      // Backwards from the end, or from the start row on in the direction
      // (a start row that is gone leaves no place in the order); then the
      // rows that the ranges admit.
      if (back) std::reverse(c->order.begin(), c->order.end());
      if (from && !from_null)
        c->order.erase(c->order.begin(), std::find(c->order.begin(), c->order.end(), row_of(start)));
      std::erase_if(c->order, [&](int32_t row_id) { return !admits(*t, *c, t->rows.at(row_id), ranges); });
      if (!c->members.empty()) join_rows(*c);
      if (op == 13) {
        reply = result(ST_OK);
        return true;
      }
      next_record(id, *c, *t, want_lock != 0, reply);
      return true;
    }
    case 14: {
      const int32_t id = r.i32();
      const int32_t want_lock = r.i32();
      r.i32();
      r.i32();
      CURSOR* c = cursor(id);
      TABLE* t = c ? table_of(*c) : nullptr;
      if (!t) {
        reply = result(ST_NO_CURSOR);
        return true;
      }
      if (!c->members.empty())
        join_next(*c, want_lock != 0, reply);
      else
        next_record(id, *c, *t, want_lock != 0, reply);
      return true;
    }
    case 15: {
      const int32_t id = r.i32();
      const int32_t want_lock = r.i32();
      const int32_t row_id = row_of(r.value());
      r.i32();
      r.i32();
      CURSOR* c = cursor(id);
      TABLE* t = c ? table_of(*c) : nullptr;
      if (!t || r.bad) {
        reply = result(r.bad ? ST_BAD : ST_NO_CURSOR);
        return true;
      }
      auto row = t->rows.find(row_id);
      if (row == t->rows.end()) {
        reply = result(ST_END);
        return true;
      }
      const bool refused = want_lock && !lock(c->table, row_id, id);
      record_reply(refused ? ST_LOCKED : ST_OK, *c, row->second, row_id);
      return true;
    }
    case 16: {
      const int32_t id = r.i32();
      r.byte();
      const int32_t row_id = row_of(r.value());
      CURSOR* c = cursor(id);
      TABLE* t = c ? table_of(*c) : nullptr;
      const uint8_t* rec = c ? r.take(static_cast<std::size_t>(c->rec_len)) : nullptr;
      if (!t || !rec || r.bad) {
        reply = result(!t ? ST_NO_CURSOR : ST_BAD);
        return true;
      }
      ROW probe;
      store(*c, rec, &probe);
      bool duplicate = false;
      for (const auto& [other, row] : t->rows) {
        if (other == row_id || c->segs.empty()) continue;
        bool same = true;
        for (const SEG& s : c->segs) {
          auto a = row.find(s.field);
          auto b = probe.find(s.field);
          const std::vector<uint8_t> va = a == row.end() ? std::vector<uint8_t>() : a->second;
          const std::vector<uint8_t> vb = b == probe.end() ? std::vector<uint8_t>() : b->second;
          same = same && compare(*t, s.field, s.kind, va, vb) == 0;
        }
        duplicate = duplicate || same;
      }
      reply = result(duplicate ? ST_DUPLICATE : ST_OK);
      return true;
    }
    case 17:
    case 18:
    case 19: {
      const int32_t id = r.i32();
      CURSOR* c = cursor(id);
      TABLE* t = c ? table_of(*c) : nullptr;
      const std::size_t len = c ? static_cast<std::size_t>(c->rec_len) : 0;
      const int32_t row_id = op != 19 ? row_of(r.value()) : 0;
      const uint8_t* rec = op != 18 ? r.take(len) : nullptr;
      r.take(op != 19 ? len : 0);  // the old record
      r.i32();
      r.i32();
      ROW blobs;
      if (t && op != 18 && !blobs_in(*c, r, &blobs)) r.bad = true;
      if (!t || r.bad) {
        reply = result(!t ? ST_NO_CURSOR : ST_BAD);
        return true;
      }
      if (op == 19) {
        ROW fresh = blobs;
        store(*c, rec, &fresh);
        if (repeats_key(*t, fresh, 0)) {
          reply = result(ST_DUPLICATE);
          return true;
        }
        const int32_t row = t->next_row++;
        t->rows[row] = fresh;
        index_add(*t, row);
        reply = WRITER(0).i32(0).i32(0).i32(ST_OK).value(position(row)).done();
        return true;
      }
      auto row = t->rows.find(row_id);
      if (row == t->rows.end()) {
        reply = result(ST_END);
        return true;
      }
      if (locked_by_other(c->table, row_id, id)) {
        reply = result(ST_LOCKED);
        return true;
      }
      if (op == 18) {
        index_remove(*t, row_id);
        t->rows.erase(row);
        locks_.erase({c->table, row_id});
        reply = result(ST_OK);
      } else {
        ROW changed = row->second;
        store(*c, rec, &changed);
        for (const auto& [field, data] : blobs) changed[field] = data;
        if (repeats_key(*t, changed, row_id)) {
          reply = result(ST_DUPLICATE);
          return true;
        }
        index_remove(*t, row_id);
        row->second = changed;
        index_add(*t, row_id);
        reply = WRITER(0).i32(0).i32(0).i32(ST_OK).value(position(row_id)).done();
      }
      return true;
    }
    case 20: {
      const int32_t id = r.i32();
      r.i32();
      const int32_t row_id = row_of(r.value());
      CURSOR* c = cursor(id);
      if (!c || r.bad) {
        reply = result(!c ? ST_NO_CURSOR : ST_BAD);
        return true;
      }
      auto it = locks_.find({c->table, row_id});
      const bool held = it != locks_.end() && it->second == id;
      if (held) locks_.erase(it);
      reply = result(held ? ST_OK : 14);
      return true;
    }
    case 22: {
      const int32_t kind = r.i32();
      const uint8_t letter = r.byte();
      log_.push_back("trans:" + std::to_string(kind) + ":" + std::to_string(letter));
      reply = result(r.bad ? ST_BAD : ST_OK);
      return true;
    }
    case 3: {
      r.def();
      const std::string name = r.text();
      log_.push_back("delete:" + name);
      reply = result(r.bad ? ST_BAD : tables_.erase(name) ? ST_OK : 55);
      return true;
    }
    case 4: {
      r.def();
      const std::string name = r.text();
      const uint8_t letter = r.byte();
      log_.push_back("letter:" + name + ":" + std::string(1, static_cast<char>(letter)));
      reply = result(r.bad ? ST_BAD : ST_OK);
      return true;
    }
    case 5: {
      // The record count of an open data file, as the in-memory DBMS gives it.
      const int32_t handle = r.i32();
      auto file = files_.find(handle);
      const int32_t st = r.bad ? ST_BAD : file == files_.end() ? ST_NO_CURSOR : ST_OK;
      reply = WRITER(0).i32(0).i32(0).i32(st).i32(st == ST_OK ? rows(file->second) : 0).done();
      return true;
    }
    case 24:
    case 40:
    case 41: {
      r.def();
      const std::string a = r.text();
      r.def();
      const std::string b = r.text();
      if (op != 24) r.text();
      if (op == 41) {
        r.text();
        r.i32();
      }
      if (r.bad) {
        reply = result(ST_BAD);
        return true;
      }
      log_.push_back(std::string(op == 24 ? "rename:" : op == 40 ? "pair:" : "convert:") + a + ":" + b);
      if (op == 24) {
        auto it = tables_.find(a);
        if (it == tables_.end() || tables_.count(b)) {
          reply = result(it == tables_.end() ? 55 : ST_DUPLICATE);
          return true;
        }
        tables_[b] = it->second;
        tables_.erase(it);
      }
      reply = result(ST_OK);
      return true;
    }
    case 43:
    case 45: {
      // A statement (43: and its database; 45: the definition and letter).
      r.i32();
      const std::string text = r.text();
      std::string more;
      if (op == 43) {
        r.i32();
        more = r.text();
      } else {
        r.def();
        more = std::string(1, static_cast<char>(r.byte()));
      }
      log_.push_back(std::string(op == 43 ? "sql:" : "query:") + text + ":" + more);
      reply = result(r.bad ? ST_BAD : order_.statement_status ? order_.statement_status : ST_OK);
      return true;
    }
    case 49: {
      r.i32();
      const std::string db = r.text();
      const uint8_t kind = r.byte();
      const int32_t room = r.i32();
      if (r.bad || room < 0) {
        reply = result(ST_BAD);
        return true;
      }
      std::string first = kind == 1 ? "Test data server" : "";
      std::string bytes_out = first + (kind == 1 ? db : "information of " + db);
      if (bytes_out.size() > static_cast<std::size_t>(room)) bytes_out.resize(static_cast<std::size_t>(room));
      reply = WRITER(0).i32(0).i32(0).i32(ST_OK).i32(static_cast<int32_t>(first.size()))
                  .i32(static_cast<int32_t>(bytes_out.size())).raw(bytes_out.data(), bytes_out.size()).done();
      return true;
    }
    case 37: {
      // A command: its exit code is the length of its text.
      const std::string command = r.text();
      const int32_t wait = r.i32();
      const int32_t show = r.i32();
      log_.push_back("command:" + command + ":" + std::string(1, static_cast<char>(wait)) + ":" + std::to_string(show));
      reply = WRITER(0).i32(0).i32(0).i32(r.bad ? ST_BAD : ST_OK).i32(static_cast<int32_t>(command.size())).done();
      return true;
    }
    case 50: {
      // A procedure: each argument comes back upper-cased; the result is
      // the procedure's name, of type 'A'.
      const int32_t want_result = r.i32();
      const std::string name = r.text();
      const int32_t n = r.i32();
      if (n < 0 || n > LIMIT) r.bad = true;
      WRITER w(0);
      w.i32(0).i32(0).i32(ST_OK);
      for (int32_t i = 0; i < n && !r.bad; ++i) {
        r.take(144);
        const int32_t size = r.i32();
        const uint8_t* p = size >= 0 ? r.take(static_cast<std::size_t>(size)) : nullptr;
        if (!p) {
          r.bad = true;
          break;
        }
        std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
        for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        w.raw(v.data(), v.size());
      }
      if (want_result) w.byte('A').i32(static_cast<int32_t>(name.size())).raw(name.data(), name.size());
      log_.push_back("proc:" + name + ":" + std::to_string(n));
      reply = r.bad ? result(ST_BAD) : w.done();
      return true;
    }
    case 52: {
      // A database slot: its handle.
      const std::string db = r.text();
      const int32_t handle = next_slot_++;
      log_.push_back("slot:" + db + ":" + std::to_string(handle));
      reply = r.bad ? result(ST_BAD) : WRITER(0).i32(0).i32(0).i32(ST_OK).i32(handle).done();
      return true;
    }
    case 53: {
      const int32_t handle = r.i32();
      log_.push_back("slot close:" + std::to_string(handle));
      reply = result(r.bad ? ST_BAD : ST_OK);
      return true;
    }
    case 58: {
      r.i32();
      log_.push_back("disconnect:" + r.text());
      reply = result(r.bad ? ST_BAD : ST_OK);
      return true;
    }
    case 46: {
      // Pairs of field numbers of two open data files.
      const int32_t a = r.i32(), b = r.i32(), n = r.i32();
      if (n < 0 || n > LIMIT) r.bad = true;
      std::string text = "pairs:" + std::to_string(files_.count(a)) + std::to_string(files_.count(b));
      for (int32_t i = 0; i < 2 * n && !r.bad; ++i) text += (i % 2 ? "-" : ":") + std::to_string(r.i32());
      if (!r.bad) log_.push_back(text);
      reply = result(r.bad ? ST_BAD : files_.count(a) && files_.count(b) ? ST_OK : ST_NO_CURSOR);
      return true;
    }
    case 55: {
      // A copy: the source must be there (52), the destination not (37).
      r.def();
      const std::string from = r.text();
      r.def();
      const std::string to = r.text();
      if (r.bad) {
        reply = result(ST_BAD);
        return true;
      }
      log_.push_back("copy:" + from + ":" + to);
      auto it = tables_.find(from);
      if (it == tables_.end() || tables_.count(to)) {
        reply = result(it == tables_.end() ? 52 : 37);
        return true;
      }
      tables_[to] = it->second;
      reply = result(ST_OK);
      return true;
    }
    case 27:
    case 28: {
      const int32_t handle = r.i32();
      const int32_t n = r.i32();
      const uint8_t* key = n >= 0 ? r.take(static_cast<std::size_t>(n)) : nullptr;
      r.byte();
      r.byte();
      if (r.bad || (n > 0 && !key)) {
        reply = result(ST_BAD);
        return true;
      }
      const std::string shown = n > 0 ? std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(n)) : "";
      const std::string name = std::to_string(handle) + "/" + shown;
      if (op == 27) {
        const bool free = names_.insert(name).second;
        log_.push_back("lock:" + shown);
        reply = result(free ? ST_OK : 17);
      } else {
        log_.push_back("unlock:" + shown);
        reply = result(names_.erase(name) ? ST_OK : 14);
      }
      return true;
    }
    default:
      return false;
  }
}
