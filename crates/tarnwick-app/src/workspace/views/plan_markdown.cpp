#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <md4c.h>

#include <algorithm>
#include <cctype>

#include <platform/lang.hpp>
#include <tarnwick_core/viewer/doc.hpp>

namespace tarnwick::plan_view {

namespace {

// What the parser is inside of while it reports text.
struct Reader {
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
      }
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
    case MD_BLOCK_P: take_alert(r); break;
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

int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& r = *static_cast<Reader*>(user);
  if (r.blocks.empty()) r.start(BlockKind::Paragraph);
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

std::vector<Block> markdown_blocks(std::string_view markdown) {
  Reader r;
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
