// The Markdown view's layout and drawing: each block is wrapped once for a
// width into pieces of one face and tone at places relative to the block's
// top; the cache keeps them per view until the text or the width changes.
// A frame finds the blocks in the visible part of the scroll area by their
// tops and draws only those; pictures change their block's height when
// they arrive, which moves the tops of the blocks below.

#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <term_view/backend.hpp>

namespace tarnwick::plan_view {
namespace {

// The order is fixed: `resolve_faces` fills `faces` by these positions and `font_of` indexes it
// with the enum's value. A new face needs a slot in both arrays and in the loop's bound.
enum class Face : std::uint8_t { Body, Bold, Italic, BoldItalic, Mono, Heading };
// Tones are stored in the layout and turned into colours while drawing, so a change of theme needs
// no new layout.
enum class Tone : std::uint8_t { Text, Muted, Faint, Link, Alert, Success, Danger, Border, CodeBack, HeadBack };

// `INDENT` applies per list level and `QUOTE_STEP` per quote level, and the two add up: a
// paragraph at level 2 inside one quote starts at 14 + 36 = 50.
constexpr float INDENT = 18;
constexpr float QUOTE_STEP = 14;
constexpr float GAP = 6;
constexpr float CELL_PAD = 6;

// The faces of this frame's context, resolved once per `show`: a face the
// current atlas does not hold (fonts of another window, or none loaded)
// falls back to the context's default font.
thread_local ImFont* faces[6] = {};

void resolve_faces() {
  const auto& set = platform::window::fonts::current();
  // Must follow the order of `Face`. A missing bold face is replaced by the heading face before
  // the check against the atlas.
  ImFont* wanted[6] = {set.body, set.bold ? set.bold : set.heading, set.italic, set.bold_italic, set.mono, set.heading};
  const ImVector<ImFont*>& held = ImGui::GetIO().Fonts->Fonts;
  for (int i = 0; i < 6; ++i) {
    const bool ours = wanted[i] && std::find(held.begin(), held.end(), wanted[i]) != held.end();
    faces[i] = ours ? wanted[i] : ImGui::GetFont();
  }
}

ImFont* font_of(Face face) {
  ImFont* f = faces[int(face)];
  return f ? f : ImGui::GetFont();
}

// Combines a block's base face with a run's marks. Code wins over everything; a heading keeps its
// face unless the run is italic, which turns it into bold italic. A bold base, as in a table's
// header, with an italic mark also gives bold italic.
Face face_for(Face base, std::uint8_t marks) {
  if (marks & Code) return Face::Mono;
  const bool bold = (marks & Bold) || base == Face::Bold || base == Face::Heading;
  const bool italic = marks & Italic;
  if (base == Face::Heading && !italic) return Face::Heading;
  if (bold && italic) return Face::BoldItalic;
  if (bold) return Face::Bold;
  if (italic) return Face::Italic;
  return base;
}

// One stretch of text drawn in one face, size and tone.
struct Piece {
  // The place is relative to the block's top left corner. `h` is the line's height, not the
  // glyphs'; drawing centres the text in it by adding (h - size) / 2.
  float x = 0, y = 0, w = 0, h = 0;
  std::string text;
  Face face = Face::Body;
  float size = 13;
  Tone tone = Tone::Text;
  std::uint8_t marks = 0;
  // Index into the block's `links`, or -1 for text that is no link.
  int link = -1;
};

// A filled or outlined rectangle, or a line, under the pieces.
struct Deco {
  ImVec2 min, max;
  Tone tone = Tone::Border;
  bool filled = true;
  float rounding = 0;
};

struct Laid {
  std::vector<Deco> decos;
  std::vector<Piece> pieces;
  // The distance to the next block's top, so it includes the gap below the block.
  float height = 0;
};

float body_size() { return font_of(Face::Body)->FontSize; }

float text_width(Face face, float size, std::string_view text) {
  if (text.empty()) return 0;
  return font_of(face)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Lays runs out from `x0` within `width`, starting at `y0`; gives the
// height taken. `keep_spaces` keeps every space (code), else a line
// starts at its first word.
struct Wrapper {
  Laid& out;
  float x0, width, y0;
  float line_h;
  bool keep_spaces = false;
  float x = 0, y = 0;
  // Index of the current line's first piece in `out.pieces`, not a text offset. Several wrappers
  // may fill one `Laid` in turn, and this keeps each one off the pieces that were there before it.
  std::size_t line_start = 0;
  std::vector<std::pair<std::size_t, float>> lines;  // (first piece, width) per line

  Wrapper(Laid& o, float left, float w, float top, float lh) : out(o), x0(left), width(w), y0(top), line_h(lh) {
    x = x0;
    y = y0;
    line_start = out.pieces.size();
  }

  void newline() {
    lines.push_back({line_start, x - x0});
    line_start = out.pieces.size();
    x = x0;
    y += line_h;
  }

  // Appends text at the cursor, joining it to the last piece when that is on the same line, has
  // the same look and link, and ends where this text starts. Words of one run thus become one
  // piece and one draw call per line.
  void put(std::string_view text, float w, Face face, float size, Tone tone, std::uint8_t marks, int link) {
    if (!out.pieces.empty() && out.pieces.size() > line_start) {
      Piece& last = out.pieces.back();
      if (last.face == face && last.size == size && last.tone == tone && last.marks == marks && last.link == link &&
          std::abs(last.x + last.w - x) < 0.01f) {
        last.text += text;
        last.w += w;
        x += w;
        return;
      }
    }
    out.pieces.push_back(Piece{x, y, w, line_h, std::string(text), face, size, tone, marks, link});
    x += w;
  }

  // Places text word by word, each with the spaces after it, and can be called for several runs
  // that continue the same line. With a width of 100, a word of 60 and a space of 4, a next word
  // of 50 would end at 114 and so starts a new line. A newline character breaks the line outright.
  void run(std::string_view text, Face face, float size, Tone tone, std::uint8_t marks, int link) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] == '\n') {
        newline();
        ++i;
        continue;
      }
      // A word and the spaces after it.
      std::size_t word_end = i;
      while (word_end < text.size() && text[word_end] != ' ' && text[word_end] != '\n') ++word_end;
      std::size_t end = word_end;
      while (end < text.size() && text[end] == ' ') ++end;
      const std::string_view word = text.substr(i, word_end - i);
      const std::string_view spaces = text.substr(word_end, end - word_end);
      const float ww = text_width(face, size, word);
      // An empty line is not broken again, or a word wider than the whole line would leave a blank
      // line above it.
      const bool line_empty = out.pieces.size() == line_start && x <= x0;
      // The word is measured without its trailing spaces, so spaces may run past the edge without
      // pushing the word down.
      if (!line_empty && x + ww > x0 + width) newline();
      if (word.empty() && x <= x0 && !keep_spaces) {
        i = end;
        continue;
      }
      if (ww > width) {
        // Longer than a whole line: cut between characters.
        std::size_t at = 0;
        while (at < word.size()) {
          std::size_t n = platform::utf8::sequence_length(word, at);
          // An invalid or cut-off UTF-8 sequence counts as one byte, which keeps the loop moving
          // forward.
          if (n == 0 || at + n > word.size()) n = 1;
          const std::string_view ch = word.substr(at, n);
          const float cw = text_width(face, size, ch);
          // A line takes at least one character even when the width is smaller than that
          // character; without the test on `x` nothing would ever fit.
          if (x + cw > x0 + width && x > x0) newline();
          put(ch, cw, face, size, tone, marks, link);
          at += n;
        }
      } else if (!word.empty()) {
        put(word, ww, face, size, tone, marks, link);
      }
      if (!spaces.empty() && (keep_spaces || x > x0)) put(spaces, text_width(face, size, spaces), face, size, tone, marks, link);
      i = end;
    }
  }

  // The height taken, the last line included when it holds anything.
  float finish() {
    // Empty text still takes one line, since `lines` is empty then. A newline at the end of the
    // text adds no blank line: after "a\n" the first line is already recorded and the second holds
    // nothing.
    if (out.pieces.size() > line_start || x > x0 || lines.empty()) newline();
    return y - y0;
  }

  // Moves each line right by its share of the room left (center, right).
  void align(Align a) {
    if (a != Align::Center && a != Align::Right) return;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::size_t from = lines[l].first;
      const std::size_t to = l + 1 < lines.size() ? lines[l + 1].first : out.pieces.size();
      float shift = width - lines[l].second;
      if (a == Align::Center) shift /= 2;
      // A line wider than the room gives a negative share, which is held at 0 so the text does not
      // move out to the left.
      for (std::size_t p = from; p < to; ++p) out.pieces[p].x += std::max(shift, 0.0f);
    }
  }
};

// Rounded to whole units so lines start at even places: a size of 13 gives 18.2, hence 18.
float line_height(float size) { return std::round(size * 1.4f); }

// Scales with the body font. From a body size of 13, levels 1 to 3 give 21, 18 and 15, and deeper
// levels stay at 13.
float heading_size(int level) {
  const float base = body_size();
  switch (level) {
    case 1: return std::round(base * 1.6f);
    case 2: return std::round(base * 1.35f);
    case 3: return std::round(base * 1.15f);
    default: return base;
  }
}

float runs_width(const std::vector<Run>& runs, Face base, float size) {
  float w = 0;
  for (const Run& r : runs) w += text_width(face_for(base, r.marks), size, r.text);
  return w;
}

// The widest word of the runs (a word crossing runs measured in parts).
float widest_word(const std::vector<Run>& runs, Face base, float size) {
  float widest = 0;
  for (const Run& r : runs) {
    const Face face = face_for(base, r.marks);
    std::size_t at = 0;
    while (at < r.text.size()) {
      // With no further space `find` gives `npos`, so the minimum makes the end of the text the
      // word's end.
      const std::size_t end = std::min(r.text.find(' ', at), r.text.size());
      if (end > at) widest = std::max(widest, text_width(face, size, std::string_view(r.text).substr(at, end - at)));
      at = end + 1;
    }
  }
  return widest;
}

void wrap_runs(Wrapper& w, const std::vector<Run>& runs, Face base, float size, Tone tone) {
  for (const Run& r : runs) {
    const Face face = face_for(base, r.marks);
    w.run(r.text, face, size, r.link >= 0 ? Tone::Link : tone, r.marks, r.link);
  }
}

float left_of(const Block& b) { return float(b.quote) * QUOTE_STEP; }

// Lays out one block on its own, with places counted from its top, so it can move down the
// document without a new layout. Table rows and images come back empty with height 0; their
// heights are set elsewhere.
Laid lay_out_text(const Block& b, float width) {
  Laid laid;
  const float size = body_size();
  const float left = left_of(b);
  switch (b.kind) {
    case BlockKind::Heading: {
      const float hs = heading_size(b.level);
      const float top = GAP;
      Wrapper w(laid, left, width - left, top, line_height(hs));
      wrap_runs(w, b.runs, Face::Heading, hs, Tone::Text);
      float h = top + w.finish();
      if (b.level <= 2) {
        // The line under a level 1 or 2 heading is one unit thick and lies one unit below the
        // text. The 4 added here and the 2 below leave room under it.
        laid.decos.push_back(Deco{ImVec2(left, h + 1), ImVec2(width, h + 2), Tone::Border});
        h += 4;
      }
      laid.height = h + 2;
      break;
    }
    case BlockKind::Paragraph:
    case BlockKind::Quote: {
      const float x = left + INDENT * float(b.level);
      Wrapper w(laid, x, width - x, 0, line_height(size));
      // Plain quotes are muted, while a quote inside an alert keeps the normal text tone.
      wrap_runs(w, b.runs, Face::Body, size, b.kind == BlockKind::Quote && b.alert == Alert::None ? Tone::Muted : Tone::Text);
      laid.height = w.finish() + GAP;
      break;
    }
    case BlockKind::Term: {
      Wrapper w(laid, left, width - left, 0, line_height(size));
      wrap_runs(w, b.runs, Face::Bold, size, Tone::Text);
      laid.height = w.finish() + 2;
      break;
    }
    case BlockKind::Definition: {
      // One step deeper than its level, so a definition at level 0 is indented by 18 under a term
      // that starts at the left edge.
      const float x = left + INDENT * float(b.level + 1);
      Wrapper w(laid, x, width - x, 0, line_height(size));
      wrap_runs(w, b.runs, Face::Body, size, Tone::Text);
      laid.height = w.finish() + GAP;
      break;
    }
    case BlockKind::Alert: {
      Wrapper w(laid, left, width - left, 0, line_height(size));
      w.run(alert_title(b.alert), Face::Bold, size, Tone::Alert, 0, -1);
      laid.height = w.finish() + 2;
      break;
    }
    case BlockKind::Item: {
      const float x = left + INDENT * float(b.level);
      // A task box takes precedence over a number, and a number over the bullet. A space in the
      // box means open and `~` half done; any other character shows the tick.
      const std::string mark = b.box ? (*b.box == ' ' ? "○" : *b.box == '~' ? "◐" : "✓")
                                     : b.number ? fmt::format("{}.", *b.number) : std::string("•");
      const float mw = text_width(Face::Body, size, mark);
      const Tone mark_tone = b.box && *b.box != ' ' ? Tone::Success : Tone::Muted;
      // The mark hangs left of the text with a gap of 5: at level 1 the text starts at 18 and a
      // mark 5 wide at 8. A wide number is stopped at the block's left edge. The mark is pushed
      // before the wrapper is made, so the item's text is not joined to it.
      laid.pieces.push_back(Piece{std::max(x - mw - 5, left), 0, mw, line_height(size), mark, Face::Body, size, mark_tone, 0, -1});
      Wrapper w(laid, x, width - x, 0, line_height(size));
      w.line_start = laid.pieces.size();
      wrap_runs(w, b.runs, Face::Body, size, Tone::Text);
      laid.height = w.finish() + 2;
      break;
    }
    case BlockKind::Code: {
      const float x = left + INDENT * float(b.level);
      const float pad = 8;
      const float ms = font_of(Face::Mono)->FontSize;
      Wrapper w(laid, x + pad, width - x - 2 * pad, pad, line_height(ms));
      w.keep_spaces = true;
      w.run(b.text, Face::Mono, ms, Tone::Text, 0, -1);
      const float h = w.finish() + 2 * pad;
      // The background needs the wrapped height, so it is added after the text. Decos are drawn
      // before pieces, which puts it underneath all the same.
      laid.decos.insert(laid.decos.begin(), Deco{ImVec2(x, 0), ImVec2(width, h), Tone::CodeBack, true, 4});
      laid.height = h + GAP;
      break;
    }
    case BlockKind::Rule:
      laid.decos.push_back(Deco{ImVec2(left, GAP), ImVec2(width, GAP + 1), Tone::Border});
      laid.height = 2 * GAP + 1;
      break;
    case BlockKind::TableRow:
    case BlockKind::Image:
      break;  // laid out with their table, or when their picture is known
  }
  return laid;
}

// The rows of one table, from `first` up to the first block that is not a row.
void lay_out_table(const std::vector<Block>& blocks, std::size_t first, std::size_t end, float width, std::vector<Laid>& out) {
  const float size = body_size();
  const float left = left_of(blocks[first]);
  const float room = std::max(width - left, 40.0f);
  std::size_t columns = 0;
  for (std::size_t i = first; i < end; ++i) columns = std::max(columns, blocks[i].cells.size());
  if (columns == 0) return;
  // Each column's width on one line and its longest word.
  std::vector<float> natural(columns, 0), least(columns, 0);
  for (std::size_t i = first; i < end; ++i)
    for (std::size_t c = 0; c < blocks[i].cells.size(); ++c) {
      const Face face = blocks[i].header ? Face::Bold : Face::Body;
      // The extra unit is slack: a cell given its natural width has slightly more room than its
      // text, so it stays on one line.
      natural[c] = std::max(natural[c], runs_width(blocks[i].cells[c], face, size) + 2 * CELL_PAD + 1);
      least[c] = std::max(least[c], std::ceil(widest_word(blocks[i].cells[c], face, size)) + 2 * CELL_PAD + 1);
    }
  float total = 0, least_total = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    // Rounding up can lift the longest word's width above the natural one; the cap keeps the
    // difference shared out below from going negative.
    least[c] = std::min(least[c], natural[c]);
    total += natural[c];
    least_total += least[c];
  }
  // Too narrow for every line: each column keeps its longest word and the
  // room left goes to the columns in proportion to what they lack; with no
  // room even for the words, the words' widths are shared out.
  std::vector<float> widths = natural;
  // With natural widths 200 and 100, least widths 60 and 40 and a room of 220, there are 120 to
  // spare and 200 wanted. The columns get 60 + 84 = 144 and 40 + 36 = 76, which fills the room.
  if (total > room && least_total <= room) {
    const float spare = room - least_total, wanted = total - least_total;
    for (std::size_t c = 0; c < columns; ++c)
      widths[c] = std::floor(least[c] + (wanted > 0 ? spare * (natural[c] - least[c]) / wanted : 0));
  } else if (total > room) {
    // Least widths of 100 and 60 in a room of 80 become 50 and 30, and words are then cut between
    // characters. The lower bound of 20 keeps 8 units for text beside the padding, even if many
    // columns then exceed the room.
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(std::floor(least[c] * room / least_total), 2 * CELL_PAD + 8);
  }
  for (std::size_t i = first; i < end; ++i) {
    const Block& row = blocks[i];
    Laid laid;
    float x = left;
    float height = line_height(size);
    std::vector<std::pair<float, float>> spans;
    // Runs over all columns, not just the row's cells, so a short row still gets boxes for the
    // cells it lacks.
    for (std::size_t c = 0; c < columns; ++c) {
      const float cw = widths[c];
      if (c < row.cells.size()) {
        Wrapper w(laid, x + CELL_PAD, cw - 2 * CELL_PAD, CELL_PAD / 2, line_height(size));
        wrap_runs(w, row.cells[c], row.header ? Face::Bold : Face::Body, size, Tone::Text);
        // The tallest cell sets the row's height. Text starts half a `CELL_PAD` down, and the full
        // one added after the loop leaves the other half below.
        height = std::max(height, w.finish());
        w.align(c < row.align.size() ? row.align[c] : Align::Default);
      }
      spans.push_back({x, x + cw});
      x += cw;
    }
    height += CELL_PAD;
    if (row.header) laid.decos.push_back(Deco{ImVec2(left, 0), ImVec2(x, height), Tone::HeadBack});
    // Each box reaches one unit into its neighbours, so adjoining borders fall on each other and
    // look like one line.
    for (const auto& [from, to] : spans) laid.decos.push_back(Deco{ImVec2(from, 0), ImVec2(to + 1, height + 1), Tone::Border, false});
    // Rows touch each other; just the table's last row carries the gap to the next block.
    laid.height = i + 1 == end ? height + GAP : height;
    out[i] = std::move(laid);
  }
}

// `alert` matters for `Tone::Alert` alone; the other tones come straight from the current theme.
// An alert tone without an alert kind falls back to the border colour.
ImU32 colour_of(Tone tone, Alert alert) {
  const theme::ThemeColors& c = theme::current();
  switch (tone) {
    case Tone::Text: return c.text.u32();
    case Tone::Muted: return c.text_muted.u32();
    case Tone::Faint: return c.text_faint.u32();
    case Tone::Link: return c.accent.u32();
    case Tone::Success: return c.success.u32();
    case Tone::Danger: return c.danger.u32();
    case Tone::Border: return c.border.u32();
    case Tone::CodeBack: return c.field.u32();
    case Tone::HeadBack: return c.hover.u32();
    case Tone::Alert: break;
  }
  // The alerts' own colours, a shade for light and one for dark looks.
  const bool light = c.light;
  std::uint32_t hex = 0;
  switch (alert) {
    case Alert::Note: hex = light ? 0x0969da : 0x4493f8; break;
    case Alert::Tip: hex = light ? 0x1a7f37 : 0x3fb950; break;
    case Alert::Important: hex = light ? 0x8250df : 0xab7df8; break;
    case Alert::Warning: hex = light ? 0x9a6700 : 0xd29922; break;
    case Alert::Caution: hex = light ? 0xcf222e : 0xf85149; break;
    case Alert::None: return c.border.u32();
  }
  return theme::rgb(hex).u32();
}

}  // namespace

struct MarkdownCache::Impl {
  struct Entry {
    // Hash and size together stand for the text last parsed, so the cache need not keep a copy of
    // it.
    std::size_t hash = 0;
    std::size_t size = 0;
    std::vector<Block> blocks;
    // A negative width means there is no valid layout; real widths are at least 40, so the next
    // comparison fails and a layout is made.
    float width = -1;
    float font = 0;
    std::vector<Laid> laid;
    std::vector<float> tops;  // per block, from the document's top; one more: the whole height
    // The last known height per image block, gap included, or -1 before it is measured. Entries of
    // other blocks stay at -1.
    std::vector<float> image_h;
    std::uint64_t used = 0;
  };
  std::unordered_map<std::string, Entry> views;
  std::uint64_t clock = 0;
  std::uint64_t parses = 0, layouts = 0;
  std::size_t drawn = 0, blocks = 0;

  // Finds or creates the view's entry and stamps it as the latest used. When the cache is full,
  // the entry with the oldest stamp is dropped before the new one goes in. The reference stays
  // valid when the map grows, but not once its own entry is dropped.
  Entry& entry(std::string_view view) {
    auto it = views.find(std::string(view));
    if (it == views.end()) {
      if (views.size() >= VIEWS) {
        auto oldest = std::min_element(views.begin(), views.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        views.erase(oldest);
      }
      it = views.emplace(std::string(view), Entry{}).first;
    }
    it->second.used = ++clock;
    return it->second;
  }
};

MarkdownCache::MarkdownCache() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because `unique_ptr` needs the complete `Impl` to destroy it. After a move the
// source holds no `Impl`, so it must not be used until it is assigned again.
MarkdownCache::~MarkdownCache() = default;
MarkdownCache::MarkdownCache(MarkdownCache&&) noexcept = default;
MarkdownCache& MarkdownCache::operator=(MarkdownCache&&) noexcept = default;
std::uint64_t MarkdownCache::parses() const { return impl_->parses; }
std::uint64_t MarkdownCache::layouts() const { return impl_->layouts; }
std::size_t MarkdownCache::drawn() const { return impl_->drawn; }
std::size_t MarkdownCache::blocks() const { return impl_->blocks; }

namespace {

// A picture block: its texture fitted to the width, or a line saying why
// there is none (yet).
struct PictureShown {
  pictures::Shown shown;
  ImVec2 size;
  Laid note;
};

// Run on every frame for each image block, so its height can change as the picture goes from
// waiting to loaded or failed. A note is wrapped in the same room the picture would have.
PictureShown picture_of(const Block& b, std::string_view base, float width) {
  PictureShown out{pictures::texture(picture_address(b.url, base)), {}, {}};
  const float left = left_of(b) + INDENT * float(b.level);
  const float room = std::max(width - left, 1.0f);
  if (const auto* t = std::get_if<pictures::Texture>(&out.shown)) {
    out.size = t->size;
    // Pictures are shrunk in proportion but not enlarged: 800 by 600 in a room of 400 becomes 400
    // by 300.
    if (out.size.x > room) out.size = ImVec2(room, out.size.y * room / std::max(out.size.x, 1.0f));
    return out;
  }
  std::string text;
  Tone tone = Tone::Muted;
  if (const auto* f = std::get_if<pictures::Failed>(&out.shown)) {
    text = f->text;
    tone = Tone::Danger;
  } else if (std::holds_alternative<pictures::Waiting>(out.shown)) {
    text = b.text.empty() ? std::string("…") : b.text + " …";
    tone = Tone::Faint;
  } else {
    text = fmt::format("[{}]", b.text.empty() ? b.url : b.text);
  }
  Wrapper w(out.note, left, room, 0, line_height(body_size()));
  w.run(text, Face::Body, body_size(), tone, 0, -1);
  // Notes are drawn from their pieces, so just the height counts here.
  out.size = ImVec2(0, w.finish());
  return out;
}

}  // namespace

// Draws the document at the cursor and returns the target of a file link clicked in this frame,
// else nothing. The steps depend on each other: parse if the text changed, lay out if width or
// font changed, measure pictures, rebuild the tops if a height changed, then draw and handle the
// hovered link.
std::optional<std::string> MarkdownCache::show(std::string_view view, std::string_view text, std::string_view base) {
  // Has to come first, as the measuring, the layout and the drawing below all read these faces.
  resolve_faces();
  Impl::Entry& e = impl_->entry(view);
  const std::size_t hash = std::hash<std::string_view>{}(text);
  if (hash != e.hash || text.size() != e.size || e.width < 0) {
    // Parsing is repeated just for new text; an entry that merely lacks a layout keeps its blocks.
    if (hash != e.hash || text.size() != e.size) {
      e.blocks = markdown_blocks(text);
      ++impl_->parses;
    }
    e.hash = hash;
    e.size = text.size();
    e.width = -1;
  }
  // Rounded down so that changes of less than one unit do not cause a new layout on every frame.
  const float width = std::floor(std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  const float font = body_size();
  const std::size_t n = e.blocks.size();
  // The font size is compared too, since a change of body size alters every measured width while
  // the area may stay the same.
  if (width != e.width || font != e.font) {
    e.width = width;
    e.font = font;
    e.laid.assign(n, Laid{});
    for (std::size_t i = 0; i < n;) {
      if (e.blocks[i].kind == BlockKind::TableRow) {
        std::size_t end = i;
        while (end < n && e.blocks[end].kind == BlockKind::TableRow) ++end;
        lay_out_table(e.blocks, i, end, width, e.laid);
        i = end;
        continue;
      }
      e.laid[i] = lay_out_text(e.blocks[i], width);
      ++i;
    }
    // New widths can change the pictures' fitted sizes, so their heights are forgotten. Clearing
    // the tops makes `moved` true below, even in a document without pictures.
    e.image_h.assign(n, -1);
    e.tops.clear();
    ++impl_->layouts;
  }
  // Pictures: asked for every frame, so they load and their size is known
  // before they come into sight.
  std::unordered_map<std::size_t, PictureShown> shown;
  bool moved = e.tops.size() != n + 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (e.blocks[i].kind != BlockKind::Image) continue;
    PictureShown p = picture_of(e.blocks[i], base, width);
    const float h = p.size.y + GAP;
    // A known height is at least `GAP`, so the initial -1 differs and the first measurement counts
    // as a change.
    if (h != e.image_h[i]) {
      e.image_h[i] = h;
      moved = true;
    }
    shown.emplace(i, std::move(p));
  }
  if (moved) {
    // A running sum of the heights: blocks of 24, 18 and 30 get the tops 0, 24 and 42, and the
    // extra entry holds 72. Block i therefore ends at `tops[i + 1]`, also for the last one.
    e.tops.assign(n + 1, 0);
    float y = 0;
    for (std::size_t i = 0; i < n; ++i) {
      e.tops[i] = y;
      y += e.blocks[i].kind == BlockKind::Image ? e.image_h[i] : e.laid[i].height;
    }
    e.tops[n] = y;
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Kept beside the screen position because scrolling to an anchor needs a place in the window's
  // content, which does not shift with the scroll.
  const float origin_local = ImGui::GetCursorPosY();
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  // The first block whose bottom lies below the top of the clip.
  std::size_t first = std::size_t(std::upper_bound(e.tops.begin(), e.tops.end() - 1, clip_min.y - origin.y) - e.tops.begin());
  if (first > 0) --first;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool hovering = ImGui::IsWindowHovered();
  std::optional<std::pair<std::size_t, int>> hovered;  // (block, link)
  std::optional<std::string> clicked;
  impl_->drawn = 0;
  impl_->blocks = n;
  for (std::size_t i = first; i < n; ++i) {
    const float top = origin.y + e.tops[i];
    if (top > clip_max.y) break;
    if (top + (e.tops[i + 1] - e.tops[i]) < clip_min.y) continue;
    ++impl_->drawn;
    const Block& b = e.blocks[i];
    const float bottom = origin.y + e.tops[i + 1];
    // The bars of the quotes that hold the block.
    for (int q = 0; q < b.quote; ++q) {
      const float x = origin.x + float(q) * QUOTE_STEP + 3;
      // In an alert the innermost bar takes the alert's colour; the bars of the quotes around it
      // keep the border colour.
      const Tone tone = b.alert != Alert::None && q == b.quote - 1 ? Tone::Alert : Tone::Border;
      // Bars run to the next block's top, gap included, so those of adjoining blocks join into
      // one. A block of kind `Quote` stops 3 units short.
      draw->AddRectFilled(ImVec2(x, top), ImVec2(x + 3, bottom - (b.kind == BlockKind::Quote ? GAP / 2 : 0)),
                          colour_of(tone, b.alert));
    }
    if (b.kind == BlockKind::Image) {
      PictureShown& p = shown[i];
      const float left = left_of(b) + INDENT * float(b.level);
      if (const auto* t = std::get_if<pictures::Texture>(&p.shown)) {
        // The picture is an ImGui item and moves the cursor, unlike the text, which goes straight
        // to the draw list. The cursor is set back to `origin` after the loop.
        ImGui::SetCursorScreenPos(ImVec2(origin.x + left, top));
        ImGui::Image(t->id, p.size);
      } else {
        for (const Piece& piece : p.note.pieces)
          draw->AddText(font_of(piece.face), piece.size, ImVec2(origin.x + piece.x, top + piece.y + (piece.h - piece.size) / 2),
                        colour_of(piece.tone, b.alert), piece.text.c_str(), piece.text.c_str() + piece.text.size());
      }
      continue;
    }
    const Laid& laid = e.laid[i];
    for (const Deco& d : laid.decos) {
      const ImVec2 a(origin.x + d.min.x, top + d.min.y), z(origin.x + d.max.x, top + d.max.y);
      if (d.filled) draw->AddRectFilled(a, z, colour_of(d.tone, b.alert), d.rounding);
      else draw->AddRect(a, z, colour_of(d.tone, b.alert), d.rounding);
    }
    for (const Piece& piece : laid.pieces) {
      const ImVec2 at(origin.x + piece.x, top + piece.y + (piece.h - piece.size) / 2);
      // Inline code gets its background here, piece by piece. A code block already has one behind
      // the whole block.
      if ((piece.marks & Code) && b.kind != BlockKind::Code)
        draw->AddRectFilled(ImVec2(at.x - 1, at.y - 1), ImVec2(at.x + piece.w + 1, at.y + piece.size + 2),
                            colour_of(Tone::CodeBack, b.alert), 3);
      draw->AddText(font_of(piece.face), piece.size, at, colour_of(piece.tone, b.alert), piece.text.c_str(),
                    piece.text.c_str() + piece.text.size());
      // Links are underlined, so they show in a theme whose accent is its text colour.
      if (piece.link >= 0) {
        const float y = std::round(at.y + piece.size + 1);
        // The mask cuts the alpha byte down to its top bit, so an opaque underline becomes about
        // half transparent. The hovered link is underlined again at full strength below.
        draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + piece.w, y), colour_of(Tone::Link, b.alert) & 0x80FFFFFFu);
      }
      if (piece.marks & Strike) {
        const float y = std::round(at.y + piece.size * 0.55f);
        draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + piece.w, y), colour_of(piece.tone, b.alert));
      }
      // The whole line height counts as the link, not just the glyphs. The right edge is excluded,
      // so two links side by side do not both match.
      if (piece.link >= 0 && hovering && mouse.x >= at.x && mouse.x < at.x + piece.w && mouse.y >= top + piece.y &&
          mouse.y < top + piece.y + piece.h)
        hovered = std::pair{i, piece.link};
    }
  }
  // Done after the loop because a link can be wrapped over lines or split into pieces of different
  // faces: all pieces with the same index in the block are underlined together.
  if (hovered) {
    const Block& b = e.blocks[hovered->first];
    const float top = origin.y + e.tops[hovered->first];
    for (const Piece& piece : e.laid[hovered->first].pieces)
      if (piece.link == hovered->second) {
        const float y = std::round(top + piece.y + (piece.h - piece.size) / 2 + piece.size + 1);
        draw->AddLine(ImVec2(origin.x + piece.x, y), ImVec2(origin.x + piece.x + piece.w, y), colour_of(Tone::Link, b.alert));
      }
    const std::string& target = b.links[std::size_t(hovered->second)];
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The target goes in as an argument, not as the format, since addresses often contain percent
    // signs. It is made valid UTF-8 for display, while the click below uses the original bytes.
    ImGui::SetTooltip("%s", platform::utf8::lossy(target).c_str());
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      switch (link_kind(target)) {
        case LinkKind::Web: term_view::backend::open_url_with_system(target); break;
        case LinkKind::Anchor:
          // The first block that matches wins, by its heading text or its explicit anchor.
          // `substr(1)` drops the target's leading character, and the `break` inside leaves just
          // this loop.
          for (std::size_t i = 0; i < n; ++i)
            if ((e.blocks[i].kind == BlockKind::Heading && anchor_of(e.blocks[i].text) == target.substr(1)) ||
                (!e.blocks[i].anchor.empty() && e.blocks[i].anchor == target.substr(1))) {
              ImGui::SetScrollY(origin_local + e.tops[i]);
              break;
            }
          break;
        // File links are left to the caller, which receives the target exactly as written in the
        // document.
        case LinkKind::File: clicked = target; break;
        case LinkKind::Text: break;
      }
    }
  }
  // The whole document's height, so the scroll area knows its extent.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, std::max(e.tops[n], 1.0f)));
  return clicked;
}

}  // namespace tarnwick::plan_view
