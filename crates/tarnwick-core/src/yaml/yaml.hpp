#pragma once
// YAML documents read with libyaml into plain nodes: what plug-ins' front
// matter and agents' configuration files hold, for checks that must see
// every spelling YAML allows (flow mappings, quoted and complex keys,
// anchors, aliases and merge keys). Nothing is written here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::yaml {

/// One node. A mapping keeps its pairs in order as key, value, key, value.
struct Node {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  std::string text;         ///< Scalar: its value, quotes and escapes gone
  std::vector<Node> items;  ///< Sequence: its items; Mapping: keys and values
  bool operator==(const Node&) const = default;
};

/// The most nodes one document may unfold to (aliases counted each time
/// they are used) and the deepest nesting.
inline constexpr std::size_t NODE_LIMIT = 100'000;
inline constexpr std::size_t DEPTH_LIMIT = 256;

/// Reads one YAML document. An empty text (or only comments) is an empty
/// mapping. Fails with a message naming the line for text that is not
/// YAML, for a second document, and past the limits above.
std::expected<Node, std::string> parse(std::string_view text);

/// The value of `key` in a mapping, merge keys ("<<") followed; nothing
/// when `node` is no mapping or lacks the key.
const Node* find(const Node& node, std::string_view key);

/// The front matter of a Markdown text: what lies between a first line
/// "---" (after blank lines and a byte order mark) and the next line "---"
/// or "...". Nothing when the text has none.
std::optional<std::string_view> front_matter(std::string_view text);

}  // namespace tarnwick_core::yaml
