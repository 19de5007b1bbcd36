/*
 * Turns a folder of authored text files into the bytes of the constant file, in two steps that
 * meet in CONST_CONTENTS. const_sources_read parses six sources line by line into it, and
 * const_file_bytes lays it out as a fixed header followed by tables and pools. Menus nest, so both
 * their reader and their writer call themselves for sub-menus. Failure comes back as false or an
 * empty vector, with a message through the error pointer. The reader needs contents without menus
 * or dialogs at the start, because it checks their numbers against how many are already there.
 */
#include "const_builder/const_writer.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/core/byte_codec.h"
#include "props/tables/prop_defs.h"

// Both case tables start as identity except for the ASCII letters, so 'a' (97) maps to 65 and
// back. The language source then only has to list what differs.
CONST_CONTENTS::CONST_CONTENTS() {
  for (int i = 0; i < 256; ++i) {
    upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
}

// Run-length packing: four or more equal bytes become a zero byte, the count and the byte, so
// "aaaaab" turns into 00 05 'a' 'b'. The zero marks a run, which is why const_file_bytes refuses
// texts that hold one. Stored texts pass through unpacked.
std::string const_pack_text(const std::string& text, bool stored) {
  if (stored) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i] && run < 250) ++run;
    // A packed run costs three bytes, so four is the shortest run that gains anything.
    if (run >= 4) {
      out += '\0';
      out += static_cast<char>(run);
      out += text[i];
      i += run;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

namespace {

void put32(std::vector<uint8_t>& v, std::size_t at, uint32_t x) { bytes::put_le32(v.data() + at, x); }

}  // namespace

// A menu image is a 68-byte head with the item count at 32, then for each item a 244-byte entry,
// its caption bytes and, for a sub-menu, that menu's whole image. One action captioned "Open"
// gives 68 + 244 + 4 = 316 bytes.
std::vector<uint8_t> const_menu_bytes(const std::vector<CONST_MENU_ITEM>& items) {
  std::vector<uint8_t> out(68, 0);
  put32(out, 32, static_cast<uint32_t>(items.size()));
  for (const CONST_MENU_ITEM& it : items) {
    std::vector<uint8_t> e(244, 0);
    put32(e, 0, it.command);
    // Text 1 (name) and text 2 (caption) share the pool: the caption.
    put32(e, 8, 0);
    // Both texts have offset 0 and the same length because the caption is appended only once after
    // the entry.
    put32(e, 12, static_cast<uint32_t>(it.caption.size()));
    put32(e, 16, 0);
    put32(e, 20, static_cast<uint32_t>(it.caption.size()));
    put32(e, 72, static_cast<uint32_t>(it.caption.size()));
    if (it.kind == 3) {
      e[140] = 'I';
      bytes::put_le16(e.data() + 156, it.action);
    }
    e[216] = it.kind;
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), it.caption.begin(), it.caption.end());
    // The nested image follows its item directly, before the next sibling, and no size for it is
    // put in the entry.
    if (it.kind == 1) {
      const std::vector<uint8_t> sub = const_menu_bytes(it.sub);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

std::vector<uint8_t> const_file_bytes(const CONST_CONTENTS& c, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::vector<uint8_t>{};
  };
  uint32_t t = c.text_count;
  // Without a set count, the highest text number sizes the index, so gaps in the numbering still
  // get an entry.
  if (t == 0 && !c.texts.empty()) t = static_cast<uint32_t>(c.texts.rbegin()->first);
  std::vector<uint8_t> index(std::size_t{t} * 8, 0);
  std::string pool;
  for (const auto& [n, text] : c.texts) {
    if (n < 1 || static_cast<uint32_t>(n) > t) return fail("text " + std::to_string(n) + " outside the index");
    if (text.size() > 255) return fail("text " + std::to_string(n) + " is longer than 255 bytes");
    if (text.find('\0') != std::string::npos) return fail("text " + std::to_string(n) + " holds a zero byte");
    // An empty text keeps its all-zero index entry, just like a number that is not used.
    if (text.empty()) continue;
    const auto st = c.stored.find(n);
    const std::string packed = const_pack_text(text, st != c.stored.end() && st->second);
    // The pool offset is stored plus one, so zero stays free to mean no text. With text 1 "abc"
    // and text 3 "aaaaa", entry 1 holds offset 1 and length 3, entry 2 is zero, and entry 3 holds
    // offset 4 and length 5.
    bytes::put_le32(index.data() + std::size_t(n - 1) * 8, static_cast<uint32_t>(pool.size() + 1));
    // This is the unpacked length, and it has one byte, hence the 255 limit above.
    index[std::size_t(n - 1) * 8 + 4] = static_cast<uint8_t>(text.size());
    pool += packed;
  }
  std::vector<uint8_t> menu_index, menu_pool;
  for (const auto& m : c.menus) {
    const std::size_t at = menu_index.size();
    menu_index.resize(at + 12, 0);
    // Menu offsets count from zero, unlike the text offsets, and are taken before the image is
    // appended.
    bytes::put_le32(menu_index.data() + at + 8, static_cast<uint32_t>(menu_pool.size()));
    const std::vector<uint8_t> img = const_menu_bytes(m);
    menu_pool.insert(menu_pool.end(), img.begin(), img.end());
  }
  std::vector<uint8_t> block;
  for (const auto& d : c.dialogs) {
    const std::size_t at = block.size();
    // The block grows by exactly image_size(), so write_image must not write more than that. The
    // pointer is taken after the resize, which may move the storage.
    block.resize(at + static_cast<std::size_t>(d->image_size()));
    uint8_t* cur = block.data() + at;
    d->write_image(cur);
  }
  std::vector<uint8_t> out(580, 0);
  put32(out, 0, c.version);
  put32(out, 4, t);
  put32(out, 8, static_cast<uint32_t>(pool.size()));
  put32(out, 12, static_cast<uint32_t>(c.menus.size()));
  put32(out, 16, static_cast<uint32_t>(menu_pool.size()));
  put32(out, 24, static_cast<uint32_t>(block.size()));
  put32(out, 28, static_cast<uint32_t>(c.dialogs.size()));
  // The language letter as the language number, and once more after the
  // case tables.
  put32(out, 60, static_cast<uint8_t>(c.language));
  std::memcpy(out.data() + 64, c.upper, 256);
  std::memcpy(out.data() + 320, c.lower, 256);
  out[576] = static_cast<uint8_t>(c.language);
  // 33 slots of 18 blanks; slot n starts at n * 18, so slot 0 stays blank and slot 32 ends at byte
  // 594.
  std::vector<uint8_t> states(594, ' ');
  for (const auto& [slot, name] : c.states) {
    if (slot < 1 || slot > 32 || name.size() > 18) return fail("state name " + std::to_string(slot));
    std::memcpy(states.data() + std::size_t(slot) * 18, name.data(), name.size());
  }
  std::vector<uint8_t> actions(10224, 0);
  // Each of the 426 entries has 24 bytes: a name padded with blanks to 18, the kind at byte 18,
  // and zeros after it. Codes index directly, leaving entry 0 unnamed.
  for (std::size_t i = 0; i < 426; ++i) std::memset(actions.data() + i * 24, ' ', 18);
  for (const auto& [code, entry] : c.actions) {
    if (code < 1 || code > 425 || entry.second.size() > 18) return fail("action " + std::to_string(code));
    std::memcpy(actions.data() + std::size_t(code) * 24, entry.second.data(), entry.second.size());
    actions[std::size_t(code) * 24 + 18] = entry.first;
  }
  // The order is part of the format: the header gives counts and sizes for the variable sections
  // but no offsets, so each start follows from what comes before.
  out.insert(out.end(), states.begin(), states.end());
  out.insert(out.end(), actions.begin(), actions.end());
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), pool.begin(), pool.end());
  out.insert(out.end(), menu_index.begin(), menu_index.end());
  out.insert(out.end(), menu_pool.begin(), menu_pool.end());
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// ---- authored sources ----

namespace {

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// \xHH escapes.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "\x", otherwise the backslash is kept as it is. The result is
    // not scanned again, so "\x5Cx41" yields the four characters of a literal "\x41".
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A source file being read, with its position for messages. next() skips blank lines and # lines
// but still counts them, so where() names the real line. The line keeps its outer blanks; callers
// trim where blanks do not matter.
struct LINES {
  std::ifstream in;
  std::string file;
  int number = 0;
  std::string line;
  bool next() {
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (trim(line).empty() || trim(line)[0] == '#') continue;
      return true;
    }
    return false;
  }
  std::string where() const { return file + ":" + std::to_string(number) + ": "; }
};

int32_t lookup(const char* const* names, int32_t count, const std::string& name) {
  for (int32_t i = 0; i < count; ++i)
    if (name == names[i]) return i;
  return -1;
}

// Reads items up to the matching "end" and consumes it. A sub-menu recurses on the same LINES, so
// its "end" closes only the inner level and reading goes on here with the next sibling.
bool read_menu(LINES& l, std::vector<CONST_MENU_ITEM>& into, std::string* error) {
  while (l.next()) {
    std::istringstream w(trim(l.line));
    std::string verb;
    w >> verb;
    if (verb == "end") return true;
    CONST_MENU_ITEM it;
    if (verb == "separator") {
      it.kind = 5;
    } else if (verb == "action") {
      int code = 0;
      w >> code;
      it.kind = 3;
      it.action = static_cast<uint16_t>(code);
      it.command = static_cast<uint32_t>(code);
      std::getline(w, it.caption);
      it.caption = trim(it.caption);
    } else if (verb == "sub") {
      // "sub [ID] CAPTION": an optional command id before the caption.
      it.kind = 1;
      std::getline(w, it.caption);
      it.caption = trim(it.caption);
      const std::size_t digits = it.caption.find_first_not_of("0123456789");
      // Digits count as an id only when a blank and more text follow: "sub 120 Reports" has
      // command 120, while "sub 2024" and "sub 3D" are all caption. Nine digits at most keep the
      // value within 32 bits.
      if (digits > 0 && digits <= 9 && digits != std::string::npos && it.caption[digits] == ' ') {
        it.command = static_cast<uint32_t>(std::stoul(it.caption.substr(0, digits)));
        it.caption = trim(it.caption.substr(digits));
      }
      if (!read_menu(l, it.sub, error)) return false;
    } else {
      *error = l.where() + "unknown menu line";
      return false;
    }
    into.push_back(std::move(it));
  }
  *error = l.where() + "menu without end";
  return false;
}

bool set_prop(PROP_LIST* list, const std::string& name, const std::string& value, LINES& l, std::string* error) {
  // Sources write property names without the PROP_TYPE_ prefix that the name table carries.
  const int32_t id = lookup(PROP_TYPE_NAMES, PROP_ID_COUNT, "PROP_TYPE_" + name);
  if (id < 0 || !list->PropExists(id)) {
    *error = l.where() + "no property " + name + " here";
    return false;
  }
  if (!list->PropById(id, false)->SetFromText(false, value.c_str())) {
    *error = l.where() + "bad value of " + name;
    return false;
  }
  return true;
}

bool read_dialogs(LINES& l, CONST_CONTENTS* c, std::string* error) {
  // These two pointers are the parser's state: a property line goes to the open item if there is
  // one, else to the open dialog. Growth of the dialogs vector leaves d valid, since the vector
  // holds pointers to the dialogs.
  DSP* d = nullptr;
  DIT* item = nullptr;
  while (l.next()) {
    const std::string line = trim(l.line);
    std::istringstream w(line);
    std::string verb;
    w >> verb;
    if (verb == "dialog") {
      int n = 0;
      std::string type;
      w >> n >> type;
      const int32_t t = lookup(MODEL_TYPE_NAMES, MODEL_TYPE_COUNT, type);
      // A dialog's number is its position in the vector, so the sources must list them as 1, 2, 3
      // without gaps. An unknown type gives -1 and fails the lower bound.
      if (n != static_cast<int>(c->dialogs.size()) + 1 || t < MODEL_FORM_GUI0 || t > MODEL_WEBONLINE_RESPONSE) {
        *error = l.where() + "dialog out of order or of no form type";
        return false;
      }
      c->dialogs.push_back(std::make_unique<DSP>());
      d = c->dialogs.back().get();
      d->init(t);
      item = nullptr;
    } else if (verb == "item" && d) {
      std::string type;
      PROP_RECT r{};
      w >> type >> r.top >> r.left >> r.height >> r.width;
      const int32_t t = lookup(MODEL_TYPE_NAMES, MODEL_TYPE_COUNT, type);
      // The stream is tested before the optional "in" is tried, because reading past the end there
      // is normal and also sets the fail state.
      if (t < MODEL_CTRL_GUI0_RADIO || !w) {
        *error = l.where() + "item of no control type";
        return false;
      }
      // "in N": the item sits inside item N (a table's column, a column's
      // control, a tab control's page item).
      std::string in;
      int32_t parent = 0;
      if (w >> in) {
        // The new item has no id yet, so last_id is the highest possible parent: at 2, "in 2"
        // passes and "in 3" is refused, since 3 will be this item itself.
        if (in != "in" || !(w >> parent) || parent < 1 || parent > d->header()->last_id) {
          *error = l.where() + "an item can only be in an item above it";
          return false;
        }
      }
      item = d->items()->append();
      item->props()->SetModelType(t, false, PROP_MODE_DEFAULT);
      item->props()->SetRect(&r);
      item->rec()->id = ++d->header()->last_id;
      item->rec()->seq = ++d->header()->seq;
      item->rec()->parent = parent;
    } else if (verb == "end" && d) {
      d = nullptr;
      item = nullptr;
    } else if (d && line.find('=') != std::string::npos) {
      const std::size_t eq = line.find('=');
      // Only the first '=' splits, so values may contain more. Trimming comes before unescaping,
      // which lets \x20 keep a blank at either end of a value.
      if (!set_prop(item ? item->props() : d->props(), trim(line.substr(0, eq)), unescape(trim(line.substr(eq + 1))),
                    l, error))
        return false;
    } else {
      *error = l.where() + "unknown dialog line";
      return false;
    }
  }
  if (d) {
    *error = l.where() + "dialog without end";
    return false;
  }
  return true;
}

}  // namespace

bool const_sources_read(const std::string& folder, CONST_CONTENTS* c, std::string* error) {
  auto open = [&](LINES& l, const char* name) {
    l.file = folder + "/" + name;
    l.in.open(l.file);
    if (!l.in) *error = l.file + ": cannot be read";
    return static_cast<bool>(l.in);
  };
  {
    LINES l;
    if (!open(l, "texts.txt")) return false;
    while (l.next()) {
      const std::size_t tab = l.line.find('\t');
      if (tab == std::string::npos) {
        *error = l.where() + "no tab after the number";
        return false;
      }
      const int32_t n = std::stoi(l.line.substr(0, tab));
      std::string text = l.line.substr(tab + 1);
      // The mark is tested before unescaping, so a text that really begins with it can be written
      // with \x40 for the '@'.
      const bool stored = text.rfind("@stored ", 0) == 0;
      if (stored) text = text.substr(8);
      text = unescape(text);
      // The length is checked after unescaping, where each \xHH counts as one byte.
      if (n < 1 || text.size() > 255 || c->texts.count(n)) {
        *error = l.where() + "text number taken twice, out of range, or longer than 255 bytes";
        return false;
      }
      c->texts[n] = text;
      if (stored) c->stored[n] = true;
    }
  }
  {
    LINES l;
    if (!open(l, "actions.txt")) return false;
    while (l.next()) {
      std::istringstream w(l.line);
      int code = 0, kind = 0;
      std::string name;
      w >> code >> kind;
      std::getline(w, name);
      name = trim(name);
      if (code < 1 || code > 425 || kind < 0 || kind > 2 || name.size() > 18) {
        *error = l.where() + "bad action line";
        return false;
      }
      // A repeated code replaces the earlier entry, whereas a repeated text number is an error.
      c->actions[code] = {static_cast<uint8_t>(kind), name};
    }
  }
  {
    LINES l;
    if (!open(l, "states.txt")) return false;
    while (l.next()) {
      const std::size_t tab = l.line.find('\t');
      const int slot = std::stoi(l.line.substr(0, tab));
      // A line without a tab names its slot with an empty text, which the writer leaves as blanks.
      const std::string name = tab == std::string::npos ? "" : trim(l.line.substr(tab + 1));
      if (slot < 1 || slot > 32 || name.size() > 18) {
        *error = l.where() + "bad state line";
        return false;
      }
      c->states[slot] = name;
    }
  }
  {
    LINES l;
    if (!open(l, "language.txt")) return false;
    while (l.next()) {
      std::istringstream w(l.line);
      std::string verb, a, b, x;
      w >> verb >> a >> b >> x;
      if (verb == "letter" && a.size() == 1) {
        c->language = a[0];
      } else if (verb == "pair") {
        const int lo = std::stoi(a, nullptr, 16), up = std::stoi(b, nullptr, 16);
        c->upper[lo] = static_cast<uint8_t>(up);
        c->lower[up] = static_cast<uint8_t>(lo);
      } else if (verb == "range") {
        const int from = std::stoi(a, nullptr, 16), to = std::stoi(b, nullptr, 16), up = std::stoi(x, nullptr, 16);
        // Maps a block of letters by a fixed distance: "range E0 FE C0" pairs E0 with C0, E1 with
        // C1, and so on up to FE with DE.
        for (int i = from; i <= to; ++i) {
          c->upper[i] = static_cast<uint8_t>(up + i - from);
          c->lower[up + i - from] = static_cast<uint8_t>(i);
        }
      } else if (verb == "skip") {
        // Takes one code out of an earlier range, so it must come after it. Following the range
        // above, "skip F7" makes F7 and D7 map to themselves again.
        const int v = std::stoi(a, nullptr, 16);
        const int up = c->upper[v];
        c->upper[v] = static_cast<uint8_t>(v);
        // The reverse entry is reset only if it still leads to this code, so a pairing made since
        // with another letter survives.
        if (c->lower[up] == v) c->lower[up] = static_cast<uint8_t>(up);
      } else {
        *error = l.where() + "bad language line";
        return false;
      }
    }
  }
  {
    LINES l;
    if (!open(l, "menus.txt")) return false;
    while (l.next()) {
      std::istringstream w(trim(l.line));
      std::string verb;
      int n = 0;
      w >> verb >> n;
      if (verb != "menu" || n != static_cast<int>(c->menus.size()) + 1) {
        *error = l.where() + "menu out of order";
        return false;
      }
      c->menus.emplace_back();
      if (!read_menu(l, c->menus.back(), error)) return false;
    }
  }
  {
    LINES l;
    if (!open(l, "dialogs.txt")) return false;
    if (!read_dialogs(l, c, error)) return false;
  }
  return true;
}
