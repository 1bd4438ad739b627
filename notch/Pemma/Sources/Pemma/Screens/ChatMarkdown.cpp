/*
 * Turns an answer's Markdown into positioned text and draws it. parseMarkdown runs md4c, whose
 * callbacks fill a Builder with a flat list of blocks made of styled spans. ChatMarkdownView keeps
 * those blocks and, for a given width, sends each span through a Flow that breaks it into pieces,
 * with bars and backgrounds beside them, all relative to the view's top left corner. Parsing is
 * repeated only when the text changes and layout only when text or width does, so height, pieces
 * and draw can be called every frame. draw shifts the result to its place and gives the link
 * clicked.
 */
#include "ChatMarkdown.hpp"

#include <md4c.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "IslandControls.hpp"
#include "OpenTargets.hpp"

namespace pemma {

namespace {

using Style = MarkdownSpan::Style;
using Kind = MarkdownBlock::Kind;

void appendUtf8(std::string& out, unsigned long cp) {
  // Zero, surrogates and values past U+10FFFF have no valid encoding here and become the
  // replacement character U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // Two bytes: U+00A9 gives 0xC0 | 2 = 0xC2, then 0x80 | 0x29 = 0xA9.
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

/// "&amp;", "&#169;", "&#x1F600;" and the few names answers use; any other
/// entity stays as written.
std::string decodeEntity(std::string_view entity) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  for (const auto& [name, text] : named)
    if (entity == name) return std::string(text);
  if (entity.size() > 3 && entity.starts_with("&#") && entity.ends_with(';')) {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    // Cuts off "&#" or "&#x" in front and ";" behind: "&#x1F600;" has 9 characters, so 5 are taken
    // from index 3, "1F600".
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    char* end = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // The number must use up all the digits, else the entity stays as written; "&#x;" has none and
    // stays too. A number too large for strtoul comes back as its maximum, which appendUtf8
    // replaces.
    if (!digits.empty() && end != nullptr && *end == '\0') {
      std::string out;
      appendUtf8(out, cp);
      return out;
    }
  }
  return std::string(entity);
}

// Joins an attribute's parts, decoding the entities among them. md4c ends the offsets with one
// equal to the size, which stops the loop and also gives the last part its end: "a&amp;b" has
// offsets 0, 1, 6, 7 and becomes "a&b". An attribute without offsets gives an empty string.
std::string attributeText(const MD_ATTRIBUTE& attr) {
  std::string out;
  for (int i = 0; attr.substr_offsets != nullptr && attr.substr_offsets[i] < attr.size; ++i) {
    const std::string_view part(attr.text + attr.substr_offsets[i], attr.substr_offsets[i + 1] - attr.substr_offsets[i]);
    switch (attr.substr_types[i]) {
      case MD_TEXT_ENTITY: out += decodeEntity(part); break;
      case MD_TEXT_NULLCHAR: out += "\xEF\xBF\xBD"; break;
      default: out += part; break;
    }
  }
  return out;
}

// The state the md4c callbacks share through their user pointer. Blocks are not nested: depth
// lives only in `lists` and `quoteDepth` while parsing and is written into each block as its kind
// and indent.
struct Builder {
  struct List {
    bool ordered = false;
    unsigned next = 1;
  };
  std::vector<MarkdownBlock> blocks;
  std::vector<List> lists;
  std::vector<std::pair<Style, std::string>> styles;  // innermost last
  int quoteDepth = 0;
  bool open = false;  // the last block takes text

  // The reference holds only until the next block is pushed, which may move the vector's storage.
  MarkdownBlock& start(Kind kind) {
    blocks.push_back({});
    blocks.back().kind = kind;
    open = true;
    return blocks.back();
  }
  /// A paragraph where it stands: in a quote, a list item's next paragraph,
  /// or a plain paragraph.
  void startParagraph() {
    // A quote wins over a list, so a paragraph of a list inside a quote is drawn as a quote.
    if (quoteDepth > 0) {
      start(Kind::quote);
    } else if (!lists.empty()) {
      // No prefix is set, so the paragraph lines up under its item's text without a second bullet.
      start(Kind::listItem).indent = int(lists.size()) - 1;
    } else {
      start(Kind::paragraph);
    }
  }
  // Text arriving with no open block, such as an item's text after a nested list, starts a
  // paragraph first.
  void append(std::string_view text) {
    if (!open) startParagraph();
    auto& spans = blocks.back().spans;
    const Style style = styles.empty() ? Style::plain : styles.back().first;
    // The conditional gives a temporary copy, which this reference keeps alive to the end of the
    // function.
    const std::string& href = styles.empty() ? std::string() : styles.back().second;
    // md4c delivers text in parts, split at entities and breaks. Joining equal neighbours keeps "a
    // &amp; b" one span, and a link's text one link.
    if (!spans.empty() && spans.back().style == style && spans.back().href == href) spans.back().text += text;
    else spans.push_back({style, std::string(text), href});
  }
};

// Opens the block md4c has entered. Containers only change the depth and close the current block,
// so that their text cannot join what stood before; the 0 returned tells md4c to go on.
int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE: ++b.quoteDepth; b.open = false; break;
    case MD_BLOCK_UL: b.lists.push_back({false, 1}); b.open = false; break;
    case MD_BLOCK_OL: b.lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); b.open = false; break;
    case MD_BLOCK_LI: {
      auto& item = b.start(Kind::listItem);
      item.indent = std::max(0, int(b.lists.size()) - 1);
      // Numbering goes on from the list's own start: a list starting at 3 gives "3." and then
      // "4.".
      if (!b.lists.empty() && b.lists.back().ordered) item.prefix = std::to_string(b.lists.back().next++) + ".";
      else item.prefix = "\xE2\x80\xA2";
      break;
    }
    // A rule takes no text, so it is closed at once.
    case MD_BLOCK_HR: b.start(Kind::rule); b.open = false; break;
    case MD_BLOCK_H: b.start(Kind::heading).level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
    case MD_BLOCK_CODE: b.start(Kind::code).language = attributeText(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang); break;
    case MD_BLOCK_P:
      // A list item's first paragraph goes on the item's own line.
      if (!(b.open && !b.blocks.empty() && b.blocks.back().kind == Kind::listItem && b.blocks.back().spans.empty()))
        b.startParagraph();
      break;
    case MD_BLOCK_HTML: b.startParagraph(); break;
    default: break;
  }
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* user) {
  auto& b = *static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE: --b.quoteDepth; b.open = false; break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      // Back to the outer list, whose own counter was kept on the stack, so its numbering goes on
      // after a nested list.
      if (!b.lists.empty()) b.lists.pop_back();
      b.open = false;
      break;
    case MD_BLOCK_DOC: break;
    default: b.open = false; break;
  }
  // A code block's text ends with its last line feed; the box does not.
  if (type == MD_BLOCK_CODE && !b.blocks.empty() && !b.blocks.back().spans.empty()) {
    std::string& text = b.blocks.back().spans.back().text;
    // Only one line feed goes; blank lines written at the end of the code stay.
    if (text.ends_with('\n')) text.pop_back();
  }
  return 0;
}

// Pushes one entry for every span, even of a kind it does not style, because leaveSpan pops one
// for each. The inner style replaces the outer one, so emphasis inside strong is emphasis only,
// but inside a link the link style and its address stay.
int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
  auto& b = *static_cast<Builder*>(user);
  std::pair<Style, std::string> top = b.styles.empty() ? std::pair{Style::plain, std::string()} : b.styles.back();
  switch (type) {
    case MD_SPAN_EM: if (top.first != Style::link) top.first = Style::emphasis; break;
    case MD_SPAN_STRONG: if (top.first != Style::link) top.first = Style::strong; break;
    case MD_SPAN_CODE: if (top.first != Style::link) top.first = Style::code; break;
    case MD_SPAN_A: top = {Style::link, attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)}; break;
    default: break;
  }
  b.styles.push_back(std::move(top));
  return 0;
}

int leaveSpan(MD_SPANTYPE, void*, void* user) {
  auto& b = *static_cast<Builder*>(user);
  if (!b.styles.empty()) b.styles.pop_back();
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& b = *static_cast<Builder*>(user);
  const std::string_view part(text, size);
  switch (type) {
    case MD_TEXT_NULLCHAR: b.append("\xEF\xBF\xBD"); break;
    // Flow starts a new line at "\n", so a hard break shows as one, while a soft break is just a
    // space between words.
    case MD_TEXT_BR: b.append("\n"); break;
    case MD_TEXT_SOFTBR: b.append(" "); break;
    case MD_TEXT_ENTITY: b.append(decodeEntity(part)); break;
    default: b.append(part); break;
  }
  return 0;
}

// The look of each kind of text.
constexpr float BODY = 12.5f;
constexpr float CODE_SIZE = 11.5f;
constexpr float BLOCK_GAP = 6;

float headingSize(int level) { return level <= 1 ? 15.5f : level == 2 ? 14.5f : 13.5f; }

ImFont* font() { return ImGui::GetFont(); }

// The width on one line: FLT_MAX and 0 switch off ImGui's limit and wrapping.
float measure(std::string_view text, float size) {
  return font()->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Bytes in the character that starts with `lead`: 0xE2 >> 4 is 14, so 3. A byte that cannot start
// a character counts as 1, so the caller still moves on.
std::size_t utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

/// Places runs word by word between `left` and `right`, a new line when a
/// word does not fit and a word longer than a line cut where it must.
class Flow {
 public:
  // `out` is shared by all blocks of a layout; a Flow only adds to its end.
  Flow(std::vector<MarkdownPiece>& out, float left, float right, float top)
      : out_(out), left_(left), right_(right), x_(left), y_(top) {}

  // Places one span's text from where the last run stopped. With `keepSpaces`, used for code, each
  // source line is one word with its spaces intact; otherwise runs of spaces shrink to one and
  // those at a line's start vanish.
  void run(std::string_view text, float size, ImU32 color, bool bold, bool underline, int link, bool keepSpaces) {
    // A new run may look different, so it must not be added to the last run's piece.
    ++runId_;
    // The tallest run on a line sets the line's height.
    lineHeight_ = std::max(lineHeight_, size * 1.3f);
    std::size_t i = 0;
    bool& space = space_;  // a space at a run's end belongs before the next run's word
    while (i < text.size()) {
      if (text[i] == '\n') {
        newLine();
        space = false;
        ++i;
        continue;
      }
      if (text[i] == ' ' && !keepSpaces) {
        space = x_ > left_;
        ++i;
        continue;
      }
      const std::size_t end = keepSpaces ? text.find('\n', i) : text.find_first_of(" \n", i);
      std::string_view word = text.substr(i, (end == std::string_view::npos ? text.size() : end) - i);
      i += word.size();
      const float spaceW = space ? measure(" ", size) : 0;
      float w = measure(word, size);
      // The pending space counts in the fit: at x 80 with right 100, a space of 3 and a word of 30
      // reach 113, so the word moves down and newLine drops the space. On an empty line moving
      // down would gain nothing, so an overlong word goes on to the cutting loop.
      if (x_ > left_ && x_ + spaceW + w > right_) {
        newLine();
        lineHeight_ = size * 1.3f;
      } else if (space) {
        x_ += spaceW;
      }
      // Longer than what is left of the line: cut at a space or between
      // characters, as many lines as it takes.
      while (x_ + w > right_ && !word.empty()) {
        const float scale = size / font()->FontSize;
        // ImGui gives the last place to break within the width left; it takes a scale, not a size.
        const char* cut = font()->CalcWordWrapPositionA(scale, word.data(), word.data() + word.size(), right_ - x_);
        std::size_t n = std::size_t(cut - word.data());
        // Not even one character fits: one is taken anyway, whole, or the loop would never end.
        if (n == 0) n = std::min(word.size(), utf8Length(static_cast<unsigned char>(word[0])));
        emit(word.substr(0, n), size, color, bold, underline, link, false);
        word.remove_prefix(n);
        newLine();
        lineHeight_ = size * 1.3f;
        w = measure(word, size);
      }
      // `space` is another name for space_, which newLine clears, so a word moved or cut onto a
      // new line gets no leading space.
      if (!word.empty()) emit(word, size, color, bold, underline, link, space && x_ > left_);
      space = false;
    }
  }

  void newLine() {
    space_ = false;
    // A line on which no height was noted, such as an empty one, is as high as body text: 12.5 *
    // 1.3 = 16.25.
    y_ += lineHeight_ > 0 ? lineHeight_ : BODY * 1.3f;
    x_ = left_;
    lineHeight_ = 0;
    ++runId_;
  }
  /// Ends the block: the y below its last line.
  float finish() {
    // A line begun counts in full; after a closing line break there is none, so no empty line is
    // added.
    if (x_ > left_ || lineHeight_ > 0) newLine();
    return y_;
  }

 private:
  void emit(std::string_view word, float size, ImU32 color, bool bold, bool underline, int link, bool spaced) {
    const float w = measure(word, size);
    // Words of one run on one line are gathered in a single piece, which keeps the drawing calls
    // few. A new run or line starts another piece.
    if (!out_.empty() && pieceRun_ == runId_ && out_.back().at.y == y_) {
      MarkdownPiece& last = out_.back();
      // run has already moved x_ past this space. A new piece needs none in its text, since it is
      // placed after the gap.
      if (spaced) last.text += ' ';
      last.text += word;
    } else {
      out_.push_back({ImVec2{x_, y_}, size, color, bold, underline, std::string(word), link});
      pieceRun_ = runId_;
    }
    x_ += w;
  }

  std::vector<MarkdownPiece>& out_;
  float left_, right_;
  float x_, y_;
  float lineHeight_ = 0;
  int runId_ = 0;
  // Matches no run, so the first word never joins a list bullet or the previous block's last piece
  // in the shared vector.
  int pieceRun_ = -1;
  bool space_ = false;
};

}  // namespace

std::vector<MarkdownBlock> parseMarkdown(std::string_view markdown) {
  Builder builder;
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Bare web addresses become links and raw HTML is shown as text. Strikethrough marks are taken
  // out, but the text between them keeps the style around it.
  parser.flags = MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = onText;
  if (md_parse(markdown.data(), MD_SIZE(markdown.size()), &parser, &builder) != 0) {
    // The parser gave up (out of memory): the text as it stands.
    return {MarkdownBlock{Kind::paragraph, 0, {}, {}, 0, {{Style::plain, std::string(markdown), {}}}}};
  }
  // Blocks that received nothing (an empty item is kept for its bullet).
  std::erase_if(builder.blocks, [](const MarkdownBlock& block) {
    return block.spans.empty() && block.kind != Kind::rule && block.kind != Kind::listItem && block.kind != Kind::code;
  });
  // A member is not moved on return by itself; without std::move all blocks would be copied.
  return std::move(builder.blocks);
}

void ChatMarkdownView::setMarkdown(std::string_view markdown) {
  // Callers may pass the same text every frame. `parsed_` lets the first call through even when
  // the text is empty like the initial one.
  if (parsed_ && markdown == markdown_) return;
  markdown_ = std::string(markdown);
  blocks_ = parseMarkdown(markdown_);
  parsed_ = true;
  ++parses_;
  // No real width, so the next layout call rebuilds the pieces from the new blocks.
  laidWidth_ = -1;
}

void ChatMarkdownView::layout(float width) {
  if (width == laidWidth_) return;
  laidWidth_ = width;
  pieces_.clear();
  // Cleared together with the pieces, whose link numbers are indexes into this list.
  links_.clear();
  backgrounds_.clear();
  bars_.clear();
  float y = 0;
  for (const MarkdownBlock& block : blocks_) {
    // The gap goes between blocks, not above the first.
    if (y > 0) y += BLOCK_GAP;
    float left = 0;
    const float right = width;
    switch (block.kind) {
      case Kind::rule:
        bars_.push_back({{0, y + 4}, {width, y + 5}});
        y += 9;
        continue;
      case Kind::code: left = 8; y += 6; break;
      case Kind::quote: left = 10; break;
      // Each level moves the text 14 to the right, 14 and then 28, and the prefix stands 14 before
      // it. A prefix over 3 bytes, such as "100.", starts 4 further left; the bullet is 3 bytes in
      // UTF-8 and does not.
      case Kind::listItem: left = float(block.indent) * 14 + 14; break;
      default: break;
    }
    const float top = y;
    if (block.kind == Kind::listItem && !block.prefix.empty())
      pieces_.push_back({ImVec2{left - 14 + (block.prefix.size() > 3 ? -4.0f : 0.0f), y}, BODY, hexColor("#8E939C"), false,
                         false, block.prefix, -1});
    Flow flow(pieces_, left, block.kind == Kind::code ? right - 8 : right, y);
    for (const MarkdownSpan& span : block.spans) {
      float size = BODY;
      ImU32 color = hexColor("#B0B5BE");
      bool bold = false, underline = false;
      int link = -1;
      // The block sets the base look first; the span's style then changes colour and weight but
      // not size, so inline code in a heading keeps the heading's size.
      if (block.kind == Kind::heading) {
        size = headingSize(block.level);
        color = hexColor("#F1F2F4");
        bold = true;
      } else if (block.kind == Kind::code) {
        size = CODE_SIZE;
        color = hexColor("#D5D7DB");
      } else if (block.kind == Kind::quote) {
        color = hexColor("#9398A1");
      }
      switch (span.style) {
        case Style::strong: color = hexColor("#F1F2F4"); bold = true; break;
        case Style::emphasis: color = hexColor("#D5D7DB"); break;
        case Style::code: color = hexColor("#E8C88A"); break;
        case Style::link:
          color = hexColor("#7AB7FF");
          underline = true;
          // Every piece the span is broken into carries this index, so a link wrapped over two
          // lines can be clicked on both.
          link = int(links_.size());
          links_.push_back(span.href);
          break;
        case Style::plain: break;
      }
      flow.run(span.text, size, color, bold, underline, link, block.kind == Kind::code);
    }
    y = flow.finish();
    if (block.kind == Kind::code) {
      y += 6;
      // `top` was taken below the padding of 6, so the box starts 6 above it and ends below the
      // padding just added.
      backgrounds_.push_back({{0, top - 6}, {width, y}});
    } else if (block.kind == Kind::quote) {
      bars_.push_back({{0, top}, {2, y}});
    }
  }
  height_ = y;
}

float ChatMarkdownView::height(float width) {
  layout(width);
  return height_;
}

const std::vector<MarkdownPiece>& ChatMarkdownView::pieces(float width) {
  layout(width);
  return pieces_;
}

std::optional<std::string> ChatMarkdownView::draw(ImDrawList* dl, ImVec2 at, float width) {
  layout(width);
  // Used to skip lines scrolled out of view, which in a long chat are most of the work.
  const ImVec2 clipMin = dl->GetClipRectMin(), clipMax = dl->GetClipRectMax();
  for (const auto& [a, b] : backgrounds_)
    dl->AddRectFilled({at.x + a.x, at.y + a.y}, {at.x + b.x, at.y + b.y}, IM_COL32(255, 255, 255, 15), 6);
  for (const auto& [a, b] : bars_) dl->AddRectFilled({at.x + a.x, at.y + a.y}, {at.x + b.x, at.y + b.y}, hexColor("#3A3D44"));
  std::optional<std::string> clicked;
  // A press counts only while this window is the one under the mouse, not one lying over it.
  const bool press = ImGui::IsMouseClicked(0) && ImGui::IsWindowHovered();
  for (const MarkdownPiece& piece : pieces_) {
    const ImVec2 p{at.x + piece.at.x, at.y + piece.at.y};
    if (p.y > clipMax.y || p.y + piece.size * 1.3f < clipMin.y) continue;
    drawText(dl, p, piece.size, piece.color, piece.text);
    // Bold is the same text drawn again half a pixel to the right, so its layout width is that of
    // plain text.
    if (piece.bold) drawText(dl, {p.x + 0.5f, p.y}, piece.size, piece.color, piece.text);
    if (piece.link < 0) continue;
    const float w = measure(piece.text, piece.size);
    dl->AddLine({p.x, p.y + piece.size + 1}, {p.x + w, p.y + piece.size + 1}, piece.color);
    if (ImGui::IsMouseHoveringRect(p, {p.x + w, p.y + piece.size * 1.3f})) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // An address safeWebURL turns down still looks like a link, but a press on it gives nothing.
      if (press && safeWebURL(links_[std::size_t(piece.link)])) clicked = links_[std::size_t(piece.link)];
    }
  }
  return clicked;
}

}  // namespace pemma
