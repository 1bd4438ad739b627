#pragma once
// Markdown text made safe to show: images whose address points outside the
// text (a web or file address, data, an absolute or drive path) become the
// inline code "`[image not shown]`", so a document never makes the window
// read a file elsewhere or fetch anything.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::doc_markdown {

inline constexpr std::string_view NOT_SHOWN = "`[image not shown]`";

/// Whether an image address points outside the text.
bool outside(std::string_view destination);

/// The text with every outside image that `keep` does not hold replaced,
/// from its "![" to its ")". Without any, the text unchanged.
std::string neutralize_except(std::string_view text, const std::function<bool(std::string_view)>& keep);

/// `neutralize_except` keeping nothing.
std::string neutralize_images(std::string_view text);

/// One Mermaid block of a text: its code and the source range of the whole
/// fenced block (opening fence to the end of the closing fence's line).
struct MermaidBlock {
  std::string source;
  std::size_t start = 0, end = 0;
  bool operator==(const MermaidBlock&) const = default;
};

/// A diagram the rewritten text shows: its address and its Mermaid code.
struct Diagram {
  std::string uri;
  std::string source;
  bool operator==(const Diagram&) const = default;
};

/// The fenced blocks whose info string's first word is "mermaid".
std::vector<MermaidBlock> mermaid_blocks(std::string_view text);

/// "tarnwick-mermaid://{dark|light}/{16 hex digits}" for a diagram's code.
std::string diagram_uri(std::string_view source, bool dark);

/// The note under a diagram that does not parse, in the interface language.
std::string syntax_note();

/// Mermaid blocks as picture links (a block `is_valid` refuses stays code,
/// followed by `note`), then every outside picture but those links made
/// safe; the diagrams in document order of each address's last block.
struct Rewritten {
  std::string text;
  std::vector<Diagram> diagrams;
};
Rewritten rewrite_mermaid(std::string_view text, bool dark, std::string_view note,
                          const std::function<bool(std::string_view)>& is_valid);

/// The prefix of the line up to `offset` (white space and ">" kept, other
/// characters as spaces) and whether that stretch held only those.
std::pair<std::string, bool> container_of(std::string_view text, std::size_t offset);
/// `replacement` shaped to stand as a block of its own in place of
/// text[start, end).
std::string as_block(std::string_view text, std::size_t start, std::size_t end, std::string_view replacement);
/// A line of only white space and ">".
bool is_blank(std::string_view line);

/// The "tarnwick-mermaid://" image addresses the text shows, each once, in
/// order of first use.
std::vector<std::string> diagram_uris(std::string_view text);

}  // namespace tarnwick::doc_markdown
