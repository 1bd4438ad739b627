#pragma once
// A reader agent's reply: the schema every reader is given, the one JSON
// object found in whatever text came back, and the quote check that turns it
// into the stored state of a reading. The reader is not trusted to obey.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_kb/docs.hpp>

namespace tarnwick_kb::docs {

struct RawConcept {
  std::string name, kind, summary, quote;
  bool operator==(const RawConcept&) const = default;
};
struct RawRelation {
  std::string from, to, kind;
  bool operator==(const RawRelation&) const = default;
};
struct RawReply {
  std::vector<RawConcept> concepts;
  std::vector<RawRelation> relations;
  bool operator==(const RawReply&) const = default;
};

struct ReplyError {
  enum class Kind { NoObject, ManyObjects, Shape };
  Kind kind = Kind::NoObject;
  std::string detail;
  /// "the reply holds no JSON object", "… more than one JSON object",
  /// "the reply JSON has the wrong shape: <detail>".
  auto text() const -> std::string;
  bool operator==(const ReplyError&) const = default;
};

/// The JSON Schema every reader is given (941 bytes).
extern const std::string_view REPLY_SCHEMA;

/// The one JSON object of a reply text, read as a `RawReply`.
auto parse_reply(std::string_view text) -> std::expected<RawReply, ReplyError>;
/// Keeps the concepts whose quote (white space removed) occurs in the
/// document's text; without a text every concept is kept unverified.
auto verify(RawReply reply, const std::optional<std::string>& text) -> DocState;
/// `text` without its Unicode white space.
auto without_whitespace(std::string_view text) -> std::string;

}  // namespace tarnwick_kb::docs
