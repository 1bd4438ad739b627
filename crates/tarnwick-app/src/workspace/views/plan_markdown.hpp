#pragma once
// The one Markdown view of the document viewer and the plan view. md4c reads
// the text into a flat list of blocks (headings, paragraphs, list items with
// their depth and box, code, quotes and GitHub-style alerts, rules, table
// rows, pictures), each with its inline runs (bold, italic, code,
// strikethrough, links). The blocks are laid out for a width once and kept
// in a cache the owner of the views holds; a frame draws only the blocks
// that lie in the visible part of the scroll area.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::plan_view {

/// A definition list's `Term` and each of its `Definition`s are blocks of
/// their own; footnotes are numbered `Item`s after a `Rule` at the end.
enum class BlockKind : std::uint8_t { Heading, Paragraph, Item, Code, Quote, Rule, TableRow, Image, Alert, Term, Definition };

/// Inline marks of a run, as bits.
enum Mark : std::uint8_t { Bold = 1, Italic = 2, Code = 4, Strike = 8 };

/// The kind of a GitHub-style alert ("> [!NOTE]" on the quote's first line).
enum class Alert : std::uint8_t { None, Note, Tip, Important, Warning, Caution };

/// A table cell's alignment.
enum class Align : std::uint8_t { Default, Left, Center, Right };

/// A piece of a block's text in one set of marks, inside one link or none.
struct Run {
  std::string text;
  std::uint8_t marks = 0;
  int link = -1;  ///< index into the block's `links`
  bool operator==(const Run&) const = default;
};

/// One drawn block of the document.
struct Block {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;                ///< heading level 1-6; list depth from 1 for items
  std::string text;             ///< the block's text (code: its lines as written)
  std::optional<unsigned> number;  ///< an ordered item's number
  std::optional<char> box;      ///< a checklist item's box mark: ' ', 'x', '~', ...
  std::string url;              ///< an image's address as written (its alt text in `text`)
  std::vector<Run> runs;        ///< the text with its marks (not for code, rules and tables)
  std::vector<std::vector<Run>> cells;  ///< a table row's cells
  std::vector<Align> align;     ///< a table row's alignment per cell
  bool header = false;          ///< a table's header row
  int quote = 0;                ///< how many block quotes hold the block
  Alert alert = Alert::None;    ///< the alert that holds the block; an Alert block is its title
  std::vector<std::string> links;  ///< the link targets its runs point at, as written
  std::string anchor;           ///< the name a "#name" link scrolls to, besides a heading's own
  bool operator==(const Block&) const = default;
};

/// The document's blocks in order; never fails (md4c takes any text).
/// Besides what md4c reads: footnotes ("[^name]" and a "[^name]: text"
/// line) become "[1]" links to numbered notes at the end, in the order they
/// are first referred to; a line "Term" followed by ": text" lines is a
/// definition list. Raw HTML is not drawn: comments and tags go, the text
/// between tags stays, "<br>" breaks the line.
std::vector<Block> markdown_blocks(std::string_view text);

/// The anchor of the footnote numbered `n`, which its "[n]" links scroll to.
std::string footnote_anchor(unsigned n);

/// The address a picture written `url` is asked for under `base`.
std::string picture_address(std::string_view url, std::string_view base);

/// What a link does when clicked: a web address opens in the browser
/// (http, https, mailto), "#name" scrolls to the heading of that name, a
/// relative path goes to the caller (the viewer opens the document it names
/// when it lies in the session's folder). Any other link is plain text.
enum class LinkKind : std::uint8_t { Text, Web, Anchor, File };
LinkKind link_kind(std::string_view target);

/// A heading's anchor as GitHub makes it: lower case, spaces to "-",
/// punctuation dropped.
std::string anchor_of(std::string_view heading);

/// The title of an alert in the interface language ("Note", "Tip", ...).
std::string_view alert_title(Alert alert);

/// The laid-out documents of the views that draw Markdown, by view: the
/// blocks of one text and their layout at one width, made again only when
/// the text or the width changes. A few views are kept; the one used
/// longest ago goes first.
class MarkdownCache {
 public:
  MarkdownCache();
  ~MarkdownCache();
  MarkdownCache(MarkdownCache&&) noexcept;
  MarkdownCache& operator=(MarkdownCache&&) noexcept;

  /// Draws `text` into the current window (a scroll area) at its width,
  /// only the blocks in sight; pictures without a scheme of their own are
  /// asked for under `base`. A clicked web link is opened; a clicked
  /// relative link comes back, as written.
  std::optional<std::string> show(std::string_view view, std::string_view text, std::string_view base = {});

  /// How often a text was read into blocks, and laid out, since creation.
  std::uint64_t parses() const;
  std::uint64_t layouts() const;
  /// How many blocks the last `show` drew, and how many it has.
  std::size_t drawn() const;
  std::size_t blocks() const;

  static constexpr std::size_t VIEWS = 4;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::plan_view
