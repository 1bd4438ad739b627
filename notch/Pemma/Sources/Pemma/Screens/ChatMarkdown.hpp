#pragma once
// The assistant's answers as markdown: md4c splits the text into blocks
// (heading, paragraph, code block, list item, quote, rule) of styled runs;
// the view lays the runs out word by word for a width and draws them. The
// text is parsed once per change and laid out once per change or width,
// never per frame. A clicked link is reported only when `safeWebURL`
// accepts it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace pemma {

struct MarkdownSpan {
  enum class Style { plain, strong, emphasis, code, link };
  Style style = Style::plain;
  std::string text;
  std::string href;  ///< links only
  bool operator==(const MarkdownSpan&) const = default;
};

struct MarkdownBlock {
  enum class Kind { heading, paragraph, code, listItem, quote, rule };
  Kind kind = Kind::paragraph;
  int level = 0;         ///< heading level 1 to 6
  std::string language;  ///< code blocks
  std::string prefix;    ///< list items: "•" or "3."
  int indent = 0;        ///< list items: nesting depth from 0
  std::vector<MarkdownSpan> spans;
  bool operator==(const MarkdownBlock&) const = default;
};

/// The blocks of `markdown` in order (CommonMark with autolinks; raw HTML
/// shows as text). Never fails: bad input gives its text as paragraphs.
std::vector<MarkdownBlock> parseMarkdown(std::string_view markdown);

/// One piece of laid-out text, relative to the view's top left.
struct MarkdownPiece {
  ImVec2 at;
  float size = 12.5f;
  ImU32 color = 0;
  bool bold = false;
  bool underline = false;
  std::string text;
  int link = -1;  ///< index into the view's links, or -1
};

class ChatMarkdownView {
 public:
  /// Takes new text; re-parses only when it differs from the last.
  void setMarkdown(std::string_view markdown);
  const std::string& markdown() const { return markdown_; }
  const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
  /// How often the text was parsed (for checks that it is not per frame).
  int parses() const { return parses_; }

  /// The height the text takes at `width` (lays out when needed).
  float height(float width);
  /// Draws at `at`; gives the address of a link clicked this frame when it
  /// is a safe web address.
  std::optional<std::string> draw(ImDrawList* dl, ImVec2 at, float width);
  const std::vector<MarkdownPiece>& pieces(float width);

 private:
  void layout(float width);

  std::string markdown_;
  bool parsed_ = false;
  int parses_ = 0;
  std::vector<MarkdownBlock> blocks_;
  std::vector<std::string> links_;
  std::vector<MarkdownPiece> pieces_;
  std::vector<std::pair<ImVec2, ImVec2>> backgrounds_;  ///< code blocks' boxes
  std::vector<std::pair<ImVec2, ImVec2>> bars_;         ///< quotes' bars and rules
  float laidWidth_ = -1;
  float height_ = 0;
};

}  // namespace pemma
