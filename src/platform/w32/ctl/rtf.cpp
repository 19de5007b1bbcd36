// Our RTF reader and writer for the rich edit: fonts, colours, bold,
// italic, underline, strike-out, size, raised and lowered text, alignment,
// indents, tab stops, bullets, right-to-left paragraphs, \par, \line, \tab
// and Unicode escapes. Everything else is read past; objects, pictures and
// binary data are skipped by their counted or declared lengths.

#include <algorithm>
#include <climits>
#include <cstring>
#include <cctype>
#include <map>
#include <optional>

#include "platform/w32/ctl/richedit.h"
#include "platform/w32/state.h"

namespace w32::rtf {

// A new document already has one format and one paragraph, so index 0 and end_cf are valid and
// paras has one entry more than the text has breaks.
document::document() { formats.emplace_back(); paras.emplace_back(); }

// Searches from the newest format back, since text tends to repeat a recent one. An index stays
// valid because formats are only added here, not moved or removed.
uint32_t document::intern(const char_format& f) {
  for (size_t i = formats.size(); i-- > 0;)
    if (formats[i] == f) return static_cast<uint32_t>(i);
  formats.push_back(f);
  return static_cast<uint32_t>(formats.size() - 1);
}

// Keeps cf at one entry per byte of text. Each "\r\n" within s starts a paragraph that copies the
// format of the one before it, so paras must not be empty and a pair has to arrive whole in one s.
void document::append(const std::string& s, uint32_t f) {
  text += s;
  cf.insert(cf.end(), s.size(), f);
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '\r' && s[i + 1] == '\n') paras.push_back(paras.back());
}

// Counts the breaks in the text afresh instead of trusting paras. Empty text is one paragraph, and
// "a\r\n" is two, the second empty.
size_t document::paragraph_count() const {
  size_t n = 1;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') ++n;
  return n;
}

namespace {

constexpr int MAX_DEPTH = 100;

// Appends one code point as one to four bytes. U+20AC takes the three-byte branch and gives E2 82
// AC.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes of a code page as UTF-8; '?' for what it does not define.
std::string decode_cp(int cp, const std::string& bytes) {
  // 65001 is the number of the UTF-8 code page, so the bytes need no conversion.
  if (cp == 65001) return bytes;
  bool ok = false;
  std::string name = "CP" + std::to_string(cp);
  std::string out = detail::convert("UTF-8", name.c_str(), bytes.data(), bytes.size(), &ok);
  // A page the converter does not know, or bytes it rejects, get a second try as CP1252. Only if
  // that fails too does each byte become '?'.
  if (!ok) out = detail::convert("UTF-8", "CP1252", bytes.data(), bytes.size(), &ok);
  return ok ? out : std::string(bytes.size(), '?');
}

// Buffers the pulled bytes in 64 KB pieces. It keeps only a reference to the pull function, which
// therefore has to outlive it.
class source {
 public:
  explicit source(const std::function<size_t(char*, size_t)>& pull) : pull_(pull), buf_(1 << 16) {}
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  // One step back right after a successful get() works even across a refill, because fill() sets
  // pos_ to 0 and get() then moves it past the byte returned. After a -1 there is nothing to put
  // back, so callers test for that first.
  void unget() {
    if (pos_ > 0) --pos_;
  }
  // Skips up to n bytes; false when the input ended first.
  bool skip(uint64_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      // Takes what the buffer still holds, then refills. A skip of 100000 bytes from a fresh full
      // buffer takes 65536 and then 34464.
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool fill() {
    if (eof_) return false;
    size_t n = pull_(buf_.data(), buf_.size());
    // A count larger than the buffer cannot be true and ends the input just as 0 does. eof_ then
    // stays set, so pull_ is not called again after it has reported the end.
    if (n == 0 || n > buf_.size()) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = n;
    return true;
  }
  const std::function<size_t(char*, size_t)>& pull_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

enum class dest { text, fonttbl, colortbl, pn };

// What a '{' saves and a '}' restores. parse() copies the top entry for a new group, so changes
// made inside end with the group. li and fi are kept apart from pf because pf.start holds their
// sum, from which neither could be recovered.
struct group_state {
  char_format cf;
  para_format pf;
  LONG li = 0, fi = 0;
  dest d = dest::text;
  int uc = 1;
  bool bullet = false;  // \pnlvlblt seen in this \pn group
};

// Destinations read past whole.
bool skipped_destination(const std::string& w) {
  static const char* const names[] = {
      "pict", "object", "objdata", "info", "stylesheet", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "xe", "tc", "pntext",
      "pntxtb", "pntxta", "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
      "listoverridetable", "rsidtbl", "generator", "nonshppict", "shp", "shpinst", "result",
      "filetbl", "revtbl", "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend", "userprops",
      "xmlnstbl", "mmathPr", "wgrffmtfilter", "background", "template", "comment", "docvar"};
  for (const char* n : names)
    if (w == n) return true;
  return false;
}

class reader {
 public:
  reader(source& src, document& doc) : in_(src), doc_(doc) {}

  bool run() {
    doc_ = document();
    // paragraph_end() adds each paragraph's format at its end and run() adds the last one, so the
    // entry the constructor made would be one too many.
    doc_.paras.clear();
    // Not RTF: the bytes are plain text.
    std::string head;
    int c;
    while ((c = in_.get()) >= 0) {
      head += static_cast<char>(c);
      if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
    }
    const std::string want = "{\\rtf";
    // Counts the blanks before the first other byte. With " {" lead is 1, so the next byte read is
    // compared with want[1], the backslash.
    size_t lead = head.empty() ? 0 : head.size() - 1;
    bool match = c == '{';
    while (match && head.size() - lead < want.size()) {
      c = in_.get();
      if (c < 0) {
        match = false;
        break;
      }
      head += static_cast<char>(c);
      if (head.back() != want[head.size() - lead - 1]) match = false;
    }
    if (!match) {
      // head holds every byte read so far, blanks included, so plain text loses nothing to the
      // test.
      plain(head);
      return false;
    }
    c = in_.get();  // the version number
    while (c >= '0' && c <= '9') c = in_.get();
    // A single space after the version number belongs to the control word. Anything else is the
    // next token and goes back.
    if (c != ' ' && c >= 0) in_.unget();
    // The opening brace was consumed by the signature test, so its group is entered here and
    // parse() starts one level deep.
    stack_.push_back(group_state{});
    // 240 twips are 12 points, the size RTF assumes when no \fs is given. defaults_ keeps this
    // state for \plain.
    stack_.back().cf.height = 240;
    defaults_ = stack_.back().cf;
    bool whole = parse();
    // Bytes still gathered when the reading stops belong to the text, also when parse() gave up
    // early.
    flush();
    // The text after the last \par has no \par of its own, so its paragraph takes the format in
    // force at the end. The stack is empty when a skipped destination closed the outermost group.
    doc_.paras.push_back(stack_.empty() ? para_format{} : top().pf);
    doc_.end_cf = stack_.empty() ? 0 : cf_index();
    if (doc_.formats.empty()) doc_.formats.emplace_back();
    return whole;
  }

 private:
  group_state& top() { return stack_.back(); }

  // Turns lone "\r" and lone "\n" into "\r\n" and keeps existing pairs as one break: "a\nb\r\nc"
  // becomes three paragraphs. The bytes are otherwise taken as they are.
  void plain(const std::string& head) {
    std::string t = head;
    int c;
    while ((c = in_.get()) >= 0) t += static_cast<char>(c);
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\r') {
        if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        out += "\r\n";
      } else if (t[i] == '\n') {
        out += "\r\n";
      } else {
        out += t[i];
      }
    }
    // run() emptied paras, and append() copies the last entry at each break, so one has to be
    // there first.
    doc_.paras.emplace_back();
    doc_.append(out, 0);
  }

  // intern() compares against the list of formats, so its result is kept and reused for every byte
  // until dirty_ is set again.
  uint32_t cf_index() {
    if (dirty_) {
      cf_idx_ = doc_.intern(top().cf);
      dirty_ = false;
    }
    return cf_idx_;
  }

  // Takes text that is already UTF-8. In a font table it is part of a name, and in the other
  // destinations it is dropped.
  void emit(const std::string& utf8) {
    if (top().d == dest::fonttbl) {
      font_name_ += utf8;
      return;
    }
    if (top().d != dest::text) return;
    uint32_t f = cf_index();
    doc_.text += utf8;
    doc_.cf.insert(doc_.cf.end(), utf8.size(), f);
  }
  void emit_char(char ch) {
    if (top().d == dest::text) {
      doc_.text += ch;
      doc_.cf.push_back(cf_index());
    } else if (top().d == dest::fonttbl) {
      // A semicolon ends a font's name, which is stored under the last \f number without its outer
      // spaces. A blank name is stored empty, and \f and \plain then leave the face alone.
      if (ch == ';') {
        size_t a = font_name_.find_first_not_of(' '), b = font_name_.find_last_not_of(' ');
        fonts_[font_no_] = a == std::string::npos ? std::string() : font_name_.substr(a, b - a + 1);
        font_name_.clear();
      } else {
        font_name_ += ch;
      }
    } else if (top().d == dest::colortbl && ch == ';') {
      // An entry without any component means the automatic colour. In "{\colortbl
      // ;\red255\green0\blue0;}" entry 0 is empty and entry 1 is red.
      colors_.push_back(color_set_ ? std::optional<COLORREF>(RGB(red_, green_, blue_)) : std::nullopt);
      red_ = green_ = blue_ = 0;
      color_set_ = false;
    }
  }
  // High bytes gather until something else comes; then they are read in
  // the document's code page.
  void flush() {
    if (pending_.empty()) return;
    std::string u = decode_cp(codepage_, pending_);
    pending_.clear();
    emit(u);
  }
  void byte_in(unsigned char b) {
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return;
    }
    if (b < 0x80) {
      flush();
      emit_char(static_cast<char>(b));
    } else {
      pending_ += static_cast<char>(b);
    }
  }
  void unicode_in(long n) {
    flush();
    uint32_t u = static_cast<uint32_t>(n < 0 ? n + 65536 : n) & 0xFFFF;
    if (u >= 0xD800 && u < 0xDC00) {
      high_ = u;
    } else {
      std::string s;
      if (u >= 0xDC00 && u < 0xE000) {
        if (high_) put_utf8(s, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
        else put_utf8(s, 0xFFFD);
      } else {
        put_utf8(s, u);
      }
      high_ = 0;
      emit(s);
    }
    skip_fallback_ = top().uc;
  }

  // The paragraph takes the format in force at its end, which is how RTF defines it. The two bytes
  // of the break get two entries in cf, to keep one per byte.
  void paragraph_end() {
    flush();
    if (top().d != dest::text) return;
    uint32_t f = cf_index();
    doc_.text += "\r\n";
    doc_.cf.push_back(f);
    doc_.cf.push_back(f);
    doc_.paras.push_back(top().pf);
  }

  // Reads past a group whose '{' and first word are read: its bytes up to
  // the matching '}', binary data by its declared length.
  bool skip_group() {
    // The group's own '{' is already read, so the count starts at 1. Backslashes go through
    // control(), so that "\{" and "\}" do not count as braces.
    int depth = 1;
    while (depth > 0) {
      int c = in_.get();
      if (c < 0) return false;
      if (c == '{') {
        // The open groups and the nesting in here count together towards the same limit.
        if (static_cast<int>(stack_.size()) + depth >= MAX_DEPTH) return false;
        ++depth;
      } else if (c == '}') {
        --depth;
      } else if (c == '\\') {
        std::string w;
        long p = 0;
        bool has = false;
        if (!control(w, p, has)) return false;
        // Binary data may contain braces and backslashes, so it must be passed over by its length
        // and not scanned.
        if (w == "bin" && has && p > 0 && !in_.skip(static_cast<uint64_t>(p))) return false;
      }
    }
    return true;
  }

  // After a backslash: a control word with its parameter, or a control
  // symbol (w holds it alone). False at the end of the input.
  bool control(std::string& w, long& p, bool& has) {
    int c = in_.get();
    if (c < 0) return false;
    has = false;
    p = 0;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      w.assign(1, static_cast<char>(c));
      // Both digits are used up even when they are not hexadecimal; has then stays false and
      // word() ignores the symbol. "\'e9" gives 14 * 16 + 9 = 233.
      if (c == '\'') {
        int h1 = in_.get(), h2 = in_.get();
        auto hex = [](int x) {
          if (x >= '0' && x <= '9') return x - '0';
          if (x >= 'a' && x <= 'f') return x - 'a' + 10;
          if (x >= 'A' && x <= 'F') return x - 'A' + 10;
          return -1;
        };
        if (h1 < 0 || h2 < 0) return false;
        int a = hex(h1), b = hex(h2);
        if (a >= 0 && b >= 0) {
          p = a * 16 + b;
          has = true;
        }
      }
      return true;
    }
    w.clear();
    while ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Letters past 32 are read but not kept, so an endless word cannot grow the string. The
      // words compared with it are all shorter.
      if (w.size() < 32) w += static_cast<char>(c);
      c = in_.get();
    }
    bool neg = false;
    if (c == '-') {
      neg = true;
      c = in_.get();
    }
    long long v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
      // Digits after the tenth are read but not counted, so v cannot overflow, and the value is
      // then capped at INT_MAX.
      if (digits < 10) v = v * 10 + (c - '0');
      ++digits;
      has = true;
      c = in_.get();
    }
    if (v > INT_MAX) v = INT_MAX;
    p = static_cast<long>(neg ? -v : v);
    if (neg && !has) in_.unget();
    // One space after a control word is its delimiter and not text: "\b x" gives "x". Any other
    // byte starts the next token.
    if (c != ' ' && c >= 0) in_.unget();
    return true;
  }

  // RTF gives the left indent of the later lines and the first line relative to it; PARAFORMAT
  // gives the first line and the later ones relative to that. \li720\fi-360 becomes start 360 and
  // offset 360. write() does the reverse.
  void set_indents() {
    top().pf.start = top().li + top().fi;
    top().pf.offset = -top().fi;
  }

  // One control word or symbol in the current group; false to stop.
  bool word(const std::string& w, long p, bool has, bool first_in_group) {
    group_state& g = top();
    char_format& cf = g.cf;
    // Switches such as \b turn on without a parameter or with one other than 0; \b0 turns off.
    auto on = [&] { return !has || p != 0; };
    // Symbols are handled before the flush below, so that several \'hh in a row can gather into
    // one run of bytes.
    if (w.size() == 1 && !std::isalpha(static_cast<unsigned char>(w[0]))) {
      switch (w[0]) {
        case '\'':
          if (has) {
            // An escaped byte counts as one fallback character, like a plain one.
            if (skip_fallback_ > 0) --skip_fallback_;
            else if (p < 0x80) byte_in(static_cast<unsigned char>(p));
            else pending_ += static_cast<char>(p);
          }
          return true;
        case '\\': case '{': case '}':
          byte_in(static_cast<unsigned char>(w[0]));
          return true;
        case '~':
          flush();
          emit("\xC2\xA0");
          return true;
        case '_':
          byte_in('-');
          return true;
        // A backslash before a raw line end means the same as \par.
        case '\r': case '\n':
          paragraph_end();
          return true;
        case '*':
          star_ = true;
          return true;
      }
      return true;
    }
    // Gathered bytes must be written before the word takes effect, or they would get the format it
    // sets.
    flush();
    skip_fallback_ = 0;
    bool star = star_;
    star_ = false;
    // These words name a destination only at the start of a group or after \*. The star marks a
    // destination that a reader may ignore, so a starred word other than the three above is
    // skipped whatever its name.
    if (first_in_group || star) {
      if (w == "fonttbl") { g.d = dest::fonttbl; return true; }
      if (w == "colortbl") { g.d = dest::colortbl; return true; }
      if (w == "pn") { g.d = dest::pn; return true; }
      if (skipped_destination(w) || star) {
        bool whole = skip_group();
        // skip_group() has read the closing brace, so parse() will not see it and the group has to
        // be closed here.
        stack_.pop_back();
        dirty_ = true;
        if (stack_.empty()) return false;
        return whole;
      }
    }
    if (w == "bin") return !has || p <= 0 || in_.skip(static_cast<uint64_t>(p));
    if (g.d == dest::fonttbl) {
      // The name follows as text and is stored under this number at its semicolon.
      if (w == "f") font_no_ = p;
      return true;
    }
    if (g.d == dest::colortbl) {
      if (w == "red") red_ = static_cast<BYTE>(std::clamp<long>(p, 0, 255)), color_set_ = true;
      else if (w == "green") green_ = static_cast<BYTE>(std::clamp<long>(p, 0, 255)), color_set_ = true;
      else if (w == "blue") blue_ = static_cast<BYTE>(std::clamp<long>(p, 0, 255)), color_set_ = true;
      return true;
    }
    if (g.d == dest::pn) {
      if (w == "pnlvlblt") g.bullet = true;
      return true;
    }
    if (w == "rtf" || w == "ansi") return true;
    if (w == "ansicpg") { if (has && p > 0) codepage_ = static_cast<int>(p); return true; }
    // The font table comes after \deff, so only the number is kept and \plain looks up the face.
    if (w == "deff") { deff_ = p; return true; }
    if (w == "uc") { g.uc = static_cast<int>(std::clamp<long>(p, 0, 10)); return true; }
    if (w == "u") { unicode_in(p); return true; }
    if (w == "par") { paragraph_end(); return true; }
    if (w == "line") { byte_in('\v'); return true; }
    if (w == "tab") { byte_in('\t'); return true; }
    // These characters are written as UTF-8 directly. Through byte_in() their high bytes would be
    // converted from the document's code page.
    if (w == "emdash") { emit("\xE2\x80\x94"); return true; }
    if (w == "endash") { emit("\xE2\x80\x93"); return true; }
    if (w == "bullet") { emit("\xE2\x80\xA2"); return true; }
    if (w == "lquote") { emit("\xE2\x80\x98"); return true; }
    if (w == "rquote") { emit("\xE2\x80\x99"); return true; }
    if (w == "ldblquote") { emit("\xE2\x80\x9C"); return true; }
    if (w == "rdblquote") { emit("\xE2\x80\x9D"); return true; }
    dirty_ = true;
    if (w == "plain") {
      char_format d = defaults_;
      auto it = fonts_.find(deff_);
      if (it != fonts_.end() && !it->second.empty()) d.face = it->second;
      cf = d;
    } else if (w == "b") {
      cf.effects = on() ? cf.effects | CFE_BOLD : cf.effects & ~CFE_BOLD;
    } else if (w == "i") {
      cf.effects = on() ? cf.effects | CFE_ITALIC : cf.effects & ~CFE_ITALIC;
    } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") {
      cf.effects = on() ? cf.effects | CFE_UNDERLINE : cf.effects & ~CFE_UNDERLINE;
    } else if (w == "ulnone") {
      cf.effects &= ~CFE_UNDERLINE;
    } else if (w == "strike") {
      cf.effects = on() ? cf.effects | CFE_STRIKEOUT : cf.effects & ~CFE_STRIKEOUT;
    } else if (w == "protect") {
      cf.effects = on() ? cf.effects | CFE_PROTECTED : cf.effects & ~CFE_PROTECTED;
    } else if (w == "f") {
      auto it = fonts_.find(p);
      if (it != fonts_.end() && !it->second.empty()) cf.face = it->second;
    } else if (w == "fs") {
      // \fs counts half-points, each 10 twips: \fs24 is 240. A size of 0 or less is ignored, and
      // the largest gives 32760 twips.
      if (has && p > 0) cf.height = std::min<long>(p, 3276) * 10;
    } else if (w == "cf") {
      size_t i = static_cast<size_t>(std::max<long>(p, 0));
      // A number past the table, or an entry without components, selects the automatic colour.
      if (i < colors_.size() && colors_[i]) {
        cf.color = *colors_[i];
        cf.effects &= ~CFE_AUTOCOLOR;
      } else {
        cf.color = 0;
        cf.effects |= CFE_AUTOCOLOR;
      }
    } else if (w == "up") {
      cf.offset = std::clamp<long>(p, 0, 3276) * 10;
    } else if (w == "dn") {
      cf.offset = -std::clamp<long>(p, 0, 3276) * 10;
    } else if (w == "pard") {
      g.pf = para_format{};
      // li and fi go back with pf; otherwise the next \li or \fi would bring the old indents back
      // through set_indents().
      g.li = g.fi = 0;
    } else if (w == "ql" || w == "qj") {
      // Justified text is read as left-aligned, as the PFA_ values have no such alignment.
      g.pf.align = PFA_LEFT;
    } else if (w == "qr") {
      g.pf.align = PFA_RIGHT;
    } else if (w == "qc") {
      g.pf.align = PFA_CENTER;
    } else if (w == "li") {
      // The bound keeps the sum of li and fi within a LONG.
      g.li = std::clamp<long>(p, -1000000, 1000000);
      set_indents();
    } else if (w == "fi") {
      g.fi = std::clamp<long>(p, -1000000, 1000000);
      set_indents();
    } else if (w == "ri") {
      g.pf.right = std::clamp<long>(p, -1000000, 1000000);
    } else if (w == "tx") {
      if (g.pf.tabs.size() < MAX_TAB_STOPS && p > 0) g.pf.tabs.push_back(p);
    } else if (w == "rtlpar") {
      g.pf.effects |= PFE_RTLPARA;
    } else if (w == "ltrpar") {
      g.pf.effects &= static_cast<WORD>(~PFE_RTLPARA);
    } else {
      dirty_ = false;
    }
    return true;
  }

  bool parse() {
    bool first = false;
    for (;;) {
      int c = in_.get();
      if (c < 0) return false;
      if (c == '{') {
        flush();
        skip_fallback_ = 0;
        if (static_cast<int>(stack_.size()) >= MAX_DEPTH) return false;
        group_state g = top();
        // The flag describes one group and must not pass to the groups inside it.
        g.bullet = false;
        stack_.push_back(g);
        first = true;
        continue;
      }
      if (c == '}') {
        flush();
        skip_fallback_ = 0;
        // Copied before the pop, because the bullet flag is needed once the group is gone.
        group_state done = top();
        stack_.pop_back();
        dirty_ = true;
        if (stack_.empty()) {
          // run() still needs the top entry for the last paragraph and end_cf. What follows the
          // closing brace is not read.
          stack_.push_back(done);  // the document's own state stays for the end
          return true;
        }
        // The bullet belongs to the paragraph around the \pn group, so it is handed to the
        // enclosing state when that state holds text.
        if (done.d == dest::pn && top().d == dest::text && done.bullet) top().pf.numbering = PFN_BULLET;
        first = false;
        continue;
      }
      if (c == '\\') {
        std::string w;
        long p;
        bool has;
        if (!control(w, p, has)) return false;
        bool f = first;
        first = false;
        if (w == "*") {
          star_ = true;
          // The star does not use up the first position: the word after it still names the group's
          // destination.
          first = f;
          continue;
        }
        if (!word(w, p, has, f)) return false;
        continue;
      }
      // Raw line ends only lay out the RTF source; breaks in the text come from \par and \line.
      if (c == '\r' || c == '\n') continue;
      first = false;
      byte_in(static_cast<unsigned char>(c));
    }
  }

  source& in_;
  document& doc_;
  std::vector<group_state> stack_;
  char_format defaults_;
  std::map<long, std::string> fonts_;
  long font_no_ = 0, deff_ = 0;
  std::string font_name_;
  std::vector<std::optional<COLORREF>> colors_;
  BYTE red_ = 0, green_ = 0, blue_ = 0;
  bool color_set_ = false;
  int codepage_ = 1252;
  std::string pending_;
  int skip_fallback_ = 0;
  uint32_t high_ = 0;
  bool star_ = false;
  bool dirty_ = true;
  uint32_t cf_idx_ = 0;
};

// Appends the bytes from a up to b of s as ASCII RTF. A UTF-8 sequence has to lie wholly inside
// the range: one that b cuts off is written as U+FFFD, byte by byte.
void escape_into(std::string& out, const std::string& s, size_t a, size_t b) {
  size_t i = a;
  while (i < b) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\t') {
      out += "\\tab ";
      ++i;
    } else if (c == '\v') {
      out += "\\line ";
      ++i;
    } else if (c == '\r' || c == '\n') {
      // Line ends are dropped because write() puts out \par for each break itself. Other control
      // characters have no form here and go too.
      ++i;
    } else if (c < 0x20) {
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A UTF-8 sequence as \uN? (UTF-16 units, signed).
      uint32_t cp = 0xFFFD;
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (n > 1 && i + n <= b) {
        cp = c & (0x7F >> n);
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
          unsigned char d = static_cast<unsigned char>(s[i + k]);
          if ((d & 0xC0) != 0x80) ok = false;
          cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
          cp = 0xFFFD;
          // After a malformed sequence only the lead byte is passed, so that a good character
          // right after it is not lost.
          n = 1;
        }
      } else {
        n = 1;
      }
      auto unit = [&](uint32_t u) {
        out += "\\u";
        // The parameter is signed, so units above 32767 are written less 65536: FFFD becomes -3.
        // The '?' is the one fallback character a reader skips by default.
        out += std::to_string(u > 32767 ? static_cast<long>(u) - 65536 : static_cast<long>(u));
        out += '?';
      };
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
      i += n;
    }
  }
}

}  // namespace

bool read(const std::function<size_t(char*, size_t)>& pull, document& doc) {
  source src(pull);
  reader r(src, doc);
  return r.run();
}

// Serves the string piece by piece through the other overload. At its end k is 0, which the source
// takes as the end of the input.
bool read(const std::string& rtf, document& doc) {
  size_t at = 0;
  return read(
      [&](char* buf, size_t n) {
        size_t k = std::min(n, rtf.size() - at);
        memcpy(buf, rtf.data() + at, k);
        at += k;
        return k;
      },
      doc);
}

std::string write(const document& doc) {
  std::vector<std::string> faces;
  std::vector<COLORREF> colors;
  auto face_no = [&](const std::string& f) {
    auto it = std::find(faces.begin(), faces.end(), f);
    if (it != faces.end()) return static_cast<size_t>(it - faces.begin());
    faces.push_back(f);
    return faces.size() - 1;
  };
  // Numbers start at 1, since entry 0 of the colour table is the empty one for the automatic
  // colour.
  auto color_no = [&](COLORREF c) {
    auto it = std::find(colors.begin(), colors.end(), c);
    if (it != colors.end()) return static_cast<size_t>(it - colors.begin()) + 1;
    colors.push_back(c);
    return colors.size();
  };
  // Only formats that some byte or the end of the text refers to put their fonts and colours in
  // the tables, as formats may hold unused ones.
  std::vector<bool> used(doc.formats.size(), false);
  for (uint32_t f : doc.cf)
    if (f < used.size()) used[f] = true;
  if (doc.end_cf < used.size()) used[doc.end_cf] = true;
  for (size_t i = 0; i < doc.formats.size(); ++i) {
    if (!used[i]) continue;
    face_no(doc.formats[i].face);
    if (!(doc.formats[i].effects & CFE_AUTOCOLOR)) color_no(doc.formats[i].color);
  }
  if (faces.empty()) faces.push_back(doc.formats.empty() ? char_format{}.face : doc.formats[0].face);

  std::string body;
  body.reserve(doc.text.size() + doc.text.size() / 8 + 256);
  // An index outside formats falls back to a default format instead of reading past the vector.
  auto fmt_of = [&](uint32_t f) -> const char_format& {
    static const char_format none;
    return f < doc.formats.size() ? doc.formats[f] : none;
  };
  const char_format* last_head = nullptr;
  auto run_head = [&](const char_format& cf) {
    // A run in the same format needs no new head, even in a later paragraph, because \pard resets
    // only the paragraph's format.
    if (last_head && *last_head == cf) return;
    last_head = &cf;
    // \plain clears all effects first, so only those that are set need a word.
    body += "\\plain\\f";
    body += std::to_string(face_no(cf.face));
    body += "\\fs";
    // Back from twips to half-points, at least 1, because the reader ignores \fs0.
    body += std::to_string(std::max<LONG>(1, cf.height / 10));
    if (cf.effects & CFE_BOLD) body += "\\b";
    if (cf.effects & CFE_ITALIC) body += "\\i";
    if (cf.effects & CFE_UNDERLINE) body += "\\ul";
    if (cf.effects & CFE_STRIKEOUT) body += "\\strike";
    if (cf.effects & CFE_PROTECTED) body += "\\protect";
    if (!(cf.effects & CFE_AUTOCOLOR)) {
      body += "\\cf";
      body += std::to_string(color_no(cf.color));
    }
    if (cf.offset > 0) body += "\\up" + std::to_string(cf.offset / 10);
    if (cf.offset < 0) body += "\\dn" + std::to_string(-cf.offset / 10);
    // The space ends the last control word, so text that begins with a letter or digit is not read
    // as part of it.
    body += ' ';
  };
  size_t para = 0, i = 0, n = doc.text.size();
  while (true) {
    const para_format& pf = para < doc.paras.size() ? doc.paras[para] : para_format{};
    body += "\\pard";
    // \pntext holds a literal bullet for readers that do not know \pn. Our reader skips it and
    // sets the numbering from \pnlvlblt.
    if (pf.numbering == PFN_BULLET) body += "{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb\\'b7}}";
    // The words end with one always there, so a space can delimit them.
    body += pf.align == PFA_RIGHT ? "\\qr" : pf.align == PFA_CENTER ? "\\qc" : "\\ql";
    // The reverse of set_indents(): start 360 and offset 360 give \li720 and \fi-360.
    LONG li = pf.start + pf.offset, fi = -pf.offset;
    if (li) body += "\\li" + std::to_string(li);
    if (fi) body += "\\fi" + std::to_string(fi);
    if (pf.right) body += "\\ri" + std::to_string(pf.right);
    for (LONG t : pf.tabs) body += "\\tx" + std::to_string(t);
    if (pf.effects & PFE_RTLPARA) body += "\\rtlpar";
    body += ' ';
    size_t end = doc.text.find("\r\n", i);
    bool last = end == std::string::npos;
    if (last) end = n;
    // The paragraph's runs; an empty paragraph still gets its format.
    size_t j = i;
    // An empty paragraph takes the format of its break, or end_cf when it is the last one, so the
    // format to type in survives.
    if (j == end) run_head(fmt_of(last ? doc.end_cf : (j < doc.cf.size() ? doc.cf[j] : doc.end_cf)));
    while (j < end) {
      uint32_t f = j < doc.cf.size() ? doc.cf[j] : 0;
      size_t k = j + 1;
      while (k < end && (k < doc.cf.size() ? doc.cf[k] : 0) == f) ++k;
      run_head(fmt_of(f));
      escape_into(body, doc.text, j, k);
      j = k;
    }
    if (last) break;
    // The reader gives the "\r\n" the format in force at \par, so that format has to be set before
    // it. The raw line end after \par is only layout.
    if (end < doc.cf.size()) run_head(fmt_of(doc.cf[end]));  // the break's own format
    body += "\\par\r\n";
    i = end + 2;
    ++para;
  }
  // The tables are put together after the body, because run_head() may still add the face of the
  // fallback format while the body is written.
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (size_t f = 0; f < faces.size(); ++f) {
    out += "{\\f" + std::to_string(f) + "\\fnil ";
    std::string name;
    escape_into(name, faces[f], 0, faces[f].size());
    // A semicolon would end the name early in the font table, so it is taken out.
    name.erase(std::remove(name.begin(), name.end(), ';'), name.end());
    out += name + ";}";
  }
  out += "}\r\n";
  if (!colors.empty()) {
    // The lone semicolon is entry 0, the automatic colour, which makes color_no()'s numbers match.
    out += "{\\colortbl ;";
    for (COLORREF c : colors)
      out += "\\red" + std::to_string(GetRValue(c)) + "\\green" + std::to_string(GetGValue(c)) + "\\blue" +
             std::to_string(GetBValue(c)) + ";";
    out += "}\r\n";
  }
  out += body;
  out += "}\r\n";
  return out;
}

}  // namespace w32::rtf
