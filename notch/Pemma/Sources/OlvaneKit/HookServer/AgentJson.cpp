/*
 * Turns agents' JSON text into nlohmann values and back again. Reading checks the nesting first,
 * then runs the SAX parser over a builder that grows the tree in place and stops at the first
 * repeated key. The pretty writer walks a value recursively and appends to one string, while the
 * compact one leaves the work to nlohmann. Reading and writing share no state, so each call stands
 * alone.
 */
#include "AgentJson.hpp"

#include <tarnwick_core/json/json.hpp>

#include <vector>

namespace pemma::AgentJson {

namespace {

using nlohmann::json;

/// Builds the value like nlohmann's own reader, but refuses a key that an
/// object already holds.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json root;
  std::string error;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool v) override { return add(json(v)); }
  bool number_integer(number_integer_t v) override { return add(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(json(v)); }
  bool string(string_t& v) override { return add(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary value"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    if (stack_.back()->contains(k)) return fail("duplicate key \"" + k + "\"");
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (error.empty()) error = "syntax error at byte " + std::to_string(position);
    return false;
  }

 private:
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  // Puts a value where the parse stands and returns its address: the root when nothing is open,
  // the slot of key_ in an open object, or the end of an open array. For {"a":[1]} the object
  // becomes root, the array lands under "a" and 1 is appended to that array.
  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool add(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json value) {
    stack_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Containers still open, outermost first. The pointers stay valid because only the innermost
  // container grows, so no array reallocates while one of its elements is on the stack.
  std::vector<json*> stack_;
  // One slot serves every depth: a nested container is placed under its key before its own keys
  // overwrite this.
  std::string key_;
};

void writeString(std::string& out, const std::string& s, bool escapeSlashes) {
  // The slash search starts here, because slashes in earlier output are already escaped. Each
  // insert shifts the slash to at + 1, so the search resumes at at + 2: a/b becomes a\/b.
  const std::size_t from = out.size();
  tarnwick_core::json::append_quoted(out, s);
  if (!escapeSlashes) return;
  // No escape the quoting writes holds a "/", so each one here is the text's.
  for (std::size_t at = out.find('/', from); at != std::string::npos; at = out.find('/', at + 2)) out.insert(at, 1, '\\');
}

// `indent` is the level of the line the value starts on; members go one level deeper and the
// closing bracket returns to it.
void writeValue(std::string& out, const json& value, bool escapeSlashes, int indent) {
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // std::map: sorted by key
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        writeString(out, key, escapeSlashes);
        out += ": ";
        writeValue(out, member, escapeSlashes, indent + 1);
      }
      newline(indent);
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        writeValue(out, item, escapeSlashes, indent + 1);
      }
      newline(indent);
      out.push_back(']');
      return;
    }
    case json::value_t::string: writeString(out, value.get_ref<const std::string&>(), escapeSlashes); return;
    default: out += value.dump(); return;
  }
}

}  // namespace

std::expected<json, std::string> parse(std::string_view text) {
  // Checked before parsing, so writeValue, which recurses once per level, is not handed a tree of
  // unbounded depth from here.
  if (tarnwick_core::json::too_deep(text))
    return std::unexpected("nested deeper than " + std::to_string(tarnwick_core::json::MAX_DEPTH) + " levels");
  StrictBuilder builder;
  // The last two arguments refuse text after the value and refuse comments.
  bool ok = json::sax_parse(text, &builder, json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("not valid JSON") : builder.error);
  return std::move(builder.root);
}

std::string pretty(const json& value, bool escapeSlashes) {
  std::string out;
  writeValue(out, value, escapeSlashes, 0);
  out.push_back('\n');
  return out;
}

// The replace handler substitutes invalid UTF-8, where the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace pemma::AgentJson
