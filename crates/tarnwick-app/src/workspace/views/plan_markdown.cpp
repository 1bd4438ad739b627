#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <md4c.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_core/viewer/doc.hpp>

namespace tarnwick::plan_view {

namespace {

struct Extras;

// What the parser is inside of while it reports text.
struct Reader {
  const Extras* extras = nullptr;       // where terms and definitions lie in the text read
  const char* source = nullptr;
  std::size_t source_size = 0;
  bool fresh_paragraph = false;         // a paragraph whose first text has not come yet
  bool in_html = false;                 // inside a block of raw HTML
  bool html_comment = false, html_tag = false;  // inside a comment or a tag of it
  std::string html_text;                // the text between its tags
  std::vector<Block> blocks;
  std::vector<MD_BLOCKTYPE> open;       // the enclosing blocks
  std::vector<unsigned> next_number;    // per open list: the next item's number (0: bulleted)
  std::vector<Alert> alerts;            // per open quote: the alert it is
  int quotes = 0;
  bool in_cell = false;
  bool in_head = false;
  bool fresh_item = false;              // an item whose first paragraph has not come yet
  bool fresh_quote = false;             // a quote whose first paragraph has not come yet
  std::optional<std::size_t> candidate; // a quote's first paragraph, which may name an alert
  int in_image = 0;                     // inside an image's alt text
  bool resume = false;                  // text after an image starts a new paragraph
  std::uint8_t marks = 0;
  std::vector<int> link;                // the open links (-1: one that is plain text)

  int list_depth() const { return static_cast<int>(next_number.size()); }
  Alert alert() const {
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
      if (*it != Alert::None) return *it;
    return Alert::None;
  }

  Block& start(BlockKind kind) {
    Block b;
    b.kind = kind;
    b.quote = quotes;
    b.alert = alert();
    blocks.push_back(std::move(b));
    return blocks.back();
  }
};

// ---- What md4c does not read: footnotes and definition lists ----
//
// They are found line by line before md4c reads the text, outside fenced
// code: a footnote's definition leaves the text (its lines are kept for the
// notes at the end), and a definition list's term and definitions are put
// on paragraphs of their own whose places are remembered, so the blocks md4c
// makes of them can be told apart by where their first text lies.

struct Note {
  std::string label;  // lower case
  std::string body;   // its Markdown, continuation lines unindented
};

struct Extras {
  std::string text;  // what md4c reads
  std::vector<Note> notes;
  std::vector<std::pair<std::size_t, std::size_t>> terms, definitions;  // ranges in `text`
};

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  for (char ch : line) {
    if (ch == ' ') ++n;
    else if (ch == '\t') n += 4 - n % 4;
    else break;
  }
  return n;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool blank(std::string_view line) { return trim_left(line).find_first_not_of("\r") == std::string_view::npos; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The fence a line opens or closes: its character and length, when the line
// (at most three spaces in) starts with three or more backticks or tildes.
std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line) {
  if (indent_of(line) > 3) return std::nullopt;
  line = trim_left(line);
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
  std::size_t n = 0;
  while (n < line.size() && line[n] == line[0]) ++n;
  if (n < 3) return std::nullopt;
  return std::pair{line[0], n};
}

// "[^label]: body" at most three spaces in: the label and where the body starts.
std::optional<std::pair<std::string, std::size_t>> note_start(std::string_view line) {
  if (indent_of(line) > 3) return std::nullopt;
  const std::size_t at = line.size() - trim_left(line).size();
  if (line.substr(at, 2) != "[^") return std::nullopt;
  const std::size_t close = line.find(']', at + 2);
  if (close == std::string_view::npos || close == at + 2 || close + 1 >= line.size() || line[close + 1] != ':')
    return std::nullopt;
  const std::string_view label = line.substr(at + 2, close - at - 2);
  if (label.find_first_of(" \t[") != std::string_view::npos) return std::nullopt;
  return std::pair{lower(label), close + 2};
}

// ": text" at most three spaces in: where the text starts.
std::optional<std::size_t> definition_start(std::string_view line) {
  if (indent_of(line) > 3) return std::nullopt;
  const std::size_t at = line.size() - trim_left(line).size();
  if (at >= line.size() || line[at] != ':' || at + 1 >= line.size() || (line[at + 1] != ' ' && line[at + 1] != '\t'))
    return std::nullopt;
  const std::size_t text = line.size() - trim_left(line.substr(at + 1)).size();
  if (text >= line.size() || blank(line.substr(text))) return std::nullopt;
  return text;
}

// A line that starts a block of its own (a heading, a quote, a list item, a
// table row, a fence, a rule), which neither names a term nor continues a
// definition.
bool starts_block(std::string_view line) {
  if (indent_of(line) > 3) return true;
  const std::string_view t = trim_left(line);
  if (t.empty()) return false;
  if (t[0] == '#' || t[0] == '>' || t[0] == '|' || t[0] == '<' || fence_of(t)) return true;
  if ((t[0] == '-' || t[0] == '*' || t[0] == '+') && (t.size() == 1 || t[1] == ' ' || t[1] == '\t' || t[1] == t[0]))
    return true;
  std::size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  return digits > 0 && digits < t.size() && (t[digits] == '.' || t[digits] == ')');
}

Extras read_extras(std::string_view markdown) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < markdown.size();) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    lines.push_back(markdown.substr(at, end - at));
    at = end + 1;
  }
  Extras out;
  out.text.reserve(markdown.size() + 16);
  enum class Last : std::uint8_t { Blank, Text, Term, Definition, Other };
  Last last = Last::Blank, before = Last::Blank;  // the kinds of the last two lines written
  std::size_t last_start = 0;                      // where the last line written starts
  char fence = 0;  // the character of the open fence, if any
  std::size_t fence_length = 0;
  auto put = [&](std::string_view line, Last kind) {
    before = last;
    last = kind;
    last_start = out.text.size();
    out.text += line;
    out.text += '\n';
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (fence != 0) {
      if (auto f = fence_of(line); f && f->first == fence && f->second >= fence_length &&
                                   blank(trim_left(line).substr(f->second)))
        fence = 0;
      put(line, Last::Other);
      continue;
    }
    if (auto f = fence_of(line)) {
      fence = f->first;
      fence_length = f->second;
      put(line, Last::Other);
      continue;
    }
    if (auto note = note_start(line)) {
      // The definition and its lines: those indented, those directly after
      // a line of it, and indented ones after blank lines.
      std::string body(trim_left(line.substr(note->second)));
      std::size_t j = i + 1;
      while (j < lines.size()) {
        const std::string_view next = lines[j];
        if (blank(next)) {
          std::size_t k = j;
          while (k < lines.size() && blank(lines[k])) ++k;
          if (k == lines.size() || indent_of(lines[k]) < 4) break;
          body += "\n\n";
          j = k;
          continue;
        }
        if (indent_of(next) >= 4) body += "\n" + std::string(trim_left(next));
        else if (!note_start(next) && !starts_block(next) && !blank(lines[j - 1])) body += "\n" + std::string(next);
        else break;
        ++j;
      }
      const bool known = std::any_of(out.notes.begin(), out.notes.end(), [&](const Note& n) { return n.label == note->first; });
      if (!known) out.notes.push_back(Note{note->first, std::move(body)});
      put("", Last::Blank);
      i = j - 1;
      continue;
    }
    if (auto def = definition_start(line)) {
      const bool after_term = last == Last::Text && (before == Last::Blank || before == Last::Definition);
      const bool after_definition = last == Last::Definition || (last == Last::Blank && before == Last::Definition);
      if (after_term) {
        out.terms.push_back({last_start, out.text.size() - 1});
        last = Last::Term;
      }
      if (after_term || after_definition) {
        out.text += '\n';  // a paragraph of its own
        const std::size_t start = out.text.size();
        put(line.substr(*def), Last::Definition);
        out.definitions.push_back({start, out.text.size() - 1});
        continue;
      }
    }
    if (blank(line)) put(line, Last::Blank);
    else if (last == Last::Definition && !starts_block(line)) put(line, Last::Definition);  // its lazy continuation
    else put(line, starts_block(line) ? Last::Other : Last::Text);
  }
  return out;
}

bool within(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t at) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), std::pair{at, std::size_t(-1)});
  return it != ranges.begin() && at < std::prev(it)->second;
}

// The references "[^label]" in the runs of a block, as "[n]" links to the
// notes; a label without a note stays as written. `number` gives a note's
// number, or 0 to leave it.
template <typename Number>
void link_notes(Block& b, Number&& number) {
  auto replace = [&](std::vector<Run>& runs) {
    std::vector<Run> out;
    bool changed = false;
    for (Run& run : runs) {
      if ((run.marks & Code) || run.link >= 0 || run.text.find("[^") == std::string::npos) {
        out.push_back(std::move(run));
        continue;
      }
      std::size_t from = 0;
      for (std::size_t at = run.text.find("[^"); at != std::string::npos; at = run.text.find("[^", at + 1)) {
        const std::size_t close = run.text.find(']', at + 2);
        if (close == std::string::npos) break;
        const unsigned n = number(lower(std::string_view(run.text).substr(at + 2, close - at - 2)));
        if (n == 0) continue;
        if (at > from) out.push_back(Run{run.text.substr(from, at - from), run.marks, -1});
        b.links.push_back("#" + footnote_anchor(n));
        out.push_back(Run{fmt::format("[{}]", n), run.marks, int(b.links.size()) - 1});
        from = close + 1;
        at = close;
        changed = true;
      }
      if (from < run.text.size()) out.push_back(Run{run.text.substr(from), run.marks, -1});
    }
    runs = std::move(out);  // the runs themselves, moved, when nothing changed
    return changed;
  };
  bool changed = replace(b.runs);
  for (auto& cell : b.cells) changed = replace(cell) || changed;
  if (!changed) return;
  // The text reads as the runs do.
  if (b.kind == BlockKind::TableRow) return;
  b.text.clear();
  for (const Run& r : b.runs) b.text += r.text;
}

std::optional<Alert> alert_marker(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() < 5 || !text.starts_with("[!") || !text.ends_with("]")) return std::nullopt;
  std::string word(text.substr(2, text.size() - 3));
  for (char& ch : word) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (word == "NOTE") return Alert::Note;
  if (word == "TIP") return Alert::Tip;
  if (word == "IMPORTANT") return Alert::Important;
  if (word == "WARNING") return Alert::Warning;
  if (word == "CAUTION") return Alert::Caution;
  return std::nullopt;
}

// The quote's first paragraph, read up to its first line end, named an
// alert: the block becomes the alert's title and the quote's blocks its body.
bool take_alert(Reader& r) {
  if (!r.candidate || *r.candidate + 1 != r.blocks.size()) return false;
  Block& b = r.blocks.back();
  r.candidate.reset();
  const auto alert = alert_marker(b.text);
  if (!alert) return false;
  if (!r.alerts.empty()) r.alerts.back() = *alert;
  b.kind = BlockKind::Alert;
  b.alert = *alert;
  b.text.clear();
  b.runs.clear();
  b.links.clear();
  return true;
}

Align align_of(MD_ALIGN a) {
  switch (a) {
    case MD_ALIGN_LEFT: return Align::Left;
    case MD_ALIGN_CENTER: return Align::Center;
    case MD_ALIGN_RIGHT: return Align::Right;
    default: return Align::Default;
  }
}

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& r = *static_cast<Reader*>(user);
  r.open.push_back(type);
  // Only a paragraph that opens a quote can name an alert.
  const bool opens_quote = r.fresh_quote;
  r.fresh_quote = false;
  switch (type) {
    case MD_BLOCK_UL: r.next_number.push_back(0); break;
    case MD_BLOCK_OL: r.next_number.push_back(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start); break;
    case MD_BLOCK_LI: {
      const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      Block& b = r.start(BlockKind::Item);
      b.level = r.list_depth();
      if (!r.next_number.empty() && r.next_number.back() != 0) b.number = r.next_number.back()++;
      if (li->is_task) b.box = li->task_mark;
      r.fresh_item = true;
      break;
    }
    case MD_BLOCK_H: r.start(BlockKind::Heading).level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
    case MD_BLOCK_CODE: r.start(BlockKind::Code).level = r.list_depth(); break;
    case MD_BLOCK_HR: r.start(BlockKind::Rule).level = r.list_depth(); break;
    case MD_BLOCK_QUOTE:
      ++r.quotes;
      r.alerts.push_back(Alert::None);
      r.fresh_quote = true;
      break;
    case MD_BLOCK_THEAD: r.in_head = true; break;
    case MD_BLOCK_TR: r.start(BlockKind::TableRow).header = r.in_head; break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      if (!r.blocks.empty()) {
        Block& row = r.blocks.back();
        if (!row.cells.empty()) row.text += "  |  ";
        row.cells.emplace_back();
        row.align.push_back(align_of(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align));
      }
      r.in_cell = true;
      break;
    case MD_BLOCK_P:
      if (r.fresh_item) {
        r.fresh_item = false;  // the item's first paragraph is its own text
      } else if (r.in_cell) {
      } else {
        Block& b = r.start(r.quotes > 0 ? BlockKind::Quote : BlockKind::Paragraph);
        b.level = r.list_depth();
        if (opens_quote) r.candidate = r.blocks.size() - 1;
        r.fresh_paragraph = b.kind == BlockKind::Paragraph;
      }
      break;
    case MD_BLOCK_HTML:
      r.in_html = true;
      r.html_comment = r.html_tag = false;
      r.html_text.clear();
      break;
    default: break;
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& r = *static_cast<Reader*>(user);
  r.resume = false;
  if (!r.open.empty()) r.open.pop_back();
  switch (type) {
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      if (!r.next_number.empty()) r.next_number.pop_back();
      break;
    case MD_BLOCK_LI: r.fresh_item = false; break;
    case MD_BLOCK_QUOTE:
      --r.quotes;
      if (!r.alerts.empty()) r.alerts.pop_back();
      r.fresh_quote = false;
      break;
    case MD_BLOCK_THEAD: r.in_head = false; break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: r.in_cell = false; break;
    case MD_BLOCK_P:
      r.fresh_paragraph = false;
      take_alert(r);
      break;
    case MD_BLOCK_HTML: {
      r.in_html = false;
      // What the block says between its tags, as a paragraph.
      std::string_view shown = r.html_text;
      while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) shown.remove_suffix(1);
      while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.front()))) shown.remove_prefix(1);
      if (!shown.empty()) {
        Block& b = r.start(r.quotes > 0 ? BlockKind::Quote : BlockKind::Paragraph);
        b.level = r.list_depth();
        b.text = std::string(shown);
        b.runs.push_back(Run{b.text, 0, -1});
      }
      r.html_text.clear();
      break;
    }
    case MD_BLOCK_CODE:
      if (!r.blocks.empty() && r.blocks.back().text.ends_with('\n')) r.blocks.back().text.pop_back();
      break;
    default: break;
  }
  return 0;
}

std::string attribute(const MD_ATTRIBUTE& a) { return std::string(a.text, a.size); }

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& r = *static_cast<Reader*>(user);
  switch (type) {
    case MD_SPAN_EM: r.marks |= Italic; return 0;
    case MD_SPAN_STRONG: r.marks |= Bold; return 0;
    case MD_SPAN_CODE: r.marks |= Code; return 0;
    case MD_SPAN_DEL: r.marks |= Strike; return 0;
    case MD_SPAN_A: {
      const std::string target = attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
      if (r.blocks.empty()) r.start(BlockKind::Paragraph);
      // A relative link is one only to a file the viewer can show.
      const LinkKind kind = link_kind(target);
      const bool shows = kind != LinkKind::File ||
                         tarnwick_core::doc::kind_of(std::string_view(target).substr(0, target.find('#'))).has_value();
      if (r.in_image > 0 || kind == LinkKind::Text || !shows) {
        r.link.push_back(-1);
        return 0;
      }
      Block& b = r.blocks.back();
      b.links.push_back(target);
      r.link.push_back(int(b.links.size()) - 1);
      return 0;
    }
    case MD_SPAN_IMG: break;
    default: return 0;
  }
  if (r.in_image++ > 0) return 0;
  const auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
  const BlockKind kind = r.blocks.empty() ? BlockKind::Paragraph : r.blocks.back().kind;
  const int level = r.blocks.empty() ? 0 : r.blocks.back().level;
  // A paragraph that held only the picture goes.
  if (!r.blocks.empty() && r.blocks.back().text.empty() &&
      (kind == BlockKind::Paragraph || kind == BlockKind::Quote))
    r.blocks.pop_back();
  Block& b = r.start(BlockKind::Image);
  b.level = level;
  b.url.assign(img->src.text, img->src.size);
  r.resume = true;
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& r = *static_cast<Reader*>(user);
  switch (type) {
    case MD_SPAN_EM: r.marks &= std::uint8_t(~Italic); break;
    case MD_SPAN_STRONG: r.marks &= std::uint8_t(~Bold); break;
    case MD_SPAN_CODE: r.marks &= std::uint8_t(~Code); break;
    case MD_SPAN_DEL: r.marks &= std::uint8_t(~Strike); break;
    case MD_SPAN_A:
      if (!r.link.empty()) r.link.pop_back();
      break;
    case MD_SPAN_IMG: --r.in_image; break;
    default: break;
  }
  return 0;
}

std::string_view entity(std::string_view name) {
  if (name == "&amp;") return "&";
  if (name == "&lt;") return "<";
  if (name == "&gt;") return ">";
  if (name == "&quot;") return "\"";
  if (name == "&nbsp;") return "\xC2\xA0";
  if (name == "&apos;" || name == "&#39;") return "'";
  return name;
}

void add_run(std::vector<Run>& runs, std::string_view t, std::uint8_t marks, int link) {
  if (t.empty()) return;
  if (!runs.empty() && runs.back().marks == marks && runs.back().link == link) runs.back().text += t;
  else runs.push_back(Run{std::string(t), marks, link});
}

// Raw HTML in a block of its own: the text outside comments and tags is kept,
// the state carried from line to line.
void html_block_text(Reader& r, std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (r.html_comment) {
      if (t.substr(i, 3) == "-->") r.html_comment = false, i += 2;
    } else if (r.html_tag) {
      if (t[i] == '>') r.html_tag = false;
    } else if (t.substr(i, 4) == "<!--") {
      r.html_comment = true;
      i += 3;
    } else if (t[i] == '<' && i + 1 < t.size() && (std::isalpha(static_cast<unsigned char>(t[i + 1])) || t[i + 1] == '/' || t[i + 1] == '!' || t[i + 1] == '?')) {
      r.html_tag = true;
    } else {
      r.html_text += t[i];
    }
  }
}

int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& r = *static_cast<Reader*>(user);
  const std::string_view raw(data, size);
  if (r.in_html) {
    html_block_text(r, raw);
    return 0;
  }
  if (type == MD_TEXT_HTML) {
    // Inline HTML is not drawn; a line break tag breaks the line.
    const std::string tag = lower(raw.substr(0, 4));
    if (tag != "<br>" && tag != "<br/" && tag != "<br ") return 0;
    type = MD_TEXT_BR;
  }
  if (r.blocks.empty()) r.start(BlockKind::Paragraph);
  if (r.fresh_paragraph) {
    // A paragraph that a definition list's term or definition became.
    r.fresh_paragraph = false;
    const std::ptrdiff_t at = data - r.source;
    if (r.extras && at >= 0 && std::size_t(at) < r.source_size && r.blocks.back().kind == BlockKind::Paragraph) {
      if (within(r.extras->terms, std::size_t(at))) r.blocks.back().kind = BlockKind::Term;
      else if (within(r.extras->definitions, std::size_t(at))) r.blocks.back().kind = BlockKind::Definition;
    }
  }
  if (r.in_image == 0 && r.resume) {
    r.resume = false;
    if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) return 0;
    r.start(r.quotes > 0 ? BlockKind::Quote : BlockKind::Paragraph).level = r.list_depth();
  }
  if ((type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) && take_alert(r)) {
    r.start(BlockKind::Quote).level = r.list_depth();
    return 0;
  }
  if (type != MD_TEXT_SOFTBR && type != MD_TEXT_BR && r.candidate && r.blocks.back().text.size() > 16)
    r.candidate.reset();  // longer than any alert's marker
  Block& b = r.blocks.back();
  const std::string_view t(data, size);
  std::string_view piece = t;
  switch (type) {
    case MD_TEXT_BR: piece = "\n"; break;
    case MD_TEXT_SOFTBR: piece = " "; break;
    case MD_TEXT_NULLCHAR: piece = "\xEF\xBF\xBD"; break;
    case MD_TEXT_ENTITY: piece = entity(t); break;
    default: break;
  }
  b.text += piece;
  if (r.in_image > 0 || b.kind == BlockKind::Code) return 0;
  const int link = r.link.empty() ? -1 : r.link.back();
  if (b.kind == BlockKind::TableRow) {
    if (!b.cells.empty()) add_run(b.cells.back(), piece, r.marks, link);
  } else {
    add_run(b.runs, piece, r.marks, link);
  }
  return 0;
}

}  // namespace

namespace {

std::vector<Block> parse_blocks(std::string_view markdown, const Extras* extras) {
  Reader r;
  r.extras = extras;
  r.source = markdown.data();
  r.source_size = markdown.size();
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = text;
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &r);
  // The plans' own "in progress" box, which md4c does not know as a task.
  for (Block& b : r.blocks)
    if (b.kind == BlockKind::Item && !b.box && b.text.starts_with("[~] ")) {
      b.box = '~';
      b.text.erase(0, 4);
      if (!b.runs.empty() && b.runs.front().text.starts_with("[~] ")) b.runs.front().text.erase(0, 4);
    }
  return std::move(r.blocks);
}

}  // namespace

std::string footnote_anchor(unsigned n) { return fmt::format("footnote-{}", n); }

std::vector<Block> markdown_blocks(std::string_view markdown) {
  const Extras extras = read_extras(markdown);
  std::vector<Block> blocks = parse_blocks(extras.text, &extras);
  if (extras.notes.empty()) return blocks;
  // Notes are numbered in the order they are first referred to.
  std::vector<std::size_t> order;  // indices into extras.notes
  auto number = [&](const std::string& label) -> unsigned {
    const auto note = std::find_if(extras.notes.begin(), extras.notes.end(), [&](const Note& n) { return n.label == label; });
    if (note == extras.notes.end()) return 0;
    const std::size_t index = std::size_t(note - extras.notes.begin());
    auto seen = std::find(order.begin(), order.end(), index);
    if (seen == order.end()) seen = order.insert(order.end(), index);
    return unsigned(seen - order.begin()) + 1;
  };
  for (Block& b : blocks) link_notes(b, number);
  if (order.empty()) return blocks;  // notes no text refers to are not shown
  // The notes, after a rule, each an item of a numbered list.
  Block rule;
  rule.kind = BlockKind::Rule;
  blocks.push_back(rule);
  const std::size_t known = order.size();
  for (std::size_t k = 0; k < known; ++k) {
    std::string item = fmt::format("{}. ", k + 1);
    // md4c took the definition for a link's and never showed its pictures:
    // those from outside go here as they went from the rest of the text.
    const std::string body = doc_markdown::neutralize_images(extras.notes[order[k]].body);
    for (std::size_t at = 0; at <= body.size();) {
      std::size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      if (at > 0) item += "\n    ";
      item.append(body, at, end - at);
      at = end + 1;
    }
    std::vector<Block> note = parse_blocks(item, nullptr);
    if (note.empty() || note.front().kind != BlockKind::Item) continue;
    note.front().anchor = footnote_anchor(unsigned(k + 1));
    // A note may refer to a note that has a number already.
    for (Block& b : note)
      link_notes(b, [&](const std::string& label) -> unsigned {
        for (std::size_t m = 0; m < known; ++m)
          if (extras.notes[order[m]].label == label) return unsigned(m + 1);
        return 0;
      });
    blocks.insert(blocks.end(), std::make_move_iterator(note.begin()), std::make_move_iterator(note.end()));
  }
  return blocks;
}

std::string picture_address(std::string_view url, std::string_view base) {
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  const bool scheme = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
  if (scheme || base.empty()) return std::string(url);
  std::string out(base);
  out += url;
  return out;
}

LinkKind link_kind(std::string_view target) {
  std::string lower(target);
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:")) return LinkKind::Web;
  if (target.starts_with('#')) return target.size() > 1 ? LinkKind::Anchor : LinkKind::Text;
  const auto colon = target.find(':');
  const auto slash = target.find_first_of("/\\");
  const bool scheme = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
  if (scheme || target.empty() || target.starts_with('/') || target.starts_with('\\')) return LinkKind::Text;
  return LinkKind::File;
}

std::string anchor_of(std::string_view heading) {
  std::string out;
  for (std::size_t i = 0; i < heading.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(heading[i]);
    if (ch >= 0x80) out += char(ch);  // letters of other scripts stay as they are
    else if (std::isalnum(ch)) out += char(std::tolower(ch));
    else if (ch == ' ') out += '-';
    else if (ch == '-' || ch == '_') out += char(ch);
  }
  return out;
}

std::string_view alert_title(Alert alert) {
  using platform::lang::tr;
  switch (alert) {
    case Alert::Note: return tr("Note", "Nota");
    case Alert::Tip: return tr("Tip", "Consejo");
    case Alert::Important: return tr("Important", "Importante");
    case Alert::Warning: return tr("Warning", "Advertencia");
    case Alert::Caution: return tr("Caution", "Precaución");
    case Alert::None: break;
  }
  return {};
}

}  // namespace tarnwick::plan_view
