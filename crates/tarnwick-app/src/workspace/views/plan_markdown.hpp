#pragma once
// The plan file as a Markdown document: md4c reads it into a flat list of
// blocks (headings, paragraphs, list items with their depth and box, code,
// quotes, rules, table rows) that the plan view draws in its Full mode.
// Inline marks are kept as plain text; pictures are blocks of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::plan_view {

enum class BlockKind : std::uint8_t { Heading, Paragraph, Item, Code, Quote, Rule, TableRow, Image };

/// One drawn block of the document.
struct Block {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;                ///< heading level 1-6; list depth from 1 for items
  std::string text;             ///< the block's text (code: its lines as written)
  std::optional<unsigned> number;  ///< an ordered item's number
  std::optional<char> box;      ///< a checklist item's box mark: ' ', 'x', '~', ...
  std::string url;              ///< an image's address as written (its alt text in `text`)
  bool operator==(const Block&) const = default;
};

/// The document's blocks in order; never fails (md4c takes any text).
std::vector<Block> markdown_blocks(std::string_view text);

/// Draws the blocks into the current window, wrapped at its width. An
/// image's address without a scheme of its own is asked for under `base`;
/// pictures come from the picture loaders.
void draw_markdown(const std::vector<Block>& blocks, std::string_view base = {});

/// The address a picture written `url` is asked for under `base`.
std::string picture_address(std::string_view url, std::string_view base);

}  // namespace tarnwick::plan_view
