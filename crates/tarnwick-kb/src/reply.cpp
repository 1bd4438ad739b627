/*
 * Extracts one JSON object from free text, checks its shape and keeps the concepts whose quotes
 * occur in the source text. `parse_reply` finds the object, has `read_reply` read it strictly and
 * rejects blank fields; `verify` then takes the parsed reply and produces the final state. Shape
 * problems travel as the JSON reader's messages and end up in the error's detail.
 */
#include <tarnwick_kb/reply.hpp>

#include <array>
#include <unordered_set>

#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_kb::docs {

namespace json = tarnwick_core::json;

// Must stay in step with the key lists in `read_reply`, which enforce the same fields. `minLength`
// still admits a string of spaces, which `parse_reply` rejects; only "quote" may be empty.
const std::string_view REPLY_SCHEMA = R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["concepts", "relations"],
  "properties": {
    "concepts": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["name", "kind", "summary", "quote"],
        "properties": {
          "name": { "type": "string", "minLength": 1 },
          "kind": { "type": "string", "minLength": 1 },
          "summary": { "type": "string", "minLength": 1 },
          "quote": { "type": "string" }
        }
      }
    },
    "relations": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["from", "to", "kind"],
        "properties": {
          "from": { "type": "string", "minLength": 1 },
          "to": { "type": "string", "minLength": 1 },
          "kind": { "type": "string", "minLength": 1 }
        }
      }
    }
  }
})";

namespace {

// The characters with Unicode's White_Space property, so no-break and ideographic spaces count as
// well as the ASCII ones.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// True for an empty string. A byte that does not decode counts as content.
bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = platform::utf8::next(s, i);
    if (!c || !is_space(*c)) return false;
  }
  return true;
}

// Reads an object of string fields with exactly the keys given: a missing
// one, another one or a value that is no string is the reader's message.
template <std::size_t N>
void read_strings(json::Reader& r, std::string_view what, const std::array<std::string_view, N>& keys,
                  const std::array<std::string*, N>& out) {
  // Failures are left in the reader, and `out` may then be partly filled, so callers must check
  // `r.ok()` before using the strings.
  if (!r.begin_object(what)) return;
  std::array<bool, N> seen{};
  std::string key;
  while (r.ok() && r.next_key(key)) {
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N) {
      std::string expected = "one of ";
      for (std::size_t k = 0; k < N; ++k) expected += (k ? ", `" : "`") + std::string(keys[k]) + "`";
      r.fail("unknown field `" + key + "`, expected " + expected);
      return;
    }
    // Tested before the value is read, so a repeated key cannot overwrite the first value.
    if (seen[i]) {
      r.fail("duplicate field `" + key + "`");
      return;
    }
    seen[i] = true;
    *out[i] = r.read_string();
  }
  // Leave before the missing-field check, so that the earlier error stays the one reported.
  if (!r.ok()) return;
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i]) {
      r.fail("missing field `" + std::string(keys[i]) + "`");
      return;
    }
}

// The reader's message without its position: the object was parsed already.
std::string message_of(const json::Reader& r) { return r.error().message; }

auto read_reply(std::string_view object) -> std::expected<RawReply, std::string> {
  json::Reader r(object);
  RawReply reply;
  bool concepts = false, relations = false;
  if (r.begin_object("struct RawReply")) {
    std::string key;
    while (r.ok() && r.next_key(key)) {
      // The flag makes a second "concepts" fall through to the duplicate branch below.
      if (key == "concepts" && !concepts) {
        concepts = true;
        reply.concepts = json::read_list(r, [](json::Reader& rr) {
          RawConcept c;
          read_strings<4>(rr, "struct RawConcept", {"name", "kind", "summary", "quote"}, {&c.name, &c.kind, &c.summary, &c.quote});
          return c;
        });
      } else if (key == "relations" && !relations) {
        relations = true;
        reply.relations = json::read_list(r, [](json::Reader& rr) {
          RawRelation x;
          read_strings<3>(rr, "struct RawRelation", {"from", "to", "kind"}, {&x.from, &x.to, &x.kind});
          return x;
        });
      } else if (key == "concepts" || key == "relations") {
        r.fail("duplicate field `" + key + "`");
      } else {
        r.fail("unknown field `" + key + "`, expected `concepts` or `relations`");
      }
    }
    // Only one missing list is reported: for `{}` this call fails the reader, and the check for
    // "relations" is then skipped.
    if (r.ok() && !concepts) r.fail("missing field `concepts`");
    if (r.ok() && !relations) r.fail("missing field `relations`");
  }
  if (!r.ok()) return std::unexpected(message_of(r));
  return reply;
}

}  // namespace

auto ReplyError::text() const -> std::string {
  switch (kind) {
    case Kind::NoObject: return "the reply holds no JSON object";
    case Kind::ManyObjects: return "the reply holds more than one JSON object";
    case Kind::Shape: return "the reply JSON has the wrong shape: " + detail;
  }
  return {};
}

auto without_whitespace(std::string_view text) -> std::string {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto c = platform::utf8::next(text, i);
    // Guarantees progress when the decoder did not move; the undecoded byte is then kept in the
    // output.
    if (i == start) ++i;
    if (c && is_space(*c)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Tries each opening brace as the start of a JSON value, so prose around the object is allowed. In
// `Use {x}: {"concepts":[],"relations":[]}` the first brace fails to parse and the second gives
// the only candidate. Two objects are refused even if just one has the right shape, since nothing
// is read for shape until the count is known.
auto parse_reply(std::string_view text) -> std::expected<RawReply, ReplyError> {
  std::vector<std::string_view> candidates;
  std::size_t pos = 0;
  while ((pos = text.find('{', pos)) != std::string_view::npos) {
    // One value from this brace; what follows it is not read.
    json::Reader r(text.substr(pos));
    r.skip_value();
    if (r.ok()) {
      // The reader's position counts from this brace, so `pos` is added to get an offset in
      // `text`.
      std::size_t end = pos + r.mark().pos;
      candidates.push_back(text.substr(pos, end - pos));
      // Jumping past the whole value keeps its nested objects from being counted as further
      // candidates.
      pos = end;
    } else {
      // Move on by one byte only, because a complete object may still start inside the text that
      // failed.
      ++pos;
    }
  }
  if (candidates.empty()) return std::unexpected(ReplyError{ReplyError::Kind::NoObject, {}});
  if (candidates.size() > 1) return std::unexpected(ReplyError{ReplyError::Kind::ManyObjects, {}});
  auto reply = read_reply(candidates.front());
  if (!reply) return std::unexpected(ReplyError{ReplyError::Kind::Shape, reply.error()});
  // The reader has only proved that the fields are strings. "quote" is not checked here, since
  // `verify` deals with empty quotes.
  auto empty = [](std::string_view field) { return ReplyError{ReplyError::Kind::Shape, "`" + std::string(field) + "` is empty"}; };
  for (const auto& c : reply->concepts) {
    if (blank(c.name)) return std::unexpected(empty("name"));
    if (blank(c.kind)) return std::unexpected(empty("kind"));
    if (blank(c.summary)) return std::unexpected(empty("summary"));
  }
  for (const auto& x : reply->relations) {
    if (blank(x.from)) return std::unexpected(empty("from"));
    if (blank(x.to)) return std::unexpected(empty("to"));
    if (blank(x.kind)) return std::unexpected(empty("kind"));
  }
  // Moved explicitly: `*reply` is a part of a local variable, so a plain return would copy it.
  return std::move(*reply);
}

// Takes the reply by value and moves its strings into the result. Without `text` there is nothing
// to compare with, so every concept is kept and its last field is false.
auto verify(RawReply reply, const std::optional<std::string>& text) -> DocState {
  Done done;
  std::optional<std::string> compact;
  if (text) compact = without_whitespace(*text);
  for (auto& c : reply.concepts) {
    if (compact) {
      // Both sides lose their white space, so a quote wrapped differently still matches: "two\n
      // words" and "two words" both become "twowords".
      std::string q = without_whitespace(c.quote);
      // The empty case needs its own test, because `find` reports an empty string as found at 0.
      if (q.empty() || compact->find(q) == std::string::npos) {
        ++done.dropped;
        continue;
      }
    }
    done.concepts.push_back({std::move(c.name), std::move(c.kind), std::move(c.summary), std::move(c.quote), compact.has_value()});
  }
  // With no concept left the whole result is a failure, and the relations and the dropped count go
  // with it.
  if (done.concepts.empty()) return Failed{"no concepts"};
  // Built after the dropping, so relations to dropped concepts go too: with A and B kept and C
  // dropped, A to B stays and B to C does not. Names must match exactly, and `dropped` does not
  // count lost relations.
  std::unordered_set<std::string> names;
  for (const auto& c : done.concepts) names.insert(c.name);
  for (auto& x : reply.relations)
    if (names.contains(x.from) && names.contains(x.to)) done.relations.push_back({std::move(x.from), std::move(x.to), std::move(x.kind)});
  return done;
}

}  // namespace tarnwick_kb::docs
