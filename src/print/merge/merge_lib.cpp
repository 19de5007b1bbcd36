// The template merge library. A template is text with commands between the
// run's prefix and suffix (P and S below):
//   P name S                  the value of tag name in the current record
//   P MGREPEAT S ... P MGEND S  the part repeated once per record
//   P MGIF name S ... [P MGELSE S ...] P MGENDIF S   by the logical flag of name
//   P MGNOTFOUND text S       the text shown for tags without a value from here on
//   P MGCOMMANDS S            the browser commands, one script line each
// Outside a repeat part, tags take the values of the first record.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "print/merge/merge_api.h"

namespace {

struct NODE {
  enum KIND { TEXT, TAG, REPEAT, IF, NOTFOUND, COMMANDS } kind = TEXT;
  std::string text;                  // text, tag or flag name, not-found text
  std::vector<NODE> body, other;     // repeat / if parts, else part
};

void fault(int32_t* bad, std::string* why, int32_t code, const std::string& text) {
  if (*bad) return;
  *bad = code;
  *why = text;
}

struct RECORD {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
};

struct RUN {
  std::vector<NODE> nodes;
  std::vector<std::string> tags;
  std::vector<RECORD> records{1};
  std::vector<std::string> commands;
};

// Parses until an end command (one of ends) or the end; the end found.
// The first fault found goes into *bad (a MERGE_ERR_* code) with its text.
std::string parse(const std::string& t, std::size_t& at, const std::string& p, const std::string& s,
                  std::vector<NODE>& out, std::vector<std::string>& tags, std::initializer_list<const char*> ends,
                  int32_t* bad, std::string* why) {
  while (at < t.size()) {
    const std::size_t open = t.find(p, at);
    const std::size_t close = open == std::string::npos ? open : t.find(s, open + p.size());
    if (open == std::string::npos || close == std::string::npos) {
      out.push_back({NODE::TEXT, t.substr(at), {}, {}});
      at = t.size();
      break;
    }
    if (open > at) out.push_back({NODE::TEXT, t.substr(at, open - at), {}, {}});
    std::string cmd = t.substr(open + p.size(), close - open - p.size());
    at = close + s.size();
    const std::size_t sp = cmd.find(' ');
    const std::string word = cmd.substr(0, sp), arg = sp == std::string::npos ? "" : cmd.substr(sp + 1);
    for (const char* e : ends)
      if (word == e) return word;
    if (word == "MGREPEAT") {
      NODE n{NODE::REPEAT, {}, {}, {}};
      if (parse(t, at, p, s, n.body, tags, {"MGEND"}, bad, why) != "MGEND") fault(bad, why, MERGE_ERR_LOOP, "MGREPEAT without MGEND");
      out.push_back(std::move(n));
    } else if (word == "MGIF") {
      NODE n{NODE::IF, arg, {}, {}};
      std::string e = parse(t, at, p, s, n.body, tags, {"MGELSE", "MGENDIF"}, bad, why);
      if (e == "MGELSE") e = parse(t, at, p, s, n.other, tags, {"MGENDIF"}, bad, why);
      if (e != "MGENDIF") fault(bad, why, MERGE_ERR_SYNTAX, "MGIF without MGENDIF");
      out.push_back(std::move(n));
    } else if (word == "MGNOTFOUND") {
      out.push_back({NODE::NOTFOUND, arg, {}, {}});
    } else if (word == "MGCOMMANDS") {
      out.push_back({NODE::COMMANDS, {}, {}, {}});
    } else if (word == "MGEND" || word == "MGELSE" || word == "MGENDIF") {
      fault(bad, why, MERGE_ERR_SYNTAX, word + " without its command");
    } else {
      tags.push_back(cmd);
      out.push_back({NODE::TAG, cmd, {}, {}});
    }
  }
  return {};
}

void render(const std::vector<NODE>& nodes, const RUN& run, const RECORD& rec, std::string& notfound,
            std::string& out) {
  for (const NODE& n : nodes) {
    switch (n.kind) {
      case NODE::TEXT: out += n.text; break;
      case NODE::TAG: {
        auto it = rec.values.find(n.text);
        out += it == rec.values.end() ? notfound : it->second;
        break;
      }
      case NODE::NOTFOUND: notfound = n.text; break;
      case NODE::IF: {
        auto it = rec.flags.find(n.text);
        render(it != rec.flags.end() && it->second ? n.body : n.other, run, rec, notfound, out);
        break;
      }
      case NODE::REPEAT:
        for (const RECORD& r : run.records)
          if (!r.values.empty() || !r.flags.empty()) render(n.body, run, r, notfound, out);
        break;
      case NODE::COMMANDS:
        for (const std::string& c : run.commands) out += c;
        break;
    }
  }
}

// A text as a script's string literal: quotes, backslashes, the characters
// that could end the script element and control characters written as
// escapes, so no text leaves its literal.
std::string js_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == '"' || u == '\\' || u == '<' || u == '>' || u == '&') {
      char e[5];
      std::snprintf(e, sizeof e, "\\x%02X", u);
      out += e;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

char* dup_text(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

class MERGE_IMPL final : public MERGE_CTX {
 public:
  int32_t io_ini(void*, const char* name, const char* prefix, const char* suffix, int32_t, char** error,
                 long* handle, const MERGE_BOX*) override {
    if (error) *error = nullptr;
    const std::string p = prefix ? prefix : "", s = suffix ? suffix : "";
    if (p.empty() || s.empty() || p.size() > 5 || s.size() > 5)
      return fail(error, MERGE_ERR_TOKENS, " (the prefix and the suffix need 1 to 5 characters)");
    // The texts follow the engine's message: the template's name, or what
    // is wrong in it.
    std::ifstream in(name ? name : "", std::ios::binary);
    if (!in) return fail(error, MERGE_ERR_TEMPLATE_OPEN, std::string(" ") + (name ? name : ""));
    std::stringstream b;
    b << in.rdbuf();
    const std::string t = b.str();
    auto run = std::make_unique<RUN>();
    std::size_t at = 0;
    int32_t bad = 0;
    std::string why;
    parse(t, at, p, s, run->nodes, run->tags, {}, &bad, &why);
    if (bad) return fail(error, bad, std::string(" ") + name + ": " + why);
    *handle = ++last_;
    runs_[*handle] = std::move(run);
    return 0;
  }
  int32_t io_get_tag_idx(long h, const char* tag) override {
    RUN* r = find(h);
    if (!r || !tag) return -1;
    for (std::size_t i = 0; i < r->tags.size(); ++i)
      if (r->tags[i] == tag) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t io_value(long h, const char* tag, const char* value, int32_t logical, unsigned long) override {
    RUN* r = find(h);
    if (!r || !tag) return MERGE_ERR_HANDLE;
    r->records.back().values[tag] = value ? value : "";
    r->records.back().flags[tag] = logical != 0;
    return 0;
  }
  int32_t io_record(long h) override {
    RUN* r = find(h);
    if (!r) return MERGE_ERR_HANDLE;
    r->records.emplace_back();
    return 0;
  }
  int32_t wo_add_cmnd(int h, const char* object, const char* event, const char* attribute, void*,
                      const char* command) override {
    RUN* r = find(h);
    if (!r) return MERGE_ERR_HANDLE;
    const std::string handler = attribute && *attribute ? attribute : std::string("on") + (event ? event : "");
    r->commands.push_back("<script>document.getElementById(" + js_text(object) + ").setAttribute(" +
                          js_text(handler.c_str()) + ", " + js_text(command) + ");</script>\n");
    return 0;
  }
  int32_t io_trm(long h, const char* output, char access, const char*, const char*, long) override {
    auto it = runs_.find(h);
    if (it == runs_.end()) return MERGE_ERR_HANDLE;
    std::unique_ptr<RUN> run = std::move(it->second);
    runs_.erase(it);
    std::string out, notfound;
    render(run->nodes, *run, run->records.front(), notfound, out);
    std::ofstream f(output ? output : "", access == 'A' ? std::ios::binary | std::ios::app : std::ios::binary);
    if (!f) return MERGE_ERR_OUTPUT;
    f << out;
    return f ? 0 : MERGE_ERR_OUTPUT;
  }
  void io_chk_free(char* text) override { delete[] text; }

 private:
  RUN* find(long h) {
    auto it = runs_.find(h);
    return it == runs_.end() ? nullptr : it->second.get();
  }
  static int32_t fail(char** error, int32_t code, const std::string& text) {
    if (error) *error = dup_text(text);
    return code;
  }
  std::map<long, std::unique_ptr<RUN>> runs_;
  long last_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) MERGE_CTX* _merge_new_rtc() { return new MERGE_IMPL(); }
extern "C" __attribute__((visibility("default"))) void _merge_del_rtc(MERGE_CTX* ctx) { delete ctx; }
