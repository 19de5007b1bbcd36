// A small JSON Schema validator over nlohmann-json, for the keywords the
// description's schema (tools/app_builder/app.schema.json) uses: type,
// properties, required, additionalProperties false, items, enum, minimum,
// maximum, minLength, maxLength, anyOf and local $ref ("#/$defs/NAME").
// Annotations (title, description, default, examples) are ignored; any
// other keyword is reported as unsupported, so that the schema cannot say
// more than is checked.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct SCHEMA_ERROR {
  std::string pointer;  // where in the document
  std::string what;
};

class SCHEMA_CHECK {
 public:
  explicit SCHEMA_CHECK(const nlohmann::json& schema) : root_(schema) {}

  // The errors of doc (empty: valid); the first of each branch only.
  std::vector<SCHEMA_ERROR> check(const nlohmann::json& doc) {
    errors_.clear();
    walk(root_, doc, "");
    return errors_;
  }

 private:
  static std::string child(const std::string& at, const std::string& key) {
    std::string k;
    for (char c : key) k += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return at + "/" + k;
  }
  static bool type_is(const nlohmann::json& v, const std::string& t) {
    if (t == "object") return v.is_object();
    if (t == "array") return v.is_array();
    if (t == "string") return v.is_string();
    if (t == "integer") return v.is_number_integer();
    if (t == "number") return v.is_number();
    if (t == "boolean") return v.is_boolean();
    if (t == "null") return v.is_null();
    return false;
  }
  const nlohmann::json* resolve(const std::string& ref) {
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0) return nullptr;
    const auto defs = root_.find("$defs");
    if (defs == root_.end()) return nullptr;
    const auto it = defs->find(ref.substr(prefix.size()));
    return it == defs->end() ? nullptr : &*it;
  }
  void add(const std::string& at, const std::string& what) { errors_.push_back({at.empty() ? "/" : at, what}); }

  // False when v does not match s (errors added).
  bool walk(const nlohmann::json& s, const nlohmann::json& v, const std::string& at) {
    static const std::set<std::string> kKnown = {"$schema", "$defs", "title", "description", "default", "examples",
                                                 "type", "properties", "required", "additionalProperties", "items",
                                                 "enum", "minimum", "maximum", "minLength", "maxLength", "anyOf",
                                                 "$ref"};
    for (auto it = s.begin(); it != s.end(); ++it)
      if (!kKnown.count(it.key())) {
        add(at, "the schema keyword \"" + it.key() + "\" is not supported");
        return false;
      }
    if (s.contains("$ref")) {
      const nlohmann::json* target = resolve(s["$ref"].get<std::string>());
      if (!target) {
        add(at, "the schema's reference " + s["$ref"].get<std::string>() + " names nothing");
        return false;
      }
      return walk(*target, v, at);
    }
    if (s.contains("anyOf")) {
      const std::size_t before = errors_.size();
      for (const nlohmann::json& branch : s["anyOf"]) {
        const std::size_t mark = errors_.size();
        if (walk(branch, v, at)) {
          errors_.resize(before);
          return true;
        }
        (void)mark;
      }
      // Report the branch whose error lies deepest (the closest match).
      std::vector<SCHEMA_ERROR> tried(errors_.begin() + static_cast<std::ptrdiff_t>(before), errors_.end());
      errors_.resize(before);
      SCHEMA_ERROR best{at.empty() ? "/" : at, "matches none of its allowed forms"};
      for (const SCHEMA_ERROR& e : tried)
        if (e.pointer.size() > best.pointer.size()) best = e;
      errors_.push_back(best);
      return false;
    }
    if (s.contains("type") && !type_is(v, s["type"].get<std::string>())) {
      add(at, "expected " + s["type"].get<std::string>());
      return false;
    }
    bool ok = true;
    if (s.contains("enum")) {
      bool found = false;
      for (const nlohmann::json& e : s["enum"]) found = found || e == v;
      if (!found) {
        add(at, v.dump() + " is not one of " + s["enum"].dump());
        return false;
      }
    }
    if (v.is_number()) {
      if (s.contains("minimum") && v.get<double>() < s["minimum"].get<double>()) {
        add(at, "below the minimum " + s["minimum"].dump());
        ok = false;
      }
      if (s.contains("maximum") && v.get<double>() > s["maximum"].get<double>()) {
        add(at, "above the maximum " + s["maximum"].dump());
        ok = false;
      }
    }
    if (v.is_string()) {
      const std::size_t n = v.get<std::string>().size();
      if (s.contains("minLength") && n < s["minLength"].get<std::size_t>()) {
        add(at, "shorter than " + s["minLength"].dump() + " characters");
        ok = false;
      }
      if (s.contains("maxLength") && n > s["maxLength"].get<std::size_t>()) {
        add(at, "longer than " + s["maxLength"].dump() + " characters");
        ok = false;
      }
    }
    if (v.is_object()) {
      const nlohmann::json props = s.value("properties", nlohmann::json::object());
      for (const nlohmann::json& r : s.value("required", nlohmann::json::array()))
        if (!v.contains(r.get<std::string>())) {
          add(at, "\"" + r.get<std::string>() + "\" is missing");
          ok = false;
        }
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (props.contains(it.key())) {
          ok = walk(props[it.key()], it.value(), child(at, it.key())) && ok;
        } else if (s.contains("additionalProperties") && s["additionalProperties"] == false) {
          add(child(at, it.key()), "unknown member \"" + it.key() + "\"");
          ok = false;
        }
      }
    }
    if (v.is_array() && s.contains("items"))
      for (std::size_t i = 0; i < v.size(); ++i) ok = walk(s["items"], v[i], at + "/" + std::to_string(i)) && ok;
    return ok;
  }

  const nlohmann::json& root_;
  std::vector<SCHEMA_ERROR> errors_;
};
