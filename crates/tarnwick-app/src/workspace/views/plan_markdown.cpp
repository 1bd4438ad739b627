#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <md4c.h>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/pictures.hpp>

namespace tarnwick::plan_view {

namespace {

// What the parser is inside of while it reports text.
struct Reader {
  std::vector<Block> blocks;
  std::vector<MD_BLOCKTYPE> open;       // the enclosing blocks
  std::vector<unsigned> next_number;    // per open list: the next item's number (0: bulleted)
  int quotes = 0;
  bool in_cell = false;
  bool fresh_item = false;              // an item whose first paragraph has not come yet
  int in_image = 0;                     // inside an image's alt text
  bool resume = false;                  // text after an image starts a new paragraph

  int list_depth() const { return static_cast<int>(next_number.size()); }

  Block& start(BlockKind kind) {
    blocks.push_back(Block{kind, 0, {}, std::nullopt, std::nullopt, {}});
    return blocks.back();
  }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& r = *static_cast<Reader*>(user);
  r.open.push_back(type);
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
    case MD_BLOCK_CODE: r.start(BlockKind::Code); break;
    case MD_BLOCK_HR: r.start(BlockKind::Rule); break;
    case MD_BLOCK_QUOTE: ++r.quotes; break;
    case MD_BLOCK_TR: r.start(BlockKind::TableRow); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      if (!r.blocks.empty() && !r.blocks.back().text.empty()) r.blocks.back().text += "  |  ";
      r.in_cell = true;
      break;
    case MD_BLOCK_P:
      if (r.fresh_item) {
        r.fresh_item = false;  // the item's first paragraph is its own text
      } else if (r.in_cell) {
      } else {
        Block& b = r.start(r.quotes > 0 ? BlockKind::Quote : BlockKind::Paragraph);
        b.level = r.list_depth();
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
    case MD_BLOCK_QUOTE: --r.quotes; break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: r.in_cell = false; break;
    case MD_BLOCK_CODE:
      if (!r.blocks.empty() && r.blocks.back().text.ends_with('\n')) r.blocks.back().text.pop_back();
      break;
    default: break;
  }
  return 0;
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& r = *static_cast<Reader*>(user);
  if (type != MD_SPAN_IMG) return 0;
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
  if (type == MD_SPAN_IMG) --r.in_image;
  return 0;
}

std::string_view entity(std::string_view name) {
  if (name == "&amp;") return "&";
  if (name == "&lt;") return "<";
  if (name == "&gt;") return ">";
  if (name == "&quot;") return "\"";
  if (name == "&nbsp;") return " ";
  return name;
}

int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& r = *static_cast<Reader*>(user);
  if (r.blocks.empty()) r.start(BlockKind::Paragraph);
  if (r.in_image == 0 && r.resume) {
    r.resume = false;
    if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) return 0;
    r.start(r.quotes > 0 ? BlockKind::Quote : BlockKind::Paragraph).level = r.list_depth();
  }
  std::string& into = r.blocks.back().text;
  const std::string_view t(data, size);
  switch (type) {
    case MD_TEXT_BR: into += '\n'; break;
    case MD_TEXT_SOFTBR: into += ' '; break;
    case MD_TEXT_NULLCHAR: into += "\xEF\xBF\xBD"; break;
    case MD_TEXT_ENTITY: into += entity(t); break;
    default: into += t; break;
  }
  return 0;
}

void wrapped(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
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

namespace {

void draw_picture(const Block& b, std::string_view base) {
  const theme::ThemeColors& c = theme::current();
  const std::string address = picture_address(b.url, base);
  const pictures::Shown shown = pictures::texture(address);
  if (const auto* t = std::get_if<pictures::Texture>(&shown)) {
    const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImVec2 size = t->size;
    if (size.x > room) size = ImVec2(room, size.y * room / size.x);
    ImGui::Image(t->id, size);
  } else if (const auto* f = std::get_if<pictures::Failed>(&shown)) {
    wrapped(c.danger, f->text);
  } else if (std::holds_alternative<pictures::Waiting>(shown)) {
    wrapped(c.text_faint, b.text.empty() ? std::string("…") : b.text + " …");
  } else {
    wrapped(c.text_muted, fmt::format("[{}]", b.text.empty() ? b.url : b.text));
  }
  ImGui::Dummy(ImVec2(0, 4));
}

}  // namespace

void draw_markdown(const std::vector<Block>& blocks, std::string_view base) {
  const theme::ThemeColors& c = theme::current();
  const float indent = 18;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    ImGui::PushID(static_cast<int>(i));
    switch (b.kind) {
      case BlockKind::Heading:
        if (i > 0) ImGui::Dummy(ImVec2(0, 6));
        ImGui::SetWindowFontScale(b.level <= 1 ? 1.35f : b.level == 2 ? 1.2f : 1.05f);
        wrapped(c.text, b.text);
        ImGui::SetWindowFontScale(1.0f);
        if (b.level <= 2) ImGui::Separator();
        break;
      case BlockKind::Paragraph:
      case BlockKind::Quote: {
        const float left = indent * static_cast<float>(b.level + (b.kind == BlockKind::Quote ? 1 : 0));
        if (left > 0) ImGui::Indent(left);
        wrapped(b.kind == BlockKind::Quote ? c.text_muted : c.text, b.text);
        if (left > 0) ImGui::Unindent(left);
        ImGui::Dummy(ImVec2(0, 4));
        break;
      }
      case BlockKind::Item: {
        const float left = indent * static_cast<float>(b.level);
        ImGui::Indent(left);
        std::string mark = b.number ? fmt::format("{}.", *b.number) : std::string("•");
        if (b.box) mark = *b.box == ' ' ? "○" : *b.box == '~' ? "◐" : "✓";
        wrapped(b.box && *b.box != ' ' ? c.success : c.text_muted, mark);
        ImGui::SameLine();
        wrapped(c.text, b.text);
        ImGui::Unindent(left);
        break;
      }
      case BlockKind::Code:
        ImGui::Indent(indent);
        wrapped(c.text_muted, b.text);
        ImGui::Unindent(indent);
        ImGui::Dummy(ImVec2(0, 4));
        break;
      case BlockKind::Rule: ImGui::Separator(); break;
      case BlockKind::TableRow: wrapped(c.text, b.text); break;
      case BlockKind::Image: draw_picture(b, base); break;
    }
    ImGui::PopID();
  }
}

}  // namespace tarnwick::plan_view
