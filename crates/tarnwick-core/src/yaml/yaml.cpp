/*
 * Parses YAML with libyaml into a tree of nodes that owns its strings, and looks keys up in that
 * tree. parse loads one document, lets Reader copy it under the size and depth limits, then loads
 * once more to make sure nothing follows. find works on the finished tree and resolves merge keys
 * at lookup time, since parse keeps them as ordinary pairs. front_matter is a separate step that
 * cuts the YAML part out of a Markdown text, ready to be given to parse.
 */
#include <tarnwick_core/yaml/yaml.hpp>

#include <yaml.h>

#include <fmt/format.h>

namespace tarnwick_core::yaml {

namespace {

// Copies one loaded document. doc is borrowed and must stay alive during the copy; built counts
// over the whole tree, and error is set when convert returns false.
struct Reader {
  yaml_document_t* doc;
  std::size_t built = 0;
  std::string error;

  bool convert(yaml_node_t* in, Node& out, std::size_t depth) {
    if (!in) {
      error = "the YAML refers to a node that does not exist";
      return false;
    }
    // An alias leads to the same libyaml node as its anchor, so a node used ten times is copied
    // and counted ten times. Counting before the copy stops nested aliases from growing without
    // bound.
    if (++built > NODE_LIMIT) {
      error = fmt::format("the YAML unfolds to more than {} nodes", NODE_LIMIT);
      return false;
    }
    // The root has depth 0, so depth 256 still passes and 257 fails. This also ends the recursion
    // for a node that contains itself, as in "&a [*a]".
    if (depth > DEPTH_LIMIT) {
      error = fmt::format("the YAML nests deeper than {} levels", DEPTH_LIMIT);
      return false;
    }
    switch (in->type) {
      case YAML_SCALAR_NODE:
        out.kind = Node::Kind::Scalar;
        // The length is passed along because a scalar may contain zero bytes.
        out.text.assign(reinterpret_cast<const char*>(in->data.scalar.value), in->data.scalar.length);
        return true;
      case YAML_SEQUENCE_NODE:
        out.kind = Node::Kind::Sequence;
        for (yaml_node_item_t* item = in->data.sequence.items.start; item < in->data.sequence.items.top; ++item) {
          out.items.emplace_back();
          // The reference to the new last item stays valid, because the call adds to that item's
          // own list and not to this one.
          if (!convert(yaml_document_get_node(doc, *item), out.items.back(), depth + 1)) return false;
        }
        return true;
      case YAML_MAPPING_NODE:
        out.kind = Node::Kind::Mapping;
        // Key and value are added in turn, which keeps the item count even; find relies on this
        // when it steps by two.
        for (yaml_node_pair_t* pair = in->data.mapping.pairs.start; pair < in->data.mapping.pairs.top; ++pair) {
          out.items.emplace_back();
          if (!convert(yaml_document_get_node(doc, pair->key), out.items.back(), depth + 1)) return false;
          out.items.emplace_back();
          if (!convert(yaml_document_get_node(doc, pair->value), out.items.back(), depth + 1)) return false;
        }
        return true;
      default:
        out = Node{Node::Kind::Mapping, {}, {}};
        return true;
    }
  }
};

// libyaml counts lines from 0. The message is read out of the parser, so call this before the
// parser is deleted.
std::string problem(const yaml_parser_t& parser) {
  return fmt::format("the YAML is not valid at line {}: {}", parser.problem_mark.line + 1,
                     parser.problem ? parser.problem : "unknown error");
}

}  // namespace

std::expected<Node, std::string> parse(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::unexpected(std::string("the YAML reader could not start"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_document_t doc;
  if (!yaml_parser_load(&parser, &doc)) {
    std::string why = problem(parser);
    yaml_parser_delete(&parser);
    return std::unexpected(why);
  }
  // Stays an empty mapping when the document has no root, as for an empty text.
  Node out{Node::Kind::Mapping, {}, {}};
  Reader reader{&doc};
  bool ok = true;
  if (yaml_node_t* root = yaml_document_get_root_node(&doc)) ok = reader.convert(root, out, 0);
  // out holds copies, so the document can go before the result is used.
  yaml_document_delete(&doc);
  if (!ok) {
    yaml_parser_delete(&parser);
    return std::unexpected(reader.error);
  }
  // A second document in the same text is refused: a reader that takes
  // only the first would see less than one that takes them all.
  yaml_document_t next;
  if (!yaml_parser_load(&parser, &next)) {
    std::string why = problem(parser);
    yaml_parser_delete(&parser);
    return std::unexpected(why);
  }
  // At the end of the input libyaml yields a document without a root, so "a: 1" alone passes and
  // "a: 1", "---", "b: 2" on three lines is refused.
  const bool more = yaml_document_get_root_node(&next) != nullptr;
  yaml_document_delete(&next);
  yaml_parser_delete(&parser);
  if (more) return std::unexpected(std::string("the YAML holds more than one document"));
  return out;
}

// The mapping's own pairs are searched before merged ones, so {<<: {a: 1}, a: 2} gives 2 for "a";
// of duplicate keys the first wins. The pointer leads into node and lasts as long as that tree is
// unchanged.
const Node* find(const Node& node, std::string_view key) {
  if (node.kind != Node::Kind::Mapping) return nullptr;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const Node& k = node.items[i];
    if (k.kind == Node::Kind::Scalar && k.text == key) return &node.items[i + 1];
  }
  // Merge keys bring in the pairs of another mapping, or of each in a list.
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const Node& k = node.items[i];
    if (k.kind != Node::Kind::Scalar || k.text != "<<") continue;
    const Node& merged = node.items[i + 1];
    // The recursive call follows merge keys inside the merged mapping too. For a list it returns
    // null, and the items are then tried in order, the earliest hit winning.
    if (const Node* hit = find(merged, key)) return hit;
    if (merged.kind == Node::Kind::Sequence)
      for (const Node& each : merged.items)
        if (const Node* hit = find(each, key)) return hit;
  }
  return nullptr;
}

// The result is a view into text, so the text must outlive it. "---", "a: 1", "---", "Body" on
// four lines gives "a: 1" with its line feed.
std::optional<std::string_view> front_matter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto line_at = [&](std::size_t at) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Without a further line feed the next position is the end of the text, which ends both loops
    // below.
    return std::pair{line, end == std::string_view::npos ? text.size() : end + 1};
  };
  std::size_t at = 0;
  for (;;) {
    if (at >= text.size()) return std::nullopt;
    auto [line, next] = line_at(at);
    if (line.find_first_not_of(" \t\f\v") != std::string_view::npos) {
      // The first line that is not blank decides: blanks after the dashes are allowed, but "----"
      // or "--- x" means there is no front matter.
      if (!line.starts_with("---") || line.substr(3).find_first_not_of(" \t") != std::string_view::npos)
        return std::nullopt;
      at = next;
      break;
    }
    at = next;
  }
  const std::size_t begin = at;
  while (at < text.size()) {
    auto [line, next] = line_at(at);
    if (line == "---" || line == "...") return text.substr(begin, at - begin);
    at = next;
  }
  // No closing line was found, so everything after the opening line is returned.
  return text.substr(begin);
}

}  // namespace tarnwick_core::yaml
